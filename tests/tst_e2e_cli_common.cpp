// The krt660 program end to end, what every command shares: version, help, refusals before sending,
// a lost line, stop signals, output that cannot be written: real serial layer, the module simulator
// on pseudo-terminals.
#include "clifixture.h"

#include <QTest>

#include <csignal>

class tst_E2eCliCommon : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void versionOfTheProject();
    void otherProgramsShowTheSameVersion_data();
    void otherProgramsShowTheSameVersion();
    void refusedBeforeSending_data();
    void refusedBeforeSending();
    void helpWithExamples_data();
    void helpWithExamples();
    void lineLostDuringAnExchange_data();
    void lineLostDuringAnExchange();
    void stopSignalsCleanUp_data();
    void stopSignalsCleanUp();
    void outputThatCannotBeWritten_data();
    void outputThatCannotBeWritten();

private:
    PrivateLocks m_locks;
};

void tst_E2eCliCommon::initTestCase()
{
    QVERIFY(m_locks.use());
}

// The tool, the simulator and the console are all expected to report the same version string.
void tst_E2eCliCommon::versionOfTheProject()
{
    CliFixture cli;

    const CliRun run = cli.runRaw({QStringLiteral("--version")});

    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QStringLiteral("krt660 1.1.0\n"));
    QCOMPARE(run.err, QString());
}

void tst_E2eCliCommon::otherProgramsShowTheSameVersion_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("shown");
    QTest::newRow("simulator") << KRT_SIM_PATH << "krt660-sim 1.1.0\n";
    QTest::newRow("console") << KRT_CONSOLE_PATH << "krt660-console 1.1.0\n";
}

// With no display at all: the console answers --version before it needs one.
void tst_E2eCliCommon::otherProgramsShowTheSameVersion()
{
    QFETCH(QString, program);
    QFETCH(QString, shown);
    QProcess process;
    // Without DISPLAY and WAYLAND_DISPLAY, the xcb platform has no display to connect to, so a
    // console that started its GUI before handling --version would fail this test.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    process.setProcessEnvironment(environment);
    process.start(program, {QStringLiteral("--version")});
    // A hang or a crash on the missing display fails here or on the exit status.
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(process.readAllStandardOutput()), shown);
}

void tst_E2eCliCommon::refusedBeforeSending_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("message");

    // Rows without -a rely only on the -p that run adds; several of them are refused for writing
    // to station 0, which shows what happens when no -a is given.
    QTest::newRow("channel 9") << "write b 9 3950"
                               << "krt660: channel \"9\" is not 1 to 8 or all\n";
    QTest::newRow("B value not a number")
        << "-a 1 write b 1 x"
        << "krt660: B value \"x\" is not a whole number (1 to 65535): the module keeps a B value "
           "as an unsigned 16-bit number, and a thermistor's B is above 0\n";
    // -5 and 0 are numbers but fall outside 1 to 65535, so they get the out-of-range wording, not
    // the not-a-number one.
    QTest::newRow("B value negative")
        << "-a 1 write b 1 -5"
        << "krt660: B value \"-5\" is out of range (1 to 65535): the module keeps a B value as "
           "an unsigned 16-bit number, and a thermistor's B is above 0\n";
    QTest::newRow("B value 0")
        << "-a 1 write b all 0"
        << "krt660: B value \"0\" is out of range (1 to 65535): the module keeps a B value as "
           "an unsigned 16-bit number, and a thermistor's B is above 0\n";
    // -10.5 is within what the registers hold but beyond ±10.00, so --force would allow it; 400 in
    // the next row exceeds -327.68 to 327.67 and is refused outright.
    QTest::newRow("offset beyond 10.00 without --force")
        << "-a 1 write offset 2 -10.5"
        << "krt660: offset -10.50 °C is beyond -10.00 to +10.00 °C, the range the console gives "
           "for an offset: a larger one is more likely a typing error than a calibration; give "
           "--force to write it anyway\n";
    QTest::newRow("offset too large")
        << "write offset all 400"
        << "krt660: offset \"400\" is not a number in range (-327.68 to 327.67)\n";
    QTest::newRow("calibrate to station 0")
        << "calibrate --ref 25.00"
        << "krt660: calibrate writes offsets, and a write to station 0 (broadcast) is carried out "
           "by every module on the line: give a station with -a, --broadcast when it is the only "
           "one connected, or --dry-run\n";
    QTest::newRow("calibrate: channel 9")
        << "-a 1 calibrate --ref 25 --channels 1,9"
        << "krt660: --channels \"1,9\" is not a list of channels 1 to 8 and ranges (e.g. 1-8 or "
           "1,3,5-7), none twice\n";
    QTest::newRow("calibrate: a single sample") << "-a 1 calibrate --ref 25 --samples 1"
                                                << "krt660: --samples \"1\" is out of range (2 to "
                                                   "1000)\n";
    QTest::newRow("calibrate: reference beyond the registers")
        << "-a 1 calibrate --ref 400"
        << "krt660: --ref \"400\" is not a temperature in degC (-327.68 to 327.67, 0.01 steps)\n";
    // An empty message checks only that standard error holds exactly one line.
    QTest::newRow("calibrate without a reference") << "-a 1 calibrate"
                                                   << "";
    // records is refused for the -p that run adds, even though the row gives none.
    QTest::newRow("records: a port, which it does not use")
        << "records --verdict pass"
        << "krt660: records does not use -p: it talks to no module\n";
    QTest::newRow("station address 0") << "write address 0"
                                       << "krt660: station address \"0\" is out of range (1 to "
                                          "247)\n";
    QTest::newRow("address option 300")
        << "-a 300 read b"
        << "krt660: -a \"300\": \"300\" is not a station address (0 to 247) or a range A-B of "
           "them\n";
    QTest::newRow("station list with a bad item")
        << "-a 1,3,5-x read temps"
        << "krt660: -a \"1,3,5-x\": \"5-x\" is not a station address (0 to 247) or a range A-B "
           "of them\n";
    QTest::newRow("write address to broadcast")
        << "write address 5"
        << "krt660: write address to station 0 (broadcast) readdresses every module on the "
           "line: give the module's own station with -a, or --broadcast when it is the only one "
           "connected\n";
    QTest::newRow("B values to broadcast")
        << "write b all 3900"
        << "krt660: a write to station 0 (broadcast) is carried out by every module on the "
           "line: give a station with -a, or --broadcast to write them all\n";
    QTest::newRow("line to broadcast")
        << "write line --to-baud 19200"
        << "krt660: a write to station 0 (broadcast) is carried out by every module on the "
           "line: give a station with -a, or --broadcast to write them all\n";
    // 56000 is in the module's list here; the next row shows that the PC's side refuses it on its
    // own without --follow.
    QTest::newRow("rate 43000 for the module")
        << "write line --to-baud 43000"
        << "krt660: --to-baud \"43000\" is not a rate of the module (600 1200 2400 4800 9600 "
           "19200 38400 56000 57600 115200)\n";
    QTest::newRow("rate the PC cannot set, without --follow")
        << "write line --to-parity even --to-baud 56000"
        << "krt660: --to-baud \"56000\": the PC's serial line cannot be set to 56000 bit/s, so "
           "the module would be left out of reach\n";
    QTest::newRow("no line setting") << "write line"
                                     << "krt660: write line needs --to-baud, --to-parity or "
                                        "--to-stop\n";
    QTest::newRow("band upside down")
        << "check --band 26:25"
        << "krt660: --band \"26:25\" is not LOW:HIGH in degC with LOW <= HIGH (-327.68 to "
           "327.67)\n";
    QTest::newRow("format") << "--format xml read b"
                            << "krt660: --format \"xml\" is not a format (table, json or csv)\n";
    QTest::newRow("parity") << "--parity mark read b"
                            << "krt660: --parity \"mark\" is not a parity (none, odd or even)\n";
    QTest::newRow("unknown command") << "raed temps"
                                     << "krt660: unknown command \"raed\"; commands: read, write, "
                                        "ports, check, calibrate, records, scan, watch, raw "
                                        "(see krt660 --help)\n";
    QTest::newRow("unknown read command")
        << "read everything"
        << "krt660: unknown command \"read everything\"; read commands: temps, res, b, offsets, "
           "settings (see krt660 --help)\n";
    QTest::newRow("unknown write command")
        << "-a 1 write bvalue 1 3950"
        << "krt660: unknown command \"write bvalue\"; write commands: b, offset, address, line "
           "(see krt660 --help)\n";
    // An empty string splits into no arguments at all because of SkipEmptyParts.
    QTest::newRow("no command") << ""
                                << "krt660: no command given; commands: read, write, ports, check, "
                                   "calibrate, records, scan, watch, raw (see "
                                   "krt660 --help)\n";
}

void tst_E2eCliCommon::refusedBeforeSending()
{
    QFETCH(QString, arguments);
    QFETCH(QString, message);
    CliFixture cli({QStringLiteral("--log")});
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));

    // SkipEmptyParts lets the no-command row pass an empty list instead of one empty argument.
    const CliRun run = cli.run(arguments.split(QLatin1Char(' '), Qt::SkipEmptyParts));

    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.out, QString());
    // An empty message is used only by the calibrate-without-a-reference row.
    if (message.isEmpty())
        QCOMPARE(run.err.count(QLatin1Char('\n')), 1);
    else
        QCOMPARE(run.err, message);
    QVERIFY2(FramesBeforeMarker(cli) == 0, qPrintable(cli.sim().log()));
}

void tst_E2eCliCommon::helpWithExamples_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("mentions");

    QTest::newRow("tool") << "--help"
                          << "check --band 24.90:25.10";
    QTest::newRow("read temps") << "read temps --help"
                                << "--fine";
    QTest::newRow("write line") << "write line --help"
                                << "--follow";
    QTest::newRow("scan") << "scan --help"
                          << "--bauds";
    QTest::newRow("tool: station lists and broadcast writes") << "--help"
                                                              << "--broadcast";
    QTest::newRow("scan: stations") << "scan --help"
                                    << "--addresses 1-247";
    QTest::newRow("watch: a station list") << "watch --help"
                                           << "-a 1-4 watch";
    QTest::newRow("write offset: beyond 10 degC") << "write offset --help"
                                                  << "--force";
    QTest::newRow("write b: as the module keeps it") << "write b --help"
                                                     << "1 to 65535";
    QTest::newRow("calibrate") << "calibrate --help"
                               << "--ref 25.00 --channels 1-4 --settle 120";
    QTest::newRow("records") << "records --help"
                             << "--since 2026-12-01 --format csv";
    // The help text is expected to break its line after 8 with, so the newline is part of what
    // must appear.
    QTest::newRow("tool: the records and exit code 8") << "--help"
                                                       << "8 with\n--require-record";
}

void tst_E2eCliCommon::helpWithExamples()
{
    QFETCH(QString, arguments);
    QFETCH(QString, mentions);
    CliFixture cli;

    const CliRun run = cli.runRaw(arguments.split(QLatin1Char(' ')));

    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains(QLatin1String("Examples:")) && run.out.contains(mentions),
             qPrintable(run.out));
}

void tst_E2eCliCommon::lineLostDuringAnExchange_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("read temps") << "read temps";
    QTest::newRow("read res --wide") << "read res --wide";
    QTest::newRow("check") << "check --band 24:26";
    QTest::newRow("write b") << "write b 1 3950";
    QTest::newRow("write offset") << "write offset 2 0.5";
}

// The module takes the request and the adapter goes away before the reply:
// whatever the command, the tool says the line was lost and exits 6.
void tst_E2eCliCommon::lineLostDuringAnExchange()
{
    QFETCH(QString, command);
    // The 3000 ms reply delay keeps the reply pending long enough to unplug, and the tool's 5000
    // ms time-out is longer still, so the lost line, not a time-out, must end the exchange.
    CliFixture cli({QStringLiteral("--log"), QStringLiteral("--reply-delay-ms=3000")});
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));
    QProcess tool;
    tool.setProcessEnvironment(cli.environment());
    tool.start(QStringLiteral(KRT_CLI_PATH),
               QStringList{QStringLiteral("-p"), cli.link(), QStringLiteral("-a"),
                           QStringLiteral("1"), QStringLiteral("--timeout"),
                           QStringLiteral("5000")} +
                   command.split(QLatin1Char(' ')));
    QVERIFY(tool.waitForStarted());
    // Unplugging only after the simulator has seen the request makes the loss fall inside the
    // exchange and not before it.
    QVERIFY(AwaitRequest(cli.sim()));

    QVERIFY(cli.sim().command(QStringLiteral("unplug")));

    QVERIFY(tool.waitForFinished(10000));
    const QString err = QString::fromUtf8(tool.readAllStandardError());
    // Exit code 6 and a message naming the port are expected for every command row.
    QCOMPARE(tool.exitCode(), 6);
    QCOMPARE(err, QStringLiteral("krt660: %1: the line was lost\n").arg(cli.link()));
    QCOMPARE(tool.readAllStandardOutput(), QByteArray());
}

void tst_E2eCliCommon::stopSignalsCleanUp_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<int>("exitCode");

    // Each expected exit code is 128 plus the signal's number: SIGINT 2 gives 130, SIGHUP 1 gives
    // 129, SIGTERM 15 gives 143.
    QTest::newRow("Ctrl-C during a pending read") << "read temps --timeout 20000" << SIGINT << 130;
    QTest::newRow("SIGHUP during a pending read") << "read temps --timeout 20000" << SIGHUP << 129;
    QTest::newRow("SIGTERM during a pending write")
        << "-a 1 write b 1 3000 --timeout 20000" << SIGTERM << 143;
    QTest::newRow("Ctrl-C during a scan") << "--timeout 20000 scan" << SIGINT << 130;
    QTest::newRow("Ctrl-C during watch") << "--timeout 20000 watch" << SIGINT << 130;
}

// A module that never answers: the request is pending when the signal comes.
void tst_E2eCliCommon::stopSignalsCleanUp()
{
    QFETCH(QString, arguments);
    QFETCH(int, signalNumber);
    QFETCH(int, exitCode);
    // --drop-reply keeps every request unanswered, so the signal always lands while a read, write
    // or probe is pending.
    CliFixture cli({QStringLiteral("--drop-reply"), QStringLiteral("--log")});
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));
    QProcess tool;
    tool.setProcessEnvironment(cli.environment());
    tool.start(QStringLiteral(KRT_CLI_PATH),
               QStringList{QStringLiteral("-p"), cli.link()} +
                   arguments.replace(QLatin1String("LINK"), cli.link()).split(QLatin1Char(' ')));
    QVERIFY(tool.waitForStarted());
    QVERIFY2(AwaitRequest(cli.sim()), qPrintable(cli.sim().log()));

    ::kill(static_cast<pid_t>(tool.processId()), signalNumber);

    // Far less than one time-out of the pending request.
    QVERIFY(tool.waitForFinished(5000));
    // A normal exit with the signal-based code means the tool caught the signal and exited itself
    // rather than being killed by it.
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tool.exitCode(), exitCode);
    QCOMPARE(tool.readAllStandardOutput(), QByteArray());
    // The port must be free again after the stop.
    VerifyPortReleased(cli.link());
}

void tst_E2eCliCommon::outputThatCannotBeWritten_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<bool>("toFullDevice");
    QTest::addColumn<QString>("message");

    // Writing to /dev/full fails with ENOSPC, whose message text this expects.
    const QString full =
        QStringLiteral("krt660: cannot write the output: No space left on device\n");
    QTest::newRow("read temps") << "read temps" << true << full;
    QTest::newRow("check") << "--format json check" << true << full;
    QTest::newRow("watch") << "watch --count 1" << true << full;
    // Here standard output stays usable and only the CSV file fails, so the message names --csv
    // and its path.
    QTest::newRow("watch --csv") << "watch --count 1 --csv /dev/full" << false
                                 << "krt660: --csv \"/dev/full\": No space left on device\n";
}

void tst_E2eCliCommon::outputThatCannotBeWritten()
{
    QFETCH(QString, arguments);
    QFETCH(bool, toFullDevice);
    QFETCH(QString, message);
    CliFixture cli;
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));
    QProcess tool;
    tool.setProcessEnvironment(cli.environment());
    if (toFullDevice)
        tool.setStandardOutputFile(QStringLiteral("/dev/full"));
    tool.start(QStringLiteral(KRT_CLI_PATH),
               QStringList{QStringLiteral("-p"), cli.link()} + arguments.split(QLatin1Char(' ')));

    QVERIFY(tool.waitForFinished(10000));

    // Exit code 7 covers both a failing standard output and a failing --csv file.
    QCOMPARE(tool.exitCode(), 7);
    const QString err = QString::fromUtf8(tool.readAllStandardError());
    // startsWith allows further lines after the first message.
    QVERIFY2(err.startsWith(message), qPrintable(err));
}

QTEST_GUILESS_MAIN(tst_E2eCliCommon)
#include "tst_e2e_cli_common.moc"
