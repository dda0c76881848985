#pragma once

#include <QString>

#include <cstddef>
#include <functional>
#include <optional>

#include <sys/types.h>
#include <termios.h>

// Who else uses a serial device, the UUCP-style lock file that tells other
// programs (minicom, cu, ModemManager, ...) that we use it, and the release
// of what this process holds when it ends.
namespace PortLock {

// The lock directory for serial devices: $KRT660_LOCK_DIR when set (tests
// keep their locks private with it), else the system's /run/lock.
QString DefaultLockDirectory();

struct Holder {
    pid_t pid = 0;
    // From /proc/PID/comm, as PrintableName gives it; empty when it cannot
    // be read.
    QString program;
};

// A name another program chose (its process name), fit to be printed on a
// terminal: UTF-8 text as it is, but control characters, other characters
// that do not print, bytes that are not UTF-8 and the backslash written as
// escapes ("\x1b", "\\"), so that the name cannot move the cursor, recolour
// or retitle the user's terminal.
QString PrintableName(const QByteArray &raw);

// The number N of a Unix 98 pseudo-terminal slave (/dev/pts/N) from its
// device number; -1 for any other device.
int PseudoTerminalIndex(dev_t rdev);

// The lock file's name for a device: LCK.. followed by the device's path
// below /dev with '/' turned into '_' (LCK..ttyUSB0, LCK..pts_3). Symbolic
// links are resolved first, so a /dev/serial/by-id link locks its device.
QString LockFileName(const QString &devicePath);

// What a device's lock file says. Read without blocking and without
// following a symbolic link; the forms other programs write are taken: an
// ASCII pid ("      1234\n", or followed by program and user names,
// "     31999 minicom root\n") and a 4-byte binary pid.
struct LockFileState {
    enum class Kind {
        Absent,
        Live,    // names a running process other than this one
        Own,     // names this process
        Stale,   // names a process that no longer runs
        Unknown, // not a lock we can read: held by an unknown program
    };
    Kind kind = Kind::Absent;
    QString path;
    Holder holder;    // the pid named (and, when it runs, its program)
    QString problem;  // Unknown: what is wrong with the file ("is empty", ...)
    dev_t device = 0; // the file read, so that only that file is removed
    ino_t inode = 0;
};
LockFileState ReadLockFile(const QString &lockDirectory, const QString &devicePath);

// The pid a lock file's content names, in the forms above; -1 for content
// that is not a lock. Async-signal-safe.
pid_t LockFilePid(const char *bytes, size_t size);

// Another process that has the device open, as fuser finds it: a scan of
// /proc/*/fd over the processes this one may look at. This process is left
// out, and so is the far end of a pseudo-terminal.
std::optional<Holder> OpeningProcess(const QString &devicePath);
// Whether that scan saw every process (root does; other users' processes
// are hidden from anyone else).
bool SeesEveryOpener(const QString &devicePath);
// Another process holding a flock on the device (from /proc/locks, which
// shows every user's).
std::optional<Holder> FlockHolder(const QString &devicePath);

// The lock file this process holds for one device: the pid in ASCII, mode
// 0644, put in place whole (written under a unique name of its own, made
// exclusively, then linked, which fails while another lock is there). A
// stale lock (its pid no longer runs) is removed first, if it is still the
// file that was read. Removed,
// if it still names this process, by release(), the destructor, normal exit
// and the stop signals (see ReleaseOnStopSignals).
class LockFile {
public:
    enum class Outcome {
        Locked,      // our lock file is in place
        HeldByOther, // a live lock file of another process, or one we cannot read
        StaleBlocks, // a stale lock file that cannot be removed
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
    QString path() const { return m_path; }
    // The lock file that kept acquire() from taking the port.
    const LockFileState &found() const { return m_found; }
    // Called after a stale lock file was read and before it is removed;
    // tests replace the file there.
    void SetBeforeStaleRemoval(std::function<void()> hook)
    {
        m_beforeStaleRemoval = std::move(hook);
    }

private:
    std::function<void()> m_beforeStaleRemoval;
    QString m_path;
    int m_slot = -1;
    LockFileState m_found;
};

// An open port's descriptor, known to the release at exit and on stop
// signals: exclusive use (TIOCEXCL, flock) is let go, and the line settings
// found at the open are put back once SetLineToRestore() has named them.
class HeldDevice {
public:
    explicit HeldDevice(int fd);
    ~HeldDevice();
    HeldDevice(const HeldDevice &) = delete;
    HeldDevice &operator=(const HeldDevice &) = delete;
    void SetLineToRestore(const termios &original);

private:
    int m_slot = -1;
};

// SIGTERM, SIGINT and SIGHUP (where not ignored) release every port and
// lock file this process holds, with async-signal-safe calls only, and then
// end the process by the signal as before. A process that opens a port gets
// this for the signals it leaves at their default; the console asks for it
// at its start.
void ReleaseOnStopSignals();

} // namespace PortLock
