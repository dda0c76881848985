// The krt660 program end to end, read: every register group in every format, the module's faults,
// late replies, and a bus of stations: real serial layer, the module simulator on pseudo-terminals.
#include "clifixture.h"

#include <QTest>

// Runs the krt660 read command against the module simulator, or against a bus answering as
// stations 1 and 2, and checks stdout, stderr and the exit code for each register group, output
// format and module fault.
class tst_E2eCliRead : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void reads_data();
    void reads();
    void resistanceAtItsCeilingHintsAtWide_data();
    void resistanceAtItsCeilingHintsAtWide();
    void moduleFaults_data();
    void moduleFaults();
    void lateReplyDoesNotReachTheNextProcess();
    void busReadsEachStationLabelled_data();
    void busReadsEachStationLabelled();
    void busBroadcastReadCollides();

private:
    // Shared by every test of the class; initTestCase fails the whole run unless its use()
    // succeeds.
    PrivateLocks m_locks;
};

void tst_E2eCliRead::initTestCase()
{
    QVERIFY(m_locks.use());
}

void tst_E2eCliRead::reads_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("output");

    // The table marks CH8's reading as "error"; the json and csv rows below give null and an empty
    // field for it.
    QTest::newRow("temps, table")
        << "read temps"
        << "channel  °C\n"
           "CH1      25.1\nCH2      25.0\nCH3      25.0\nCH4      -5.0\n"
           "CH5      37.5\nCH6      -20.0\nCH7      100.0\nCH8      error\n";
    // With --fine, CH3 is 24.95 where the plain table shows 25.0; json drops trailing zeros, so
    // 25.0 prints as 25.
    QTest::newRow("temps fine, json")
        << "--format json read temps --fine"
        << "{\"time\":\"T\",\"port\":\"LINK\",\"station\":0,\"command\":\"read temps --fine\","
           "\"unit\":\"°C\",\"CH1\":25.1,\"CH2\":25,\"CH3\":24.95,\"CH4\":-5,\"CH5\":37.5,"
           "\"CH6\":-20,\"CH7\":100,\"CH8\":null,\"status\":\"ok\"}\n";
    // Options may follow the command; in csv, fine readings keep two decimals, e.g. 25.10 and
    // -5.00.
    QTest::newRow("temps fine, csv: one row per reading, the module's error mark empty")
        << "read temps --fine --format csv"
        << "time,port,station,command,unit,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,status\n"
           "T,LINK,0,read temps --fine,°C,25.10,25.00,24.95,-5.00,37.50,-20.00,100.00,,ok\n";
    // --wide reads 32-bit resistances, so CH6's 105385 Ω, above 65535, comes through whole, while
    // the open CH8 is null.
    QTest::newRow("resistances 32-bit, json: open channel has no value")
        << "--format json read res --wide"
        << "{\"time\":\"T\",\"port\":\"LINK\",\"station\":0,\"command\":\"read res --wide\","
           "\"unit\":\"Ω\",\"CH1\":9956,\"CH2\":10000,\"CH3\":10022,\"CH4\":44026,\"CH5\":5868,"
           "\"CH6\":105385,\"CH7\":698,\"CH8\":null,\"status\":\"ok\"}\n";
    QTest::newRow("B values, table") << "read b"
                                     << "channel  K\nCH1      3950\nCH2      3950\nCH3      3950\n"
                                        "CH4      3950\nCH5      3950\nCH6      3950\n"
                                        "CH7      3950\nCH8      3950\n";
    QTest::newRow("offsets, json")
        << "--format json read offsets"
        << "{\"time\":\"T\",\"port\":\"LINK\",\"station\":0,\"command\":\"read offsets\","
           "\"unit\":\"°C\",\"CH1\":0,\"CH2\":0,\"CH3\":0,\"CH4\":0,\"CH5\":0,\"CH6\":0,"
           "\"CH7\":0,\"CH8\":0,\"status\":\"ok\"}\n";
    // With -a 1 the station address reads 1, and the table pads each column to its widest entry.
    QTest::newRow("settings, table") << "-a 1 read settings"
                                     << "setting                value\n"
                                        "station address        1\n"
                                        "baud rate              9600\n"
                                        "parity                 none\n"
                                        "stop bits              1\n"
                                        "module temperature °C  25.3\n"
                                        "random number          4242\n";
    // With no -a the station is 0, yet the module still reports 1 as its station address.
    QTest::newRow("settings, json: numbers as numbers, enums in lower case")
        << "--format json read settings"
        << "{\"time\":\"T\",\"port\":\"LINK\",\"station\":0,\"command\":\"read settings\","
           "\"unit\":\"\",\"station_address\":1,\"baud_rate\":9600,\"parity\":\"none\","
           "\"stop_bits\":1,\"module_temperature\":25.3,\"random_number\":4242,"
           "\"status\":\"ok\"}\n";
}

void tst_E2eCliRead::reads()
{
    QFETCH(QString, arguments);
    QFETCH(QString, output);
    CliFixture cli;
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));

    // Split on single spaces, so each row's arguments must be separated by exactly one space.
    const CliRun run = cli.run(arguments.split(QLatin1Char(' ')));

    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 0);
    // The expected text holds T for the time and LINK for the port; only the port is replaced
    // here.
    QCOMPARE(Timeless(run.out), QString(output).replace(QLatin1String("LINK"), cli.link()));
}

void tst_E2eCliRead::resistanceAtItsCeilingHintsAtWide_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("hint");

    // CH6 (105385 Ω) does not fit 16 bits; CH8 is open.
    QTest::newRow("16-bit: a hint on stderr")
        << "--format csv read res"
        << "T,LINK,0,read res,Ω,9956,10000,10022,44026,5868,65535,698,65535,ok\n"
        << "krt660: read res, station 0: CH6, CH8 at 65535 Ω, the most the 16-bit registers "
           "hold; read res --wide gives resistances above it\n";
    // --wide gives CH6 as 105385 and the open CH8 as an empty field, and nothing is written to
    // stderr.
    QTest::newRow("32-bit: no hint")
        << "--format csv read res --wide"
        << "T,LINK,0,read res --wide,Ω,9956,10000,10022,44026,5868,105385,698,,ok\n"
        << "";
}

void tst_E2eCliRead::resistanceAtItsCeilingHintsAtWide()
{
    QFETCH(QString, arguments);
    QFETCH(QString, output);
    QFETCH(QString, hint);
    CliFixture cli;
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));

    // words takes a C string here, hence qPrintable.
    const CliRun run = cli.run(words(qPrintable(arguments)));

    QCOMPARE(run.exitCode, 0);
    // The section from field 1 drops the csv header line, so only the data row is compared.
    QCOMPARE(Timeless(run.out).section(QLatin1Char('\n'), 1),
             QString(output).replace(QLatin1String("LINK"), cli.link()));
    // One message names every channel that read 65535; with --wide no channel reaches that
    // ceiling, and stderr stays empty.
    QCOMPARE(run.err, hint);
}

void tst_E2eCliRead::moduleFaults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("options");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    // With the default options a single damaged reply is followed by a good one, so stderr stays
    // empty and the exit code is 0.
    QTest::newRow("damaged reply, good one on retry") << "--damage-crc=1"
                                                      << "" << 0 << "";
    // --retries 0 allows one attempt, so the damaged reply ends the run with exit code 4 and the
    // station named by -a.
    QTest::newRow("damaged reply, no retries")
        << "--damage-crc=1"
        << "-a 1 --retries 0" << 4
        << "krt660: no valid reply from station 1 on LINK at 9600 8N1 after 1 attempt(s): "
           "damaged reply (CRC or framing)\n";
    // Noise before the reply and a 30 ms gap inside it must both be absorbed within the single
    // attempt that --retries 0 leaves.
    QTest::newRow("line noise before the reply") << "--line-noise"
                                                 << "--retries 0" << 0 << "";
    QTest::newRow("reply split in two") << "--split-reply-gap-ms=30"
                                        << "--retries 0" << 0 << "";
    // --retries 1 gives 2 attempts, each waiting the 100 ms time-out before the run gives up with
    // exit code 4.
    QTest::newRow("silent module")
        << "--drop-reply"
        << "--timeout 100 --retries 1" << 4
        << "krt660: no valid reply from station 0 on LINK at 9600 8N1 after 2 attempt(s): no "
           "reply within 100 ms\n";
    // The reply at 300 ms falls after the 150 ms time-out, so it counts as no reply.
    QTest::newRow("late reply")
        << "--reply-delay-ms=300"
        << "--timeout 150 --retries 0" << 4
        << "krt660: no valid reply from station 0 on LINK at 9600 8N1 after 1 attempt(s): no "
           "reply within 150 ms\n";
    // An exception reply ends the run with exit code 5; the message gives the code in two hex
    // digits and its name.
    QTest::newRow("exception")
        << "--exception-reply=2"
        << "" << 5 << "krt660: station 0 answered with exception 02 (illegal data address)\n";
}

void tst_E2eCliRead::moduleFaults()
{
    QFETCH(QString, fault);
    QFETCH(QString, options);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    CliFixture cli({fault});
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));

    // SkipEmptyParts turns an empty options cell into no arguments; the row's options are placed
    // before the read command.
    const CliRun run =
        cli.run(options.split(QLatin1Char(' '), Qt::SkipEmptyParts) + words("--format csv read b"));

    QCOMPARE(run.err, QString(message).replace(QLatin1String("LINK"), cli.link()));
    QCOMPARE(run.exitCode, exitCode);
    // Output is checked only for runs that succeed, and then against the factory B values.
    if (exitCode == 0)
        QCOMPARE(Timeless(run.out), BValuesCsv(cli.link(), kFactoryBValues));
}

void tst_E2eCliRead::lateReplyDoesNotReachTheNextProcess()
{
    // The first reply comes 1.5 s late: after the default time-out of 1 s.
    CliFixture cli({QStringLiteral("--reply-delay-ms=1500:1")});
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));

    // --retries 0 lets the first process give up after its single 1 s time-out and exit with code
    // 4.
    const CliRun temps = cli.run(words("--retries 0 read temps"));
    // A second process started right after must get exactly the factory B values, which fails if
    // bytes of the late reply reach it.
    const CliRun bValues = cli.run(words("--format csv read b"));

    QCOMPARE(temps.exitCode, 4);
    // The first process reports the late reply as dropped.
    QVERIFY2(temps.err.contains(QLatin1String("too late; dropped")), qPrintable(temps.err));
    QCOMPARE(bValues.err, QString());
    QCOMPARE(Timeless(bValues.out), BValuesCsv(cli.link(), kFactoryBValues));
}

void tst_E2eCliRead::busReadsEachStationLabelled_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("output");

    // Stations 1 and 2 differ in CH1 (25.1 and 30.0), which shows that each row came from its own
    // station.
    QTest::newRow("temps, csv: a row per station")
        << "-a 1,2 --format csv read temps"
        << "time,port,station,command,unit,CH1,CH2,CH3,CH4,CH5,CH6,CH7,"
           "CH8,status\n"
           "T,LINK,1,read temps,°C,25.1,25.0,25.0,-5.0,37.5,-20.0,100.0,,ok\n"
           "T,LINK,2,read temps,°C,30.0,25.0,25.0,-5.0,37.5,-20.0,100.0,,ok\n";
    // -a 2,1 puts station 2 first: the output follows the order given, not the order of the
    // numbers.
    QTest::newRow("temps fine, json: one object per station, in the order given")
        << "-a 2,1 --format json read temps --fine"
        << "{\"time\":\"T\",\"port\":\"LINK\",\"station\":2,\"command\":\"read temps --fine\","
           "\"unit\":\"°C\",\"CH1\":30,\"CH2\":25,\"CH3\":24.95,\"CH4\":-5,\"CH5\":37.5,"
           "\"CH6\":-20,\"CH7\":100,\"CH8\":null,\"status\":\"ok\"}\n"
           "{\"time\":\"T\",\"port\":\"LINK\",\"station\":1,\"command\":\"read temps --fine\","
           "\"unit\":\"°C\",\"CH1\":25.1,\"CH2\":25,\"CH3\":24.95,\"CH4\":-5,\"CH5\":37.5,"
           "\"CH6\":-20,\"CH7\":100,\"CH8\":null,\"status\":\"ok\"}\n";
    // A range of stations adds a station column; each station's settings come in turn, and their
    // random numbers differ.
    QTest::newRow("settings, table: a range") << "-a 1-2 read settings"
                                              << "station  setting                value\n"
                                                 "1        station address        1\n"
                                                 "1        baud rate              9600\n"
                                                 "1        parity                 none\n"
                                                 "1        stop bits              1\n"
                                                 "1        module temperature °C  25.3\n"
                                                 "1        random number          4242\n"
                                                 "2        station address        2\n"
                                                 "2        baud rate              9600\n"
                                                 "2        parity                 none\n"
                                                 "2        stop bits              1\n"
                                                 "2        module temperature °C  25.3\n"
                                                 "2        random number          54698\n";
    // A single station of the bus gives the same table as one module on its own.
    QTest::newRow("one station of the bus: no station column")
        << "-a 2 read b"
        << "channel  K\nCH1      3950\nCH2      3950\nCH3      3950\nCH4      3950\n"
           "CH5      3950\nCH6      3950\nCH7      3950\nCH8      3950\n";
}

void tst_E2eCliRead::busReadsEachStationLabelled()
{
    QFETCH(QString, arguments);
    QFETCH(QString, output);
    BusFixture bus;
    // ready is false if the bus could not be set up, and error gives the reason.
    QVERIFY2(bus.ready(), qPrintable(bus.error()));

    const CliRun run = bus.run(words(qPrintable(arguments)));

    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(Timeless(run.out), QString(output).replace(QLatin1String("LINK"), bus.link()));
}

void tst_E2eCliRead::busBroadcastReadCollides()
{
    BusFixture bus;
    QVERIFY2(bus.ready(), qPrintable(bus.error()));

    // With no -a the read goes to station 0, which both stations answer; their overlapping replies
    // arrive damaged, so both attempts fail.
    const CliRun run = bus.run(words("--timeout 300 --retries 1 read temps"));

    QCOMPARE(run.exitCode, 4);
    QCOMPARE(run.out, QString());
    QCOMPARE(run.err,
             QStringLiteral("krt660: no valid reply from station 0 on %1 at 9600 8N1 after 2 "
                            "attempt(s): damaged reply (CRC or framing); several modules may have "
                            "answered the broadcast (station 0) at once: address each with -a, "
                            "e.g. -a 1,2 (krt660 scan --addresses 1-247 lists them)\n")
                 .arg(bus.link()));
    // The simulator's log must record that two modules answered at once; it is checked for up to
    // 10 s until it does.
    QTRY_VERIFY2_WITH_TIMEOUT(bus.sim().log().contains(QLatin1String("2 modules answer at once")),
                              qPrintable(bus.sim().log()), 10000);
}

QTEST_GUILESS_MAIN(tst_E2eCliRead)
#include "tst_e2e_cli_read.moc"
