#pragma once

// The tool's exit codes.
namespace ExitCode {
constexpr int Done = 0;
constexpr int Failed = 1;          // check: a channel outside the band; scan: nothing found
constexpr int Usage = 2;           // bad arguments, or a value refused before anything was sent
constexpr int PortUnavailable = 3; // the port does not open
constexpr int NoReply = 4;         // no valid reply after the retries
constexpr int ModuleException = 5; // the module answered with an exception
} // namespace ExitCode
