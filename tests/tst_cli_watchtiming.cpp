// The tally behind the summary of krt660 watch, in virtual time.
#include "cli/watchtiming.h"

#include <QTest>

class tst_CliWatchTiming : public QObject {
    Q_OBJECT

private slots:
    void tallyOfAMixedRun();
    void tallyWithoutAGoodRead();
    void oneRoundOnTheLine_data();
    void oneRoundOnTheLine();
    void intervalsShorterThanARoundRefused_data();
    void intervalsShorterThanARoundRefused();
};

// Good reads at 1000 and 4000 ms with two failures between: failuresInRow is 2 until the good read
// resets it to 0, and the longest gap is 4000 − 1000 = 3000 ms, longer than the 1000 ms from the
// start at 0 or the 500 ms up to the summary at 4500.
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

// With no good read the gap runs from the tally's start at 0 to the summary time, 2500 ms, and a
// count of one is worded "1 read".
void tst_CliWatchTiming::tallyWithoutAGoodRead()
{
    WatchTally tally(0);

    tally.Add(false, 1000);

    QCOMPARE(tally.Summary(2500, 0),
             QStringLiteral(
                 "1 read (0 ok, 1 failed), 0 skipped, longest time without a good read 2.50 s"));
}

void tst_CliWatchTiming::oneRoundOnTheLine_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("parity");
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<int>("stations");
    QTest::addColumn<int>("bitsPerCharacter");
    QTest::addColumn<double>("roundMs");

    // 8 + 3.5 + 21 + 3.5 = 36 characters a station.
    QTest::newRow("9600 8N1, one station") << 9600 << 0 << 0 << 1 << 10 << 37.5;
    // Even parity and two stop bits make 12 bits a character: 36 × 12 × 3 stations = 1296 bits,
    // which take 1080 ms at 1200 bit/s.
    QTest::newRow("1200 8E2, three stations") << 1200 << 2 << 1 << 3 << 12 << 1080.0;
    QTest::newRow("115200 8O1, one station") << 115200 << 1 << 0 << 1 << 11 << 3.4375;
    // No parity and two stop bits make 11 bits: 36 × 11 × 247 = 97812 bits, which take 5094.375 ms
    // at 19200 bit/s.
    QTest::newRow("19200 8N2, 247 stations") << 19200 << 0 << 1 << 247 << 11 << 5094.375;
}

void tst_CliWatchTiming::oneRoundOnTheLine()
{
    QFETCH(int, rate);
    QFETCH(int, parity);
    QFETCH(int, stopBits);
    QFETCH(int, stations);
    QFETCH(int, bitsPerCharacter);
    QFETCH(double, roundMs);
    // The braces give the rate, the parity code and the stop-bit code in that order; parity 1 is
    // odd and 2 is even, and stop code 1 is two stop bits.
    const LineSettings line{rate, parity, stopBits};

    QCOMPARE(BitsPerCharacter(line), bitsPerCharacter);
    QCOMPARE(OneRoundMs(line, stations), roundMs);
}

void tst_CliWatchTiming::intervalsShorterThanARoundRefused_data()
{
    QTest::addColumn<double>("intervalSeconds");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("stations");
    QTest::addColumn<QString>("refusal");

    QTest::newRow("1 ms at 9600") << 0.001 << 9600 << 1
                                  << "--interval 0.001 is shorter than the reads it would start: "
                                     "reading 1 station(s) takes at least 37.5 ms at 9600 8N1";
    QTest::newRow("just short of a read at 9600")
        << 0.0374 << 9600 << 1
        << "--interval 0.0374 is shorter than the reads it would start: reading 1 station(s) "
           "takes at least 37.5 ms at 9600 8N1";
    // An interval of exactly one round, 37.5 ms, passes; only a shorter one is refused, and an
    // empty string means no refusal.
    QTest::newRow("exactly a read at 9600") << 0.0375 << 9600 << 1 << "";
    QTest::newRow("50 ms at 115200") << 0.05 << 115200 << 1 << "";
    QTest::newRow("1 s for 26 stations at 9600") << 1.0 << 9600 << 26 << "";
    // 27 × 37.5 = 1012.5 ms is more than 1000 ms, while 26 × 37.5 = 975 ms fits.
    QTest::newRow("1 s for 27 stations at 9600")
        << 1.0 << 9600 << 27
        << "--interval 1 is shorter than the reads it would start: reading 27 station(s) takes "
           "at least 1012.5 ms at 9600 8N1";
}

void tst_CliWatchTiming::intervalsShorterThanARoundRefused()
{
    QFETCH(double, intervalSeconds);
    QFETCH(int, rate);
    QFETCH(int, stations);
    QFETCH(QString, refusal);

    QCOMPARE(IntervalRefusal(intervalSeconds, LineSettings{rate, 0, 0}, stations), refusal);
}

QTEST_GUILESS_MAIN(tst_CliWatchTiming)
#include "tst_cli_watchtiming.moc"
