# Fails when a unit includes a header from a folder it may not use. Run as
#   cmake -DSOURCE_DIR=<folder with app/, core/, ...> -P check_include_direction.cmake
# A unit may always include its own folder; the lists below name the other
# folders each folder may use, so that dependencies point one way only.
cmake_minimum_required(VERSION 3.21)
include(${CMAKE_CURRENT_LIST_DIR}/sourceunits.cmake)
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)

set(uses_protocol "")
set(uses_core protocol)
set(uses_serial core protocol)
set(uses_ui "")
set(uses_device core protocol ui)
set(uses_monitor core protocol serial ui)
set(uses_autodetect serial core protocol)
set(uses_shell "")
set(uses_app core protocol serial ui device monitor autodetect shell records)
set(uses_records core protocol)
set(uses_cli core protocol serial records)

# Methods of the main window that live in the folder of their subsystem.
set(window_units
  "protocol/sendpipeline.cpp"
  "protocol/replydispatch.cpp"
  "autodetect/autodetectwindow.cpp")

# The folder whose rules a unit follows.
function(rule_folder_of unit out)
  if(unit IN_LIST window_units)
    set(${out} app PARENT_SCOPE)
    return()
  endif()
  string(REGEX MATCH "^[^/]+" folder "${unit}")
  set(${out} ${folder} PARENT_SCOPE)
endfunction()

set(include_pattern "^[ \t]*#[ \t]*include[ \t]*\"([^\"/]+)/[^\"]*\"")

krt_source_units(units)
set(offenders "")
foreach(unit ${units})
  string(REGEX MATCH "^[^/]+" own_folder "${unit}")
  rule_folder_of("${unit}" rule_folder)
  if(NOT DEFINED uses_${rule_folder})
    list(APPEND offenders "${unit}: no rule for the folder ${rule_folder}/")
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/${unit}" lines REGEX "${include_pattern}")
  foreach(line ${lines})
    string(REGEX MATCH "${include_pattern}" match "${line}")
    set(folder "${CMAKE_MATCH_1}")
    if(NOT folder STREQUAL own_folder AND NOT folder STREQUAL rule_folder
       AND NOT folder IN_LIST uses_${rule_folder})
      string(STRIP "${line}" line)
      list(APPEND offenders "${unit}: ${line}")
    endif()
  endforeach()
endforeach()

list(LENGTH units unit_count)
krt_report_offenders("${offenders}" "includes against the folders' direction"
  "every include follows the folders' direction" ${unit_count})
