#pragma once

// The tool's exit codes. A run ended by a stop request exits with
// StopExitCode() (terminal.h): 128 + the signal's number.
namespace ExitCode {
constexpr int Done = 0;
constexpr int Failed = 1; // check: a channel outside the band; calibrate: refused or failed;
                          // scan: nothing found
constexpr int Usage = 2;  // bad arguments, or a value refused before anything was sent
constexpr int PortUnavailable = 3; // the port does not open
constexpr int NoReply = 4;         // no valid reply after the retries; watch: --max-failures
constexpr int ModuleException = 5; // the module answered with an exception
constexpr int LineLost = 6;        // the port failed or went away while open
constexpr int OutputFailed = 7;    // the output or the --csv file could not be written
constexpr int RecordNotKept = 8;   // --require-record: the records database took no record
} // namespace ExitCode
