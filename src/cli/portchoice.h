#pragma once

#include "serial/serialroutines.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The port the tool talks on. On POSIX systems a COM number goes through
// the console's port map (with its [Ports] overrides) or a device path is
// given directly; on Windows COMn is the system's own port \\.\COMn.
struct PortChoice {
    int32_t number = 1;
    QString label;  // "COM3", or the path as given
    QString device; // the device behind it; empty when the number has none
};

// "COM1" .. "COMn" (any case, n up to the system's last port) or a device
// path; nothing for anything else.
std::optional<PortChoice> ChoosePort(const QString &text);
PortChoice ComPort(int32_t number);
// The ports a scan tries, in order.
std::vector<PortChoice> ScanPorts();

// The serial routines the tool opens one port with; their wait for input:
// 1 when input is waiting, 0 after `timeoutMs`, below 0 an SioError; and
// why the last sio_open of the port failed (absent, held, by whom where the
// system tells, no permission), as that open found it: nothing when it
// opened.
struct ToolSerial {
    std::unique_ptr<SerialRoutines> routines;
    std::function<int32_t(int32_t port, int32_t timeoutMs)> waitForInput;
    std::function<std::optional<QString>(int32_t port)> openFailure;
};
ToolSerial MakeToolSerial(const PortChoice &port);

// One line of `krt660 ports`.
struct PortListing {
    QString port;
    QString device;
    QString description;    // empty when the system tells nothing
    QString state;          // "free", or why the port does not open
    int32_t openResult = 0; // the serial routines' result of a trial open
};
std::vector<PortListing> ListPorts();

// What the console remembers: the port at the remembered position of its
// port list (the ports that open now, as the window lists them at start-up),
// and the remembered rate when the serial layer can set it. Nothing where
// the console has nothing usable.
struct RememberedChoice {
    std::optional<int32_t> comPort;
    std::optional<int32_t> baudRate;
};
// The name of the console's settings file, which the tool reads too.
extern const QString kConsoleSettings;
// The port is looked up only when `withPort` (it means trying every port).
RememberedChoice ReadRememberedChoice(bool withPort);
