// The krt660 program end to end, raw read and raw write (registers by address) and --trace (every
// frame on stderr): the frames on the line, the one output schema, refusals before anything is
// sent; real serial layer, the module simulator on a pseudo-terminal.
#include "clifixture.h"

#include <QRegularExpression>
#include <QTest>

// Runs the krt660 program against the module simulator for raw register reads and writes and for
// --trace, each row with a fixture of its own, and compares stdout, stderr, the exit code and what
// the simulator received or logged.
class tst_E2eCliRaw : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void rawFrames_data();
    void rawFrames();
    void badInputSendsNothing_data();
    void badInputSendsNothing();
    void traceShowsTheFramesOnTheLine_data();
    void traceShowsTheFramesOnTheLine();

private:
    // Shared by every test of the class; initTestCase fails the whole run unless its use()
    // succeeds, so no row runs without it.
    PrivateLocks m_locks;
};

void tst_E2eCliRaw::initTestCase()
{
    QVERIFY(m_locks.use());
}

void tst_E2eCliRaw::rawFrames_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QStringList>("requests"); // as the module received them
    QTest::addColumn<QString>("out");

    // Every csv output starts with this header; the time column is compared as T after Timeless,
    // and LINK is replaced with the fixture's link in rawFrames.
    const QString header =
        QStringLiteral("time,port,station,command,register,hex,unsigned,signed,status\n");
    // 0x258 is register 600; a count of 2 gives two rows, 600 and 601, each holding 0x0F6E, which
    // is 3950 whether read unsigned or signed.
    QTest::newRow("read, hex address and a count")
        << "-a 1 --format csv raw read 0x258 2" << QStringList{"01 03 02 58 00 02 44 60"}
        << header + "T,LINK,1,raw read,600,0x0F6E,3950,3950,ok\n"
                    "T,LINK,1,raw read,601,0x0F6E,3950,3950,ok\n";
    // Register 500 holds the word 0xFFCE set up by the -0.50 °C offset given in rawFrames:
    // unsigned 65486, signed 65486 − 65536 = −50; with no count, one register is read.
    QTest::newRow("read, decimal address, one register, negative")
        << "-a 1 --format csv raw read 500" << QStringList{"01 03 01 F4 00 01 C4 04"}
        << header + "T,LINK,1,raw read,500,0xFFCE,65486,-50,ok\n";
    QTest::newRow("read, json")
        << "-a 1 --format json raw read 0x21" << QStringList{"01 03 00 21 00 01 D4 00"}
        << "{\"time\":\"T\",\"port\":\"LINK\",\"station\":1,\"command\":\"raw read\","
           "\"register\":33,\"hex\":\"0x1092\",\"unsigned\":4242,\"signed\":4242,"
           "\"status\":\"ok\"}\n";
    // A single value goes out as a single-register write; 4000 is 0x0FA0, and the row shows the
    // value written.
    QTest::newRow("write one value: function 06")
        << "-a 1 --format csv raw write 0x258 4000" << QStringList{"01 06 02 58 0F A0 0C 29"}
        << header + "T,LINK,1,raw write,600,0x0FA0,4000,4000,ok\n";
    // Two values make one multi-register write starting at 500: -15 is stored as 0xFFF1 (65536 −
    // 15 = 65521), and 0x14 is 20 in register 501.
    QTest::newRow("write several: function 16, negative and hex values")
        << "-a 1 --format csv raw write 500 -15 0x14"
        << QStringList{"01 10 01 F4 00 02 04 FF F1 00 14 91 60"}
        << header + "T,LINK,1,raw write,500,0xFFF1,65521,-15,ok\n"
                    "T,LINK,1,raw write,501,0x0014,20,20,ok\n";
    // The module answers station 0 as its own.
    QTest::newRow("write to station 0 with --broadcast")
        << "--broadcast --format csv raw write 0x258 4000" << QStringList{"00 06 02 58 0F A0 0D F8"}
        << header + "T,LINK,0,raw write,600,0x0FA0,4000,4000,ok\n";
    // Without --format the table has only register, hex, unsigned and signed columns: no time,
    // port or station.
    QTest::newRow("table") << "-a 1 raw read 0x258 2" << QStringList{"01 03 02 58 00 02 44 60"}
                           << "register  hex     unsigned  signed\n"
                              "600       0x0F6E  3950      3950\n"
                              "601       0x0F6E  3950      3950\n";
}

void tst_E2eCliRaw::rawFrames()
{
    QFETCH(QString, arguments);
    QFETCH(QStringList, requests);
    QFETCH(QString, out);
    // CH1's offset -0.50 °C: a register whose word is negative.
    CliFixture cli(words("--log --offsets -0.50,0,0,0,0,0,0,0"));
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));

    // Split on single spaces, so each row's arguments must be separated by exactly one space and
    // can hold no quoted value.
    const CliRun run = cli.run(arguments.split(QLatin1Char(' ')));
    // Compared in order with the row's list, so an extra or repeated request fails the row.
    const QStringList sent = RequestsBeforeMarker(cli);

    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(Timeless(run.out), QString(out).replace(QLatin1String("LINK"), cli.link()));
    QCOMPARE(sent, requests);
}

void tst_E2eCliRaw::badInputSendsNothing_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("err");

    // Each range message ends with this note on the number forms accepted; the message for a span
    // past the last address does not.
    const QString numbers = QStringLiteral(" (decimal, or hex with 0x)\n");
    QTest::newRow("address beyond 65535")
        << "-a 1 raw read 65536"
        << "krt660: ADDRESS \"65536\" is not 0 to 65535" + numbers;
    QTest::newRow("hex address beyond 65535")
        << "-a 1 raw write 0x10000 1"
        << "krt660: ADDRESS \"0x10000\" is not 0 to 65535" + numbers;
    QTest::newRow("no digits after 0x") << "-a 1 raw read 0x"
                                        << "krt660: ADDRESS \"0x\" is not 0 to 65535" + numbers;
    QTest::newRow("count 0") << "-a 1 raw read 0x28 0"
                             << "krt660: COUNT \"0\" is not 1 to 125" + numbers;
    QTest::newRow("count 126") << "-a 1 raw read 0x28 126"
                               << "krt660: COUNT \"126\" is not 1 to 125" + numbers;
    // 65535 with a count of 2 would need register 65536, so the span is refused even though each
    // number is in range on its own.
    QTest::newRow("registers past 65535")
        << "-a 1 raw read 65535 2"
        << "krt660: 2 register(s) from 65535 run past the last address, 65535\n";
    QTest::newRow("value above 16 bits")
        << "-a 1 raw write 0x258 65536"
        << "krt660: VALUE \"65536\" is not -32768 to 65535" + numbers;
    QTest::newRow("value below 16 bits")
        << "-a 1 raw write 0x258 3950 -32769"
        << "krt660: VALUE \"-32769\" is not -32768 to 65535" + numbers;
    // A minus after 0x is refused: a negative value can only be given in decimal, as -15 in
    // rawFrames.
    QTest::newRow("signed hex value") << "-a 1 raw write 0x258 0x-1"
                                      << "krt660: VALUE \"0x-1\" is not -32768 to 65535" + numbers;
    // With no -a the station is 0, and a write to it is only accepted with --broadcast.
    QTest::newRow("write to broadcast without --broadcast")
        << "raw write 0x258 3950"
        << "krt660: a write to station 0 (broadcast) is carried out by every module on the "
           "line: give a station with -a, or --broadcast to write them all\n";
    QTest::newRow("write to a list of stations")
        << "-a 1,2 raw write 0x258 3950"
        << "krt660: a write goes to one station; -a lists 2\n";
}

void tst_E2eCliRaw::badInputSendsNothing()
{
    QFETCH(QString, arguments);
    QFETCH(QString, err);
    CliFixture cli({QStringLiteral("--log")});
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));

    const CliRun run = cli.run(arguments.split(QLatin1Char(' ')));

    QCOMPARE(run.err, err);
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.out, QString());
    // No frame reached the simulator, so each of these refusals happens before anything is sent;
    // every one ends with exit code 2 and an empty stdout.
    QCOMPARE(FramesBeforeMarker(cli), 0);
}

void tst_E2eCliRaw::traceShowsTheFramesOnTheLine_data()
{
    QTest::addColumn<QString>("fault"); // empty: none
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("sent"); // tx lines of the trace, in order

    // The sent column holds only the trace's tx frames; the replies are checked against the
    // simulator's log in the test.
    QTest::newRow("read temps") << QString() << "-a 1 --trace read temps" << 0
                                << QStringList{"01 03 00 28 00 08 C4 04"};
    QTest::newRow("raw write, the option after the command")
        << QString() << "-a 1 raw write 500 -15 0x14 --trace" << 0
        << QStringList{"01 10 01 F4 00 02 04 FF F1 00 14 91 60"};
    // The simulator drops one reply, so the same request is traced twice and the run still ends
    // with exit code 0.
    QTest::newRow("a reply lost, the retry answered")
        << "set fault drop-reply 1"
        << "-a 1 --timeout 300 --retries 1 --trace read temps" << 0
        << QStringList{"01 03 00 28 00 08 C4 04", "01 03 00 28 00 08 C4 04"};
    // Under --retries 0, a reply with a bad check ends the run after one tx line with exit code 4.
    QTest::newRow("a damaged reply") << "set fault damage-crc"
                                     << "-a 1 --timeout 300 --retries 0 --trace raw read 0x21" << 4
                                     << QStringList{"01 03 00 21 00 01 D4 00"};
}

// "    12.345 ms  PORT  tx 01 03 ..." as {ms, "tx 01 03 ..."}; other lines left out.
std::vector<std::pair<double, QString>> TracedFrames(const QString &err, const QString &port)
{
    // A line matches only when it has milliseconds with three decimals, the escaped port name,
    // then tx or rx and upper-case byte pairs. The multiline option anchors ^ and $ at each line,
    // so other stderr messages are skipped. E.g. "    12.345 ms  PORT  rx 01 03" gives {12.345,
    // "rx 01 03"}.
    const QRegularExpression line(
        QStringLiteral("^ *(\\d+\\.\\d{3}) ms  %1  ((tx|rx)( [0-9A-F]{2})+)$")
            .arg(QRegularExpression::escape(port)),
        QRegularExpression::MultilineOption);
    std::vector<std::pair<double, QString>> frames;
    for (auto match = line.globalMatch(err); match.hasNext();) {
        const QRegularExpressionMatch next = match.next();
        // Group 1 is the time and group 2 the direction with its bytes; the inner groups are not
        // kept.
        frames.emplace_back(next.captured(1).toDouble(), next.captured(2));
    }
    return frames;
}

// The simulator's log seen from the tool: what it received was sent.
QStringList AsTheToolSawThem(const QStringList &logged)
{
    QStringList frames;
    // The simulator logs from its own side, so its rx is the tool's tx and the reverse; mid(2)
    // keeps the space and bytes, e.g. "rx 01 03" becomes "tx 01 03". Any entry not starting with
    // rx becomes rx.
    for (const QString &frame : logged)
        frames << (frame.startsWith(QLatin1String("rx")) ? QStringLiteral("tx")
                                                         : QStringLiteral("rx")) +
                      frame.mid(2);
    return frames;
}

void tst_E2eCliRaw::traceShowsTheFramesOnTheLine()
{
    QFETCH(QString, fault);
    QFETCH(QString, arguments);
    QFETCH(int, exitCode);
    QFETCH(QStringList, sent);
    CliFixture cli({QStringLiteral("--log")});
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));
    // An empty fault leaves the simulator as started; otherwise the command must be accepted
    // before the tool runs.
    if (!fault.isEmpty())
        QVERIFY(cli.sim().command(fault));

    const CliRun run = cli.run(arguments.split(QLatin1Char(' ')));
    const auto traced = TracedFrames(run.err, cli.link());
    QStringList tracedFrames, tracedSent;
    for (const auto &frame : traced) {
        tracedFrames << frame.second;
        // mid(3) drops "tx " so that the list holds bytes alone, in the form of the sent column.
        if (frame.second.startsWith(QLatin1String("tx ")))
            tracedSent << frame.second.mid(3);
    }

    // QVERIFY2 rather than QCOMPARE, so that a wrong exit code prints the whole trace.
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.err));
    QCOMPARE(tracedSent, sent);
    // Every traced frame, in both directions, must match the simulator's log as seen from the
    // tool's side; the comparison is retried for up to 10 s until it holds.
    QTRY_COMPARE_WITH_TIMEOUT(AsTheToolSawThem(LoggedFrames(cli.sim().log())), tracedFrames, 10000);
    // The times in the trace never go backwards from one frame to the next.
    for (size_t i = 1; i < traced.size(); ++i)
        QVERIFY2(traced[i - 1].first <= traced[i].first, qPrintable(run.err));
}

QTEST_GUILESS_MAIN(tst_E2eCliRaw)
#include "tst_e2e_cli_raw.moc"
