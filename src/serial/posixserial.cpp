#include "posixserial.h"
#include "systemserial.h"

#include "baudtable.h"
#include "termios2.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int32_t ParityMark = 40;
constexpr int32_t ParitySpace = 56;
constexpr int32_t FlowTxXonXoff = 4;
constexpr int32_t FlowRxXonXoff = 8;

constexpr std::chrono::milliseconds kDrainWait{200};

constexpr tcflag_t LineFlags = CSIZE | CSTOPB | PARENB | PARODD | CMSPAR;
// A pseudo-terminal has no wire: the kernel forces 8 bits and clears PARENB.
constexpr tcflag_t PseudoTerminalForced = CSIZE | PARENB;
constexpr tcflag_t FlowControlFlags = CRTSCTS;
constexpr tcflag_t SoftwareFlowFlags = IXON | IXOFF;

// Character size, stop bits and parity of a line mode; false for a mode
// with bits the routines do not know.
bool lineFlagsOfMode(int32_t mode, tcflag_t &flags)
{
    constexpr int32_t knownBits =
        LineCode::DataBitsMask | LineCode::StopBits2 | LineCode::ParityMask;
    if ((mode & ~knownBits) != 0)
        return false;
    constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    flags = sizes[mode & LineCode::DataBitsMask];
    if (mode & LineCode::StopBits2)
        flags |= CSTOPB;
    switch (mode & LineCode::ParityMask) {
    case LineCode::ParityNone:
        return true;
    case LineCode::ParityOdd:
        flags |= PARENB | PARODD;
        return true;
    case LineCode::ParityEven:
        flags |= PARENB;
        return true;
    case ParityMark:
        flags |= PARENB | PARODD | CMSPAR;
        return true;
    case ParitySpace:
        flags |= PARENB | CMSPAR;
        return true;
    default:
        return false;
    }
}

void makeRaw(termios &settings)
{
    cfmakeraw(&settings);
    settings.c_iflag &= ~(INPCK | IXOFF | IXANY);
    settings.c_cflag &= ~CRTSCTS;
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
}

// How long a process seen with the device open, once our exclusive use is in
// place, has to close it before the open is refused: enough for another
// program's probe or the loser of a race, which close at once.
constexpr std::chrono::milliseconds kPassingHolderWait{300};
constexpr std::chrono::milliseconds kPassingHolderPoll{5};

// Checks an absolute path to a terminal device before it is opened.
int checkDevicePath(const QString &path)
{
    if (!path.startsWith(QLatin1Char('/')))
        return SioError::NotADevice;
    struct stat status = {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return SioError::OpenFailed;
    return S_ISCHR(status.st_mode) ? 0 : SioError::NotADevice;
}

// Opens a terminal device without changing anything on it: the descriptor,
// or -errno.
int openQuietly(const QString &path)
{
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    return fd >= 0 ? fd : -errno;
}

bool isTerminal(int fd)
{
    struct stat status = {};
    return fstat(fd, &status) == 0 && S_ISCHR(status.st_mode) && isatty(fd);
}

bool isExclusive(int fd)
{
    int exclusive = 0;
    return ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive;
}

// Errors of a device that is no longer there.
bool isLineGone(int error)
{
    return error == EIO || error == ENXIO || error == ENODEV;
}

bool isHungUp(int fd)
{
    pollfd state{fd, POLLIN, 0};
    return poll(&state, 1, 0) > 0 && (state.revents & (POLLHUP | POLLERR | POLLNVAL));
}

bool isPseudoTerminal(int fd)
{
    struct stat status = {};
    if (fstat(fd, &status) != 0)
        return false;
    return PortLock::PseudoTerminalIndex(status.st_rdev) >= 0;
}

bool sameLine(const termios &actual, const termios &wanted, bool pseudoTerminal)
{
    const tcflag_t cflags =
        (LineFlags | FlowControlFlags) & ~(pseudoTerminal ? PseudoTerminalForced : 0);
    const tcflag_t iflags = SoftwareFlowFlags | INPCK;
    return (actual.c_cflag & cflags) == (wanted.c_cflag & cflags) &&
           (actual.c_iflag & iflags) == (wanted.c_iflag & iflags);
}

} // namespace

PosixSerialRoutines::PosixSerialRoutines(PortMap ports, QString lockDirectory)
    : m_ports(std::move(ports))
    , m_lockDirectory(std::move(lockDirectory))
{
}

PosixSerialRoutines::~PosixSerialRoutines()
{
    for (auto &[port, open] : m_open) {
        restoreLine(open);
        ioctl(open.fd, TIOCNXCL);
        flock(open.fd, LOCK_UN);
        open.held.reset();
        ::close(open.fd);
    }
}

int32_t PosixSerialRoutines::sio_open(int32_t port)
{
    const QString path = m_ports.devicePath(port);
    if (path.isEmpty())
        return record(port, SioError::NoSuchPort, {});
    if (m_open.count(port) != 0)
        return SioError::AlreadyOpen;

    Refusal refusal;
    const int fd = openExclusive(path, refusal);
    if (fd < 0)
        return record(port, fd, refusal);
    auto held = std::make_unique<PortLock::HeldDevice>(fd);
    PortLock::LockFile lock;
    const PortLock::LockFile::Outcome locked = lock.acquire(m_lockDirectory, path);
    refusal = refusalOfLock(lock, locked);
    // Our TIOCEXCL, flock and lock file keep new users out; one that came
    // before them and stays is a holder.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + kPassingHolderWait;
    while (refusal.reason == Refusal::Reason::None) {
        const std::optional<PortLock::Holder> opener = PortLock::OpeningProcess(path);
        if (!opener)
            break;
        if (Clock::now() >= deadline)
            refusal = Refusal{Refusal::Reason::Holder, *opener, {}, {}, false};
        else
            poll(nullptr, 0, static_cast<int>(kPassingHolderPoll.count()));
    }
    OpenPort open;
    open.fd = fd;
    open.pseudoTerminal = isPseudoTerminal(fd);
    if (refusal.reason != Refusal::Reason::None || tcgetattr(fd, &open.original) != 0) {
        lock.release();
        held.reset();
        release(fd);
        return record(port,
                      refusal.reason != Refusal::Reason::None ? SioError::InUse : SioError::IoError,
                      refusal);
    }
    open.settings = open.original;
    open.lock = std::move(lock);
    open.held = std::move(held);
    m_open.emplace(port, std::move(open));
    return record(port, 0, {});
}

int32_t PosixSerialRoutines::probe(int32_t port)
{
    const QString path = m_ports.devicePath(port);
    if (path.isEmpty())
        return record(port, SioError::NoSuchPort, {});
    if (m_open.count(port) != 0)
        return record(port, 0, {});
    if (const int checked = checkDevicePath(path); checked != 0)
        return record(port, checked, {});
    const int fd = openQuietly(path);
    if (fd == -EBUSY)
        return record(port, SioError::InUse, heldBy(path));
    if (fd < 0)
        return record(port, SioError::OpenFailed, {});
    const bool terminal = isTerminal(fd);
    const bool exclusive = terminal && isExclusive(fd);
    ::close(fd);
    if (!terminal)
        return record(port, SioError::NotADevice, {});

    Refusal refusal = heldBy(path);
    using Kind = PortLock::LockFileState::Kind;
    const PortLock::LockFileState lock = PortLock::ReadLockFile(m_lockDirectory, path);
    const QByteArray folder = QFile::encodeName(m_lockDirectory);
    if (refusal.reason == Refusal::Reason::LetGo && exclusive)
        refusal.reason = Refusal::Reason::LeftExclusive;
    else if (refusal.reason == Refusal::Reason::LetGo && lock.kind == Kind::Stale &&
             ::access(folder.constData(), W_OK | X_OK) != 0)
        refusal = Refusal{Refusal::Reason::StaleLock, lock.holder, lock.path, {}, false};
    else if (refusal.reason == Refusal::Reason::LetGo)
        refusal = Refusal{};
    return record(port, refusal.reason == Refusal::Reason::None ? 0 : SioError::InUse, refusal);
}

PosixSerialRoutines::Refusal PosixSerialRoutines::lastRefusal(int32_t port) const
{
    const auto it = m_lastOpen.find(port);
    return it == m_lastOpen.end() ? Refusal{} : it->second.second;
}

int32_t PosixSerialRoutines::lastOpenResult(int32_t port) const
{
    const auto it = m_lastOpen.find(port);
    return it == m_lastOpen.end() ? 1 : it->second.first;
}

int32_t PosixSerialRoutines::record(int32_t port, int32_t result, const Refusal &refusal)
{
    m_lastOpen[port] = {result, refusal};
    return result;
}

// Opens an absolute path to a terminal device for exclusive use. Returns the
// descriptor, or an SioError code with `refusal` telling what held it. The
// device is closed before the holder is looked for, so that the winner of a
// race for the port does not have to wait for the loser.
int PosixSerialRoutines::openExclusive(const QString &path, Refusal &refusal) const
{
    if (const int checked = checkDevicePath(path); checked != 0)
        return checked;
    int fd = openQuietly(path);
    if (fd == -EBUSY) {
        refusal = heldBy(path);
        return SioError::InUse;
    }
    if (fd < 0)
        return SioError::OpenFailed;
    if (!isTerminal(fd)) {
        ::close(fd);
        return SioError::NotADevice;
    }
    if (isExclusive(fd)) {
        // Root gets past TIOCEXCL. A flag left by a program that ended is
        // cleared only when every process can be seen and none holds the port.
        ::close(fd);
        fd = reopenLeftExclusive(path, refusal);
        if (fd < 0)
            return fd;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        refusal = heldBy(path);
        return SioError::InUse;
    }
    if (ioctl(fd, TIOCEXCL) != 0) {
        ::close(fd);
        return SioError::IoError;
    }
    return fd;
}

// The device again, its exclusive mode cleared, when nobody holds it and
// every process can be seen (root); else SioError::InUse with `refusal`.
int PosixSerialRoutines::reopenLeftExclusive(const QString &path, Refusal &refusal) const
{
    refusal = heldBy(path);
    if (refusal.reason != Refusal::Reason::LetGo)
        return SioError::InUse;
    refusal.reason = Refusal::Reason::LeftExclusive;
    if (!refusal.everyProcessSeen)
        return SioError::InUse;
    const int fd = openQuietly(path);
    if (fd < 0)
        return SioError::InUse;
    if (isExclusive(fd) && (flock(fd, LOCK_EX | LOCK_NB) != 0 || PortLock::OpeningProcess(path) ||
                            ioctl(fd, TIOCNXCL) != 0)) {
        ::close(fd);
        return SioError::InUse;
    }
    refusal = Refusal{};
    return fd;
}

// Who holds the device, as can be seen now: its lock file, a flock, a
// process with it open. LetGo when none is to be seen; for a device that
// refuses opens (EBUSY) and still does, LeftExclusive.
PosixSerialRoutines::Refusal PosixSerialRoutines::heldBy(const QString &path) const
{
    using Kind = PortLock::LockFileState::Kind;
    Refusal refusal;
    const PortLock::LockFileState lock = PortLock::ReadLockFile(m_lockDirectory, path);
    refusal.lockPath = lock.kind == Kind::Absent ? QString() : lock.path;
    if (lock.kind == Kind::Live) {
        refusal.reason = Refusal::Reason::Holder;
        refusal.holder = lock.holder;
        return refusal;
    }
    if (lock.kind == Kind::Unknown) {
        refusal.reason = Refusal::Reason::UnknownLock;
        refusal.lockProblem = lock.problem;
        return refusal;
    }
    refusal.lockPath.clear();
    if (std::optional<PortLock::Holder> holder = PortLock::FlockHolder(path)) {
        refusal.reason = Refusal::Reason::Holder;
        refusal.holder = *holder;
        return refusal;
    }
    if (std::optional<PortLock::Holder> holder = PortLock::OpeningProcess(path)) {
        refusal.reason = Refusal::Reason::Holder;
        refusal.holder = *holder;
        return refusal;
    }
    refusal.reason = Refusal::Reason::LetGo;
    refusal.everyProcessSeen = PortLock::SeesEveryOpener(path);
    const int fd = openQuietly(path);
    if (fd == -EBUSY)
        refusal.reason = Refusal::Reason::LeftExclusive;
    else if (fd >= 0)
        ::close(fd);
    return refusal;
}

PosixSerialRoutines::Refusal
PosixSerialRoutines::refusalOfLock(const PortLock::LockFile &lock,
                                   PortLock::LockFile::Outcome outcome) const
{
    using Outcome = PortLock::LockFile::Outcome;
    using Kind = PortLock::LockFileState::Kind;
    const PortLock::LockFileState &found = lock.found();
    Refusal refusal;
    refusal.lockPath = found.path;
    if (outcome == Outcome::StaleBlocks) {
        refusal.reason = Refusal::Reason::StaleLock;
        refusal.holder = found.holder;
    } else if (outcome == Outcome::HeldByOther && found.kind == Kind::Unknown) {
        refusal.reason = Refusal::Reason::UnknownLock;
        refusal.lockProblem = found.problem;
    } else if (outcome == Outcome::HeldByOther) {
        refusal.reason = Refusal::Reason::Holder;
        refusal.holder = found.holder;
    }
    return refusal;
}

int32_t PosixSerialRoutines::sio_close(int32_t port)
{
    const auto it = m_open.find(port);
    if (it != m_open.end()) {
        OpenPort &open = it->second;
        restoreLine(open);
        ioctl(open.fd, TIOCNXCL);
        flock(open.fd, LOCK_UN);
        open.lock.release();
        open.held.reset();
        ::close(open.fd);
        m_open.erase(it);
    }
    return 0;
}

int32_t PosixSerialRoutines::sio_ioctl(int32_t port, int32_t baudCode, int32_t mode)
{
    int32_t prepared = 0;
    OpenPort *open = findPrepared(port, prepared);
    if (!open)
        return prepared;
    const int32_t rate = BaudTable::RateOfCode(baudCode);
    tcflag_t lineFlags = 0;
    if (rate <= 0 || !lineFlagsOfMode(mode, lineFlags))
        return SioError::BadArgument;

    termios wanted = open->settings;
    wanted.c_cflag = (wanted.c_cflag & ~(LineFlags | CIBAUD)) | lineFlags;
    // Parity is checked on input whenever it is on. On a pseudo-terminal,
    // which drops PARENB, INPCK is also what tells the other side that the
    // line has parity.
    wanted.c_iflag &= ~INPCK;
    if (lineFlags & PARENB)
        wanted.c_iflag |= INPCK;
    // 7200 has no constant: only termios2 sets it.
    const auto constant = static_cast<speed_t>(Termios2::SpeedCode(rate));
    const bool standardRate = constant != 0;
    if (standardRate) {
        cfsetispeed(&wanted, constant);
        cfsetospeed(&wanted, constant);
    }
    const int32_t result = applySettings(*open, wanted, standardRate ? 0 : rate);
    if (result != 0)
        return result;
    return Termios2::rate(open->fd) == rate ? 0 : SioError::NotApplied;
}

int32_t PosixSerialRoutines::sio_flowctrl(int32_t port, int32_t mode)
{
    int32_t prepared = 0;
    OpenPort *open = findPrepared(port, prepared);
    if (!open)
        return prepared;
    if ((mode & ~(LineCode::FlowHardware | LineCode::FlowSoftware)) != 0)
        return SioError::BadArgument;

    termios wanted = open->settings;
    wanted.c_cflag &= ~FlowControlFlags;
    wanted.c_iflag &= ~SoftwareFlowFlags;
    if (mode & LineCode::FlowHardware)
        wanted.c_cflag |= CRTSCTS;
    if (mode & FlowTxXonXoff)
        wanted.c_iflag |= IXON;
    if (mode & FlowRxXonXoff)
        wanted.c_iflag |= IXOFF;
    return applySettings(*open, wanted, 0);
}

int32_t PosixSerialRoutines::sio_DTR(int32_t port, int32_t on)
{
    return setModemLine(port, TIOCM_DTR, on);
}

int32_t PosixSerialRoutines::sio_RTS(int32_t port, int32_t on)
{
    return setModemLine(port, TIOCM_RTS, on);
}

int32_t PosixSerialRoutines::sio_getbaud(int32_t port)
{
    const OpenPort *open = findOpen(port);
    if (!open)
        return SioError::NotOpen;
    const int32_t rate = Termios2::rate(open->fd);
    return rate > 0 ? rate : SioError::IoError;
}

int32_t PosixSerialRoutines::sio_GetWriteTimeouts(int32_t port, uint32_t &totalMs)
{
    const OpenPort *open = findOpen(port);
    if (!open)
        return SioError::NotOpen;
    totalMs = open->writeTimeoutMs;
    return 0;
}

int32_t PosixSerialRoutines::sio_SetWriteTimeouts(int32_t port, uint32_t totalMs)
{
    OpenPort *open = findOpen(port);
    if (!open)
        return SioError::NotOpen;
    open->writeTimeoutMs = totalMs;
    return 0;
}

int32_t PosixSerialRoutines::sio_read(int32_t port, char *buf, int32_t len)
{
    int32_t prepared = 0;
    const OpenPort *open = findPrepared(port, prepared);
    if (!open)
        return prepared;
    if (len < 0 || (len > 0 && !buf))
        return SioError::BadArgument;
    for (;;) {
        const ssize_t count = ::read(open->fd, buf, static_cast<size_t>(len));
        if (count > 0)
            return static_cast<int32_t>(count);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && isLineGone(errno))
            return SioError::LineLost;
        // A hung-up line reads as end of file; so can a quiet one (VMIN =
        // VTIME = 0): poll tells the two apart.
        if (count == 0 || errno == EAGAIN || errno == EWOULDBLOCK)
            return isHungUp(open->fd) ? SioError::LineLost : 0;
        return SioError::IoError;
    }
}

int32_t PosixSerialRoutines::sio_write(int32_t port, const char *buf, int32_t len)
{
    using Clock = std::chrono::steady_clock;
    int32_t prepared = 0;
    const OpenPort *open = findPrepared(port, prepared);
    if (!open)
        return prepared;
    if (len < 0 || (len > 0 && !buf))
        return SioError::BadArgument;

    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(open->writeTimeoutMs);
    int32_t written = 0;
    while (written < len) {
        const ssize_t count = ::write(open->fd, buf + written, static_cast<size_t>(len - written));
        if (count > 0) {
            written += static_cast<int32_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && isLineGone(errno))
            return SioError::LineLost;
        if (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return written > 0 ? written : SioError::IoError;

        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            break;
        pollfd waitFor{open->fd, POLLOUT, 0};
        const int ready =
            poll(&waitFor, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
        if (ready < 0 && errno != EINTR)
            return written > 0 ? written : SioError::IoError;
        if (ready > 0 && (waitFor.revents & (POLLHUP | POLLERR | POLLNVAL)))
            return SioError::LineLost;
    }
    return written;
}

int32_t PosixSerialRoutines::WaitForInput(int32_t port, int32_t timeoutMs)
{
    int32_t prepared = 0;
    const OpenPort *open = findPrepared(port, prepared);
    if (!open)
        return prepared;
    pollfd state{open->fd, POLLIN, 0};
    const int ready = poll(&state, 1, std::max<int32_t>(timeoutMs, 0));
    if (ready < 0)
        return errno == EINTR ? 0 : SioError::IoError;
    return ready > 0 ? 1 : 0;
}

PosixSerialRoutines::OpenPort *PosixSerialRoutines::findOpen(int32_t port)
{
    const auto it = m_open.find(port);
    return it == m_open.end() ? nullptr : &it->second;
}

// The open port, made raw on its first use. Null with `result` set when the
// port is not open or cannot be made raw.
PosixSerialRoutines::OpenPort *PosixSerialRoutines::findPrepared(int32_t port, int32_t &result)
{
    OpenPort *open = findOpen(port);
    result = open ? prepareLine(*open) : SioError::NotOpen;
    return result == 0 ? open : nullptr;
}

int32_t PosixSerialRoutines::prepareLine(OpenPort &open)
{
    if (open.configured)
        return 0;
    if (open.held)
        open.held->SetLineToRestore(open.original);
    termios raw = open.original;
    makeRaw(raw);
    const int32_t result = applySettings(open, raw, 0);
    if (result == 0) {
        tcflush(open.fd, TCIFLUSH);
        open.configured = true;
    }
    return result;
}

// Puts back the settings found at the open once what was written has left
// (at most kDrainWait: a stalled line must not hold the close up).
void PosixSerialRoutines::restoreLine(const OpenPort &open)
{
    if (!open.configured)
        return;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + kDrainWait;
    int waiting = 0;
    while (ioctl(open.fd, TIOCOUTQ, &waiting) == 0 && waiting > 0 && Clock::now() < deadline)
        poll(nullptr, 0, 2);
    tcsetattr(open.fd, TCSANOW, &open.original);
}

// Applies `wanted` (and a rate without Bxxx constant, when customRate > 0)
// and keeps what the device really took. A driver that silently drops a
// setting makes this fail instead of reporting success.
int32_t PosixSerialRoutines::applySettings(OpenPort &open, const termios &wanted,
                                           int32_t customRate)
{
    if (tcsetattr(open.fd, TCSANOW, &wanted) != 0)
        return SioError::IoError;
    if (customRate > 0 && !Termios2::setRate(open.fd, customRate))
        return SioError::NotApplied;
    if (tcgetattr(open.fd, &open.settings) != 0)
        return SioError::IoError;
    return sameLine(open.settings, wanted, open.pseudoTerminal) ? 0 : SioError::NotApplied;
}

int32_t PosixSerialRoutines::setModemLine(int32_t port, int line, int32_t on)
{
    const OpenPort *open = findOpen(port);
    if (!open)
        return SioError::NotOpen;
    if (ioctl(open->fd, on ? TIOCMBIS : TIOCMBIC, &line) == 0)
        return 0;
    // Pseudo-terminals and some adapters have no modem-control lines.
    return errno == ENOTTY || errno == EINVAL ? 0 : SioError::IoError;
}

void PosixSerialRoutines::release(int fd)
{
    // A pseudo-terminal keeps TIOCEXCL after the last close; clear it so the
    // device can be opened again.
    ioctl(fd, TIOCNXCL);
    flock(fd, LOCK_UN);
    ::close(fd);
}

std::unique_ptr<SerialRoutines> MakeSystemSerialRoutines()
{
    return std::make_unique<PosixSerialRoutines>(PortMap::fromUserSettings());
}

void ReleasePortsOnStopSignals()
{
    PortLock::ReleaseOnStopSignals();
}
