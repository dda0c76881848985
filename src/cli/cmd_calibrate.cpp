/*
 * Calibrates the channel offsets of each station of -a against a reference bath. For a station,
 * StationCalibration reads the module number, waits once for the bath to settle, samples the eight
 * temperatures, reads the current offsets and plans a new offset for each chosen channel; any
 * refused channel stops the station with nothing written, and a dry run stops after the plan.
 * Otherwise one request writes the offsets, they are read back, the channels are sampled again and
 * each is judged. Every path after the plan prints and, except in a dry run, keeps a record; a
 * failure before the plan keeps none.
 */
#include "cells.h"
#include "commands.h"
#include "exitcodes.h"
#include "keeping.h"
#include "terminal.h"
#include "values.h"

#include "core/calibration.h"
#include "core/decoders.h"
#include "core/linesettings.h"
#include "records/calibrationrecord.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <utility>

namespace {

constexpr int kChannels = Registers::kChannels;
using Clock = std::chrono::steady_clock;
// Each channel's readings, CH1 first.
using Readings = std::array<Calibration::Samples, kChannels>;
using Offsets = std::array<int, kChannels>;

const QString kUnit = QStringLiteral("°C");

// What the command line asks of every station.
struct Request {
    Calibration::Limits limits;
    // Ascending is relied on: WriteOffsets takes the first and last entries as the ends of the
    // register range.
    std::vector<int> channels; // 1 to 8, ascending
    int samples = 10;
    std::chrono::milliseconds interval{1000};
    bool dryRun = false;
    // Kept with each record as the run's settings.
    QJsonObject parameters;
};

using Calibration::ChannelOutcome;

// One key per cell of AddChannel, in the same order; both lists must change together.
QStringList RecordKeys()
{
    return {QStringLiteral("channel"),       QStringLiteral("reference"),
            QStringLiteral("mean_before"),   QStringLiteral("spread_before"),
            QStringLiteral("offset_before"), QStringLiteral("offset_new"),
            QStringLiteral("offset_after"),  QStringLiteral("mean_after"),
            QStringLiteral("spread_after"),  QStringLiteral("deviation"),
            QStringLiteral("pass"),          QStringLiteral("refusal")};
}

const Cell kNone{QJsonValue::Null, kMissingText};

// Degrees from hundredths that need not be whole: three decimals.
Cell FractionalCell(double hundredths)
{
    // Rounds to a thousandth of a degree: a mean of 2345.67 hundredths becomes round(23456.7) =
    // 23457, then 23.457.
    const double degrees = std::round(hundredths * 10.0) / 1000.0;
    return {degrees, QString::number(degrees, 'f', 3)};
}

QString ResultWord(const ChannelOutcome &outcome)
{
    if (outcome.plan.refusal != Calibration::Refusal::None)
        return QStringLiteral("refused");
    // A dry run, or another channel refused.
    if (!outcome.after)
        return QStringLiteral("not written");
    return outcome.pass ? QStringLiteral("pass") : QStringLiteral("fail");
}

// The record and table row of one channel.
void AddChannel(Result &result, Record record, const ChannelOutcome &outcome,
                const Request &request)
{
    const Calibration::ChannelPlan &plan = outcome.plan;
    // With a before count of 0 the mean and spread are shown as missing.
    const bool measured = plan.before.count > 0;
    const bool refused = plan.refusal != Calibration::Refusal::None;
    // An error-mark refusal leaves the new offset shown as missing; any other refusal still shows
    // the one planned.
    const bool offsetKnown = plan.refusal != Calibration::Refusal::ErrorMark;
    const QString refusal = Calibration::RefusalText(plan, request.limits);
    // The pass cell is missing in a dry run unless the channel was refused, where it shows the
    // outcome's pass value.
    const std::vector<Cell> cells{
        TextCell(Cells::ChannelName(outcome.channel - 1)),
        Cells::Hundredths(request.limits.reference),
        measured ? FractionalCell(plan.before.Mean()) : kNone,
        measured ? Cells::Hundredths(plan.before.spread) : kNone,
        Cells::Hundredths(plan.oldOffset),
        offsetKnown ? Cells::Hundredths(plan.newOffset) : kNone,
        outcome.offsetAfter ? Cells::Hundredths(*outcome.offsetAfter) : kNone,
        outcome.after ? FractionalCell(outcome.after->Mean()) : kNone,
        outcome.after ? Cells::Hundredths(outcome.after->spread) : kNone,
        outcome.after ? FractionalCell(Calibration::Deviation(*outcome.after, request.limits))
                      : kNone,
        request.dryRun && !refused ? kNone : TruthCell(outcome.pass),
        refused ? TextCell(refusal) : kNone};
    // The unit comes before the keyed cells and the status last; `record` is a copy of the
    // runner's header, one per channel.
    record.push_back({QStringLiteral("unit"), TextCell(kUnit)});
    const QStringList keys = RecordKeys();
    for (size_t i = 0; i < cells.size(); ++i)
        record.push_back({keys[static_cast<int>(i)], cells[i]});
    record.push_back({QStringLiteral("status"), TextCell(QStringLiteral("ok"))});
    result.records.push_back(record);
    // The table: channel, the means and offsets, deviation and result.
    QStringList row;
    // The table keeps channel, mean before, spread before, old and new offset, offset after, mean
    // after and deviation; the reference, spread after, pass and refusal go only to the record,
    // and the result word ends the row.
    for (const size_t i : {0, 2, 3, 4, 5, 6, 7, 9})
        row << cells[i].text;
    row << ResultWord(outcome);
    result.rows.push_back(row);
}

Result CalibrationResult(Runner &runner, const QString &command,
                         const std::vector<ChannelOutcome> &outcomes, const Request &request)
{
    Result result;
    result.columns = QStringList{QStringLiteral("channel"),    QStringLiteral("mean before"),
                                 QStringLiteral("spread"),     QStringLiteral("offset before"),
                                 QStringLiteral("new offset"), QStringLiteral("offset after"),
                                 QStringLiteral("mean after"), QStringLiteral("deviation"),
                                 QStringLiteral("result")};
    for (const ChannelOutcome &outcome : outcomes)
        AddChannel(result, runner.Header(command), outcome, request);
    return result;
}

// Waits until `due`, or less once a stop is asked for.
void WaitUntil(Clock::time_point due)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now());
    // A due time already past waits not at all.
    if (left.count() > 0)
        SleepUnlessStopped(left);
}

// The eight 0.01 °C temperatures, read `request.samples` times at fixed
// due times `request.interval` apart (the first at once, or one interval on
// with `waitFirst`), appended to `readings`. False, with the failure
// reported, when a read fails; the readings taken until then are kept.
bool Sample(Runner &runner, ModuleLine &line, const Request &request, bool waitFirst,
            Readings &readings, ExchangeResult &answer, int &exitCode)
{
    const Clock::time_point start = Clock::now();
    for (int n = 0; n < request.samples; ++n) {
        // With a 1000 ms interval the readings fall due at 0, 1000, 2000 ms from start, or at
        // 1000, 2000, 3000 ms with `waitFirst`; a read that overruns shortens the next wait rather
        // than shifting every later due time.
        WaitUntil(start + request.interval * (n + (waitFirst ? 1 : 0)));
        answer = line.Read(Registers::kTemperatureHundredths, kChannels);
        const auto frame = runner.Ask(line, answer, exitCode);
        if (!frame)
            return false;
        for (int i = 0; i < kChannels; ++i) {
            const auto raw = Decoders::SignedWordAt(*frame, Decoders::RegisterByte(i));
            // A word absent from the frame or holding the module's error value is kept as an empty
            // reading, so each channel gets one entry per read.
            const bool marked = !raw || *raw == Decoders::kTemperatureError;
            readings[static_cast<size_t>(i)].push_back(marked ? std::nullopt
                                                              : std::optional<int>(*raw));
        }
    }
    return true;
}

std::optional<Offsets> ReadOffsets(Runner &runner, ModuleLine &line, ExchangeResult &answer,
                                   int &exitCode)
{
    answer = line.Read(Registers::kOffset, kChannels);
    const auto frame = runner.Ask(line, answer, exitCode);
    if (!frame)
        return std::nullopt;
    Offsets offsets{};
    // An offset word absent from the frame is taken as 0.
    for (int i = 0; i < kChannels; ++i)
        offsets[static_cast<size_t>(i)] =
            Decoders::SignedWordAt(*frame, Decoders::RegisterByte(i)).value_or(0);
    return offsets;
}

// One request: a single register for one channel, else every register from
// the first chosen channel to the last, those not chosen keeping the values
// read.
ExchangeResult WriteOffsets(ModuleLine &line, const std::vector<ChannelOutcome> &outcomes,
                            Offsets offsets)
{
    // `offsets` is a copy of those read, overlaid with the planned ones; `outcomes` must not be
    // empty and must run in ascending channel order.
    for (const ChannelOutcome &outcome : outcomes)
        offsets[static_cast<size_t>(outcome.channel - 1)] = outcome.plan.newOffset;
    const int first = outcomes.front().channel;
    const int last = outcomes.back().channel;
    if (first == last)
        return line.WriteOne(Registers::kOffset + first - 1,
                             static_cast<uint16_t>(offsets[static_cast<size_t>(first - 1)]));
    // E.g. channels 2 and 5 chosen: four words from register kOffset + 1, the planned offsets for
    // CH2 and CH5 and the read ones for CH3 and CH4.
    std::vector<uint16_t> words;
    for (int channel = first; channel <= last; ++channel)
        words.push_back(static_cast<uint16_t>(offsets[static_cast<size_t>(channel - 1)]));
    return line.WriteMany(Registers::kOffset + first - 1, words);
}

bool AnyRefused(const std::vector<ChannelOutcome> &outcomes)
{
    return std::any_of(outcomes.begin(), outcomes.end(), [](const ChannelOutcome &outcome) {
        return outcome.plan.refusal != Calibration::Refusal::None;
    });
}

void TellRefusals(Runner &runner, const std::vector<ChannelOutcome> &outcomes,
                  const Request &request)
{
    // Each refused channel is told with its reason, then the station's line that nothing was
    // written.
    for (const ChannelOutcome &outcome : outcomes) {
        if (outcome.plan.refusal != Calibration::Refusal::None)
            runner.Tell(QStringLiteral("calibrate: station %1 CH%2 refused: %3")
                            .arg(runner.station())
                            .arg(outcome.channel)
                            .arg(Calibration::RefusalText(outcome.plan, request.limits)));
    }
    runner.Tell(QStringLiteral("calibrate: station %1: nothing written").arg(runner.station()));
}

// Writes the new offsets and reads them back: the read-back is what the
// module holds, whether or not the write was echoed. False, with the
// failure reported in `exitCode`, when it is not known.
bool WriteAndReadBack(Runner &runner, ModuleLine &line, std::vector<ChannelOutcome> &outcomes,
                      const Offsets &before, ExchangeResult &answer, int &exitCode)
{
    answer = WriteOffsets(line, outcomes, before);
    // A write without an echo goes on to the read-back, which decides; any other failed write ends
    // here with nothing read back.
    if (answer.status == ExchangeResult::NoReply)
        runner.Tell(QStringLiteral("calibrate: station %1: the write of the offsets got no echo "
                                   "(%2); the offsets read back tell what the module holds")
                        .arg(runner.station())
                        .arg(answer.detail));
    else if (!runner.Ask(line, answer, exitCode))
        return false;
    const std::optional<Offsets> held = ReadOffsets(runner, line, answer, exitCode);
    if (!held)
        return false;
    // A held offset that differs from the planned one is told here and later fails the channel in
    // WriteAndVerify.
    for (ChannelOutcome &outcome : outcomes) {
        outcome.offsetAfter = (*held)[static_cast<size_t>(outcome.channel - 1)];
        if (*outcome.offsetAfter != outcome.plan.newOffset)
            runner.Tell(QStringLiteral("calibrate: station %1 CH%2: the module holds the offset "
                                       "%3 °C, not the %4 °C written")
                            .arg(runner.station())
                            .arg(outcome.channel)
                            .arg(Cells::Hundredths(*outcome.offsetAfter).text,
                                 Cells::Hundredths(outcome.plan.newOffset).text));
    }
    return true;
}

// The port as one shell word: quoted unless it is plain.
QString ShellWord(const QString &text)
{
    // Anything outside these characters is single-quoted, each ' becoming '\'', e.g. "My Port"
    // gives 'My Port' and a'b gives 'a'\''b'.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./:=@%+,-]+$"));
    if (plain.match(text).hasMatch())
        return text;
    return QLatin1Char('\'') + QString(text).replace(QLatin1Char('\''), QLatin1String("'\\''")) +
           QLatin1Char('\'');
}

// "write offset CH VALUE" (CH 1 to 8, or 0 for all), forced beyond what
// write offset takes unforced.
QString WriteOffsetWords(int channel, int hundredths)
{
    // E.g. channel 3 at -250 gives "write offset 3 -2.50", with " --force" appended when the value
    // lies past Values::kOffsetLimitHundredths either way.
    const QString words = QStringLiteral("write offset %1 %2")
                              .arg(channel == 0 ? QStringLiteral("all") : QString::number(channel),
                                   Cells::Hundredths(hundredths).text);
    return std::abs(hundredths) > Values::kOffsetLimitHundredths ? words + " --force" : words;
}

// The write offset commands that put the chosen channels' old offsets back:
// with every channel chosen, "all" at the most common old offset and the
// others one by one.
QStringList RestoringWrites(const std::vector<ChannelOutcome> &outcomes)
{
    std::vector<std::pair<int, int>> left; // channel, old offset
    for (const ChannelOutcome &outcome : outcomes)
        left.emplace_back(outcome.channel, outcome.plan.oldOffset);
    QStringList writes;
    // Only with all eight channels chosen; fewer are written back one by one in their order.
    if (left.size() == static_cast<size_t>(kChannels)) {
        const auto count = [&left](int offset) {
            return std::count_if(left.begin(), left.end(),
                                 [offset](const auto &entry) { return entry.second == offset; });
        };
        // max_element returns the first of equal counts, so a tie goes to the offset of the lowest
        // channel; e.g. old offsets 0,0,0,0,0,0,10,-5 give "write offset all 0.00", then CH7 at
        // 0.10 and CH8 at -0.05.
        const int common =
            std::max_element(left.begin(), left.end(), [&](const auto &a, const auto &b) {
                return count(a.second) < count(b.second);
            })->second;
        // The "all" write comes first so the one-by-one writes after it are not overwritten.
        writes << WriteOffsetWords(0, common);
        left.erase(std::remove_if(left.begin(), left.end(),
                                  [common](const auto &entry) { return entry.second == common; }),
                   left.end());
    }
    for (const auto &[channel, offset] : left)
        writes << WriteOffsetWords(channel, offset);
    return writes;
}

// The command line that writes the old offsets back to the station, on the
// same port and line settings.
QString RestoreCommand(Runner &runner, const std::vector<ChannelOutcome> &outcomes)
{
    const LineSettings &line = runner.settings();
    // Repeats the line settings in use; stop-bit code 0 is written as 1 and any other as 2, and
    // station 0 adds --broadcast, which writes to station 0 need.
    const QString prefix =
        QStringLiteral("krt660 -p %1 -a %2 -b %3 --parity %4 --stop %5%6 ")
            .arg(ShellWord(runner.portLabel()))
            .arg(runner.station())
            .arg(line.baudRate)
            .arg(LineWords::ParityName(line.parity))
            .arg(line.stopBits == 0 ? 1 : 2)
            .arg(runner.station() == 0 ? QStringLiteral(" --broadcast") : QString());
    QStringList commands;
    for (const QString &write : RestoringWrites(outcomes))
        commands << prefix + write;
    // Joined with && so a failed write stops the ones after it.
    return commands.join(QStringLiteral(" && "));
}

// One per station: RunCalibrate builds a fresh one for each, and the references it holds must
// outlive Run.
class StationCalibration {
public:
    StationCalibration(Runner &runner, ModuleLine &line, const Request &request,
                       RecordKeeping &keeping)
        : m_runner(runner)
        , m_line(line)
        , m_request(request)
        , m_keeping(keeping)
        , m_command(request.dryRun ? QStringLiteral("calibrate --dry-run")
                                   : QStringLiteral("calibrate"))
    {
        m_course.limits = request.limits;
    }

    // `settle` before the first reading (once per run: every station sits in
    // the same bath).
    int Run(std::chrono::milliseconds &settle);

private:
    int Failed(const ExchangeResult &answer, int exitCode)
    {
        // Prints the failed read under the record keys and passes the exit code on.
        m_runner.PrintFailedRead(m_command, kUnit, RecordKeys(), answer);
        return exitCode;
    }
    // Writes, reads back and measures after the write; the exit code of the
    // station.
    int WriteAndVerify(const Offsets &before);
    int Finish(int exitCode);
    // The run ended after the write without a verdict: the failure reported,
    // the way back told and the record kept.
    int EndedAfterWrite(const ExchangeResult &answer, int exitCode);
    void TellRestore();
    int Keep();

    Runner &m_runner;
    ModuleLine &m_line;
    const Request &m_request;
    RecordKeeping &m_keeping;
    QString m_command;
    // Empty until Run reads it; kept with the record.
    std::optional<int> m_module;
    // One per chosen channel, in the request's ascending order, filled by Run and completed by
    // WriteAndVerify.
    std::vector<ChannelOutcome> m_outcomes;
    // Carries the limits, the readings before and after, whether a write was sent and how a run
    // ended after it, into the record.
    CalibrationCourse m_course;
};

int StationCalibration::Run(std::chrono::milliseconds &settle)
{
    int exitCode = ExitCode::Done;
    ExchangeResult answer;
    // Read first: a station that does not answer fails before any wait, sample or record.
    m_module = ReadModuleNumber(m_runner, m_line, answer, exitCode);
    if (!m_module)
        return Failed(answer, exitCode);
    if (settle.count() > 0) {
        m_runner.Tell(QStringLiteral("calibrate: waiting %1 s for the bath to settle")
                          .arg(settle.count() / 1000.0));
        // std::exchange zeroes the shared settle, so only the first station that gets this far
        // waits; a stop asked for during the wait ends the run before any reading.
        SleepUnlessStopped(std::exchange(settle, std::chrono::milliseconds(0)));
        if (StopRequested())
            return StopExitCode();
    }
    const bool sampled =
        Sample(m_runner, m_line, m_request, false, m_course.before, answer, exitCode);
    // The offsets are read only after sampling succeeded; either failure ends the station with
    // nothing planned and no record kept.
    const auto offsets = sampled ? ReadOffsets(m_runner, m_line, answer, exitCode) : std::nullopt;
    if (!offsets)
        return Failed(answer, exitCode);
    for (const int channel : m_request.channels) {
        const auto at = static_cast<size_t>(channel - 1);
        ChannelOutcome outcome;
        outcome.channel = channel;
        outcome.plan = Calibration::Plan(m_course.before.at(at), offsets->at(at), m_request.limits);
        m_outcomes.push_back(outcome);
    }
    // One refused channel refuses the whole station: nothing is written for any channel, and
    // outside a dry run the record is still kept.
    if (AnyRefused(m_outcomes)) {
        TellRefusals(m_runner, m_outcomes, m_request);
        return Finish(ExitCode::Failed);
    }
    // A dry run ends after printing the plan, without writing or keeping.
    if (m_request.dryRun)
        return Finish(ExitCode::Done);
    return WriteAndVerify(*offsets);
}

int StationCalibration::WriteAndVerify(const Offsets &before)
{
    int exitCode = ExitCode::Done;
    ExchangeResult answer;
    // Set before sending, so a write that fails still counts as possibly done: Finish and
    // EndedAfterWrite then tell how to restore.
    m_course.written = true;
    // The sampling after the write waits one interval first.
    if (!WriteAndReadBack(m_runner, m_line, m_outcomes, before, answer, exitCode) ||
        !Sample(m_runner, m_line, m_request, true, m_course.after, answer, exitCode))
        return EndedAfterWrite(answer, exitCode);
    bool allPass = true;
    for (ChannelOutcome &outcome : m_outcomes) {
        const auto at = static_cast<size_t>(outcome.channel - 1);
        outcome.after = Calibration::Summarize(m_course.after.at(at));
        // A channel passes only when its readings after fit the limits and the module holds the
        // planned offset; e.g. a read-back of 120 against a planned 125 fails it whatever the
        // readings.
        outcome.pass = Calibration::Passes(*outcome.after, m_request.limits) &&
                       outcome.offsetAfter == outcome.plan.newOffset;
        allPass = allPass && outcome.pass;
    }
    return Finish(allPass ? ExitCode::Done : ExitCode::Failed);
}

// Prints the station's result and keeps its record (not that of a dry run,
// which changed nothing).
int StationCalibration::Finish(int exitCode)
{
    m_runner.Print(CalibrationResult(m_runner, m_command, m_outcomes, m_request));
    // A dry run keeps no record and needs no restore.
    if (m_request.dryRun)
        return exitCode;
    // The way back is told only after a write that did not pass, then the larger of the run's and
    // the keeping's exit code is returned.
    if (m_course.written && exitCode != ExitCode::Done)
        TellRestore();
    return std::max(exitCode, Keep());
}

// The failure's exit code stands; a record that is not kept is told.
int StationCalibration::EndedAfterWrite(const ExchangeResult &answer, int exitCode)
{
    // An interrupted exchange counts as stopped, like a stop request; the course keeps which.
    const bool stopped = StopRequested() || answer.status == ExchangeResult::Interrupted;
    m_course.end = stopped ? CalibrationCourse::End::Stopped : CalibrationCourse::End::LineFailed;
    Failed(answer, exitCode);
    m_runner.Tell(QStringLiteral("calibrate: station %1: the new offsets were sent, and %2")
                      .arg(m_runner.station())
                      .arg(stopped ? QStringLiteral("the run was stopped before they were "
                                                    "verified")
                                   : QStringLiteral("what the module holds and reads is not "
                                                    "confirmed")));
    TellRestore();
    // Keep's exit code is dropped so the failure's own code is returned.
    Keep();
    return exitCode;
}

void StationCalibration::TellRestore()
{
    m_runner.Tell(QStringLiteral("calibrate: station %1: to put the old offsets back: %2")
                      .arg(m_runner.station())
                      .arg(RestoreCommand(m_runner, m_outcomes)));
}

int StationCalibration::Keep()
{
    // The record is started with the module number read at the start of Run.
    return m_keeping.Keep(CalibrationRecord(m_keeping.Start(QStringLiteral("calibrate"), m_module),
                                            m_outcomes, m_request.parameters, m_course));
}

Request RequestOf(const Options &options, const LineSettings &settings)
{
    Request request;
    // Reference, tolerance and maximum offset stay in hundredths of a degree for the limits, and
    // go to the parameters in degrees, e.g. 2500 as 25.
    request.limits = {options.reference.value, options.tolerance.value, options.maxOffset.value};
    request.channels = options.calibrateChannels.value;
    request.samples = options.samples.value;
    // Seconds to milliseconds, rounded: 1.5 s gives 1500 ms.
    request.interval =
        std::chrono::milliseconds(std::llround(options.sampleIntervalSeconds.value * 1000.0));
    request.dryRun = options.dryRun;
    QJsonArray channels;
    for (const int channel : request.channels)
        channels.append(channel);
    request.parameters = {{QStringLiteral("reference"), options.reference.value / 100.0},
                          {QStringLiteral("channels"), channels},
                          {QStringLiteral("samples"), request.samples},
                          {QStringLiteral("settle"), options.settleSeconds.value},
                          {QStringLiteral("sample_interval"), options.sampleIntervalSeconds.value},
                          {QStringLiteral("tolerance"), options.tolerance.value / 100.0},
                          {QStringLiteral("max_offset"), options.maxOffset.value / 100.0},
                          {QStringLiteral("line"), LineSummary(settings)}};
    return request;
}

} // namespace

int RunCalibrate(Runner &runner, const Options &options)
{
    RecordKeeping keeping(options, runner);
    // Record keeping is prepared only when records will be written; a nonzero code refuses before
    // any station is contacted.
    if (!options.dryRun) {
        if (const int refused = keeping.Prepare())
            return refused;
    }
    const Request request = RequestOf(options, runner.settings());
    // One settle time for all stations, passed by reference so the first Run's wait empties it for
    // the rest.
    auto settle = std::chrono::milliseconds(std::llround(options.settleSeconds.value * 1000.0));
    return ForEachStation(runner, options.line.stations.value, [&](ModuleLine &line) {
        return StationCalibration(runner, line, request, keeping).Run(settle);
    });
}
