// The grid of due reads shared by the console's monitoring and krt660 watch,
// and the waits between attempts to reopen a lost line, in virtual time.
#include "core/readschedule.h"

#include <QtTest>

namespace {

// One call of the schedule and what it must give.
struct Call {
    enum Kind { Take, TakeWhileBusy, ResumeAt };
    Kind kind = Take;
    qint64 nowMs = 0;
    QList<qint64> skipped; // Take: the due times given up
    qint64 read = -1;      // Take: the due time of the read taken; -1 none
    qint64 dropped = 0;    // ResumeAt: reads dropped
};

Call Take(qint64 now, QList<qint64> skipped, qint64 read)
{
    return {Call::Take, now, std::move(skipped), read, 0};
}

Call TakeWhileBusy(qint64 now, QList<qint64> skipped)
{
    return {Call::TakeWhileBusy, now, std::move(skipped), -1, 0};
}

Call Resume(qint64 now, qint64 dropped)
{
    return {Call::ResumeAt, now, {}, -1, dropped};
}

constexpr qint64 kNone = -1;

} // namespace

Q_DECLARE_METATYPE(QList<Call>)

class tst_ReadSchedule : public QObject {
    Q_OBJECT

private slots:
    void grid_data();
    void grid();
    void notStarted();
    void nextWholeSecond_data();
    void nextWholeSecond();
    void backoff();
};

void tst_ReadSchedule::grid_data()
{
    QTest::addColumn<qint64>("origin");
    QTest::addColumn<qint64>("interval");
    QTest::addColumn<QList<Call>>("calls");
    QTest::addColumn<qint64>("skipped"); // skipped() at the end
    QTest::addColumn<qint64>("nextDue"); // DueMs() at the end

    QTest::newRow("on time") << qint64(100000) << qint64(1000)
                             << QList<Call>{Take(100000, {}, 100000), Take(100999, {}, kNone),
                                            Take(101000, {}, 101000), Take(102010, {}, 102000)}
                             << qint64(0) << qint64(103000);
    QTest::newRow("late by half an interval: still read")
        << qint64(100000) << qint64(1000)
        << QList<Call>{Take(100000, {}, 100000), Take(101500, {}, 101000), Take(102499, {}, 102000)}
        << qint64(0) << qint64(103000);
    QTest::newRow("late by more than half: skipped, the next read on its time")
        << qint64(100000) << qint64(1000)
        << QList<Call>{Take(100000, {}, 100000), Take(101501, {101000}, kNone),
                       Take(102000, {}, 102000)}
        << qint64(1) << qint64(103000);
    QTest::newRow("a read overran four slots: no burst")
        << qint64(100000) << qint64(1000)
        << QList<Call>{Take(100000, {}, 100000),
                       Take(105200, {101000, 102000, 103000, 104000}, 105000),
                       Take(106000, {}, 106000)}
        << qint64(4) << qint64(107000);
    QTest::newRow("due while the line was busy")
        << qint64(100000) << qint64(1000)
        << QList<Call>{Take(100000, {}, 100000),        TakeWhileBusy(101000, {101000}),
                       TakeWhileBusy(101400, {}),       Take(101400, {}, kNone),
                       TakeWhileBusy(102300, {102000}), TakeWhileBusy(104100, {103000, 104000}),
                       Take(104200, {}, kNone),         Take(105000, {}, 105000)}
        << qint64(4) << qint64(106000);
    QTest::newRow("resumed between due times: the missed ones without rows")
        << qint64(100000) << qint64(1000)
        << QList<Call>{Take(100000, {}, 100000), Resume(104300, 4), Take(104300, {}, kNone),
                       Take(105000, {}, 105000)}
        << qint64(0) << qint64(106000);
    QTest::newRow("resumed on a due time: that one dropped too")
        << qint64(100000) << qint64(1000)
        << QList<Call>{Take(100000, {}, 100000), Resume(104000, 4), Take(104000, {}, kNone),
                       Take(105000, {}, 105000)}
        << qint64(0) << qint64(106000);
    QTest::newRow("resumed before the next due time: nothing dropped")
        << qint64(100000) << qint64(1000)
        << QList<Call>{Take(100000, {}, 100000), Resume(100500, 0), Take(101000, {}, 101000)}
        << qint64(0) << qint64(102000);
    QTest::newRow("resumed after skips: skipped ones stay counted")
        << qint64(100000) << qint64(1000)
        << QList<Call>{Take(100000, {}, 100000), TakeWhileBusy(101000, {101000}), Resume(103700, 2),
                       Take(104000, {}, 104000)}
        << qint64(1) << qint64(105000);
    QTest::newRow("before the origin: nothing due")
        << qint64(100000) << qint64(1000)
        << QList<Call>{Take(99999, {}, kNone), Resume(99000, 0), Take(100000, {}, 100000)}
        << qint64(0) << qint64(101000);
    QTest::newRow("interval 1 ms: half of it is no slack")
        << qint64(0) << qint64(1)
        << QList<Call>{Take(0, {}, 0), Take(1, {}, 1), Take(5, {2, 3, 4}, 5)} << qint64(3)
        << qint64(6);
    QTest::newRow("interval 0 taken as 1 ms")
        << qint64(50) << qint64(0) << QList<Call>{Take(52, {50, 51}, 52)} << qint64(2)
        << qint64(53);
    QTest::newRow("interval 3600 s")
        << qint64(0) << qint64(3600000)
        << QList<Call>{Take(0, {}, 0), Take(5400000, {}, 3600000), Take(9000001, {7200000}, kNone),
                       Take(10800000, {}, 10800000)}
        << qint64(1) << qint64(14400000);
    QTest::newRow("origin in 2026, 2 s")
        << qint64(1797055385000) << qint64(2000)
        << QList<Call>{Take(1797055385000, {}, 1797055385000),
                       Take(1797055391500, {1797055387000, 1797055389000}, 1797055391000),
                       Resume(1797055400001, 4), Take(1797055401000, {}, 1797055401000)}
        << qint64(2) << qint64(1797055403000);
}

void tst_ReadSchedule::grid()
{
    QFETCH(qint64, origin);
    QFETCH(qint64, interval);
    QFETCH(QList<Call>, calls);
    ReadSchedule schedule(origin, interval);

    for (int i = 0; i < calls.size(); ++i) {
        const Call &call = calls[i];
        const QByteArray where = QByteArray::number(i) + " at " + QByteArray::number(call.nowMs);
        if (call.kind == Call::ResumeAt) {
            QVERIFY2(schedule.ResumeAt(call.nowMs) == call.dropped, where.constData());
            continue;
        }
        const ReadSchedule::Step step = schedule.Take(call.nowMs, call.kind == Call::Take);
        const QList<qint64> skipped(step.skipped.begin(), step.skipped.end());
        QVERIFY2(skipped == call.skipped, where.constData());
        QVERIFY2(step.read.value_or(kNone) == call.read, where.constData());
    }

    QTEST(qint64(schedule.skipped()), "skipped");
    QTEST(qint64(schedule.DueMs()), "nextDue");
    QVERIFY(schedule.IsStarted());
    QCOMPARE(schedule.IntervalMs(), std::max<qint64>(interval, 1));
}

void tst_ReadSchedule::notStarted()
{
    ReadSchedule schedule;

    const ReadSchedule::Step step = schedule.Take(5000);

    QVERIFY(!schedule.IsStarted());
    QVERIFY(step.skipped.empty());
    QVERIFY(!step.read);
    QCOMPARE(schedule.ResumeAt(5000), int64_t(0));
}

void tst_ReadSchedule::nextWholeSecond_data()
{
    QTest::addColumn<qint64>("now");
    QTest::addColumn<qint64>("origin");
    QTest::newRow("within a second") << qint64(1797055384430) << qint64(1797055385000);
    QTest::newRow("on a whole second") << qint64(1797055385000) << qint64(1797055385000);
    QTest::newRow("just after one") << qint64(1797055385001) << qint64(1797055386000);
    QTest::newRow("zero") << qint64(0) << qint64(0);
    QTest::newRow("before the epoch") << qint64(-1500) << qint64(-1000);
}

void tst_ReadSchedule::nextWholeSecond()
{
    QFETCH(qint64, now);
    QTEST(qint64(ReadSchedule::NextWholeSecond(now)), "origin");
}

void tst_ReadSchedule::backoff()
{
    ReconnectBackoff backoff;
    QList<qint64> waits;
    for (int i = 0; i < 7; ++i)
        waits << backoff.Next().count();
    backoff.Reset();
    const qint64 afterReset = backoff.Next().count();

    QCOMPARE(waits, QList<qint64>({2000, 4000, 8000, 16000, 30000, 30000, 30000}));
    QCOMPARE(afterReset, qint64(2000));
}

QTEST_GUILESS_MAIN(tst_ReadSchedule)
#include "tst_readschedule.moc"
