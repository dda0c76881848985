#pragma once

#include "serialroutines.h"

#include <cstdint>

// Results below 0 of the serial routines, the same on every platform.
namespace SioError {
constexpr int32_t NoSuchPort = -1;  // the number has no device
constexpr int32_t AlreadyOpen = -2; // this object has the number open already
constexpr int32_t InUse = -3;       // another holder has the device open exclusively
constexpr int32_t NotADevice = -4;  // relative path, or not a terminal character device
constexpr int32_t OpenFailed = -5;  // the system refused the open (missing, no permission, ...)
constexpr int32_t NotOpen = -6;
constexpr int32_t BadArgument = -7; // code or mode outside what the routine takes
constexpr int32_t NotApplied = -8;  // the device did not take the line settings
constexpr int32_t IoError = -9;
constexpr int32_t LineLost = kSioLineLost; // the device went away while open
} // namespace SioError
