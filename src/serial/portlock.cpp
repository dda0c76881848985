#include "portlock.h"

#include "procholders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PortLock {

namespace {

// Lock files are a line or a few bytes; anything larger is not one.
constexpr size_t kMaxLockFileSize = 128;
// The highest pid Linux hands out (PID_MAX_LIMIT): a binary pid above it is
// not a pid.
constexpr int32_t kMaxPid = 1 << 22;

// --- What this process holds, for the release at exit and on signals. ---
// Plain arrays claimed with atomics, so that the signal handler reads them
// without allocating or locking.
constexpr size_t kSlots = 128;
constexpr size_t kPathMax = 256;
enum SlotState : int { Free = 0, Filling = 1, Ready = 2 };

struct LockSlot {
    std::atomic<int> state{Free};
    char path[kPathMax] = {};
};

struct PortSlot {
    std::atomic<int> state{Free};
    int fd = -1;
    termios original{};
    std::atomic<bool> restore{false};
};

LockSlot g_locks[kSlots];
PortSlot g_ports[kSlots];

template <typename Slot>
int ClaimSlot(Slot (&table)[kSlots])
{
    for (size_t i = 0; i < kSlots; ++i) {
        int expected = Free;
        if (table[i].state.compare_exchange_strong(expected, Filling))
            return static_cast<int>(i);
    }
    return -1;
}

// Why a lock file cannot be read as one; 0 when `bytes` holds its content.
// Never blocks (a FIFO planted as the lock file is refused, not waited on),
// never follows a symbolic link. Async-signal-safe.
enum class ReadProblem { None, Absent, Link, NotRegular, TooLarge, Unreadable, Empty };

ReadProblem ReadLockBytes(const char *path, char *bytes, size_t &size, struct stat &status)
{
    size = 0;
    if (::lstat(path, &status) != 0)
        return errno == ENOENT ? ReadProblem::Absent : ReadProblem::Unreadable;
    if (S_ISLNK(status.st_mode))
        return ReadProblem::Link;
    if (!S_ISREG(status.st_mode))
        return ReadProblem::NotRegular;
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT  ? ReadProblem::Absent
               : errno == ELOOP ? ReadProblem::Link
                                : ReadProblem::Unreadable;
    struct stat opened = {};
    ReadProblem problem = ReadProblem::None;
    if (::fstat(fd, &opened) != 0)
        problem = ReadProblem::Unreadable;
    else if (!S_ISREG(opened.st_mode))
        problem = ReadProblem::NotRegular;
    else if (static_cast<size_t>(opened.st_size) > kMaxLockFileSize)
        problem = ReadProblem::TooLarge;
    while (problem == ReadProblem::None) {
        const ssize_t count = ::read(fd, bytes + size, kMaxLockFileSize - size);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            problem = ReadProblem::Unreadable;
        if (count <= 0)
            break;
        size += static_cast<size_t>(count);
        if (size == kMaxLockFileSize)
            break;
    }
    ::close(fd);
    status = opened;
    if (problem == ReadProblem::None && size == 0)
        problem = ReadProblem::Empty;
    return problem;
}

// Async-signal-safe.
bool LockFileNamesThisProcess(const char *path)
{
    char bytes[kMaxLockFileSize];
    size_t size = 0;
    struct stat status = {};
    return ReadLockBytes(path, bytes, size, status) == ReadProblem::None &&
           LockFilePid(bytes, size) == ::getpid();
}

// What exit and the stop signals do. Async-signal-safe.
void ReleaseEverything()
{
    for (PortSlot &port : g_ports) {
        if (port.state.load() != Ready)
            continue;
        if (port.restore.load())
            ::tcsetattr(port.fd, TCSANOW, &port.original);
        ::ioctl(port.fd, TIOCNXCL);
        ::flock(port.fd, LOCK_UN);
    }
    for (LockSlot &lock : g_locks) {
        if (lock.state.load() == Ready && LockFileNamesThisProcess(lock.path))
            ::unlink(lock.path);
    }
}

extern "C" void ReleaseEverythingAtExit()
{
    ReleaseEverything();
}

extern "C" void ReleaseAndDie(int signalNumber)
{
    ReleaseEverything();
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signalNumber, &fallback, nullptr);
    ::raise(signalNumber); // delivered, by default, once the handler returns
}

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

void CatchStopSignal(int signalNumber, bool onlyWhereDefault)
{
    struct sigaction current = {};
    if (::sigaction(signalNumber, nullptr, &current) != 0 || current.sa_handler == SIG_IGN ||
        current.sa_handler == ReleaseAndDie)
        return;
    if (onlyWhereDefault && current.sa_handler != SIG_DFL)
        return;
    struct sigaction ours = {};
    ours.sa_handler = ReleaseAndDie;
    sigemptyset(&ours.sa_mask);
    for (int other : kStopSignals)
        sigaddset(&ours.sa_mask, other);
    ::sigaction(signalNumber, &ours, nullptr);
}

void ReleaseAtExit()
{
    static const bool registered = std::atexit(ReleaseEverythingAtExit) == 0;
    (void)registered;
}

// At exit always; on the stop signals that no one else handles (their
// handler ends the process its own way, through the close path).
void InstallRelease()
{
    ReleaseAtExit();
    for (int signalNumber : kStopSignals)
        CatchStopSignal(signalNumber, true);
}

int RegisterLockFile(const QByteArray &path)
{
    if (path.size() >= static_cast<int>(kPathMax))
        return -1;
    InstallRelease();
    const int slot = ClaimSlot(g_locks);
    if (slot < 0)
        return -1;
    std::memcpy(g_locks[slot].path, path.constData(), static_cast<size_t>(path.size()) + 1);
    g_locks[slot].state.store(Ready);
    return slot;
}

bool IsRegisteredLockFile(const QByteArray &path)
{
    for (const LockSlot &lock : g_locks) {
        if (lock.state.load() == Ready && path == lock.path)
            return true;
    }
    return false;
}

// --- Reading lock files and looking for holders. ---

bool ProcessRuns(pid_t pid)
{
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

QString ProgramOf(pid_t pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    QByteArray name = comm.readAll();
    if (name.endsWith('\n'))
        name.chop(1);
    return PrintableName(name);
}

// The length of the UTF-8 sequence of a printable character at `at`; 0 for
// anything else.
int PrintableCharacterLength(const QByteArray &raw, int at)
{
    const auto lead = static_cast<uint8_t>(raw[at]);
    const int length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || at + length > raw.size())
        return 0;
    const QByteArray sequence = raw.mid(at, length);
    const QString decoded = QString::fromUtf8(sequence);
    // An invalid or overlong sequence decodes to U+FFFD, which encodes back
    // to other bytes.
    if (decoded.toUtf8() != sequence)
        return 0;
    const QList<uint> characters = decoded.toUcs4();
    return characters.size() == 1 && QChar::isPrint(characters.front()) &&
                   characters.front() != '\\'
               ? length
               : 0;
}
QString ProblemText(ReadProblem problem)
{
    switch (problem) {
    case ReadProblem::Link:
        return QStringLiteral("is a symbolic link");
    case ReadProblem::NotRegular:
        return QStringLiteral("is not a regular file");
    case ReadProblem::TooLarge:
        return QStringLiteral("is too large to be a lock file");
    case ReadProblem::Empty:
        return QStringLiteral("is empty");
    default:
        return QStringLiteral("cannot be read");
    }
}

bool DeviceStatus(const QString &devicePath, struct stat &status)
{
    return ::stat(QFile::encodeName(devicePath).constData(), &status) == 0 &&
           S_ISCHR(status.st_mode);
}

// A new empty file named `path` followed by six random characters, made
// exclusively (never a file, FIFO or link planted beforehand); its name in
// `name`. An open descriptor, or -1 with errno set.
int CreateUniqueFile(const QByteArray &path, QByteArray &name)
{
    name = path + ".XXXXXX";
    return ::mkostemp(name.data(), O_CLOEXEC);
}

// Whether the file at `path` is the stale lock that was read: the same file,
// still naming the same process.
bool IsTheStaleLock(const char *path, const LockFileState &stale)
{
    char bytes[kMaxLockFileSize];
    size_t size = 0;
    struct stat status = {};
    return ReadLockBytes(path, bytes, size, status) == ReadProblem::None &&
           status.st_dev == stale.device && status.st_ino == stale.inode &&
           LockFilePid(bytes, size) == stale.holder.pid;
}

// Removes the stale lock file at `path` only if it is still the file that
// was read. Another process that found the same stale lock may have
// replaced it with its own meanwhile, so the file is first moved aside
// under a name of its own, which is atomic, and looked at there: removed if
// it is the stale one, else put back. A lock a third process makes in the
// moment the file is aside wins over the one put back, which is then lost.
// False with errno set when the stale lock stays (EAGAIN: it was replaced).
bool RemoveIfUnchanged(const QByteArray &path, const LockFileState &stale)
{
    QByteArray aside;
    const int fd = CreateUniqueFile(path, aside);
    if (fd < 0)
        return false;
    ::close(fd);
    if (::rename(path.constData(), aside.constData()) != 0) {
        const int error = errno;
        ::unlink(aside.constData());
        errno = error;
        return false;
    }
    if (IsTheStaleLock(aside.constData(), stale))
        return ::unlink(aside.constData()) == 0;
    [[maybe_unused]] const int restored = ::link(aside.constData(), path.constData());
    ::unlink(aside.constData());
    errno = EAGAIN;
    return false;
}

// This process's lock content, mode 0644 whatever the umask.
bool WriteLockContent(int fd)
{
    const QByteArray content = QString::asprintf("%10d\n", ::getpid()).toLatin1();
    return ::fchmod(fd, 0644) == 0 &&
           ::write(fd, content.constData(), static_cast<size_t>(content.size())) == content.size();
}

// Puts a lock file naming this process at `path`, whole at once: written
// under a unique name of its own, then linked to `path`, which fails while
// a lock is there; so no reader ever finds it empty. Where the folder takes
// no hard link, it is created in place. 0, or the failure's errno.
int CreateLockFile(const QByteArray &path)
{
    QByteArray draft;
    const int draftFd = CreateUniqueFile(path, draft);
    if (draftFd >= 0) {
        const bool written = WriteLockContent(draftFd);
        ::close(draftFd);
        const int error = !written                                           ? EIO
                          : ::link(draft.constData(), path.constData()) == 0 ? 0
                                                                             : errno;
        ::unlink(draft.constData());
        if (error != EPERM && error != EOPNOTSUPP && error != ENOSYS)
            return error;
    }
    const int fd =
        ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno;
    const bool written = WriteLockContent(fd);
    ::close(fd);
    if (written)
        return 0;
    ::unlink(path.constData());
    return EIO;
}

} // namespace

QString PrintableName(const QByteArray &raw)
{
    QString printable;
    for (int at = 0; at < raw.size();) {
        const int length = PrintableCharacterLength(raw, at);
        if (length > 0) {
            printable += QString::fromUtf8(raw.mid(at, length));
            at += length;
        } else if (raw[at] == '\\') {
            printable += QStringLiteral("\\\\");
            ++at;
        } else {
            printable += QString::asprintf("\\x%02x", static_cast<uint8_t>(raw[at]));
            ++at;
        }
    }
    return printable;
}

pid_t LockFilePid(const char *bytes, size_t size)
{
    size_t at = 0;
    while (at < size && (bytes[at] == ' ' || bytes[at] == '\t'))
        ++at;
    const size_t digits = at;
    int64_t value = 0;
    while (at < size && bytes[at] >= '0' && bytes[at] <= '9' && value <= kMaxPid) {
        value = value * 10 + (bytes[at] - '0');
        ++at;
    }
    const bool ended = at == size || bytes[at] == ' ' || bytes[at] == '\t' || bytes[at] == '\n';
    if (at > digits && ended && value > 0 && value <= kMaxPid)
        return static_cast<pid_t>(value);
    if (size == sizeof(int32_t)) {
        int32_t binary = 0;
        std::memcpy(&binary, bytes, sizeof binary);
        if (binary > 0 && binary <= kMaxPid)
            return static_cast<pid_t>(binary);
    }
    return -1;
}

int PseudoTerminalIndex(dev_t rdev)
{
    return ProcHolders::PseudoTerminalIndex(rdev);
}

QString DefaultLockDirectory()
{
    const QString chosen = qEnvironmentVariable("KRT660_LOCK_DIR");
    return chosen.isEmpty() ? QStringLiteral("/run/lock") : chosen;
}

QString LockFileName(const QString &devicePath)
{
    QString canonical = QFileInfo(devicePath).canonicalFilePath();
    if (canonical.isEmpty())
        canonical = devicePath;
    const QString devFolder = QStringLiteral("/dev/");
    if (canonical.startsWith(devFolder))
        canonical = canonical.mid(devFolder.size());
    else if (canonical.startsWith(QLatin1Char('/')))
        canonical = canonical.mid(1);
    return QStringLiteral("LCK..") + canonical.replace(QLatin1Char('/'), QLatin1Char('_'));
}

LockFileState ReadLockFile(const QString &lockDirectory, const QString &devicePath)
{
    LockFileState state;
    state.path = QDir(lockDirectory).filePath(LockFileName(devicePath));
    char bytes[kMaxLockFileSize];
    size_t size = 0;
    struct stat status = {};
    // A lock file is created, then written: another program's may be seen
    // empty for a moment.
    ReadProblem problem = ReadProblem::Empty;
    for (int attempt = 0; attempt < 3 && problem == ReadProblem::Empty; ++attempt) {
        if (attempt > 0)
            ::usleep(10000);
        problem = ReadLockBytes(QFile::encodeName(state.path).constData(), bytes, size, status);
    }
    if (problem == ReadProblem::Absent)
        return state;
    state.device = status.st_dev;
    state.inode = status.st_ino;
    const pid_t pid = problem == ReadProblem::None ? LockFilePid(bytes, size) : -1;
    if (problem != ReadProblem::None || pid <= 0) {
        state.kind = LockFileState::Kind::Unknown;
        state.problem = problem != ReadProblem::None ? ProblemText(problem)
                                                     : QStringLiteral("holds no process number");
        return state;
    }
    state.holder.pid = pid;
    if (pid == ::getpid()) {
        state.kind = LockFileState::Kind::Own;
    } else if (ProcessRuns(pid)) {
        state.kind = LockFileState::Kind::Live;
        state.holder.program = ProgramOf(pid);
    } else {
        state.kind = LockFileState::Kind::Stale;
    }
    return state;
}

std::optional<Holder> OpeningProcess(const QString &devicePath)
{
    struct stat status = {};
    if (!DeviceStatus(devicePath, status))
        return std::nullopt;
    const ProcHolders::Openers openers =
        ProcHolders::DeviceOpeners(status.st_rdev, ::getpid(), true);
    if (openers.pids.empty())
        return std::nullopt;
    const pid_t pid = openers.pids.front();
    return Holder{pid, ProgramOf(pid)};
}

bool SeesEveryOpener(const QString &devicePath)
{
    struct stat status = {};
    return DeviceStatus(devicePath, status) &&
           ProcHolders::DeviceOpeners(status.st_rdev, ::getpid(), true).complete;
}

std::optional<Holder> FlockHolder(const QString &devicePath)
{
    struct stat status = {};
    if (!DeviceStatus(devicePath, status))
        return std::nullopt;
    for (const pid_t pid : ProcHolders::FlockHolders(status.st_dev, status.st_ino)) {
        if (pid != ::getpid())
            return Holder{pid, ProgramOf(pid)};
    }
    return std::nullopt;
}

LockFile::LockFile(LockFile &&other) noexcept
    : m_path(std::move(other.m_path))
    , m_slot(other.m_slot)
    , m_found(std::move(other.m_found))
{
    other.m_path.clear();
    other.m_slot = -1;
}

LockFile &LockFile::operator=(LockFile &&other) noexcept
{
    if (this != &other) {
        release();
        m_path = std::move(other.m_path);
        m_slot = other.m_slot;
        m_found = std::move(other.m_found);
        other.m_path.clear();
        other.m_slot = -1;
    }
    return *this;
}

LockFile::Outcome LockFile::acquire(const QString &lockDirectory, const QString &devicePath)
{
    release();
    m_found = LockFileState();
    const QString path = QDir(lockDirectory).filePath(LockFileName(devicePath));
    const QByteArray nativePath = QFile::encodeName(path);
    // A few tries: a stale lock removed, or one that went away meanwhile.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const int error = CreateLockFile(nativePath);
        if (error == 0) {
            const int slot = RegisterLockFile(nativePath);
            if (slot < 0) {
                ::unlink(nativePath.constData());
                return Outcome::NotWritten;
            }
            m_path = path;
            m_slot = slot;
            return Outcome::Locked;
        }
        if (error != EEXIST)
            return Outcome::NotWritten;
        m_found = ReadLockFile(lockDirectory, devicePath);
        using Kind = LockFileState::Kind;
        const bool ours = m_found.kind == Kind::Own && IsRegisteredLockFile(nativePath);
        if (m_found.kind == Kind::Live || m_found.kind == Kind::Unknown || ours)
            return Outcome::HeldByOther;
        // Stale, or naming this process without being ours: left by an
        // earlier process that had the same pid.
        if (m_found.kind != Kind::Absent && m_beforeStaleRemoval)
            m_beforeStaleRemoval();
        if (m_found.kind != Kind::Absent && !RemoveIfUnchanged(nativePath, m_found) &&
            errno != ENOENT && errno != EAGAIN)
            return Outcome::StaleBlocks;
    }
    return Outcome::HeldByOther;
}

void LockFile::release()
{
    if (m_path.isEmpty())
        return;
    const QByteArray nativePath = QFile::encodeName(m_path);
    if (LockFileNamesThisProcess(nativePath.constData()))
        ::unlink(nativePath.constData());
    if (m_slot >= 0)
        g_locks[m_slot].state.store(Free);
    m_slot = -1;
    m_path.clear();
}

HeldDevice::HeldDevice(int fd)
{
    InstallRelease();
    m_slot = ClaimSlot(g_ports);
    if (m_slot < 0)
        return;
    g_ports[m_slot].fd = fd;
    g_ports[m_slot].restore.store(false);
    g_ports[m_slot].state.store(Ready);
}

HeldDevice::~HeldDevice()
{
    if (m_slot >= 0)
        g_ports[m_slot].state.store(Free);
}

void HeldDevice::SetLineToRestore(const termios &original)
{
    if (m_slot < 0)
        return;
    PortSlot &port = g_ports[m_slot];
    // Not while the handler might read it half-written.
    port.restore.store(false);
    port.original = original;
    port.restore.store(true);
}

void ReleaseOnStopSignals()
{
    ReleaseAtExit();
    for (int signalNumber : kStopSignals)
        CatchStopSignal(signalNumber, false);
}

} // namespace PortLock
