// The trend chart over a day of monitoring at a 1 s interval: 86,400
// readings of eight channels held in memory, a full redraw of the chart,
// and the memory of a process holding the main window, the chart and the
// readings.
#include "app/frmmain.h"
#include "monitor/readingseries.h"
#include "monitor/trendwindow.h"
#include "serial/posixserial.h"
#include "soakoracle.h"
#include "stats.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstdio>

namespace {

constexpr int kDay = 86400;
constexpr int kRedraws = 15;

double ResidentMegabytes()
{
    return SoakOracle::ResidentKilobytes() / 1024.0;
}

void Fill(ReadingSeries &series, int from, int to)
{
    const int64_t start = 1'765'500'000'000;
    for (int i = from; i < to; ++i) {
        ReadingSeries::Values values;
        for (int channel = 0; channel < ReadingSeries::kChannels; ++channel)
            values[channel] = 25.0f + channel * 0.02f + 0.3f * std::sin(i / 600.0 + channel) +
                              0.01f * ((i * 7919 + channel * 104729) % 13 - 6);
        if (i % 3600 == 1800)
            values = ReadingSeries::Gap(); // a failed read every hour
        series.Append(start + int64_t(i) * 1000, values);
    }
}

std::vector<double> RedrawTimes(TrendChart &chart)
{
    QImage image(chart.size(), QImage::Format_ARGB32_Premultiplied);
    std::vector<double> times;
    for (int i = 0; i < kRedraws; ++i) {
        QElapsedTimer timer;
        timer.start();
        chart.render(&image);
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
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
    window.resize(1600, 800);
    window.show();
    QCoreApplication::processEvents();

    Fill(series, 0, kDay / 10);
    window.SeriesChanged();
    const std::vector<double> tenthTimes = RedrawTimes(*window.Chart());
    const double atTenth = ResidentMegabytes();
    Fill(series, kDay / 10, kDay);
    window.SeriesChanged();
    const std::vector<double> dayTimes = RedrawTimes(*window.Chart());
    const double atDay = ResidentMegabytes();

    std::printf("trend chart, %d x %d px plot, 8 channels\n", window.Chart()->PlotArea().width(),
                window.Chart()->PlotArea().height());
    std::printf("  full redraw, %6d readings: %s\n", kDay / 10,
                qPrintable(Summary(tenthTimes, "ms")));
    std::printf("  full redraw, %6d readings: %s\n", kDay, qPrintable(Summary(dayTimes, "ms")));
    std::printf("  resident memory: %.1f MB with the main window shown, %.1f MB with %d readings, "
                "%.1f MB with %d\n",
                atStart, atTenth, kDay / 10, atDay, kDay);
    std::printf("  memory per reading: %.1f bytes (from %d to %d readings)\n",
                (atDay - atTenth) * 1024 * 1024 / (kDay - kDay / 10), kDay / 10, kDay);
    if (argc > 1) // a picture of the chart, to look at
        window.grab().save(QString::fromLocal8Bit(argv[1]));
    return 0;
}
