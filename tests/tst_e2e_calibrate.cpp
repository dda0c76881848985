// krt660 calibrate end to end: the real serial layer against the simulated
// module on a pseudo-terminal, a stable and an unsettled bath, refusals that
// write nothing, a write without an echo, several stations.
#include "clifixture.h"

#include <QtTest>

namespace {

// A module in a bath at 25.00 degC whose channels read off it; CH7 already
// has an offset of 0.10 and reads 25.15.
const QStringList kBath = {QStringLiteral("--temps"),
                           QStringLiteral("24.87,25.12,25.00,24.95,24.50,25.30,25.05,24.99"),
                           QStringLiteral("--offsets"), QStringLiteral("0,0,0,0,0,0,0.10,0")};
// The offsets read back when a run writes nothing: the kBath values with two decimals.
const QString kOffsetsBefore = QStringLiteral("0.00,0.00,0.00,0.00,0.00,0.00,0.10,0.00");
const QString kTempsBefore = QStringLiteral("24.87,25.12,25.00,24.95,24.50,25.30,25.15,24.99");
// Each new offset is the old offset plus the reference minus the mean before. For CH1 that is 0 +
// 25.00 − 24.87 = 0.13, and for CH7 it is 0.10 + 25.00 − 25.15 = −0.05.
const QString kCalibrated = QStringLiteral("0.13,-0.12,0.00,0.05,0.50,-0.30,-0.05,0.01");
// After a full write, every channel reads exactly the reference.
const QString kAllAtReference = QStringLiteral("25.00,25.00,25.00,25.00,25.00,25.00,25.00,25.00");

// The CSV header line; each data row below it is compared after Timeless has turned its time into
// T.
const QString kHeader = QStringLiteral(
    "time,port,station,command,unit,channel,reference,mean_before,spread_before,offset_before,"
    "offset_new,offset_after,mean_after,spread_after,deviation,pass,refusal,status\n");

// The values of a CSV read of the module's eight channels, station 1.
QString ChannelValues(const CliFixture &cli, const char *read)
{
    // Takes the first row after the header and its fields 5 to 12 inclusive, the eight channel
    // values, for example 0.13,-0.12,0.00,0.05,0.50,-0.30,-0.05,0.01 after a full calibration.
    const CliRun run = cli.run(words("-a 1 --format csv read") + words(read));
    const QString row = Timeless(run.out).section(QLatin1Char('\n'), 1, 1);
    return row.section(QLatin1Char(','), 5, 12);
}

} // namespace

class tst_E2eCalibrate : public QObject {
    Q_OBJECT

private slots:
    void calibrate_data();
    void calibrate();
    void everyStationOfAList();
};

void tst_E2eCalibrate::calibrate_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output"); // stdout holds it, times as "T"
    QTest::addColumn<QString>("err");
    QTest::addColumn<QString>("offsets"); // the module's after the run
    QTest::addColumn<QString>("temps");   // the module's 0.01 degC readings after the run

    // Two samples 0.05 s apart keep every run short; in a stable bath their spread is 0.00.
    const QString quick = QStringLiteral("-a 1 --format csv calibrate --ref 25.00 --samples 2 "
                                         "--sample-interval 0.05");
    QTest::newRow("a stable bath: every channel on the reference")
        << "" << quick << 0
        << kHeader + "T,LINK,1,calibrate,°C,CH1,25.00,24.870,0.00,0.00,0.13,0.13,25.000,0.00,0.000,"
                     "true,,ok\n"
                     "T,LINK,1,calibrate,°C,CH2,25.00,25.120,0.00,0.00,-0.12,-0.12,25.000,0.00,0."
                     "000,true,,ok\n"
                     "T,LINK,1,calibrate,°C,CH3,25.00,25.000,0.00,0.00,0.00,0.00,25.000,0.00,0.000,"
                     "true,,ok\n"
                     "T,LINK,1,calibrate,°C,CH4,25.00,24.950,0.00,0.00,0.05,0.05,25.000,0.00,0.000,"
                     "true,,ok\n"
                     "T,LINK,1,calibrate,°C,CH5,25.00,24.500,0.00,0.00,0.50,0.50,25.000,0.00,0.000,"
                     "true,,ok\n"
                     "T,LINK,1,calibrate,°C,CH6,25.00,25.300,0.00,0.00,-0.30,-0.30,25.000,0.00,0."
                     "000,true,,ok\n"
                     "T,LINK,1,calibrate,°C,CH7,25.00,25.150,0.00,0.10,-0.05,-0.05,25.000,0.00,0."
                     "000,true,,ok\n"
                     "T,LINK,1,calibrate,°C,CH8,25.00,24.990,0.00,0.00,0.01,0.01,25.000,0.00,0.000,"
                     "true,,ok\n"
        << "" << kCalibrated << kAllAtReference;
    // Channels given as 3,1 come out in channel order, CH1 then CH3. CH2 between them keeps its
    // 25.12 reading and its offset.
    QTest::newRow("two channels, the one between kept; the table")
        << ""
        << "-a 1 calibrate --ref 25 --channels 3,1 --samples 2 --sample-interval 0.05" << 0
        << "channel  mean before  spread  offset before  new offset  offset after  mean after  "
           "deviation  result\n"
           "CH1      24.870       0.00    0.00           0.13        0.13          25.000      "
           "0.000      pass\n"
           "CH3      25.000       0.00    0.00           0.00        0.00          25.000      "
           "0.000      pass\n"
        << ""
        << "0.13,0.00,0.00,0.00,0.00,0.00,0.10,0.00"
        << "25.00,25.12,25.00,24.95,24.50,25.30,25.15,24.99";
    // CH7 to 30.00 gives 0.10 + 30.00 − 25.15 = 4.95, so the old offset is counted and not simply
    // replaced by 30.00 − 25.15.
    QTest::newRow("one channel to another reference, its old offset counted")
        << ""
        << "-a 1 --format csv calibrate --ref 30.00 --channels 7 --samples 2 --sample-interval 0.05"
        << 0
        << "T,LINK,1,calibrate,°C,CH7,30.00,25.150,0.00,0.10,4.95,4.95,30.000,0.00,0.000,true,,ok\n"
        << ""
        << "0.00,0.00,0.00,0.00,0.00,0.00,4.95,0.00"
        << "24.87,25.12,25.00,24.95,24.50,25.30,30.00,24.99";
    // The mean 25.140 and spread 0.04 fit three CH2 samples of 25.12, 25.14 and 25.16, and the
    // later read gives 25.18. A refusal on one channel leaves every offset as it was and exits
    // with 1.
    QTest::newRow("an unsettled bath: refused, nothing written")
        << "set drift 2 0.02"
        << "-a 1 --format csv calibrate --ref 25.00 --samples 3 --sample-interval 0.05" << 1
        << "T,LINK,1,calibrate,°C,CH2,25.00,25.140,0.04,0.00,-0.14,,,,,false,\"its readings "
           "spread over 0.04 °C, more than the tolerance of 0.02 °C: the bath is not stable\",ok\n"
        << "krt660: calibrate: station 1 CH2 refused: its readings spread over 0.04 °C, more than "
           "the tolerance of 0.02 °C: the bath is not stable\n"
           "krt660: calibrate: station 1: nothing written\n"
        << kOffsetsBefore << "24.87,25.18,25.00,24.95,24.50,25.30,25.15,24.99";
    // An open sensor leaves CH8's value empty, both in the calibrate row and in the readings
    // afterwards.
    QTest::newRow("a channel with the error mark: refused, nothing written")
        << "set temp 8 open" << quick << 1
        << "T,LINK,1,calibrate,°C,CH8,25.00,,,0.00,,,,,,false,it shows the module's error mark "
           "(sensor open or shorted),ok\n"
        << "krt660: calibrate: station 1 CH8 refused: it shows the module's error mark (sensor "
           "open or shorted)\nkrt660: calibrate: station 1: nothing written\n"
        << kOffsetsBefore << "24.87,25.12,25.00,24.95,24.50,25.30,25.15,";
    // Moving CH5 from 14.00 to 25.00 needs 25.00 − 14.00 = 11.00, past the ±10.00 limit. The
    // output is only a fragment of the row, since the check uses contains.
    QTest::newRow("a new offset past the limit: refused, nothing written")
        << "set temp 5 14.00" << quick << 1 << "CH5,25.00,14.000,0.00,0.00,11.00,,,,,false"
        << "krt660: calibrate: station 1 CH5 refused: its new offset 11.00 °C is beyond the "
           "largest allowed, ±10.00 °C\nkrt660: calibrate: station 1: nothing written\n"
        << kOffsetsBefore << "24.87,25.12,25.00,24.95,14.00,25.30,25.15,24.99";
    // A limit of exactly 11 lets the 11.00 offset through, so the limit itself counts as allowed.
    QTest::newRow("a larger limit allows it")
        << "set temp 5 14.00" << quick + " --channels 5 --max-offset 11" << 0
        << "CH5,25.00,14.000,0.00,0.00,11.00,11.00,25.000,0.00,0.000,true,,ok\n"
        << ""
        << "0.00,0.00,0.00,0.00,11.00,0.00,0.10,0.00"
        << "24.87,25.12,25.00,24.95,25.00,25.30,25.15,24.99";
    // Without -a the station is 0. The dry run shows the new offset but leaves the after columns
    // and pass empty, and the module keeps its offsets and readings.
    QTest::newRow("a dry run, at station 0: shown, not written")
        << ""
        << "--format csv calibrate --ref 25.00 --samples 2 --sample-interval 0.05 --dry-run" << 0
        << "T,LINK,0,calibrate --dry-run,°C,CH1,25.00,24.870,0.00,0.00,0.13,,,,,,,ok\n"
        << "" << kOffsetsBefore << kTempsBefore;
    // Identity, two samples and the offsets pass; the write's three attempts
    // are carried out but not answered.
    QTest::newRow("a write without an echo: the read-back decides")
        << "set fault drop-reply 3 after 4" << quick + " --timeout 200 --retries 2" << 0
        << "CH1,25.00,24.870,0.00,0.00,0.13,0.13,25.000,0.00,0.000,true,,ok\n"
        << "krt660: calibrate: station 1: the write of the offsets got no echo (no reply within "
           "200 ms); the offsets read back tell what the module holds\n"
        << kCalibrated << kAllAtReference;
    // The write is echoed but the module keeps its old offset; a tolerance
    // wide enough for the old readings must not let that pass.
    QTest::newRow("the module holds another offset than written: failed")
        << "set fault lose-write"
        << "-a 1 --format csv calibrate --ref 25.00 --channels 1 --samples 2 "
           "--sample-interval 0.05 --tolerance 0.2"
        << 1
        << "T,LINK,1,calibrate,°C,CH1,25.00,24.870,0.00,0.00,0.13,0.00,24.870,0.00,-0.130,false,,"
           "ok\n"
        << "krt660: calibrate: station 1 CH1: the module holds the offset 0.00 °C, not the 0.13 "
           "°C written\nkrt660: calibrate: station 1: to put the old offsets back: krt660 -p LINK "
           "-a 1 -b 9600 --parity none --stop 1 write offset 1 0.00\n"
        << kOffsetsBefore << kTempsBefore;
}

void tst_E2eCalibrate::calibrate()
{
    QFETCH(QString, control);
    QFETCH(QString, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    QFETCH(QString, err);
    QFETCH(QString, offsets);
    QFETCH(QString, temps);
    CliFixture cli(kBath);
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));
    if (!control.isEmpty())
        QVERIFY(cli.sim().command(control));

    // Splitting on spaces means no single argument in a row may contain a space.
    const CliRun run = cli.run(arguments.split(QLatin1Char(' '), Qt::SkipEmptyParts));

    // LINK in the expected texts stands for the fixture's link and is replaced before comparing,
    // since the link differs from run to run.
    QCOMPARE(run.err, QString(err).replace(QLatin1String("LINK"), cli.link()));
    QCOMPARE(run.exitCode, exitCode);
    const QString shown = Timeless(run.out);
    QVERIFY2(shown.contains(QString(output).replace(QLatin1String("LINK"), cli.link())),
             qPrintable(shown));
    // Faults are cleared before the read-back so that drop-reply or lose-write cannot spoil the
    // two checking reads.
    QVERIFY(cli.sim().command(QStringLiteral("clear faults")));
    QCOMPARE(ChannelValues(cli, "offsets"), offsets);
    // temps --fine gives the readings in 0.01 degC, matching the two decimals of the temps column.
    QCOMPARE(ChannelValues(cli, "temps --fine"), temps);
}

// Two modules on one line, each calibrated in turn; the settle time is
// waited once, and the table gets a first column "station"; its rows come as
// each station ends, under columns at least as wide as a register's widest text.
void tst_E2eCalibrate::everyStationOfAList()
{
    // Station 2's CH1 is set to 25.20, so its new offset is 25.00 − 25.20 = −0.20, while station 1
    // gets 0.13.
    CliFixture bus(kBath + words("--bus 1,2"));
    QVERIFY2(bus.error().isEmpty(), qPrintable(bus.error()));
    QVERIFY(bus.sim().command(QStringLiteral("station 2 set temp 1 25.20")));
    QElapsedTimer clock;
    clock.start();

    const CliRun run = bus.run(words("-a 1,2 calibrate --ref 25.00 --channels 1 --samples 2 "
                                     "--sample-interval 0.05 --settle 0.5"));

    QCOMPARE(run.err, QStringLiteral("krt660: calibrate: waiting 0.5 s for the bath to settle\n"));
    QCOMPARE(run.exitCode, 0);
    // The whole run, including the 0.5 s settle, must end within 5 s.
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(run.out,
             QStringLiteral("station  channel  mean before  spread   offset before  new offset  "
                            "offset after  mean after  deviation  result\n"
                            "1        CH1      24.870       0.00     0.00           0.13        "
                            "0.13          25.000      0.000      pass\n"
                            "2        CH1      25.200       0.00     0.00           -0.20       "
                            "-0.20         25.000      0.000      pass\n"));
}

QTEST_GUILESS_MAIN(tst_E2eCalibrate)
#include "tst_e2e_calibrate.moc"
