# What the source checks share: the units under SOURCE_DIR, and the verdict.
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

# Every .h and .cpp below SOURCE_DIR, relative to it; stops when none.
function(krt_source_units out)
  file(GLOB_RECURSE units RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.cpp")
  if(NOT units)
    message(FATAL_ERROR "no source files under ${SOURCE_DIR}")
  endif()
  set(${out} ${units} PARENT_SCOPE)
endfunction()

# Fails with `problem` and one offender a line, or says `verdict`.
function(krt_report_offenders offenders problem verdict unit_count)
  if(offenders)
    list(JOIN offenders "\n  " report)
    message(FATAL_ERROR "${problem}:\n  ${report}")
  endif()
  message(STATUS "${verdict} (${unit_count} files)")
endfunction()
