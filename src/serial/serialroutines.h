#pragma once

#include <cstdint>

// The serial routines the connection drives, addressed by port number
// (1 = COM1). Every routine returns a signed 32-bit result; 0 means success
// wherever the result is tested, except sio_getbaud (the current rate in
// bit/s) and sio_read (the number of bytes placed in the buffer, 0 or less
// meaning nothing was read).
class SerialRoutines {
public:
    virtual ~SerialRoutines() = default;

    virtual int32_t sio_open(int32_t port) = 0;
    virtual int32_t sio_close(int32_t port) = 0;
    // baudCode: row of the baud table (0..19); mode: parity | data bits | stop bits
    virtual int32_t sio_ioctl(int32_t port, int32_t baudCode, int32_t mode) = 0;
    // mode: 3 = hardware (CTS/RTS), 12 = software (XON/XOFF), ORed
    virtual int32_t sio_flowctrl(int32_t port, int32_t mode) = 0;
    virtual int32_t sio_DTR(int32_t port, int32_t on) = 0;
    virtual int32_t sio_RTS(int32_t port, int32_t on) = 0;
    virtual int32_t sio_getbaud(int32_t port) = 0;
    // Total write time-out in milliseconds.
    virtual int32_t sio_GetWriteTimeouts(int32_t port, uint32_t &totalMs) = 0;
    virtual int32_t sio_SetWriteTimeouts(int32_t port, uint32_t totalMs) = 0;
    // Non-blocking: returns at once with what is waiting, at most len bytes.
    virtual int32_t sio_read(int32_t port, char *buf, int32_t len) = 0;
    // Writes len bytes, giving up once the total write time-out has passed.
    virtual int32_t sio_write(int32_t port, const char *buf, int32_t len) = 0;
};

// Returned by sio_read and sio_write once the device has gone away (a USB
// adapter pulled out, the far end of a pseudo-terminal closed).
constexpr int32_t kSioLineLost = -10;

// Line codes shared by the connection and the serial routines.
namespace LineCode {
constexpr int32_t Bits8 = 3;
constexpr int32_t DataBitsMask = 3; // 0 = 5 bits .. 3 = 8 bits
constexpr int32_t StopBits1 = 0;
constexpr int32_t StopBits2 = 4;
constexpr int32_t ParityNone = 0;
constexpr int32_t ParityOdd = 8;
constexpr int32_t ParityEven = 24;
constexpr int32_t ParityMask = 56; // none, odd, even, mark (40), space (56)
constexpr int32_t FlowHardware = 3;
constexpr int32_t FlowSoftware = 12;
} // namespace LineCode
