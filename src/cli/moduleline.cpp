/*
 * Talks to one module through one serial port. Each register read or write becomes request text,
 * prefixed with the station byte and turned into a frame. A Transaction exchanges the frame using
 * the line's timing, retries, stop requests and optional frame trace. Open turns the connection's
 * numeric result into an OpenResult outcome with a message for the user.
 */
#include "moduleline.h"

#include "terminal.h"

#include "core/requesttext.h"
#include "core/valuetext.h"
#include "protocol/module1.h"

#include <chrono>

namespace {

// Milliseconds of the monotonic clock are the default time source of exchanges, so a change of the
// wall clock does not stretch or cut a timeout.
int64_t SteadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

ModuleLine::ModuleLine(PortChoice port, int station, Transaction::Timing timing)
    : ModuleLine(port, station, timing, MakeToolSerial(port), SteadyMs)
{
}

ModuleLine::ModuleLine(PortChoice port, int station, Transaction::Timing timing, ToolSerial serial,
                       std::function<int64_t()> nowMs)
    : m_port(std::move(port))
    , m_station(station)
    , m_timing(timing)
    , m_serial(std::move(serial))
    , m_nowMs(std::move(nowMs))
    , m_comm(*m_serial.routines)
{
}

ModuleLine::~ModuleLine()
{
    Close();
}

OpenResult ModuleLine::Open(const LineSettings &line)
{
    // Stored before the open is tried, so settings() and Send's quiet gap follow this rate
    // whatever the open returns.
    m_line = line;
    const int32_t opened =
        m_comm.OpenComm(m_port.number, line.baudRate, line.stopBits, line.parity);
    if (opened == 0)
        return {OpenResult::Opened, {}};
    if (opened == 3)
        return {OpenResult::RateUnsupported,
                QStringLiteral("%1 bit/s is not a rate of the serial line").arg(line.baudRate)};
    // The connection only says that it failed; the routines tell what their
    // open met. An open that went through failed at the line settings.
    if (const std::optional<QString> why = m_serial.openFailure(m_port.number))
        return {OpenResult::PortUnavailable, *why};
    return {OpenResult::SettingsRefused,
            QStringLiteral("the device does not take %1").arg(LineSummary(line))};
}

void ModuleLine::Close()
{
    m_comm.CloseComm();
}

ExchangeResult ModuleLine::Read(int first, int count)
{
    return Send(RequestText::Read(first, count));
}

ExchangeResult ModuleLine::WriteOne(int reg, uint16_t word)
{
    return Send(RequestText::WriteOne(reg, word));
}

ExchangeResult ModuleLine::WriteMany(int first, const std::vector<uint16_t> &words)
{
    return Send(RequestText::WriteMany(first, words));
}

ExchangeResult ModuleLine::Send(const QString &requestText)
{
    const QString text = ValueText::ByteHexText(static_cast<uint8_t>(m_station)) + requestText;
    // A text that does not make a frame leaves nothing, and Exchange is then handed an empty
    // frame.
    const std::optional<QByteArray> frame = Module1::FrameFromHexText(text);
    const int32_t port = m_port.number;
    ExchangeIo io{
        m_nowMs, [this, port](int32_t timeoutMs) { return m_serial.waitForInput(port, timeoutMs); },
        StopRequested, nullptr};
    // The trace lambda copies the pointer and the port label, so a later SetTrace affects only
    // exchanges started after it.
    if (m_trace)
        io.trace = [trace = m_trace, label = m_port.label](bool sent, const QByteArray &bytes) {
            trace->Frame(label, sent, bytes);
        };
    Transaction::Timing timing = m_timing;
    // The quiet gap depends on the rate of the last Open. It is worked out again for each request
    // instead of being kept in m_timing, so a reopen at another rate takes effect.
    timing.quietGapMs = Transaction::QuietGapMs(m_line.baudRate);
    Transaction transaction(*m_serial.routines, port, io, timing);
    return transaction.Exchange(frame.value_or(QByteArray()));
}
