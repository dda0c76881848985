# Version information, and for the console its icon, compiled into a Windows
# program. The icon is the console's own drawing, exported by the host build
# (krt660-iconexport --ico) and handed over as KRT_WINDOWS_ICON.
set(KRT_WINDOWS_RC_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/program.rc.in)

# kind: GUI (no console window) or CONSOLE.
function(krt_windows_resources target description kind)
  set(KRT_RC_DESCRIPTION "${description}")
  set(KRT_RC_NAME ${target})
  set(KRT_RC_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},0,0")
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
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  configure_file(${KRT_WINDOWS_RC_TEMPLATE} ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
