#pragma once

#include "serial/portmap.h"

#include <QString>
#include <cstdint>
#include <optional>

class SerialRoutines;

// The port the tool talks on: a COM number through the console's port map
// (with its [Ports] overrides), or a device path given directly.
struct PortChoice {
    PortMap map;
    int32_t number = 1;
    QString label; // "COM3", or the path as given
};

// "COM1" .. "COM100" (any case) or an absolute device path; nothing for
// anything else.
std::optional<PortChoice> ChoosePort(const QString &text);
// COMn through the console's port map.
PortChoice ComPort(int32_t number);

// What the console remembers: the port at the remembered position of its
// port list (the ports that open now, as the window lists them at start-up),
// and the remembered rate when the serial layer can set it. Nothing where
// the console has nothing usable.
struct RememberedChoice {
    std::optional<int32_t> comPort;
    std::optional<int32_t> baudRate;
};
// The port is looked up only when `withPort` (it means trying every port).
RememberedChoice ReadRememberedChoice(bool withPort);

// Why a port does not open, for the result of sio_open: absent, held by a
// process (with its pid and program), no permission (with the dialout hint).
QString OpenFailureText(int32_t sioResult, const QString &devicePath, const QString &lockDirectory);

// The manufacturer and product of the USB device behind a tty device, as
// sysfs tells them below `sysRoot`; empty for other devices.
QString UsbDescription(const QString &devicePath,
                       const QString &sysRoot = QStringLiteral("/sys/class/tty"));
