/*
 * Creates a pseudo-terminal pair for tests, then reads the slave's line settings and moves bytes
 * through the master. The constructor works in a fixed order: it opens a nonblocking master and
 * unlocks it, then optionally opens and keeps a slave descriptor, then optionally places a symlink
 * to the slave. Any failure sets the error text and closes what was opened so far. On every
 * failure path m_master stays -1, and isValid reports that. Reads and writes go straight to the
 * master descriptor and wait with short poll calls when it is not ready.
 */
#include "ptypair.h"

#include "serial/termios2.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

QString systemError(const char *what)
{
    // Reads errno when called, so it must run before any other call can change errno.
    return QStringLiteral("%1: %2").arg(QLatin1String(what),
                                        QString::fromLocal8Bit(strerror(errno)));
}

int dataBitsOf(tcflag_t cflag)
{
    // Any size other than CS5, CS6 or CS7 reports 8.
    switch (cflag & CSIZE) {
    case CS5:
        return 5;
    case CS6:
        return 6;
    case CS7:
        return 7;
    default:
        return 8;
    }
}

// A pseudo-terminal drops PARENB; the serial routines set INPCK with parity.
char parityOf(const termios &t)
{
    const tcflag_t cflag = t.c_cflag;
    // Parity counts as off only when PARENB and INPCK are both clear; either one alone is enough
    // to count it as on.
    if (!(cflag & PARENB) && !(t.c_iflag & INPCK))
        return 'N';
    // With CMSPAR the parity bit is fixed: PARODD selects mark, its absence selects space.
    if (cflag & CMSPAR)
        return (cflag & PARODD) ? 'M' : 'S';
    return (cflag & PARODD) ? 'O' : 'E';
}

bool isRaw(const termios &t)
{
    // Every condition must hold: no line editing, echo, signals or output processing, no input
    // translation or break and parity marking, the receiver on, modem lines ignored, and reads
    // that return at once (VMIN and VTIME both 0).
    return !(t.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN)) && !(t.c_oflag & OPOST) &&
           !(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IGNBRK | BRKINT | PARMRK)) &&
           (t.c_cflag & CREAD) && (t.c_cflag & CLOCAL) && t.c_cc[VMIN] == 0 && t.c_cc[VTIME] == 0;
}

} // namespace

PtyPair::PtyPair(const QString &linkPath, bool holdSlave)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master < 0) {
        m_error = systemError("posix_openpt");
        return;
    }
    // Zero-filled so the name is terminated even if ptsname_r writes less.
    char name[128] = {};
    if (grantpt(master) != 0 || unlockpt(master) != 0 ||
        ptsname_r(master, name, sizeof name) != 0) {
        m_error = systemError("pty setup");
        ::close(master);
        return;
    }
    m_slavePath = QFile::decodeName(name);
    if (holdSlave) {
        m_heldSlave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_heldSlave < 0) {
            m_error = systemError("open slave");
            ::close(master);
            return;
        }
    }
    if (!linkPath.isEmpty()) {
        const QByteArray link = QFile::encodeName(linkPath);
        struct stat existing = {};
        // Only an existing symlink is removed; a regular file at the path stays, and symlink then
        // fails.
        if (lstat(link.constData(), &existing) == 0 && S_ISLNK(existing.st_mode))
            ::unlink(link.constData());
        if (symlink(name, link.constData()) != 0) {
            m_error = systemError("symlink");
            if (m_heldSlave >= 0)
                ::close(m_heldSlave);
            // Reset so the destructor does not close the descriptor a second time.
            m_heldSlave = -1;
            ::close(master);
            return;
        }
        m_linkPath = linkPath;
    }
    m_master = master;
}

PtyPair::~PtyPair()
{
    // m_linkPath is set only after a successful symlink, so only a link this object made is
    // removed.
    if (!m_linkPath.isEmpty())
        ::unlink(QFile::encodeName(m_linkPath).constData());
    if (m_heldSlave >= 0)
        ::close(m_heldSlave);
    if (m_master >= 0)
        ::close(m_master);
}

LineSettings PtyPair::lineSettings() const
{
    LineSettings line;
    termios t{};
    // On failure the default LineSettings come back: zeros, parity 'N' and every flag false.
    if (tcgetattr(m_master, &t) != 0)
        return line;
    line.baud = Termios2::rate(m_master);
    line.dataBits = dataBitsOf(t.c_cflag);
    line.parity = parityOf(t);
    line.stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
    line.raw = isRaw(t);
    line.hardwareFlow = t.c_cflag & CRTSCTS;
    line.xonXoffOutput = t.c_iflag & IXON;
    line.xonXoffInput = t.c_iflag & IXOFF;
    return line;
}

bool PtyPair::writeMaster(const QByteArray &bytes) const
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        // A write may be partial; done marks how far it got.
        const ssize_t count = ::write(m_master, bytes.constData() + done, bytes.size() - done);
        if (count > 0) {
            done += count;
        } else if (count < 0 && errno == EAGAIN) {
            pollfd waitFor{m_master, POLLOUT, 0};
            poll(&waitFor, 1, 100);
        } else if (!(count < 0 && errno == EINTR)) {
            return false;
        }
    }
    return true;
}

QByteArray PtyPair::readMaster(int count, std::chrono::milliseconds wait) const
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + wait;
    QByteArray bytes;
    char chunk[4096];
    while (bytes.size() < count) {
        // Never asks for more than is still missing, so at most count bytes come back.
        const ssize_t got =
            ::read(m_master, chunk, std::min<size_t>(sizeof chunk, count - bytes.size()));
        if (got > 0) {
            bytes.append(chunk, got);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        // Rounded up, so 0.4 ms left becomes 1 and still allows one more wait.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            break;
        // Each wait lasts at most 10 ms, so read is tried again at least that often.
        const int pause = static_cast<int>(std::min<long long>(left.count(), 10));
        if (got < 0 && errno == EIO) {
            // No one has the slave open just now: poll() would not wait.
            poll(nullptr, 0, pause);
            continue;
        }
        // Covers EAGAIN, a zero read and any other error: wait for input.
        pollfd waitFor{m_master, POLLIN, 0};
        poll(&waitFor, 1, pause);
    }
    return bytes;
}

QByteArray PtyPair::drainMaster() const
{
    QByteArray bytes;
    char chunk[4096];
    for (;;) {
        // Stops at the first read that returns nothing or fails with anything but EINTR; on the
        // nonblocking master that means it is empty.
        const ssize_t got = ::read(m_master, chunk, sizeof chunk);
        if (got > 0)
            bytes.append(chunk, got);
        else if (!(got < 0 && errno == EINTR))
            return bytes;
    }
}
