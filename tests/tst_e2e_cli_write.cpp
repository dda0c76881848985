// The krt660 program end to end, write: values read back, the line settings followed, and broadcast
// writes: real serial layer, the module simulator on pseudo-terminals.
#include "clifixture.h"

#include <QTest>

// Runs the krt660 command-line program against the module simulator and checks three things for
// each write: what it prints, its exit code, and what a later read finds. Each test builds its own
// CliFixture, or a BusFixture where stations 1 and 2 both answer. The write and the read run one
// after the other against that fixture, so the read sees what the write left. Simulator commands
// sent through sim().command() before a run shape the replies that run gets.
class tst_E2eCliWrite : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void writesReadBack_data();
    void writesReadBack();
    void writeLineFollow();
    void partialWriteLineSaysWhereTheModuleIs();
    void busWritesToBroadcastOnlyWhenAsked();
    void writeAddressAsksTheStationFirst_data();
    void writeAddressAsksTheStationFirst();

private:
    PrivateLocks m_locks;
};

void tst_E2eCliWrite::initTestCase()
{
    // If use() fails here, initTestCase fails and Qt Test skips every test of the class.
    QVERIFY(m_locks.use());
}

// The eight values of a CSV reading.
QString CsvValues(const QString &csv)
{
    // Takes the second line, the first data row under the CSV header, and its fields 5 to 12. In a
    // row such as "T,LINK,1,read b,K,3950,...,3950,ok", fields 0 to 4 are time, port, station,
    // command and unit, so 5 to 12 are the eight channel values and the status at 13 is left out.
    return csv.section(QLatin1Char('\n'), 1, 1).section(QLatin1Char(','), 5, 12);
}

void tst_E2eCliWrite::writesReadBack_data()
{
    QTest::addColumn<QString>("write");
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("read");
    QTest::addColumn<QString>("readBack");

    // Uses the default table output, not CSV. The read-back shows channel 3 at 4000 among seven
    // untouched 3950s.
    QTest::newRow("one B value") << "-a 1 write b 3 4000"
                                 << "channel  K     status\nCH3      4000  ok\n"
                                 << "--format csv read b"
                                 << "3950,3950,4000,3950,3950,3950,3950,3950";
    // 40000 is above 32767, the top of a signed 16-bit word, and the write is given --force. The
    // read returns it as 40000, unsigned.
    QTest::newRow("B value above a signed word, as the module keeps it")
        << "-a 1 --format csv write b 8 40000 --force"
        << "time,port,station,command,unit,channel,value,status\nT,LINK,1,write b,K,CH8,40000,ok\n"
        << "--format csv read b"
        << "3950,3950,3950,3950,3950,3950,3950,40000";
    // 12.5 lies beyond 10.00, so --force is given. Offsets print with two decimals, so the written
    // value shows as 12.50.
    QTest::newRow("offset beyond 10.00, forced")
        << "-a 1 --format csv write offset 2 12.5 --force"
        << "time,port,station,command,unit,channel,value,status\n"
           "T,LINK,1,write offset,°C,CH2,12.50,ok\n"
        << "--format csv read offsets"
        << "0.00,12.50,0.00,0.00,0.00,0.00,0.00,0.00";
    // With --broadcast and no -a, the output names station 0 and channel all. The later read finds
    // -0.15 in all eight offsets.
    QTest::newRow("all offsets, json")
        << "--format json write offset all -0.15 --broadcast"
        << "{\"time\":\"T\",\"port\":\"LINK\",\"station\":0,\"command\":\"write offset\","
           "\"unit\":\"°C\",\"channel\":\"all\",\"value\":-0.15,\"status\":\"ok\"}\n"
        << "--format csv read offsets"
        << "-0.15,-0.15,-0.15,-0.15,-0.15,-0.15,-0.15,-0.15";
    // The address is written by broadcast, and the read goes to -a 7. It finds the factory B
    // values there, so the module answers at its new address.
    QTest::newRow("station address by broadcast, then addressed by it")
        << "--broadcast --retries 0 --timeout 300 --format csv write address 7"
        << "time,port,station,command,station_address,status\nT,LINK,0,write address,7,ok\n"
        << "-a 7 --format csv read b" << kFactoryBValues;
}

void tst_E2eCliWrite::writesReadBack()
{
    QFETCH(QString, write);
    QFETCH(QString, written);
    QFETCH(QString, read);
    QFETCH(QString, readBack);
    CliFixture cli;
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));

    // Arguments are split on single spaces, so a data row can hold no quoted argument and no
    // doubled space.
    const CliRun writeRun = cli.run(write.split(QLatin1Char(' ')));
    const CliRun readRun = cli.run(read.split(QLatin1Char(' ')));

    // Only a write that moves the module says how to reach it now.
    const QString told = write.contains(QLatin1String("write address"))
                             ? QStringLiteral("krt660: now: krt660 -p %1 -a 7 -b 9600 --parity "
                                              "none --stop 1 ...\n")
                                   .arg(cli.link())
                             : QString();
    // The expected hint names cli.link(), the pseudo-terminal this fixture opened, and every row
    // except the address row must leave stderr empty.
    QCOMPARE(writeRun.err, told);
    QCOMPARE(writeRun.exitCode, 0);
    // The expected row holds T in the time field, and LINK is replaced with the fixture's port
    // name before comparing.
    QCOMPARE(Timeless(writeRun.out), QString(written).replace(QLatin1String("LINK"), cli.link()));
    QCOMPARE(readRun.exitCode, 0);
    // Only the eight values are compared, so the time, port and status of the read's row do not
    // matter.
    QCOMPARE(CsvValues(readRun.out), readBack);
}

void tst_E2eCliWrite::writeLineFollow()
{
    CliFixture cli;
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));

    // Asks for 57600 baud, even parity and 1.5 stop bits with --follow. The hint and the line
    // field report 8E2, two stop bits, while stop_bits in the JSON stays 1.5.
    const CliRun run =
        cli.run(words("-a 1 --format json write line --to-baud 57600 --to-parity even "
                      "--to-stop 1.5 --follow"));
    // Opens at the settings the hint gives. Exit code 0 here shows the module answers at 57600
    // 8E2.
    const CliRun after = cli.run(words("-b 57600 --parity even --stop 2 --format csv read b"));

    QCOMPARE(run.err,
             QStringLiteral("krt660: now: krt660 -p %1 -a 1 -b 57600 --parity even --stop 2 ...\n")
                 .arg(cli.link()));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(
        Timeless(run.out),
        QStringLiteral("{\"time\":\"T\",\"port\":\"%1\",\"station\":1,\"command\":\"write line\","
                       "\"line\":\"57600 8E2\",\"unit\":\"\",\"station_address\":1,"
                       "\"baud_rate\":57600,\"parity\":\"even\",\"stop_bits\":1.5,"
                       "\"module_temperature\":25.3,\"random_number\":4242,\"status\":\"ok\"}\n")
            .arg(cli.link()));
    QCOMPARE(after.exitCode, 0);
}

void tst_E2eCliWrite::partialWriteLineSaysWhereTheModuleIs()
{
    CliFixture cli;
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));
    // The stop bits are echoed; the parity is written, its echo lost.
    QVERIFY(cli.sim().command(QStringLiteral("set fault drop-reply 1 after 1")));

    // The expected message puts the stop bits first. Stop bits 2 is confirmed and parity even is
    // not; the run ends with exit code 4 and nothing on stdout.
    const CliRun run = cli.run(words("-a 1 --timeout 200 write line --to-stop 2 --to-parity even"));
    // This read at even parity and two stop bits succeeds, so the parity reached the module
    // although its echo never came back.
    const CliRun after = cli.run(words("--parity even --stop 2 --format csv read b"));

    QCOMPARE(run.exitCode, 4);
    QCOMPARE(run.out, QString());
    // endsWith allows anything the run prints before the final summary line.
    QVERIFY2(run.err.endsWith(QLatin1String("krt660: write line: written: stop bits 2; not "
                                            "confirmed: parity even; the module now answers at "
                                            "9600 8E2\n")),
             qPrintable(run.err));
    QCOMPARE(after.exitCode, 0);
}

void tst_E2eCliWrite::busWritesToBroadcastOnlyWhenAsked()
{
    BusFixture bus;
    QVERIFY2(bus.ready(), qPrintable(bus.error()));

    // Without -a or --broadcast the write is aimed at station 0 and refused with exit code 2.
    const CliRun refused = bus.run(words("write address 5"));
    // Counted before the next run, so the zero belongs to the refusal alone. The simulator log is
    // kept so a failure can show it.
    const int framesOfRefusal = FramesBeforeMarker(bus);
    const QString logAfterRefusal = bus.sim().log();
    // --retries 0 means the garbled echo is not asked for again.
    const CliRun asked = bus.run(words("--broadcast --retries 0 --timeout 300 write b all 3900"));
    const CliRun readBack = bus.run(words("-a 1,2 --format csv read b"));

    QCOMPARE(refused.exitCode, 2);
    QVERIFY(refused.err.startsWith(QLatin1String("krt660: write address to station 0")));
    QVERIFY2(framesOfRefusal == 0, qPrintable(logAfterRefusal));
    // Both carry the write out; their echoes collide.
    QCOMPARE(asked.exitCode, 4);
    QVERIFY2(asked.err.contains(QLatin1String("several modules may have answered")),
             qPrintable(asked.err));
    QCOMPARE(readBack.exitCode, 0);
    // Both stations report 3900 in all eight channels, so the broadcast took effect on each
    // despite exit code 4.
    QCOMPARE(
        RowsAfterTime(readBack.out).mid(1),
        QStringList({QStringLiteral("1,read b,K,3900,3900,3900,3900,3900,3900,3900,3900,ok"),
                     QStringLiteral("2,read b,K,3900,3900,3900,3900,3900,3900,3900,3900,ok")}));
}

void tst_E2eCliWrite::writeAddressAsksTheStationFirst_data()
{
    QTest::addColumn<QString>("fault"); // a simulator command before the run; empty: none
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("err");
    QTest::addColumn<QStringList>("requests"); // on the line, in order

    // The two requests a refused run must send; a refused run sends no write after them. The
    // frames are compared as text.
    const QString identityAt2 = QStringLiteral("02 03 00 00 00 05 85 FA");
    const QString randomAt2 = QStringLiteral("02 03 00 21 00 01 D4 33");
    // Station 2 answers normally, so the run stops with exit code 1 before any write, and the
    // message names the module it found there.
    QTest::newRow("occupied: refused, nothing written")
        << QString() << "-a 1 --retries 0 --timeout 300 write address 2" << 1
        << "krt660: station 2 already answers: module 54698; readdress that module first, or "
           "give --force to write anyway\n"
        << QStringList{identityAt2, randomAt2};
    // The simulator answers station 2 with an exception. This still counts as occupied: same
    // message, same two requests.
    QTest::newRow("an exception counts as an answer")
        << "set fault exception-reply 2:1"
        << "-a 1 --retries 0 --timeout 300 write address 2" << 1
        << "krt660: station 2 already answers: module 54698; readdress that module first, or "
           "give --force to write anyway\n"
        << QStringList{identityAt2, randomAt2};
    // With damaged CRCs the reply cannot be read, yet it still shows something is there. The
    // message then names a damaged reply instead of a module.
    QTest::newRow("damaged replies count: something is there")
        << "set fault damage-crc"
        << "-a 1 --retries 0 --timeout 300 write address 2" << 1
        << "krt660: station 2 already answers: a damaged reply (two modules at one address?); "
           "readdress that module first, or give --force to write anyway\n"
        << QStringList{identityAt2, randomAt2};
    // No module answers at 5, so three requests follow in order: the check, the write and the
    // read-back at the new address. The hint on stderr names address 5.
    QTest::newRow("free: written, read back at the new address")
        << QString() << "-a 1 --retries 0 --timeout 300 write address 5" << 0
        << "krt660: now: krt660 -p LINK -a 5 -b 9600 --parity none --stop 1 ...\n"
        << QStringList{QStringLiteral("05 03 00 00 00 05 84 4D"),
                       QStringLiteral("01 06 00 1E 00 05 29 CF"),
                       QStringLiteral("05 03 00 1E 00 06 A4 4A")};
}

// Two modules at one address can be parted only by unplugging one: a station
// that answers in any way is not written over.
void tst_E2eCliWrite::writeAddressAsksTheStationFirst()
{
    QFETCH(QString, fault);
    QFETCH(QString, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, err);
    QFETCH(QStringList, requests);
    BusFixture bus;
    QVERIFY2(bus.ready(), qPrintable(bus.error()));
    if (!fault.isEmpty())
        QVERIFY(bus.sim().command(fault));

    const CliRun run = bus.run(arguments.split(QLatin1Char(' ')));
    // Cleared only after the run, so the fault shapes every reply that run gets.
    QVERIFY(bus.sim().command(QStringLiteral("clear faults")));
    const QStringList sent = RequestsBeforeMarker(bus);

    QCOMPARE(run.err, QString(err).replace(QLatin1String("LINK"), bus.link()));
    QCOMPARE(run.exitCode, exitCode);
    // The whole request list must match in order, so an extra write in a refused case fails here.
    QCOMPARE(sent, requests);
}

QTEST_GUILESS_MAIN(tst_E2eCliWrite)
#include "tst_e2e_cli_write.moc"
