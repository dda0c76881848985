// The trend chart over a day of monitoring at a 1 s interval: 86,400
// readings of eight channels held in memory, a day's record read back from
// CSV, a redraw of the chart (the graphs fed again from the shown range and
// replotted), a crosshair move, and the memory of a process holding the
// main window, the chart and the readings. Then the reader's goals: a file
// of 80,000 stations read in well under a second, and a large record
// opened in the window while its event loop goes on (the longest gap
// between the ticks of a 10 ms timer meanwhile).
#include "app/frmmain.h"
#include "core/readingrecord.h"
#include "monitor/readingcsv.h"
#include "monitor/readingseries.h"
#include "monitor/trendwindow.h"
#include "serial/posixserial.h"
#include "soakoracle.h"
#include "stats.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <functional>

namespace {

constexpr int kDay = 86400;
constexpr int kRedraws = 15;
constexpr int kCrosshairMoves = 200;
constexpr int kLoads = 5;
constexpr int kStations = 80000;
constexpr int64_t kStart = 1'765'500'000'000;

double ResidentMegabytes()
{
    return SoakOracle::ResidentKilobytes() / 1024.0;
}

// Slow swings near 25 °C, a little noise, and a failed read every hour.
TemperatureReading ReadingAt(int i)
{
    TemperatureReading reading;
    reading.divisor = 100;
    reading.time = QDateTime::fromMSecsSinceEpoch(kStart + int64_t(i) * 1000);
    if (i % 3600 == 1800)
        return TemperatureReading::NoReply(100, reading.time);
    for (int channel = 0; channel < ReadingSeries::kChannels; ++channel) {
        const double value = 25.0 + channel * 0.02 + 0.3 * std::sin(i / 600.0 + channel) +
                             0.01 * ((i * 7919 + channel * 104729) % 13 - 6);
        reading.channels[static_cast<size_t>(channel)] = {
            TemperatureReading::State::Value, static_cast<int16_t>(std::lround(value * 100))};
    }
    return reading;
}

void Fill(ReadingSeries &series, int from, int to)
{
    for (int i = from; i < to; ++i)
        series.Append(ReadingAt(i));
}

// A day's record as the console writes it.
QString WriteDay(const QTemporaryDir &folder)
{
    const QString path = folder.filePath(QStringLiteral("day.csv"));
    ReadingRecord record;
    ReadingRecord::RunInfo info;
    info.port = QStringLiteral("COM1");
    info.station = QStringLiteral("1");
    info.intervalSeconds = 1;
    info.program = QStringLiteral("bench_trend");
    info.start = QDateTime::fromMSecsSinceEpoch(kStart);
    QString error;
    if (!record.Open(path, info, false, &error))
        qFatal("cannot write %s: %s", qPrintable(path), qPrintable(error));
    for (int i = 0; i < kDay; ++i)
        record.Write(ReadingAt(i), i % 3600 == 1800 ? ReadStatus::NoReply : ReadStatus::Ok);
    record.Close();
    return path;
}

// Loads `path` in the window and waits until it is shown.
void LoadAndWait(TrendWindow &window, const QString &path)
{
    QEventLoop loop;
    QString failure;
    const QMetaObject::Connection ended = QObject::connect(
        &window, &TrendWindow::RecordLoadEnded, &loop, [&](bool shown, const QString &error) {
            failure = shown ? QString() : error;
            loop.quit();
        });
    window.LoadRecord(path);
    loop.exec();
    QObject::disconnect(ended);
    if (!failure.isEmpty())
        qFatal("%s", qPrintable(failure));
}

// `krt660 watch` over a bus of `count` stations, a row each.
QByteArray StationsFile(int count)
{
    QByteArray text = "time,port,station,command,unit,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,status\n";
    for (int station = 0; station < count; ++station)
        text += "2026-12-13T09:41:08.836+08:00,COM1," + QByteArray::number(station) +
                ",watch,°C,25.1,25.0,25.0,-5.0,37.5,-20.0,100.0,open,ok\n";
    return text;
}

struct Stall {
    double whileReading = 0; // the longest gap between ticks while the file is read
    double handOver = 0;     // the gap in which the read record is shown
};

// The gaps, in ms, between the ticks of a 10 ms timer of the window's
// thread while the window loads `path`.
Stall StallWhileLoading(TrendWindow &window, const QString &path)
{
    QElapsedTimer sinceTick;
    Stall stall;
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (window.IsLoadingRecord())
            stall.whileReading = std::max(stall.whileReading, sinceTick.nsecsElapsed() / 1e6);
        sinceTick.restart();
    });
    const QMetaObject::Connection shown =
        QObject::connect(&window, &TrendWindow::RecordLoadEnded,
                         [&] { stall.handOver = sinceTick.nsecsElapsed() / 1e6; });
    ticker.start();
    sinceTick.start();
    LoadAndWait(window, path);
    QObject::disconnect(shown);
    return stall;
}

std::vector<double> Times(int count, const std::function<void(int)> &step)
{
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        QElapsedTimer timer;
        timer.start();
        step(i);
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    return times;
}

// A pan a minute at a time over the range shown, each a full redraw.
std::vector<double> RedrawTimes(TrendChart &chart)
{
    const int64_t from = chart.ViewFrom();
    const int64_t to = chart.ViewTo();
    const std::vector<double> times = Times(kRedraws, [&](int i) {
        chart.ShowRange(from - i * 60000LL, to - i * 60000LL);
        chart.repaint();
    });
    chart.ShowWhole();
    return times;
}

std::vector<double> CrosshairTimes(TrendChart &chart)
{
    const int64_t from = chart.ViewFrom();
    const int64_t span = chart.ViewTo() - from;
    const std::vector<double> times = Times(kCrosshairMoves, [&](int i) {
        chart.SetCrosshair(from + span * i / kCrosshairMoves);
        chart.repaint();
    });
    chart.SetCrosshair(std::nullopt);
    return times;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    PosixSerialRoutines noPorts{PortMap()};
    ConsoleEnvironment environment;
    environment.routines = &noPorts;
    environment.showMessage = [](QWidget *, const ConsoleMessage &) {};
    frmMain console(environment);
    console.setAttribute(Qt::WA_DeleteOnClose, false);
    console.show();
    QCoreApplication::processEvents();
    const double atStart = ResidentMegabytes();
    ReadingSeries series;
    TrendWindow window(series);
    window.resize(1600, 900);
    window.show();
    QCoreApplication::processEvents();

    Fill(series, 0, kDay / 10);
    window.SeriesChanged();
    const std::vector<double> tenthTimes = RedrawTimes(*window.Chart());
    const double atTenth = ResidentMegabytes();
    Fill(series, kDay / 10, kDay);
    window.SeriesChanged();
    const std::vector<double> dayTimes = RedrawTimes(*window.Chart());
    const std::vector<double> crosshairTimes = CrosshairTimes(*window.Chart());
    const double atDay = ResidentMegabytes();

    const QTemporaryDir folder;
    const QString path = WriteDay(folder);
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    const QByteArray bytes = file.readAll();
    const std::vector<double> parseTimes = Times(kLoads, [&](int) {
        LoadedRecord record;
        QString error;
        if (!ParseReadingCsv(bytes, QString(), &record, &error) || record.series.Size() != kDay)
            qFatal("the day's record did not read back: %s", qPrintable(error));
    });
    const std::vector<double> loadTimes = Times(kLoads, [&](int) {
        LoadAndWait(window, path);
        window.Chart()->repaint();
    });
    const std::vector<double> loadedTimes = RedrawTimes(*window.Chart());
    const double atLoaded = ResidentMegabytes();

    const QByteArray manyStations = StationsFile(kStations);
    const std::vector<double> stationTimes = Times(kLoads, [&](int) {
        LoadedRecord record;
        QString error;
        if (!ParseReadingCsv(manyStations, QString(), &record, &error) ||
            record.stations.size() != kStations)
            qFatal("the stations' file did not read back: %s", qPrintable(error));
    });
    const QString largePath = folder.filePath(QStringLiteral("large.csv"));
    QByteArray large;
    {
        QFile day(path);
        day.open(QIODevice::ReadOnly);
        const QByteArray dayBytes = day.readAll();
        while (large.size() < 100 * 1000 * 1000)
            large += dayBytes;
        QFile out(largePath);
        out.open(QIODevice::WriteOnly);
        out.write(large);
    }
    std::vector<double> readingStalls;
    std::vector<double> handOvers;
    for (int i = 0; i < 3; ++i) {
        const Stall stall = StallWhileLoading(window, largePath);
        readingStalls.push_back(stall.whileReading);
        handOvers.push_back(stall.handOver);
    }

    std::printf("trend chart, %d x %d px plot, 8 channels\n", window.Chart()->PlotArea().width(),
                window.Chart()->PlotArea().height());
    std::printf("  redraw, %6d readings: %s\n", kDay / 10, qPrintable(Summary(tenthTimes, "ms")));
    std::printf("  redraw, %6d readings: %s\n", kDay, qPrintable(Summary(dayTimes, "ms")));
    std::printf("  crosshair move, %d readings: %s\n", kDay,
                qPrintable(Summary(crosshairTimes, "ms")));
    std::printf("  a day's CSV (%.1f MB, %d rows) parsed: %s\n", bytes.size() / 1e6, kDay,
                qPrintable(Summary(parseTimes, "ms")));
    std::printf("  a day's CSV opened in the window and drawn: %s\n",
                qPrintable(Summary(loadTimes, "ms")));
    std::printf("  redraw of the opened day: %s\n", qPrintable(Summary(loadedTimes, "ms")));
    std::printf("  %d stations, a row each (%.1f MB), read: %s (goal: well under 1 s)\n", kStations,
                manyStations.size() / 1e6, qPrintable(Summary(stationTimes, "ms")));
    std::printf("  a %.0f MB record opened: the window's thread's longest gap between the "
                "ticks of a 10 ms timer while it is read: %s (goal: under 100 ms); its time to "
                "show the %d readings read: %s\n",
                large.size() / 1e6, qPrintable(Summary(readingStalls, "ms")),
                int(window.Chart()->Series().Size()), qPrintable(Summary(handOvers, "ms")));
    std::printf("  resident memory: %.1f MB with the main window shown, %.1f MB with %d readings, "
                "%.1f MB with %d, %.1f MB with a day's record opened as well\n",
                atStart, atTenth, kDay / 10, atDay, kDay, atLoaded);
    std::printf("  memory per reading: %.1f bytes (from %d to %d readings)\n",
                (atDay - atTenth) * 1024 * 1024 / (kDay - kDay / 10), kDay / 10, kDay);
    if (argc > 1) // a picture of the chart, to look at
        window.grab().save(QString::fromLocal8Bit(argv[1]));
    return 0;
}
