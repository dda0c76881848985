/*
 * Runs a connection's poll timer and a lent timer in virtual time. Each step moves the ManualClock
 * to the earliest due event and fires that event by hand. The due times of both timers are kept
 * here rather than read from the QTimers. After every step they are brought in line with whether
 * each timer is active, and the lent timer's due time is moved only when the step may have
 * re-armed it. Bytes newly written to the serial double then go to the responder, together with
 * the port of the latest logged write.
 */
#include "scantimeline.h"

#include <QMetaObject>
#include <limits>

namespace {

// The poll period used here; the poll timer's own interval is never read.
constexpr uint32_t kPollMs = 50;

int32_t PortOfLastWrite(const QStringList &calls)
{
    // Searches from the newest call, so a frame goes with the last port written. "sio_write(" is
    // 10 characters, so mid(10) starts at the port. Returns 0 when no write was logged, for
    // example with keepCalls off.
    for (auto it = calls.crbegin(); it != calls.crend(); ++it) {
        if (it->startsWith(QLatin1String("sio_write(")))
            return it->mid(10).section(QLatin1Char(','), 0, 0).toInt();
    }
    return 0;
}

} // namespace

void FireTimeout(QTimer &timer)
{
    // Emits the signal directly; the timer's own state stays as it was.
    QMetaObject::invokeMethod(&timer, "timeout", Qt::DirectConnection);
}

// Bytes written before the timeline existed count as seen, so the responder never gets them.
ScanTimeline::ScanTimeline(ScriptedSerial &serial, ManualClock &clock, cComm &comm,
                           QTimer &pollTimer, QTimer &lentTimer, bool tickBeforePoll)
    : m_serial(serial)
    , m_clock(clock)
    , m_comm(comm)
    , m_pollTimer(pollTimer)
    , m_lentTimer(lentTimer)
    , m_tickBeforePoll(tickBeforePoll)
    , m_writtenSeen(static_cast<int>(serial.written.size()))
{
    // A step reads this as a sign that the lent timer may have been re-armed.
    QObject::connect(&comm, &cComm::OnComm, &comm, [this] { m_onCommRaised = true; });
    if (m_pollTimer.isActive())
        m_pollDue = now() + kPollMs;
    if (m_lentTimer.isActive())
        m_lentDue = now() + static_cast<uint32_t>(m_lentTimer.interval());
}

void ScanTimeline::at(uint32_t time, std::function<void()> action, bool mayArmTimer)
{
    // Past times are clamped to now; the multimap keeps actions at the same time in insertion
    // order.
    m_actions.emplace(std::max(time, now()), Action{std::move(action), mayArmTimer});
}

void ScanTimeline::run(const std::function<void()> &action)
{
    const int callsBefore = static_cast<int>(m_serial.calls.size());
    m_onCommRaised = false;
    action();
    noticeOpen(callsBefore);
    afterStep(true);
}

std::optional<uint32_t> ScanTimeline::nextActionTime() const
{
    if (m_actions.empty())
        return std::nullopt;
    return m_actions.begin()->first;
}

bool ScanTimeline::runUntil(const std::function<bool()> &done, uint32_t limitMs)
{
    const uint32_t end = now() + limitMs;
    while (!done()) {
        uint32_t next = std::numeric_limits<uint32_t>::max();
        for (const auto &due : {nextActionTime(), m_pollDue, m_lentDue}) {
            if (due)
                next = std::min(next, *due);
        }
        // Nothing is due, or the next event lies past the limit: stop without moving the clock.
        if (next == std::numeric_limits<uint32_t>::max() || next > end)
            return done();
        m_clock.now = next;
        step();
    }
    return true;
}

void ScanTimeline::advance(uint32_t ms)
{
    const uint32_t end = now() + ms;
    runUntil([] { return false; }, ms);
    // Lands exactly on end even when no event was due then.
    m_clock.now = end;
}

void ScanTimeline::step()
{
    const int callsBefore = static_cast<int>(m_serial.calls.size());
    m_onCommRaised = false;
    // Each step fires one event. The last branch is reached only when the lent timer is due,
    // because runUntil set now to the earliest due time.
    if (nextActionTime() == now()) {
        const Action action = std::move(m_actions.begin()->second);
        m_actions.erase(m_actions.begin());
        action.run();
        noticeOpen(callsBefore);
        afterStep(action.mayArmTimer || m_onCommRaised);
    } else if (m_pollDue == now() && !(m_tickBeforePoll && m_lentDue == now())) {
        // Rescheduled before firing, so a poll that stops the timer is cleared in afterStep.
        m_pollDue = now() + kPollMs;
        FireTimeout(m_pollTimer);
        afterStep(m_onCommRaised);
    } else {
        // Cleared first, so afterStep re-arms it from now if the handler leaves the timer running.
        m_lentDue.reset();
        FireTimeout(m_lentTimer);
        noticeOpen(callsBefore);
        afterStep(true);
    }
}

void ScanTimeline::noticeOpen(int callsBefore)
{
    // A successful open restarts the poll timer; sio_ioctl follows only a
    // successful sio_open.
    for (int i = callsBefore; i < m_serial.calls.size(); ++i) {
        if (m_serial.calls.at(i).startsWith(QLatin1String("sio_ioctl(")))
            m_pollDue = now() + kPollMs;
    }
}

void ScanTimeline::afterStep(bool mayHaveRearmed)
{
    if (!m_pollTimer.isActive())
        m_pollDue.reset();
    else if (!m_pollDue)
        m_pollDue = now() + kPollMs;
    if (!m_lentTimer.isActive())
        m_lentDue.reset();
    else if (mayHaveRearmed || !m_lentDue)
        m_lentDue = now() + static_cast<uint32_t>(m_lentTimer.interval());
    noticeWrites();
}

void ScanTimeline::noticeWrites()
{
    const int size = static_cast<int>(m_serial.written.size());
    if (size == m_writtenSeen)
        return;
    // Everything written since the last check goes out as one frame, even if several writes
    // produced it.
    const QByteArray frame = m_serial.written.mid(m_writtenSeen);
    m_writtenSeen = size;
    if (!respond)
        return;
    const int32_t port = PortOfLastWrite(m_serial.calls);
    respond(port, m_serial.sio_getbaud(port), frame);
}
