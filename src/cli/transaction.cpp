/*
 * Frames and carries one request-reply exchange on an open serial port: MatchReply judges the
 * bytes heard so far against the reply a request calls for, and Transaction runs the attempts.
 * Exchange calls TryOnce once per attempt; TryOnce drops stray input, writes the frame and hands
 * over to AwaitReply, which uses Listen and, after a time-out, DrainLateReply. Listen reads with
 * ReadWaiting and lets FindReply slide past noise one byte at a time through MatchReply. One
 * Listening record carries an attempt's input through the wait and its drain, while the
 * ExchangeResult keeps status, detail and the damaged flag across all attempts.
 */
#include "transaction.h"

#include "protocol/module1.h"

#include <algorithm>

namespace {

// A reply whose function byte has this bit set, over the request's function, is an exception
// answer.
constexpr uint8_t kExceptionFlag = 0x80;
constexpr uint8_t kReadFunction = 0x03;
constexpr int kExceptionLength = 5;
constexpr int kEchoLength = 8;
constexpr int kReadOverhead = 5; // address, function, byte count, CRC
// Bytes asked of the port in one read call.
constexpr int kReadBufferSize = 512;

// Read as unsigned, so comparisons with codes at or above 0x80 hold; there is no bounds check, so
// callers make sure the position exists.
uint8_t ByteAt(const QByteArray &bytes, int position)
{
    return static_cast<uint8_t>(bytes[position]);
}

// The reply's full length once enough has arrived to tell, else 0.
int ExpectedLength(const QByteArray &request, const QByteArray &received, bool &foreign)
{
    // MatchReply has already made sure the request has at least six bytes, so bytes 1, 4 and 5 are
    // there.
    const uint8_t function = ByteAt(request, 1);
    if (received.size() < 2)
        return 0;
    // An exception answer is always five bytes: address, function with the high bit, code and CRC.
    if (ByteAt(received, 1) == (function | kExceptionFlag))
        return kExceptionLength;
    if (ByteAt(received, 1) != function) {
        foreign = true;
        return 0;
    }
    // Every other function is answered by an echo of eight bytes.
    if (function != kReadFunction)
        return kEchoLength;
    if (received.size() < 3)
        return 0;
    // The register count is big-endian in request bytes 4 and 5; a read of 2 registers needs byte
    // count 4, and a full length of 5 + 4 = 9.
    const int registers = ByteAt(request, 4) * 256 + ByteAt(request, 5);
    if (ByteAt(received, 2) != 2 * registers) {
        foreign = true;
        return 0;
    }
    return kReadOverhead + 2 * registers;
}

// Bytes 2 to 5 of a write's echo, the register and its value or count, must equal the request's.
bool EchoesRequest(const QByteArray &request, const QByteArray &reply)
{
    return reply.mid(2, 4) == request.mid(2, 4);
}

} // namespace

ReplyMatch MatchReply(const QByteArray &request, const QByteArray &received)
{
    // With nothing received or a request too short to read, the answer is Incomplete.
    if (received.isEmpty() || request.size() < 6)
        return {};
    const uint8_t station = ByteAt(request, 0);
    // A request to station 0 accepts a reply from any station.
    if (station != 0 && ByteAt(received, 0) != station)
        return {ReplyMatch::Foreign, 0};
    bool foreign = false;
    const int length = ExpectedLength(request, received, foreign);
    if (foreign)
        return {ReplyMatch::Foreign, 0};
    // A length of 0 means the bytes so far cannot tell the length yet.
    if (length == 0 || received.size() < length)
        return {};
    // The CRC is checked over exactly the expected length; a Damaged result still reports that
    // length.
    if (!Module1::CheckFrameCRC(received, static_cast<int16_t>(length)))
        return {ReplyMatch::Damaged, length};
    if (ByteAt(received, 1) == (ByteAt(request, 1) | kExceptionFlag))
        return {ReplyMatch::Exception, length};
    // An echo with a good CRC that repeats another register or value counts as Foreign, so
    // FindReply slides past it.
    if (ByteAt(request, 1) != kReadFunction && !EchoesRequest(request, received))
        return {ReplyMatch::Foreign, 0};
    return {ReplyMatch::Reply, length};
}

Transaction::Transaction(SerialRoutines &routines, int32_t port, ExchangeIo io, Timing timing)
    : m_routines(routines)
    , m_port(port)
    , m_io(std::move(io))
    , m_timing(timing)
{
}

// The rate is clamped to at least 1 so the division cannot fail. At 9600 baud: (44000 + 9599) /
// 9600 = 5, giving 25 ms; at 1200 baud: 45199 / 1200 = 37, giving 57 ms.
int Transaction::QuietGapMs(int32_t baudRate)
{
    constexpr int kBitsPerCharacter = 11;
    constexpr int kCharacters = 4;
    const int rate = std::max<int32_t>(baudRate, 1);
    return 20 + (kCharacters * kBitsPerCharacter * 1000 + rate - 1) / rate;
}

// With retries at 2 there are up to three attempts. Done and Failed end the exchange at once; only
// Retry goes round again, and the same result is reused so detail and damaged carry over.
ExchangeResult Transaction::Exchange(const QByteArray &request)
{
    ExchangeResult result;
    for (int attempt = 0; attempt <= m_timing.retries; ++attempt) {
        result.attempts = attempt + 1;
        const Attempt outcome = TryOnce(request, result);
        if (outcome != Attempt::Retry)
            return result;
    }
    result.status = ExchangeResult::NoReply;
    return result;
}

// A flood ends the exchange as NoReply with damaged set, never as LineFailed.
void Transaction::TellFlooded(ExchangeResult &result) const
{
    result.status = ExchangeResult::NoReply;
    result.damaged = true;
    result.detail = QStringLiteral("the line does not fall quiet: more than %1 bytes came that "
                                   "are no reply (is another device sending on it?)")
                        .arg(kMaxUnansweredBytes);
}

Transaction::Attempt Transaction::TryOnce(const QByteArray &request, ExchangeResult &result)
{
    // The stop is checked before anything is written, so an Interrupted attempt sends nothing.
    if (Stopped(result) || !DropStrayInput(result))
        return Attempt::Failed;
    const int32_t written =
        m_routines.sio_write(m_port, request.constData(), static_cast<int32_t>(request.size()));
    // A short or failed write is not retried.
    if (written != request.size()) {
        result.status = ExchangeResult::LineFailed;
        result.detail = written == kSioLineLost
                            ? QStringLiteral("the line was lost")
                            : QStringLiteral("the request could not be written");
        return Attempt::Failed;
    }

    Trace(true, request);
    Listening listening;
    const Attempt attempt = AwaitReply(request, listening, result);
    // Everything heard in the attempt, drain included and skipped bytes too, is traced once, after
    // the wait ends.
    Trace(false, listening.heard);
    return attempt;
}

Transaction::Attempt Transaction::AwaitReply(const QByteArray &request, Listening &listening,
                                             ExchangeResult &result)
{
    // Time-out and drain are both counted from this moment, taken after the write.
    const int64_t sentAt = m_io.nowMs();
    switch (Listen(request, sentAt + m_timing.timeoutMs, listening, result)) {
    case Heard::Reply:
        // Only the matched length becomes the reply; bytes after it are left out.
        result.reply = listening.received.left(listening.match.length);
        result.status = listening.match.kind == ReplyMatch::Reply ? ExchangeResult::Answered
                                                                  : ExchangeResult::Exception;
        // Byte 2 of an exception answer holds the module's code.
        result.exceptionCode =
            result.status == ExchangeResult::Exception ? ByteAt(result.reply, 2) : 0;
        return Attempt::Done;
    case Heard::Failed:
    case Heard::Flooded:
        return Attempt::Failed;
    case Heard::QuietAfterDamage:
    case Heard::TimedOut:
        break;
    }
    // Bytes still pending at the time-out mean an incomplete reply, so they mark the exchange
    // damaged as well.
    result.damaged = result.damaged || listening.sawDamaged || !listening.received.isEmpty();
    result.detail = listening.sawDamaged ? QStringLiteral("damaged reply (CRC or framing)")
                    : listening.received.isEmpty()
                        ? QStringLiteral("no reply within %1 ms").arg(m_timing.timeoutMs)
                        : QStringLiteral("incomplete reply within %1 ms").arg(m_timing.timeoutMs);
    // After a damaged reply the next attempt starts without a drain, even on the last attempt,
    // where Exchange then ends as NoReply.
    if (listening.sawDamaged)
        return Attempt::Retry;
    return DrainLateReply(request, sentAt, listening, result) ? Attempt::Retry : Attempt::Failed;
}

Transaction::Heard Transaction::Listen(const QByteArray &request, int64_t deadline,
                                       Listening &listening, ExchangeResult &result)
{
    int64_t lastInputAt = m_io.nowMs();
    for (;;) {
        // FindReply may have trimmed `received` earlier, so the new bytes are those past its size
        // before this read.
        const qsizetype before = listening.received.size();
        if (!ReadWaiting(listening.received, result))
            return Heard::Failed;
        const int64_t now = m_io.nowMs();
        if (listening.received.size() > before) {
            lastInputAt = now;
            listening.heard += listening.received.mid(before);
        }
        // FindReply removes leading bytes that cannot begin the reply, so `received` keeps only a
        // possible candidate.
        listening.match = FindReply(request, listening.received, listening.sawDamaged);
        if (listening.match.kind == ReplyMatch::Reply ||
            listening.match.kind == ReplyMatch::Exception)
            return Heard::Reply;
        // The bound counts every byte heard in this Listening, across the attempt and its drain
        // together.
        if (listening.heard.size() > kMaxUnansweredBytes) {
            TellFlooded(result);
            return Heard::Flooded;
        }
        if (Stopped(result))
            return Heard::Failed;
        // Once a damaged candidate has gone, a quiet line ends the wait.
        const bool cutShort = listening.sawDamaged && listening.received.isEmpty();
        const int64_t quietEnd = lastInputAt + m_timing.quietGapMs;
        if (cutShort && now >= quietEnd)
            return Heard::QuietAfterDamage;
        if (now >= deadline)
            return Heard::TimedOut;
        // The wait never exceeds kStopLookMs, so with a 1000 ms time-out the loop wakes at least
        // every 50 ms to check the stop.
        const int64_t until = cutShort ? std::min(deadline, quietEnd) : deadline;
        const auto wait = static_cast<int32_t>(std::min<int64_t>(until - now, kStopLookMs));
        if (m_io.waitForInput(wait) < 0) {
            result.status = ExchangeResult::LineFailed;
            result.detail = QStringLiteral("the port failed while waiting for the reply");
            return Heard::Failed;
        }
    }
}

bool Transaction::DrainLateReply(const QByteArray &request, int64_t sentAt, Listening &listening,
                                 ExchangeResult &result)
{
    // With no drain time the attempt simply retries.
    if (m_timing.lateReplyMs <= 0)
        return true;
    // The drain deadline is counted from the first time-out, not from now, so a wait ended early
    // still drains to the same moment.
    const int64_t timedOutAt = sentAt + m_timing.timeoutMs;
    const Heard heard = Listen(request, timedOutAt + m_timing.lateReplyMs, listening, result);
    if (heard == Heard::Failed || heard == Heard::Flooded)
        return false;
    // A late reply is not handed to the caller: result.reply stays as it was and only the detail
    // tells of it; the attempt still counts as failed and retries.
    if (heard == Heard::Reply)
        result.detail += QStringLiteral(" (a reply came %1 ms after the request, too late; "
                                        "dropped)")
                             .arg(m_io.nowMs() - sentAt);
    return true;
}

bool Transaction::Stopped(ExchangeResult &result) const
{
    // Without a stop function no stop is ever seen.
    if (!m_io.stopRequested || !m_io.stopRequested())
        return false;
    result.status = ExchangeResult::Interrupted;
    result.detail = QStringLiteral("stopped");
    return true;
}

void Transaction::Trace(bool sent, const QByteArray &bytes) const
{
    if (m_io.trace && !bytes.isEmpty())
        m_io.trace(sent, bytes);
}

// Whatever waits before the request is read, traced and thrown away, so old bytes cannot pass as
// the reply.
bool Transaction::DropStrayInput(ExchangeResult &result)
{
    QByteArray stray;
    const bool read = ReadWaiting(stray, result);
    Trace(false, stray);
    if (!read)
        return false;
    // ReadWaiting stops at one byte past the bound, so a size above it means the line did not fall
    // quiet.
    if (stray.size() <= kMaxUnansweredBytes)
        return true;
    TellFlooded(result);
    return false;
}

bool Transaction::ReadWaiting(QByteArray &received, ExchangeResult &result)
{
    char buffer[kReadBufferSize];
    // One call takes at most kMaxUnansweredBytes + 1 bytes, enough for the callers to detect a
    // flood without reading on.
    int32_t room = kMaxUnansweredBytes + 1;
    while (room > 0) {
        const int32_t count = m_routines.sio_read(m_port, buffer, std::min(room, kReadBufferSize));
        if (count > 0) {
            received.append(buffer, count);
            room -= count;
            continue;
        }
        // A read of 0 bytes means nothing more is waiting right now.
        if (count == 0)
            return true;
        result.status = ExchangeResult::LineFailed;
        result.detail = count == kSioLineLost ? QStringLiteral("the line was lost")
                                              : QStringLiteral("the port could not be read");
        return false;
    }
    return true;
}

// Damaged and Foreign candidates each lose only their first byte, so a real reply starting inside
// them can still be found; an Incomplete match keeps the bytes for the next read.
ReplyMatch Transaction::FindReply(const QByteArray &request, QByteArray &received, bool &sawDamaged)
{
    while (!received.isEmpty()) {
        const ReplyMatch match = MatchReply(request, received);
        if (match.kind == ReplyMatch::Damaged)
            sawDamaged = true;
        if (match.kind != ReplyMatch::Damaged && match.kind != ReplyMatch::Foreign)
            return match;
        received.remove(0, 1);
    }
    return {};
}
