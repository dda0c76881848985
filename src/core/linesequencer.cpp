#include "linesequencer.h"

#include <algorithm>

LineSequencer::LineSequencer(LineReceiver &receiver, std::function<uint32_t()> tickCount,
                             QObject *parent)
    : QObject(parent)
    , m_receiver(receiver)
    , m_tickCount(std::move(tickCount))
{
    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("timerLine"));
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &LineSequencer::Tick);
}

bool LineSequencer::IsFree() const
{
    return !m_exchange && !(m_quietUntil && !Reached(*m_quietUntil)) && !m_receiver.Collecting() &&
           m_receiver.BytesUnread() == 0;
}

bool LineSequencer::Send(const std::function<void()> &send, Done done,
                         std::chrono::milliseconds timeout)
{
    if (!IsFree())
        return false;
    m_sending = Exchange{true, 0, static_cast<uint32_t>(std::max<int64_t>(timeout.count(), 1)),
                         std::move(done), std::nullopt};
    send();
    m_sending.reset();
    const bool sent = JobOnLine();
    Arm();
    return sent;
}

void LineSequencer::OnRequestSent()
{
    const uint32_t now = m_tickCount();
    if (m_sending) {
        m_exchange = std::move(*m_sending);
        m_exchange->sentTick = now;
        m_sending.reset();
    } else if (!JobOnLine()) {
        m_exchange =
            Exchange{false, now, static_cast<uint32_t>(kReplyTimeout.count()), {}, std::nullopt};
    }
    Arm();
}

void LineSequencer::OnReplyHandled(const QByteArray &frame)
{
    if (m_exchange && m_exchange->job) {
        Finish(Outcome::Replied, frame);
        return;
    }
    m_exchange.reset();
    NoteChange();
}

void LineSequencer::OnLineLost()
{
    m_held.clear();
    m_quietUntil.reset();
    const std::optional<Exchange> lost = std::move(m_exchange);
    m_exchange.reset();
    Arm();
    if (lost && lost->job && lost->done)
        lost->done(Outcome::LineLost, {});
}

void LineSequencer::RunUserRequest(std::function<void()> request)
{
    if (JobOnLine()) {
        m_held.push_back(std::move(request));
        return;
    }
    request();
}

void LineSequencer::Abandon()
{
    if (!JobOnLine())
        return;
    const uint32_t timeoutMs = m_exchange->timeoutMs;
    m_exchange.reset();
    m_receiver.DiscardLateReply();
    m_quietUntil = m_tickCount() + timeoutMs;
    RunHeld();
    Arm();
}

void LineSequencer::Tick()
{
    if (m_exchange && Reached(Deadline(*m_exchange)))
        JudgeDeadline();
    if (m_quietUntil && Reached(*m_quietUntil) && !m_exchange) {
        m_quietUntil.reset();
        NoteChange();
    }
    Arm();
}

uint32_t LineSequencer::Deadline(const Exchange &exchange)
{
    return exchange.graceUntil ? *exchange.graceUntil : exchange.sentTick + exchange.timeoutMs;
}

// A user request is only forgotten. A job's reply whose bytes came while
// nobody looked (the window was busy and did not poll) came in time: it gets
// one more time-out, from now, to be taken in.
void LineSequencer::JudgeDeadline()
{
    if (!m_exchange->job) {
        m_exchange.reset();
        NoteChange();
        return;
    }
    if (m_exchange->graceUntil) {
        GiveUp();
        return;
    }
    // Taking in what arrived may also lose the line, which ends the exchange.
    const bool arriving = m_receiver.BytesArrived() > 0 || m_receiver.Collecting();
    if (!m_exchange || !m_exchange->job)
        return;
    if (arriving)
        m_exchange->graceUntil = m_tickCount() + m_exchange->timeoutMs;
    else
        GiveUp();
}

// A reply given up on may still come: it is logged, not decoded, and nothing
// goes out for another time-out, so that it cannot pass for the next
// request's reply.
void LineSequencer::GiveUp()
{
    const Exchange exchange = std::move(*m_exchange);
    m_exchange.reset();
    m_receiver.DiscardLateReply();
    m_quietUntil = m_tickCount() + exchange.timeoutMs;
    RunHeld();
    if (exchange.done)
        exchange.done(Outcome::NoReply, {});
}

void LineSequencer::Finish(Outcome outcome, const QByteArray &reply)
{
    const Done done = std::move(m_exchange->done);
    m_exchange.reset();
    // Held clicks go first: a job that sends back to back cannot starve them.
    RunHeld();
    if (done)
        done(outcome, reply);
    NoteChange();
    Arm();
}

void LineSequencer::RunHeld()
{
    while (!m_held.empty() && !JobOnLine()) {
        const std::function<void()> request = std::move(m_held.front());
        m_held.pop_front();
        request();
    }
}

void LineSequencer::NoteChange()
{
    if (IsFree())
        emit Freed();
}

void LineSequencer::Arm()
{
    std::optional<uint32_t> deadline;
    if (m_exchange)
        deadline = Deadline(*m_exchange);
    else if (m_quietUntil)
        deadline = *m_quietUntil;
    if (!deadline) {
        m_timer->stop();
        return;
    }
    const auto left = static_cast<int32_t>(*deadline - m_tickCount());
    m_timer->start(std::max(left, 0));
}
