#pragma once

#include "portmap.h"
#include "serialroutines.h"

#include <chrono>
#include <map>

#include <termios.h>

// Results below 0 of the POSIX serial routines.
namespace SioError {
constexpr int32_t NoSuchPort = -1;  // the number has no device
constexpr int32_t AlreadyOpen = -2; // this object has the number open already
constexpr int32_t InUse = -3;       // another holder has the device open exclusively
constexpr int32_t NotADevice = -4;  // relative path, or not a terminal character device
constexpr int32_t OpenFailed = -5;  // open(2) failed (missing, no permission, ...)
constexpr int32_t NotOpen = -6;
constexpr int32_t BadArgument = -7; // code or mode outside what the routine takes
constexpr int32_t NotApplied = -8;  // the device did not take the line settings
constexpr int32_t IoError = -9;
} // namespace SioError

// The serial routines over POSIX terminal devices (built-in UARTs, USB
// adapters, pseudo-terminals), port numbers resolved through a PortMap.
//
// A port is open exclusively: TIOCEXCL keeps later opens out, and a flock on
// the descriptor does the same where TIOCEXCL is ignored (root). Both are
// released by sio_close. The line is raw (no echo, no translation), the
// receiver always on and modem status ignored (CLOCAL); input still waiting
// from before the open is discarded. With parity on, received bytes are
// parity-checked (INPCK; a damaged byte reads as 0).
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

    explicit PosixSerialRoutines(PortMap ports);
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

    const PortMap &portMap() const { return m_ports; }

private:
    struct OpenPort {
        int fd = -1;
        bool pseudoTerminal = false;
        termios settings{};
        uint32_t writeTimeoutMs = DefaultWriteTimeout.count();
    };

    OpenPort *findOpen(int32_t port);
    int32_t applySettings(OpenPort &open, const termios &wanted, int32_t customRate);
    int32_t setModemLine(int32_t port, int line, int32_t on);
    static void release(int fd);

    PortMap m_ports;
    std::map<int32_t, OpenPort> m_open;
};
