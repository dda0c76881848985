#pragma once

#include "portlock.h"
#include "portmap.h"
#include "serialroutines.h"
#include "sioerror.h"

#include <chrono>
#include <map>
#include <memory>

#include <termios.h>

// The serial routines over POSIX terminal devices (built-in UARTs, USB
// adapters, pseudo-terminals), port numbers resolved through a PortMap.
//
// A port that another program uses is refused (InUse): a live lock file in
// the lock directory (or one that cannot be read as a lock), a flock,
// TIOCEXCL, or any other process that has the device open. An open port is
// held exclusively: our lock file (where the directory takes one), TIOCEXCL
// keeps later opens out, and a flock on the descriptor does the same where
// TIOCEXCL is ignored (root). All are released by sio_close, at exit and on
// the stop signals (PortLock::ReleaseOnStopSignals). A process seen with the
// device open once ours are in place is given a moment to close it (another
// program's probe, or the loser of a race for the port) before the open is
// refused. lastRefusal() tells what refused the last open, as it was seen.
//
// sio_open alone changes nothing on the line, so that a port can be tried
// and closed again without disturbing it. The first routine that configures
// or moves data makes the line raw (no echo, no translation), the receiver
// always on and modem status ignored (CLOCAL), and discards input still
// waiting from before the open. sio_close puts back the settings the port
// had before the open. With parity on, received bytes are parity-checked
// (INPCK; a damaged byte reads as 0).
//
// sio_read and sio_write return LineLost once the device is gone (adapter
// unplugged, the far end of a pseudo-terminal closed). The kernel drops
// input not yet read at that moment.
//
// A setting the device does not take makes its routine fail. The exception
// is a pseudo-terminal, which always carries 8 bits and no parity flag: there
// the character size and PARENB are not checked, and the other side learns
// parity from INPCK (on = parity, PARODD = odd, CMSPAR = mark/space).
//
// Write time-out: the whole sio_write call returns once it has passed, with
// the count written so far; it starts at DefaultWriteTimeout on each open.
// 0 means no waiting at all: only what the device takes at once is written.
class PosixSerialRoutines : public SerialRoutines {
public:
    static constexpr std::chrono::milliseconds DefaultWriteTimeout{1000};

    explicit PosixSerialRoutines(PortMap ports,
                                 QString lockDirectory = PortLock::DefaultLockDirectory());
    ~PosixSerialRoutines() override;
    PosixSerialRoutines(const PosixSerialRoutines &) = delete;
    PosixSerialRoutines &operator=(const PosixSerialRoutines &) = delete;

    int32_t sio_open(int32_t port) override;
    int32_t sio_close(int32_t port) override;
    int32_t sio_ioctl(int32_t port, int32_t baudCode, int32_t mode) override;
    int32_t sio_flowctrl(int32_t port, int32_t mode) override;
    int32_t sio_DTR(int32_t port, int32_t on) override;
    int32_t sio_RTS(int32_t port, int32_t on) override;
    int32_t sio_getbaud(int32_t port) override;
    int32_t sio_GetWriteTimeouts(int32_t port, uint32_t &totalMs) override;
    int32_t sio_SetWriteTimeouts(int32_t port, uint32_t totalMs) override;
    int32_t sio_read(int32_t port, char *buf, int32_t len) override;
    int32_t sio_write(int32_t port, const char *buf, int32_t len) override;

    // Waits until input is waiting on the open port, the line hangs up, or
    // `timeoutMs` has passed (at once for 0). 1: something to read (or the
    // hang-up that sio_read will report), 0: the time-out, below 0: an
    // SioError. A signal ends the wait early with 0.
    int32_t WaitForInput(int32_t port, int32_t timeoutMs);

    // What an open of the port would meet now, without taking it (no
    // TIOCEXCL, flock or lock file): 0 when it is free, else the SioError,
    // with lastRefusal() telling why.
    int32_t probe(int32_t port);

    // Why the last sio_open or probe of the port failed, as seen then.
    struct Refusal {
        enum class Reason {
            None,          // the last open did not fail for another holder
            Holder,        // a process named by its lock file, flock or descriptor
            UnknownLock,   // a lock file that cannot be read as one
            StaleLock,     // a stale lock file that cannot be removed
            LeftExclusive, // exclusive mode on, and no holder to be seen
            LetGo,         // held at the open, and let go since
        };
        Reason reason = Reason::None;
        PortLock::Holder holder;
        QString lockPath;              // the lock file, where one is involved
        QString lockProblem;           // UnknownLock: what is wrong with it
        bool everyProcessSeen = false; // LeftExclusive: no other user's process hidden
    };
    Refusal lastRefusal(int32_t port) const;
    // The result of the last sio_open or probe of the port; 1 when there was none.
    int32_t lastOpenResult(int32_t port) const;

    const PortMap &portMap() const { return m_ports; }

private:
    struct OpenPort {
        int fd = -1;
        bool pseudoTerminal = false;
        bool configured = false; // made raw since the open
        termios original{};      // as found at the open; put back at close
        termios settings{};
        uint32_t writeTimeoutMs = DefaultWriteTimeout.count();
        PortLock::LockFile lock;
        std::unique_ptr<PortLock::HeldDevice> held;
    };

    OpenPort *findOpen(int32_t port);
    OpenPort *findPrepared(int32_t port, int32_t &result);
    int32_t prepareLine(OpenPort &open);
    static void restoreLine(const OpenPort &open);
    int32_t applySettings(OpenPort &open, const termios &wanted, int32_t customRate);
    int32_t setModemLine(int32_t port, int line, int32_t on);
    int openExclusive(const QString &path, Refusal &refusal) const;
    int reopenLeftExclusive(const QString &path, Refusal &refusal) const;
    Refusal heldBy(const QString &path) const;
    Refusal refusalOfLock(const PortLock::LockFile &lock,
                          PortLock::LockFile::Outcome outcome) const;
    int32_t record(int32_t port, int32_t result, const Refusal &refusal);
    static void release(int fd);

    PortMap m_ports;
    QString m_lockDirectory;
    std::map<int32_t, OpenPort> m_open;
    std::map<int32_t, std::pair<int32_t, Refusal>> m_lastOpen;
};
