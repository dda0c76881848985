// The krt660 tool's exchanges: replies framed by their expected length,
// checked, skipped past noise and retried, in virtual time over the scripted
// serial double.
#include "cli/transaction.h"
#include "scriptedserial.h"

#include <QTest>

namespace {

// Turns spaced hex such as "01 03" into raw bytes by dropping the spaces before decoding.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Request 01 03 00 28 00 01 and its answer 251 (25.1 °C).
const char *const kReadRequest = "01 03 00 28 00 01 04 02";
// The reply is a 7-byte frame: station, function, byte count 2, the two-byte value and a two-byte
// CRC, the length MatchReply is expected to report for it.
const char *const kReadReply = "01 03 02 00 FB F9 C7";

// The double answers each request written with the next scripted reply
// (an empty one: no answer).
class ReplyingSerial : public ScriptedSerial {
public:
    // One entry is used per write; an empty entry still uses up its write, leaving that attempt
    // unanswered.
    std::deque<QByteArray> replies;

    // The base write runs first so the bytes land in written, then the next scripted reply becomes
    // pending input; once the queue is empty, further writes get no answer.
    int32_t sio_write(int32_t port, const char *buf, int32_t len) override
    {
        const int32_t result = ScriptedSerial::sio_write(port, buf, len);
        if (!replies.empty()) {
            if (!replies.front().isEmpty())
                pendingReads.push_back(replies.front());
            replies.pop_front();
        }
        return result;
    }
};

// Runs exchanges in virtual time: waits never sleep but move the manual clock, and the stop
// request comes from the clock reaching stopAt.
struct ExchangeFixture {
    ReplyingSerial serial;
    ManualClock clock;
    int waits = 0;
    // Bytes that come in at a time of the clock, in order.
    std::deque<std::pair<uint32_t, QByteArray>> arrivals;
    // UINT32_MAX leaves the stop unrequested for any clock value a test reaches.
    uint32_t stopAt = UINT32_MAX;

    // Port 1 must exist and be open before an exchange, since each Transaction here talks to port
    // 1.
    ExchangeFixture()
    {
        serial.existingPorts.insert(1);
        serial.sio_open(1);
    }

    // The settings, as the tests read them: a 1000 ms time-out per attempt, retries after the
    // first attempt (2 gives 3 attempts), a 30 ms quiet gap, and how long to drain for a late
    // reply after a time-out (0 for none).
    ExchangeResult exchange(const QByteArray &request, int retries = 2, int lateReplyMs = 0)
    {
        ExchangeIo io{[this] { return static_cast<int64_t>(clock.now); },
                      [this](int32_t timeoutMs) { return wait(static_cast<uint32_t>(timeoutMs)); },
                      [this] { return clock.now >= stopAt; }};
        Transaction transaction(serial, 1, io, {1000, retries, 30, lateReplyMs});
        return transaction.Exchange(request);
    }

    // Pending input ends the wait at once without moving the clock. Otherwise an arrival due
    // within the time-out moves the clock to its time and becomes input; with none, the whole
    // time-out passes and 0 is returned. Worked: at 1000 with an arrival at 1500, a 1000 ms wait
    // ends at 1500 returning 1.
    int32_t wait(uint32_t timeoutMs)
    {
        ++waits;
        if (!serial.pendingReads.empty())
            return 1;
        if (!arrivals.empty() && arrivals.front().first <= clock.now + timeoutMs) {
            // An arrival whose time has already passed is delivered at the current time, so the
            // clock never goes back.
            clock.now = std::max(clock.now, arrivals.front().first);
            serial.pendingReads.push_back(arrivals.front().second);
            arrivals.pop_front();
            return 1;
        }
        clock.advance(timeoutMs);
        return 0;
    }
};

// A line on which another device sends without end: `pattern` over and
// over, from `startMs` of the clock on (and not before the request is
// written, with `afterWrite`), `perMs` bytes each millisecond, or as fast as
// they are read with 0. A wait for input lasts a millisecond while bytes
// trickle in.
class StreamingSerial : public ScriptedSerial {
public:
    QByteArray pattern;
    uint32_t startMs = 0;
    bool afterWrite = false;
    int perMs = 0;
    ManualClock clock;

    bool streaming() const { return clock.now >= startMs && (!afterWrite || !written.isEmpty()); }

    // Before streaming, reads fall back to the scripted input. At perMs 0 each read fills the
    // whole buffer; otherwise it hands out the bytes arrived since startMs less those already
    // given, e.g. at 10 per ms and 5 ms in, 50 minus m_sent. The pattern index runs on across
    // reads, so the stream has no seams.
    int32_t sio_read(int32_t port, char *buf, int32_t len) override
    {
        if (!streaming())
            return ScriptedSerial::sio_read(port, buf, len);
        const int64_t arrived = int64_t(perMs) * (clock.now - startMs);
        const int32_t n = perMs == 0 ? len : int32_t(std::min<int64_t>(len, arrived - m_sent));
        for (int32_t i = 0; i < n; ++i)
            buf[i] = pattern[int((m_sent + i) % pattern.size())];
        m_sent += n;
        return n;
    }

    // A fast stream always has input; a trickle moves the clock one millisecond per wait, so each
    // wait brings perMs new bytes. A start due within the time-out jumps the clock to startMs;
    // anything else lets the whole time-out pass.
    int32_t wait(uint32_t timeoutMs)
    {
        if (streaming() && perMs == 0)
            return 1;
        if (streaming() || (clock.now < startMs && startMs <= clock.now + timeoutMs &&
                            (!afterWrite || !written.isEmpty()))) {
            clock.now = streaming() ? clock.now + 1 : startMs;
            return 1;
        }
        clock.advance(timeoutMs);
        return 0;
    }

private:
    // Bytes handed out so far, which both caps a trickle and continues the pattern.
    int64_t m_sent = 0;
};

} // namespace

class tst_CliTransaction : public QObject {
    Q_OBJECT

private slots:
    void matchReply_data();
    void matchReply();
    void replyInOneRead();
    void strayInputIsDroppedBeforeTheRequest();
    void noiseBeforeTheReplyIsSkipped();
    void damagedReplyThenGoodOneOnRetry();
    void silentModuleUsesEveryAttempt();
    void exceptionAnswerIsNotRetried();
    void lostLineEndsTheExchange();
    void quietGapFollowsTheRate();
    void lateReplyIsDrained_data();
    void lateReplyIsDrained();
    void lateReplyIsNotTakenByTheRetry();
    void stopEndsTheWaitAtOnce();
    void stopBeforeTheRequestSendsNothing();
    void endlessInputEndsTheExchange_data();
    void endlessInputEndsTheExchange();
};

// length is the frame's size for Reply, Damaged and Exception and 0 for Incomplete and Foreign. A
// byte count that does not fit the one register asked for makes a reply Foreign, as does a write
// echo that differs from the request; an exception's function code is 03 with its top bit set, 83.
void tst_CliTransaction::matchReply_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("length");

    const QByteArray read = hex(kReadRequest);
    const QByteArray write = hex("01 06 00 1E 00 05 29 CF");
    QTest::newRow("read reply") << read << hex(kReadReply) << int(ReplyMatch::Reply) << 7;
    QTest::newRow("read reply with more behind it")
        << read << hex(kReadReply) + hex("01") << int(ReplyMatch::Reply) << 7;
    QTest::newRow("first four bytes")
        << read << hex("01 03 02 00") << int(ReplyMatch::Incomplete) << 0;
    QTest::newRow("CRC spoilt") << read << hex("01 03 02 00 FB F9 C8") << int(ReplyMatch::Damaged)
                                << 7;
    QTest::newRow("other station")
        << read << hex("02 03 02 00 FB F9 C7") << int(ReplyMatch::Foreign) << 0;
    QTest::newRow("other function")
        << read << hex("01 04 02 00 FB") << int(ReplyMatch::Foreign) << 0;
    QTest::newRow("byte count of two registers")
        << read << hex("01 03 04 00 FB 00 FA 0B 81") << int(ReplyMatch::Foreign) << 0;
    QTest::newRow("exception") << read << hex("01 83 02 C0 F1") << int(ReplyMatch::Exception) << 5;
    QTest::newRow("station 0 takes any station's answer")
        << hex("00 03 00 28 00 01 05 D3") << hex(kReadReply) << int(ReplyMatch::Reply) << 7;
    // As long as an exception, but no exception: the function code tells.
    QTest::newRow("read of no registers")
        << hex("01 03 00 28 00 00 C5 C2") << hex("01 03 00 20 F0") << int(ReplyMatch::Reply) << 5;
    QTest::newRow("write echo") << write << write << int(ReplyMatch::Reply) << 8;
    QTest::newRow("echo of another register")
        << write << hex("01 06 00 1F 00 05 78 0F") << int(ReplyMatch::Foreign) << 0;
}

void tst_CliTransaction::matchReply()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, received);
    QFETCH(int, kind);
    QFETCH(int, length);

    const ReplyMatch match = MatchReply(request, received);

    QCOMPARE(int(match.kind), kind);
    QCOMPARE(match.length, length);
}

// The reply is pending by the first wait, so no virtual time passes and exactly one request is
// written.
void tst_CliTransaction::replyInOneRead()
{
    ExchangeFixture fixture;
    fixture.serial.replies = {hex(kReadReply)};

    const ExchangeResult result = fixture.exchange(hex(kReadRequest));

    QCOMPARE(result.status, ExchangeResult::Answered);
    QCOMPARE(result.reply, hex(kReadReply));
    QCOMPARE(result.attempts, 1);
    QCOMPARE(fixture.serial.written, hex(kReadRequest));
    QCOMPARE(fixture.clock.now, 0u);
}

// Input already waiting must be discarded before the request is written; kept, the 256 answer
// would be returned in place of 251.
void tst_CliTransaction::strayInputIsDroppedBeforeTheRequest()
{
    ExchangeFixture fixture;
    // A late answer to an earlier request, still waiting: it would pass every check.
    fixture.serial.pendingReads = {hex("01 03 02 01 00 B9 D4")};
    fixture.serial.replies = {hex(kReadReply)};

    const ExchangeResult result = fixture.exchange(hex(kReadRequest));

    QCOMPARE(result.reply, hex(kReadReply));
}

// Three bytes that form no matching frame come ahead of the reply; they are skipped within the
// first attempt, with no retry.
void tst_CliTransaction::noiseBeforeTheReplyIsSkipped()
{
    ExchangeFixture fixture;
    fixture.serial.replies = {hex("01 83 7F") + hex(kReadReply)};

    const ExchangeResult result = fixture.exchange(hex(kReadRequest));

    QCOMPARE(result.status, ExchangeResult::Answered);
    QCOMPARE(result.reply, hex(kReadReply));
    QCOMPARE(result.attempts, 1);
}

// The spoilt CRC makes the first reply Damaged; the retry's reply is pending at once, so nothing
// adds to the gap's 30 ms.
void tst_CliTransaction::damagedReplyThenGoodOneOnRetry()
{
    ExchangeFixture fixture;
    fixture.serial.replies = {hex("01 03 02 00 FB F9 C8"), hex(kReadReply)};

    const ExchangeResult result = fixture.exchange(hex(kReadRequest));

    QCOMPARE(result.status, ExchangeResult::Answered);
    QCOMPARE(result.attempts, 2);
    QCOMPARE(fixture.serial.written, hex(kReadRequest) + hex(kReadRequest));
    // The first attempt ended after the quiet gap, not the whole time-out.
    QCOMPARE(fixture.clock.now, 30u);
}

// Retries 2 give 3 attempts of the full 1000 ms each, 3000 ms, with no drain since lateReplyMs is
// 0.
void tst_CliTransaction::silentModuleUsesEveryAttempt()
{
    ExchangeFixture fixture;

    const ExchangeResult result = fixture.exchange(hex(kReadRequest), 2);

    QCOMPARE(result.status, ExchangeResult::NoReply);
    QCOMPARE(result.attempts, 3);
    QCOMPARE(fixture.clock.now, 3000u);
    QCOMPARE(result.detail, QStringLiteral("no reply within 1000 ms"));
}

// The exception's code byte, 02, comes back in exceptionCode, and no retry follows.
void tst_CliTransaction::exceptionAnswerIsNotRetried()
{
    ExchangeFixture fixture;
    fixture.serial.replies = {hex("01 83 02 C0 F1")};

    const ExchangeResult result = fixture.exchange(hex(kReadRequest));

    QCOMPARE(result.status, ExchangeResult::Exception);
    QCOMPARE(int(result.exceptionCode), 2);
    QCOMPARE(result.attempts, 1);
}

// Nothing was written, so the lost line is met by a read made before the request is sent, and the
// exchange ends there without retrying.
void tst_CliTransaction::lostLineEndsTheExchange()
{
    ExchangeFixture fixture;
    fixture.serial.failures[QStringLiteral("sio_read")] = kSioLineLost;

    const ExchangeResult result = fixture.exchange(hex(kReadRequest));

    QCOMPARE(result.status, ExchangeResult::LineFailed);
    QCOMPARE(result.detail, QStringLiteral("the line was lost"));
    QCOMPARE(fixture.serial.written, QByteArray());
}

// Worked: 4 × 11 = 44 bits; at 1200 baud that is 36.7 ms, rounded up to 37; at 9600, 4.6 to 5; at
// 115200, 0.38 to 1.
void tst_CliTransaction::quietGapFollowsTheRate()
{
    // Four characters of 11 bits, rounded up, plus 20 ms.
    QCOMPARE(Transaction::QuietGapMs(1200), 20 + 37);
    QCOMPARE(Transaction::QuietGapMs(9600), 20 + 5);
    QCOMPARE(Transaction::QuietGapMs(115200), 20 + 1);
}

void tst_CliTransaction::lateReplyIsDrained_data()
{
    QTest::addColumn<int>("replyAt"); // ms after the request; 0: none
    QTest::addColumn<uint32_t>("endsAt");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<bool>("leftOnTheLine");

    // With no retry, the 1000 ms drain follows the 1000 ms time-out and spans 1000 to 2000. A
    // reply at 1500 ends the drain there and is dropped, noted in the detail; one at 2500 lies
    // past 2000 and stays queued.
    QTest::newRow("half a time-out late: dropped, the drain ends with it")
        << 1500 << 1500u
        << "no reply within 1000 ms (a reply came 1500 ms after the request, too late; dropped)"
        << false;
    QTest::newRow("no reply: the drain lasts a time-out")
        << 0 << 2000u << "no reply within 1000 ms" << false;
    QTest::newRow("later than the drain: beyond reach")
        << 2500 << 2000u << "no reply within 1000 ms" << true;
}

void tst_CliTransaction::lateReplyIsDrained()
{
    QFETCH(int, replyAt);
    QFETCH(uint32_t, endsAt);
    QFETCH(QString, detail);
    QFETCH(bool, leftOnTheLine);
    ExchangeFixture fixture;
    if (replyAt > 0)
        fixture.arrivals.push_back({static_cast<uint32_t>(replyAt), hex(kReadReply)});

    const ExchangeResult result = fixture.exchange(hex(kReadRequest), 0, 1000);

    QCOMPARE(result.status, ExchangeResult::NoReply);
    QCOMPARE(result.detail, detail);
    QCOMPARE(fixture.clock.now, endsAt);
    QCOMPARE(!fixture.arrivals.empty(), leftOnTheLine);
}

// With one retry and a 1000 ms drain, the first attempt times out at 1000 and the drain swallows
// the late 256 at 1200; the second request's 251 is pending at once, so the clock ends at 1200.
void tst_CliTransaction::lateReplyIsNotTakenByTheRetry()
{
    ExchangeFixture fixture;
    // The first attempt's reply (256) comes 1200 ms late; the second
    // attempt's (251) at once.
    fixture.arrivals.push_back({1200, hex("01 03 02 01 00 B9 D4")});
    fixture.serial.replies = {QByteArray(), hex(kReadReply)};

    const ExchangeResult result = fixture.exchange(hex(kReadRequest), 1, 1000);

    QCOMPARE(result.status, ExchangeResult::Answered);
    QCOMPARE(result.reply, hex(kReadReply));
    QCOMPARE(result.attempts, 2);
    QCOMPARE(fixture.clock.now, 1200u);
}

// With stopAt 120, the pieces end at 50, 100 and 150, and 150 is the first at which the stop
// holds; one request has been written by then.
void tst_CliTransaction::stopEndsTheWaitAtOnce()
{
    ExchangeFixture fixture;
    fixture.stopAt = 120;

    const ExchangeResult result = fixture.exchange(hex(kReadRequest), 2, 1000);

    QCOMPARE(result.status, ExchangeResult::Interrupted);
    QCOMPARE(result.attempts, 1);
    // Waits are cut into 50 ms pieces, the stop looked at after each.
    QCOMPARE(fixture.clock.now, 150u);
    QCOMPARE(fixture.serial.written, hex(kReadRequest));
}

// The stop is looked at before anything is written, so an exchange begun after a stop request
// sends nothing.
void tst_CliTransaction::stopBeforeTheRequestSendsNothing()
{
    ExchangeFixture fixture;
    fixture.stopAt = 0;

    const ExchangeResult result = fixture.exchange(hex(kReadRequest));

    QCOMPARE(result.status, ExchangeResult::Interrupted);
    QCOMPARE(fixture.serial.written, QByteArray());
}

// Every row runs with a 1000 ms time-out, 2 retries, a 30 ms gap and a 1000 ms drain, yet each
// ends within its first attempt. A fast stream from the start keeps the discard before the request
// busy, so nothing is sent; one from the write on, or a reply cut short and repeated, floods the
// first attempt.
void tst_CliTransaction::endlessInputEndsTheExchange_data()
{
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<uint32_t>("startMs");
    QTest::addColumn<bool>("afterWrite");
    QTest::addColumn<int>("perMs");
    QTest::addColumn<uint32_t>("stopAt");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<int>("requestsWritten");
    QTest::addColumn<uint32_t>("endsAt");

    const QString flooded = "the line does not fall quiet: more than 4096 bytes came that are no "
                            "reply (is another device sending on it?)";
    const auto noReply = int(ExchangeResult::NoReply);
    QTest::newRow("from before the request, as fast as read: nothing is sent")
        << hex("55") << 0u << false << 0 << UINT32_MAX << noReply << flooded << 0 << 0u;
    QTest::newRow("from the request on, as fast as read: no retry")
        << hex("55") << 0u << true << 0 << UINT32_MAX << noReply << flooded << 1 << 0u;
    QTest::newRow("the reply cut short, over and over")
        << hex("01 03 02 00 FB F9") << 0u << true << 0 << UINT32_MAX << noReply << flooded << 1
        << 0u;
    // Starting at 1200, the stream meets the drain after the first attempt's silent time-out and
    // ends the exchange there instead of letting a retry run.
    QTest::newRow("from the drain after the time-out on")
        << hex("55") << 1200u << false << 0 << UINT32_MAX << noReply << flooded << 1 << 1200u;
    // 10 bytes a millisecond: more than 4096 at 410 ms.
    QTest::newRow("a trickle, until more than the cap has come")
        << hex("55") << 0u << true << 10 << UINT32_MAX << noReply << flooded << 1 << 410u;
    // At 10 bytes per ms only 1200 bytes have come by 120 ms, short of the cap, so the stop ends
    // it as Interrupted.
    QTest::newRow("a trickle, until Ctrl-C")
        << hex("55") << 0u << true << 10 << 120u << int(ExchangeResult::Interrupted) << "stopped"
        << 1 << 120u;
}

// Another device that sends without end cannot hold the tool: the exchange
// ends with a clear answer, or at a stop request.
void tst_CliTransaction::endlessInputEndsTheExchange()
{
    QFETCH(QByteArray, pattern);
    QFETCH(uint32_t, startMs);
    QFETCH(bool, afterWrite);
    QFETCH(int, perMs);
    QFETCH(uint32_t, stopAt);
    QFETCH(int, status);
    QFETCH(QString, detail);
    QFETCH(int, requestsWritten);
    QFETCH(uint32_t, endsAt);
    StreamingSerial serial;
    serial.pattern = pattern;
    serial.startMs = startMs;
    serial.afterWrite = afterWrite;
    serial.perMs = perMs;
    serial.existingPorts.insert(1);
    serial.sio_open(1);
    ExchangeIo io{[&serial] { return static_cast<int64_t>(serial.clock.now); },
                  [&serial](int32_t timeoutMs) { return serial.wait(uint32_t(timeoutMs)); },
                  [&serial, stopAt] { return serial.clock.now >= stopAt; }};
    // Time, waits and the stop come from the streaming double rather than a fixture, so the stream
    // and the exchange share one clock.
    Transaction transaction(serial, 1, io, {1000, 2, 30, 1000});

    const ExchangeResult result = transaction.Exchange(hex(kReadRequest));

    QCOMPARE(int(result.status), status);
    QCOMPARE(result.detail, detail);
    QCOMPARE(serial.written, hex(kReadRequest).repeated(requestsWritten));
    QCOMPARE(serial.clock.now, endsAt);
    QCOMPARE(result.attempts, 1);
}

QTEST_GUILESS_MAIN(tst_CliTransaction)
#include "tst_cli_transaction.moc"
