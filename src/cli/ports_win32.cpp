// Ports of the tool on Windows: the system's own COM ports, \\.\COMn, as
// the registry and the DOS device names list them.
#include "portchoice.h"

#include "serial/sioerror.h"
#include "serial/win32serial.h"

#include <QRegularExpression>

#include <map>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace {

// The port number of "COMn" (any case), or 0.
int32_t ComNumber(const QString &name)
{
    // One to three digits, in any case; numbers outside 1 to LastPort give 0, so COM0 is refused
    // as well.
    static const QRegularExpression com(QStringLiteral("^COM(\\d{1,3})$"),
                                        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = com.match(name);
    if (!match.hasMatch())
        return 0;
    const int number = match.captured(1).toInt();
    return number >= 1 && number <= Win32SerialRoutines::LastPort ? number : 0;
}

QString DeviceOf(int32_t number)
{
    // The device-namespace form of the name, which the Windows API also accepts for ports above
    // COM9.
    return QStringLiteral("\\\\.\\COM%1").arg(number);
}

// COM number -> the driver's device name, from HARDWARE\DEVICEMAP\SERIALCOMM
// (value names such as \Device\Serial0 or \Device\VCP0, data "COM3").
void AddRegistryPorts(std::map<int32_t, QString> &ports)
{
    HKEY key = nullptr;
    // When the key cannot be opened, no registry ports are added.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        wchar_t data[64];
        DWORD nameLength = 256;
        // One wchar_t is held back from the buffer so that a terminator can always be written
        // after the data, which the registry need not end with one.
        DWORD dataBytes = sizeof(data) - sizeof(wchar_t);
        DWORD type = 0;
        const LONG status = RegEnumValueW(key, index, name, &nameLength, nullptr, &type,
                                          reinterpret_cast<BYTE *>(data), &dataBytes);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        // Failed entries and values that are not strings are skipped; enumeration goes on with the
        // next index until ERROR_NO_MORE_ITEMS.
        if (status != ERROR_SUCCESS || type != REG_SZ)
            continue;
        // dataBytes comes back as a byte count; dividing by the size of wchar_t gives the index
        // for the terminator.
        data[dataBytes / sizeof(wchar_t)] = L'\0';
        const int32_t number = ComNumber(QString::fromWCharArray(data).trimmed());
        if (number != 0)
            ports[number] = QString::fromWCharArray(name, static_cast<int>(nameLength));
    }
    RegCloseKey(key);
}

// Every COMn among the DOS device names (virtual null-modem pairs, ports
// that a driver does not list in the registry).
void AddDosDevicePorts(std::map<int32_t, QString> &ports)
{
    // The list comes back as NUL-terminated names ending in an empty name; a zero length, as on
    // failure, adds nothing.
    std::vector<wchar_t> names(65536);
    const DWORD length = QueryDosDeviceW(nullptr, names.data(), static_cast<DWORD>(names.size()));
    for (DWORD at = 0; at < length && names[at] != L'\0';) {
        const QString name = QString::fromWCharArray(names.data() + at);
        // Steps past the name and its terminator to the next name.
        at += static_cast<DWORD>(name.size()) + 1;
        const int32_t number = ComNumber(name);
        if (number != 0)
            ports.emplace(number, QString());
    }
}

std::map<int32_t, QString> SystemPorts()
{
    std::map<int32_t, QString> ports;
    // The registry goes first so its driver names win over the empty names of the DOS device list.
    AddRegistryPorts(ports);
    AddDosDevicePorts(ports);
    return ports;
}

// Why a port does not open, for the result of sio_open.
QString OpenFailureText(int32_t sioResult, const PortChoice &port)
{
    switch (sioResult) {
    case SioError::NoSuchPort:
        return QStringLiteral("absent: Windows has no %1 (see krt660 ports)").arg(port.label);
    case SioError::InUse:
        // Windows reports a port in use without naming the program holding it, so there is no
        // holder to show.
        return QStringLiteral("in use by another program (Windows does not say which)");
    case SioError::NotADevice:
        return QStringLiteral("not a serial port");
    case SioError::OpenFailed:
        return QStringLiteral("%1 could not be opened").arg(port.label);
    case SioError::NotApplied:
    case SioError::BadArgument:
        return QStringLiteral("the device does not take these line settings");
    default:
        return QStringLiteral("the serial routines failed (%1)").arg(sioResult);
    }
}

} // namespace

std::optional<PortChoice> ChoosePort(const QString &text)
{
    QString name = text;
    // A leading device-namespace prefix is dropped, so COM3 and its device form choose the same
    // port.
    if (name.startsWith(QStringLiteral("\\\\.\\")))
        name = name.mid(4);
    const int32_t number = ComNumber(name);
    if (number == 0)
        return std::nullopt;
    return ComPort(number);
}

PortChoice ComPort(int32_t number)
{
    return PortChoice{number, QStringLiteral("COM%1").arg(number), DeviceOf(number)};
}

std::vector<PortChoice> ScanPorts()
{
    std::vector<PortChoice> ports;
    // std::map keys are ordered, so ports are scanned in ascending number order.
    for (const auto &entry : SystemPorts())
        ports.push_back(ComPort(entry.first));
    return ports;
}

ToolSerial MakeToolSerial(const PortChoice &port)
{
    auto routines = std::make_unique<Win32SerialRoutines>();
    Win32SerialRoutines *win32 = routines.get();
    return ToolSerial{std::move(routines),
                      [win32](int32_t number, int32_t timeoutMs) {
                          return win32->WaitForInput(number, timeoutMs);
                      },
                      [win32, port](int32_t number) -> std::optional<QString> {
                          const int32_t result = win32->lastOpenResult(number);
                          if (result >= 0)
                              return std::nullopt;
                          return OpenFailureText(result, port);
                      }};
}
std::vector<PortListing> ListPorts()
{
    Win32SerialRoutines routines;
    std::vector<PortListing> listing;
    for (const auto &[number, driverName] : SystemPorts()) {
        const PortChoice port = ComPort(number);
        // Each port is opened and closed again as a trial; a result of 0 means free, and while it
        // is open the listing itself holds the port.
        const int32_t opened = routines.sio_open(number);
        routines.sio_close(number);
        // The description is the registry's driver name, empty for ports found only among the DOS
        // device names.
        listing.push_back({port.label, port.device, driverName,
                           opened == 0 ? QStringLiteral("free") : OpenFailureText(opened, port),
                           opened});
    }
    return listing;
}
