// Records read back for the trend chart: the console's monitoring record and
// the CSV of krt660 watch, as they are written now and as they were written
// before, whole, for one of several stations, and damaged.
#include "monitor/readingcsv.h"

#include <QtTest>

#include <cmath>

namespace {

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

    QTest::newRow("console record")
        << kConsoleRecord << 2 << qint64(1797055385000) << qint64(1797055387000) << "COM1"
        << "1" << QStringList() << 0 << 0 << 100;
    QTest::newRow("watch, two stations: the first")
        << kWatchOfTwoStations << 2 << qint64(1797126068836) << qint64(1797126069500) << "COM1"
        << "2" << QStringList{"2", "3"} << 0 << 0 << 10;
    QTest::newRow("header again where a later run appended")
        << kHeader + kGoodRow + kHeader + "2026-12-12T14:03:07.000+08:00,25.20,,,,,,,,ok\n"
        << 2 << qint64(1797055385000) << qint64(1797055387000) << ""
        << "" << QStringList() << 0 << 0 << 100;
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
    QCOMPARE(series.ValueAt(0, 0), 25.1f);
    QCOMPARE(series.ValueAt(0, 2), 24.95f);
    QCOMPARE(series.ValueAt(0, 3), -5.0f);
    QCOMPARE(series.ValueAt(0, 5), -20.0f);
    QCOMPARE(series.ValueAt(0, 6), 100.0f);
    QVERIFY(std::isnan(series.ValueAt(0, 7)));
    QVERIFY(series.IsOpen(0, 7));
    QVERIFY(!series.IsOpen(0, 6));
    QCOMPARE(series.StatusAt(0), std::optional(ReadStatus::Ok));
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
    QVERIFY(ParseReadingCsv(kWatchOfTwoStations, QStringLiteral("3"), &record, &error));
    QCOMPARE(record.station, QStringLiteral("3"));
    QCOMPARE(int(record.series.Size()), 2);
    QVERIFY(std::isnan(record.series.ValueAt(0, 0)));
    QCOMPARE(record.series.ValueAt(1, 0), 26.0f);
    QCOMPARE(record.series.TimeAt(1), int64_t(1797126069530));

    QVERIFY(!ParseReadingCsv(kWatchOfTwoStations, QStringLiteral("7"), &record, &error));
    QCOMPARE(error, QStringLiteral("文件中没有站号 7 的记录"));
}

void tst_TrendCsv::statusesAndOpenSensors_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("statuses"); // each row's, "-" where none is known
    QTest::addColumn<QList<int>>("openMasks");

    QTest::newRow("watch, open sensors, skipped, line lost, resumed")
        << kWatchWithOpenSensor << QStringList{"ok", "skipped", "line lost", "resumed", "ok"}
        << QList<int>{0b10000000, 0, 0, 0, 0b10000001};
    // Before watch wrote "open", an open sensor was an empty field: the
    // channel reads as a gap, as it always did.
    QTest::newRow("watch before \"open\"")
        << kWatchOfTwoStations << QStringList{"ok", "ok"} << QList<int>{0, 0};
    QTest::newRow("console record")
        << kConsoleRecord << QStringList{"ok", "no reply"} << QList<int>{0b10000000, 0};
    QTest::newRow("a word that is no status: the row is kept without one")
        << kHeader + "2026-12-12T14:03:05.000+08:00,25.10,,,,,,,open,fine\n"
        << QStringList{"-"} << QList<int>{0b10000000};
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
            mask |= series.IsOpen(row, channel) ? 1 << channel : 0;
            if (series.IsOpen(row, channel))
                QVERIFY(std::isnan(series.ValueAt(row, channel)));
        }
        openMasks << mask;
    }
    QTEST(statuses, "statuses");
    QTEST(openMasks, "openMasks");
    QCOMPARE(record.damagedRows, 0);
}

void tst_TrendCsv::refused_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error");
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

QTEST_GUILESS_MAIN(tst_TrendCsv)
#include "tst_trendcsv.moc"
