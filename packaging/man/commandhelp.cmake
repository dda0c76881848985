# Writes a help2man include file for a CLI11 program: its EXAMPLES section
# with the examples one per line (help2man would run them together) and the
# notes after them as paragraphs, and a COMMANDS section with the --help of
# every subcommand, found by walking the "Subcommands:" lists.
#   cmake -DPROGRAM=path/to/krt660 -DOUTPUT=file.h2m -P commandhelp.cmake
cmake_minimum_required(VERSION 3.16)

# The names listed under "Subcommands:" in a help text.
function(subcommands_of help result)
  # A semicolon would split a line in two as a list.
  string(REPLACE ";" "," help "${help}")
  string(REPLACE "\n" ";" lines "${help}")
  set(names "")
  set(inside FALSE)
  foreach(line IN LISTS lines)
    if(line STREQUAL "Subcommands:")
      set(inside TRUE)
    elseif(inside AND line MATCHES "^  ([a-z][a-z0-9-]*)( |$)")
      list(APPEND names ${CMAKE_MATCH_1})
    elseif(inside)
      set(inside FALSE)
    endif()
  endforeach()
  set(${result} ${names} PARENT_SCOPE)
endfunction()

# The help text as roff lines kept as they are: backslashes escaped, a line
# that starts with a dot or a quote made plain text.
function(as_roff text result)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${result} "${text}" PARENT_SCOPE)
endfunction()

function(document words)
  execute_process(COMMAND ${PROGRAM} ${words} --help
    OUTPUT_VARIABLE help RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${PROGRAM} ${words} --help failed")
  endif()
  subcommands_of("${help}" names)
  if(names)
    foreach(name IN LISTS names)
      document("${words};${name}")
    endforeach()
    return()
  endif()
  list(JOIN words " " title)
  get_filename_component(program_name ${PROGRAM} NAME_WE)
  as_roff("${help}" body)
  file(APPEND ${OUTPUT} ".SS \"${program_name} ${title}\"\n.nf\n${body}.fi\n")
endfunction()

execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE top RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${PROGRAM} --help failed")
endif()
# Everything after "Examples:": the examples up to the first blank line,
# then paragraphs.
function(examples_section help result)
  string(FIND "${help}" "\nExamples:\n" start)
  if(start EQUAL -1)
    set(${result} "" PARENT_SCOPE)
    return()
  endif()
  math(EXPR start "${start} + 11")
  string(SUBSTRING "${help}" ${start} -1 rest)
  string(FIND "${rest}" "\n\n" end)
  string(SUBSTRING "${rest}" 0 ${end} examples)
  math(EXPR end "${end} + 2")
  string(SUBSTRING "${rest}" ${end} -1 notes)
  as_roff("${examples}" examples)
  as_roff("${notes}" notes)
  string(REGEX REPLACE "\n\n+" "\n.PP\n" notes "${notes}")
  set(${result} "[=EXAMPLES]\n.nf\n${examples}\n.fi\n.PP\n${notes}\n" PARENT_SCOPE)
endfunction()

examples_section("${top}" examples)
file(WRITE ${OUTPUT} "${examples}[COMMANDS]\nEach command's own --help:\n")
subcommands_of("${top}" commands)
foreach(command IN LISTS commands)
  document("${command}")
endforeach()
