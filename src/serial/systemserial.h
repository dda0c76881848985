#pragma once

#include "serialroutines.h"

#include <memory>

// The serial routines of the system the console is built for: the POSIX
// terminal devices numbered by the user's port map, or the Windows COM ports.
std::unique_ptr<SerialRoutines> MakeSystemSerialRoutines();

// When the process is stopped by a signal (SIGTERM, SIGINT, SIGHUP), the
// ports it holds are released as sio_close releases them: exclusive use
// and lock files let go, the line settings found at the open put back.
// Windows releases a process's ports when it ends.
void ReleasePortsOnStopSignals();
