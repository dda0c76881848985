/*
 * Implements the check command: on each station every channel is read in hundredths, held against
 * a band, printed, and kept as a test record. The module number is read first and the temperature
 * registers only after it. A failure at either step prints the failed-read form with the same keys
 * and returns the code the helpers set. Pass and fail compare raw hundredths, while the stored
 * record gives degrees. The station's exit code is the larger of the verdict's code and the
 * keeping's.
 */
#include "cells.h"
#include "commands.h"
#include "exitcodes.h"
#include "keeping.h"

#include "core/linesettings.h"

#include <QDateTime>
#include <QJsonArray>
#include <algorithm>

namespace {

// Keys that follow the channels in a check record; a failed read passes them with the channel
// names so its record has the same keys.
QStringList VerdictKeys()
{
    return {QStringLiteral("band_low"), QStringLiteral("band_high"), QStringLiteral("pass"),
            QStringLiteral("failed")};
}

// A channel passes only when it holds a value and its raw hundredths lie within [low, high], both
// edges included. With a band of 2000..2500, raw 2500 passes and 2501 fails, and an error state
// fails whatever raw holds.
bool InBand(const TemperatureReading &reading, int channel, const HundredthsBand &band)
{
    const TemperatureReading::Channel &c = reading.channels[static_cast<size_t>(channel)];
    return c.state == TemperatureReading::State::Value && c.raw >= band.low && c.raw <= band.high;
}

// The record of a check: each channel's temperature and whether it is in
// the band.
TestRecord StoredCheck(TestRecord record, const TemperatureReading &reading,
                       const HundredthsBand &band, const LineSettings &settings)
{
    // The band edges are stored in degrees: 2050 hundredths becomes 20.5.
    record.parameters = {{QStringLiteral("band_low"), band.low / 100.0},
                         {QStringLiteral("band_high"), band.high / 100.0},
                         {QStringLiteral("line"), LineSummary(settings)}};
    // Starts true and is cleared by the first failing channel. Stored channels are numbered from
    // 1.
    record.pass = true;
    for (int i = 0; i < TemperatureReading::kChannels; ++i) {
        const bool pass = InBand(reading, i, band);
        record.pass = record.pass && pass;
        ChannelRecord channel;
        channel.channel = i + 1;
        channel.value = reading.Degrees(i);
        channel.pass = pass;
        record.channels.push_back(channel);
    }
    return record;
}

// Every channel is read in hundredths, so the band's edges are exact. The
// settings block is read first, for the module's random number.
int CheckStation(Runner &runner, ModuleLine &line, const HundredthsBand &band,
                 RecordKeeping &keeping)
{
    const QString command = QStringLiteral("check");
    const QString unit = QStringLiteral("°C");
    int exitCode = ExitCode::Done;
    ExchangeResult answer;
    // The helpers set exitCode on failure. Without the module number the temperature read is never
    // sent, and answer keeps the failed exchange for the message.
    const std::optional<int> module = ReadModuleNumber(runner, line, answer, exitCode);
    if (module)
        answer = line.Read(Registers::kTemperatureHundredths, TemperatureReading::kChannels);
    const auto frame = module ? runner.Ask(line, answer, exitCode) : std::nullopt;
    if (!frame) {
        runner.PrintFailedRead(command, unit, Cells::ChannelNames() + VerdictKeys(), answer);
        return exitCode;
    }
    // Scale 100 because these registers hold hundredths; the reading is stamped with the current
    // time.
    const TemperatureReading reading =
        TemperatureReading::FromReply(*frame, 100, QDateTime::currentDateTime());

    Result result;
    Record record = runner.Header(command);
    record.push_back({QStringLiteral("unit"), TextCell(unit)});
    result.columns =
        QStringList{QStringLiteral("channel"), QStringLiteral("°C"), QStringLiteral("result")};
    QStringList failed;
    for (int i = 0; i < TemperatureReading::kChannels; ++i) {
        const bool pass = InBand(reading, i, band);
        const Cell cell = Cells::Temperature(reading, i);
        const QString name = Cells::ChannelName(i);
        if (!pass)
            failed << name;
        record.push_back({name, cell});
        result.rows.push_back(
            {name, cell.text, pass ? QStringLiteral("pass") : QStringLiteral("fail")});
    }
    QJsonArray failedJson;
    for (const QString &name : failed)
        failedJson.append(name);
    record.push_back({QStringLiteral("band_low"), Cells::Hundredths(band.low)});
    record.push_back({QStringLiteral("band_high"), Cells::Hundredths(band.high)});
    record.push_back({QStringLiteral("pass"), TruthCell(failed.isEmpty())});
    record.push_back({QStringLiteral("failed"), {failedJson, failed.join(QLatin1Char(' '))}});
    record.push_back({QStringLiteral("status"), TextCell(QStringLiteral("ok"))});
    result.records = {record};
    runner.Print(result);
    // Kept after printing, so a keeping failure still leaves the printed verdict; the kept record
    // is built from the same reading and band.
    const int kept =
        keeping.Keep(StoredCheck(keeping.Start(command, module), reading, band, line.settings()));
    // Neither code hides the other: a keeping code larger than Failed outranks a failed verdict.
    return std::max(failed.isEmpty() ? ExitCode::Done : ExitCode::Failed, kept);
}

} // namespace

int RunCheck(Runner &runner, const Options &options)
{
    RecordKeeping keeping(options, runner);
    // Prepare runs once before any station is touched; a nonzero code stops the command before the
    // line is used.
    if (const int refused = keeping.Prepare())
        return refused;
    return ForEachStation(runner, options.line.stations.value, [&](ModuleLine &line) {
        return CheckStation(runner, line, options.band.value, keeping);
    });
}
