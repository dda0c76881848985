#pragma once

#include <chrono>
#include <string>
#include <vector>

// The terminal the tool runs in.

// The command line as UTF-8 (on Windows taken from the wide command line, so
// that paths outside the ANSI code page survive), and UTF-8 output.
std::vector<std::string> PrepareTerminal(int argc, char *argv[]);

// A stop asked for while a command runs: on POSIX systems SIGINT (Ctrl-C),
// SIGTERM, SIGHUP (the terminal went away) and SIGPIPE (the reader of the
// output went away); on Windows Ctrl-C, Ctrl-Break or closing the console
// window. Once caught, the pending exchange ends at its next look (within
// 100 ms), and the command closes the port on its normal way out, which
// puts the line settings back and releases the port. A signal that the
// tool was started with ignored stays ignored (nohup, background jobs of a
// script), except SIGPIPE: a closed output ends the run quietly in any case.
void CatchStopRequests();
bool StopRequested();
// The exit code of a stopped run: 128 + the signal's number (130 Ctrl-C,
// 129 SIGHUP, 141 SIGPIPE, 143 SIGTERM); on Windows 130, or 129 when the
// console window was closed.
int StopExitCode();
// The stop came from a closed output: nothing more is said.
bool StoppedByClosedOutput();
// Sleeps for `pause`, or less once a stop is asked for.
void SleepUnlessStopped(std::chrono::milliseconds pause);
