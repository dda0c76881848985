#pragma once

#include <string>

// The command line as given, before any value is checked.
struct Options {
    // Line and output.
    std::string port;
    std::string baud;
    std::string parity = "none";
    std::string stop = "1";
    std::string address = "0";
    std::string timeout = "1000";
    std::string retries = "2";
    std::string format = "table";
    bool timeoutGiven = false;
    bool retriesGiven = false;

    // The command: "ports", "read temps", "write line", "check", ...
    std::string command;

    bool fine = false;   // read temps, watch
    bool wide = false;   // read res
    std::string channel; // write b, write offset
    std::string value;   // write b, write offset, write address
    std::string toBaud, toParity, toStop;
    bool follow = false;
    std::string band = "24.95:25.05";
    std::string scanPorts, scanBauds;
    std::string interval = "1";
    std::string count = "0";
    std::string csvFile;
};

// Parses argv with the tool's commands and their help. Returns -1 when the
// command line is good and `options` filled; otherwise the exit code, help
// or the error already printed.
int ParseCommandLine(int argc, const char *const argv[], Options &options);
