#pragma once

#include <QString>

#include <optional>

#include <sys/types.h>

// Who else uses a serial device, and the UUCP-style lock file that tells
// other programs (minicom, cu, ModemManager, ...) that we use it.
namespace PortLock {

// The system's lock directory for serial devices.
QString DefaultLockDirectory();

struct Holder {
    pid_t pid = 0;
    QString program; // from /proc/PID/comm; empty when it cannot be read
};

// The number N of a Unix 98 pseudo-terminal slave (/dev/pts/N) from its
// device number; -1 for any other device.
int PseudoTerminalIndex(dev_t rdev);

// The lock file's name for a device: LCK.. followed by the device's path
// below /dev with '/' turned into '_' (LCK..ttyUSB0, LCK..pts_3). Symbolic
// links are resolved first, so a /dev/serial/by-id link locks its device.
QString LockFileName(const QString &devicePath);

// The process named in a live lock file of the device; none when there is no
// lock file or its process no longer runs. A lock file whose content names no
// process counts as held by an unknown process (pid 0): it is not ours to
// remove.
std::optional<Holder> LockFileHolder(const QString &lockDirectory, const QString &devicePath);

// Another process that has the device open, as fuser finds it: a scan of
// /proc/*/fd over the processes this one may look at. This process is left
// out.
std::optional<Holder> OpeningProcess(const QString &devicePath);

// The lock file this process holds for one device. Created with O_EXCL and
// the pid in ASCII; a stale lock (its pid no longer runs) is removed first.
// Removed by release(), the destructor, normal exit, SIGTERM and SIGINT.
class LockFile {
public:
    enum class Outcome {
        Locked,      // our lock file is in place
        HeldByOther, // a live lock file of another process
        NotWritten,  // the directory does not take a file: go on without one
    };

    LockFile() = default;
    ~LockFile() { release(); }
    LockFile(const LockFile &) = delete;
    LockFile &operator=(const LockFile &) = delete;
    LockFile(LockFile &&other) noexcept;
    LockFile &operator=(LockFile &&other) noexcept;

    Outcome acquire(const QString &lockDirectory, const QString &devicePath);
    void release();
    bool isHeld() const { return !m_path.isEmpty(); }
    QString path() const { return m_path; }

private:
    QString m_path;
};

} // namespace PortLock
