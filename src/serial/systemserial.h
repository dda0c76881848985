#pragma once

#include "serialroutines.h"

#include <memory>

// The serial routines of the system the console is built for: the POSIX
// terminal devices numbered by the user's port map, or the Windows COM ports.
std::unique_ptr<SerialRoutines> MakeSystemSerialRoutines();
