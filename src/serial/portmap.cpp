/*
 * Builds the port-number-to-device map in two passes: defaultDevices scans a directory for ttyS,
 * ttyACM and ttyUSB nodes, probes only the ttyS ones for a real UART, sorts them and takes the
 * first sixteen as COM1 upward; then applyOverrides reads the INI file's "Ports" section over
 * that. fromSettingsFile runs the defaults first on purpose, since an override with an empty value
 * erases the default entry of its number.
 */
#include "portmap.h"

#include "core/usersettings.h"

#include <QDir>
#include <QRegularExpression>
#include <QSettings>

#include <algorithm>
#include <tuple>

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

const QString SettingsName = QStringLiteral("krt660-console");
const QString PortsSection = QStringLiteral("Ports");

struct TtyName {
    QString name;
    bool builtIn; // ttyS: listed before the USB adapters
    QString kind;
    qulonglong index;

    // Built-in ports sort first. Within a group the order is kind text, then the numeric index,
    // then name, so "ACM" precedes "USB" and ttyUSB2 precedes ttyUSB10.
    bool operator<(const TtyName &other) const
    {
        if (builtIn != other.builtIn)
            return builtIn;
        return std::tie(kind, index, name) < std::tie(other.kind, other.index, other.name);
    }
};

bool parseTtyName(const QString &name, TtyName &out)
{
    // The 1..9 digit limit keeps the index within qulonglong; names such as ttyUSB0a or plain ttyS
    // do not match and are skipped.
    static const QRegularExpression pattern(QStringLiteral("^tty(S|ACM|USB)([0-9]{1,9})$"));
    const QRegularExpressionMatch match = pattern.match(name);
    if (!match.hasMatch())
        return false;
    out.name = name;
    out.kind = match.captured(1);
    out.builtIn = out.kind == QLatin1String("S");
    out.index = match.captured(2).toULongLong();
    return true;
}

// For example, an unquoted value /dev/a,b reads back as two list items and is joined again with a
// comma.
QString settingValue(const QVariant &value)
{
    // An unquoted INI value with commas comes back as a list.
    if (value.userType() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

// "COM1" to "COM100", the keys of the section, made once for every reading
// of the map.
const QStringList &PortKeys()
{
    static const QStringList keys = [] {
        QStringList all;
        for (int port = PortMap::FirstPort; port <= PortMap::LastPort; ++port)
            all << QStringLiteral("COM%1").arg(port);
        return all;
    }();
    return keys;
}

} // namespace

PortMap::PortMap(const std::map<int, QString> &devices)
{
    for (const auto &[port, path] : devices) {
        // A key of 0, a negative key or 101 is dropped without notice.
        if (port >= FirstPort && port <= LastPort && !path.isEmpty())
            m_devices[port] = path;
    }
}

PortMap PortMap::fromUserSettings()
{
    return fromSettingsFile(UserSettingsFile(SettingsName));
}

PortMap PortMap::fromSettingsFile(const QString &iniPath)
{
    return fromSettingsFile(iniPath, defaultDevices());
}

PortMap PortMap::fromSettingsFile(const QString &iniPath, const QStringList &defaultDevices)
{
    PortMap map = withDefaults(defaultDevices);
    map.applyOverrides(iniPath);
    return map;
}

PortMap PortMap::withDefaults(const QStringList &defaultDevices)
{
    std::map<int, QString> devices;
    // Caller-given lists can be longer than defaultDevices returns: twenty entries still yield
    // only COM1 to COM16.
    const int count = std::min<int>(defaultDevices.size(), MaxDefaultPorts);
    for (int i = 0; i < count; ++i)
        devices[FirstPort + i] = defaultDevices.at(i);
    return PortMap(devices);
}

void PortMap::applyOverrides(const QString &iniPath)
{
    QSettings store(iniPath, QSettings::IniFormat);
    store.beginGroup(PortsSection);
    for (int port = FirstPort; port <= LastPort; ++port) {
        // COM1 is element 0 of the key list.
        const QString &key = PortKeys().at(port - FirstPort);
        // An absent key keeps the default; a present but empty value removes it.
        if (!store.contains(key))
            continue;
        const QString path = settingValue(store.value(key));
        if (path.isEmpty())
            m_devices.erase(port);
        else
            m_devices[port] = path;
    }
}

QStringList PortMap::defaultDevices(const QString &devRoot, const UartProbe &hasUart)
{
    const QDir dir(devRoot);
    std::vector<TtyName> found;
    const QStringList entries = dir.entryList({QStringLiteral("tty*")}, QDir::System | QDir::Files);
    for (const QString &entry : entries) {
        TtyName tty;
        if (!parseTtyName(entry, tty))
            continue;
        // ttyACM and ttyUSB nodes are taken without a probe.
        if (tty.builtIn && !hasUart(dir.filePath(entry)))
            continue;
        found.push_back(tty);
    }
    std::sort(found.begin(), found.end());

    QStringList devices;
    for (const TtyName &tty : found) {
        // The cut happens after sorting, so built-in UARTs take the low numbers before any
        // adapter.
        if (devices.size() == MaxDefaultPorts)
            break;
        devices << dir.filePath(tty.name);
    }
    return devices;
}

bool PortMap::hasUart(const QString &devicePath)
{
    // O_NONBLOCK keeps the open from waiting on the line and O_NOCTTY keeps the device from
    // becoming the controlling terminal; a failed open, such as a permission refusal, counts as no
    // UART.
    const int fd = ::open(QFile::encodeName(devicePath).constData(),
                          O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    serial_struct info{};
    // A failed ioctl, as on a device without a serial driver, also yields false.
    const bool known = ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
    ::close(fd);
    return known;
}

QString PortMap::devicePath(int port) const
{
    const auto it = m_devices.find(port);
    return it == m_devices.end() ? QString() : it->second;
}
