// Records read back for the trend chart: the console's monitoring record and
// the CSV of krt660 watch, as they are written now and as they were written
// before, whole, for one of several stations, and damaged.
#include "monitor/readingcsv.h"

#include <QtTest>

#include <cmath>

namespace {

// '#' info lines give port, station, interval and resolution before the header. The second row has
// every channel empty and the status "no reply".
const QByteArray kConsoleRecord = "\xEF\xBB\xBF"
                                  "# KRT660 continuous monitoring\n"
                                  "# port: COM1\n"
                                  "# station: 1\n"
                                  "# interval: 2 s\n"
                                  "# resolution: 0.01 °C\n"
                                  "# start: 2026-12-12T14:03:04.430+08:00\n"
                                  "time,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,status\n"
                                  "2026-12-12T14:03:05.000+08:00,25.10,25.00,24.95,-5.00,37.50,"
                                  "-20.00,100.00,open,ok\n"
                                  "2026-12-12T14:03:07.000+08:00,,,,,,,,,no reply\n";

// The station is a column here, and rows for stations 2 and 3 interleave. With no station asked
// for, the first one seen (2) is read, and station 3's first row is all empty.
const QByteArray kWatchOfTwoStations =
    "time,port,station,command,unit,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,status\n"
    "2026-12-13T09:41:08.836+08:00,COM1,2,watch,°C,25.1,25.0,25.0,-5.0,37.5,-20.0,100.0,,ok\n"
    "2026-12-13T09:41:08.863+08:00,COM1,3,watch,°C,,,,,,,,,no reply\n"
    "2026-12-13T09:41:09.500+08:00,COM1,2,watch,°C,24.9,25.0,25.0,-5.0,37.5,-20.0,100.0,,ok\n"
    "2026-12-13T09:41:09.530+08:00,COM1,3,watch,°C,26.0,25.0,25.0,-5.0,37.5,-20.0,100.0,,ok\n";

// krt660 watch since it writes "open" and gives skipped reads and a lost line
// their rows.
const QByteArray kWatchWithOpenSensor =
    "time,port,station,command,unit,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,status\n"
    "2026-12-13T09:41:08.000+08:00,COM1,0,watch,°C,25.1,25.0,25.0,-5.0,37.5,-20.0,100.0,open,ok\n"
    "2026-12-13T09:41:09.000+08:00,COM1,0,watch,°C,,,,,,,,,skipped\n"
    "2026-12-13T09:41:09.731+08:00,COM1,0,watch,°C,,,,,,,,,line lost\n"
    "2026-12-13T09:41:12.017+08:00,COM1,0,watch,°C,,,,,,,,,resumed\n"
    "2026-12-13T09:41:13.000+08:00,COM1,0,watch,°C,open,25.0,25.0,-5.0,37.5,-20.0,100.0,open,ok\n";

// The console's header with no info lines; several tests build files by appending rows to it.
const QByteArray kHeader = "time,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,status\n";
const QByteArray kGoodRow = "2026-12-12T14:03:05.000+08:00,25.10,,,,,,,,ok\n";

} // namespace

class tst_TrendCsv : public QObject {
    Q_OBJECT

private slots:
    void reads_data();
    void reads();
    void consoleRecordValues();
    void stationChosen();
    void statusesAndOpenSensors_data();
    void statusesAndOpenSensors();
    void refused_data();
    void refused();
    void rowJudged_data();
    void rowJudged();
    void longLineDamaged_data();
    void longLineDamaged();
    void manyStationsKeptInOrder();
    void interval_data();
    void interval();
};

void tst_TrendCsv::reads_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("rows");
    QTest::addColumn<qint64>("firstTime");
    QTest::addColumn<qint64>("lastTime");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("station");
    QTest::addColumn<QStringList>("stations");
    QTest::addColumn<int>("damaged");
    QTest::addColumn<int>("firstDamagedLine");
    QTest::addColumn<int>("divisor"); // the "#" line's resolution, or the values' decimals

    // The all-empty row still counts as a row. firstTime is 8 h (28 800 000 ms) before the same
    // wall-clock time read as UTC in rowJudged: 1797084185000 - 28800000 = 1797055385000.
    QTest::newRow("console record")
        << kConsoleRecord << 2 << qint64(1797055385000) << qint64(1797055387000) << "COM1"
        << "1" << QStringList() << 0 << 0 << 100;
    // Only station 2's two rows make the series, while stations lists both in order of first
    // appearance. One-decimal values give divisor 10.
    QTest::newRow("watch, two stations: the first")
        << kWatchOfTwoStations << 2 << qint64(1797126068836) << qint64(1797126069500) << "COM1"
        << "2" << QStringList{"2", "3"} << 0 << 0 << 10;
    // A repeated header line is skipped and not counted as damaged, so both good rows read. With
    // no '#' lines, port and station stay empty.
    QTest::newRow("header again where a later run appended")
        << kHeader + kGoodRow + kHeader + "2026-12-12T14:03:07.000+08:00,25.20,,,,,,,,ok\n"
        << 2 << qint64(1797055385000) << qint64(1797055387000) << ""
        << "" << QStringList() << 0 << 0 << 100;
    // CRLF endings and an empty line are tolerated, and "Z" with no fraction gives a whole second.
    QTest::newRow("CRLF, UTC, no milliseconds, blank line")
        << QByteArray("time,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,status\r\n\r\n"
                      "2026-12-13T23:59:59Z,25.00,,,,,,,,ok\r\n")
        << 1 << qint64(1797206399000) << qint64(1797206399000) << ""
        << "" << QStringList() << 0 << 0 << 100;
    QTest::newRow("damaged rows left out, counted from the first")
        << kHeader + kGoodRow + "2026-13-12T14:03:06.000+08:00,25.10,,,,,,,,ok\n" +
               "2026-12-12T14:03:07.000+08:00,25.1x,,,,,,,,ok\n" +
               "2026-12-12T14:03:09.000+08:00,25.30,,,,,,,,ok\n" +
               "2026-12-12T14:03:11.000+08:00,25"
        << 2 << qint64(1797055385000) << qint64(1797055389000) << ""
        << "" << QStringList() << 3 << 3 << 100;
    // The "# resolution: 0.1" line decides the divisor (10), even though "25" has no decimals.
    QTest::newRow("resolution line before the values' decimals")
        << "# resolution: 0.1 °C\n" + kHeader + "2026-12-12T14:03:05.000+08:00,25,,,,,,,,ok\n"
        << 1 << qint64(1797055385000) << qint64(1797055385000) << ""
        << "" << QStringList() << 0 << 0 << 10;
}

void tst_TrendCsv::reads()
{
    QFETCH(QByteArray, text);
    QFETCH(int, rows);
    LoadedRecord record;
    QString error;
    // An empty station argument lets the parser choose the station.
    QVERIFY2(ParseReadingCsv(text, QString(), &record, &error), qPrintable(error));
    QCOMPARE(int(record.series.Size()), rows);
    QTEST(qint64(record.series.FirstTime()), "firstTime");
    QTEST(qint64(record.series.LastTime()), "lastTime");
    QTEST(record.port, "port");
    QTEST(record.station, "station");
    QTEST(record.stations, "stations");
    QTEST(record.damagedRows, "damaged");
    QTEST(record.firstDamagedLine, "firstDamagedLine");
    QTEST(record.series.Divisor(), "divisor");
}

// The floats the console holds for the same reading; "open" is a mark, an
// empty field a gap.
void tst_TrendCsv::consoleRecordValues()
{
    LoadedRecord record;
    QString error;
    QVERIFY(ParseReadingCsv(kConsoleRecord, QString(), &record, &error));
    const ReadingSeries &series = record.series;
    // Compared as float, so "25.10" must parse to exactly 25.1f.
    QCOMPARE(series.ValueAt(0, 0), 25.1f);
    QCOMPARE(series.ValueAt(0, 2), 24.95f);
    QCOMPARE(series.ValueAt(0, 3), -5.0f);
    QCOMPARE(series.ValueAt(0, 5), -20.0f);
    QCOMPARE(series.ValueAt(0, 6), 100.0f);
    QVERIFY(std::isnan(series.ValueAt(0, 7)));
    QVERIFY(series.IsOpen(0, 7));
    QVERIFY(!series.IsOpen(0, 6));
    QCOMPARE(series.StatusAt(0), std::optional(ReadStatus::Ok));
    // In the all-empty row every channel is NaN and none is marked open; only IsOpen tells a gap
    // from an open sensor.
    QCOMPARE(series.StatusAt(1), std::optional(ReadStatus::NoReply));
    for (int channel = 0; channel < ReadingSeries::kChannels; ++channel) {
        QVERIFY(std::isnan(series.ValueAt(1, channel)));
        QVERIFY(!series.IsOpen(1, channel));
    }
}

void tst_TrendCsv::stationChosen()
{
    LoadedRecord record;
    QString error;
    // Asking for station 3 keeps only its rows: the first is all empty, so CH1 is NaN, and the
    // second has 26.0 at its own time.
    QVERIFY(ParseReadingCsv(kWatchOfTwoStations, QStringLiteral("3"), &record, &error));
    QCOMPARE(record.station, QStringLiteral("3"));
    QCOMPARE(int(record.series.Size()), 2);
    QVERIFY(std::isnan(record.series.ValueAt(0, 0)));
    QCOMPARE(record.series.ValueAt(1, 0), 26.0f);
    QCOMPARE(record.series.TimeAt(1), int64_t(1797126069530));

    // A station with no rows refuses the file. record is reused from the call above.
    QVERIFY(!ParseReadingCsv(kWatchOfTwoStations, QStringLiteral("7"), &record, &error));
    QCOMPARE(error, QStringLiteral("文件中没有站号 7 的记录"));
}

void tst_TrendCsv::statusesAndOpenSensors_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("statuses"); // each row's, "-" where none is known
    QTest::addColumn<QList<int>>("openMasks");

    // Bit c of a mask is channel c. 0b10000000 is CH8 open, and 0b10000001 adds CH1, matching the
    // last row's two "open" fields.
    QTest::newRow("watch, open sensors, skipped, line lost, resumed")
        << kWatchWithOpenSensor << QStringList{"ok", "skipped", "line lost", "resumed", "ok"}
        << QList<int>{0b10000000, 0, 0, 0, 0b10000001};
    // Before watch wrote "open", an open sensor was an empty field: the
    // channel reads as a gap, as it always did.
    QTest::newRow("watch before \"open\"")
        << kWatchOfTwoStations << QStringList{"ok", "ok"} << QList<int>{0, 0};
    QTest::newRow("console record")
        << kConsoleRecord << QStringList{"ok", "no reply"} << QList<int>{0b10000000, 0};
    // An unknown status word leaves the row without a status but does not damage it, and "open" in
    // CH8 is still read.
    QTest::newRow("a word that is no status: the row is kept without one")
        << kHeader + "2026-12-12T14:03:05.000+08:00,25.10,,,,,,,open,fine\n"
        << QStringList{"-"} << QList<int>{0b10000000};
    // With only nine columns, no row has a status.
    QTest::newRow("no status column") << QByteArray("time,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8\n"
                                                    "2026-12-12T14:03:05.000+08:00,25.10,,,,,,,\n")
                                      << QStringList{"-"} << QList<int>{0};
}

void tst_TrendCsv::statusesAndOpenSensors()
{
    QFETCH(QByteArray, text);
    LoadedRecord record;
    QString error;
    QVERIFY2(ParseReadingCsv(text, QString(), &record, &error), qPrintable(error));
    const ReadingSeries &series = record.series;
    QStringList statuses;
    QList<int> openMasks;
    for (size_t row = 0; row < series.Size(); ++row) {
        const std::optional<ReadStatus> status = series.StatusAt(row);
        statuses << (status ? ToText(*status) : QStringLiteral("-"));
        int mask = 0;
        for (int channel = 0; channel < ReadingSeries::kChannels; ++channel) {
            // Builds bit c for each open channel c; every open channel must also read NaN.
            mask |= series.IsOpen(row, channel) ? 1 << channel : 0;
            if (series.IsOpen(row, channel))
                QVERIFY(std::isnan(series.ValueAt(row, channel)));
        }
        openMasks << mask;
    }
    QTEST(statuses, "statuses");
    QTEST(openMasks, "openMasks");
    // None of these inputs may count a damaged row.
    QCOMPARE(record.damagedRows, 0);
}

void tst_TrendCsv::refused_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error");
    // With no header line at all, the error names no line.
    QTest::newRow("empty") << QByteArray() << "文件中没有记录的表头 (time, CH1 到 CH8)";
    QTest::newRow("only # lines") << QByteArray("# port: COM1\n")
                                  << "文件中没有记录的表头 (time, CH1 到 CH8)";
    QTest::newRow("another table") << QByteArray("# x\nname,value\nCH1,25\n")
                                   << "第 2 行不是记录的表头 (需要 time 和 CH1 到 CH8 列)";
    QTest::newRow("a channel column missing")
        << QByteArray("time,CH1,CH2,CH3,CH4,CH5,CH6,CH7,status\n")
        << "第 1 行不是记录的表头 (需要 time 和 CH1 到 CH8 列)";
    QTest::newRow("header only") << kHeader << "文件中没有读数";
    QTest::newRow("no row reads") << kHeader + "yesterday,25.0,,,,,,,,ok\n"
                                  << "没有可读的行 (第 2 行起损坏)";
    QTest::newRow("binary") << QByteArray("\x00\x01\x02\xff", 4)
                            << "第 1 行不是记录的表头 (需要 time 和 CH1 到 CH8 列)";
}

void tst_TrendCsv::refused()
{
    QFETCH(QByteArray, text);
    LoadedRecord record;
    QString error;
    QVERIFY(!ParseReadingCsv(text, QString(), &record, &error));
    QTEST(error, "error");
}

// One row after the console's header: read, with its time and CH1, or
// left out as damaged.
void tst_TrendCsv::rowJudged_data()
{
    QTest::addColumn<QByteArray>("info"); // "#" lines before the header
    QTest::addColumn<QByteArray>("row");
    QTest::addColumn<bool>("read");
    QTest::addColumn<qint64>("time");
    QTest::addColumn<float>("ch1");

    // Builds a row with a time and CH1, seven empty channels and the status "ok".
    const auto row = [](const char *time, const char *ch1) {
        return QByteArray(time) + ',' + ch1 + ",,,,,,,,ok\n";
    };
    const QByteArray noInfo;
    // Never compared: rowJudged fetches time and ch1 only when read is true.
    const qint64 none = 0;
    // Dates: days of the month and leap years.
    QTest::newRow("29 February of a leap year")
        << noInfo << row("2024-02-29T12:00:00Z", "25.10") << true << qint64(1709208000000) << 25.1f;
    QTest::newRow("29 February 2000")
        << noInfo << row("2000-02-29T12:00:00Z", "25.10") << true << qint64(951825600000) << 25.1f;
    QTest::newRow("29 February 2026")
        << noInfo << row("2026-02-29T12:00:00Z", "25.10") << false << none << 0.0f;
    QTest::newRow("29 February 2100")
        << noInfo << row("2100-02-29T12:00:00Z", "25.10") << false << none << 0.0f;
    // A day past the month's length damages the row.
    QTest::newRow("31 February") << noInfo << row("2026-02-31T12:00:00Z", "25.10") << false << none
                                 << 0.0f;
    QTest::newRow("31 April") << noInfo << row("2026-04-31T12:00:00Z", "25.10") << false << none
                              << 0.0f;
    QTest::newRow("31 December") << noInfo << row("2026-12-31T12:00:00Z", "25.10") << true
                                 << qint64(1798718400000) << 25.1f;
    // Offsets from UTC: those zones have, no more.
    QTest::newRow("+14:00") << noInfo << row("2026-12-12T14:03:05+14:00", "25.10") << true
                            << qint64(1797033785000) << 25.1f;
    QTest::newRow("-12:00") << noInfo << row("2026-12-12T14:03:05-12:00", "25.10") << true
                            << qint64(1797127385000) << 25.1f;
    // +05:45 subtracts 5 h 45 min: 1797084185000 - 20700000 = 1797063485000, so quarter-hour
    // offsets read.
    QTest::newRow("+05:45") << noInfo << row("2026-12-12T14:03:05+05:45", "25.10") << true
                            << qint64(1797063485000) << 25.1f;
    // One minute past +14:00, below -12:00, minute 60 and an impossible offset all damage the row.
    QTest::newRow("+14:01") << noInfo << row("2026-12-12T14:03:05+14:01", "25.10") << false << none
                            << 0.0f;
    QTest::newRow("-15:00") << noInfo << row("2026-12-12T14:03:05-15:00", "25.10") << false << none
                            << 0.0f;
    QTest::newRow("+08:60") << noInfo << row("2026-12-12T14:03:05+08:60", "25.10") << false << none
                            << 0.0f;
    QTest::newRow("+99:99") << noInfo << row("2026-12-12T14:03:05+99:99", "25.10") << false << none
                            << 0.0f;
    // Values: a signed 16-bit register over the resolution.
    const char *t = "2026-12-12T14:03:05+00:00";
    // The same wall-clock time at offset zero; every value row below uses it.
    const qint64 at = 1797084185000;
    // A register holds -32768..32767, so one decimal allows -3276.8..3276.7 and two decimals allow
    // -327.68..327.67.
    QTest::newRow("3276.7") << noInfo << row(t, "3276.7") << true << at << 3276.7f;
    QTest::newRow("-3276.8") << noInfo << row(t, "-3276.8") << true << at << -3276.8f;
    QTest::newRow("3276.8") << noInfo << row(t, "3276.8") << false << none << 0.0f;
    QTest::newRow("-3276.9") << noInfo << row(t, "-3276.9") << false << none << 0.0f;
    // A whole number is judged as tenths: 3277 × 10 = 32770 exceeds 32767.
    QTest::newRow("3277 without decimals") << noInfo << row(t, "3277") << false << none << 0.0f;
    QTest::newRow("327.67") << noInfo << row(t, "327.67") << true << at << 327.67f;
    QTest::newRow("-327.68") << noInfo << row(t, "-327.68") << true << at << -327.68f;
    QTest::newRow("327.68") << noInfo << row(t, "327.68") << false << none << 0.0f;
    // More than two decimals damages the row.
    QTest::newRow("25.123: finer than hundredths")
        << noInfo << row(t, "25.123") << false << none << 0.0f;
    QTest::newRow("99999999") << noInfo << row(t, "99999999") << false << none << 0.0f;
    // The '#' line makes a one-decimal value count in hundredths: 3000.0 × 100 = 300000 is out of
    // range, while 300.0 × 100 = 30000 is in.
    QTest::newRow("3000.0 in hundredths by the # line")
        << QByteArray("# resolution: 0.01 °C\n") << row(t, "3000.0") << false << none << 0.0f;
    QTest::newRow("300.0 in hundredths by the # line")
        << QByteArray("# resolution: 0.01 °C\n") << row(t, "300.0") << true << at << 300.0f;
    // Fields: an empty one is no value, a missing one a damaged row.
    QTest::newRow("CH8 empty") << noInfo << QByteArray(t) + ",25.10,,,,,,,,no reply\n"
                               << true << at << 25.1f;
    // Without the status field a row is damaged, even when all eight channels are present, with or
    // without a line end.
    QTest::newRow("cut off after CH7")
        << noInfo << QByteArray(t) + ",25.10,,,,,," << false << none << 0.0f;
    QTest::newRow("cut off after CH8")
        << noInfo << QByteArray(t) + ",25.10,,,,,,," << false << none << 0.0f;
    QTest::newRow("cut off after CH7, with a line end")
        << noInfo << QByteArray(t) + ",25.10,,,,,,\n"
        << false << none << 0.0f;
}

void tst_TrendCsv::rowJudged()
{
    QFETCH(QByteArray, info);
    QFETCH(QByteArray, row);
    QFETCH(bool, read);
    // A good row before the one judged, so that the file reads either way.
    const QByteArray text = info + kHeader + "1999-01-01T00:00:00Z,20.00,,,,,,,,ok\n" + row;
    LoadedRecord record;
    QString error;
    QVERIFY2(ParseReadingCsv(text, QString(), &record, &error), qPrintable(error));
    QCOMPARE(int(record.series.Size()), read ? 2 : 1);
    QCOMPARE(record.damagedRows, read ? 0 : 1);
    if (read) {
        QTEST(qint64(record.series.TimeAt(1)), "time");
        QTEST(record.series.ValueAt(1, 0), "ch1");
    } else {
        QCOMPARE(record.firstDamagedLine, info.isEmpty() ? 3 : 4);
    }
}

// A line too long to be a row is counted damaged without being split into
// its fields; the rows around it read.
void tst_TrendCsv::longLineDamaged_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("20 MB of commas") << QByteArray(20 * 1000 * 1000, ',');
    // A valid row followed by 65536 spaces and "x", so only its length can make it damaged.
    QTest::newRow("a row padded past 64 KiB")
        << QByteArray("2026-12-12T14:03:07.000+08:00,25.20,,,,,,,,ok") + QByteArray(65536, ' ') +
               "x";
}

void tst_TrendCsv::longLineDamaged()
{
    QFETCH(QByteArray, line);
    const QByteArray text =
        kHeader + kGoodRow + line + "\n" + "2026-12-12T14:03:09.000+08:00,25.30,,,,,,,,ok\n";
    LoadedRecord record;
    QString error;
    QVERIFY2(ParseReadingCsv(text, QString(), &record, &error), qPrintable(error));
    QCOMPARE(int(record.series.Size()), 2);
    QCOMPARE(record.damagedRows, 1);
    QCOMPARE(record.firstDamagedLine, 3);
    QCOMPARE(record.series.ValueAt(1, 0), 25.3f);
}

// Every station once, in the order they first come, however many there are.
void tst_TrendCsv::manyStationsKeptInOrder()
{
    // Keeps only the watch fixture's header line.
    QByteArray text = kWatchOfTwoStations.left(kWatchOfTwoStations.indexOf('\n') + 1);
    // Two rounds of stations 1000 down to 1, so every station appears twice and first appears in
    // descending order.
    for (int round = 0; round < 2; ++round) {
        for (int station = 1000; station > 0; --station)
            text += "2026-12-13T09:41:08.836+08:00,COM1," + QByteArray::number(station) +
                    ",watch,°C,25.1,,,,,,,,ok\n";
    }
    LoadedRecord record;
    QString error;
    // Station 1 is asked for: two rows, one from each round.
    QVERIFY2(ParseReadingCsv(text, QStringLiteral("1"), &record, &error), qPrintable(error));
    // Duplicates count once, giving 1000 stations and not 2000.
    QCOMPARE(record.stations.size(), 1000);
    QCOMPARE(record.stations.first(), QStringLiteral("1000"));
    QCOMPARE(record.stations.at(1), QStringLiteral("999"));
    QCOMPARE(record.stations.last(), QStringLiteral("1"));
    QCOMPARE(int(record.series.Size()), 2);
}

// The interval a hole is measured by: the record's "# interval" line, else
// the usual step between rows.
void tst_TrendCsv::interval_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint64>("intervalMs");
    QTest::newRow("the console's record says 2 s") << kConsoleRecord << qint64(2000);
    // Steps 27, 637, 30 ms (station 2's rows only: 664 ms).
    QTest::newRow("watch rows: the one step of station 2") << kWatchOfTwoStations << qint64(664);
    // Steps 1000, 731, 2286, 983 ms: the median of four is the upper middle.
    QTest::newRow("watch rows: the median step") << kWatchWithOpenSensor << qint64(1000);
    const QByteArray row = "2026-12-12T14:03:05.000+08:00,25.10,,,,,,,,ok\n";
    // An unreadable interval line falls back to the rows, and two rows with the same time give a
    // step of 0.
    QTest::newRow("a line that is no interval: from the rows")
        << "# interval: soon\n" + kHeader + row + row << qint64(0);
    // A zero interval is ignored in favour of the rows' one step of 3000 ms.
    QTest::newRow("zero seconds: from the rows")
        << "# interval: 0 s\n" + kHeader + row + "2026-12-12T14:03:08.000+08:00,25.10,,,,,,,,ok\n"
        << qint64(3000);
}

void tst_TrendCsv::interval()
{
    QFETCH(QByteArray, text);
    LoadedRecord record;
    QString error;
    QVERIFY2(ParseReadingCsv(text, QString(), &record, &error), qPrintable(error));
    QTEST(qint64(record.series.IntervalMs()), "intervalMs");
}

// The test creates no widgets, so it runs under a core application without a GUI.
QTEST_GUILESS_MAIN(tst_TrendCsv)
#include "tst_trendcsv.moc"
