// The krt660 program end to end, check: the band, alone and on a bus of stations: real serial
// layer, the module simulator on pseudo-terminals.
#include "clifixture.h"

#include <QTest>

class tst_E2eCliCheck : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void checkBand_data();
    void checkBand();
    void busWorstOutcomeOfTheStations();

private:
    PrivateLocks m_locks;
};

void tst_E2eCliCheck::initTestCase()
{
    QVERIFY(m_locks.use());
}

// Each row gives the simulator's eight channel readings, a band (empty means the default), and the
// expected exit code and record. The first two rows show the default band is 24.95 to 25.05.
void tst_E2eCliCheck::checkBand_data()
{
    QTest::addColumn<QString>("temps");
    QTest::addColumn<QString>("band");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");

    // The record from CH1 on: the channels, band_low, band_high, pass,
    // failed, status.
    QTest::newRow("all inside, ends included")
        << "24.95,25.05,25.00,24.95,25.05,25.00,24.99,25.01"
        << "" << 0 << "24.95,25.05,25.00,24.95,25.05,25.00,24.99,25.01,24.95,25.05,true,,ok";
    QTest::newRow("one just outside")
        << "25.00,25.00,25.00,25.06,25.00,25.00,25.00,25.00"
        << "" << 1 << "25.00,25.00,25.00,25.06,25.00,25.00,25.00,25.00,24.95,25.05,false,CH4,ok";
    // An open channel gives an empty field in the record and is listed as failed, even though the
    // band is wide.
    QTest::newRow("open channel fails")
        << "25.00,25.00,25.00,25.00,25.00,25.00,25.00,open"
        << "20:30" << 1 << "25.00,25.00,25.00,25.00,25.00,25.00,25.00,,20.00,30.00,false,CH8,ok";
    QTest::newRow("wider band") << "30.00,30.00,30.00,30.00,30.00,30.00,30.00,30.00"
                                << "29.5:30.5" << 0
                                << "30.00,30.00,30.00,30.00,30.00,30.00,30.00,30.00,29.50,30.50,"
                                   "true,,ok";
}

void tst_E2eCliCheck::checkBand()
{
    QFETCH(QString, temps);
    QFETCH(QString, band);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    // --temps makes the simulator answer with these eight readings.
    CliFixture cli({QStringLiteral("--temps"), temps});
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));

    QStringList arguments{QStringLiteral("--format"), QStringLiteral("csv"),
                          QStringLiteral("check")};
    if (!band.isEmpty())
        arguments << QStringLiteral("--band") << band;
    const CliRun run = cli.run(arguments);

    QCOMPARE(run.out.section(QLatin1Char('\n'), 1, 1).section(QLatin1Char(','), 5), output);
    // A failed band gives exit code 1 and a pass gives 0.
    QCOMPARE(run.exitCode, exitCode);
}

void tst_E2eCliCheck::busWorstOutcomeOfTheStations()
{
    BusFixture bus;
    QVERIFY2(bus.ready(), qPrintable(bus.error()));

    // Station 2 fails the band, station 3 is not on the line.
    const CliRun run =
        bus.run(words("-a 1,3,2 --timeout 300 --retries 0 --format csv check --band 24:26"));

    // The run ends with 4 for the station that did not reply, not with 1 for the band failures of
    // stations 1 and 2.
    QCOMPARE(run.exitCode, 4);
    QCOMPARE(run.err, QStringLiteral("krt660: no valid reply from station 3 on %1 at 9600 8N1 "
                                     "after 1 attempt(s): no reply within 300 ms\n")
                          .arg(bus.link()));
    // Every station has its row, the one that did not answer too.
    QCOMPARE(Timeless(run.out),
             QStringLiteral(
                 "time,port,station,command,unit,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,band_low,"
                 "band_high,pass,failed,status\n"
                 "T,%1,1,check,°C,25.10,25.00,24.95,-5.00,37.50,-20.00,100.00,,24.00,26.00,false,"
                 "CH4 CH5 CH6 CH7 CH8,ok\n"
                 "T,%1,3,check,°C,,,,,,,,,,,,,no reply\n"
                 "T,%1,2,check,°C,30.00,25.00,24.95,-5.00,37.50,-20.00,100.00,,24.00,26.00,false,"
                 "CH1 CH4 CH5 CH6 CH7 CH8,ok\n")
                 .arg(bus.link()));
}

QTEST_GUILESS_MAIN(tst_E2eCliCheck)
#include "tst_e2e_cli_check.moc"
