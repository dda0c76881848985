// The krt660 program end to end, scan: modules found at their settings, on several ports and
// stations, each port in a thread of its own, the finds in the order of the ports; real serial
// layer, the module simulator on pseudo-terminals. Widget-free, so it also runs under
// ThreadSanitizer.
#include "clifixture.h"

#include <QTemporaryDir>
#include <QTest>

#include <csignal>

// End-to-end tests of the scan command: each test starts simulators, runs the program as a child
// and checks its exit code, its stdout rows and its lines on stderr.
class tst_E2eCliScan : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void scanFindsModulesAtTheirSettings();
    void scanFindingNothing();
    void absentPortLeavesTheOthersScanned();
    void busScanFindsEveryStationInPortOrder();
    void busScanAsksSilentStationsAgain_data();
    void busScanAsksSilentStationsAgain();
    void ctrlCEndsTheScanOfEveryPort();

private:
    // Taken up once by initTestCase; no test runs unless use() returned true there.
    PrivateLocks m_locks;
};

// Qt Test runs this before every test function, and a failed check here skips them all.
void tst_E2eCliScan::initTestCase()
{
    QVERIFY(m_locks.use());
}

// Three ports, each with a different baud rate, parity, stop bits and address, so one run shows
// that each setting is found and that each row names its own port.
void tst_E2eCliScan::scanFindsModulesAtTheirSettings()
{
    QTemporaryDir dir;
    // This module listens at 1200 baud, even parity, one stop bit, station 3.
    SimProcess even1200(dir.filePath(QStringLiteral("a")),
                        words("--baud 1200 --parity even --stop 1 --address 3"));
    // Only the baud rate is given; the expected row shows what the module answers with otherwise:
    // station 1, no parity, one stop bit.
    SimProcess none57600(dir.filePath(QStringLiteral("b")), words("--baud 57600"));
    SimProcess odd115200(dir.filePath(QStringLiteral("c")),
                         words("--baud 115200 --parity odd --stop 2 --address 247"));
    // All three simulators must be up before the scan, or the rows below could not all appear.
    QVERIFY(even1200.error().isEmpty() && none57600.error().isEmpty() &&
            odd115200.error().isEmpty());
    CliFixture cli;

    const CliRun run = cli.runRaw(
        // A probe waits 50 ms plus the frames' time by default, plenty for a
        // module; a simulator on a loaded machine (sanitizers, parallel
        // tests) may need more.
        {QStringLiteral("--timeout"), QStringLiteral("250"), QStringLiteral("--format"),
         QStringLiteral("csv"), QStringLiteral("scan"), QStringLiteral("--ports"),
         QStringList{even1200.linkPath(), none57600.linkPath(), odd115200.linkPath()}.join(
             QLatin1Char(','))},
        120000);

    // Exit 0 when modules are found; scanFindingNothing shows 1 when none is.
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    // A CSV header, then one row per port in the order of --ports. Port and device both hold the
    // link path, and random_number is empty here, while the bus scan below fills it in.
    QCOMPARE(run.out, QStringLiteral("command,port,device,station,baud_rate,parity,stop_bits,"
                                     "random_number\n"
                                     "scan,%1,%1,3,1200,even,1,\nscan,%2,%2,1,57600,none,1,\n"
                                     "scan,%3,%3,247,115200,odd,2,\n")
                          .arg(even1200.linkPath(), none57600.linkPath(), odd115200.linkPath()));
    // The module listens at even parity, yet stderr shows 8N1 tried at 1200, so the scan walks the
    // framings at each baud rate and reports each attempt.
    QVERIFY(run.err.contains(QStringLiteral("scan %1 1200 8N1\n").arg(even1200.linkPath())));
}

// The module listens at 19200 and only 9600 and 38400 are scanned, so no setting can match.
void tst_E2eCliScan::scanFindingNothing()
{
    CliFixture cli({QStringLiteral("--baud"), QStringLiteral("19200")});
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));

    const CliRun run = cli.runRaw({QStringLiteral("scan"), QStringLiteral("--ports"), cli.link(),
                                   QStringLiteral("--bauds"), QStringLiteral("9600,38400")});

    // Nothing found: exit 1, not even a CSV header on stdout, and the error as the last line on
    // stderr.
    QVERIFY2(run.exitCode == 1, qPrintable(run.err));
    QCOMPARE(run.out, QString());
    QVERIFY(run.err.endsWith(QStringLiteral("krt660: no module found\n")));
}

// A path that does not exist, listed first, must not keep the existing port from being scanned.
void tst_E2eCliScan::absentPortLeavesTheOthersScanned()
{
    CliFixture cli;
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));
    // A name in the fixture's directory that nothing creates.
    const QString absent = cli.path(QStringLiteral("absent"));

    const CliRun run =
        cli.runRaw({QStringLiteral("--format"), QStringLiteral("csv"), QStringLiteral("scan"),
                    QStringLiteral("--ports"), absent + QLatin1Char(',') + cli.link(),
                    QStringLiteral("--bauds"), QStringLiteral("9600")});

    // Exit 0 despite the absent port, because the other port found a module; the failure is only
    // reported on stderr.
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(run.out, QStringLiteral("command,port,device,station,baud_rate,parity,stop_bits,"
                                     "random_number\n"
                                     "scan,%1,%1,1,9600,none,1,\n")
                          .arg(cli.link()));
    // The absent port's line begins with its path and a colon, followed by the reason.
    QVERIFY2(run.err.contains(QStringLiteral("scan %1: ").arg(absent)), qPrintable(run.err));
}

// Two ports scanned together: a single module at 19200 listed first, and a bus whose stations 1
// and 2 answer at 9600.
void tst_E2eCliScan::busScanFindsEveryStationInPortOrder()
{
    BusFixture bus;
    QVERIFY2(bus.ready(), qPrintable(bus.error()));
    QTemporaryDir dir;
    // Station 4 with random number 17, so its row can be told apart from the bus rows.
    SimProcess single(dir.filePath(QStringLiteral("single")),
                      words("--baud 19200 --address 4 --random 17"));
    QVERIFY2(single.error().isEmpty(), qPrintable(single.error()));

    // The ports in this order are scanned at once; the rows keep it.
    const CliRun run = bus.runRaw(
        {QStringLiteral("--timeout"), QStringLiteral("120"), QStringLiteral("--format"),
         QStringLiteral("csv"), QStringLiteral("scan"), QStringLiteral("--bauds"),
         QStringLiteral("9600,19200"), QStringLiteral("--addresses"), QStringLiteral("1-5"),
         QStringLiteral("--ports"), single.linkPath() + QLatin1Char(',') + bus.link()},
        120000);

    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    // The single module's row comes first although it answers only at the second baud rate; the
    // bus rows follow, station by station, each with its own random number.
    QCOMPARE(run.out,
             QStringLiteral("command,port,device,station,baud_rate,parity,stop_bits,"
                            "random_number\n"
                            "scan,%1,%1,4,19200,none,1,17\n"
                            "scan,%2,%2,1,9600,none,1,4242\nscan,%2,%2,2,9600,none,1,54698\n")
                 .arg(single.linkPath(), bus.link()));
    // The bus answers at the first setting: nothing else is tried there.
    QVERIFY2(!run.err.contains(QStringLiteral("scan %1 9600 8E1").arg(bus.link())),
             qPrintable(run.err));
    // From --addresses 1-5 the bus pass asks 5 stations, starting at 1.
    QVERIFY2(
        run.err.contains(QStringLiteral("scan %1 9600 8N1, 5 station(s) from 1\n").arg(bus.link())),
        qPrintable(run.err));
}

// Each row gives the simulator's arguments, an optional fault command, the expected exit code, the
// exact stdout and lines that must appear on stderr.
void tst_E2eCliScan::busScanAsksSilentStationsAgain_data()
{
    QTest::addColumn<QString>("simArguments");
    QTest::addColumn<QString>("fault"); // empty: none
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QStringList>("told"); // lines on stderr, LINK the port

    const QString header =
        QStringLiteral("command,port,device,station,baud_rate,parity,stop_bits,random_number\n");
    // The two bus stations as found when nothing goes wrong; LINK is replaced by the port's path
    // in the test.
    const QString both = header + QStringLiteral("scan,LINK,LINK,1,9600,none,1,4242\n"
                                                 "scan,LINK,LINK,2,9600,none,1,54698\n");
    // Addresses 1-3 are scanned but only 1 and 2 exist. So 2 stations asked again means station 3,
    // which is always silent, plus the one whose reply was dropped.
    QTest::newRow("one reply dropped: found when asked again")
        << "--bus 1,2"
        << "set fault drop-reply 1 after 1" << 0 << both
        << QStringList{QStringLiteral("krt660: scan LINK 9600 8N1: 2 found, 2 station(s) asked "
                                      "again, 0 damaged frame(s)")};
    // Station 1 is found only when asked again, yet its row still comes before station 2's.
    QTest::newRow("the first reply dropped: listed in the order asked")
        << "--bus 1,2"
        << "set fault drop-reply 1" << 0 << both
        << QStringList{QStringLiteral("krt660: scan LINK 9600 8N1: 2 found, 2 station(s) asked "
                                      "again, 0 damaged frame(s)")};
    // The damaged frame is counted, and its station is still found when asked again.
    QTest::newRow("one reply damaged: counted, found when asked again")
        << "--bus 1,2"
        << "set fault damage-crc 1 after 1" << 0 << both
        << QStringList{QStringLiteral("krt660: scan LINK 9600 8N1: 2 found, 2 station(s) asked "
                                      "again, 1 damaged frame(s)")};
    // Only station 3 is asked again. Both stations are found with equal random numbers, so the
    // exit is still 0 and a warning follows.
    QTest::newRow("two finds with one random number")
        << "--bus 1,2 --random 54698" << QString() << 0
        << header + QStringLiteral("scan,LINK,LINK,1,9600,none,1,54698\n"
                                   "scan,LINK,LINK,2,9600,none,1,54698\n")
        << QStringList{
               QStringLiteral("krt660: scan LINK 9600 8N1: 2 found, 1 station(s) asked again, 0 "
                              "damaged frame(s)"),
               QStringLiteral("krt660: warning: LINK stations 1 and 2 give the same random number "
                              "54698: one module may answer at both, or two modules share the "
                              "number; read each apart")};
    // Every reply is damaged. All 3 stations are asked again, and the 4 damaged frames are
    // stations 1 and 2 twice each, once per pass. Nothing is found, so the exit is 1 and stdout is
    // empty.
    QTest::newRow("damaged each time: two modules at one address?")
        << "--bus 1,2"
        << "set fault damage-crc" << 1 << QString()
        << QStringList{
               QStringLiteral("krt660: scan LINK 9600 8N1: 0 found, 3 station(s) asked again, 4 "
                              "damaged frame(s)"),
               QStringLiteral("krt660: warning: LINK station 1 gave only damaged replies: two "
                              "modules may share the address (their replies collide); connect "
                              "one at a time and readdress one"),
               QStringLiteral("krt660: warning: LINK station 2 gave only damaged replies: two "
                              "modules may share the address (their replies collide); connect "
                              "one at a time and readdress one")};
}

// One lost or damaged frame does not drop a module from a bus scan, and
// what the pass met is told.
void tst_E2eCliScan::busScanAsksSilentStationsAgain()
{
    QFETCH(QString, simArguments);
    QFETCH(QString, fault);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QStringList, told);
    // The column is split on single spaces into the simulator's arguments.
    CliFixture bus(simArguments.split(QLatin1Char(' ')));
    QVERIFY2(bus.error().isEmpty(), qPrintable(bus.error()));
    // An empty fault column means the simulator runs without a fault.
    if (!fault.isEmpty())
        QVERIFY(bus.sim().command(fault));

    // The 250 ms timeout gives a loaded machine time; stations 1 to 3 are asked, and station 3
    // never answers.
    const CliRun run =
        bus.runRaw(words("--timeout 250 --format csv scan --bauds 9600 --addresses 1-3 --ports") +
                       QStringList{bus.link()},
                   120000);

    QVERIFY2(run.exitCode == exitCode, qPrintable(run.err));
    // The LINK placeholder in the expected output becomes the real link path before comparing.
    QCOMPARE(run.out, QString(out).replace(QLatin1String("LINK"), bus.link()));
    // Each expected line must match a whole stderr line, not just part of one.
    const QStringList lines = run.err.split(QLatin1Char('\n'));
    for (const QString &line : told)
        QVERIFY2(lines.contains(QString(line).replace(QLatin1String("LINK"), bus.link())),
                 qPrintable(run.err));
}

// Two modules that never answer: a probe is pending on each port, in a
// thread of its own, when Ctrl-C comes. The scan ends at once, reports no
// find and hands both lines back.
void tst_E2eCliScan::ctrlCEndsTheScanOfEveryPort()
{
    // Both simulators drop every reply, so a probe stays pending; their logs are printed if a wait
    // fails.
    QTemporaryDir dir;
    SimProcess first(dir.filePath(QStringLiteral("a")), words("--drop-reply --log"));
    SimProcess second(dir.filePath(QStringLiteral("b")), words("--drop-reply --log"));
    QVERIFY2(first.error().isEmpty() && second.error().isEmpty(),
             qPrintable(first.error() + second.error()));
    QProcess tool;
    // A 20 s timeout keeps each probe pending far longer than the 5 s wait below, so only the
    // interrupt can end the run in time.
    tool.start(QStringLiteral(KRT_CLI_PATH),
               {QStringLiteral("--timeout"), QStringLiteral("20000"), QStringLiteral("scan"),
                QStringLiteral("--ports"),
                first.linkPath() + QLatin1Char(',') + second.linkPath()});
    QVERIFY(tool.waitForStarted());
    // SIGINT is sent only after each port has a request out, so what is tested is stopping pending
    // probes, not a scan that has not begun.
    QVERIFY2(AwaitRequest(first), qPrintable(first.log()));
    QVERIFY2(AwaitRequest(second), qPrintable(second.log()));

    ::kill(static_cast<pid_t>(tool.processId()), SIGINT);

    // Far less than one time-out of the pending probes.
    QVERIFY(tool.waitForFinished(5000));
    // A normal exit: the program handled SIGINT itself and returned 130, which is 128 plus
    // SIGINT's number 2.
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QVERIFY2(tool.exitCode() == 130, tool.readAllStandardError().constData());
    // Stopped before any find: no rows and no header.
    QCOMPARE(tool.readAllStandardOutput(), QByteArray());
    // Each link is checked after the exit, once the program has closed it.
    VerifyPortReleased(first.linkPath());
    VerifyPortReleased(second.linkPath());
}

// QTEST_GUILESS_MAIN builds a QCoreApplication, so no widget layer is needed.
QTEST_GUILESS_MAIN(tst_E2eCliScan)
#include "tst_e2e_cli_scan.moc"
