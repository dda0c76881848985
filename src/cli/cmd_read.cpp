#include "cells.h"
#include "commands.h"
#include "exitcodes.h"

#include "core/decoders.h"
#include "core/linesettings.h"

#include <QDateTime>
#include <QJsonArray>

namespace {

constexpr int kChannels = Registers::kChannels;

// How the values of one `read` command sit in its reply.
struct ChannelRead {
    QString command;
    int firstRegister;
    int registersEach;
    QString unit;
    Cell (*cell)(const QByteArray &frame, int position);
};

Cell TenthsCell(const QByteArray &frame, int position)
{
    return Cells::Scaled(Decoders::SignedWordAt(frame, position), 10);
}

Cell HundredthsCell(const QByteArray &frame, int position)
{
    return Cells::Scaled(Decoders::SignedWordAt(frame, position), 100);
}

Cell OffsetCell(const QByteArray &frame, int position)
{
    const auto raw = Decoders::SignedWordAt(frame, position);
    return raw ? Cells::Offset(*raw) : Cell{QJsonValue::Null, kMissingText};
}

Cell UnsignedCell(const QByteArray &frame, int position)
{
    return Cells::Whole(Decoders::UnsignedWordAt(frame, position));
}

Cell LongCell(const QByteArray &frame, int position)
{
    return Cells::Whole(Decoders::PositiveLongAt(frame, position));
}

ChannelRead TemperatureRead(bool fine)
{
    const QString command = QStringLiteral("read temps");
    const QString unit = QStringLiteral("°C");
    return fine ? ChannelRead{command, Registers::kTemperatureHundredths, 1, unit, HundredthsCell}
                : ChannelRead{command, Registers::kTemperatureTenths, 1, unit, TenthsCell};
}

ChannelRead ResistanceRead(bool wide)
{
    const QString command = QStringLiteral("read res");
    const QString unit = QStringLiteral("Ω");
    return wide ? ChannelRead{command, Registers::kResistance32, 2, unit, LongCell}
                : ChannelRead{command, Registers::kResistance16, 1, unit, UnsignedCell};
}

ChannelRead ChannelReadOf(const Options &options)
{
    switch (options.command) {
    case Command::ReadResistances:
        return ResistanceRead(options.wide);
    case Command::ReadBValues:
        return {QStringLiteral("read b"), Registers::kBValue, 1, QString(), UnsignedCell};
    case Command::ReadOffsets:
        return {QStringLiteral("read offsets"), Registers::kOffset, 1, QStringLiteral("°C"),
                OffsetCell};
    default:
        return TemperatureRead(options.fine);
    }
}

Result ChannelResult(QJsonObject header, const QByteArray &frame, const ChannelRead &read)
{
    Result result;
    result.json = std::move(header);
    if (!read.unit.isEmpty())
        result.json[QStringLiteral("unit")] = read.unit;
    result.columns = QStringList{QStringLiteral("channel"),
                                 read.unit.isEmpty() ? QStringLiteral("value") : read.unit};
    QJsonArray values;
    for (int i = 0; i < kChannels; ++i) {
        const Cell cell = read.cell(frame, Decoders::kFirstDataByte + 2 * read.registersEach * i);
        values.append(cell.json);
        result.rows.push_back({Cells::ChannelName(i), cell.text});
    }
    result.json[QStringLiteral("channels")] = values;
    return result;
}

// A 16-bit resistance register holds at most 65535 Ω: that value may be a
// larger resistance cut off, which only the 32-bit registers tell.
void HintAtWideResistances(Runner &runner, const QByteArray &frame, const ChannelRead &read)
{
    if (read.firstRegister != Registers::kResistance16)
        return;
    QStringList full;
    for (int i = 0; i < kChannels; ++i) {
        if (Decoders::UnsignedWordAt(frame, Decoders::kFirstDataByte + 2 * i) == 65535)
            full << Cells::ChannelName(i);
    }
    if (!full.isEmpty())
        runner.Tell(QStringLiteral("read res: %1 at 65535 Ω, the most the 16-bit registers hold; "
                                   "read res --wide gives resistances above it")
                        .arg(full.join(QStringLiteral(", "))));
}

int ReadChannels(Runner &runner, ModuleLine &line, const ChannelRead &read)
{
    int exitCode = ExitCode::Done;
    const auto frame =
        runner.Ask(line, line.Read(read.firstRegister, kChannels * read.registersEach), exitCode);
    if (!frame)
        return exitCode;
    runner.Print(ChannelResult(runner.Header(read.command), *frame, read));
    HintAtWideResistances(runner, *frame, read);
    return ExitCode::Done;
}

int ReadSettings(Runner &runner, ModuleLine &line)
{
    int exitCode = ExitCode::Done;
    const auto frame = runner.Ask(line, line.Read(kSettingsFirst, kSettingsCount), exitCode);
    if (!frame)
        return exitCode;
    runner.Print(SettingsResult(runner.Header(QStringLiteral("read settings")), *frame));
    return ExitCode::Done;
}

} // namespace

Result SettingsResult(QJsonObject json, const QByteArray &frame)
{
    const auto word = [&frame](int reg) {
        return Decoders::UnsignedWordAt(frame, Decoders::RegisterByte(reg - kSettingsFirst));
    };
    const auto baudCode = word(Registers::kBaudCode);
    const auto parityCode = word(Registers::kParityCode);
    const auto baud = LineWords::ModuleItem(LineWords::kModuleRates, baudCode);
    const auto stop = LineWords::ModuleItem(LineWords::kModuleStops, word(Registers::kStopCode));
    const auto parity = LineWords::ModuleItem(LineWords::kParities, parityCode);
    const Cell station = Cells::Whole(word(Registers::kStationAddress));
    const Cell temperature = Cells::Scaled(
        Decoders::SignedWordAt(
            frame, Decoders::RegisterByte(Registers::kModuleTemperature - kSettingsFirst)),
        10);
    const Cell random = Cells::Whole(word(Registers::kRandomNumber));
    // A listed rate as a number; "不支持" as its text.
    const int32_t rate = baud ? LineWords::kModuleRates[*baudCode].rate : 0;

    json[QStringLiteral("station_address")] = station.json;
    json[QStringLiteral("baud_rate")] = rate > 0 ? QJsonValue(rate) : Cells::JsonText(baud);
    json[QStringLiteral("parity")] =
        Cells::JsonText(parity ? std::optional(LineWords::ParityName(*parityCode)) : std::nullopt);
    json[QStringLiteral("stop_bits")] = Cells::JsonText(stop);
    json[QStringLiteral("module_temperature")] = temperature.json;
    json[QStringLiteral("random_number")] = random.json;

    Result result;
    result.json = json;
    result.columns = QStringList{QStringLiteral("setting"), QStringLiteral("value")};
    result.rows = {
        {QStringLiteral("station address"), station.text},
        {QStringLiteral("baud rate"), baud.value_or(kMissingText)},
        {QStringLiteral("parity"), parity.value_or(kMissingText)},
        {QStringLiteral("stop bits"), stop.value_or(kMissingText)},
        {QStringLiteral("module temperature °C"), temperature.text},
        {QStringLiteral("random number"), random.text},
    };
    return result;
}

std::optional<TemperatureReading> ReadTemperatures(Runner &runner, ModuleLine &line, bool fine,
                                                   int &exitCode)
{
    const int first = fine ? Registers::kTemperatureHundredths : Registers::kTemperatureTenths;
    const auto frame = runner.Ask(line, line.Read(first, kChannels), exitCode);
    if (!frame)
        return std::nullopt;
    return TemperatureReading::FromReply(*frame, fine ? 100 : 10, QDateTime::currentDateTime());
}

int RunRead(Runner &runner, const Options &options)
{
    const ChannelRead read = ChannelReadOf(options);
    const bool settings = options.command == Command::ReadSettings;
    return ForEachStation(runner, options.line.stations.value, [&](ModuleLine &line) {
        return settings ? ReadSettings(runner, line) : ReadChannels(runner, line, read);
    });
}
