/*
 * Implements the read commands: temperatures, resistances, B values and offsets for every channel,
 * plus the settings block. Each channel command is a ChannelRead that names the first register,
 * the registers per channel, the unit and the decoder of one value. ChannelResult walks the reply
 * by that stride. RunRead picks the form once and applies it on each station. Settings are read as
 * one block and shaped by SettingsResult, which sits outside the file's local namespace, as
 * SettingKeys does.
 */
#include "cells.h"
#include "commands.h"
#include "exitcodes.h"

#include "core/decoders.h"
#include "core/linesettings.h"

#include <QDateTime>

namespace {

constexpr int kChannels = Registers::kChannels;

// How the values of one `read` command sit in its reply.
struct ChannelRead {
    QString command;
    int firstRegister;
    // 1 for 16-bit values, 2 for 32-bit ones; it sets both how many registers are asked for and
    // the byte stride.
    int registersEach;
    QString unit;
    // Decodes the value that starts at the given byte of the reply into a cell.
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
    // A word missing from the frame gives the missing mark instead of an offset.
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

// The command names say which registers were read: "--fine" the
// hundredths, "--wide" the 32-bit resistances.
ChannelRead TemperatureRead(bool fine)
{
    const QString unit = QStringLiteral("°C");
    return fine ? ChannelRead{QStringLiteral("read temps --fine"),
                              Registers::kTemperatureHundredths, 1, unit, HundredthsCell}
                : ChannelRead{QStringLiteral("read temps"), Registers::kTemperatureTenths, 1, unit,
                              TenthsCell};
}

ChannelRead ResistanceRead(bool wide)
{
    const QString unit = QStringLiteral("Ω");
    // The wide form reads two registers per channel, so twice as many registers are requested.
    return wide ? ChannelRead{QStringLiteral("read res --wide"), Registers::kResistance32, 2, unit,
                              LongCell}
                : ChannelRead{QStringLiteral("read res"), Registers::kResistance16, 1, unit,
                              UnsignedCell};
}

ChannelRead ChannelReadOf(const Options &options)
{
    // Any command not named here, the temperature reads included, falls to the temperature form.
    switch (options.command) {
    case Command::ReadResistances:
        return ResistanceRead(options.wide);
    case Command::ReadBValues:
        return {QStringLiteral("read b"), Registers::kBValue, 1, QStringLiteral("K"), UnsignedCell};
    case Command::ReadOffsets:
        return {QStringLiteral("read offsets"), Registers::kOffset, 1, QStringLiteral("°C"),
                OffsetCell};
    default:
        return TemperatureRead(options.fine);
    }
}

Result ChannelResult(Record record, const QByteArray &frame, const ChannelRead &read)
{
    Result result;
    record.push_back({QStringLiteral("unit"), TextCell(read.unit)});
    result.columns = QStringList{QStringLiteral("channel"), read.unit};
    for (int i = 0; i < kChannels; ++i) {
        // The stride is two bytes per register times registers per channel: in the wide read,
        // channel index 2 starts 8 bytes after the first data byte.
        const Cell cell = read.cell(frame, Decoders::kFirstDataByte + 2 * read.registersEach * i);
        record.push_back({Cells::ChannelName(i), cell});
        result.rows.push_back({Cells::ChannelName(i), cell.text});
    }
    record.push_back({QStringLiteral("status"), TextCell(QStringLiteral("ok"))});
    result.records = {record};
    return result;
}

// A 16-bit resistance register holds at most 65535 Ω: that value may be a
// larger resistance cut off, which only the 32-bit registers tell.
void HintAtWideResistances(Runner &runner, const QByteArray &frame, const ChannelRead &read)
{
    // Only the plain 16-bit resistance read can sit at the cap.
    if (read.firstRegister != Registers::kResistance16)
        return;
    QStringList full;
    for (int i = 0; i < kChannels; ++i) {
        // One register per channel here, so each value is two bytes after the last.
        if (Decoders::UnsignedWordAt(frame, Decoders::kFirstDataByte + 2 * i) == 65535)
            full << Cells::ChannelName(i);
    }
    // Only a hint; the read still ends with ExitCode::Done.
    if (!full.isEmpty())
        runner.Tell(QStringLiteral("read res, station %1: %2 at 65535 Ω, the most the 16-bit "
                                   "registers hold; read res --wide gives resistances above it")
                        .arg(runner.station())
                        .arg(full.join(QStringLiteral(", "))));
}

int ReadChannels(Runner &runner, ModuleLine &line, const ChannelRead &read)
{
    int exitCode = ExitCode::Done;
    // kChannels times the registers per value: twice kChannels for the wide read.
    const ExchangeResult answer = line.Read(read.firstRegister, kChannels * read.registersEach);
    const auto frame = runner.Ask(line, answer, exitCode);
    if (!frame) {
        runner.PrintFailedRead(read.command, read.unit, Cells::ChannelNames(), answer);
        return exitCode;
    }
    runner.Print(ChannelResult(runner.Header(read.command), *frame, read));
    HintAtWideResistances(runner, *frame, read);
    return ExitCode::Done;
}

int ReadSettings(Runner &runner, ModuleLine &line)
{
    int exitCode = ExitCode::Done;
    const QString command = QStringLiteral("read settings");
    const ExchangeResult answer = line.Read(kSettingsFirst, kSettingsCount);
    const auto frame = runner.Ask(line, answer, exitCode);
    if (!frame) {
        runner.PrintFailedRead(command, QString(), SettingKeys(), answer);
        return exitCode;
    }
    runner.Print(SettingsResult(runner.Header(command), *frame));
    return ExitCode::Done;
}

} // namespace

QStringList SettingKeys()
{
    return {QStringLiteral("station_address"),
            QStringLiteral("baud_rate"),
            QStringLiteral("parity"),
            QStringLiteral("stop_bits"),
            QStringLiteral("module_temperature"),
            QStringLiteral("random_number")};
}

Result SettingsResult(Record record, const QByteArray &frame)
{
    const auto word = [&frame](int reg) {
        // Register numbers are absolute while the reply starts at kSettingsFirst, so each is
        // shifted back: register kSettingsFirst + 2 is the reply's third word.
        return Decoders::UnsignedWordAt(frame, Decoders::RegisterByte(reg - kSettingsFirst));
    };
    const Cell station = Cells::Whole(word(Registers::kStationAddress));
    const Cell rate = Cells::ModuleRate(word(Registers::kBaudCode));
    const Cell parity = Cells::ModuleParity(word(Registers::kParityCode));
    const Cell stop = Cells::ModuleStopBits(word(Registers::kStopCode));
    // The module temperature is the one signed setting, decoded in tenths.
    const Cell temperature = Cells::Scaled(
        Decoders::SignedWordAt(
            frame, Decoders::RegisterByte(Registers::kModuleTemperature - kSettingsFirst)),
        10);
    const Cell random = Cells::Whole(word(Registers::kRandomNumber));

    const QStringList keys = SettingKeys();
    const std::vector<Cell> cells{station, rate, parity, stop, temperature, random};
    const QStringList labels{QStringLiteral("station address"),
                             QStringLiteral("baud rate"),
                             QStringLiteral("parity"),
                             QStringLiteral("stop bits"),
                             QStringLiteral("module temperature °C"),
                             QStringLiteral("random number")};
    Result result;
    result.columns = QStringList{QStringLiteral("setting"), QStringLiteral("value")};
    // The unit key is present with empty text, as in the channel reads' records.
    record.push_back({QStringLiteral("unit"), TextCell(QString())});
    // keys, cells and labels are parallel lists in the same order; the JSON record uses the keys
    // and the table uses the labels.
    for (size_t i = 0; i < cells.size(); ++i) {
        const auto at = static_cast<int>(i);
        record.push_back({keys[at], cells[i]});
        result.rows.push_back({labels[at], cells[i].text});
    }
    record.push_back({QStringLiteral("status"), TextCell(QStringLiteral("ok"))});
    result.records = {record};
    return result;
}

int RunRead(Runner &runner, const Options &options)
{
    const ChannelRead read = ChannelReadOf(options);
    // Settings ignore the ChannelRead and read their own block on each station.
    const bool settings = options.command == Command::ReadSettings;
    return ForEachStation(runner, options.line.stations.value, [&](ModuleLine &line) {
        return settings ? ReadSettings(runner, line) : ReadChannels(runner, line, read);
    });
}
