// The trend window over a series held in the test: following, the
// crosshair, the legend's alarms, the value range, the time axis across
// midnight, records opened and the shown range exported. Local time is
// China Standard Time (UTC+8) throughout.
#include "monitor/trendwindow.h"

#include <QApplication>
#include <QtTest>

#include <cmath>
#include <cstdlib>
#include <ctime>

namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
// 2026-12-13 10:00:00 +08:00.
constexpr int64_t kTen = 1797127200000;

ReadingSeries::Values Flat(float value)
{
    ReadingSeries::Values values;
    values.fill(value);
    return values;
}

// `count` readings a second from `start`, every channel at 25.00 °C.
void Fill(ReadingSeries &series, int64_t start, int count)
{
    for (int i = 0; i < count; ++i)
        series.Append(start + 1000LL * i, Flat(25.0f));
}

QPushButton *Button(const TrendWindow &window, const char *name)
{
    return window.findChild<QPushButton *>(QLatin1String(name));
}

QCPPlottableLegendItem *LegendItem(const TrendChart &chart, const QString &channel)
{
    for (int i = 0; i < chart.legend->itemCount(); ++i) {
        auto *item = qobject_cast<QCPPlottableLegendItem *>(chart.legend->item(i));
        if (item && item->plottable()->name().startsWith(channel + QLatin1Char(' ')))
            return item;
    }
    return nullptr;
}

struct LoadOutcome {
    bool shown = false;
    QString error;
};

// Loads `path` in `window` and waits for the outcome; nothing when none came.
std::optional<LoadOutcome> LoadAndWait(TrendWindow &window, const QString &path,
                                       const QString &station = QString())
{
    QSignalSpy ended(&window, &TrendWindow::RecordLoadEnded);
    window.LoadRecord(path, station);
    if (!ended.wait(60000))
        return std::nullopt;
    return LoadOutcome{ended.at(0).at(0).toBool(), ended.at(0).at(1).toString()};
}

bool WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

const QByteArray kWatchHeader =
    "time,port,station,command,unit,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,status\n";

// `rows` rows of the console's record, a second apart from 2026-12-13 10:00:00 +08:00.
QByteArray ConsoleRecordOf(int rows)
{
    QByteArray text = "time,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,status\n";
    text.reserve(rows * 90);
    for (int i = 0; i < rows; ++i)
        text += "2026-12-13T10:" + QByteArray::number(i / 60 % 60).rightJustified(2, '0') + ':' +
                QByteArray::number(i % 60).rightJustified(2, '0') +
                ".000+08:00,25.10,25.00,24.95,-5.00,37.50,-20.00,100.00,open,ok\n";
    return text;
}

QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class tst_TrendWindow : public QObject {
    Q_OBJECT

private slots:
    void wholeRunAndLatestMinutes();
    void crosshairShowsNearestReading();
    void legendShowsNewestAndAlarms();
    void valueRangeZoomedAndFixed();
    void dateShownAcrossMidnight();
    void recordOpenedOrRefused();
    void stationsShownAsPlainText_data();
    void stationsShownAsPlainText();
    void loadLeavesWindowRunning();
    void laterLoadReplacesRunningOne();
    void windowClosedWhileLoading();
    void shownRangeExported();
    void alarmsLogged();
    void backToTheRunFromARecord();
    void twoCursorsMeasure();

private:
    QTemporaryDir m_files;
};

// "全部" shows the run from its first reading; "跟随最新" its last minutes,
// or the whole run while it is shorter, never a half-empty span; both move
// with each new reading.
void tst_TrendWindow::wholeRunAndLatestMinutes()
{
    ReadingSeries series;
    Fill(series, kTen, 3601); // 10:00:00 to 11:00:00
    TrendWindow window(series);
    TrendChart *chart = window.Chart();
    QCOMPARE(chart->ViewFrom(), kTen);
    QCOMPARE(chart->ViewTo(), kTen + 3600000 + 1);

    window.findChild<QSpinBox *>(QStringLiteral("spnTrendMinutes"))->setValue(10);
    Button(window, "cmdTrendFollow")->click();
    QVERIFY(chart->IsFollowing());
    QCOMPARE(chart->ViewFrom(), kTen + 3000000);
    QCOMPARE(chart->ViewTo(), kTen + 3600000 + 1);
    series.Append(kTen + 3601000, Flat(25.0f));
    window.SeriesChanged();
    QCOMPARE(chart->ViewFrom(), kTen + 3001000);
    QCOMPARE(chart->ViewTo(), kTen + 3601000 + 1);

    window.findChild<QSpinBox *>(QStringLiteral("spnTrendMinutes"))->setValue(120);
    QCOMPARE(chart->ViewFrom(), kTen);

    chart->ShowRange(kTen, kTen + 60000);
    QVERIFY(!chart->IsFollowing());
    Button(window, "cmdTrendWhole")->click();
    QVERIFY(chart->IsFollowing());
    QCOMPARE(chart->ViewFrom(), kTen);
    QCOMPARE(chart->ViewTo(), kTen + 3601000 + 1);
}

// The pointer over the plot shows the time of the nearest reading and the
// shown channels' values there; leaving the plot hides it.
void tst_TrendWindow::crosshairShowsNearestReading()
{
    ReadingSeries series;
    series.Append(kTen, Flat(25.0f));
    ReadingSeries::Values second = Flat(25.01f);
    second[1] = NaN;
    second[2] = NaN;
    series.Append(kTen + 2000, second, 0b100); // CH2 failed, CH3 open
    series.Append(kTen + 4000, Flat(24.99f));
    TrendWindow window(series);
    window.resize(1000, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    TrendChart *chart = window.Chart();
    window.findChild<QCheckBox *>(QStringLiteral("chkTrendCH8"))->setChecked(false);

    const auto pointAt = [chart](int64_t ms) {
        return QPoint(qRound(chart->xAxis->coordToPixel(ms / 1000.0)),
                      chart->PlotArea().center().y());
    };
    QTest::mouseMove(chart, pointAt(kTen + 2900)); // nearer 10:00:02 than 10:00:04
    QCOMPARE(chart->CrosshairText(), QStringLiteral("2026-12-13 10:00:02\n"
                                                    "CH1  25.01 °C\n"
                                                    "CH2  —\n"
                                                    "CH3  open\n"
                                                    "CH4  25.01 °C\n"
                                                    "CH5  25.01 °C\n"
                                                    "CH6  25.01 °C\n"
                                                    "CH7  25.01 °C"));
    QTest::mouseMove(chart, pointAt(kTen + 3100));
    QVERIFY(
        chart->CrosshairText().startsWith(QStringLiteral("2026-12-13 10:00:04\nCH1  24.99 °C")));
    QTest::mouseMove(chart, QPoint(2, 2)); // over the margin
    QCOMPARE(chart->CrosshairText(), QString());
}

// Each shown channel's newest value in the legend, red outside the band or
// open; a band set in the window moves the alarm with it.
void tst_TrendWindow::legendShowsNewestAndAlarms()
{
    ReadingSeries series;
    ReadingSeries::Values values = Flat(25.0f);
    values[1] = 25.06f;
    values[2] = 24.95f;
    values[3] = NaN;
    values[4] = NaN;
    series.Append(kTen, values, 0b10000); // CH5 open, CH4 failed
    TrendWindow window(series);
    const TrendChart &chart = *window.Chart();
    const auto check = [&chart](const QString &channel, const QString &name, bool red) {
        QCPPlottableLegendItem *item = LegendItem(chart, channel);
        QVERIFY2(item, qPrintable(channel));
        QCOMPARE(item->plottable()->name(), name);
        QCOMPARE(item->textColor(), red ? QColor(Qt::red) : QColor(Qt::black));
    };
    check("CH1", "CH1 25.00 °C", false);
    check("CH2", "CH2 25.06 °C", true);
    check("CH3", "CH3 24.95 °C", false);
    check("CH4", "CH4 —", false);
    check("CH5", "CH5 open", true);

    window.findChild<QDoubleSpinBox *>(QStringLiteral("spnTrendBandHigh"))->setValue(25.10);
    check("CH2", "CH2 25.06 °C", false);
    auto *ch2 = window.findChild<QCheckBox *>(QStringLiteral("chkTrendCH2"));
    ch2->setChecked(false);
    QVERIFY(!LegendItem(chart, "CH2"));
    ch2->setChecked(true); // back in its place
    QCOMPARE(chart.legend->itemCount(), ReadingSeries::kChannels);
    QCOMPARE(chart.legend->item(1), LegendItem(chart, "CH2"));
}

// The wheel over the value axis zooms around the pointer and fixes the
// range, which the boxes then show; "固定Y轴" off gives the channels' range
// back, on takes the boxes'.
void tst_TrendWindow::valueRangeZoomedAndFixed()
{
    ReadingSeries series;
    for (int i = 0; i < 100; ++i)
        series.Append(kTen + 1000LL * i, Flat(i % 2 ? 25.2f : 24.8f));
    TrendWindow window(series);
    window.resize(1000, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    TrendChart *chart = window.Chart();
    const QCPRange automatic = chart->ValueRange();
    QVERIFY(automatic.lower < 24.8 && automatic.upper > 25.2);

    const QPointF overAxis(chart->PlotArea().left() - 10, chart->yAxis->coordToPixel(25.0));
    QWheelEvent zoomIn(overAxis, chart->mapToGlobal(overAxis), QPoint(), QPoint(0, 120),
                       Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(chart, &zoomIn);
    const QCPRange zoomed = chart->ValueRange();
    QVERIFY(zoomed.size() < automatic.size() * 0.81 && zoomed.size() > automatic.size() * 0.79);
    QVERIFY(zoomed.contains(25.0));
    auto *fixed = window.findChild<QCheckBox *>(QStringLiteral("chkTrendFixY"));
    auto *low = window.findChild<QDoubleSpinBox *>(QStringLiteral("spnTrendYLow"));
    auto *high = window.findChild<QDoubleSpinBox *>(QStringLiteral("spnTrendYHigh"));
    QVERIFY(fixed->isChecked());
    QCOMPARE(low->value(), std::round(zoomed.lower * 100) / 100);
    QCOMPARE(high->value(), std::round(zoomed.upper * 100) / 100);
    QVERIFY(chart->IsFollowing()); // the time range is left alone

    fixed->setChecked(false);
    QCOMPARE(chart->ValueRange(), automatic);
    low->setValue(24.9);
    high->setValue(25.1);
    fixed->setChecked(true);
    QCOMPARE(chart->ValueRange(), QCPRange(24.9, 25.1));
    series.Append(kTen + 100000, Flat(26.0f));
    window.SeriesChanged();
    QCOMPARE(chart->ValueRange(), QCPRange(24.9, 25.1));
}

// Ticks on round times (whole 5 minutes over half an hour); the date shows
// once the span crosses midnight.
void tst_TrendWindow::dateShownAcrossMidnight()
{
    ReadingSeries series;
    const int64_t beforeMidnight = kTen + 13 * 3600000LL + 30 * 60000; // 23:30
    Fill(series, beforeMidnight, 1800);
    TrendWindow window(series);
    window.resize(1000, 700);
    TrendChart *chart = window.Chart();
    chart->ShowWhole();
    QVERIFY(!chart->xAxis->tickVectorLabels().isEmpty());
    for (const QString &label : chart->xAxis->tickVectorLabels()) {
        QVERIFY2(label.size() == 5 && label.startsWith(QStringLiteral("23:")) &&
                     label.mid(3).toInt() % 5 == 0,
                 qPrintable(label));
    }
    series.Append(beforeMidnight + 40 * 60000, Flat(25.0f)); // 00:10
    window.SeriesChanged();
    const QStringList labels = chart->xAxis->tickVectorLabels();
    QVERIFY(labels.contains(QStringLiteral("12-14\n00:00")));
    QVERIFY(labels.contains(QStringLiteral("12-13\n23:40")));

    // 00:00 to 18:00: whole steps from local midnight, not from 00:00 UTC.
    ReadingSeries day;
    const int64_t midnight = kTen - 10 * 3600000LL;
    for (int hour = 0; hour <= 18; ++hour)
        day.Append(midnight + hour * 3600000LL, Flat(25.0f));
    window.Chart()->SetSeries(day);
    QCOMPARE(chart->xAxis->tickVectorLabels(),
             QList<QString>({"00:00", "03:00", "06:00", "09:00", "12:00", "15:00", "18:00"}));
}

// A record opened replaces what the chart shows and names itself in the
// title; one that does not read is refused with its reason, and the chart
// keeps what it showed.
void tst_TrendWindow::recordOpenedOrRefused()
{
    ReadingSeries live;
    Fill(live, kTen, 5);
    TrendWindow window(live);
    window.SetLiveSource(QStringLiteral("COM3"), QStringLiteral("/tmp/krt660-20261213-100000.csv"));
    QCOMPARE(window.windowTitle(), QStringLiteral("趋势图 - COM3 - krt660-20261213-100000.csv"));

    const QString good = m_files.filePath(QStringLiteral("bus.csv"));
    QVERIFY(WriteFile(
        good, kWatchHeader + "2026-12-13T09:41:08.836+08:00,COM1,2,watch,°C,25.1,25.0,,,,,,,ok\n"
                             "2026-12-13T09:41:08.863+08:00,COM1,5,watch,°C,,,,,,,,,no reply\n"
                             "2026-12-13T09:41:10.836+08:00,COM1,2,watch,°C,25.2,25.0,,,,,,,ok\n"
                             "2026-12-13T09:41:12.836+08:00,COM1,2,watch,°C,25.x,25.0,,,,,,,ok\n"));
    std::optional<LoadOutcome> outcome = LoadAndWait(window, good);
    QVERIFY(outcome);
    QVERIFY2(outcome->shown, qPrintable(outcome->error));
    QCOMPARE(window.windowTitle(), QStringLiteral("趋势图 - COM1 - bus.csv"));
    QCOMPARE(int(window.Chart()->Series().Size()), 2);
    QCOMPARE(window.Chart()->ViewFrom(), int64_t(1797126068836));
    QCOMPARE(window.NoteText(), QStringLiteral("文件中有站号 2, 5，显示站号 2; "
                                               "1 行无法读取，已跳过 (第一行: 第 5 行)"));

    QCOMPARE(window.RecordStations(), QStringList({"2", "5"}));
    outcome = LoadAndWait(window, good, QStringLiteral("5"));
    QVERIFY(outcome && outcome->shown);
    QCOMPARE(int(window.Chart()->Series().Size()), 1);
    QVERIFY(std::isnan(window.Chart()->Series().ValueAt(0, 0)));
    outcome = LoadAndWait(window, good);
    QVERIFY(outcome && outcome->shown);

    const QString bad = m_files.filePath(QStringLiteral("notes.csv"));
    QVERIFY(WriteFile(bad, "name,value\nCH1,25\n"));
    outcome = LoadAndWait(window, bad);
    QVERIFY(outcome && !outcome->shown);
    QCOMPARE(outcome->error,
             QStringLiteral("无法读取记录 %1: 第 1 行不是记录的表头 (需要 time 和 CH1 到 CH8 列)")
                 .arg(QDir::toNativeSeparators(bad)));
    outcome = LoadAndWait(window, m_files.filePath(QStringLiteral("absent.csv")));
    QVERIFY(outcome && !outcome->shown);
    QVERIFY2(outcome->error.startsWith(QStringLiteral("无法打开记录: ")),
             qPrintable(outcome->error));
    QCOMPARE(window.windowTitle(), QStringLiteral("趋势图 - COM1 - bus.csv"));
    QCOMPARE(int(window.Chart()->Series().Size()), 2);
    QCOMPARE(window.Chart()->Series().ValueAt(1, 0), 25.2f);
}

// A station's name from a file is shown as written, never as markup; a
// file of many stations names the first twenty.
void tst_TrendWindow::stationsShownAsPlainText_data()
{
    QTest::addColumn<QByteArray>("rows");
    QTest::addColumn<QString>("note");

    QTest::newRow("markup")
        << QByteArray(
               "2026-12-13T09:41:08.836+08:00,COM1,<b>x</b>,watch,°C,25.1,,,,,,,,ok\n"
               "2026-12-13T09:41:08.863+08:00,COM1,<img src=\"a.png\">,watch,°C,,,,,,,,,no reply\n")
        << QStringLiteral("文件中有站号 <b>x</b>, <img src=\"a.png\">，显示站号 <b>x</b>");
    QByteArray many;
    for (int station = 1; station <= 25; ++station)
        many += "2026-12-13T09:41:08.836+08:00,COM1," + QByteArray::number(station) +
                ",watch,°C,25.1,,,,,,,,ok\n";
    QTest::newRow("25 stations")
        << many
        << QStringLiteral("文件中有站号 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, "
                          "18, 19, 20, …，显示站号 1");
}

void tst_TrendWindow::stationsShownAsPlainText()
{
    QFETCH(QByteArray, rows);
    const QString path = m_files.filePath(QStringLiteral("stations.csv"));
    QVERIFY(WriteFile(path, kWatchHeader + rows));
    ReadingSeries none;
    TrendWindow window(none);
    const std::optional<LoadOutcome> outcome = LoadAndWait(window, path);
    QVERIFY(outcome);
    QVERIFY2(outcome->shown, qPrintable(outcome->error));
    auto *note = window.findChild<QLabel *>(QStringLiteral("lblTrendNote"));
    QVERIFY(note);
    QCOMPARE(note->textFormat(), Qt::PlainText);
    QTEST(note->text(), "note");
}

// A record is read off the window's thread: a timer of the window's goes
// on ticking while it loads.
void tst_TrendWindow::loadLeavesWindowRunning()
{
    const QString path = m_files.filePath(QStringLiteral("large.csv"));
    QVERIFY(WriteFile(path, ConsoleRecordOf(200000)));
    ReadingSeries none;
    TrendWindow window(none);
    int ticksWhileLoading = 0;
    QTimer timer;
    timer.setInterval(0);
    connect(&timer, &QTimer::timeout, &window,
            [&] { ticksWhileLoading += window.IsLoadingRecord() ? 1 : 0; });
    timer.start();
    QSignalSpy ended(&window, &TrendWindow::RecordLoadEnded);
    window.LoadRecord(path);
    QVERIFY(window.IsLoadingRecord());
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 120000);
    QCOMPARE(ended.at(0).at(0).toBool(), true);
    QVERIFY(!window.IsLoadingRecord());
    QCOMPARE(int(window.Chart()->Series().Size()), 200000);
    QVERIFY2(ticksWhileLoading >= 2, qPrintable(QString::number(ticksWhileLoading)));
}

// A load begun while another runs replaces it: only the later one ends,
// and its record is shown.
void tst_TrendWindow::laterLoadReplacesRunningOne()
{
    const QString large = m_files.filePath(QStringLiteral("replaced.csv"));
    const QString small = m_files.filePath(QStringLiteral("replacing.csv"));
    QVERIFY(WriteFile(large, ConsoleRecordOf(100000)));
    QVERIFY(WriteFile(small, ConsoleRecordOf(3)));
    ReadingSeries none;
    TrendWindow window(none);
    QSignalSpy ended(&window, &TrendWindow::RecordLoadEnded);
    window.LoadRecord(large);
    window.LoadRecord(small);
    QTRY_VERIFY_WITH_TIMEOUT(!window.IsLoadingRecord(), 120000);
    QCOMPARE(ended.count(), 1);
    QCOMPARE(ended.at(0).at(0).toBool(), true);
    QCOMPARE(int(window.Chart()->Series().Size()), 3);
    QCOMPARE(window.windowTitle(), QStringLiteral("趋势图 - replacing.csv"));
}

// A window closed while it loads stops the load and waits for it.
void tst_TrendWindow::windowClosedWhileLoading()
{
    const QString large = m_files.filePath(QStringLiteral("abandoned.csv"));
    QVERIFY(WriteFile(large, ConsoleRecordOf(100000)));
    ReadingSeries none;
    auto window = std::make_unique<TrendWindow>(none);
    window->LoadRecord(large);
    QVERIFY(window->IsLoadingRecord());
    window.reset();
    QCoreApplication::processEvents(); // a finished load's queued word has no window to reach
}

// The shown rows in the statistics and as the console's record; PNG and
// PDF of the chart.
void tst_TrendWindow::shownRangeExported()
{
    ReadingSeries series;
    ReadingSeries::Values values = Flat(25.0f);
    values[0] = 24.97f;
    values[7] = NaN;
    for (int i = 0; i < 6; ++i) // the second row shown has a status, the first none
        series.Append(kTen + 1000LL * i, i == 3 ? ReadingSeries::Gap() : values, 0b10000000,
                      i == 3 ? std::optional(ReadStatus::Damaged) : std::nullopt);
    series.SetIntervalMs(1000);
    TrendWindow window(series);
    window.SetLiveSource(QStringLiteral("COM1"), QString());
    window.resize(1000, 700);
    window.Chart()->ShowRange(kTen + 2000, kTen + 4000);
    // The table under the chart covers the same rows: CH1's one value, in
    // the band until the next reading a second later.
    const QTableWidget *table = window.findChild<QTableWidget *>(QStringLiteral("tblTrendStats"));
    QStringList ch1;
    for (int column = 0; column < table->columnCount(); ++column)
        ch1 << table->item(0, column)->text();
    QCOMPARE(ch1, QStringList({"CH1", "1", "24.97", "24.97", "24.970", "0.000", "0.00", "00:00:01",
                               "", ""}));

    const QString csv = m_files.filePath(QStringLiteral("shown.csv"));
    QString error;
    QVERIFY2(window.ExportShown(csv, &error), qPrintable(error));
    QCOMPARE(ReadAll(csv),
             QByteArray("# KRT660 continuous monitoring\n"
                        "# port: COM1\n"
                        "# station: \n"
                        "# interval: 1 s\n"
                        "# resolution: 0.01 °C\n"
                        "# program: tst_trendwindow\n"
                        "# exported from the trend chart: 2026-12-13T10:00:02.000+08:00 to "
                        "2026-12-13T10:00:04.000+08:00\n"
                        "time,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,status\n"
                        "2026-12-13T10:00:02.000+08:00,24.97,25.00,25.00,25.00,25.00,25.00,25.00,"
                        "open,ok\n"
                        "2026-12-13T10:00:03.000+08:00,,,,,,,,open,damaged\n"));

    series.SetDivisor(10); // a run at 0.1 °C: its record's decimals
    QVERIFY2(window.ExportShown(csv, &error), qPrintable(error));
    QVERIFY(ReadAll(csv).endsWith("2026-12-13T10:00:02.000+08:00,25.0,25.0,25.0,25.0,25.0,25.0,"
                                  "25.0,open,ok\n2026-12-13T10:00:03.000+08:00,,,,,,,,open,"
                                  "damaged\n"));

    const QString png = m_files.filePath(QStringLiteral("shown.png"));
    QVERIFY2(window.ExportShown(png, &error), qPrintable(error));
    QVERIFY(!QImage(png).isNull());
    const QString pdf = m_files.filePath(QStringLiteral("shown.pdf"));
    QVERIFY2(window.ExportShown(pdf, &error), qPrintable(error));
    QVERIFY(ReadAll(pdf).startsWith("%PDF"));
    QVERIFY(!window.ExportShown(m_files.filePath(QStringLiteral("shown.txt")), &error));
    QVERIFY(!window.ExportShown(m_files.filePath(QStringLiteral("no/such/folder.csv")), &error));
}

// With "记录越限", a channel whose newest value leaves the band logs a
// line, once until it comes back.
void tst_TrendWindow::alarmsLogged()
{
    ReadingSeries series;
    TrendWindow window(series);
    window.findChild<QCheckBox *>(QStringLiteral("chkTrendLogAlarms"))->setChecked(true);
    const QList<float> ch1 = {25.00f, 25.10f, 25.12f, 25.00f, 24.90f};
    for (int i = 0; i < ch1.size(); ++i) {
        ReadingSeries::Values values = Flat(25.0f);
        values[0] = ch1[i];
        series.Append(kTen + 1000LL * i, values);
        window.SeriesChanged();
    }
    QCOMPARE(window.AlarmLines(),
             QStringList({QStringLiteral("2026-12-13 10:00:01 CH1 25.10 °C 超出 24.95~25.05"),
                          QStringLiteral("2026-12-13 10:00:04 CH1 24.90 °C 超出 24.95~25.05")}));
}

// While a record is shown the run goes on: its readings raise the alarms,
// not the record's. "当前运行" shows the run again, following it.
void tst_TrendWindow::backToTheRunFromARecord()
{
    ReadingSeries live;
    Fill(live, kTen, 5);
    TrendWindow window(live);
    window.SetLiveSource(QStringLiteral("COM3"), QStringLiteral("/tmp/krt660-20261213-100000.csv"));
    window.findChild<QCheckBox *>(QStringLiteral("chkTrendLogAlarms"))->setChecked(true);
    auto *showLive = window.findChild<QPushButton *>(QStringLiteral("cmdTrendLive"));
    QVERIFY(showLive && !showLive->isEnabled());

    const QString record = m_files.filePath(QStringLiteral("hot.csv"));
    QVERIFY(WriteFile(record,
                      kWatchHeader +
                          "2026-12-13T09:41:08.836+08:00,COM1,2,watch,°C,30.0,25.0,,,,,,,ok\n"
                          "2026-12-13T09:41:10.836+08:00,COM1,2,watch,°C,31.0,25.0,,,,,,,ok\n"));
    const std::optional<LoadOutcome> outcome = LoadAndWait(window, record);
    QVERIFY(outcome && outcome->shown);
    QVERIFY(showLive->isEnabled());

    ReadingSeries::Values values = Flat(25.0f);
    live.Append(kTen + 5000, values);
    window.SeriesChanged();
    QVERIFY(window.AlarmLines().isEmpty()); // the record's 30 °C is no alarm of the run
    values[1] = 26.0f;
    live.Append(kTen + 6000, values);
    window.SeriesChanged();
    QCOMPARE(window.AlarmLines(),
             QStringList({QStringLiteral("2026-12-13 10:00:06 CH2 26.00 °C 超出 24.95~25.05")}));
    QCOMPARE(int(window.Chart()->Series().Size()), 2);

    showLive->click();
    QVERIFY(!showLive->isEnabled());
    QCOMPARE(&window.Chart()->Series(), &live);
    QVERIFY(window.Chart()->IsFollowing());
    QCOMPARE(window.Chart()->ViewTo(), kTen + 6001);
    QCOMPARE(window.windowTitle(), QStringLiteral("趋势图 - COM3 - krt660-20261213-100000.csv"));
    QVERIFY(window.NoteText().isEmpty());
}

// A click places cursor A, the next B; the table gives each channel's
// change and rate from A to B; a right click removes both.
void tst_TrendWindow::twoCursorsMeasure()
{
    ReadingSeries series;
    for (int i = 0; i <= 10; ++i) { // CH1 rises 0.05 °C a minute
        ReadingSeries::Values values = Flat(25.0f);
        values[0] = 25.0f + 0.05f * static_cast<float>(i);
        values[1] = i == 10 ? NaN : 25.0f;
        series.Append(kTen + 60000LL * i, values);
    }
    TrendWindow window(series);
    window.resize(1000, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    TrendChart *chart = window.Chart();
    chart->ShowRange(kTen, kTen + 600001);
    const QRect plot = chart->PlotArea();
    const auto xOf = [&](int64_t ms) {
        return static_cast<int>(chart->xAxis->coordToPixel(static_cast<double>(ms) / 1000.0));
    };
    QTest::mouseClick(chart, Qt::LeftButton, {}, QPoint(xOf(kTen + 120000), plot.center().y()));
    QTest::mouseClick(chart, Qt::LeftButton, {}, QPoint(xOf(kTen + 600000) - 1, plot.center().y()));
    QCOMPARE(chart->Cursor(0), std::optional<int64_t>(kTen + 120000));
    QCOMPARE(chart->Cursor(1), std::optional<int64_t>(kTen + 600000));

    const QTableWidget *table = window.findChild<QTableWidget *>(QStringLiteral("tblTrendStats"));
    const auto cells = [table](int row) {
        return QStringList{table->item(row, 8)->text(), table->item(row, 9)->text()};
    };
    QCOMPARE(cells(0), QStringList({"+0.40", "+0.050"}));
    QCOMPARE(cells(2), QStringList({"+0.00", "+0.000"}));
    QCOMPARE(cells(1), QStringList({"", ""})); // no value at B
    const auto *label = window.findChild<QLabel *>(QStringLiteral("lblTrendCursors"));
    QVERIFY2(label->text().contains(QStringLiteral("A 10:02:00  B 10:10:00")) &&
                 label->text().endsWith(QStringLiteral("Δt 00:08:00")),
             qPrintable(label->text()));

    // A drag pans and places nothing; a right click removes both cursors.
    QTest::mousePress(chart, Qt::LeftButton, {}, plot.center());
    QTest::mouseMove(chart, plot.center() + QPoint(40, 0));
    QTest::mouseRelease(chart, Qt::LeftButton, {}, plot.center() + QPoint(40, 0));
    QCOMPARE(chart->Cursor(1), std::optional<int64_t>(kTen + 600000));
    QTest::mouseClick(chart, Qt::RightButton, {}, plot.center());
    QVERIFY(!chart->Cursor(0) && !chart->Cursor(1));
    QCOMPARE(cells(0), QStringList({"", ""}));
}

int main(int argc, char *argv[])
{
    qputenv("TZ", "CST-8");
    tzset();
    QApplication app(argc, argv);
    tst_TrendWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_trendwindow.moc"
