#include "portlock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <linux/major.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace PortLock {

namespace {

// Lock files this process holds, for removal at exit and on SIGTERM/SIGINT.
// Plain arrays, so that the signal handler reads them without allocating.
constexpr size_t kSlots = 128;
constexpr size_t kPathMax = 256;
std::array<std::array<char, kPathMax>, kSlots> g_lockPaths{};
std::array<std::atomic<bool>, kSlots> g_slotUsed{};

void RemoveAllLockFiles()
{
    for (size_t i = 0; i < kSlots; ++i) {
        if (g_slotUsed[i].load())
            ::unlink(g_lockPaths[i].data());
    }
}

extern "C" void RemoveLockFilesAndDie(int signalNumber)
{
    RemoveAllLockFiles();
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

// At exit always; on SIGTERM and SIGINT unless someone else handles them
// (their handler ends the process its own way).
void InstallCleanup()
{
    static const bool atExit = std::atexit(RemoveAllLockFiles) == 0;
    (void)atExit;
    for (int signalNumber : {SIGTERM, SIGINT}) {
        struct sigaction current = {};
        if (sigaction(signalNumber, nullptr, &current) != 0 || current.sa_handler != SIG_DFL)
            continue;
        struct sigaction ours = {};
        ours.sa_handler = RemoveLockFilesAndDie;
        sigemptyset(&ours.sa_mask);
        sigaction(signalNumber, &ours, nullptr);
    }
}

bool Register(const QByteArray &path)
{
    if (path.size() >= static_cast<int>(kPathMax))
        return false;
    InstallCleanup();
    for (size_t i = 0; i < kSlots; ++i) {
        if (g_slotUsed[i].load())
            continue;
        std::memcpy(g_lockPaths[i].data(), path.constData(), static_cast<size_t>(path.size()) + 1);
        g_slotUsed[i].store(true);
        return true;
    }
    return false;
}

void Unregister(const QByteArray &path)
{
    for (size_t i = 0; i < kSlots; ++i) {
        if (g_slotUsed[i].load() && path == g_lockPaths[i].data())
            g_slotUsed[i].store(false);
    }
}

bool ProcessRuns(pid_t pid)
{
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

QString ProgramOf(pid_t pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(comm.readAll()).trimmed();
}

// The pid of an ASCII lock file ("      1234\n"); 0 when there is none.
pid_t PidInLockFile(const QString &path, bool *readable)
{
    QFile file(path);
    *readable = file.open(QIODevice::ReadOnly);
    if (!*readable)
        return 0;
    bool isNumber = false;
    const long pid = QString::fromLatin1(file.read(64)).trimmed().toLong(&isNumber);
    return isNumber && pid > 0 ? static_cast<pid_t>(pid) : 0;
}

bool DeviceNumber(const QString &devicePath, dev_t &rdev)
{
    struct stat status = {};
    if (::stat(QFile::encodeName(devicePath).constData(), &status) != 0 || !S_ISCHR(status.st_mode))
        return false;
    rdev = status.st_rdev;
    return true;
}

// /dev/ptmx: each open of it is the master of a new pseudo-terminal.
constexpr unsigned kPtmxMinor = 2;
// Minors per pseudo-terminal slave major.
constexpr unsigned kPtySlaveMinors = 256;

bool IsMasterOf(const QByteArray &fdInfoPath, int ptyIndex)
{
    QFile info(QFile::decodeName(fdInfoPath));
    if (!info.open(QIODevice::ReadOnly))
        return false;
    const QByteArray wanted = "tty-index:\t" + QByteArray::number(ptyIndex);
    for (const QByteArray &line : info.readAll().split('\n')) {
        if (line == wanted)
            return true;
    }
    return false;
}

// What one process has open of a device: the device itself, and (for a
// pseudo-terminal slave) its master.
struct OpenedBy {
    bool device = false;
    bool master = false;
};

OpenedBy WhatProcessOpened(const QByteArray &procFolder, dev_t rdev, int ptyIndex)
{
    OpenedBy opened;
    const QByteArray fdFolder = procFolder + "/fd";
    DIR *folder = ::opendir(fdFolder.constData());
    if (!folder)
        return opened;
    while (const dirent *entry = ::readdir(folder)) {
        if (entry->d_name[0] == '.')
            continue;
        struct stat status = {};
        const QByteArray fdPath = fdFolder + '/' + entry->d_name;
        if (::stat(fdPath.constData(), &status) != 0 || !S_ISCHR(status.st_mode))
            continue;
        if (status.st_rdev == rdev)
            opened.device = true;
        else if (ptyIndex >= 0 && major(status.st_rdev) == TTYAUX_MAJOR &&
                 minor(status.st_rdev) == kPtmxMinor)
            opened.master =
                opened.master || IsMasterOf(procFolder + "/fdinfo/" + entry->d_name, ptyIndex);
    }
    ::closedir(folder);
    return opened;
}

} // namespace

int PseudoTerminalIndex(dev_t rdev)
{
    const unsigned deviceMajor = major(rdev);
    if (deviceMajor < UNIX98_PTY_SLAVE_MAJOR ||
        deviceMajor >= UNIX98_PTY_SLAVE_MAJOR + UNIX98_PTY_MAJOR_COUNT)
        return -1;
    return static_cast<int>((deviceMajor - UNIX98_PTY_SLAVE_MAJOR) * kPtySlaveMinors + minor(rdev));
}

QString DefaultLockDirectory()
{
    return QStringLiteral("/run/lock");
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

std::optional<Holder> LockFileHolder(const QString &lockDirectory, const QString &devicePath)
{
    bool readable = false;
    const pid_t pid =
        PidInLockFile(QDir(lockDirectory).filePath(LockFileName(devicePath)), &readable);
    if (!readable)
        return std::nullopt;
    if (pid == 0)
        return Holder{};
    if (!ProcessRuns(pid))
        return std::nullopt;
    return Holder{pid, ProgramOf(pid)};
}

std::optional<Holder> OpeningProcess(const QString &devicePath)
{
    dev_t rdev = 0;
    if (!DeviceNumber(devicePath, rdev))
        return std::nullopt;
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return std::nullopt;
    const int ptyIndex = PseudoTerminalIndex(rdev);
    const pid_t self = ::getpid();
    std::optional<Holder> holder;
    while (const dirent *entry = ::readdir(proc)) {
        char *end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == self)
            continue;
        // The process at the master side of a pseudo-terminal is the far
        // end of the line, not a second user of the port.
        const OpenedBy opened =
            WhatProcessOpened(QByteArray("/proc/") + entry->d_name, rdev, ptyIndex);
        if (opened.device && !opened.master) {
            holder = Holder{static_cast<pid_t>(pid), ProgramOf(static_cast<pid_t>(pid))};
            break;
        }
    }
    ::closedir(proc);
    return holder;
}

LockFile::LockFile(LockFile &&other) noexcept
    : m_path(std::move(other.m_path))
{
    other.m_path.clear();
}

LockFile &LockFile::operator=(LockFile &&other) noexcept
{
    if (this != &other) {
        release();
        m_path = std::move(other.m_path);
        other.m_path.clear();
    }
    return *this;
}

LockFile::Outcome LockFile::acquire(const QString &lockDirectory, const QString &devicePath)
{
    release();
    const QString path = QDir(lockDirectory).filePath(LockFileName(devicePath));
    const QByteArray nativePath = QFile::encodeName(path);
    // Two tries: the second after removing a stale lock.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd =
            ::open(nativePath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            const QByteArray content = QString::asprintf("%10d\n", ::getpid()).toLatin1();
            const bool written = ::write(fd, content.constData(),
                                         static_cast<size_t>(content.size())) == content.size();
            ::close(fd);
            if (!written || !Register(nativePath)) {
                ::unlink(nativePath.constData());
                return Outcome::NotWritten;
            }
            m_path = path;
            return Outcome::Locked;
        }
        if (errno != EEXIST)
            return Outcome::NotWritten;
        if (LockFileHolder(lockDirectory, devicePath))
            return Outcome::HeldByOther;
        ::unlink(nativePath.constData());
    }
    return Outcome::HeldByOther;
}

void LockFile::release()
{
    if (m_path.isEmpty())
        return;
    const QByteArray nativePath = QFile::encodeName(m_path);
    Unregister(nativePath);
    ::unlink(nativePath.constData());
    m_path.clear();
}

} // namespace PortLock
