#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

// Whether `tick` has reached `mark` on a tick count that wraps (32-bit
// milliseconds, like the system's).
inline bool TickReached(uint32_t tick, uint32_t mark)
{
    return static_cast<int32_t>(tick - mark) >= 0;
}

// What the sequencer needs of the receiving side of the line: the window's
// idle-gap reception.
class LineReceiver {
public:
    virtual ~LineReceiver() = default;
    // Takes in what has arrived at the port by now, and says how many bytes
    // of a reply are waiting to be handled.
    virtual int32_t BytesArrived() = 0;
    // Bytes taken in and not yet handled.
    virtual int32_t BytesUnread() const = 0;
    // A reply is being taken in (its reply delay runs).
    virtual bool Collecting() const = 0;
    // A late reply to a request given up on is to be logged, never decoded.
    virtual void DiscardLateReply() = 0;
};

// The one owner of the line's timing rules, in the manner of a Modbus
// client: one request on the line at a time, a reply time-out per request,
// a quiet time after a job's reply given up on (no job sends during it), and
// user requests held while a job (monitoring, a calibration) has its own
// request on the line; they go out as soon as that request is over. A late
// reply cannot pass for a click's answer: the window logs a read reply
// larger than the request on the line asked for, without decoding it.
//
// Times are on the line's own tick count (milliseconds on a 32-bit counter
// that wraps). A time-out is judged on what has arrived at the port: a reply
// whose bytes are waiting when the time-out falls due (the window was busy
// and did not poll) came in time, and gets one more time-out from then to be
// taken in.
//
// User requests (button clicks) are not given up on: the window's reply
// handling takes their replies whenever they come, as it always has. The
// sequencer only notes them, so that a job does not send while one may
// still be answered.
//
// Nothing ticks while nothing is pending: the timer is armed for the next
// deadline only.
class LineSequencer : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kReplyTimeout{1500};

    enum class Outcome { Replied, NoReply, LineLost };
    // The outcome of a job's request, and the reply frame when there was one.
    using Done = std::function<void(Outcome, const QByteArray &reply)>;

    LineSequencer(LineReceiver &receiver, std::function<uint32_t()> tickCount,
                  QObject *parent = nullptr);

    // Nothing on the line, no reply being taken in or waiting, no quiet
    // time after a reply given up on.
    bool IsFree() const;
    // Puts a job's request on the line: `send` writes it through the
    // window's send pipeline, which tells OnRequestSent when it went out. `done` follows
    // once it is answered, given up after `timeout`, or the line is lost; it
    // is never called when Send returns false (the line was not free or
    // nothing went out).
    bool Send(const std::function<void()> &send, Done done,
              std::chrono::milliseconds timeout = kReplyTimeout);
    // The job gives up its request on the line (a cancel): the late reply is
    // discarded, the quiet time applies and held user requests go out;
    // `done` is not called.
    void Abandon();
    bool JobOnLine() const { return m_exchange && m_exchange->job; }

    // Runs a user request now, or once the job's request on the line is over.
    void RunUserRequest(std::function<void()> request);
    // Held user requests are not sent (the window closes).
    void DropHeldRequests() { m_held.clear(); }

    // The window tells of every request that went out, every reply it
    // handled (the frame as received) and the loss of the line.
    void OnRequestSent();
    void OnReplyHandled(const QByteArray &frame);
    void OnLineLost();

    QTimer *Timer() const { return m_timer; }

public slots:
    // Judges the deadline due by now; the timer calls it, tests may too.
    void Tick();

signals:
    // The line has become free.
    void Freed();

private:
    struct Exchange {
        bool job = false;
        uint32_t sentTick = 0;
        uint32_t timeoutMs = 0;
        Done done;
        // Set once bytes were found arriving at the time-out.
        std::optional<uint32_t> graceUntil;
    };

    static uint32_t Deadline(const Exchange &exchange);
    void JudgeDeadline();

    void Finish(Outcome outcome, const QByteArray &reply);
    void GiveUp();
    void RunHeld();
    void NoteChange();
    void Arm();
    bool Reached(uint32_t mark) const { return TickReached(m_tickCount(), mark); }

    LineReceiver &m_receiver;
    std::function<uint32_t()> m_tickCount;
    QTimer *m_timer = nullptr;
    std::optional<Exchange> m_exchange;
    std::optional<uint32_t> m_quietUntil;
    std::deque<std::function<void()>> m_held;
    // Set while a job's `send` runs: the request that goes out is the job's.
    std::optional<Exchange> m_sending;
    bool m_wasFree = true;
};
