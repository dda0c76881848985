// The trend window over four hours of a run at a 2 s interval, a bath
// settling near 25 °C, saved as a picture (docs/trendchart.png):
//   QT_QPA_PLATFORM=offscreen QT_FONT_DPI=96 build/tests/trendscreenshot docs/trendchart.png
#include "monitor/trendwindow.h"

#include <QApplication>
#include <QDateTime>

#include <cmath>
#include <cstdio>

namespace {

constexpr int kReadings = 4 * 3600 / 2;
constexpr float kOffsets[ReadingSeries::kChannels] = {0.00f,  0.01f, -0.01f, 0.02f,
                                                      -0.02f, 0.00f, 0.01f,  -0.01f};

// Hundredths, as a module at 0.01 °C gives them: the bath's slow swing, a
// channel's own offset and a little noise; CH4 runs warm for a while, CH6's
// sensor is open for ten minutes, and a minute of reads fails.
TemperatureReading ReadingAt(const QDateTime &start, int i)
{
    const QDateTime time = start.addSecs(2LL * i);
    if (i >= 5400 && i < 5430)
        return TemperatureReading::NoReply(100, time);
    TemperatureReading reading;
    reading.divisor = 100;
    reading.time = time;
    const double settling = 0.25 * std::exp(-i / 900.0);
    for (int channel = 0; channel < ReadingSeries::kChannels; ++channel) {
        TemperatureReading::Channel &out = reading.channels[static_cast<size_t>(channel)];
        if (channel == 5 && i >= 3000 && i < 3300) {
            out.state = TemperatureReading::State::SensorError;
            continue;
        }
        const double warm = channel == 3 && i > 6300 ? 0.05 * std::min((i - 6300) / 300.0, 1.0) : 0;
        const double noise = 0.002 * (((i * 7919 + channel * 104729) % 7) - 3) / 3.0;
        const double value = 25.0 + kOffsets[channel] + settling + warm +
                             0.012 * std::sin(i / 700.0 + channel * 0.4) + noise;
        out = {TemperatureReading::State::Value, static_cast<int16_t>(std::lround(value * 100))};
    }
    return reading;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: trendscreenshot FILE.png\n");
        return 2;
    }
    ReadingSeries series;
    const QDateTime start(QDate(2026, 12, 13), QTime(10, 15, 0));
    for (int i = 0; i < kReadings; ++i)
        series.Append(ReadingAt(start, i));
    TrendWindow window(series);
    window.SetLiveSource(QStringLiteral("COM1"), QStringLiteral("krt660-20261213-101500.csv"));
    window.resize(1100, 760);
    window.show();
    QCoreApplication::processEvents();
    window.SeriesChanged();
    TrendChart *chart = window.Chart();
    chart->SetCrosshair(start.addSecs(2 * 3600 + 1500).toMSecsSinceEpoch());
    QCoreApplication::processEvents();
    return window.grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
