# The folders of src/ and sim/, and what each may include besides itself:
# the one table of the include direction. tests/check_include_direction.cmake
# checks the sources against it, and ARCHITECTURE.md's table against it.
set(KRT_FOLDERS protocol core serial ui device monitor autodetect shell records certificate app cli
  sim)

set(krt_uses_protocol "")
set(krt_uses_core protocol)
set(krt_uses_serial core protocol)
set(krt_uses_ui "")
set(krt_uses_device core protocol ui)
set(krt_uses_monitor core protocol serial ui)
set(krt_uses_autodetect core protocol serial)
set(krt_uses_shell "")
set(krt_uses_records core protocol)
set(krt_uses_certificate core records)
set(krt_uses_app core protocol serial ui device monitor autodetect shell records certificate)
set(krt_uses_cli core protocol serial records)
# Of certificate/, the tool includes only the entry points of the module it
# loads.
set(krt_uses_cli_files certificate/certificatemodule.h)
# The simulator keeps its own register model; of the serial folder it shares
# only the two Qt-free line units.
set(krt_uses_sim core protocol)
set(krt_uses_sim_files serial/termios2.h serial/procholders.h)
