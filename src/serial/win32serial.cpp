/*
 * Implements the serial routines on Windows communications handles, with one OpenPort per opened
 * number in m_open. sio_open creates the handle and records the DCB and time-outs it finds. Each
 * later change (sio_ioctl, sio_flowctrl) copies the stored settings, edits a few fields and passes
 * them to OpenPort::apply, which adds the fixed fields and modem lines, writes them and reads them
 * back. Destroying an OpenPort, through sio_close or the destruction of the map, puts back the
 * recorded state and closes the handle. Reads and writes go straight to ReadFile and WriteFile
 * under the time-outs set at the open, and their Windows errors become SioError codes.
 */
#include "win32serial.h"

#include "baudtable.h"
#include "systemserial.h"

#include <string>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace {

// Single bits of the flow mode. FlowHardware is FlowCts | FlowRts (3) and FlowSoftware is
// FlowTxXonXoff | FlowRxXonXoff (12), so sio_flowctrl honours each half on its own.
constexpr int32_t FlowCts = 1;
constexpr int32_t FlowRts = 2;
constexpr int32_t FlowTxXonXoff = 4;
constexpr int32_t FlowRxXonXoff = 8;
// Parity codes that LineCode does not name; both lie inside ParityMask.
constexpr int32_t ParityMark = 40;
constexpr int32_t ParitySpace = 56;

// The standard XON and XOFF characters, written into every DCB by apply.
constexpr char Xon = 0x11;
constexpr char Xoff = 0x13;

std::wstring devicePath(int32_t port)
{
    return L"\\\\.\\COM" + std::to_wstring(port);
}

int32_t openError(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return SioError::NoSuchPort;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
        return SioError::InUse;
    default:
        return SioError::OpenFailed;
    }
}

// Errors of a device that is no longer there (a USB adapter pulled out).
bool isLineGone(DWORD error)
{
    switch (error) {
    case ERROR_BAD_COMMAND:
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_GEN_FAILURE:
    case ERROR_OPERATION_ABORTED:
    case ERROR_INVALID_HANDLE:
    // At this point access denied counts as a lost line, while at the open openError reads it as
    // InUse.
    case ERROR_ACCESS_DENIED:
    case ERROR_BROKEN_PIPE:
        return true;
    default:
        return false;
    }
}

// Errors that setModemLine takes to mean the port has no DTR or RTS; it then reports success.
bool hasNoModemLines(DWORD error)
{
    return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
           error == ERROR_INVALID_FUNCTION;
}

// Character size, stop bits and parity of a line mode; false for a mode
// with bits the routines do not know.
bool applyMode(int32_t mode, DCB &dcb)
{
    constexpr int32_t knownBits =
        LineCode::DataBitsMask | LineCode::StopBits2 | LineCode::ParityMask;
    // Any bit outside the data bits, the two-stop-bit flag and the parity field refuses the mode.
    // Example: 8N1 is 3, which gives ByteSize 5 + 3 = 8, one stop bit and no parity; 3 |
    // ParityEven = 27 gives 8E1.
    if ((mode & ~knownBits) != 0)
        return false;
    dcb.ByteSize = static_cast<BYTE>(5 + (mode & LineCode::DataBitsMask));
    dcb.StopBits = (mode & LineCode::StopBits2) ? TWOSTOPBITS : ONESTOPBIT;
    switch (mode & LineCode::ParityMask) {
    case LineCode::ParityNone:
        dcb.Parity = NOPARITY;
        break;
    case LineCode::ParityOdd:
        dcb.Parity = ODDPARITY;
        break;
    case LineCode::ParityEven:
        dcb.Parity = EVENPARITY;
        break;
    case ParityMark:
        dcb.Parity = MARKPARITY;
        break;
    case ParitySpace:
        dcb.Parity = SPACEPARITY;
        break;
    // Parity field values 16, 32 and 48 are not listed, so they refuse the mode.
    default:
        return false;
    }
    dcb.fParity = dcb.Parity != NOPARITY;
    return true;
}

// Why a read or write cannot start (NotOpen, BadArgument), or 0.
int32_t transferRefusal(const void *open, const char *buf, int32_t len)
{
    if (!open)
        return SioError::NotOpen;
    // A zero-length transfer passes even with a null buffer. A negative length, or a null buffer
    // with bytes to move, is BadArgument.
    return len < 0 || (len > 0 && !buf) ? SioError::BadArgument : 0;
}

bool sameLine(const DCB &actual, const DCB &wanted)
{
    // Compares only the fields the routines set. RTS is compared only as handshake or not, so an
    // RTS line switched on or off by sio_RTS is not a mismatch.
    return actual.BaudRate == wanted.BaudRate && actual.ByteSize == wanted.ByteSize &&
           actual.Parity == wanted.Parity && actual.StopBits == wanted.StopBits &&
           actual.fOutxCtsFlow == wanted.fOutxCtsFlow &&
           (actual.fRtsControl == RTS_CONTROL_HANDSHAKE) ==
               (wanted.fRtsControl == RTS_CONTROL_HANDSHAKE) &&
           actual.fOutX == wanted.fOutX && actual.fInX == wanted.fInX;
}

// Non-blocking reads; writes give up after `writeMs` in all.
COMMTIMEOUTS timeoutsFor(uint32_t writeMs)
{
    COMMTIMEOUTS timeouts{};
    // MAXDWORD with zero read totals makes ReadFile return at once with whatever is buffered,
    // possibly nothing.
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 0;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    // 0 becomes 1 ms, because a zero constant with a zero multiplier would turn the write time-out
    // off.
    timeouts.WriteTotalTimeoutConstant = writeMs > 0 ? writeMs : 1;
    return timeouts;
}

} // namespace

// State of one open port, owned by m_open. Its destructor undoes the open, so erasing the map
// entry is the whole of closing.
struct Win32SerialRoutines::OpenPort {
    HANDLE handle = INVALID_HANDLE_VALUE;
    DCB original{}; // as found at the open; put back at close
    COMMTIMEOUTS originalTimeouts{};
    DCB settings{}; // as last handed to the driver; the base of the next change
    // Starts at DefaultWriteTimeout on each open. sio_SetWriteTimeouts changes it only after the
    // driver has taken the new value.
    uint32_t writeTimeoutMs = DefaultWriteTimeout.count();
    // The last requested state of each modem line. apply writes it into every DCB, so a later
    // settings change does not undo sio_DTR or sio_RTS.
    bool dtrOn = true;
    bool rtsOn = true;

    ~OpenPort()
    {
        // The results of the restoring calls are not examined.
        SetCommState(handle, &original);
        SetCommTimeouts(handle, &originalTimeouts);
        CloseHandle(handle);
    }

    // Applies `wanted` with the modem lines as last set, and checks that
    // the driver took it. What the driver accepted stays the base of later
    // changes even when its read-back differs, so that a later change does
    // not hand the driver back a setting it merely reports differently.
    int32_t apply(DCB wanted)
    {
        // Forced on every apply, whatever the driver had before: binary mode, no null stripping,
        // no error-character replacement, no abort on errors and no DSR handshake.
        wanted.fBinary = TRUE;
        wanted.fNull = FALSE;
        wanted.fErrorChar = FALSE;
        wanted.fAbortOnError = FALSE;
        wanted.fOutxDsrFlow = FALSE;
        wanted.fDsrSensitivity = FALSE;
        wanted.fDtrControl = dtrOn ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
        // Under handshake the driver drives RTS; otherwise RTS follows the last sio_RTS.
        if (wanted.fRtsControl != RTS_CONTROL_HANDSHAKE)
            wanted.fRtsControl = rtsOn ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
        wanted.XonChar = Xon;
        wanted.XoffChar = Xoff;
        // ERROR_INVALID_PARAMETER means the driver rejected a value and gives NotApplied; any
        // other failure gives IoError.
        if (!SetCommState(handle, &wanted))
            return GetLastError() == ERROR_INVALID_PARAMETER ? SioError::NotApplied
                                                             : SioError::IoError;
        // Stored even when the read-back below fails or differs, because SetCommState has already
        // succeeded.
        settings = wanted;
        DCB actual{};
        actual.DCBlength = sizeof(actual);
        if (!GetCommState(handle, &actual))
            return SioError::IoError;
        return sameLine(actual, wanted) ? 0 : SioError::NotApplied;
    }
};

Win32SerialRoutines::Win32SerialRoutines() = default;

Win32SerialRoutines::~Win32SerialRoutines() = default;

int32_t Win32SerialRoutines::sio_open(int32_t port)
{
    const int32_t result = openPort(port);
    // Every result is recorded, failures included, for lastOpenResult.
    m_lastOpen[port] = result;
    return result;
}

int32_t Win32SerialRoutines::lastOpenResult(int32_t port) const
{
    const auto it = m_lastOpen.find(port);
    // sio_open gives only 0 or a negative code, so 1 marks a port that was never opened.
    return it == m_lastOpen.end() ? 1 : it->second;
}

int32_t Win32SerialRoutines::openPort(int32_t port)
{
    if (port < 1 || port > LastPort)
        return SioError::NoSuchPort;
    // Refused here, before CreateFileW, so the handle already held is not disturbed.
    if (m_open.count(port) != 0)
        return SioError::AlreadyOpen;
    // Share mode 0 asks for exclusive access. When another holder has the port, the call fails and
    // openError maps the error to InUse.
    const HANDLE handle = CreateFileW(devicePath(port).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return openError(GetLastError());

    DCB original{};
    original.DCBlength = sizeof(original);
    COMMTIMEOUTS originalTimeouts{};
    // A handle that opens but has no comm state is a device that is not a serial port.
    if (!GetCommState(handle, &original) || !GetCommTimeouts(handle, &originalTimeouts)) {
        CloseHandle(handle);
        return SioError::NotADevice; // a device, but no serial port
    }
    auto open = std::make_unique<OpenPort>();
    // The OpenPort is made first so the initial time-out comes from its default writeTimeoutMs.
    COMMTIMEOUTS timeouts = timeoutsFor(open->writeTimeoutMs);
    if (!SetCommTimeouts(handle, &timeouts)) {
        CloseHandle(handle);
        return SioError::IoError;
    }
    // Discards anything the driver held from before the open; the purge result is not examined.
    PurgeComm(handle, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
    // The handle passes to OpenPort only now. Until then each failure closes it itself, because
    // the destructor would also call SetCommState with an empty DCB.
    open->handle = handle;
    open->original = original;
    open->originalTimeouts = originalTimeouts;
    // settings starts as the driver's own DCB, so the first sio_ioctl changes only the rate and
    // the mode fields.
    open->settings = original;
    m_open.emplace(port, std::move(open));
    return 0;
}

int32_t Win32SerialRoutines::sio_close(int32_t port)
{
    // Erasing runs ~OpenPort, which restores the line. A port that is not open is left alone, and
    // the result is still 0.
    m_open.erase(port);
    return 0;
}

int32_t Win32SerialRoutines::sio_ioctl(int32_t port, int32_t baudCode, int32_t mode)
{
    OpenPort *open = findOpen(port);
    if (!open)
        return SioError::NotOpen;
    DCB wanted = open->settings;
    wanted.BaudRate = static_cast<DWORD>(BaudTable::RateOfCode(baudCode));
    // A rate of 0 from BaudTable::RateOfCode, or an unknown mode, gives BadArgument, and the port
    // is left untouched.
    if (wanted.BaudRate == 0 || !applyMode(mode, wanted))
        return SioError::BadArgument;
    return open->apply(wanted);
}

int32_t Win32SerialRoutines::sio_flowctrl(int32_t port, int32_t mode)
{
    OpenPort *open = findOpen(port);
    if (!open)
        return SioError::NotOpen;
    // Only the four flow bits are accepted. Example: 3 gives CTS output flow plus RTS handshake,
    // and 12 gives XON/XOFF both ways. With 0 all flow control is off, and apply replaces
    // RTS_CONTROL_ENABLE with the last sio_RTS state.
    if ((mode & ~(LineCode::FlowHardware | LineCode::FlowSoftware)) != 0)
        return SioError::BadArgument;
    DCB wanted = open->settings;
    wanted.fOutxCtsFlow = (mode & FlowCts) != 0;
    wanted.fRtsControl = (mode & FlowRts) ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    wanted.fOutX = (mode & FlowTxXonXoff) != 0;
    wanted.fInX = (mode & FlowRxXonXoff) != 0;
    return open->apply(wanted);
}

int32_t Win32SerialRoutines::sio_DTR(int32_t port, int32_t on)
{
    return setModemLine(port, true, on);
}

int32_t Win32SerialRoutines::sio_RTS(int32_t port, int32_t on)
{
    return setModemLine(port, false, on);
}

int32_t Win32SerialRoutines::sio_getbaud(int32_t port)
{
    const OpenPort *open = findOpen(port);
    if (!open)
        return SioError::NotOpen;
    DCB current{};
    current.DCBlength = sizeof(current);
    // Read from the driver rather than from settings. A reported 0 counts as IoError, so callers
    // never see a zero rate.
    if (!GetCommState(open->handle, &current) || current.BaudRate == 0)
        return SioError::IoError;
    return static_cast<int32_t>(current.BaudRate);
}

int32_t Win32SerialRoutines::sio_GetWriteTimeouts(int32_t port, uint32_t &totalMs)
{
    const OpenPort *open = findOpen(port);
    if (!open)
        return SioError::NotOpen;
    // The requested value, even when 0 was handed to the driver as 1 ms.
    totalMs = open->writeTimeoutMs;
    return 0;
}

int32_t Win32SerialRoutines::sio_SetWriteTimeouts(int32_t port, uint32_t totalMs)
{
    OpenPort *open = findOpen(port);
    if (!open)
        return SioError::NotOpen;
    COMMTIMEOUTS timeouts = timeoutsFor(totalMs);
    if (!SetCommTimeouts(open->handle, &timeouts))
        return SioError::IoError;
    // Stored only after the driver has taken it.
    open->writeTimeoutMs = totalMs;
    return 0;
}

int32_t Win32SerialRoutines::sio_read(int32_t port, char *buf, int32_t len)
{
    const OpenPort *open = findOpen(port);
    if (const int32_t refused = transferRefusal(open, buf, len); refused != 0)
        return refused;
    DWORD count = 0;
    // Under the time-outs set at the open this returns at once, possibly with a count of 0.
    if (ReadFile(open->handle, buf, static_cast<DWORD>(len), &count, nullptr))
        return static_cast<int32_t>(count);
    return isLineGone(GetLastError()) ? SioError::LineLost : SioError::IoError;
}

int32_t Win32SerialRoutines::sio_write(int32_t port, const char *buf, int32_t len)
{
    const OpenPort *open = findOpen(port);
    if (const int32_t refused = transferRefusal(open, buf, len); refused != 0)
        return refused;
    // The driver applies the total write time-out: a write that runs out of
    // time succeeds with the count written so far.
    DWORD count = 0;
    if (WriteFile(open->handle, buf, static_cast<DWORD>(len), &count, nullptr))
        return static_cast<int32_t>(count);
    const DWORD error = GetLastError();
    // A time-out still reports the bytes written so far, which may be 0.
    if (error == ERROR_TIMEOUT || error == ERROR_SEM_TIMEOUT)
        return static_cast<int32_t>(count);
    if (isLineGone(error))
        return SioError::LineLost;
    // Any other error reports the bytes written, if there are any, and IoError otherwise.
    return count > 0 ? static_cast<int32_t>(count) : SioError::IoError;
}

int32_t Win32SerialRoutines::WaitForInput(int32_t port, int32_t timeoutMs)
{
    const OpenPort *open = findOpen(port);
    if (!open)
        return SioError::NotOpen;
    using Clock = std::chrono::steady_clock;
    // The deadline is kept on the steady clock, so wall-clock changes do not alter the wait. With
    // 0 the loop looks once and then returns 0.
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        DWORD errors = 0;
        COMSTAT status{};
        // ClearCommError also clears pending line errors, and these are not reported here.
        if (!ClearCommError(open->handle, &errors, &status))
            return isLineGone(GetLastError()) ? 1 : SioError::IoError;
        if (status.cbInQue > 0)
            return 1;
        if (Clock::now() >= until)
            return 0;
        // Polls about once a millisecond.
        Sleep(1);
    }
}

Win32SerialRoutines::OpenPort *Win32SerialRoutines::findOpen(int32_t port)
{
    const auto it = m_open.find(port);
    return it == m_open.end() ? nullptr : it->second.get();
}

int32_t Win32SerialRoutines::setModemLine(int32_t port, bool dtr, int32_t on)
{
    OpenPort *open = findOpen(port);
    if (!open)
        return SioError::NotOpen;
    const DWORD function = dtr ? (on ? SETDTR : CLRDTR) : (on ? SETRTS : CLRRTS);
    (dtr ? open->dtrOn : open->rtsOn) = on != 0;
    if (EscapeCommFunction(open->handle, function))
        return 0;
    // Some virtual ports have no modem-control lines.
    return hasNoModemLines(GetLastError()) ? 0 : SioError::IoError;
}

std::unique_ptr<SerialRoutines> MakeSystemSerialRoutines()
{
    return std::make_unique<Win32SerialRoutines>();
}

// Installs nothing on this platform: no signal handlers are set.
void ReleasePortsOnStopSignals() {}
