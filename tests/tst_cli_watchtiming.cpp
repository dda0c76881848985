// The tally behind the summary of krt660 watch, in virtual time.
#include "cli/watchtiming.h"

#include <QTest>

class tst_CliWatchTiming : public QObject {
    Q_OBJECT

private slots:
    void tallyOfAMixedRun();
    void tallyWithoutAGoodRead();
};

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
