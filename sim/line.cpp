/*
 * Gives the simulated module one end of a serial line: either the master of a new pseudo-terminal,
 * whose slave the console opens, or an existing serial device. The factories open and configure
 * the descriptors. For a pseudo-terminal, the slave is also held open, watched with inotify and
 * optionally reached through a symbolic link. Events on watchFd go to handleWatchEvents, which
 * recounts the slave's holders so that hasListener can tell whether anyone is there. unplug closes
 * everything, and plug builds a fresh pseudo-terminal at the same link while keeping this object.
 */
#include "line.h"

#include "serial/procholders.h"
#include "serial/termios2.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace Sim {

namespace {

// Reads errno when called, so it must come straight after the failing system call, before anything
// else can overwrite errno.
QString systemError(const QString &what)
{
    return QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(errno)));
}

// A pseudo-terminal clears PARENB, and the C library then reports EINVAL
// although everything else has been applied.
bool onlyParityDropped(int fd, const termios &wanted)
{
    // Returns false when parity was not asked for, so an EINVAL then stays a real failure;
    // otherwise the result is accepted only if the other line flags and INPCK came out as
    // requested.
    termios actual{};
    if (!(wanted.c_cflag & PARENB) || tcgetattr(fd, &actual) != 0)
        return false;
    constexpr tcflag_t lineFlags = PARODD | CMSPAR | CSTOPB | CLOCAL | CREAD;
    return (actual.c_cflag & lineFlags) == (wanted.c_cflag & lineFlags) &&
           (actual.c_iflag & INPCK) == (wanted.c_iflag & INPCK);
}

bool setRawLine(int fd, const LineSettings &line)
{
    termios settings{};
    if (tcgetattr(fd, &settings) != 0)
        return false;
    // Starts from raw mode, then clears every parity, stop-bit and flow-control flag so that none
    // survives from the descriptor's earlier settings.
    cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cflag &= ~(PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    settings.c_iflag &= ~(INPCK | IXON | IXOFF);
    // Parity code 1 sets odd parity; any other nonzero code sets PARENB without PARODD, which is
    // even. INPCK goes with it, and observedParityCode counts INPCK as parity when the kernel has
    // cleared PARENB.
    if (line.parityCode != 0) {
        settings.c_cflag |= PARENB | (line.parityCode == 1 ? PARODD : 0);
        settings.c_iflag |= INPCK;
    }
    // Any nonzero stop code gives two stop bits, matching lineMatches, which treats code 1 as two.
    if (line.stopCode != 0)
        settings.c_cflag |= CSTOPB;
    // Together with O_NONBLOCK, a VMIN and VTIME of zero make read return at once with whatever is
    // waiting, which readAvailable's drain loop depends on.
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    // A failed tcsetattr is tolerated only when errno is EINVAL and the one difference is the
    // parity a pseudo-terminal drops.
    if (tcsetattr(fd, TCSANOW, &settings) != 0 &&
        !(errno == EINVAL && onlyParityDropped(fd, settings)))
        return false;
    return Termios2::setRate(fd, baudRateOfCode(line.baudCode));
}

bool replaceLink(const QString &linkPath, const QString &target, QString *error)
{
    const QByteArray link = QFile::encodeName(linkPath);
    // lstat looks at the link itself, so a dangling link is still recognised and replaced; when
    // nothing exists at the path, the link is created directly.
    struct stat status {};
    if (lstat(link.constData(), &status) == 0) {
        if (!S_ISLNK(status.st_mode)) {
            *error = QStringLiteral("%1 exists and is not a symbolic link; not replacing it")
                         .arg(linkPath);
            return false;
        }
        if (unlink(link.constData()) != 0) {
            *error = systemError(QStringLiteral("cannot remove the old link %1").arg(linkPath));
            return false;
        }
    }
    if (symlink(QFile::encodeName(target).constData(), link.constData()) != 0) {
        *error = systemError(QStringLiteral("cannot create the link %1").arg(linkPath));
        return false;
    }
    return true;
}

} // namespace

std::unique_ptr<SerialLine>
SerialLine::createPseudoTerminal(const QString &linkPath, const LineSettings &line, QString *error)
{
    // Every early return destroys result, and its destructor closes whatever descriptors were
    // already opened.
    std::unique_ptr<SerialLine> result(new SerialLine);
    result->m_pseudoTerminal = true;
    // grantpt and unlockpt must succeed before the slave can be opened.
    result->m_fd = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (result->m_fd < 0 || grantpt(result->m_fd) != 0 || unlockpt(result->m_fd) != 0) {
        *error = systemError(QStringLiteral("cannot create a pseudo-terminal"));
        return nullptr;
    }
    char name[128] = {};
    if (ptsname_r(result->m_fd, name, sizeof name) != 0) {
        *error = systemError(QStringLiteral("cannot name the pseudo-terminal"));
        return nullptr;
    }
    result->m_devicePath = QFile::decodeName(name);
    // The slave is also opened and held here, so the master never sees a hang-up when the console
    // closes. Its raw settings are what the console finds when it opens the path.
    result->m_slaveFd = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    struct stat slave {};
    if (result->m_slaveFd < 0 || !setRawLine(result->m_slaveFd, line) ||
        fstat(result->m_slaveFd, &slave) != 0) {
        *error = systemError(QStringLiteral("cannot set up %1").arg(result->m_devicePath));
        return nullptr;
    }
    // The slave's device number is what countHolders passes to ProcHolders::DeviceOpeners.
    result->m_slaveDevice = slave.st_rdev;
    // The watch is on m_devicePath, so it can only start once the name is known.
    if (!result->startWatching(error))
        return nullptr;
    // The link comes last, so an earlier failure leaves no link. m_linkPath is set only on
    // success, so the destructor never removes a link this call did not make.
    if (!linkPath.isEmpty()) {
        if (!replaceLink(linkPath, result->m_devicePath, error))
            return nullptr;
        result->m_linkPath = linkPath;
    }
    return result;
}

std::unique_ptr<SerialLine> SerialLine::openDevice(const QString &path, const LineSettings &line,
                                                   QString *error)
{
    std::unique_ptr<SerialLine> result(new SerialLine);
    result->m_devicePath = path;
    result->m_fd =
        open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (result->m_fd < 0) {
        *error = systemError(QStringLiteral("cannot open %1").arg(path));
        return nullptr;
    }
    // isatty rejects anything that is not a terminal before settings are applied; the error text
    // then carries the errno that isatty left.
    if (!isatty(result->m_fd) || !setRawLine(result->m_fd, line)) {
        *error = systemError(QStringLiteral("cannot set the line of %1").arg(path));
        return nullptr;
    }
    return result;
}

SerialLine::~SerialLine()
{
    closeAll();
}

void SerialLine::closeAll()
{
    // The link is removed only while it still points at this line's device, so a link that another
    // instance has since replaced is left alone. readlink does not terminate the name, so the
    // returned length bounds it.
    if (!m_linkPath.isEmpty()) {
        const QByteArray link = QFile::encodeName(m_linkPath);
        char target[256] = {};
        const ssize_t length = readlink(link.constData(), target, sizeof target - 1);
        if (length > 0 && QFile::decodeName(QByteArray(target, int(length))) == m_devicePath)
            unlink(link.constData());
    }
    // Each descriptor is reset to -1, so a second closeAll (unplug, then the destructor) closes
    // nothing again and isPlugged turns false.
    for (int *fd : {&m_watchFd, &m_slaveFd, &m_fd}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
    // The counts are cleared so that a later plug starts with no listeners. m_linkPath is kept so
    // that plug can recreate the link at the same place.
    m_holders = 0;
    m_eventCount = 0;
}

bool SerialLine::unplug(QString *error)
{
    if (!m_pseudoTerminal) {
        *error = QStringLiteral("only a pseudo-terminal can be unplugged");
        return false;
    }
    if (!isPlugged()) {
        *error = QStringLiteral("already unplugged");
        return false;
    }
    // Closing master and slave makes the console's reads and writes fail, as when an adapter is
    // pulled out.
    closeAll();
    return true;
}

bool SerialLine::plug(const LineSettings &line, QString *error)
{
    if (!m_pseudoTerminal) {
        *error = QStringLiteral("only a pseudo-terminal can be plugged in");
        return false;
    }
    if (isPlugged()) {
        *error = QStringLiteral("already plugged in");
        return false;
    }
    // A whole new line is built at the kept link path, and its descriptors are then moved into
    // this object.
    std::unique_ptr<SerialLine> fresh = createPseudoTerminal(m_linkPath, line, error);
    if (!fresh)
        return false;
    // After the swaps, fresh holds the -1 values of this unplugged object, so its destructor
    // closes nothing.
    std::swap(m_fd, fresh->m_fd);
    std::swap(m_slaveFd, fresh->m_slaveFd);
    std::swap(m_watchFd, fresh->m_watchFd);
    m_devicePath = fresh->m_devicePath;
    m_slaveDevice = fresh->m_slaveDevice;
    // Otherwise fresh's destructor would find the link pointing at the new device and remove it.
    fresh->m_linkPath.clear(); // the link is ours now
    return true;
}

bool SerialLine::startWatching(QString *error)
{
    // Non-blocking, so that handleWatchEvents can drain it until read stops returning data.
    m_watchFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_watchFd < 0 || inotify_add_watch(m_watchFd, QFile::encodeName(m_devicePath).constData(),
                                           IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
        *error = systemError(QStringLiteral("cannot watch %1").arg(m_devicePath));
        return false;
    }
    return true;
}

void SerialLine::handleWatchEvents()
{
    // Aligned for inotify_event because events are read in place from the buffer.
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t length = read(m_watchFd, buffer, sizeof buffer);
        if (length <= 0)
            break;
        for (ssize_t at = 0; at < length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            // Example: two opens then one close leave 1. The count never drops below 0, and a
            // queue overflow, after which events were lost, sets it to 1.
            if (event->mask & IN_OPEN)
                ++m_eventCount;
            if (event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE))
                m_eventCount = std::max(0, m_eventCount - 1);
            if (event->mask & IN_Q_OVERFLOW)
                m_eventCount = 1; // lost count: better to send than to stay silent
            // Each event is the fixed header plus len bytes of name, so the next one starts that
            // far on.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    countHolders();
}

void SerialLine::countHolders()
{
    if (!m_pseudoTerminal || !isPlugged())
        return;
    const ProcHolders::Openers openers = ProcHolders::DeviceOpeners(m_slaveDevice, getpid(), false);
    int holders = static_cast<int>(openers.pids.size());
    // When no holder is found and the scan was incomplete, the watch's open-minus-close count is
    // used instead; for example, three opens and two closes give 1.
    if (holders == 0 && !openers.complete)
        holders = m_eventCount;
    // Acts only on the change from at least one holder to none, not on every recount that finds
    // none.
    if (m_holders > 0 && holders == 0) {
        tcflush(m_slaveFd, TCIFLUSH);
        ioctl(m_slaveFd, TIOCNXCL);
    }
    m_holders = holders;
}

std::optional<ObservedLine> SerialLine::observedLine() const
{
    // A device returns nothing because the simulator chose its settings; for a pseudo-terminal the
    // settings are read from the master descriptor.
    if (!m_pseudoTerminal)
        return std::nullopt;
    termios settings{};
    if (tcgetattr(m_fd, &settings) != 0)
        return std::nullopt;
    ObservedLine observed;
    observed.rate = Termios2::rate(m_fd);
    observed.parityCode = observedParityCode(settings.c_cflag & PARENB, settings.c_iflag & INPCK,
                                             settings.c_cflag & PARODD, settings.c_cflag & CMSPAR);
    observed.twoStopBits = settings.c_cflag & CSTOPB;
    return observed;
}

bool SerialLine::applyLine(const LineSettings &line)
{
    // On a pseudo-terminal the console chooses the settings, so nothing is applied and success is
    // reported.
    if (m_pseudoTerminal)
        return true;
    // Waits for queued output, so bytes already written go out at the old settings.
    tcdrain(m_fd);
    return setRawLine(m_fd, line);
}

QByteArray SerialLine::readAvailable(bool *ok)
{
    *ok = true;
    QByteArray bytes;
    char buffer[1024];
    for (;;) {
        // Loops until read returns 0 or fails: EINTR restarts, and EAGAIN ends the drain with ok
        // still true.
        const ssize_t count = read(m_fd, buffer, sizeof buffer);
        if (count > 0) {
            bytes.append(buffer, static_cast<int>(count));
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        // The slave fd held here keeps EIO away from the master; take it as "nothing".
        if (count < 0 && errno != EAGAIN && !(m_pseudoTerminal && errno == EIO))
            *ok = false;
        return bytes;
    }
}

bool SerialLine::write(const QByteArray &bytes)
{
    int done = 0;
    while (done < bytes.size()) {
        const ssize_t count = ::write(m_fd, bytes.constData() + done, bytes.size() - done);
        if (count > 0) {
            done += static_cast<int>(count);
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else {
            // EAGAIN means the other side is full, so the rest is dropped and true is returned; a
            // zero count or any other error returns false.
            return count < 0 && errno == EAGAIN;
        }
    }
    return true;
}

} // namespace Sim
