// The krt660 tool's watch schedule and the tally behind its summary, in
// virtual time.
#include "cli/watchtiming.h"

#include <QTest>

class tst_CliWatchTiming : public QObject {
    Q_OBJECT

private slots:
    void schedule_data();
    void schedule();
    void tallyOfAMixedRun();
    void tallyWithoutAGoodRead();
};

void tst_CliWatchTiming::schedule_data()
{
    QTest::addColumn<QList<int>>("readEnds"); // when each read ended, ms after the start
    QTest::addColumn<QList<int>>("dueTimes"); // when the next read is then due
    QTest::addColumn<int>("skipped");

    QTest::newRow("reads on time")
        << QList<int>{30, 1030, 2030} << QList<int>{1000, 2000, 3000} << 0;
    QTest::newRow("a late read does not shift later ones")
        << QList<int>{30, 1330, 2030} << QList<int>{1000, 2000, 3000} << 0;
    QTest::newRow("late by half an interval: read at once")
        << QList<int>{1500, 1530} << QList<int>{1000, 2000} << 0;
    QTest::newRow("overran one slot: skipped, no burst")
        << QList<int>{1501, 2030} << QList<int>{2000, 3000} << 1;
    QTest::newRow("overran five slots")
        << QList<int>{6200, 6230, 7030} << QList<int>{6000, 7000, 8000} << 5;
}

void tst_CliWatchTiming::schedule()
{
    QFETCH(QList<int>, readEnds);
    QFETCH(QList<int>, dueTimes);
    QFETCH(int, skipped);
    WatchSchedule schedule(100000, 1000);

    QList<int> due;
    for (const int end : readEnds) {
        schedule.Advance(100000 + end);
        due << static_cast<int>(schedule.DueMs() - 100000);
    }

    QCOMPARE(due, dueTimes);
    QCOMPARE(schedule.skipped(), skipped);
}

void tst_CliWatchTiming::tallyOfAMixedRun()
{
    WatchTally tally(0);

    tally.Add(true, 1000);
    tally.Add(false, 2000);
    tally.Add(false, 3000);
    const int inRowAfterTwo = tally.failuresInRow();
    tally.Add(true, 4000);

    QCOMPARE(inRowAfterTwo, 2);
    QCOMPARE(tally.failuresInRow(), 0);
    QCOMPARE(tally.Summary(4500, 1),
             QStringLiteral(
                 "4 reads (2 ok, 2 failed), 1 skipped, longest time without a good read 3.00 s"));
}

void tst_CliWatchTiming::tallyWithoutAGoodRead()
{
    WatchTally tally(0);

    tally.Add(false, 1000);

    QCOMPARE(tally.Summary(2500, 0),
             QStringLiteral(
                 "1 read (0 ok, 1 failed), 0 skipped, longest time without a good read 2.50 s"));
}

QTEST_GUILESS_MAIN(tst_CliWatchTiming)
#include "tst_cli_watchtiming.moc"
