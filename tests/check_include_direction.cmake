# Fails when a unit includes a header from a folder it may not use. Run as
#   cmake -DSOURCE_DIR=<folder with app/, core/, ...> -P check_include_direction.cmake
# or, for a folder whose units all follow one folder's rule (the simulator),
#   cmake -DSOURCE_DIR=<sim> -DRULE=sim -P check_include_direction.cmake
# With -DARCHITECTURE=<ARCHITECTURE.md> it also checks that the document's
# table says what cmake/folders.cmake says. A unit may always include its
# own folder.
cmake_minimum_required(VERSION 3.21)
include(${CMAKE_CURRENT_LIST_DIR}/sourceunits.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/folders.cmake)
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)

set(include_pattern "^[ \t]*#[ \t]*include[ \t]*\"(([^\"/]+)/[^\"]*)\"")

function(check_unit unit rule_folder own_folder out)
  set(offenders "")
  if(NOT DEFINED krt_uses_${rule_folder})
    set(${out} "${unit}: no rule for the folder ${rule_folder}/" PARENT_SCOPE)
    return()
  endif()
  file(STRINGS "${SOURCE_DIR}/${unit}" lines REGEX "${include_pattern}")
  foreach(line ${lines})
    string(REGEX MATCH "${include_pattern}" match "${line}")
    set(path "${CMAKE_MATCH_1}")
    set(folder "${CMAKE_MATCH_2}")
    if(NOT folder STREQUAL own_folder AND NOT folder STREQUAL rule_folder
       AND NOT folder IN_LIST krt_uses_${rule_folder}
       AND NOT path IN_LIST krt_uses_${rule_folder}_files)
      string(STRIP "${line}" line)
      list(APPEND offenders "${unit}: ${line}")
    endif()
  endforeach()
  set(${out} "${offenders}" PARENT_SCOPE)
endfunction()

krt_source_units(units)
set(offenders "")
foreach(unit ${units})
  string(REGEX MATCH "^[^/]+" own_folder "${unit}")
  if(RULE)
    set(rule_folder ${RULE})
    set(own_folder ${RULE})
  else()
    set(rule_folder ${own_folder})
  endif()
  check_unit("${unit}" ${rule_folder} "${own_folder}" unit_offenders)
  list(APPEND offenders ${unit_offenders})
endforeach()

# ARCHITECTURE.md: each row "| `src/x` | ... | ... | a, b (what) |" or
# "| `sim/` | ..." names the folders it may include before any parenthesis.
if(ARCHITECTURE)
  file(STRINGS "${ARCHITECTURE}" rows REGEX "^\\| `(src/[a-z]+|sim/)`")
  set(documented "")
  foreach(row ${rows})
    string(REGEX MATCH "^\\| `(src/([a-z]+)|(sim)/)`" match "${row}")
    set(folder "${CMAKE_MATCH_2}${CMAKE_MATCH_3}")
    list(APPEND documented ${folder})
    string(REPLACE "|" ";" cells "${row}")
    list(GET cells 4 may)
    string(REGEX REPLACE "\\(.*$" "" may "${may}")
    string(REGEX MATCHALL "[a-z]+" said "${may}")
    list(REMOVE_ITEM said all of the above and)
    set(declared ${krt_uses_${folder}})
    list(SORT said)
    list(SORT declared)
    if(NOT "${said}" STREQUAL "${declared}")
      list(APPEND offenders "ARCHITECTURE.md: ${folder} may include \"${said}\", cmake/folders.cmake says \"${declared}\"")
    endif()
  endforeach()
  foreach(folder ${KRT_FOLDERS})
    if(NOT folder IN_LIST documented)
      list(APPEND offenders "ARCHITECTURE.md: no row for ${folder}")
    endif()
  endforeach()
endif()

list(LENGTH units unit_count)
krt_report_offenders("${offenders}" "includes against the folders' direction"
  "every include follows the folders' direction" ${unit_count})
