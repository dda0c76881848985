# Fails when a unit outside the platform layer includes a POSIX or Win32
# header, or the header of a platform unit. Run as
#   cmake -DSOURCE_DIR=<folder with app/, serial/, ...> -P check_platform_headers.cmake
# Platform units: the two serial layers (with the POSIX port numbering and
# locks), the two shell openers, the Windows mark of a running program, and
# the krt660 tool's own ports and terminal for each system.
include(${CMAKE_CURRENT_LIST_DIR}/sourceunits.cmake)
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)

set(platform_units
  "serial/posixserial\\.(h|cpp)$"
  "serial/portmap\\.cpp$"
  "serial/portlock\\.(h|cpp)$"
  "serial/termios2\\.(h|cpp)$"
  "serial/procholders\\.(h|cpp)$"
  "serial/win32serial\\.(h|cpp)$"
  "shell/modopenfile_win32\\.cpp$"
  "core/runningmark_win32\\.cpp$"
  "^cli/[a-z]+_(posix|win32)\\.cpp$")
set(system_headers
  "unistd\\.h" "termios\\.h" "fcntl\\.h" "poll\\.h" "dirent\\.h" "pthread\\.h" "dlfcn\\.h"
  "pwd\\.h" "grp\\.h" "syslog\\.h" "sys/[^>\"]+" "linux/[^>\"]+" "asm/[^>\"]+"
  "arpa/[^>\"]+" "netinet/[^>\"]+"
  "windows\\.h" "winbase\\.h" "windef\\.h" "winnt\\.h" "winreg\\.h" "winuser\\.h" "shellapi\\.h"
  "shlobj\\.h" "setupapi\\.h" "winsock2?\\.h" "ws2tcpip\\.h" "io\\.h" "process\\.h" "direct\\.h"
  "tchar\\.h")
set(platform_headers "posixserial\\.h" "portlock\\.h" "termios2\\.h" "procholders\\.h" "win32serial\\.h")
list(JOIN system_headers "|" system_pattern)
list(JOIN platform_headers "|" platform_pattern)
set(include_pattern
  "#[ \t]*include[ \t]*[<\"]((${system_pattern})|([^>\"]*/)?(${platform_pattern}))[>\"]")

krt_source_units(units)
set(offenders "")
foreach(unit ${units})
  set(is_platform_unit FALSE)
  foreach(pattern ${platform_units})
    if(unit MATCHES "${pattern}")
      set(is_platform_unit TRUE)
    endif()
  endforeach()
  if(is_platform_unit)
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/${unit}" lines REGEX "${include_pattern}")
  foreach(line ${lines})
    list(APPEND offenders "${unit}: ${line}")
  endforeach()
endforeach()

list(LENGTH units unit_count)
krt_report_offenders("${offenders}" "system headers outside the platform units"
  "no system header outside the platform units" ${unit_count})
