// Ports of the tool on POSIX systems: terminal devices numbered by the
// console's port map, lock files and holders found through /proc.
#include "portchoice.h"

#include "serial/portlock.h"
#include "serial/portmap.h"
#include "serial/posixserial.h"
#include "serial/sioerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <unistd.h>

namespace {

// ScanPorts skips map numbers above this count, while ListPorts shows every number in the map.
constexpr int kMaxScanPort = PortMap::MaxDefaultPorts;

QString HolderText(const PortLock::Holder &holder)
{
    // A holder with this process's own PID is the tool itself, not another program.
    if (holder.pid == ::getpid())
        return QStringLiteral("already open in this program");
    // An empty program name prints as a question mark.
    const QString program = holder.program.isEmpty() ? QStringLiteral("?") : holder.program;
    return QStringLiteral("held by PID %1 (%2)").arg(holder.pid).arg(program);
}

// What kept a port from opening, as the open saw it.
QString RefusalText(const PosixSerialRoutines::Refusal &refusal, const PortChoice &port)
{
    using Reason = PosixSerialRoutines::Refusal::Reason;
    // Each refusal reason from the failed open gets its own text; Reason::None falls out of the
    // switch to the generic text below.
    switch (refusal.reason) {
    case Reason::Holder:
        return HolderText(refusal.holder);
    case Reason::UnknownLock:
        return QStringLiteral("held by an unknown program: the lock file %1 %2")
            .arg(refusal.lockPath, refusal.lockProblem);
    case Reason::StaleLock:
        return QStringLiteral("blocked by a stale lock file: %1 names PID %2, which no longer "
                              "runs, and this user cannot remove it (sudo rm %1)")
            .arg(refusal.lockPath)
            .arg(refusal.holder.pid);
    case Reason::LeftExclusive:
        // When everyProcessSeen is false the search could not see every process, so the text
        // limits its claim to those this user can see; port.label is the -p argument shown for the
        // retry as root.
        return QStringLiteral("left in exclusive use by a program that ended: no process%1 holds "
                              "it and no live lock file names one; replug the adapter, or open it "
                              "once as root (sudo krt660 -p %2 read settings), which clears it "
                              "when nobody holds the port")
            .arg(refusal.everyProcessSeen ? QString() : QStringLiteral(" this user can see"),
                 port.label);
    case Reason::LetGo:
        return QStringLiteral("held by another program at the open, which has let it go since; "
                              "try again");
    case Reason::None:
        break;
    }
    return QStringLiteral("held by another program");
}

// Why a port does not open, for the result of sio_open or probe: absent,
// held (by whom where the system tells), no permission.
QString OpenFailureText(int32_t sioResult, const PosixSerialRoutines::Refusal &refusal,
                        const PortChoice &port)
{
    const QString &devicePath = port.device;
    switch (sioResult) {
    case SioError::NoSuchPort:
        return QStringLiteral("absent: no device has this number (see krt660 ports)");
    case SioError::InUse:
        return RefusalText(refusal, port);
    case SioError::NotADevice:
        return QStringLiteral("not a serial device");
    case SioError::OpenFailed:
        // OpenFailed is narrowed by looking at the path: first whether it exists, then whether
        // read and write access is refused with EACCES, else a plain failure.
        if (!QFileInfo::exists(devicePath))
            return QStringLiteral("absent: %1 does not exist").arg(devicePath);
        // errno is read right after access(), so it holds that call's result and not the open's.
        if (::access(QFile::encodeName(devicePath).constData(), R_OK | W_OK) != 0 &&
            errno == EACCES)
            return QStringLiteral("no permission on %1: add your user to the dialout group "
                                  "(sudo usermod -aG dialout $USER) and log in again")
                .arg(devicePath);
        return QStringLiteral("%1 could not be opened").arg(devicePath);
    // Both line-setting errors share one text.
    case SioError::NotApplied:
    case SioError::BadArgument:
        return QStringLiteral("the device does not take these line settings");
    default:
        return QStringLiteral("the serial routines failed (%1)").arg(sioResult);
    }
}

// Empty when the file cannot be opened; only the first line, trimmed, is read, which suits
// one-value sysfs attribute files.
QString FirstLine(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readLine()).trimmed();
}

// The manufacturer and product of the USB device behind a tty device, as
// sysfs tells them; empty for other devices.
QString UsbDescription(const QString &devicePath)
{
    const QString sysRoot = QStringLiteral("/sys/class/tty");
    // The device path is resolved through symlinks first, so a linked path maps to the name of the
    // real device under /sys/class/tty.
    const QString name = QFileInfo(QFileInfo(devicePath).canonicalFilePath()).fileName();
    if (name.isEmpty())
        return {};
    const QString device = QFileInfo(sysRoot + QLatin1Char('/') + name + QStringLiteral("/device"))
                               .canonicalFilePath();
    if (device.isEmpty())
        return {};
    QDir dir(device);
    // Walks up at most four directories from the tty's device directory, stopping at the root or a
    // missing directory; the first level with a non-empty product file gives the answer, with the
    // manufacturer put before it when that file has text.
    for (int depth = 0; depth < 4 && !dir.isRoot() && dir.exists(); ++depth, dir.cdUp()) {
        const QString product = FirstLine(dir.filePath(QStringLiteral("product")));
        if (product.isEmpty())
            continue;
        const QString maker = FirstLine(dir.filePath(QStringLiteral("manufacturer")));
        return maker.isEmpty() ? product : maker + QLatin1Char(' ') + product;
    }
    return {};
}

// The routines see only the chosen port, under its own number.
PortMap MapOf(const PortChoice &port)
{
    // A one-entry map, so the routines can open only the chosen device, under the number the
    // choice carries; a device given as a path has number 1.
    std::map<int, QString> devices;
    devices.emplace(port.number, port.device);
    return PortMap(devices);
}

} // namespace

std::optional<PortChoice> ChoosePort(const QString &text)
{
    static const QRegularExpression com(QStringLiteral("^COM(\\d{1,3})$"),
                                        QRegularExpression::CaseInsensitiveOption);
    // A path bypasses the COM pattern and the port map: it gets number 1 and serves as both label
    // and device.
    if (text.startsWith(QLatin1Char('/')))
        return PortChoice{1, text, text};
    const QRegularExpressionMatch match = com.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const int number = match.captured(1).toInt();
    // Up to three digits match the pattern, but the number must also lie within the port map's
    // range.
    if (number < PortMap::FirstPort || number > PortMap::LastPort)
        return std::nullopt;
    return ComPort(number);
}

PortChoice ComPort(int32_t number)
{
    // The device comes from the user's port map and is empty when the number has no device.
    return PortChoice{number, QStringLiteral("COM%1").arg(number),
                      PortMap::fromUserSettings().devicePath(number)};
}

std::vector<PortChoice> ScanPorts()
{
    std::vector<PortChoice> ports;
    // Only numbers the user's port map lists are scanned, each with its mapped device.
    const PortMap map = PortMap::fromUserSettings();
    for (const auto &[number, device] : map.devices()) {
        if (number <= kMaxScanPort)
            ports.push_back(PortChoice{number, QStringLiteral("COM%1").arg(number), device});
    }
    return ports;
}

ToolSerial MakeToolSerial(const PortChoice &port)
{
    auto routines = std::make_unique<PosixSerialRoutines>(MapOf(port));
    // The lambdas keep this raw pointer, so they are only usable while the ToolSerial still holds
    // the routines.
    PosixSerialRoutines *posix = routines.get();
    return ToolSerial{std::move(routines),
                      [posix](int32_t number, int32_t timeoutMs) {
                          return posix->WaitForInput(number, timeoutMs);
                      },
                      [posix, port](int32_t number) -> std::optional<QString> {
                          // A last open result of zero or above means the open worked, so there is
                          // no failure text.
                          const int32_t result = posix->lastOpenResult(number);
                          if (result >= 0)
                              return std::nullopt;
                          return OpenFailureText(result, posix->lastRefusal(number), port);
                      }};
}

std::vector<PortListing> ListPorts()
{
    const PortMap map = PortMap::fromUserSettings();
    PosixSerialRoutines routines(map);
    std::vector<PortListing> listing;
    for (const auto &[number, device] : map.devices()) {
        // Looked at, not taken: a listing must not keep anyone from the port.
        const int32_t state = routines.probe(number);
        const PortChoice port{number, QStringLiteral("COM%1").arg(number), device};
        // A probe result of 0 lists the port as free; any other result is turned into text
        // together with the refusal the probe recorded.
        listing.push_back({port.label, device, UsbDescription(device),
                           state == 0 ? QStringLiteral("free")
                                      : OpenFailureText(state, routines.lastRefusal(number), port),
                           state});
    }
    return listing;
}
