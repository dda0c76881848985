#include "cells.h"
#include "commands.h"
#include "exitcodes.h"
#include "terminal.h"

#include "core/decoders.h"
#include "core/linesettings.h"

#include <vector>

namespace {

constexpr int kChannels = Registers::kChannels;

Field OkStatus()
{
    return {QStringLiteral("status"), TextCell(QStringLiteral("ok"))};
}

Result WrittenChannelResult(Record record, int channel, const Cell &value, const QString &unit)
{
    const QString channelText =
        channel == 0 ? QStringLiteral("all") : Cells::ChannelName(channel - 1);
    Result result;
    record.push_back({QStringLiteral("unit"), TextCell(unit)});
    record.push_back({QStringLiteral("channel"), TextCell(channelText)});
    record.push_back({QStringLiteral("value"), value});
    record.push_back(OkStatus());
    result.records = {record};
    result.columns = QStringList{QStringLiteral("channel"), unit, QStringLiteral("status")};
    result.rows = {{channelText, value.text, QStringLiteral("ok")}};
    return result;
}

// One channel (1 to 8) or all (0) of the B values or the offsets.
int WriteChannels(Runner &runner, const Options &options)
{
    const bool bValue = options.command == Command::WriteBValue;
    const int channel = options.channel.value;
    const uint16_t word = options.word.value;
    int exitCode = ExitCode::Done;
    const auto line = runner.OpenLine(runner.settings(), exitCode);
    if (!line)
        return exitCode;
    const int first = bValue ? Registers::kBValue : Registers::kOffset;
    const ExchangeResult written =
        channel == 0 ? line->WriteMany(first, std::vector<uint16_t>(kChannels, word))
                     : line->WriteOne(first + channel - 1, word);
    if (!runner.Ask(*line, written, exitCode))
        return exitCode;
    const auto raw = static_cast<int16_t>(word);
    const QString command = bValue ? QStringLiteral("write b") : QStringLiteral("write offset");
    runner.Print(WrittenChannelResult(runner.Header(command), channel,
                                      bValue ? Cells::Whole(word) : Cells::Offset(raw),
                                      bValue ? QStringLiteral("K") : QStringLiteral("°C")));
    return ExitCode::Done;
}

// The options that reach the module at `station` on `settings` from now on.
QString NextOptions(const Runner &runner, int station, const LineSettings &settings)
{
    return QStringLiteral("now: krt660 -p %1 -a %2 -b %3 --parity %4 --stop %5 ...")
        .arg(runner.portLabel())
        .arg(station)
        .arg(settings.baudRate)
        .arg(LineWords::ParityName(settings.parity))
        .arg(settings.stopBits == 0 ? 1 : 2);
}

// What station `station` answered to a read of the identity registers:
// nothing (empty), or what was heard there. A damaged reply counts: some
// module is there, perhaps two.
std::optional<QString> HeardAtStation(ModuleLine &line, int station, ExchangeResult &asked)
{
    line.SetStation(station);
    asked = line.Read(Registers::kIdentity, Registers::kIdentityCount);
    const bool heard = asked.status == ExchangeResult::Answered ||
                       asked.status == ExchangeResult::Exception ||
                       (asked.status == ExchangeResult::NoReply && asked.damaged);
    if (!heard)
        return std::nullopt;
    line.SetRetries(0);
    const ExchangeResult random = line.Read(Registers::kRandomNumber, 1);
    if (random.status == ExchangeResult::Answered)
        return QStringLiteral("module %1")
            .arg(Decoders::UnsignedWordAt(random.reply, Decoders::RegisterByte(0)).value_or(0));
    return asked.damaged ? QStringLiteral("a damaged reply (two modules at one address?)")
                         : QStringLiteral("a module whose random number could not be read");
}

// Two modules at one address cannot be told apart, nor parted without
// unplugging one: a station that answers is not written over.
int RefuseOccupiedStation(Runner &runner, ModuleLine &line, int address, int from)
{
    ExchangeResult asked;
    const std::optional<QString> heard = HeardAtStation(line, address, asked);
    line.SetStation(from);
    line.SetRetries(runner.timing().retries);
    if (asked.status == ExchangeResult::Interrupted)
        return StopExitCode();
    if (asked.status == ExchangeResult::LineFailed)
        return runner.Fail(ExitCode::LineLost,
                           QStringLiteral("%1: %2").arg(line.port().label, asked.detail));
    if (!heard)
        return ExitCode::Done;
    return runner.Fail(ExitCode::Failed,
                       QStringLiteral("station %1 already answers: %2; readdress that module "
                                      "first, or give --force to write anyway")
                           .arg(address)
                           .arg(*heard));
}

// The module read back at its new address, and how to reach it there.
int ReadAddressBack(Runner &runner, ModuleLine &line, int address)
{
    line.SetStation(address);
    int exitCode = ExitCode::Done;
    const auto frame = runner.Ask(line, line.Read(kSettingsFirst, kSettingsCount), exitCode);
    if (!frame) {
        runner.Tell(QStringLiteral("write address: written, but station %1 does not answer the "
                                   "read-back")
                        .arg(address));
        return exitCode;
    }
    runner.SetStation(address);
    runner.Tell(NextOptions(runner, address, runner.settings()));
    return ExitCode::Done;
}

int WriteAddress(Runner &runner, int address, bool force)
{
    int exitCode = ExitCode::Done;
    const auto line = runner.OpenLine(runner.settings(), exitCode);
    if (!line)
        return exitCode;
    const int from = line->station();
    if (!force && address != from) {
        exitCode = RefuseOccupiedStation(runner, *line, address, from);
        if (exitCode != ExitCode::Done)
            return exitCode;
    }
    if (!runner.Ask(*line,
                    line->WriteOne(Registers::kStationAddress, static_cast<uint16_t>(address)),
                    exitCode))
        return exitCode;
    Result result;
    Record record = runner.Header(QStringLiteral("write address"));
    record.push_back({QStringLiteral("station_address"), Cells::Whole(address)});
    record.push_back(OkStatus());
    result.records = {record};
    result.columns = QStringList{QStringLiteral("station address"), QStringLiteral("status")};
    result.rows = {{QString::number(address), QStringLiteral("ok")}};
    runner.Print(result);
    return ReadAddressBack(runner, *line, address);
}

// One line setting to write, and the PC line that meets the module after it.
struct LineChange {
    int reg;
    SettingChange setting;
    QString name;
    LineSettings after;
    QString key;
    Cell (*cell)(std::optional<uint16_t> code);
};

// Stop bits, parity, then the rate: the order they are written in.
std::vector<LineChange> LineChanges(const Options &options, LineSettings next)
{
    std::vector<LineChange> changes;
    if (const auto &stop = options.toStop.value) {
        next.stopBits = stop->pcValue;
        changes.push_back({Registers::kStopCode, *stop, QStringLiteral("stop bits"), next,
                           QStringLiteral("stop_bits"), Cells::ModuleStopBits});
    }
    if (const auto &parity = options.toParity.value) {
        next.parity = parity->pcValue;
        changes.push_back({Registers::kParityCode, *parity, QStringLiteral("parity"), next,
                           QStringLiteral("parity"), Cells::ModuleParity});
    }
    if (const auto &rate = options.toBaud.value) {
        next.baudRate = rate->pcValue;
        changes.push_back({Registers::kBaudCode, *rate, QStringLiteral("baud rate"), next,
                           QStringLiteral("baud_rate"), Cells::ModuleRate});
    }
    return changes;
}

int ReadLineBack(Runner &runner, ModuleLine &line, const LineSettings &settings)
{
    int exitCode = ExitCode::Done;
    const auto frame = runner.Ask(line, line.Read(kSettingsFirst, kSettingsCount), exitCode);
    if (!frame)
        return exitCode;
    Record record = runner.Header(QStringLiteral("write line"));
    record.push_back({QStringLiteral("line"), TextCell(LineSummary(settings))});
    Result readBack = SettingsResult(record, *frame);
    readBack.rows.insert(readBack.rows.begin(), {QStringLiteral("line"), LineSummary(settings)});
    runner.Print(readBack);
    return ExitCode::Done;
}

// Whether the module answers a settings read at `settings`, with a single
// attempt.
bool AnswersAt(Runner &runner, const LineSettings &settings)
{
    int exitCode = ExitCode::Done;
    const auto line = runner.OpenLine(settings, exitCode);
    if (!line)
        return false;
    line->SetRetries(0);
    return line->Read(kSettingsFirst, kSettingsCount).status == ExchangeResult::Answered;
}

// Where the module is after the write of `failed` at `before` went wrong.
// Without a reply the setting may have taken (only its echo lost) or not, so
// both lines are tried; a refusal leaves the module where it was.
QString WhereTheModuleIs(Runner &runner, const LineChange &failed, const ExchangeResult &result,
                         const LineSettings &before)
{
    if (result.status == ExchangeResult::Exception)
        return QStringLiteral("the module is still at %1").arg(LineSummary(before));
    if (result.status != ExchangeResult::NoReply)
        return QStringLiteral("where the module is now is not known");
    if (AnswersAt(runner, before))
        return QStringLiteral("the module still answers at %1").arg(LineSummary(before));
    if (AnswersAt(runner, failed.after))
        return QStringLiteral("the module now answers at %1").arg(LineSummary(failed.after));
    return QStringLiteral("the module answers neither at %1 nor at %2")
        .arg(LineSummary(before), LineSummary(failed.after));
}

// After a setting whose write failed: what was written, what was not
// confirmed, and where the module now is.
void ReportPartialWrite(Runner &runner, const QStringList &written, const LineChange &failed,
                        const ExchangeResult &result, const LineSettings &before)
{
    const QString where = WhereTheModuleIs(runner, failed, result, before);
    runner.Tell(
        QStringLiteral("write line: written: %1; not confirmed: %2 %3; %4")
            .arg(written.isEmpty() ? QStringLiteral("nothing") : written.join(QStringLiteral(", ")),
                 failed.name, failed.setting.text, where));
}

// Each setting takes effect once its echo has gone out, so the settings go
// one at a time, the port reopening at the line each one leaves while more
// are to come (or to read them back).
int WriteLine(Runner &runner, const Options &options)
{
    const std::vector<LineChange> changes = LineChanges(options, runner.settings());
    LineSettings settings = runner.settings();
    int exitCode = ExitCode::Done;
    auto line = runner.OpenLine(settings, exitCode);
    Result result;
    result.columns = QStringList{QStringLiteral("setting"), QStringLiteral("value")};
    Record record = runner.Header(QStringLiteral("write line"));
    QStringList written;
    for (size_t i = 0; i < changes.size(); ++i) {
        if (!line)
            return exitCode;
        const LineChange &change = changes[i];
        const auto code = static_cast<uint16_t>(change.setting.code);
        const ExchangeResult answer = line->WriteOne(change.reg, code);
        if (!runner.Ask(*line, answer, exitCode)) {
            line.reset();
            if (answer.status != ExchangeResult::Interrupted)
                ReportPartialWrite(runner, written, change, answer, settings);
            return exitCode;
        }
        written << change.name + QLatin1Char(' ') + change.setting.text;
        const Cell value = change.cell(static_cast<uint16_t>(change.setting.code));
        result.rows.push_back({change.name, value.text});
        record.push_back({change.key, value});
        settings = change.after;
        line.reset();
        if (i + 1 < changes.size() || options.follow)
            line = runner.OpenLine(settings, exitCode);
    }
    if (!options.follow) {
        record.push_back(OkStatus());
        result.records = {record};
        runner.Print(result);
        runner.Tell(NextOptions(runner, runner.station(), settings));
        return ExitCode::Done;
    }
    exitCode = line ? ReadLineBack(runner, *line, settings) : exitCode;
    if (exitCode == ExitCode::Done)
        runner.Tell(NextOptions(runner, runner.station(), settings));
    return exitCode;
}

} // namespace

int RunWrite(Runner &runner, const Options &options)
{
    switch (options.command) {
    case Command::WriteAddress:
        return WriteAddress(runner, options.newStation.value, options.force);
    case Command::WriteLine:
        return WriteLine(runner, options);
    default:
        return WriteChannels(runner, options);
    }
}
