// The krt660 program end to end: real serial layer, the module simulator on
// pseudo-terminals, every command and format, every exit code.
#include "clifixture.h"
#include "e2e.h"

#include "serial/portlock.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

#include <sys/stat.h>

namespace {

// One CSV record of `read b` at station 0: the header and the row.
QString BValuesCsv(const QString &port, const QString &values, int station = 0)
{
    // The header line and one data row, with T in the time field and status ok. The values are
    // pasted in as one string, so callers pass all eight comma-joined B values. For example,
    // kFactoryBValues with port P gives the row "T,P,0,read b,K,3950,...,3950,ok".
    return QStringLiteral("time,port,station,command,unit,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,status\n"
                          "T,%1,%2,read b,K,%3,ok\n")
        .arg(port)
        .arg(station)
        .arg(values);
}

// The B values a simulated module reads back when no test has written to it. Later reads are
// compared with these to show that a fault or a late reply left the module's values alone.
const QString kFactoryBValues = QStringLiteral("3950,3950,3950,3950,3950,3950,3950,3950");

// The rows of CSV output from their third field on (after time and port).
QStringList RowsAfterTime(const QString &csv)
{
    // Splitting with SkipEmptyParts means the trailing newline adds no row, so a two-line output
    // gives exactly two entries.
    QStringList rows;
    // section(',', 2) keeps everything from the third field to the end.
    // "T,/dev/pts/4,0,watch,°C,..." becomes "0,watch,°C,...", and the header
    // "time,port,station,..." becomes kWatchHeader.
    for (const QString &line : csv.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        rows << line.section(QLatin1Char(','), 2);
    // The header stays in the list as its first entry, which is why callers compare against
    // kWatchHeader or drop it with mid(1).
    return rows;
}

// The simulator's default readings as watch prints them: tenths of a degree, and CH8 empty because
// the module reports that channel as an error (the table shows "error" for it).
const QString kGoodRow = QStringLiteral("0,watch,°C,25.1,25.0,25.0,-5.0,37.5,-20.0,100.0,,ok");
// Station 0 and watch with eight empty channel fields, ending in a comma. Tests append the status
// word, so kFailedRow + "no reply" is a whole failed row.
const QString kFailedRow = QStringLiteral("0,watch,°C,,,,,,,,,");
// The CSV header after RowsAfterTime has cut off its time and port fields.
const QString kWatchHeader =
    QStringLiteral("station,command,unit,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,status");

// No lock file for the device, and the port opens for the next program:
// the line was handed back whole.
void VerifyPortReleased(const QString &device)
{
    // A lock file left in the folder would make the next program see the port as held. The path is
    // built the same way the tool names it, from the lock directory and the device.
    QVERIFY(!QFile::exists(PortLock::DefaultLockDirectory() + QLatin1Char('/') +
                           PortLock::LockFileName(device)));
    // A fresh opener, mapped so that its station 1 is the device. sio_open returning 0 is taken as
    // a successful open, as elsewhere in these tests.
    PosixSerialRoutines next(PortMap({{1, device}}));
    QCOMPARE(next.sio_open(1), 0);
}

// The frames the simulator logged as received: its lines
// "<ms since start> ms  <HH:mm:ss.zzz>  rx <bytes>".
int ReceivedFrames(const QString &log)
{
    // Compiled once and reused on every poll. With MultilineOption, ^ matches at each line start,
    // so each "rx" line counts once. The leading spaces allow right-aligned millisecond counts
    // such as "  12.345 ms  10:00:01.004  rx ...".
    static const QRegularExpression received(
        QStringLiteral("^ *\\d+\\.\\d{3} ms  \\d\\d:\\d\\d:\\d\\d\\.\\d{3}  rx "),
        QRegularExpression::MultilineOption);
    // count() returns a qsizetype. The log is far shorter than an int's range, so the cast loses
    // nothing here.
    return static_cast<int>(log.count(received));
}

// Waits until the simulator has logged a received frame.
bool AwaitRequest(SimProcess &sim)
{
    // qWaitFor keeps the event loop running while it polls, so the simulator's log keeps growing.
    // It gives up after 10 s and returns false, which callers pass to QVERIFY. Every caller starts
    // the simulator with --log.
    return QTest::qWaitFor([&sim] { return ReceivedFrames(sim.log()) > 0; }, 10000);
}

} // namespace

// QTest runs each private slot as a test in declaration order. A slot with a _data partner runs
// once per row that the partner adds, with QFETCH reading that row's columns.
class tst_E2eCli : public QObject {
    Q_OBJECT

private slots:
    // Runs once before every other slot, so all later tests and the processes they start share one
    // lock folder.
    void initTestCase();
    void reads_data();
    void reads();
    void resistanceAtItsCeilingHintsAtWide_data();
    void resistanceAtItsCeilingHintsAtWide();
    void versionOfTheProject();
    void otherProgramsShowTheSameVersion_data();
    void otherProgramsShowTheSameVersion();
    void writesReadBack_data();
    void writesReadBack();
    void refusedBeforeSending_data();
    void refusedBeforeSending();
    void checkBand_data();
    void checkBand();
    void moduleFaults_data();
    void moduleFaults();
    void portHeldByAnotherProgram();
    void lockFileThatIsNoLockIsNamed();
    void raceForAPortHasOneWinner();
    void readRacingPortsNeverFails();
    void absentPort();
    void rememberedPortAndRate();
    void portsListsMapAndState();
    void writeLineFollow();
    void scanFindsModulesAtTheirSettings();
    void scanFindingNothing();
    void busReadsEachStationLabelled_data();
    void busReadsEachStationLabelled();
    void busWorstOutcomeOfTheStations();
    void busBroadcastReadCollides();
    void busWritesToBroadcastOnlyWhenAsked();
    void busScanFindsEveryStationInPortOrder();
    void watchWritesCsvRows();
    void busWatchReadsEachStationPerSlot();
    void busWatchEndsWhenOneStationFailsInARow();
    void watchEndsCleanlyOnCtrlC();
    void watchGoesOnThroughFailures();
    void watchEndsAfterMaxFailures();
    void watchEndsWhenTheLineIsLost();
    void lineLostDuringAnExchange_data();
    void lineLostDuringAnExchange();
    void stopSignalsCleanUp_data();
    void stopSignalsCleanUp();
    void closedOutputEndsWatchQuietly();
    void outputThatCannotBeWritten_data();
    void outputThatCannotBeWritten();
    void lateReplyDoesNotReachTheNextProcess();
    void partialWriteLineSaysWhereTheModuleIs();
    void helpWithExamples_data();
    void helpWithExamples();

private:
    // A temporary folder made when the test object is built and removed with it. Every lock file
    // of the run lands here instead of the system's lock directory.
    QTemporaryDir m_locks;
};

// The lock files of the test and of every program it starts stay in a
// private folder.
void tst_E2eCli::initTestCase()
{
    // isValid() is false when the folder could not be created; the lock variable below would then
    // point nowhere.
    QVERIFY(m_locks.isValid());
    // Set in this process's environment before any tool starts. Started processes inherit it, and
    // lockFileThatIsNoLockIsNamed depends on that: it plants its FIFO under m_locks.path() and
    // expects the tool to find it there.
    qputenv("KRT660_LOCK_DIR", QFile::encodeName(m_locks.path()));
}

void tst_E2eCli::reads_data()
{
    // Each row holds the arguments, split on single spaces, and the exact stdout expected. LINK
    // stands where the pseudo-terminal's path appears.
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("output");

    // The table pads the channel column and writes an error mark for a channel the module flags,
    // here CH8.
    QTest::newRow("temps, table")
        << "read temps"
        << "channel  °C\n"
           "CH1      25.1\nCH2      25.0\nCH3      25.0\nCH4      -5.0\n"
           "CH5      37.5\nCH6      -20.0\nCH7      100.0\nCH8      error\n";
    // In JSON, numbers lose their trailing zeros (25.00 becomes 25) and the flagged channel
    // becomes null. --fine shows the hundredths that the plain read rounds away, e.g. CH3 24.95
    // against 25.0.
    QTest::newRow("temps fine, json")
        << "--format json read temps --fine"
        << "{\"time\":\"T\",\"port\":\"LINK\",\"station\":0,\"command\":\"read temps --fine\","
           "\"unit\":\"°C\",\"CH1\":25.1,\"CH2\":25,\"CH3\":24.95,\"CH4\":-5,\"CH5\":37.5,"
           "\"CH6\":-20,\"CH7\":100,\"CH8\":null,\"status\":\"ok\"}\n";
    // CSV keeps two decimals under --fine and leaves the flagged channel's field empty before the
    // status.
    QTest::newRow("temps fine, csv: one row per reading, the module's error mark empty")
        << "read temps --fine --format csv"
        << "time,port,station,command,unit,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,status\n"
           "T,LINK,0,read temps --fine,°C,25.10,25.00,24.95,-5.00,37.50,-20.00,100.00,,ok\n";
    // --wide reads 32-bit registers, so CH6 shows 105385 Ω, above the 65535 a 16-bit register
    // holds, and the open CH8 is null.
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
    // The settings table aligns its value column after the longest setting name, "module
    // temperature °C".
    QTest::newRow("settings, table") << "-a 1 read settings"
                                     << "setting                value\n"
                                        "station address        1\n"
                                        "baud rate              9600\n"
                                        "parity                 none\n"
                                        "stop bits              1\n"
                                        "module temperature °C  25.3\n"
                                        "random number          4242\n";
    // Setting names become snake_case keys. unit is an empty string, because settings carry no
    // single unit.
    QTest::newRow("settings, json: numbers as numbers, enums in lower case")
        << "--format json read settings"
        << "{\"time\":\"T\",\"port\":\"LINK\",\"station\":0,\"command\":\"read settings\","
           "\"unit\":\"\",\"station_address\":1,\"baud_rate\":9600,\"parity\":\"none\","
           "\"stop_bits\":1,\"module_temperature\":25.3,\"random_number\":4242,"
           "\"status\":\"ok\"}\n";
}

void tst_E2eCli::reads()
{
    QFETCH(QString, arguments);
    QFETCH(QString, output);
    // A new fixture for each row, whose setup error, when not empty, is printed by the QVERIFY2
    // below.
    CliFixture cli;
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));

    // Plain split on ' ': the row strings must hold single spaces and no quoting, or the tool
    // would get empty or joined arguments.
    const CliRun run = cli.run(arguments.split(QLatin1Char(' ')));

    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 0);
    // The expected text carries T in the time field and LINK for the port. The port is swapped for
    // this fixture's link on a copy, so the fetched row stays as it was.
    QCOMPARE(Timeless(run.out), QString(output).replace(QLatin1String("LINK"), cli.link()));
}

void tst_E2eCli::resistanceAtItsCeilingHintsAtWide_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("hint");

    // CH6 (105385 Ω) does not fit 16 bits; CH8 is open.
    QTest::newRow("16-bit: a hint on stderr")
        << "--format csv read res"
        << "T,LINK,0,read res,Ω,9956,10000,10022,44026,5868,65535,698,65535,ok\n"
        << "krt660: read res: CH6, CH8 at 65535 Ω, the most the 16-bit registers hold; read res "
           "--wide gives resistances above it\n";
    // Under --wide, CH6 has its real value and CH8 is empty. The empty hint column asserts that
    // stderr stays empty.
    QTest::newRow("32-bit: no hint")
        << "--format csv read res --wide"
        << "T,LINK,0,read res --wide,Ω,9956,10000,10022,44026,5868,105385,698,,ok\n"
        << "";
}

void tst_E2eCli::resistanceAtItsCeilingHintsAtWide()
{
    QFETCH(QString, arguments);
    QFETCH(QString, output);
    QFETCH(QString, hint);
    CliFixture cli;
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));

    const CliRun run = cli.run(words(qPrintable(arguments)));

    QCOMPARE(run.exitCode, 0);
    // section('\n', 1) drops the header line, so only the data row and the trailing newline are
    // compared.
    QCOMPARE(Timeless(run.out).section(QLatin1Char('\n'), 1),
             QString(output).replace(QLatin1String("LINK"), cli.link()));
    // Exact stderr: the hint must be the only thing there, and the 32-bit row must print nothing.
    QCOMPARE(run.err, hint);
}

void tst_E2eCli::versionOfTheProject()
{
    CliFixture cli;

    // --version needs no port, so the fixture's simulator plays no part in this run.
    const CliRun run = cli.runRaw({QStringLiteral("--version")});

    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QStringLiteral("krt660 1.1.0\n"));
    QCOMPARE(run.err, QString());
}

void tst_E2eCli::otherProgramsShowTheSameVersion_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("shown");
    // The program paths are compile-time macros, run directly rather than through the fixture.
    QTest::newRow("simulator") << KRT_SIM_PATH << "krt660-sim 1.1.0\n";
    QTest::newRow("console") << KRT_CONSOLE_PATH << "krt660-console 1.1.0\n";
}

// With no display at all: the console answers --version before it needs one.
void tst_E2eCli::otherProgramsShowTheSameVersion()
{
    QFETCH(QString, program);
    QFETCH(QString, shown);
    // A plain QProcess, so that the environment can be stripped of every display before start.
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // With no X or Wayland display and the xcb platform forced, a program that set up its GUI
    // first could not start its platform plugin. Exit 0 with the version therefore shows that
    // --version is answered before that point.
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    process.setProcessEnvironment(environment);
    process.start(program, {QStringLiteral("--version")});
    // Ten seconds bounds a program that hangs instead of exiting.
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    // Only stdout is compared exactly. Stderr may carry Qt's platform warnings.
    QCOMPARE(QString::fromUtf8(process.readAllStandardOutput()), shown);
}

void tst_E2eCli::writesReadBack_data()
{
    // Each row writes, then reads with a second command against the same simulator. readBack is
    // compared with the eight channel values of that read.
    QTest::addColumn<QString>("write");
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("read");
    QTest::addColumn<QString>("readBack");

    // The table form of a write reports the channel, the value with its unit, and the status.
    QTest::newRow("one B value") << "-a 1 write b 3 4000"
                                 << "channel  K     status\nCH3      4000  ok\n"
                                 << "--format csv read b"
                                 << "3950,3950,4000,3950,3950,3950,3950,3950";
    // 40000 is above 32767 but within an unsigned 16-bit register. Reading back 40000, not a
    // negative number, shows that no signed conversion happens on either side.
    QTest::newRow("B value above a signed word, as the module keeps it")
        << "-a 1 --format csv write b 8 40000"
        << "time,port,station,command,unit,channel,value,status\nT,LINK,1,write b,K,CH8,40000,ok\n"
        << "--format csv read b"
        << "3950,3950,3950,3950,3950,3950,3950,40000";
    // --force lets an offset beyond ±10.00 °C through. Output and read-back both show it with two
    // decimals.
    QTest::newRow("offset beyond 10.00, forced")
        << "-a 1 --format csv write offset 2 12.5 --force"
        << "time,port,station,command,unit,channel,value,status\n"
           "T,LINK,1,write offset,°C,CH2,12.50,ok\n"
        << "--format csv read offsets"
        << "0.00,12.50,0.00,0.00,0.00,0.00,0.00,0.00";
    // --broadcast sends to station 0. The channel field holds the string "all" instead of a CHn,
    // and every offset reads back the same.
    QTest::newRow("all offsets, json")
        << "--format json write offset all -0.15 --broadcast"
        << "{\"time\":\"T\",\"port\":\"LINK\",\"station\":0,\"command\":\"write offset\","
           "\"unit\":\"°C\",\"channel\":\"all\",\"value\":-0.15,\"status\":\"ok\"}\n"
        << "--format csv read offsets"
        << "-0.15,-0.15,-0.15,-0.15,-0.15,-0.15,-0.15,-0.15";
    // Readdressing by broadcast, then a read at -a 7 returning the untouched B values, shows that
    // the module now answers at station 7.
    QTest::newRow("station address by broadcast, then addressed by it")
        << "--broadcast --format csv write address 7"
        << "time,port,station,command,station_address,status\nT,LINK,0,write address,7,ok\n"
        << "-a 7 --format csv read b" << kFactoryBValues;
}

// The eight values of a CSV reading.
QString CsvValues(const QString &csv)
{
    return csv.section(QLatin1Char('\n'), 1, 1).section(QLatin1Char(','), 5, 12);
}

void tst_E2eCli::writesReadBack()
{
    QFETCH(QString, write);
    QFETCH(QString, written);
    QFETCH(QString, read);
    QFETCH(QString, readBack);
    // One fixture for both runs, so what the write stores in the simulated module is still there
    // for the read.
    CliFixture cli;
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));

    const CliRun writeRun = cli.run(write.split(QLatin1Char(' ')));
    const CliRun readRun = cli.run(read.split(QLatin1Char(' ')));

    QCOMPARE(writeRun.err, QString());
    QCOMPARE(writeRun.exitCode, 0);
    QCOMPARE(Timeless(writeRun.out), QString(written).replace(QLatin1String("LINK"), cli.link()));
    QCOMPARE(readRun.exitCode, 0);
    // Only the values are compared. The read's header, time and port are left to other tests.
    QCOMPARE(CsvValues(readRun.out), readBack);
}

void tst_E2eCli::refusedBeforeSending_data()
{
    // Each row is a command line the tool must refuse with exit 2 and the exact stderr given,
    // before anything is sent to the line.
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("message");

    // No -a, so this write would go to station 0. Yet the channel error is reported, not the
    // broadcast refusal: argument checks come first.
    QTest::newRow("channel 9") << "write b 9 3950"
                               << "krt660: channel \"9\" is not 1 to 8 or all\n";
    QTest::newRow("B value not a number")
        << "-a 1 write b 1 x"
        << "krt660: B value \"x\" is not a whole number (1 to 65535): the module keeps a B value "
           "as an unsigned 16-bit number, and a thermistor's B is above 0\n";
    QTest::newRow("B value negative")
        << "-a 1 write b 1 -5"
        << "krt660: B value \"-5\" is out of range (1 to 65535): the module keeps a B value as "
           "an unsigned 16-bit number, and a thermistor's B is above 0\n";
    QTest::newRow("B value 0")
        << "-a 1 write b all 0"
        << "krt660: B value \"0\" is out of range (1 to 65535): the module keeps a B value as "
           "an unsigned 16-bit number, and a thermistor's B is above 0\n";
    // The refusal echoes the value with two decimals (-10.50) and names --force as the way past
    // it.
    QTest::newRow("offset beyond 10.00 without --force")
        << "-a 1 write offset 2 -10.5"
        << "krt660: offset -10.50 °C is beyond -10.00 to +10.00 °C, the range the console gives "
           "for an offset: a larger one is more likely a typing error than a calibration; give "
           "--force to write it anyway\n";
    // 400 lies outside the register's range, and that message wins over both the missing -a and
    // --force.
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
    // An empty message means only that stderr must be exactly one line; its wording is left open.
    QTest::newRow("calibrate without a reference") << "-a 1 calibrate"
                                                   << "";
    QTest::newRow("records: a verdict") << "records --verdict maybe"
                                        << "krt660: --verdict \"maybe\" is not pass or fail\n";
    QTest::newRow("station address 0") << "write address 0"
                                       << "krt660: station address \"0\" is out of range (1 to "
                                          "247)\n";
    // -a accepts 0 to 247, single or as a range. The message quotes the whole option and then the
    // offending item.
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
    QTest::newRow("rate 43000 for the module")
        << "write line --to-baud 43000"
        << "krt660: --to-baud \"43000\" is not a rate of the module (600 1200 2400 4800 9600 "
           "19200 38400 56000 57600 115200)\n";
    // 56000 is a rate the module knows, but it is refused here because, without --follow, the PC
    // could not reach the module at the new rate afterwards.
    QTest::newRow("rate the PC cannot set, without --follow")
        << "write line --to-parity even --to-baud 56000"
        << "krt660: --to-baud \"56000\": the PC's serial line cannot be set to 56000 bit/s, so "
           "the module would be left out of reach\n";
    QTest::newRow("no line setting") << "write line"
                                     << "krt660: write line needs --to-baud, --to-parity or "
                                        "--to-stop\n";
    // The band must read LOW:HIGH with LOW not above HIGH, so 26:25 fails even though both ends
    // are in range.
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
                                        "ports, check, calibrate, records, scan, watch "
                                        "(see krt660 --help)\n";
    QTest::newRow("unknown read command")
        << "read everything"
        << "krt660: unknown command \"read everything\"; read commands: temps, res, b, offsets, "
           "settings (see krt660 --help)\n";
    QTest::newRow("unknown write command")
        << "-a 1 write bvalue 1 3950"
        << "krt660: unknown command \"write bvalue\"; write commands: b, offset, address, line "
           "(see krt660 --help)\n";
    // An empty string split with SkipEmptyParts gives an empty list, so the tool is started with
    // no arguments at all.
    QTest::newRow("no command") << ""
                                << "krt660: no command given; commands: read, write, ports, check, "
                                   "calibrate, records, scan, watch (see "
                                   "krt660 --help)\n";
}

void tst_E2eCli::refusedBeforeSending()
{
    QFETCH(QString, arguments);
    QFETCH(QString, message);
    // --log makes the simulator record every frame it receives, which is what the check at the end
    // counts.
    CliFixture cli({QStringLiteral("--log")});
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));

    const CliRun run = cli.run(arguments.split(QLatin1Char(' '), Qt::SkipEmptyParts));

    // Exit 2 and an empty stdout for every refusal.
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.out, QString());
    if (message.isEmpty())
        QCOMPARE(run.err.count(QLatin1Char('\n')), 1);
    else
        QCOMPARE(run.err, message);
    // A short pause, so that a frame that had been sent would have reached the simulator's log
    // before it is read.
    QTest::qWait(50);
    // Zero received frames proves the refusal happened before the serial line was used.
    QVERIFY2(ReceivedFrames(cli.sim().log()) == 0, qPrintable(cli.sim().log()));
}

void tst_E2eCli::checkBand_data()
{
    // temps feeds the simulator's --temps option, with "open" for an open channel. An empty band
    // runs check with its default band.
    QTest::addColumn<QString>("temps");
    QTest::addColumn<QString>("band");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");

    // The record from CH1 on: the channels, band_low, band_high, pass,
    // failed, status.
    QTest::newRow("all inside, ends included")
        << "24.95,25.05,25.00,24.95,25.05,25.00,24.99,25.01"
        << "" << 0 << "24.95,25.05,25.00,24.95,25.05,25.00,24.99,25.01,24.95,25.05,true,,ok";
    // 25.06 is 0.01 above the default top, so CH4 is listed as failed and the exit code is 1.
    QTest::newRow("one just outside")
        << "25.00,25.00,25.00,25.06,25.00,25.00,25.00,25.00"
        << "" << 1 << "25.00,25.00,25.00,25.06,25.00,25.00,25.00,25.00,24.95,25.05,false,CH4,ok";
    // An open channel has an empty value and fails even inside a wide band.
    QTest::newRow("open channel fails")
        << "25.00,25.00,25.00,25.00,25.00,25.00,25.00,open"
        << "20:30" << 1 << "25.00,25.00,25.00,25.00,25.00,25.00,25.00,,20.00,30.00,false,CH8,ok";
    QTest::newRow("wider band") << "30.00,30.00,30.00,30.00,30.00,30.00,30.00,30.00"
                                << "29.5:30.5" << 0
                                << "30.00,30.00,30.00,30.00,30.00,30.00,30.00,30.00,29.50,30.50,"
                                   "true,,ok";
}

void tst_E2eCli::checkBand()
{
    QFETCH(QString, temps);
    QFETCH(QString, band);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    CliFixture cli({QStringLiteral("--temps"), temps});
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));

    QStringList arguments{QStringLiteral("--format"), QStringLiteral("csv"),
                          QStringLiteral("check")};
    // --band is added only when the row gives one, so the empty rows really use the default.
    if (!band.isEmpty())
        arguments << QStringLiteral("--band") << band;
    const CliRun run = cli.run(arguments);

    QCOMPARE(run.out.section(QLatin1Char('\n'), 1, 1).section(QLatin1Char(','), 5), output);
    QCOMPARE(run.exitCode, exitCode);
}

void tst_E2eCli::moduleFaults_data()
{
    // fault is one option for the simulator. options go in front of the read. A non-empty message
    // must be the whole of stderr.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("options");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    // Default retries are enough to get past one damaged reply, so the run still exits 0.
    QTest::newRow("damaged reply, good one on retry") << "--damage-crc=1"
                                                      << "" << 0 << "";
    // --retries 0 means a single attempt. A damaged reply then ends the run with exit 4 and the
    // line settings in the message.
    QTest::newRow("damaged reply, no retries")
        << "--damage-crc=1"
        << "-a 1 --retries 0" << 4
        << "krt660: no valid reply from station 1 on LINK at 9600 8N1 after 1 attempt(s): "
           "damaged reply (CRC or framing)\n";
    // Noise before the reply and a reply arriving in two pieces must both be read correctly on the
    // first attempt, since retries are off.
    QTest::newRow("line noise before the reply") << "--line-noise"
                                                 << "--retries 0" << 0 << "";
    QTest::newRow("reply split in two") << "--split-reply-gap-ms=30"
                                        << "--retries 0" << 0 << "";
    // --retries 1 gives two attempts, which is why the message says 2, each waiting the 100 ms
    // time-out.
    QTest::newRow("silent module")
        << "--drop-reply"
        << "--timeout 100 --retries 1" << 4
        << "krt660: no valid reply from station 0 on LINK at 9600 8N1 after 2 attempt(s): no "
           "reply within 100 ms\n";
    // The reply comes at 300 ms, after the 150 ms time-out, so it counts as no reply.
    QTest::newRow("late reply")
        << "--reply-delay-ms=300"
        << "--timeout 150 --retries 0" << 4
        << "krt660: no valid reply from station 0 on LINK at 9600 8N1 after 1 attempt(s): no "
           "reply within 150 ms\n";
    // An exception reply ends the run with exit 5. The message gives the code in two hex digits
    // and its meaning.
    QTest::newRow("exception")
        << "--exception-reply=2"
        << "" << 5 << "krt660: the module answered with exception 02 (illegal data address)\n";
}

void tst_E2eCli::moduleFaults()
{
    QFETCH(QString, fault);
    QFETCH(QString, options);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    CliFixture cli({fault});
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));

    // SkipEmptyParts turns an empty options string into no arguments, instead of one empty
    // argument in front of the read.
    const CliRun run =
        cli.run(options.split(QLatin1Char(' '), Qt::SkipEmptyParts) + words("--format csv read b"));

    QCOMPARE(run.err, QString(message).replace(QLatin1String("LINK"), cli.link()));
    QCOMPARE(run.exitCode, exitCode);
    // The B values are compared only for runs that succeeded. A failed run's stdout is not checked
    // here.
    if (exitCode == 0)
        QCOMPARE(Timeless(run.out), BValuesCsv(cli.link(), kFactoryBValues));
}

void tst_E2eCli::portHeldByAnotherProgram()
{
    CliFixture cli;
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));
    // The test itself opens the link as its station 1 and keeps it open until the function
    // returns, so the tool finds the port held.
    PosixSerialRoutines holder(PortMap({{1, cli.link()}}));
    QCOMPARE(holder.sio_open(1), 0);

    const CliRun run = cli.run(words("read temps"));

    // Exit 3 is the tool's answer to a port it cannot open.
    QCOMPARE(run.exitCode, 3);
    // The holder is this test process, named by its PID and its program name.
    const QString expected = QStringLiteral("held by PID %1 (%2)")
                                 .arg(QCoreApplication::applicationPid())
                                 .arg(QStringLiteral("tst_e2e_cli"));
    // Only the start and the end are fixed. The device and wording in between are left free.
    QVERIFY2(run.err.startsWith(QStringLiteral("krt660: cannot open ")) &&
                 run.err.endsWith(expected + QLatin1Char('\n')),
             qPrintable(run.err));
}

// A FIFO planted as the port's lock file: read without waiting on it, the
// port is refused and the file named, by the reading commands and the list.
void tst_E2eCli::lockFileThatIsNoLockIsNamed()
{
    CliFixture cli;
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));
    // Maps the link alone as COM1, which is why the ports row below reads COM1.
    cli.mapOnlyCom1();
    const QString lockPath = QDir(m_locks.path()).filePath(PortLock::LockFileName(cli.link()));
    // A FIFO blocks whoever opens it for reading until a writer appears. A tool that opened it as
    // a plain lock file would hang, and the 10 s limits on the runs below catch that.
    QVERIFY(mkfifo(QFile::encodeName(lockPath).constData(), 0644) == 0);
    const QString why =
        QStringLiteral("held by an unknown program: the lock file %1 is not a regular file")
            .arg(lockPath);

    const CliRun read = cli.run(words("read temps"), 10000);
    const CliRun listed = cli.runRaw(words("--format csv ports"), 10000);

    // Removed before the first compare. A failing QCOMPARE returns at once, and the FIFO would
    // otherwise be left for later tests.
    QFile::remove(lockPath);
    QCOMPARE(read.exitCode, 3);
    QCOMPARE(read.err, QStringLiteral("krt660: cannot open %1: %2\n").arg(cli.link(), why));
    QCOMPARE(listed.exitCode, 0);
    // ports does not fail on the odd lock file. It lists the port as in use, with the same reason
    // the read gave.
    QCOMPARE(listed.out, QStringLiteral("command,port,device,description,state,detail\n"
                                        "ports,COM1,%1,,in use,%2\n")
                             .arg(cli.link(), why));
}

// Two reads of one port started at once: one has it, the other is refused
// and names it, round after round. The module's replies come 300 ms late,
// so that the winner still holds the port when the loser has started.
void tst_E2eCli::raceForAPortHasOneWinner()
{
    // Every reply is 300 ms late, so the first tool still holds the port when the second tries to
    // open it.
    CliFixture cli({QStringLiteral("--reply-delay-ms"), QStringLiteral("300")});
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));
    const QStringList read = {QStringLiteral("-p"), cli.link(), QStringLiteral("read"),
                              QStringLiteral("temps")};

    // Which process wins depends on timing, so the race is run 20 times.
    for (int round = 0; round < 20; ++round) {
        std::unique_ptr<QProcess> first = cli.startRaw(read);
        std::unique_ptr<QProcess> second = cli.startRaw(read);
        // PIDs are taken while both processes still run. The loser's message must name the winner
        // by its PID.
        const qint64 pids[2] = {first->processId(), second->processId()};
        const CliRun runs[2] = {CliFixture::finish(*first), CliFixture::finish(*second)};

        const QString record = QStringLiteral("round %1: exits %2, %3; %4 | %5")
                                   .arg(round)
                                   .arg(runs[0].exitCode)
                                   .arg(runs[1].exitCode)
                                   .arg(runs[0].err, runs[1].err);
        // Exactly one of the two exits 0. Both succeeding or both failing breaks the rule.
        QVERIFY2((runs[0].exitCode == 0) != (runs[1].exitCode == 0), qPrintable(record));
        // If run 0 succeeded, the loser is index 1 and the expected holder is pids[0], and the
        // other way round.
        const int loser = runs[0].exitCode == 0 ? 1 : 0;
        // The loser exits 3 and names the winner by PID and program name.
        QVERIFY2(runs[loser].exitCode == 3 &&
                     runs[loser].err.endsWith(
                         QStringLiteral("held by PID %1 (krt660)\n").arg(pids[1 - loser])),
                 qPrintable(record));
    }
}

// Listing the ports looks at them without taking them: a read running at
// the same time never fails for it.
void tst_E2eCli::readRacingPortsNeverFails()
{
    CliFixture cli;
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));
    // With the link mapped as COM1, the listing looks at the very port the read is using.
    cli.mapOnlyCom1();
    const QStringList read = {QStringLiteral("-p"), cli.link(), QStringLiteral("read"),
                              QStringLiteral("temps")};

    // Thirty rounds give the listing many chances to overlap the read at different moments.
    for (int round = 0; round < 30; ++round) {
        std::unique_ptr<QProcess> reading = cli.startRaw(read);
        std::unique_ptr<QProcess> listing = cli.startRaw(words("ports"));
        const CliRun readRun = CliFixture::finish(*reading);
        const CliRun listRun = CliFixture::finish(*listing);

        // The read must neither fail nor print anything on stderr, whatever the listing was doing
        // at the same time.
        QVERIFY2(readRun.exitCode == 0 && readRun.err.isEmpty(),
                 qPrintable(QStringLiteral("round %1: %2").arg(round).arg(readRun.err)));
        QCOMPARE(listRun.exitCode, 0);
    }
}

void tst_E2eCli::absentPort()
{
    CliFixture cli;
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));
    // A path in the fixture's folder where no file exists.
    const QString missing = cli.path(QStringLiteral("ttyUSB9"));

    const CliRun byPath = cli.runRaw({QStringLiteral("-p"), missing, QStringLiteral("ports")});
    const CliRun run = cli.runRaw(
        {QStringLiteral("-p"), missing, QStringLiteral("read"), QStringLiteral("temps")});
    const CliRun bad = cli.runRaw(words("-p tty0 read temps"));

    // Listing an absent port still exits 0: the listing reports the port's state instead of
    // failing.
    QCOMPARE(byPath.exitCode, 0);
    // Reading from it is an open failure, exit 3, with the reason that the path does not exist.
    QCOMPARE(run.exitCode, 3);
    QCOMPARE(run.err,
             QStringLiteral("krt660: cannot open %1: absent: %1 does not exist\n").arg(missing));
    // A -p value of tty0 is refused as a usage error, exit 2, not reported as an absent device.
    QCOMPARE(bad.exitCode, 2);
}

void tst_E2eCli::rememberedPortAndRate()
{
    // The simulator runs at 19200. The read below gives neither -b nor -p, so it can only reach
    // the module with both taken from the settings file.
    CliFixture cli({QStringLiteral("--baud"), QStringLiteral("19200")});
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));
    // The console's list: COM9 alone (its only port that opens); 19200 is
    // entry 6 of its baud list.
    cli.writeSettings(
        QStringLiteral("[Config]\nComPort=1\nBaudrate=6\n[Ports]\nCOM9=%1\n").arg(cli.link()) + [] {
            // Every COM1 to COM16 except COM9 is written blank, so COM9 is the only port with a
            // device.
            QString blanks;
            for (int n = 1; n <= 16; ++n)
                blanks += n == 9 ? QString() : QStringLiteral("COM%1=\n").arg(n);
            return blanks;
        }());

    const CliRun run = cli.runRaw(words("--format csv read b"));

    QCOMPARE(run.err, QString());
    // The row names the port COM9 instead of the device path, and the B values show that the read
    // reached the module.
    QCOMPARE(Timeless(run.out), BValuesCsv(QStringLiteral("COM9"), kFactoryBValues));
}

void tst_E2eCli::portsListsMapAndState()
{
    CliFixture cli;
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));
    // COM2 is the live link and COM3 a path that does not exist. The loop and the trailing COM1
    // leave every other entry blank.
    QString settings = QStringLiteral("[Ports]\nCOM2=%1\nCOM3=%2\n")
                           .arg(cli.link(), cli.path(QStringLiteral("gone")));
    for (int n = 4; n <= 16; ++n)
        settings += QStringLiteral("COM%1=\n").arg(n);
    cli.writeSettings(settings + QStringLiteral("COM1=\n"));
    // Built but not opened yet, so the first listing sees the port free.
    PosixSerialRoutines holder(PortMap({{1, cli.link()}}));

    // The first listing, taken before the port is held.
    const CliRun free = cli.runRaw(words("--format csv ports"));
    // Opened between the listings, so the next two see the port taken by this test process.
    QCOMPARE(holder.sio_open(1), 0);
    const CliRun held = cli.runRaw(words("ports"));
    const CliRun heldJson = cli.runRaw(words("--format json ports"));

    QCOMPARE(free.exitCode, 0);
    // Blank entries are left out. The ports come in the order COM2, COM3, with state free, or
    // unavailable plus the reason.
    QCOMPARE(free.out, QStringLiteral("command,port,device,description,state,detail\n"
                                      "ports,COM2,%1,,free,\n"
                                      "ports,COM3,%2,,unavailable,absent: %2 does not exist\n")
                           .arg(cli.link(), cli.path(QStringLiteral("gone"))));
    // JSON gives a missing description as null. Only the start is fixed, because the program name
    // follows the PID.
    QVERIFY2(
        heldJson.out.startsWith(
            QStringLiteral("{\"command\":\"ports\",\"port\":\"COM2\",\"device\":\"%1\","
                           "\"description\":null,\"state\":\"in use\",\"detail\":\"held by PID %2")
                .arg(cli.link())
                .arg(QCoreApplication::applicationPid())),
        qPrintable(heldJson.out));
    QVERIFY2(
        held.out.contains(
            QStringLiteral("held by PID %1 (tst_e2e_cli)").arg(QCoreApplication::applicationPid())),
        qPrintable(held.out));
}

void tst_E2eCli::writeLineFollow()
{
    CliFixture cli;
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));

    // --follow moves the PC's side of the line to the new settings after the write, so the tool
    // can still read back what the module reports.
    const CliRun run =
        cli.run(words("-a 1 --format json write line --to-baud 57600 --to-parity even "
                      "--to-stop 1.5 --follow"));
    // The next run uses the new rate and parity with --stop 2; exit 0 proves that the module is
    // reachable there.
    const CliRun after = cli.run(words("-b 57600 --parity even --stop 2 --format csv read b"));

    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 0);
    // The module reports 1.5 stop bits, while the line field shows 8E2, the PC side that --stop 2
    // matches in the next run.
    QCOMPARE(
        Timeless(run.out),
        QStringLiteral("{\"time\":\"T\",\"port\":\"%1\",\"station\":1,\"command\":\"write line\","
                       "\"line\":\"57600 8E2\",\"unit\":\"\",\"station_address\":1,"
                       "\"baud_rate\":57600,\"parity\":\"even\",\"stop_bits\":1.5,"
                       "\"module_temperature\":25.3,\"random_number\":4242,\"status\":\"ok\"}\n")
            .arg(cli.link()));
    QCOMPARE(after.exitCode, 0);
}

void tst_E2eCli::scanFindsModulesAtTheirSettings()
{
    QTemporaryDir dir;
    // Three simulators in one temporary folder, each at a different rate, parity, stop bits and
    // address, on its own link.
    SimProcess even1200(dir.filePath(QStringLiteral("a")),
                        words("--baud 1200 --parity even --stop 1 --address 3"));
    SimProcess none57600(dir.filePath(QStringLiteral("b")), words("--baud 57600"));
    SimProcess odd115200(dir.filePath(QStringLiteral("c")),
                         words("--baud 115200 --parity odd --stop 2 --address 247"));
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

    QCOMPARE(run.exitCode, 0);
    // One row for each port, in the order the ports were given, each with the setting and station
    // where its module answered.
    QCOMPARE(run.out, QStringLiteral("command,port,device,station,baud_rate,parity,stop_bits,"
                                     "random_number\n"
                                     "scan,%1,%1,3,1200,even,1,\nscan,%2,%2,1,57600,none,1,\n"
                                     "scan,%3,%3,247,115200,odd,2,\n")
                          .arg(even1200.linkPath(), none57600.linkPath(), odd115200.linkPath()));
    // Progress goes to stderr. The first port reports a try at 1200 8N1, a setting its even-parity
    // module does not answer on.
    QVERIFY(run.err.contains(QStringLiteral("scan %1 1200 8N1\n").arg(even1200.linkPath())));
}

void tst_E2eCli::scanFindingNothing()
{
    CliFixture cli({QStringLiteral("--baud"), QStringLiteral("19200")});
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));

    const CliRun run = cli.runRaw({QStringLiteral("scan"), QStringLiteral("--ports"), cli.link(),
                                   QStringLiteral("--bauds"), QStringLiteral("9600,38400")});

    // Exit 1 with an empty stdout when none of the tried rates finds the module running at 19200.
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.out, QString());
    QVERIFY(run.err.endsWith(QStringLiteral("krt660: no module found\n")));
}

// Two modules on one line, stations 1 and 2; station 2's CH1 at 30 degC.
// Random numbers: 4242 (given) and 54698 (the simulator's for seed 661).
class BusFixture : public CliFixture {
public:
    // Two stations, 1 and 2, on one simulated line, with the log on, so tests can count received
    // frames and read the collision note.
    BusFixture()
        : CliFixture({QStringLiteral("--bus"), QStringLiteral("1,2"), QStringLiteral("--log")})
    {
        // Ready only when the base fixture set up without error and the simulator accepted the
        // command to put station 2's CH1 at 30 degC.
        m_ready = error().isEmpty() && sim().command(QStringLiteral("station 2 set temp 1 30"));
    }
    bool ready() const { return m_ready; }

private:
    // Stays false unless the constructor's checks all pass, so bus.ready() can be tested first.
    bool m_ready = false;
};

void tst_E2eCli::busReadsEachStationLabelled_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("output");

    // -a with a list gives one row per station, in list order. Station 2's CH1 shows the 30.0 set
    // by BusFixture.
    QTest::newRow("temps, csv: a row per station")
        << "-a 1,2 --format csv read temps"
        << "time,port,station,command,unit,CH1,CH2,CH3,CH4,CH5,CH6,CH7,"
           "CH8,status\n"
           "T,LINK,1,read temps,°C,25.1,25.0,25.0,-5.0,37.5,-20.0,100.0,,ok\n"
           "T,LINK,2,read temps,°C,30.0,25.0,25.0,-5.0,37.5,-20.0,100.0,,ok\n";
    // The order of the list is kept: 2 before 1, even though 1 is the lower station.
    QTest::newRow("temps fine, json: one object per station, in the order given")
        << "-a 2,1 --format json read temps --fine"
        << "{\"time\":\"T\",\"port\":\"LINK\",\"station\":2,\"command\":\"read temps --fine\","
           "\"unit\":\"°C\",\"CH1\":30,\"CH2\":25,\"CH3\":24.95,\"CH4\":-5,\"CH5\":37.5,"
           "\"CH6\":-20,\"CH7\":100,\"CH8\":null,\"status\":\"ok\"}\n"
           "{\"time\":\"T\",\"port\":\"LINK\",\"station\":1,\"command\":\"read temps --fine\","
           "\"unit\":\"°C\",\"CH1\":25.1,\"CH2\":25,\"CH3\":24.95,\"CH4\":-5,\"CH5\":37.5,"
           "\"CH6\":-20,\"CH7\":100,\"CH8\":null,\"status\":\"ok\"}\n";
    // A range expands to each station, and the table gains a station column in front. Station 2
    // carries its own random number.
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
    // A single station from the bus prints as an ordinary single read, without the station column.
    QTest::newRow("one station of the bus: no station column")
        << "-a 2 read b"
        << "channel  K\nCH1      3950\nCH2      3950\nCH3      3950\nCH4      3950\n"
           "CH5      3950\nCH6      3950\nCH7      3950\nCH8      3950\n";
}

void tst_E2eCli::busReadsEachStationLabelled()
{
    QFETCH(QString, arguments);
    QFETCH(QString, output);
    BusFixture bus;
    QVERIFY2(bus.ready(), qPrintable(bus.error()));

    const CliRun run = bus.run(words(qPrintable(arguments)));

    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(Timeless(run.out), QString(output).replace(QLatin1String("LINK"), bus.link()));
}

void tst_E2eCli::busWorstOutcomeOfTheStations()
{
    BusFixture bus;
    QVERIFY2(bus.ready(), qPrintable(bus.error()));

    // Station 2 fails the band, station 3 is not on the line.
    const CliRun run =
        bus.run(words("-a 1,3,2 --timeout 300 --retries 0 --format csv check --band 24:26"));

    // Exit 4, no reply, outranks exit 1, a band failure: the worst result among the stations
    // decides.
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

void tst_E2eCli::busBroadcastReadCollides()
{
    BusFixture bus;
    QVERIFY2(bus.ready(), qPrintable(bus.error()));

    // No -a sends to station 0, and both modules answer at the same moment. Two attempts follow,
    // since --retries is 1.
    const CliRun run = bus.run(words("--timeout 300 --retries 1 read temps"));

    QCOMPARE(run.exitCode, 4);
    QCOMPARE(run.out, QString());
    // The message adds a hint naming a broadcast collision and how to address each station.
    QCOMPARE(run.err,
             QStringLiteral("krt660: no valid reply from station 0 on %1 at 9600 8N1 after 2 "
                            "attempt(s): damaged reply (CRC or framing); several modules may have "
                            "answered the broadcast (station 0) at once: address each with -a, "
                            "e.g. -a 1,2 (krt660 scan --addresses 1-247 lists them)\n")
                 .arg(bus.link()));
    // Gives the simulator time to write its own note about the collision before its log is read.
    QTest::qWait(50);
    QVERIFY2(bus.sim().log().contains(QLatin1String("2 modules answer at once")),
             qPrintable(bus.sim().log()));
}

void tst_E2eCli::busWritesToBroadcastOnlyWhenAsked()
{
    BusFixture bus;
    QVERIFY2(bus.ready(), qPrintable(bus.error()));

    // Refused with no --broadcast, and the log is copied after a short wait, before the next runs
    // add frames of their own.
    const CliRun refused = bus.run(words("write address 5"));
    QTest::qWait(50);
    const QString logAfterRefusal = bus.sim().log();
    // With --broadcast the write goes out, and both echoes collide, so the tool reports exit 4
    // though both modules did store the value.
    const CliRun asked = bus.run(words("--broadcast --retries 0 --timeout 300 write b all 3900"));
    const CliRun readBack = bus.run(words("-a 1,2 --format csv read b"));

    QCOMPARE(refused.exitCode, 2);
    QVERIFY(refused.err.startsWith(QLatin1String("krt660: write address to station 0")));
    QVERIFY2(ReceivedFrames(logAfterRefusal) == 0, qPrintable(logAfterRefusal));
    // Both carry the write out; their echoes collide.
    QCOMPARE(asked.exitCode, 4);
    QVERIFY2(asked.err.contains(QLatin1String("several modules may have answered")),
             qPrintable(asked.err));
    QCOMPARE(readBack.exitCode, 0);
    // mid(1) drops the header. Both stations read 3900 on every channel, so the broadcast write
    // reached each of them.
    QCOMPARE(
        RowsAfterTime(readBack.out).mid(1),
        QStringList({QStringLiteral("1,read b,K,3900,3900,3900,3900,3900,3900,3900,3900,ok"),
                     QStringLiteral("2,read b,K,3900,3900,3900,3900,3900,3900,3900,3900,ok")}));
}

void tst_E2eCli::busScanFindsEveryStationInPortOrder()
{
    BusFixture bus;
    QVERIFY2(bus.ready(), qPrintable(bus.error()));
    QTemporaryDir dir;
    // A single module at 19200, address 4, random number 17, on its own link beside the bus.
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

    QCOMPARE(run.exitCode, 0);
    // The single module's port comes first, as given, and then both bus stations at 9600 8N1, each
    // with its random number.
    QCOMPARE(run.out,
             QStringLiteral("command,port,device,station,baud_rate,parity,stop_bits,"
                            "random_number\n"
                            "scan,%1,%1,4,19200,none,1,17\n"
                            "scan,%2,%2,1,9600,none,1,4242\nscan,%2,%2,2,9600,none,1,54698\n")
                 .arg(single.linkPath(), bus.link()));
    // The bus answers at the first setting: nothing else is tried there.
    QVERIFY2(!run.err.contains(QStringLiteral("scan %1 9600 8E1").arg(bus.link())),
             qPrintable(run.err));
    // The bus line's progress shows one pass at 9600 8N1 over stations 1 to 5, as the --addresses
    // range gave.
    QVERIFY2(
        run.err.contains(QStringLiteral("scan %1 9600 8N1, 5 station(s) from 1\n").arg(bus.link())),
        qPrintable(run.err));
}

void tst_E2eCli::watchWritesCsvRows()
{
    CliFixture cli;
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));
    const QString csvPath = cli.path(QStringLiteral("log.csv"));

    const CliRun run = cli.run(
        {QStringLiteral("--format"), QStringLiteral("json"), QStringLiteral("watch"),
         QStringLiteral("--count"), QStringLiteral("3"), QStringLiteral("--interval"),
         QStringLiteral("0.1"), QStringLiteral("--fine"), QStringLiteral("--csv"), csvPath});

    QCOMPARE(run.exitCode, 0);
    // JSON on stdout: one line for each of the three reads.
    QCOMPARE(run.out.count(QLatin1Char('\n')), 3);
    QFile csv(csvPath);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    // Split without SkipEmptyParts, so the file's trailing newline leaves an empty last element.
    const QStringList lines = QString::fromUtf8(csv.readAll()).split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 5); // header, three rows, the empty rest
    QCOMPARE(
        lines[0],
        QStringLiteral("time,port,station,command,unit,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,status"));
    const QString row =
        QStringLiteral("T,%1,0,watch --fine,°C,25.10,25.00,24.95,-5.00,37.50,-20.00,100.00,,ok")
            .arg(cli.link());
    // Once Timeless has removed the times, the three rows are identical.
    for (int i = 1; i <= 3; ++i)
        QCOMPARE(Timeless(lines[i]), row);
    // The raw lines start with their times, so each must sort after the one before: the reads
    // carry distinct, rising times.
    QVERIFY(lines[1] < lines[2] && lines[2] < lines[3]);
}

void tst_E2eCli::busWatchReadsEachStationPerSlot()
{
    BusFixture bus;
    QVERIFY2(bus.ready(), qPrintable(bus.error()));
    const QString csvPath = bus.path(QStringLiteral("bus.csv"));

    // --count 2 gives two slots. In each slot station 2 is read before station 1, as the list
    // says.
    const CliRun run = bus.run(words("-a 2,1 --format csv watch --count 2 --interval 0.3 --csv") +
                               QStringList{csvPath});

    QCOMPARE(run.exitCode, 0);
    const QString second = QStringLiteral("2,watch,°C,30.0,25.0,25.0,-5.0,37.5,-20.0,100.0,,ok");
    const QString first = QStringLiteral("1,watch,°C,25.1,25.0,25.0,-5.0,37.5,-20.0,100.0,,ok");
    // Stdout and the --csv file must hold the same rows: the header, then 2, 1, 2, 1.
    const QStringList expected{kWatchHeader, second, first, second, first};
    QCOMPARE(RowsAfterTime(run.out), expected);
    QFile csv(csvPath);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    QCOMPARE(RowsAfterTime(QString::fromUtf8(csv.readAll())), expected);
    // One summary line per station, in list order, with the longest gap without a good read given
    // to two decimals.
    const QRegularExpression summary(QStringLiteral(
        R"(^krt660: watch: station 2: 2 reads \(2 ok, 0 failed\), 0 skipped, longest time without a good read \d+\.\d\d s\n)"
        R"(krt660: watch: station 1: 2 reads \(2 ok, 0 failed\), 0 skipped, longest time without a good read \d+\.\d\d s\n$)"));
    QVERIFY2(summary.match(run.err).hasMatch(), qPrintable(run.err));
}

void tst_E2eCli::busWatchEndsWhenOneStationFailsInARow()
{
    BusFixture bus;
    QVERIFY2(bus.ready(), qPrintable(bus.error()));

    // Station 3 is not on the line; station 1 answers every read.
    const CliRun run = bus.run(words("-a 1,3 --timeout 150 --retries 0 --format json watch "
                                     "--count 5 --interval 1 --max-failures 2"));

    // Exit 4, because the run ended on failed reads.
    QCOMPARE(run.exitCode, 4);
    const QString good =
        QStringLiteral("{\"time\":\"T\",\"port\":\"%1\",\"station\":1,\"command\":\"watch\","
                       "\"unit\":\"°C\",\"CH1\":25.1,\"CH2\":25,\"CH3\":25,\"CH4\":-5,\"CH5\":37.5,"
                       "\"CH6\":-20,\"CH7\":100,\"CH8\":null,\"status\":\"ok\"}")
            .arg(bus.link());
    const QString failed =
        QStringLiteral(
            "{\"time\":\"T\",\"port\":\"%1\",\"station\":3,\"command\":\"watch\","
            "\"unit\":\"°C\",\"CH1\":null,\"CH2\":null,\"CH3\":null,\"CH4\":null,"
            "\"CH5\":null,\"CH6\":null,\"CH7\":null,\"CH8\":null,\"status\":\"no reply\"}")
            .arg(bus.link());
    // Two slots of station 1 then station 3, with the failed station's channels null and its
    // status "no reply".
    QCOMPARE(Timeless(run.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
             QStringList({good, failed, good, failed}));
    // The line about the failures in a row comes right before station 1's summary, so the reason
    // for stopping is printed before the summaries.
    QVERIFY2(run.err.contains(QLatin1String(
                 "krt660: watch: station 3: 2 failed reads in a row (--max-failures 2)\n"
                 "krt660: watch: station 1: 2 reads (2 ok, 0 failed), ")),
             qPrintable(run.err));
    QVERIFY2(
        run.err.contains(QLatin1String("krt660: watch: station 3: 2 reads (0 ok, 2 failed), ")),
        qPrintable(run.err));
}

// Starts `krt660 -p LINK --format csv watch --interval ...` and returns its
// output once the header and the first row are in (or 3 s pass without
// output).
QByteArray StartCsvWatch(QProcess &watch, const QString &link, const QStringList &interval)
{
    // Started from the program path directly, with the interval and anything after it appended to
    // the arguments.
    watch.start(QStringLiteral(KRT_CLI_PATH),
                QStringList{QStringLiteral("-p"), link, QStringLiteral("--format"),
                            QStringLiteral("csv"), QStringLiteral("watch"),
                            QStringLiteral("--interval")} +
                    interval);
    QByteArray out;
    // Reads on until two newlines, the header and the first row, have arrived, or until no output
    // comes for 3 s. The process is left running.
    while (out.count('\n') < 2 && watch.waitForReadyRead(3000))
        out += watch.readAllStandardOutput();
    return out;
}

void tst_E2eCli::watchEndsCleanlyOnCtrlC()
{
    CliFixture cli;
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));
    const QString csvPath = cli.path(QStringLiteral("log.csv"));
    QProcess watch;
    const QByteArray out =
        StartCsvWatch(watch, cli.link(), {QStringLiteral("5"), QStringLiteral("--csv"), csvPath});
    QCOMPARE(out.count('\n'), 2); // header and the first row; the next is 5 s away
    // The file has the row while watch still runs.
    QFile csv(csvPath);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    // The file already holds the row while watch still runs, so each row reaches the file as it is
    // printed.
    QCOMPARE(RowsAfterTime(QString::fromUtf8(csv.readAll())),
             QStringList({kWatchHeader, kGoodRow}));

    ::kill(static_cast<pid_t>(watch.processId()), SIGINT);

    QVERIFY(watch.waitForFinished(3000));
    // A normal exit with code 130 (128 plus SIGINT's number 2) shows that the tool caught the
    // signal and exited on its own, instead of being killed by it.
    QCOMPARE(watch.exitStatus(), QProcess::NormalExit);
    QCOMPARE(watch.exitCode(), 130);
    const QString err = QString::fromUtf8(watch.readAllStandardError());
    // The summary is printed on the way out, with "read" in the singular for a count of one.
    QVERIFY2(err.startsWith(QLatin1String("krt660: watch: 1 read (1 ok, 0 failed), 0 skipped, "
                                          "longest time without a good read ")),
             qPrintable(err));
    // The exit released the port: no lock file is left, and the port opens again.
    VerifyPortReleased(cli.link());
}

void tst_E2eCli::watchGoesOnThroughFailures()
{
    CliFixture cli;
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));
    // Replies 2 to 4: none, a damaged one, an exception.
    QVERIFY(cli.sim().command(QStringLiteral("set fault drop-reply 1 after 1")));
    QVERIFY(cli.sim().command(QStringLiteral("set fault damage-crc 1 after 1")));
    QVERIFY(cli.sim().command(QStringLiteral("set fault exception-reply 4:1 after 2")));

    // --retries 0, so each fault costs exactly one row instead of being retried away.
    const CliRun run =
        cli.run(words("--timeout 100 --retries 0 --format csv watch --interval 0.5 --count 5"));

    // Three failed reads in a row still give exit 0, so watch's default failure limit lets at
    // least three pass.
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(RowsAfterTime(run.out),
             QStringList({kWatchHeader, kGoodRow, kFailedRow + QStringLiteral("no reply"),
                          kFailedRow + QStringLiteral("damaged"),
                          kFailedRow + QStringLiteral("exception"), kGoodRow}));
    QVERIFY2(run.err.contains(QLatin1String("krt660: watch: 5 reads (2 ok, 3 failed), ")),
             qPrintable(run.err));
}

void tst_E2eCli::watchEndsAfterMaxFailures()
{
    // Every reply is dropped, and no --count is given: only the failure limit ends the run.
    CliFixture cli({QStringLiteral("--drop-reply")});
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));

    const CliRun run = cli.run(words("--timeout 100 --retries 0 --format json watch "
                                     "--interval 0.3 --max-failures 3"));

    QCOMPARE(run.exitCode, 4);
    const QString row =
        QStringLiteral(
            "{\"time\":\"T\",\"port\":\"%1\",\"station\":0,\"command\":\"watch\","
            "\"unit\":\"°C\",\"CH1\":null,\"CH2\":null,\"CH3\":null,\"CH4\":null,"
            "\"CH5\":null,\"CH6\":null,\"CH7\":null,\"CH8\":null,\"status\":\"no reply\"}")
            .arg(cli.link());
    // Three rows, all "no reply", then the end at --max-failures 3.
    QCOMPARE(Timeless(run.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
             QStringList({row, row, row}));
    QVERIFY2(run.err.contains(QLatin1String("krt660: watch: 3 failed reads in a row "
                                            "(--max-failures 3)\nkrt660: watch: 3 reads (0 ok, "
                                            "3 failed), ")),
             qPrintable(run.err));
}

void tst_E2eCli::watchEndsWhenTheLineIsLost()
{
    CliFixture cli;
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));
    QProcess watch;
    // Rows every 0.2 s; the call returns once the header and the first row are in.
    QByteArray out = StartCsvWatch(watch, cli.link(), {QStringLiteral("0.2")});
    QCOMPARE(out.count('\n'), 2);

    // The simulator drops the link, as if the adapter had been pulled out.
    QVERIFY(cli.sim().command(QStringLiteral("unplug")));

    QVERIFY(watch.waitForFinished(10000));
    out += watch.readAllStandardOutput();
    // Exit 6 is the tool's code for a lost line.
    QCOMPARE(watch.exitCode(), 6);
    const QStringList rows = RowsAfterTime(QString::fromUtf8(out));
    QCOMPARE(rows.last(), kFailedRow + QStringLiteral("line lost"));
    // How many good rows come before the unplug depends on timing. Every row except the header and
    // the last must be good.
    QCOMPARE(rows.count(kGoodRow), rows.size() - 2); // all but the header and the last
}

void tst_E2eCli::lineLostDuringAnExchange_data()
{
    // Both reads and writes, since the line can be lost in the middle of either.
    QTest::addColumn<QString>("command");
    QTest::newRow("read temps") << "read temps";
    QTest::newRow("read res --wide") << "read res --wide";
    QTest::newRow("check") << "check --band 24:26";
    QTest::newRow("write b") << "write b 1 3950";
    QTest::newRow("write offset") << "write offset 2 0.5";
}

// The module takes the request and the adapter goes away before the reply:
// whatever the command, the tool says the line was lost and exits 6.
void tst_E2eCli::lineLostDuringAnExchange()
{
    QFETCH(QString, command);
    // Replies wait 3 s and the tool's time-out is 5 s, so the unplug lands while the request is
    // pending, before either the reply or the time-out.
    CliFixture cli({QStringLiteral("--log"), QStringLiteral("--reply-delay-ms=3000")});
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));
    QProcess tool;
    tool.start(QStringLiteral(KRT_CLI_PATH),
               QStringList{QStringLiteral("-p"), cli.link(), QStringLiteral("-a"),
                           QStringLiteral("1"), QStringLiteral("--timeout"),
                           QStringLiteral("5000")} +
                   command.split(QLatin1Char(' ')));
    QVERIFY(tool.waitForStarted());
    // The unplug must come after the module has taken the request. Otherwise the loss would happen
    // at open or send, which is not this case.
    QVERIFY(AwaitRequest(cli.sim()));

    QVERIFY(cli.sim().command(QStringLiteral("unplug")));

    QVERIFY(tool.waitForFinished(10000));
    const QString err = QString::fromUtf8(tool.readAllStandardError());
    QCOMPARE(tool.exitCode(), 6);
    QCOMPARE(err, QStringLiteral("krt660: %1: the line was lost\n").arg(cli.link()));
    // Nothing reaches stdout; a half-finished command prints no partial record.
    QCOMPARE(tool.readAllStandardOutput(), QByteArray());
}

void tst_E2eCli::stopSignalsCleanUp_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<int>("exitCode");

    // The exit code is 128 plus the signal's number: SIGINT 2, SIGHUP 1, SIGTERM 15.
    QTest::newRow("Ctrl-C during a pending read") << "read temps --timeout 20000" << SIGINT << 130;
    QTest::newRow("SIGHUP during a pending read") << "read temps --timeout 20000" << SIGHUP << 129;
    QTest::newRow("SIGTERM during a pending write")
        << "-a 1 write b 1 3000 --timeout 20000" << SIGTERM << 143;
    // LINK is replaced by the test itself, because scan names its port inside the arguments.
    QTest::newRow("Ctrl-C during a scan") << "--timeout 20000 scan --ports LINK" << SIGINT << 130;
    QTest::newRow("Ctrl-C during watch") << "--timeout 20000 watch" << SIGINT << 130;
}

// A module that never answers: the request is pending when the signal comes.
void tst_E2eCli::stopSignalsCleanUp()
{
    QFETCH(QString, arguments);
    QFETCH(int, signalNumber);
    QFETCH(int, exitCode);
    // The module never answers, so with a 20 s time-out the request is still pending when the
    // signal arrives.
    CliFixture cli({QStringLiteral("--drop-reply"), QStringLiteral("--log")});
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));
    QProcess tool;
    tool.start(QStringLiteral(KRT_CLI_PATH),
               QStringList{QStringLiteral("-p"), cli.link()} +
                   arguments.replace(QLatin1String("LINK"), cli.link()).split(QLatin1Char(' ')));
    QVERIFY(tool.waitForStarted());
    QVERIFY2(AwaitRequest(cli.sim()), qPrintable(cli.sim().log()));

    ::kill(static_cast<pid_t>(tool.processId()), signalNumber);

    // Far less than one time-out of the pending request.
    QVERIFY(tool.waitForFinished(5000));
    // NormalExit: the tool handled the signal and returned a code instead of dying by it.
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tool.exitCode(), exitCode);
    QCOMPARE(tool.readAllStandardOutput(), QByteArray());
    // The signal path gives back the port and removes the lock file, just as a normal end does.
    VerifyPortReleased(cli.link());
}

// krt660 watch | head -2: the pipe closes under watch.
void tst_E2eCli::closedOutputEndsWatchQuietly()
{
    CliFixture cli;
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));
    QProcess shell;
    // bash gets the program path as $0 and the link as $1, so neither is quoted into the script
    // text.
    shell.start(QStringLiteral("bash"),
                {QStringLiteral("-c"),
                 QStringLiteral("\"$0\" -p \"$1\" --format csv watch --interval 0.1 | head -n 2; "
                                "exit ${PIPESTATUS[0]}"),
                 QStringLiteral(KRT_CLI_PATH), cli.link()});

    QVERIFY(shell.waitForFinished(10000));

    // PIPESTATUS[0] is watch's status, not head's. 141 is 128 plus SIGPIPE's number 13, so watch
    // ended by the broken pipe once head had quit.
    QCOMPARE(shell.exitCode(), 141);
    // head passes on only the header and the first row before closing the pipe.
    QCOMPARE(RowsAfterTime(QString::fromUtf8(shell.readAllStandardOutput())),
             QStringList({kWatchHeader, kGoodRow}));
    // Nothing on stderr: the closed pipe ends watch without a message.
    QCOMPARE(shell.readAllStandardError(), QByteArray());
    // Even ended by SIGPIPE, watch leaves no lock and a port that opens again.
    VerifyPortReleased(cli.link());
}

void tst_E2eCli::outputThatCannotBeWritten_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<bool>("toFullDevice");
    QTest::addColumn<QString>("message");

    // Linux's /dev/full fails every write with "No space left on device", whose text is part of
    // the message.
    const QString full =
        QStringLiteral("krt660: cannot write the output: No space left on device\n");
    QTest::newRow("read temps") << "read temps" << true << full;
    QTest::newRow("check") << "--format json check" << true << full;
    QTest::newRow("watch") << "watch --count 1" << true << full;
    // Here stdout stays a normal pipe, and only the --csv file is /dev/full. The message names
    // that file instead of the output.
    QTest::newRow("watch --csv") << "watch --count 1 --csv /dev/full" << false
                                 << "krt660: --csv \"/dev/full\": No space left on device\n";
}

void tst_E2eCli::outputThatCannotBeWritten()
{
    QFETCH(QString, arguments);
    QFETCH(bool, toFullDevice);
    QFETCH(QString, message);
    CliFixture cli;
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));
    QProcess tool;
    // Rows that target the full device send the child's stdout straight to /dev/full.
    if (toFullDevice)
        tool.setStandardOutputFile(QStringLiteral("/dev/full"));
    tool.start(QStringLiteral(KRT_CLI_PATH),
               QStringList{QStringLiteral("-p"), cli.link()} + arguments.split(QLatin1Char(' ')));

    QVERIFY(tool.waitForFinished(10000));

    // Exit 7 for output that cannot be written, for every row.
    QCOMPARE(tool.exitCode(), 7);
    const QString err = QString::fromUtf8(tool.readAllStandardError());
    // startsWith, because watch may add its summary after the error.
    QVERIFY2(err.startsWith(message), qPrintable(err));
}

void tst_E2eCli::lateReplyDoesNotReachTheNextProcess()
{
    // The first reply comes 1.5 s late: after the default time-out of 1 s.
    CliFixture cli({QStringLiteral("--reply-delay-ms=1500:1")});
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));

    // The single attempt times out at 1 s, and the reply arrives later. The next run must not take
    // it for its own answer.
    const CliRun temps = cli.run(words("--retries 0 read temps"));
    const CliRun bValues = cli.run(words("--format csv read b"));

    QCOMPARE(temps.exitCode, 4);
    // The first run itself reports the late reply it saw and threw away.
    QVERIFY2(temps.err.contains(QLatin1String("too late; dropped")), qPrintable(temps.err));
    QCOMPARE(bValues.err, QString());
    // The second read gets its own reply, the untouched B values, with no error.
    QCOMPARE(Timeless(bValues.out), BValuesCsv(cli.link(), kFactoryBValues));
}

void tst_E2eCli::partialWriteLineSaysWhereTheModuleIs()
{
    CliFixture cli;
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));
    // The stop bits are echoed; the parity is written, its echo lost.
    QVERIFY(cli.sim().command(QStringLiteral("set fault drop-reply 1 after 1")));

    const CliRun run = cli.run(words("-a 1 --timeout 200 write line --to-stop 2 --to-parity even"));
    const CliRun after = cli.run(words("--parity even --stop 2 --format csv read b"));

    // Exit 4, because one write was not confirmed.
    QCOMPARE(run.exitCode, 4);
    QCOMPARE(run.out, QString());
    // The message separates what was confirmed from what was not, and gives the line the module
    // now answers on: 9600 with even parity and two stop bits.
    QVERIFY2(run.err.endsWith(QLatin1String("krt660: write line: written: stop bits 2; not "
                                            "confirmed: parity even; the module now answers at "
                                            "9600 8E2\n")),
             qPrintable(run.err));
    // A read at that line succeeds, so the message told the truth.
    QCOMPARE(after.exitCode, 0);
}

void tst_E2eCli::helpWithExamples_data()
{
    // Each row gives the help arguments and a piece of text the help must contain beside its
    // "Examples:" section.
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
    // The mention holds a newline, so the help must break its line at exactly that point.
    QTest::newRow("tool: the records and exit code 8") << "--help"
                                                       << "8 with\n--require-record";
}

void tst_E2eCli::helpWithExamples()
{
    QFETCH(QString, arguments);
    QFETCH(QString, mentions);
    CliFixture cli;

    const CliRun run = cli.runRaw(arguments.split(QLatin1Char(' ')));

    // Help exits 0 and prints to stdout.
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains(QLatin1String("Examples:")) && run.out.contains(mentions),
             qPrintable(run.out));
}

// Runs the tests under a QCoreApplication with no GUI. That application supplies the event loop
// that QProcess waits and qWaitFor need.
QTEST_GUILESS_MAIN(tst_E2eCli)
#include "tst_e2e_cli.moc"
