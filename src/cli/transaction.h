#pragma once

#include "serial/serialroutines.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>

// How far the bytes received so far go toward the reply to one request.
// The reply is framed by its expected length: a read's byte count, the
// 8-byte echo of a write, the 5-byte exception.
struct ReplyMatch {
    enum Kind {
        Incomplete, // a reply may still grow out of these bytes
        Reply,      // `length` bytes: the answer, CRC good
        Exception,  // `length` bytes: an exception answer, CRC good
        Damaged,    // the expected length has come, the CRC is wrong
        Foreign,    // the first byte cannot begin the reply
    };
    Kind kind = Incomplete;
    int length = 0;
};

// Checks station address (a request to station 0 takes any), function code,
// byte count (a read), echoed register and count (a write) and the CRC.
// `request` is the frame as sent, CRC included.
ReplyMatch MatchReply(const QByteArray &request, const QByteArray &received);

// What one exchange came to.
struct ExchangeResult {
    enum Status {
        Answered,    // `reply` holds the reply frame
        Exception,   // the module refused: `exceptionCode`
        NoReply,     // no valid reply after every attempt: `detail` says why
        LineFailed,  // the port failed (written short, read error, line lost)
        Interrupted, // a stop was asked for; nothing more was sent or awaited
    };
    Status status = NoReply;
    QByteArray reply;
    uint8_t exceptionCode = 0;
    int attempts = 0;
    QString detail;
    // Some attempt saw a reply fail its CRC, or stop short of its length.
    bool damaged = false;
};

// The clock and the wait of an exchange, so that tests run in virtual time.
struct ExchangeIo {
    std::function<int64_t()> nowMs;
    // Waits up to `timeoutMs` for input; below 0 on a port error.
    std::function<int32_t(int32_t timeoutMs)> waitForInput;
    // True once the exchange is to end at once (Ctrl-C); none: never.
    std::function<bool()> stopRequested;
    // Told of every frame written (`sent`) and of the bytes each attempt
    // heard, as they came; none: nobody is.
    std::function<void(bool sent, const QByteArray &bytes)> trace;
};

// Request and reply on an open port: drops stray input, writes the request,
// collects the reply until its expected length has come or the time-out has
// passed, and tries again up to `retries` times. Bytes that cannot begin the
// reply (noise) are skipped; once a damaged candidate has been seen, a quiet
// line for `quietGapMs` ends the attempt early.
//
// A reply that has not come within the time-out is late, and a late reply
// to a read would pass every check of the next read of as many registers.
// So after a time-out the line is drained for `lateReplyMs` more before the
// next attempt, or before the exchange ends and the caller sends something
// else or exits: a late reply that comes in that time is taken off the line
// and dropped (the detail says so), and the drain ends as soon as it is.
// The tool sets `lateReplyMs` to the time-out: a module as late again as
// it was given to answer is taken to have no reply on its way.
//
// A line that carries more than kMaxUnansweredBytes that are not the reply,
// waiting before the request or within one attempt and its drain, is not
// read on: the exchange ends at once, NoReply, damaged, the detail saying
// that the line does not fall quiet. So a device that sends without end
// cannot hold the tool, however fast its bytes come.
//
// A stop request is looked at least every kStopLookMs while waiting; it
// ends the exchange at once, with status Interrupted.
class Transaction {
public:
    struct Timing {
        int timeoutMs = 1000;
        int retries = 2;
        int quietGapMs = 20;
        int lateReplyMs = 0;
    };
    static constexpr int kStopLookMs = 50;
    static constexpr int kMaxUnansweredBytes = 4096;

    Transaction(SerialRoutines &routines, int32_t port, ExchangeIo io, Timing timing);

    // `request`: the frame with its CRC.
    ExchangeResult Exchange(const QByteArray &request);

    // The quiet gap for a rate: four characters of 11 bits, plus 20 ms.
    static int QuietGapMs(int32_t baudRate);

private:
    enum class Attempt { Done, Retry, Failed };
    enum class Heard { Reply, QuietAfterDamage, TimedOut, Failed, Flooded };
    // The input of one attempt so far.
    struct Listening {
        QByteArray received;
        QByteArray heard; // every byte read, skipped ones too: the trace and the flood bound
        bool sawDamaged = false;
        ReplyMatch match;
    };
    Attempt TryOnce(const QByteArray &request, ExchangeResult &result);
    // After the request has gone: the reply, or why there is none.
    Attempt AwaitReply(const QByteArray &request, Listening &listening, ExchangeResult &result);
    // Collects input until a reply has come or `deadline` has passed.
    Heard Listen(const QByteArray &request, int64_t deadline, Listening &listening,
                 ExchangeResult &result);
    // False when the port failed or a stop came meanwhile.
    bool DrainLateReply(const QByteArray &request, int64_t sentAt, Listening &listening,
                        ExchangeResult &result);
    bool Stopped(ExchangeResult &result) const;
    void Trace(bool sent, const QByteArray &bytes) const;
    void TellFlooded(ExchangeResult &result) const;
    // False when the port failed or the line does not fall quiet.
    bool DropStrayInput(ExchangeResult &result);
    // Appends what is waiting, up to one byte more than kMaxUnansweredBytes;
    // false on a port error.
    bool ReadWaiting(QByteArray &received, ExchangeResult &result);
    // Looks for the reply in `received`, skipping what cannot begin it.
    ReplyMatch FindReply(const QByteArray &request, QByteArray &received, bool &sawDamaged);

    SerialRoutines &m_routines;
    int32_t m_port;
    ExchangeIo m_io;
    Timing m_timing;
};
