#pragma once

#include <chrono>
#include <string>
#include <vector>

// The terminal the tool runs in.

// The command line as UTF-8 (on Windows taken from the wide command line, so
// that paths outside the ANSI code page survive), and UTF-8 output.
std::vector<std::string> PrepareTerminal(int argc, char *argv[]);

// A stop asked for by the user while a command runs: Ctrl-C or SIGTERM on
// POSIX systems, Ctrl-C, Ctrl-Break or closing the console window on
// Windows. Once caught, the command ends after its current exchange and
// closes the port on its normal way out.
void CatchStopRequests();
bool StopRequested();
// Sleeps for `pause`, or less once a stop is asked for.
void SleepUnlessStopped(std::chrono::milliseconds pause);
