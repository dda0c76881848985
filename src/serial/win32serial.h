#pragma once

#include "serialroutines.h"
#include "sioerror.h"

#include <chrono>
#include <map>
#include <memory>

// The serial routines over the Win32 communications API, port n being the
// device \\.\COMn (1 to LastPort). Free of Qt.
//
// CreateFile opens a COM port exclusively: a port that another program (or
// another object) has open is refused with InUse. At the open, input and
// output waiting in the driver are discarded, reads are made non-blocking
// and the write time-out is set; the line itself is left as it is until
// sio_ioctl. sio_close puts back the line settings and time-outs found at
// the open.
//
// Every setting is read back with GetCommState after SetCommState: a driver
// that silently drops a setting makes its routine fail with NotApplied.
//
// Write time-out: the whole sio_write call returns once it has passed, with
// the count written so far; it starts at DefaultWriteTimeout on each open.
// 0 waits as little as the driver allows (1 ms), since a zero total write
// time-out means "no time-out" to Windows.
class Win32SerialRoutines : public SerialRoutines {
public:
    static constexpr int32_t LastPort = 256;
    static constexpr std::chrono::milliseconds DefaultWriteTimeout{1000};

    Win32SerialRoutines();
    ~Win32SerialRoutines() override;
    Win32SerialRoutines(const Win32SerialRoutines &) = delete;
    Win32SerialRoutines &operator=(const Win32SerialRoutines &) = delete;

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

    // Waits until input is waiting on the open port or `timeoutMs` has passed
    // (at once for 0), looking every millisecond. 1: something to read (or a
    // lost line, which sio_read then reports), 0: the time-out, below 0: an
    // SioError.
    int32_t WaitForInput(int32_t port, int32_t timeoutMs);

    // The result of the last sio_open of the port; 1 when there was none.
    int32_t lastOpenResult(int32_t port) const;

private:
    struct OpenPort;

    int32_t openPort(int32_t port);

    OpenPort *findOpen(int32_t port);
    int32_t setModemLine(int32_t port, bool dtr, int32_t on);

    std::map<int32_t, std::unique_ptr<OpenPort>> m_open;
    std::map<int32_t, int32_t> m_lastOpen;
};
