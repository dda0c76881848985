# Version information, the application manifest, and for the console its
# icon, compiled into a Windows program. The icon is the console's own
# drawing, exported by the host build (krt660-iconexport --ico) and handed
# over as KRT_WINDOWS_ICON.
set(KRT_WINDOWS_RC_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/program.rc.in)
set(KRT_WINDOWS_MANIFEST_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/program.manifest.in)

# Windows' four version numbers from the project's version: 1.1 is 1.1.0.0.
function(krt_windows_version_numbers out)
  set(numbers "")
  foreach(part MAJOR MINOR PATCH TWEAK)
    set(number "${PROJECT_VERSION_${part}}")
    if(number STREQUAL "")
      set(number 0)
    endif()
    list(APPEND numbers ${number})
  endforeach()
  set(${out} ${numbers} PARENT_SCOPE)
endfunction()

# kind: GUI (no console window) or CONSOLE. legal: the program's
# LegalCopyright, the terms it is distributed under as built (its libraries
# count: licenses/README.txt in the packages says why).
function(krt_windows_resources target description kind legal)
  set(KRT_RC_DESCRIPTION "${description}")
  set(KRT_RC_NAME ${target})
  set(KRT_RC_LEGAL "${legal}")
  krt_windows_version_numbers(numbers)
  list(JOIN numbers "," KRT_RC_VERSION_COMMAS)
  list(JOIN numbers "." KRT_RC_VERSION_DOTS)
  set(KRT_RC_VERSION "${PROJECT_VERSION}")
  set(KRT_RC_ICON "")
  if(kind STREQUAL "GUI")
    set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
    if(KRT_WINDOWS_ICON)
      if(NOT EXISTS ${KRT_WINDOWS_ICON})
        message(FATAL_ERROR "KRT_WINDOWS_ICON: ${KRT_WINDOWS_ICON} does not exist")
      endif()
      set(KRT_RC_ICON "IDI_ICON1 ICON \"${KRT_WINDOWS_ICON}\"")
    endif()
  endif()
  set(KRT_RC_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
  configure_file(${KRT_WINDOWS_MANIFEST_TEMPLATE} ${KRT_RC_MANIFEST} @ONLY)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  configure_file(${KRT_WINDOWS_RC_TEMPLATE} ${rc} @ONLY)
  # windres does not see the manifest as a dependency of the .rc.
  set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS ${KRT_RC_MANIFEST})
  target_sources(${target} PRIVATE ${rc})
endfunction()
