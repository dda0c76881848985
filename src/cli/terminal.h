#pragma once

#include <chrono>
#include <string>
#include <vector>

// The terminal the tool runs in.

// The command line as UTF-8 (on Windows taken from the wide command line, so
// that paths outside the ANSI code page survive), and UTF-8 output. On
// Windows the console's output code page found here is put back when the
// tool exits, however it ends (a normal or an error exit, Ctrl-C, the
// console window closed).
std::vector<std::string> PrepareTerminal(int argc, char *argv[]);

// The folder of the running program (UTF-8), which the tool starts without
// a QCoreApplication to ask; empty when the system does not tell.
std::string ProgramFolder();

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
// Called by the main path once the command has ended and every port it
// opened is closed (line settings put back, locks released). On Windows,
// closing the console window ends the process as soon as the handler of
// that event returns (and after about 5 s in any case): the handler asks
// for a stop and waits for this call, up to 4 s, before it puts the code
// page back and returns. Elsewhere it does nothing.
void PortsClosed();
