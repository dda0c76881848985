// The krt660 program end to end, what its arguments mean: an empty value or
// an option the command does not use is refused by name before anything is
// sent, scan's port is -p, implausible values are refused, and a station
// list prints each station's record as soon as its exchange has ended.
#include "clifixture.h"

#include <QTest>

#include <csignal>

// Each private slot below is run by QTest in declaration order, and each slot that has a matching
// _data slot runs once per row added there.
class tst_E2eCliArguments : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void refusedWithNothingSent_data();
    void refusedWithNothingSent();
    void scanTakesItsPortFromP();
    void rowsOfEachStationAsTheyCome_data();
    void rowsOfEachStationAsTheyCome();

private:
    PrivateLocks m_locks;
};

void tst_E2eCliArguments::initTestCase()
{
    // If use() returns false, initTestCase fails, and QTest then skips every other slot of this
    // class.
    QVERIFY(m_locks.use());
}

void tst_E2eCliArguments::refusedWithNothingSent_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    // For example, empty("-p", "PORT") gives: krt660: -p "" is empty (an unset variable?): give -p
    // PORT, or leave -p out, followed by a newline.
    const auto empty = [](const char *option, const char *type) {
        return QStringLiteral("krt660: %1 \"\" is empty (an unset variable?): give %1 %2, or "
                              "leave %1 out\n")
            .arg(QLatin1String(option), QLatin1String(type));
    };
    // COM1 is the simulator's line: an empty -p taken for the console's port
    // would reach it.
    QTest::newRow("empty port") << QStringList{"-p", "", "-a", "1", "read", "temps"}
                                << empty("-p", "PORT");
    // LINK is a placeholder: refusedWithNothingSent puts the fixture's own link in its place
    // before the run.
    QTest::newRow("empty rate") << QStringList{"-p", "LINK", "-b", "", "-a", "1", "read", "temps"}
                                << empty("-b", "RATE");
    QTest::newRow("empty station")
        << QStringList{"-p", "LINK", "-a", "", "read", "temps"} << empty("-a", "ADDRESS");
    QTest::newRow("empty time-out of a write")
        << QStringList{"-p", "LINK", "-a", "1", "--timeout", "", "write", "b", "1", "3950"}
        << empty("--timeout", "MS");
    QTest::newRow("empty serial of check")
        << QStringList{"-p", "LINK", "-a", "1", "check", "--serial", ""}
        << empty("--serial", "TEXT");
    QTest::newRow("empty CSV file of watch")
        << QStringList{"-p", "LINK", "-a", "1", "watch", "--count", "1", "--csv", ""}
        << empty("--csv", "FILE");
    QTest::newRow("empty new rate")
        << QStringList{"-p", "LINK", "-a", "1", "write", "line", "--to-baud", ""}
        << empty("--to-baud", "R");
    QTest::newRow("empty scan rates")
        << QStringList{"-p", "LINK", "scan", "--addresses", "1", "--bauds", ""}
        << empty("--bauds", "LIST");
    // The scan rows name options that scan refuses even with a valid value; the message points to
    // the option scan takes instead.
    QTest::newRow("scan: -b") << QStringList{"-p", "LINK", "-b", "9600", "scan"}
                              << "krt660: scan does not use -b: give the rates to try with "
                                 "--bauds\n";
    QTest::newRow("scan: -a") << QStringList{"-p", "LINK", "-a", "1", "scan"}
                              << "krt660: scan does not use -a: give the stations to probe with "
                                 "--addresses\n";
    QTest::newRow("scan: -p and --ports")
        << QStringList{"-p", "LINK", "scan", "--ports", "LINK"}
        << "krt660: scan takes its port from -p or its ports from --ports, not both\n";
    QTest::newRow("ports: -p") << QStringList{"-p", "LINK", "ports"}
                               << "krt660: ports does not use -p: it lists every port and opens "
                                  "none\n";
    QTest::newRow("read: --broadcast")
        << QStringList{"-p", "LINK", "--broadcast", "read", "temps"}
        << "krt660: read temps does not use --broadcast: it allows writes to station 0, and "
           "this command writes nothing\n";
    // --fine is an option of read temps (the help test for read temps looks for it), so read b
    // refuses it by name.
    QTest::newRow("read: another command's option")
        << QStringList{"-p", "LINK", "-a", "1", "read", "b", "--fine"}
        << "krt660: read b does not take --fine (see krt660 read b --help)\n";
    // 395 is a valid whole number in 1 to 65535, so it passes the range check of write b; this row
    // shows the separate plausibility check of 1000 to 10000 K, which --force bypasses.
    QTest::newRow("B value 395")
        << QStringList{"-p", "LINK", "-a", "1", "write", "b", "1", "395"}
        << "krt660: B value 395 is outside 1000 to 10000 K, where the B values of NTC "
           "thermistors lie: more likely a typing error than a sensor; give --force to write it "
           "anyway\n";
    // 10.001 is inside the offset range; it is refused only for its third decimal.
    QTest::newRow("offset 10.001")
        << QStringList{"-p", "LINK", "-a", "1", "write", "offset", "1", "10.001"}
        << "krt660: offset \"10.001\" has more than two decimals: the module keeps hundredths of "
           "a degree and would get 10.00 °C; give --force to write it rounded\n";
    // The minimum read time grows with the station count and the bits per character over the rate.
    // The two expected figures agree: 37.5 ms for one station at 9600 8N1 (10 bits per character),
    // times 12/10 for 8E2, times 9600/1200, times 3 stations, gives 1080.0 ms.
    QTest::newRow("watch: an interval shorter than a read")
        << QStringList{"-p", "LINK", "-a", "1", "watch", "--interval", "0.001"}
        << "krt660: --interval 0.001 is shorter than the reads it would start: reading 1 "
           "station(s) takes at least 37.5 ms at 9600 8N1\n";
    // The interval of 1 lies below 1080.0 but above the 37.5 of the row above, so only the slower
    // line settings and the three stations make it too short.
    QTest::newRow("watch: an interval shorter than the reads of three stations")
        << words("-p LINK -a 1-3 -b 1200 --parity even --stop 2 watch --interval 1")
        << "krt660: --interval 1 is shorter than the reads it would start: reading 3 "
           "station(s) takes at least 1080.0 ms at 1200 8E2\n";
}

void tst_E2eCliArguments::refusedWithNothingSent()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    // The simulator runs with --log so that FramesBeforeMarker and the failure message can read
    // what reached the line.
    CliFixture cli({QStringLiteral("--log")});
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));
    // With only COM1 mapped to the simulator, a port chosen by default could still reach the
    // module; only the refusal itself keeps frames off the line (see the comment on the empty port
    // row).
    cli.mapOnlyCom1();
    arguments.replaceInStrings(QStringLiteral("LINK"), cli.link());

    // runRaw passes the arguments exactly as given, so each row carries its own -p (or, for the
    // ports row, a -p that must be refused).
    const CliRun run = cli.runRaw(arguments);

    QCOMPARE(run.err, message);
    // Exit code 2 is what every refusal row in this document expects, together with empty standard
    // output.
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.out, QString());
    // Zero frames before the marker means the refusal came before anything was sent; on failure,
    // the simulator's log is printed.
    QVERIFY2(FramesBeforeMarker(cli) == 0, qPrintable(cli.sim().log()));
}

// Were -p left aside, every port of the port map would be scanned and the
// module found as COM1.
void tst_E2eCliArguments::scanTakesItsPortFromP()
{
    CliFixture cli;
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));
    cli.mapOnlyCom1();

    // run adds the fixture's -p (the records row of tst_e2e_cli_common shows this), so this checks
    // that scan probes that port alone: the port and device columns below both hold the link and
    // not COM1. The 60000 allows for a slow probe.
    const CliRun run = cli.run(words("--format csv scan --bauds 9600 --addresses 1"), 60000);

    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(run.out, QStringLiteral("command,port,device,station,baud_rate,parity,stop_bits,"
                                     "random_number\n"
                                     "scan,%1,%1,1,9600,none,1,4242\n")
                          .arg(cli.link()));
}

// Expected output per format for stations 1 and 2. T stands for the time column, which Timeless
// replaces in the real output, and LINK is replaced by the bus's link.
void tst_E2eCliArguments::rowsOfEachStationAsTheyCome_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("rows");

    // CH8 is empty in CSV, null in JSON and error in the table, which is how each format shows the
    // channel that gives no reading.
    QTest::newRow("read temps, csv")
        << "csv"
        << "read temps"
        << "time,port,station,command,unit,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,"
           "status\n"
           "T,LINK,1,read temps,°C,25.1,25.0,25.0,-5.0,37.5,-20.0,100.0,,ok\n"
           "T,LINK,2,read temps,°C,30.0,25.0,25.0,-5.0,37.5,-20.0,100.0,,ok\n";
    QTest::newRow("read temps, json")
        << "json"
        << "read temps"
        << "{\"time\":\"T\",\"port\":\"LINK\",\"station\":1,\"command\":\"read "
           "temps\",\"unit\":\"°C\",\"CH1\":25.1,\"CH2\":25,\"CH3\":25,\"CH4\":-5,"
           "\"CH5\":37.5,\"CH6\":-20,\"CH7\":100,\"CH8\":null,\"status\":\"ok\"}\n"
           "{\"time\":\"T\",\"port\":\"LINK\",\"station\":2,\"command\":\"read "
           "temps\",\"unit\":\"°C\",\"CH1\":30,\"CH2\":25,\"CH3\":25,\"CH4\":-5,"
           "\"CH5\":37.5,\"CH6\":-20,\"CH7\":100,\"CH8\":null,\"status\":\"ok\"}\n";
    QTest::newRow("read temps, table") << "table"
                                       << "read temps"
                                       << "station  channel  °C\n"
                                          "1        CH1      25.1\n1        CH2      25.0\n"
                                          "1        CH3      25.0\n1        CH4      -5.0\n"
                                          "1        CH5      37.5\n1        CH6      -20.0\n"
                                          "1        CH7      100.0\n1        CH8      error\n"
                                          "2        CH1      30.0\n2        CH2      25.0\n"
                                          "2        CH3      25.0\n2        CH4      -5.0\n"
                                          "2        CH5      37.5\n2        CH6      -20.0\n"
                                          "2        CH7      100.0\n2        CH8      error\n";
    // With the band 24:26, station 1 fails on CH4 to CH8, and station 2 also fails on CH1 at
    // 30.00. CH3 at 24.95 stays inside.
    QTest::newRow("check, csv")
        << "csv"
        << "check --band 24:26"
        << "time,port,station,command,unit,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,band_low,band_high,"
           "pass,failed,status\n"
           "T,LINK,1,check,°C,25.10,25.00,24.95,-5.00,37.50,-20.00,100.00,,24.00,26.00,false,"
           "CH4 CH5 CH6 CH7 CH8,ok\n"
           "T,LINK,2,check,°C,30.00,25.00,24.95,-5.00,37.50,-20.00,100.00,,24.00,26.00,false,"
           "CH1 CH4 CH5 CH6 CH7 CH8,ok\n";
}

// Stations 1 and 2 answer; station 3 is not on the line, and its read waits
// a minute for a reply: the rows of 1 and 2 are out while it waits.
void tst_E2eCliArguments::rowsOfEachStationAsTheyCome()
{
    QFETCH(QString, format);
    QFETCH(QString, command);
    QFETCH(QString, rows);
    BusFixture bus;
    QVERIFY2(bus.ready(), qPrintable(bus.error()));
    // With --retries 0 and a 60000 ms time-out, station 3's read stays pending for the whole wait
    // below, so any row seen before then was printed before the command ended.
    const std::unique_ptr<QProcess> tool =
        bus.start(words("-a 1,2,3 --timeout 60000 --retries 0 --format") + QStringList{format} +
                  words(qPrintable(command)));
    QString out;
    const QString expected = QString(rows).replace(QLatin1String("LINK"), bus.link());
    // A read request to station 3 on the line.
    const QString third = QStringLiteral("rx 03 03 ");

    // readAllStandardOutput drains what it returns, so each retry appends to out. The condition
    // also requires station 3's request in the simulator's log, which proves that rows 1 and 2
    // were complete while station 3 was still being asked.
    QTRY_VERIFY2_WITH_TIMEOUT((out += QString::fromUtf8(tool->readAllStandardOutput()),
                               Timeless(out) == expected && bus.sim().log().contains(third)),
                              qPrintable(out + bus.sim().log()), 30000);

    // Still running here means station 3's exchange had not ended when the rows were checked.
    QCOMPARE(tool->state(), QProcess::Running);
    ::kill(static_cast<pid_t>(tool->processId()), SIGINT);
    // SIGINT should end the tool with 130, which is 128 plus SIGINT's number 2.
    const CliRun run = CliFixture::finish(*tool, 10000);
    QCOMPARE(run.exitCode, 130);
    // out already drained the rows of 1 and 2, so empty remaining output shows that no row for
    // station 3 followed the interrupt.
    QCOMPARE(run.out, QString());
}

QTEST_GUILESS_MAIN(tst_E2eCliArguments)
#include "tst_e2e_cli_arguments.moc"
