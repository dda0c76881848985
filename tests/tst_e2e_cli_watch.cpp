// The krt660 program end to end, watch: rows on schedule, to stdout and --csv, failures, stops, a
// lost line and a bus of stations: real serial layer, the module simulator on pseudo-terminals.
#include "clifixture.h"

#include "monitor/trendchart.h"
#include "monitor/trendwindow.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <csignal>

namespace {

// The simulator's default row at station 0, as it reads after the time field; CH8 reads open.
const QString kGoodRow = QStringLiteral("0,watch,°C,25.1,25.0,25.0,-5.0,37.5,-20.0,100.0,open,ok");
// A failed read: all eight channel fields are empty. Each test appends the status it expects, such
// as "no reply", "damaged" or "line lost".
const QString kFailedRow = QStringLiteral("0,watch,°C,,,,,,,,,");
// The stdout CSV header. The --csv file's header also has time and port columns.
const QString kWatchHeader =
    QStringLiteral("station,command,unit,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,status");

} // namespace

// End-to-end tests of the watch command against the simulator. Some run the program to its end;
// others start it as a QProcess and unplug the line or send SIGINT while it runs.
class tst_E2eCliWatch : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void watchWritesCsvRows();
    void busWatchReadsEachStationPerSlot();
    void busWatchEndsWhenOneStationFailsInARow();
    void watchEndsCleanlyOnCtrlC();
    void watchGoesOnThroughFailures();
    void watchEndsAfterMaxFailures();
    void watchEndsWhenTheLineIsLost();
    void watchRidesOutALostLine();
    void ctrlCEndsTheWaitForALostLine();
    void closedOutputEndsWatchQuietly();
    void openSensorReachesTheTrendWindowAsOpen();

private:
    // Taken up once in initTestCase; no test runs unless use() returned true.
    PrivateLocks m_locks;
};

void tst_E2eCliWatch::initTestCase()
{
    QVERIFY(m_locks.use());
}

// JSON goes to stdout and CSV to the file in the same run; --fine shows in the file as two
// decimals and as "watch --fine" in the command column.
void tst_E2eCliWatch::watchWritesCsvRows()
{
    CliFixture cli;
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));
    const QString csvPath = cli.path(QStringLiteral("log.csv"));

    const CliRun run = cli.run(
        {QStringLiteral("--format"), QStringLiteral("json"), QStringLiteral("watch"),
         QStringLiteral("--count"), QStringLiteral("3"), QStringLiteral("--interval"),
         QStringLiteral("0.5"), QStringLiteral("--fine"), QStringLiteral("--csv"), csvPath});

    QCOMPARE(run.exitCode, 0);
    // One JSON object per line, so three lines for --count 3.
    QCOMPARE(run.out.count(QLatin1Char('\n')), 3);
    QFile csv(csvPath);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(csv.readAll()).split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 5); // header, three rows, the empty rest
    // Unlike stdout, the file begins with time and port columns.
    QCOMPARE(
        lines[0],
        QStringLiteral("time,port,station,command,unit,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,status"));
    // T stands where each row's time is, and the port is the link. With --fine, CH3 reads 24.95,
    // where the coarse row gives 25.0.
    const QString row =
        QStringLiteral("T,%1,0,watch --fine,°C,25.10,25.00,24.95,-5.00,37.50,-20.00,100.00,open,ok")
            .arg(cli.link());
    for (int i = 1; i <= 3; ++i)
        QCOMPARE(Timeless(lines[i]), row);
    // Each row carries its due time: exactly an interval after the last.
    QList<qint64> steps;
    // Each step is the time between consecutive rows' ISO times with milliseconds.
    for (int i = 2; i <= 3; ++i)
        steps << QDateTime::fromString(lines[i - 1].section(QLatin1Char(','), 0, 0),
                                       Qt::ISODateWithMs)
                     .msecsTo(QDateTime::fromString(lines[i].section(QLatin1Char(','), 0, 0),
                                                    Qt::ISODateWithMs));
    // Exact equality: the rows must carry a time exactly 500 ms apart, with no lag from the read
    // itself.
    QCOMPARE(steps, QList<qint64>({500, 500}));
}

// With -a 2,1 each slot reads station 2 and then station 1, in the order given, not sorted.
void tst_E2eCliWatch::busWatchReadsEachStationPerSlot()
{
    BusFixture bus;
    QVERIFY2(bus.ready(), qPrintable(bus.error()));
    const QString csvPath = bus.path(QStringLiteral("bus.csv"));

    const CliRun run = bus.run(words("-a 2,1 --format csv watch --count 2 --interval 0.3 --csv") +
                               QStringList{csvPath});

    QCOMPARE(run.exitCode, 0);
    // Station 2's row differs from station 1's only in CH1, which reads 30.0.
    const QString second =
        QStringLiteral("2,watch,°C,30.0,25.0,25.0,-5.0,37.5,-20.0,100.0,open,ok");
    const QString first = QStringLiteral("1,watch,°C,25.1,25.0,25.0,-5.0,37.5,-20.0,100.0,open,ok");
    const QStringList expected{kWatchHeader, second, first, second, first};
    // Stdout and the file get the same rows: the header, then two slots of two stations each.
    QCOMPARE(RowsAfterTime(run.out), expected);
    QFile csv(csvPath);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    QCOMPARE(RowsAfterTime(QString::fromUtf8(csv.readAll())), expected);
    // One summary line per station, in the -a order and with no other stderr output. The longest
    // time without a good read has two decimals.
    const QRegularExpression summary(QStringLiteral(
        R"(^krt660: watch: station 2: 2 reads \(2 ok, 0 failed\), 0 skipped, longest time without a good read \d+\.\d\d s\n)"
        R"(krt660: watch: station 1: 2 reads \(2 ok, 0 failed\), 0 skipped, longest time without a good read \d+\.\d\d s\n$)"));
    QVERIFY2(summary.match(run.err).hasMatch(), qPrintable(run.err));
}

void tst_E2eCliWatch::busWatchEndsWhenOneStationFailsInARow()
{
    BusFixture bus;
    QVERIFY2(bus.ready(), qPrintable(bus.error()));

    // Station 3 is not on the line; station 1 answers every read.
    const CliRun run = bus.run(words("-a 1,3 --timeout 150 --retries 0 --format json watch "
                                     "--count 5 --interval 1 --max-failures 2"));

    // Exit 4 when a station reaches --max-failures, as in watchEndsAfterMaxFailures.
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
    // Only two slots of the five from --count: station 3's second failure in a row ends the watch
    // after its row is written.
    QCOMPARE(Timeless(run.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
             QStringList({good, failed, good, failed}));
    // The reason comes first, then station 1's summary, and station 3's summary reports its two
    // failures.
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
    watch.start(QStringLiteral(KRT_CLI_PATH),
                QStringList{QStringLiteral("-p"), link, QStringLiteral("--format"),
                            QStringLiteral("csv"), QStringLiteral("watch"),
                            QStringLiteral("--interval")} +
                    interval);
    QByteArray out;
    // Reads until two newlines have arrived, or until a 3 s wait brings nothing. One read may
    // bring more than two lines, so callers count them.
    while (out.count('\n') < 2 && watch.waitForReadyRead(3000))
        out += watch.readAllStandardOutput();
    return out;
}

void tst_E2eCliWatch::watchEndsCleanlyOnCtrlC()
{
    CliFixture cli;
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));
    const QString csvPath = cli.path(QStringLiteral("log.csv"));
    QProcess watch;
    const QByteArray out =
        StartCsvWatch(watch, cli.link(), {QStringLiteral("5"), QStringLiteral("--csv"), csvPath});
    // With a 5 s interval the second row cannot have come yet.
    QCOMPARE(out.count('\n'), 2); // header and the first row; the next is 5 s away
    // The file has the row while watch still runs.
    QFile csv(csvPath);
    // The file is read while the process still runs, so the row must already be written out to it.
    QVERIFY(csv.open(QIODevice::ReadOnly));
    QCOMPARE(RowsAfterTime(QString::fromUtf8(csv.readAll())),
             QStringList({kWatchHeader, kGoodRow}));

    ::kill(static_cast<pid_t>(watch.processId()), SIGINT);

    // 3 s is less than the 5 s interval, so the signal must cut the wait short.
    QVERIFY(watch.waitForFinished(3000));
    QCOMPARE(watch.exitStatus(), QProcess::NormalExit);
    // 130 is 128 plus SIGINT's number 2, returned after a clean shutdown.
    QCOMPARE(watch.exitCode(), 130);
    const QString err = QString::fromUtf8(watch.readAllStandardError());
    // After a single read the summary says "1 read", in the singular.
    QVERIFY2(err.startsWith(QLatin1String("krt660: watch: 1 read (1 ok, 0 failed), 0 skipped, "
                                          "longest time without a good read ")),
             qPrintable(err));
    VerifyPortReleased(cli.link());
}

void tst_E2eCliWatch::watchGoesOnThroughFailures()
{
    CliFixture cli;
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));
    // Replies 2 to 4: none, a damaged one, an exception.
    QVERIFY(cli.sim().command(QStringLiteral("set fault drop-reply 1 after 1")));
    QVERIFY(cli.sim().command(QStringLiteral("set fault damage-crc 1 after 1")));
    // The faults count the simulator's replies, so the order of reads sets which row each one
    // hits.
    QVERIFY(cli.sim().command(QStringLiteral("set fault exception-reply 4:1 after 2")));

    const CliRun run =
        cli.run(words("--timeout 100 --retries 0 --format csv watch --interval 0.5 --count 5"));

    // Exit 0: the fifth read succeeds and --count 5 ends the watch.
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(RowsAfterTime(run.out),
             QStringList({kWatchHeader, kGoodRow, kFailedRow + QStringLiteral("no reply"),
                          kFailedRow + QStringLiteral("damaged"),
                          kFailedRow + QStringLiteral("exception"), kGoodRow}));
    QVERIFY2(run.err.contains(QLatin1String("krt660: watch: 5 reads (2 ok, 3 failed), ")),
             qPrintable(run.err));
}

// Every reply is dropped and there is no --count, so only --max-failures can end the watch.
void tst_E2eCliWatch::watchEndsAfterMaxFailures()
{
    CliFixture cli({QStringLiteral("--drop-reply")});
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));

    const CliRun run = cli.run(words("--timeout 100 --retries 0 --format json watch "
                                     "--interval 0.3 --max-failures 3"));

    // Exit 4 on reaching the failure limit.
    QCOMPARE(run.exitCode, 4);
    const QString row =
        QStringLiteral(
            "{\"time\":\"T\",\"port\":\"%1\",\"station\":0,\"command\":\"watch\","
            "\"unit\":\"°C\",\"CH1\":null,\"CH2\":null,\"CH3\":null,\"CH4\":null,"
            "\"CH5\":null,\"CH6\":null,\"CH7\":null,\"CH8\":null,\"status\":\"no reply\"}")
            .arg(cli.link());
    // Exactly three failed rows, one per read, before the limit stops the watch.
    QCOMPARE(Timeless(run.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
             QStringList({row, row, row}));
    // The reason line comes right before the summary.
    QVERIFY2(run.err.contains(QLatin1String("krt660: watch: 3 failed reads in a row "
                                            "(--max-failures 3)\nkrt660: watch: 3 reads (0 ok, "
                                            "3 failed), ")),
             qPrintable(run.err));
}

void tst_E2eCliWatch::watchEndsWhenTheLineIsLost()
{
    CliFixture cli;
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));
    QProcess watch;
    // Without --no-reconnect watch would wait for the line to come back.
    QByteArray out =
        StartCsvWatch(watch, cli.link(), {QStringLiteral("0.2"), QStringLiteral("--no-reconnect")});
    // The header and the first good row, before the line is unplugged.
    QCOMPARE(out.count('\n'), 2);

    QVERIFY(cli.sim().command(QStringLiteral("unplug")));

    // Up to 10 s for the lost line to end the process.
    QVERIFY(watch.waitForFinished(10000));
    out += watch.readAllStandardOutput();
    // Exit 6 when the line is lost and --no-reconnect is given.
    QCOMPARE(watch.exitCode(), 6);
    const QStringList rows = RowsAfterTime(QString::fromUtf8(out));
    // The last row is a failed one whose status is "line lost".
    QCOMPARE(rows.last(), kFailedRow + QStringLiteral("line lost"));
    // How many reads happen before the unplug varies, so the count is checked against the row
    // total.
    QCOMPARE(rows.count(kGoodRow), rows.size() - 2); // all but the header and the last
}

// The statuses of the rows in a --csv file so far.
QStringList Statuses(const QString &csvPath)
{
    QFile csv(csvPath);
    if (!csv.open(QIODevice::ReadOnly))
        return {};
    QStringList statuses;
    for (const QString &row : RowsAfterTime(QString::fromUtf8(csv.readAll())).mid(1))
        statuses << row.section(QLatin1Char(','), -1);
    return statuses;
}

// The adapter unplugged and plugged in again: a line lost row, the port
// opened again, a resumed row and the readings on, all in the one file.
void tst_E2eCliWatch::watchRidesOutALostLine()
{
    CliFixture cli;
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));
    const QString csvPath = cli.path(QStringLiteral("lost.csv"));
    QProcess watch;
    // The output is not used: the test follows progress through the file.
    StartCsvWatch(watch, cli.link(), {QStringLiteral("0.2"), QStringLiteral("--csv"), csvPath});
    // At least two good rows before the unplug, which the check lost >= 3 below relies on.
    QTRY_VERIFY_WITH_TIMEOUT(Statuses(csvPath).count(QStringLiteral("ok")) >= 2, 15000);

    QVERIFY(cli.sim().command(QStringLiteral("unplug")));
    QTRY_VERIFY_WITH_TIMEOUT(Statuses(csvPath).contains(QStringLiteral("line lost")), 15000);
    QVERIFY(cli.sim().command(QStringLiteral("plug")));
    // Waits for the resumed row and for a good read after it.
    QTRY_VERIFY_WITH_TIMEOUT(Statuses(csvPath).contains(QStringLiteral("resumed")) &&
                                 Statuses(csvPath).last() == QLatin1String("ok"),
                             30000);
    ::kill(static_cast<pid_t>(watch.processId()), SIGINT);

    QVERIFY(watch.waitForFinished(10000));
    QCOMPARE(watch.exitCode(), 130);
    QFile csv(csvPath);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QStringList rows = RowsAfterTime(QString::fromUtf8(csv.readAll()));
    // Opening the port again does not write a second header.
    QCOMPARE(rows.count(kWatchHeader), 1);
    const int lost = rows.indexOf(kFailedRow + QStringLiteral("line lost"));
    // Index 0 is the header and at least two good rows come before the lost one.
    QVERIFY2(lost >= 3, qPrintable(rows.join(QLatin1Char('\n'))));
    // The resumed row comes straight after the lost one, with no failed rows between.
    QCOMPARE(rows[lost + 1], kFailedRow + QStringLiteral("resumed"));
    // Every row before the loss is good.
    QCOMPARE(rows.mid(1, lost - 1), QStringList(lost - 1, kGoodRow));
    QCOMPARE(rows.last(), kGoodRow);
    const QString err = QString::fromUtf8(watch.readAllStandardError());
    // The first attempt to open the line again comes after a 2 s wait.
    QVERIFY2(err.contains(QStringLiteral("krt660: watch: %1 is open again\n").arg(cli.link())) &&
                 err.contains(QLatin1String("krt660: watch: opening the line again in 2 s\n")),
             qPrintable(err));
}

// Ctrl-C while watch waits to open a lost line again ends it at once, with
// its summary: without the stop it would go on trying.
void tst_E2eCliWatch::ctrlCEndsTheWaitForALostLine()
{
    CliFixture cli;
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));
    QProcess watch;
    QCOMPARE(StartCsvWatch(watch, cli.link(), {QStringLiteral("0.2")}).count('\n'), 2);
    QVERIFY(cli.sim().command(QStringLiteral("unplug")));
    // The first attempt has failed: the next is 4 s away.
    QString err;
    // readAllStandardError drains the buffer, so each poll adds to err rather than replacing it.
    // The 4 s wait follows the first wait of 2 s, seen in watchRidesOutALostLine.
    QTRY_VERIFY_WITH_TIMEOUT(
        (err += QString::fromUtf8(watch.readAllStandardError()))
            .contains(QLatin1String("krt660: watch: opening the line again in 4 s\n")),
        20000);

    ::kill(static_cast<pid_t>(watch.processId()), SIGINT);

    // 3 s is shorter than the pending 4 s wait, so the stop must end it.
    QVERIFY(watch.waitForFinished(3000));
    QCOMPARE(watch.exitStatus(), QProcess::NormalExit);
    QCOMPARE(watch.exitCode(), 130);
    err += QString::fromUtf8(watch.readAllStandardError());
    // Anchored at the end: the summary is the last thing written.
    static const QRegularExpression summary(QStringLiteral(
        R"(krt660: watch: \d+ reads \(\d+ ok, \d+ failed\), \d+ skipped, longest time without a good read \d+\.\d\d s\n$)"));
    QVERIFY2(summary.match(err).hasMatch(), qPrintable(err));
}

// krt660 watch | head -2: the pipe closes under watch.
void tst_E2eCliWatch::closedOutputEndsWatchQuietly()
{
    CliFixture cli;
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));
    QProcess shell;
    // In bash -c, "$0" is the program's path and "$1" is the link. PIPESTATUS[0] passes on the
    // program's exit status, not head's.
    shell.start(QStringLiteral("bash"),
                {QStringLiteral("-c"),
                 QStringLiteral("\"$0\" -p \"$1\" --format csv watch --interval 0.1 | head -n 2; "
                                "exit ${PIPESTATUS[0]}"),
                 QStringLiteral(KRT_CLI_PATH), cli.link()});

    QVERIFY(shell.waitForFinished(10000));

    // 141 is 128 plus SIGPIPE's number 13, the status once head has closed the pipe.
    QCOMPARE(shell.exitCode(), 141);
    QCOMPARE(RowsAfterTime(QString::fromUtf8(shell.readAllStandardOutput())),
             QStringList({kWatchHeader, kGoodRow}));
    // No summary and no error message: stderr stays empty.
    QCOMPARE(shell.readAllStandardError(), QByteArray());
    VerifyPortReleased(cli.link());
}

// The simulator's CH8 is open, and CH3 is made open too: the file says
// "open", as the console's record does, and the trend window reads it back as
// an open sensor, not as a failed read.
void tst_E2eCliWatch::openSensorReachesTheTrendWindowAsOpen()
{
    CliFixture cli;
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));
    // CH3 is set open on the simulator, beside CH8, which is open by default.
    QVERIFY(cli.sim().command(QStringLiteral("set temp 3 open")));
    const QString csvPath = cli.path(QStringLiteral("open.csv"));

    const CliRun run = cli.run(words("--format json watch --count 2 --interval 0.2 --fine --csv") +
                               QStringList{csvPath});

    QCOMPARE(run.exitCode, 0);
    QFile csv(csvPath);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    // Both open channels read "open" and the status stays ok.
    const QString row =
        QStringLiteral("0,watch --fine,°C,25.10,25.00,open,-5.00,37.50,-20.00,100.00,open,ok");
    QCOMPARE(RowsAfterTime(QString::fromUtf8(csv.readAll())),
             QStringList({kWatchHeader, row, row}));
    // JSON keeps an open sensor as null, beside the status "ok".
    QVERIFY2(Timeless(run.out).contains(QLatin1String("\"CH3\":null,\"CH4\":-5,")),
             qPrintable(run.out));

    // The window starts on an empty series and then loads the file; RecordLoadEnded's first
    // argument is taken as success and its second as the message shown on failure.
    ReadingSeries none;
    TrendWindow window(none);
    QSignalSpy loaded(&window, &TrendWindow::RecordLoadEnded);
    window.LoadRecord(csvPath);
    // Up to 60 s for the load to end.
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 60000);
    QVERIFY2(loaded.at(0).at(0).toBool(), qPrintable(loaded.at(0).at(1).toString()));
    const ReadingSeries &series = window.Chart()->Series();
    // Two rows in the file, two points in the series.
    QCOMPARE(int(series.Size()), 2);
    for (size_t i = 0; i < series.Size(); ++i) {
        QCOMPARE(series.StatusAt(i), std::optional(ReadStatus::Ok));
        // Zero-based channels 2 and 7 are CH3 and CH8.
        for (const int channel : {2, 7}) {
            QVERIFY(series.IsOpen(i, channel));
            // An open channel has no value: NaN, alongside the open flag.
            QVERIFY(std::isnan(series.ValueAt(i, channel)));
        }
        // CH1 is a normal reading, compared as the float 25.1f.
        QVERIFY(!series.IsOpen(i, 0));
        QCOMPARE(series.ValueAt(i, 0), 25.1f);
    }
}

// A full QTEST_MAIN application, unlike the scan tests, because this file builds a TrendWindow.
QTEST_MAIN(tst_E2eCliWatch)
#include "tst_e2e_cli_watch.moc"
