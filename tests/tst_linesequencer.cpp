// The line's sequencer on a hand-driven tick count and a stand-in for the
// window's receiving side: one request at a time, reply time-outs judged on
// what has arrived at the port, the quiet time after a reply given up on,
// user requests held while a job's request is on the line.
#include "core/linesequencer.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// The window's reception as the sequencer sees it: bytes that have reached
// the port but are not yet read come in only when the sequencer polls.
class FakeReceiver : public LineReceiver {
public:
    int32_t BytesArrived() override
    {
        ++polls;
        unread += atPort;
        atPort = 0;
        return unread;
    }
    int32_t BytesUnread() const override { return unread; }
    bool Collecting() const override { return collecting; }
    void DiscardLateReply() override { ++discards; }

    int32_t atPort = 0;
    int32_t unread = 0;
    bool collecting = false;
    int polls = 0;
    int discards = 0;
};

using Outcome = LineSequencer::Outcome;

struct Rig {
    FakeReceiver receiver;
    uint32_t now = 0;
    LineSequencer line{receiver, [this] { return now; }};
    std::vector<Outcome> outcomes;
    QByteArray lastReply;

    // A job's request that goes out (or not).
    bool send(bool goesOut = true, std::chrono::milliseconds timeout = LineSequencer::kReplyTimeout)
    {
        return line.Send(
            [this, goesOut] {
                if (goesOut)
                    line.OnRequestSent();
            },
            [this](Outcome outcome, const QByteArray &reply) {
                outcomes.push_back(outcome);
                lastReply = reply;
            },
            timeout);
    }
    void advance(uint32_t ms)
    {
        now += ms;
        line.Tick();
    }
    void reply(const QByteArray &frame)
    {
        receiver.unread = 0;
        receiver.collecting = false;
        line.OnReplyHandled(frame);
    }
};

const QByteArray kFrame = QByteArray::fromHex("01030200FBF9C7");

} // namespace

class tst_LineSequencer : public QObject {
    Q_OBJECT

private slots:
    void replyEndsTheExchange();
    void timeOutGivesUpAndKeepsTheLineQuiet_data();
    void timeOutGivesUpAndKeepsTheLineQuiet();
    void replyWaitingAtThePortIsTaken();
    void nothingSentNoOutcome();
    void userRequestsHeldWhileAJobIsOnTheLine();
    void userRequestsGoOutOnceTheJobGivesUp();
    void userRequestKeepsJobsOffTheLineUntilAnsweredOrForgotten();
    void lineLostEndsTheExchangeAndDropsHeldRequests();
    void abandonedRequestIsDiscarded();
    void nothingTicksWhileNothingIsPending();
};

void tst_LineSequencer::replyEndsTheExchange()
{
    Rig rig;
    QSignalSpy freed(&rig.line, &LineSequencer::Freed);
    QVERIFY(rig.line.IsFree());
    QVERIFY(rig.send());
    QVERIFY(!rig.line.IsFree());
    QVERIFY(!rig.send()); // one request at a time
    rig.advance(400);
    rig.reply(kFrame);
    QCOMPARE(rig.outcomes, std::vector<Outcome>{Outcome::Replied});
    QCOMPARE(rig.lastReply, kFrame);
    QVERIFY(rig.line.IsFree());
    QCOMPARE(freed.count(), 1);
    QCOMPARE(rig.receiver.discards, 0);
}

// The time-out (ms) and the tick count at the send, the last one just below
// the wrap of the 32-bit counter.
void tst_LineSequencer::timeOutGivesUpAndKeepsTheLineQuiet_data()
{
    QTest::addColumn<int>("timeout");
    QTest::addColumn<uint>("start");
    QTest::newRow("1.5 s") << 1500 << 0u;
    QTest::newRow("200 ms") << 200 << 5000u;
    QTest::newRow("across the wrap") << 1500 << 0xFFFFFC00u;
}

void tst_LineSequencer::timeOutGivesUpAndKeepsTheLineQuiet()
{
    QFETCH(int, timeout);
    QFETCH(uint, start);
    Rig rig;
    rig.now = start;
    QSignalSpy freed(&rig.line, &LineSequencer::Freed);
    QVERIFY(rig.send(true, std::chrono::milliseconds(timeout)));
    rig.advance(static_cast<uint32_t>(timeout) - 1);
    QVERIFY(rig.outcomes.empty());
    rig.advance(1);
    QCOMPARE(rig.outcomes, std::vector<Outcome>{Outcome::NoReply});
    QCOMPARE(rig.receiver.discards, 1);
    // The late reply may still come: nothing goes out for another time-out.
    QVERIFY(!rig.line.IsFree());
    QVERIFY(!rig.send());
    rig.advance(static_cast<uint32_t>(timeout) - 1);
    QVERIFY(!rig.line.IsFree());
    QCOMPARE(freed.count(), 0);
    rig.advance(1);
    QVERIFY(rig.line.IsFree());
    QCOMPARE(freed.count(), 1);
}

// The window was busy past the time-out: the reply reached the port but
// was not read. It came in time, and is taken.
void tst_LineSequencer::replyWaitingAtThePortIsTaken()
{
    Rig rig;
    QVERIFY(rig.send());
    rig.receiver.atPort = 7;
    rig.advance(5000); // one tick after a long pause
    QVERIFY(rig.outcomes.empty());
    QCOMPARE(rig.receiver.polls, 1);
    rig.receiver.collecting = true;
    rig.advance(400);
    rig.reply(kFrame);
    QCOMPARE(rig.outcomes, std::vector<Outcome>{Outcome::Replied});
    QCOMPARE(rig.receiver.discards, 0);

    // Bytes that never make a handled reply are given up one time-out on.
    Rig stuck;
    QVERIFY(stuck.send());
    stuck.receiver.atPort = 3;
    stuck.advance(1500);
    stuck.advance(1499);
    QVERIFY(stuck.outcomes.empty());
    stuck.advance(1);
    QCOMPARE(stuck.outcomes, std::vector<Outcome>{Outcome::NoReply});
}

void tst_LineSequencer::nothingSentNoOutcome()
{
    Rig rig;
    QVERIFY(!rig.send(false));
    rig.advance(10000);
    QVERIFY(rig.outcomes.empty());
    QVERIFY(rig.line.IsFree());
    QVERIFY(!rig.line.Timer()->isActive());
}

void tst_LineSequencer::userRequestsHeldWhileAJobIsOnTheLine()
{
    Rig rig;
    QStringList order;
    rig.line.RunUserRequest([&] { order << "click 1"; });
    QCOMPARE(order, QStringList{"click 1"}); // no job: at once
    rig.reply({});
    QVERIFY(rig.send());
    rig.line.RunUserRequest([&] { order << "click 2"; });
    rig.line.RunUserRequest([&] { order << "click 3"; });
    QCOMPARE(order, QStringList{"click 1"});
    rig.advance(300);
    rig.line.Send([] {}, [&](Outcome, const QByteArray &) { order << "never"; });
    rig.reply(kFrame);
    // The held clicks go out as soon as the job's reply is in, before the
    // job hears of it.
    QCOMPARE(order, (QStringList{"click 1", "click 2", "click 3"}));
    QCOMPARE(rig.outcomes.size(), size_t(1));
}

// Given up on, the job's request no longer holds clicks; the quiet time
// keeps only jobs off the line.
void tst_LineSequencer::userRequestsGoOutOnceTheJobGivesUp()
{
    Rig rig;
    QStringList order;
    QVERIFY(rig.send());
    rig.line.RunUserRequest([&] { order << "click"; });
    rig.advance(1499);
    QVERIFY(order.isEmpty());
    rig.advance(1);
    QCOMPARE(order, QStringList{"click"});
    rig.line.RunUserRequest([&] { order << "click 2"; });
    QCOMPARE(order, (QStringList{"click", "click 2"}));
    QVERIFY(!rig.send()); // the quiet time

    Rig cancelled;
    bool clicked = false;
    QVERIFY(cancelled.send());
    cancelled.line.RunUserRequest([&] { clicked = true; });
    cancelled.line.Abandon();
    QVERIFY(clicked);
}

// A click's request is not given up on (its reply is decoded whenever it
// comes), but no job sends while it may still be answered.
void tst_LineSequencer::userRequestKeepsJobsOffTheLineUntilAnsweredOrForgotten()
{
    Rig rig;
    QSignalSpy freed(&rig.line, &LineSequencer::Freed);
    rig.line.RunUserRequest([&] { rig.line.OnRequestSent(); });
    QVERIFY(!rig.line.IsFree());
    QVERIFY(!rig.send());
    rig.reply(kFrame);
    QVERIFY(rig.line.IsFree());
    QCOMPARE(freed.count(), 1);

    rig.line.RunUserRequest([&] { rig.line.OnRequestSent(); });
    rig.advance(1499);
    QVERIFY(!rig.line.IsFree());
    rig.advance(1);
    QVERIFY(rig.line.IsFree());
    QCOMPARE(freed.count(), 2);
    QCOMPARE(rig.receiver.discards, 0);
    QVERIFY(rig.outcomes.empty());
}

void tst_LineSequencer::lineLostEndsTheExchangeAndDropsHeldRequests()
{
    Rig rig;
    bool clicked = false;
    QVERIFY(rig.send());
    rig.line.RunUserRequest([&] { clicked = true; });
    rig.line.OnLineLost();
    QCOMPARE(rig.outcomes, std::vector<Outcome>{Outcome::LineLost});
    rig.advance(5000);
    QVERIFY(!clicked);
    QCOMPARE(rig.outcomes.size(), size_t(1));
    QVERIFY(rig.line.IsFree());
}

void tst_LineSequencer::abandonedRequestIsDiscarded()
{
    Rig rig;
    QVERIFY(rig.send());
    rig.line.Abandon();
    QCOMPARE(rig.receiver.discards, 1);
    QVERIFY(!rig.line.IsFree());
    rig.advance(1500);
    QVERIFY(rig.line.IsFree());
    QVERIFY(rig.outcomes.empty());
}

void tst_LineSequencer::nothingTicksWhileNothingIsPending()
{
    Rig rig;
    QVERIFY(!rig.line.Timer()->isActive());
    QVERIFY(rig.send());
    QVERIFY(rig.line.Timer()->isActive());
    QVERIFY(rig.line.Timer()->isSingleShot());
    rig.reply(kFrame);
    QVERIFY(!rig.line.Timer()->isActive());
    rig.line.RunUserRequest([&] { rig.line.OnRequestSent(); });
    rig.advance(1500);
    QVERIFY(!rig.line.Timer()->isActive());
}

QTEST_GUILESS_MAIN(tst_LineSequencer)
#include "tst_linesequencer.moc"
