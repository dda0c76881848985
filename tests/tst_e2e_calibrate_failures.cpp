// krt660 calibrate end to end when the run ends after the offsets were
// written: no reply, a damaged reply, the line lost, a stop request. Each
// leaves one record with its verdict and what is known of the offsets, and
// stderr tells the command that puts the old offsets back, which does. And
// the serial numbers, operator and reference kept with a record: refused
// before anything is sent when they do not fit.
#include "clifixture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

#include <csignal>

namespace {

// A module in a bath at 25.00 degC; CH1 reads 24.87, CH7 25.15 with its
// offset of 0.10. Calibrating CH1 and CH7 writes 0.13 and -0.05.
const QStringList kBath = {QStringLiteral("--temps"),
                           QStringLiteral("24.87,25.12,25.00,24.95,24.50,25.30,25.05,24.99"),
                           QStringLiteral("--offsets"), QStringLiteral("0,0,0,0,0,0,0.10,0")};
// The eight offsets as a CSV read of `offsets` prints them for station 1 before any calibration:
// CH7 holds 0.10, the rest 0.00, each with two decimals. The last step of endedAfterTheWrite
// compares against it, so it proves the told restore command undid the write.
const QString kOffsetsBefore = QStringLiteral("0.00,0.00,0.00,0.00,0.00,0.00,0.10,0.00");

// Replies before the write: the settings block, two readings, the offsets.
// The write's is the fifth, the read-back's the sixth.
const QString kCalibrate = QStringLiteral(
    "-a 1 --trace --retries 1 calibrate --ref 25.00 --samples 2 --sample-interval 0.05");

// The write's echo (function 16, CH1 to CH7) and the read-back's reply,
// CH1 0.13, as --trace prints them.
const QString kWriteEcho = QStringLiteral("rx 01 10 01 F4 00 07");
// Used as the awaited text for the signal rows. Once it is on stderr the read-back has its reply,
// and the readings after are waiting on a reply that the fault drops, so the signal lands in that
// wait.
const QString kReadBack = QStringLiteral("rx 01 03 10 00 0D 00 00");

// What stderr says right before the restore command. The expected stderr is `said` + this intro +
// the restore line + a newline, in that order.
const QString kRestoreIntro =
    QStringLiteral("krt660: calibrate: station 1: to put the old offsets back: ");
// Calibrating CH1 and CH7.
const QString kRestore =
    QStringLiteral("krt660 -p LINK -a 1 -b 9600 --parity none --stop 1 write offset 1 0.00 && "
                   "krt660 -p LINK -a 1 -b 9600 --parity none --stop 1 write offset 7 0.10");

// The records database in the fixture's folder. StoredVerdicts opens the same file through
// cli.path("bench.sqlite"), so the two names must stay equal.
QString RecordsUrl(const CliFixture &cli)
{
    return QStringLiteral("sqlite://") + cli.path(QStringLiteral("bench.sqlite"));
}

// Degrees with two decimals, "" for null.
QString Degrees(const QJsonValue &value)
{
    // Only a JSON null gives "". An absent key is undefined rather than null, so it would print
    // "0.00". A stored -0.05 prints "-0.05".
    return value.isNull() ? QString() : QString::number(value.toDouble(), 'f', 2);
}

// Each channel's record of `krt660 records --format json`:
// "CH1 pass=false before=0.00 after= value=24.87".
QStringList ChannelRecords(const CliFixture &cli)
{
    // The tool prints one JSON object per line, and each line is parsed on its own.
    const CliRun run =
        cli.runRaw(words("--format json records --records") + QStringList{RecordsUrl(cli)});
    QStringList channels;
    // SkipEmptyParts drops the empty piece after the final newline. A line that is not a JSON
    // object parses to an empty object and shows up as a row with an empty channel and pass=false.
    for (const QString &line : run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QJsonObject record = QJsonDocument::fromJson(line.toUtf8()).object();
        // The multi-argument arg() fills %1 to %5 in one pass, so a value that contains "%2" is
        // not substituted again. toBool() on a missing "pass" gives false.
        channels << QStringLiteral("%1 pass=%2 before=%3 after=%4 value=%5")
                        .arg(record.value(QStringLiteral("channel")).toString(),
                             record.value(QStringLiteral("pass")).toBool() ? "true" : "false",
                             Degrees(record.value(QStringLiteral("offset_before"))),
                             Degrees(record.value(QStringLiteral("offset_after"))),
                             Degrees(record.value(QStringLiteral("value"))));
    }
    // Rows keep the order the tool listed them in, and the tests compare that order.
    return channels;
}

// The verdicts of every test record in the database, as stored.
QStringList StoredVerdicts(const CliFixture &cli)
{
    // Reads the stored column itself rather than the tool's listing, so a verdict the listing
    // would reshape or hide still shows.
    QStringList verdicts;
    {
        // The inner block ends the QSqlDatabase and QSqlQuery objects before removeDatabase drops
        // the "verdicts" connection. Without it, Qt would be removing a connection that is still
        // in use.
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("verdicts"));
        db.setDatabaseName(cli.path(QStringLiteral("bench.sqlite")));
        // Read-only, so a missing database file makes open() fail instead of creating an empty
        // file that would read as "no records".
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            // ORDER BY id gives the order of insertion. The test expects exactly one row.
            QSqlQuery query(QStringLiteral("SELECT verdict FROM test_records ORDER BY id"), db);
            while (query.next())
                verdicts << query.value(0).toString();
        } else {
            // The driver's error text takes the place of the verdicts, so the QCOMPARE that fails
            // prints why.
            verdicts << db.lastError().text();
        }
    }
    // Freeing the name lets a later call in the same process add "verdicts" again.
    QSqlDatabase::removeDatabase(QStringLiteral("verdicts"));
    return verdicts;
}

// The values of a CSV read of the module's eight channels, station 1.
QString ChannelValues(const CliFixture &cli, const char *read)
{
    // Row 1 of the split is the output's second line. Fields 5 to 12 (zero-based, both inclusive)
    // are eight fields, one per channel, still joined by commas so that they match kOffsetsBefore.
    const CliRun run = cli.run(words("-a 1 --format csv read") + words(read));
    const QString row = Timeless(run.out).section(QLatin1Char('\n'), 1, 1);
    return row.section(QLatin1Char(','), 5, 12);
}

// Runs each krt660 command of `line` ("krt660 -p ... && krt660 ..."); the
// highest exit code.
int RunCommandLine(const CliFixture &cli, const QString &line)
{
    // Unlike a shell's &&, every command runs even after one fails. The result is the largest exit
    // code: 0 and 2 give 2, so any non-zero exit shows.
    int exitCode = 0;
    for (QString command : line.split(QStringLiteral(" && "))) {
        // Splitting on single spaces holds only because the restore lines carry no quoted or
        // spaced arguments.
        QStringList arguments = command.split(QLatin1Char(' '));
        // The program name is taken off before runRaw gets the rest. A command that does not start
        // with krt660 returns -3, which can never equal the 0 the test expects.
        if (arguments.takeFirst() != QLatin1String("krt660"))
            return -3;
        exitCode = std::max(exitCode, cli.runRaw(arguments).exitCode);
    }
    return exitCode;
}

} // namespace

class tst_E2eCalibrateFailures : public QObject {
    Q_OBJECT

private slots:
    // QTest calls each _data slot to build its table of rows, then calls the matching test slot
    // once per row, with QFETCH reading that row's columns.
    void endedAfterTheWrite_data();
    void endedAfterTheWrite();
    void recordTextRefused_data();
    void recordTextRefused();
    void oneSerialPerStation();
    void operatorAndReferenceFromTheSettings_data();
    void operatorAndReferenceFromTheSettings();
};

void tst_E2eCalibrateFailures::endedAfterTheWrite_data()
{
    QTest::addColumn<QString>("fault");     // the simulator's, before the run
    QTest::addColumn<QString>("arguments"); // after kCalibrate
    QTest::addColumn<QString>("awaited");   // on stderr, before the trigger
    QTest::addColumn<QString>("trigger");   // "unplug", "SIGINT", "SIGTERM" or ""
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QStringList>("channels");
    QTest::addColumn<QString>("said"); // on stderr before the restore command
    QTest::addColumn<QString>("restore");

    // The read-back failed, so the module's new offsets are unknown: "after" is null and each
    // channel fails. The planned values still follow from the bath: CH1 gets 25.00 - 24.87 = 0.13,
    // and CH7 gets 0.10 + (25.00 - 25.15) = -0.05.
    const QStringList notReadBack = {
        QStringLiteral("CH1 pass=false before=0.00 after= value=24.87"),
        QStringLiteral("CH7 pass=false before=0.10 after= value=25.15")};
    // The read-back answered, so "after" holds what it returned. The readings after never
    // completed, so pass stays false.
    const QStringList readBack = {
        QStringLiteral("CH1 pass=false before=0.00 after=0.13 value=24.87"),
        QStringLiteral("CH7 pass=false before=0.10 after=-0.05 value=25.15")};
    // Printed when the run ended on a failed exchange. The signal rows instead use `stopped`.
    const QString unconfirmed = QStringLiteral(
        "krt660: calibrate: station 1: the new offsets were sent, and what the module holds and "
        "reads is not confirmed\n");
    const QString stopped = QStringLiteral("krt660: calibrate: station 1: the new offsets were "
                                           "sent, and the run was stopped before they were "
                                           "verified\n");

    // Per kCalibrate's count, the read-back's reply is the sixth, so dropping the replies after
    // the fifth hits it first. --retries 1 makes the "2 attempt(s)" in the message, and --timeout
    // 200 makes the "200 ms".
    QTest::newRow("the read-back gets no reply")
        << "set fault drop-reply after 5"
        << "--channels 1,7 --timeout 200"
        << ""
        << "" << 4 << "unverified" << notReadBack
        << "krt660: no valid reply from station 1 on LINK at 9600 8N1 after 2 attempt(s): no "
           "reply within 200 ms\n" +
               unconfirmed
        << kRestore;
    QTest::newRow("the read-back's reply is damaged")
        << "set fault damage-crc after 5"
        << "--channels 1,7 --timeout 200"
        << ""
        << "" << 4 << "unverified" << notReadBack
        << "krt660: no valid reply from station 1 on LINK at 9600 8N1 after 2 attempt(s): damaged "
           "reply (CRC or framing)\n" +
               unconfirmed
        << kRestore;
    // "after 6" lets the read-back through, so this row expects readBack, and the readings after
    // are the first exchange to go unanswered.
    QTest::newRow("the readings after get no reply")
        << "set fault drop-reply after 6"
        << "--channels 1,7 --timeout 200"
        << ""
        << "" << 4 << "unverified" << readBack
        << "krt660: no valid reply from station 1 on LINK at 9600 8N1 after 2 attempt(s): no "
           "reply within 200 ms\n" +
               unconfirmed
        << kRestore;
    // Here the module answers, but with exception code 4, so there is no timeout text and the
    // expected exit code is 5 rather than 4.
    QTest::newRow("the read-back is refused with an exception")
        << "set fault exception-reply 4 after 5"
        << "--channels 1,7 --timeout 200"
        << ""
        << "" << 5 << "unverified" << notReadBack
        << "krt660: station 1 answered with exception 04 (server device failure)\n" + unconfirmed
        << kRestore;
    // A 60 s timeout keeps the read-back waiting on its dropped reply. The test pulls the line
    // once the write's echo appears in the trace, which is after the write but before the
    // read-back could end by timeout.
    QTest::newRow("the line is lost while the read-back waits")
        << "set fault drop-reply after 5"
        << "--channels 1,7 --timeout 60000" << kWriteEcho << "unplug" << 6 << "unverified"
        << notReadBack << "krt660: LINK: the line was lost\n" + unconfirmed << kRestore;
    // 130 and 143 are 128 plus the signal numbers of SIGINT (2) and SIGTERM (15). The verdict is
    // "interrupted", not "unverified".
    QTest::newRow("Ctrl-C while the readings after wait")
        << "set fault drop-reply after 6"
        << "--channels 1,7 --timeout 60000" << kReadBack << "SIGINT" << 130 << "interrupted"
        << readBack << stopped << kRestore;
    QTest::newRow("SIGTERM while the readings after wait")
        << "set fault drop-reply after 6"
        << "--channels 1,7 --timeout 60000" << kReadBack << "SIGTERM" << 143 << "interrupted"
        << readBack << stopped << kRestore;
    // Every channel: all at the most common old offset, then the others.
    QTest::newRow("the readings after get no reply, every channel")
        << "set fault drop-reply after 6"
        << "--timeout 200"
        << ""
        << "" << 4 << "unverified"
        << QStringList{QStringLiteral("CH1 pass=false before=0.00 after=0.13 value=24.87"),
                       QStringLiteral("CH2 pass=false before=0.00 after=-0.12 value=25.12"),
                       QStringLiteral("CH3 pass=false before=0.00 after=0.00 value=25.00"),
                       QStringLiteral("CH4 pass=false before=0.00 after=0.05 value=24.95"),
                       QStringLiteral("CH5 pass=false before=0.00 after=0.50 value=24.50"),
                       QStringLiteral("CH6 pass=false before=0.00 after=-0.30 value=25.30"),
                       QStringLiteral("CH7 pass=false before=0.10 after=-0.05 value=25.15"),
                       QStringLiteral("CH8 pass=false before=0.00 after=0.01 value=24.99")}
        << "krt660: no valid reply from station 1 on LINK at 9600 8N1 after 2 attempt(s): no "
           "reply within 200 ms\n" +
               unconfirmed
        << "krt660 -p LINK -a 1 -b 9600 --parity none --stop 1 write offset all 0.00 && krt660 -p "
           "LINK -a 1 -b 9600 --parity none --stop 1 write offset 7 0.10";
}

// Rows without a trigger end by themselves through the fault. Rows with one start the tool, wait
// on stderr for `awaited`, then pull the line or send the signal.
void tst_E2eCalibrateFailures::endedAfterTheWrite()
{
    QFETCH(QString, fault);
    QFETCH(QString, arguments);
    QFETCH(QString, awaited);
    QFETCH(QString, trigger);
    QFETCH(int, exitCode);
    QFETCH(QString, verdict);
    QFETCH(QStringList, channels);
    QFETCH(QString, said);
    QFETCH(QString, restore);
    // Each row gets a new fixture and bath, so offsets written by one row never carry into the
    // next.
    CliFixture cli(kBath);
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));
    // The fault is set before the tool starts, so its reply count starts at the run's first
    // request.
    QVERIFY(cli.sim().command(fault));

    // start() rather than run(), so the test can read stderr and act while the tool is still
    // working.
    const std::unique_ptr<QProcess> tool =
        cli.start(words(qPrintable(kCalibrate + QLatin1Char(' ') + arguments)) +
                  QStringList{QStringLiteral("--records"), RecordsUrl(cli)});
    QString err;
    if (!trigger.isEmpty()) {
        // readAllStandardError drains the pipe, so each poll appends what is new to err before
        // testing it. The comma operator does the append and then gives the test. After 30 s the
        // row fails and prints all of stderr seen so far.
        QTRY_VERIFY2_WITH_TIMEOUT(
            (err += QString::fromUtf8(tool->readAllStandardError()), err.contains(awaited)),
            qPrintable(err), 30000);
        // "unplug" goes to the simulator, which takes the line away under the tool. The other
        // triggers are POSIX signals sent to the tool's process id.
        if (trigger == QLatin1String("unplug"))
            QVERIFY(cli.sim().command(trigger));
        else
            ::kill(static_cast<pid_t>(tool->processId()),
                   trigger == QLatin1String("SIGINT") ? SIGINT : SIGTERM);
    }
    // finish() returns the stderr not read yet, so it is added to what the polling already
    // collected instead of replacing it.
    const CliRun run = CliFixture::finish(*tool, 60000);
    err += run.err;

    QCOMPARE(run.exitCode, exitCode);
    // The trace's lines aside, what was said: the failure, then the way back.
    QStringList told = err.split(QLatin1Char('\n'));
    // Every other line must match exactly and in order. The split leaves an empty last piece after
    // the final newline, and the join puts that newline back, so it meets the expected '\n'.
    told.removeIf([](const QString &line) { return line.contains(QLatin1String(" ms  ")); });
    // The fixture's link replaces the LINK placeholder in both the expected text and the restore
    // line before the comparisons.
    const QString restoreLine = QString(restore).replace("LINK", cli.link());
    QCOMPARE(told.join(QLatin1Char('\n')), QString(said).replace("LINK", cli.link()) +
                                               kRestoreIntro + restoreLine + QLatin1Char('\n'));
    QCOMPARE(StoredVerdicts(cli), QStringList{verdict});
    QCOMPARE(ChannelRecords(cli), channels);

    // The command told puts the old offsets back.
    if (trigger == QLatin1String("unplug"))
        QVERIFY(cli.sim().command(QStringLiteral("plug")));
    // Faults are cleared (and the line plugged back in when it was pulled), so the restore
    // commands get their replies.
    QVERIFY(cli.sim().command(QStringLiteral("clear faults")));
    // Running the exact text told on stderr checks the message itself, not a separate restore
    // path.
    QCOMPARE(RunCommandLine(cli, restoreLine), 0);
    QCOMPARE(ChannelValues(cli, "offsets"), kOffsetsBefore);
}

// Character positions in the expected messages start at 1: the tab in "SN\t0815" is character 3,
// the newline in "Wang\nLi" is character 5. Code points print in lower-case hex, as in U+000a.
void tst_E2eCalibrateFailures::recordTextRefused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("err");

    const QStringList calibrate = words("calibrate --ref 25 --samples 2 --sample-interval 0.05");
    QTest::newRow("--serial with two stations")
        << words("-a 1,2") + calibrate + words("--serial BUS")
        << "krt660: --serial names one module, and -a lists 2 stations: give one serial number "
           "per station with --serials, e.g. --serials SN1,SN2\n";
    // A range counts each station in it, so 1-3 is 3 stations.
    QTest::newRow("--serial with a range of stations, check")
        << words("-a 1-3 check --serial BUS")
        << "krt660: --serial names one module, and -a lists 3 stations: give one serial number "
           "per station with --serials, e.g. --serials SN1,SN2\n";
    QTest::newRow("--serials one short")
        << words("-a 1,2") + calibrate + words("--serials SN1")
        << "krt660: --serials gives 1 serial number(s) for the 2 station(s) of -a: give one per "
           "station, in the order of -a\n";
    QTest::newRow("--serials one too many, check")
        << words("-a 1 check --serials SN1,SN2")
        << "krt660: --serials gives 2 serial number(s) for the 1 station(s) of -a: give one per "
           "station, in the order of -a\n";
    // The trailing comma leaves an empty second entry, reported as serial number 2.
    QTest::newRow("--serials with an empty one")
        << words("-a 1,2 check --serials SN1,")
        << "krt660: --serials: serial number 2 is empty; give one per station of -a, e.g. "
           "--serials SN1,SN2\n";
    QTest::newRow("--serial and --serials")
        << words("-a 1") + calibrate + words("--serial SN1 --serials SN1")
        << "krt660: give --serial (one station) or --serials (one per station), not both\n";
    QTest::newRow("a tab in the serial")
        << words("-a 1") + calibrate + QStringList{"--serial", "SN\t0815"}
        << "krt660: --serial holds a control character (U+0009, character 3): a serial number, "
           "operator or reference is one line of plain text\n";
    QTest::newRow("a newline in the operator, check")
        << words("-a 1 check") + QStringList{"--operator", "Wang\nLi"}
        << "krt660: --operator holds a control character (U+000a, character 5): a serial "
           "number, operator or reference is one line of plain text\n";
    QTest::newRow("DEL in a serial of --serials")
        << words("-a 1,2") + calibrate + QStringList{"--serials", "SN1,SN\x7f"}
        << "krt660: --serials: serial number 2 holds a control character (U+007f, character "
           "3): a serial number, operator or reference is one line of plain text\n";
    QTest::newRow("a C1 control in the reference")
        << words("-a 1") + calibrate + QStringList{"--reference", QStringLiteral("PT100\u0085")}
        << "krt660: --reference holds a control character (U+0085, character 6): a serial "
           "number, operator or reference is one line of plain text\n";
    QTest::newRow("a right-to-left override in the serial")
        << words("-a 1") + calibrate + QStringList{"--serial", QStringLiteral("\u202e5180NS")}
        << "krt660: --serial holds a control character (U+202e, character 1): a serial number, "
           "operator or reference is one line of plain text\n";
    // The formula text alone passes as plain text, so the only refusal left is the station count.
    QTest::newRow("=HYPERLINK in a serial is plain text, but --serial with two stations")
        << words("-a 1,2") + calibrate + QStringList{"--serial", "=HYPERLINK(\"x\")"}
        << "krt660: --serial names one module, and -a lists 2 stations: give one serial number "
           "per station with --serials, e.g. --serials SN1,SN2\n";
}

// Refused with exit 2 before anything reaches the line.
void tst_E2eCalibrateFailures::recordTextRefused()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, err);
    // The fixture is built with --log, and FramesBeforeMarker is read below.
    CliFixture cli({QStringLiteral("--log")});
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));

    const CliRun run = cli.run(arguments);

    QCOMPARE(run.err, err);
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(FramesBeforeMarker(cli), 0);
    // The records file must not exist afterwards, so the refusal came before any record was
    // written.
    QVERIFY(!QFile::exists(cli.recordsFile()));
}

// Each station's record gets its own serial number of --serials.
void tst_E2eCalibrateFailures::oneSerialPerStation()
{
    BusFixture bus;
    QVERIFY2(bus.ready(), qPrintable(bus.error()));

    // -a lists station 2 before 1, so the serials have to follow -a's order rather than the
    // station numbers.
    const CliRun run = bus.run(words("-a 2,1 check --band 0:200 --serials SN-B,SN-A --records") +
                               QStringList{RecordsUrl(bus)});

    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 1); // CH8 is open
    const CliRun listed =
        bus.runRaw(words("--format json records --records") + QStringList{RecordsUrl(bus)});
    QStringList serials;
    for (const QString &line : listed.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QJsonObject record = QJsonDocument::fromJson(line.toUtf8()).object();
        // Only CH1's record is kept, which makes one line per station.
        if (record.value(QStringLiteral("channel")).toString() == QLatin1String("CH1"))
            serials << QStringLiteral("%1 %2")
                           .arg(record.value(QStringLiteral("station")).toInt())
                           .arg(record.value(QStringLiteral("serial")).toString());
    }
    // The expected order follows -a: station 2 with SN-B, then station 1 with SN-A.
    QCOMPARE(serials, (QStringList{QStringLiteral("2 SN-B"), QStringLiteral("1 SN-A")}));
}

void tst_E2eCalibrateFailures::operatorAndReferenceFromTheSettings_data()
{
    QTest::addColumn<QString>("settings"); // the console's settings file
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("err"); // SETTINGS: the settings file's path

    const QStringList check = words("-a 1 check --band 0:200");
    // The reference is quoted, so its comma stays part of one text, and the non-ASCII operator
    // passes. Exit 1 with empty stderr is expected, as check exits in the next row that overrides
    // the operator.
    QTest::newRow("taken as the console's dialog writes them")
        << QStringLiteral("[Calibration]\nOperator=王工\nReference=\"PT100 #7, cert 2026-001\"\n")
        << check << 1 << "";
    QTest::newRow("a tab in the operator")
        << "[Calibration]\nOperator=Wang\tLi\n"
        << check << 2
        << "krt660: [Calibration] Operator in SETTINGS holds a control character (U+0009, "
           "character 5): a serial number, operator or reference is one line of plain text; give "
           "--operator, or correct the settings file; nothing was sent\n";
    QTest::newRow("a C1 control in the reference")
        << QStringLiteral("[Calibration]\nReference=PT\u0085100\n") << check << 2
        << "krt660: [Calibration] Reference in SETTINGS holds a control character (U+0085, "
           "character 3): a serial number, operator or reference is one line of plain text; give "
           "--reference, or correct the settings file; nothing was sent\n";
    // The command-line operator wins. The settings file's operator with its tab is never read, so
    // nothing is refused.
    QTest::newRow("given on the command line, the settings file's is not read")
        << "[Calibration]\nOperator=Wang\tLi\n"
        << check + words("--operator Li") << 1 << "";
    // Unquoted, a QSettings INI value containing a comma reads back as a string list, not one
    // text, and that is refused.
    QTest::newRow("a list where one text is meant")
        << "[Calibration]\nReference=PT100, 7\n"
        << words("-a 1 calibrate --ref 25 --channels 1 --samples 2 --sample-interval 0.05") << 2
        << "krt660: [Calibration] Reference in SETTINGS does not read as written; give "
           "--reference, or correct the settings file; nothing was sent\n";
}

// Refused before anything is sent when the settings file's text is not
// one plain line.
void tst_E2eCalibrateFailures::operatorAndReferenceFromTheSettings()
{
    QFETCH(QString, settings);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, err);
    CliFixture cli({QStringLiteral("--log")});
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));
    cli.writeSettings(settings);

    const CliRun run = cli.run(arguments);

    // The SETTINGS placeholder becomes the settings file's real path in this fixture's folder. An
    // empty expected err stays empty.
    QCOMPARE(run.err,
             QString(err).replace("SETTINGS", cli.path(QStringLiteral("krt660-console.conf"))));
    QCOMPARE(run.exitCode, exitCode);
    // Only refusals promise that nothing was sent. The exit-1 rows do talk to the module.
    if (exitCode == 2)
        QCOMPARE(FramesBeforeMarker(cli), 0);
}

// No GUI application object: the tests only start the tool and read its output.
QTEST_GUILESS_MAIN(tst_E2eCalibrateFailures)
#include "tst_e2e_calibrate_failures.moc"
