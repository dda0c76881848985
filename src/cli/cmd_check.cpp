#include "cells.h"
#include "commands.h"
#include "exitcodes.h"

#include <QJsonArray>

namespace {

bool InBand(const TemperatureReading &reading, int channel, const HundredthsBand &band)
{
    const TemperatureReading::Channel &c = reading.channels[static_cast<size_t>(channel)];
    return c.state == TemperatureReading::State::Value && c.raw >= band.low && c.raw <= band.high;
}

int CheckStation(Runner &runner, ModuleLine &line, const HundredthsBand &band)
{
    int exitCode = ExitCode::Done;
    const auto reading = ReadTemperatures(runner, line, true, exitCode);
    if (!reading)
        return exitCode;

    Result result;
    result.json = runner.Header(QStringLiteral("check"));
    result.json[QStringLiteral("unit")] = QStringLiteral("°C");
    result.json[QStringLiteral("band")] = QJsonArray{band.low / 100.0, band.high / 100.0};
    result.columns =
        QStringList{QStringLiteral("channel"), QStringLiteral("°C"), QStringLiteral("result")};
    QJsonArray channels;
    bool allPass = true;
    for (int i = 0; i < TemperatureReading::kChannels; ++i) {
        const bool pass = InBand(*reading, i, band);
        allPass = allPass && pass;
        const Cell cell = Cells::Temperature(*reading, i);
        result.rows.push_back({Cells::ChannelName(i), cell.text,
                               pass ? QStringLiteral("pass") : QStringLiteral("fail")});
        channels.append(QJsonObject{{QStringLiteral("channel"), i + 1},
                                    {QStringLiteral("value"), cell.json},
                                    {QStringLiteral("pass"), pass}});
    }
    result.json[QStringLiteral("channels")] = channels;
    result.json[QStringLiteral("pass")] = allPass;
    runner.Print(result);
    return allPass ? ExitCode::Done : ExitCode::Failed;
}

} // namespace

int RunCheck(Runner &runner, const Options &options)
{
    return ForEachStation(runner, options.line.stations.value, [&](ModuleLine &line) {
        return CheckStation(runner, line, options.band.value);
    });
}
