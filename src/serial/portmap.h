#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <map>

// Which device file stands behind each port number (1 = COM1 .. 100 = COM100).
//
// Default numbering, worked out once when the map is built:
//   1. built-in UARTs: the <devRoot>/ttyS<n> nodes that really have a UART
//      behind them (they open and TIOCGSERIAL reports a type other than
//      PORT_UNKNOWN), in ascending order of <n>;
//   2. then the plugged USB adapters, <devRoot>/ttyACM<n> and
//      <devRoot>/ttyUSB<n>, in natural order (all ttyACM before all ttyUSB,
//      each by ascending <n>, so ttyUSB2 comes before ttyUSB10).
// The first sixteen devices of that list become COM1 to COM16 in that order.
// The numbering of USB adapters therefore shifts when one is plugged in or
// out; a /dev/serial/by-id link in the settings pins a number for good.
//
// Overrides: the settings store's section "Ports", keys "COM1" to "COM100",
// each an absolute device path (a pseudo-terminal slave, a /dev/serial/by-id
// link, ...). A key replaces the default of its number; an empty value leaves
// the number without a device. A path that contains a comma has to be quoted
// in the file. Paths are taken literally: nothing is expanded or run, the
// serial routines only open them, and refuse them then unless they are
// absolute and lead to a character device.
class PortMap {
public:
    static constexpr int FirstPort = 1;
    static constexpr int LastPort = 100;
    static constexpr int MaxDefaultPorts = 16;

    // Tells whether the device file has a real UART behind it.
    using UartProbe = std::function<bool(const QString &devicePath)>;

    PortMap() = default;
    // Numbers outside 1..100 and empty paths are dropped.
    explicit PortMap(const std::map<int, QString> &devices);

    // Defaults from /dev with the overrides of the console's own settings
    // store ($XDG_CONFIG_HOME/krt660-console.conf).
    static PortMap fromUserSettings();
    // Defaults from /dev with the overrides of the INI file at `iniPath`.
    static PortMap fromSettingsFile(const QString &iniPath);
    static PortMap fromSettingsFile(const QString &iniPath, const QStringList &defaultDevices);

    // The default device list in COM order, at most MaxDefaultPorts entries.
    static QStringList defaultDevices(const QString &devRoot = QStringLiteral("/dev"),
                                      const UartProbe &hasUart = &PortMap::hasUart);
    static bool hasUart(const QString &devicePath);

    // Empty when the number has no device.
    QString devicePath(int port) const;
    const std::map<int, QString> &devices() const { return m_devices; }

private:
    static PortMap withDefaults(const QStringList &defaultDevices);
    void applyOverrides(const QString &iniPath);

    std::map<int, QString> m_devices;
};
