/*
 * Runs the watch command on a steady-clock schedule. Run records the start on both clocks, builds
 * the ReadSchedule and one WatchTally per station, then loops: it waits for the next due time,
 * writes "skipped" rows for due times the schedule dropped, and has ReadRound read every station
 * in turn. Each read becomes a Record that WriteRecord puts in the CSV file first and then in the
 * report table. A lost line goes through RideOutLostLine and Reopen, which retry the LineOpener
 * with backoff and count each failed attempt toward --max-failures. When the loop ends, each
 * station's summary is told unless StoppedByClosedOutput() holds.
 */
#include "watchloop.h"

#include "cells.h"
#include "exitcodes.h"
#include "terminal.h"

#include "core/registers.h"

#include <algorithm>
#include <chrono>

namespace {

// The unit cell written into every record.
const QString kDegrees = QStringLiteral("°C");

} // namespace

int64_t SystemWatchClock::SteadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

QDateTime SystemWatchClock::WallTime()
{
    return QDateTime::currentDateTime();
}

bool SystemWatchClock::SleepUntilOrStopped(int64_t steadyMs)
{
    // The wait is clamped to 0 ms, so a due time already past does not sleep. The stop is checked
    // after the wait, so a stop asked for during it is reported.
    SleepUnlessStopped(std::chrono::milliseconds(std::max<int64_t>(steadyMs - SteadyMs(), 0)));
    return StopRequested();
}

// m_stations refers into `options`, which must outlive the loop. m_labelled reads m_stations,
// which is declared before it and so is already set.
WatchLoop::WatchLoop(Runner &runner, const Options &options, CsvFile &csv, WatchClock &clock,
                     LineOpener reopen)
    : m_runner(runner)
    , m_options(options)
    , m_stations(options.line.stations.value)
    , m_labelled(m_stations.size() > 1)
    , m_csv(csv)
    , m_clock(clock)
    , m_reopen(std::move(reopen))
    , m_report(runner.RowReport())
{
}

QString WatchLoop::CommandName() const
{
    return m_options.fine ? QStringLiteral("watch --fine") : QStringLiteral("watch");
}

QString WatchLoop::Prefix() const
{
    // The number comes from the runner's current station, so callers set the runner's station
    // first.
    return m_labelled ? QStringLiteral("watch: station %1: ").arg(m_runner.station())
                      : QStringLiteral("watch: ");
}

QDateTime WatchLoop::DueTime(int64_t dueMs) const
{
    // Rows are stamped on the grid, not when the read ran. Start at steady 5000 ms and wall
    // 12:00:00.000: a read due at 65000 ms is stamped 12:01:00.000.
    return m_startTime.addMSecs(dueMs - m_startMs);
}

// The table: [station,] time, the channels in °C, status.
void WatchLoop::BeginRows()
{
    QStringList columns;
    if (m_labelled)
        columns << ReadingColumns::Name(ReadingColumns::kStation);
    columns << ReadingColumns::Name(ReadingColumns::kTime) << ReadingColumns::Channels()
            << ReadingColumns::Name(ReadingColumns::kStatus);
    std::vector<int> widths(static_cast<size_t>(columns.size()), 6);
    // The time column is index 1 when a station column precedes it, else 0; 29 characters fit a
    // time with milliseconds and zone offset.
    widths[m_labelled ? 1 : 0] = 29; // 2026-01-31T12:00:00.000+08:00
    m_report.BeginRows(columns, widths);
}

int WatchLoop::Run(std::unique_ptr<ModuleLine> line)
{
    m_line = std::move(line);
    BeginRows();
    // Seconds are rounded to the nearest millisecond: 1.2345 s gives 1234.5 + 0.5, so 1235 ms.
    const auto intervalMs = static_cast<int64_t>(m_options.intervalSeconds.value * 1000.0 + 0.5);
    m_startMs = m_clock.SteadyMs();
    m_startTime = m_clock.WallTime();
    m_schedule = ReadSchedule(m_startMs, intervalMs);
    // Each tally takes the start as its last good read, so the longest gap is counted from the
    // start.
    m_tallies.assign(m_stations.size(), WatchTally(m_startMs));
    // 0 means no limit; skipped and read due times both count toward it.
    const int64_t count = m_options.count.value;
    int64_t dueTimes = 0;
    int exitCode = ExitCode::Done;
    // The loop also ends when m_line is null, which happens after a lost line whose reopening was
    // ended by a stop, while exitCode is still Done.
    while (exitCode == ExitCode::Done && m_line && (count == 0 || dueTimes < count)) {
        if (m_clock.SleepUntilOrStopped(m_schedule.DueMs()))
            break;
        const ReadSchedule::Step step = m_schedule.Take(m_clock.SteadyMs());
        // Each skipped due time gets one row per station and is counted once in m_skippedDueTimes,
        // which every station's summary shares.
        for (size_t i = 0; i < step.skipped.size() && (count == 0 || dueTimes < count); ++i) {
            ++dueTimes;
            ++m_skippedDueTimes;
            if (!WriteSkippedRows(step.skipped[i]))
                return ExitCode::OutputFailed;
        }
        if (step.read && (count == 0 || dueTimes < count)) {
            ++dueTimes;
            exitCode = ReadRound(*step.read);
        }
    }
    if (!StoppedByClosedOutput())
        TellSummary();
    return exitCode;
}

void WatchLoop::TellSummary()
{
    // Every station's summary uses the same end time for its trailing gap.
    const int64_t endMs = m_clock.SteadyMs();
    for (size_t i = 0; i < m_stations.size(); ++i) {
        // Setting the station makes Prefix label the summary with it.
        m_runner.SetStation(m_stations[i]);
        m_runner.Tell(Prefix() + m_tallies[i].Summary(endMs, m_skippedDueTimes));
    }
}

int WatchLoop::ReadRound(int64_t dueMs)
{
    // A round stops early on a stop request or when the line is gone and could not be opened
    // again.
    for (size_t i = 0; i < m_stations.size() && m_line && !StopRequested(); ++i) {
        m_runner.SetStation(m_stations[i]);
        // Both are set: the runner's for the row and its prefix, the line's for the read that
        // follows.
        m_line->SetStation(m_stations[i]);
        if (const int exitCode = ReadOnce(dueMs, m_tallies[i]); exitCode != ExitCode::Done)
            return exitCode;
    }
    return ExitCode::Done;
}

int WatchLoop::ReadOnce(int64_t dueMs, WatchTally &tally)
{
    // --fine reads the hundredths registers, which matches Divisor() = 100; otherwise tenths with
    // divisor 10.
    const ExchangeResult result = m_line->Read(m_options.fine ? Registers::kTemperatureHundredths
                                                              : Registers::kTemperatureTenths,
                                               TemperatureReading::kChannels);
    // An interrupted read counts nothing and writes no row.
    if (result.status == ExchangeResult::Interrupted)
        return ExitCode::Done;
    if (result.status == ExchangeResult::LineFailed)
        return RideOutLostLine(result, tally);
    int failure = ExitCode::Done;
    // Any exit code Ask leaves in `failure` is not used here; a failed read only adds to the tally
    // and to --max-failures.
    const bool good = m_runner.Ask(*m_line, result, failure).has_value();
    // The tally is fed the steady time the read ended, while the row carries the due time.
    tally.Add(good, m_clock.SteadyMs());
    const QDateTime due = DueTime(dueMs);
    const TemperatureReading reading =
        good ? TemperatureReading::FromReply(result.reply, Divisor(), due)
             : TemperatureReading::NoReply(Divisor(), due);
    if (!WriteRow(reading, StatusOf(result)))
        return ExitCode::OutputFailed;
    const int maxFailures = m_options.maxFailures.value;
    // 0 turns the limit off. With --max-failures 3, the third failure in a row ends the run with
    // NoReply.
    if (maxFailures > 0 && tally.failuresInRow() >= maxFailures)
        return m_runner.Fail(
            ExitCode::NoReply,
            Prefix() +
                QStringLiteral("%1 failed reads in a row (--max-failures %1)").arg(maxFailures));
    return ExitCode::Done;
}

int WatchLoop::RideOutLostLine(const ExchangeResult &result, WatchTally &tally)
{
    // A lost line counts as a failed read. Its row is stamped with the time of day it was noticed,
    // not the due time.
    tally.Add(false, m_clock.SteadyMs());
    if (!WriteRow(TemperatureReading::NoReply(Divisor(), m_clock.WallTime()), ReadStatus::LineLost))
        return ExitCode::OutputFailed;
    // With --no-reconnect, the run ends with the code Ask leaves in exitCode, starting from
    // LineLost.
    if (m_options.noReconnect) {
        int exitCode = ExitCode::LineLost;
        m_runner.Ask(*m_line, result, exitCode);
        return exitCode;
    }
    // The label is copied before m_line is destroyed below.
    const QString port = m_line->port().label;
    m_runner.Tell(Prefix() + QStringLiteral("%1: %2").arg(port, result.detail));
    m_line.reset(); // closed, and the port released
    // Checked before any wait, so a lost read that reaches the limit ends the run without
    // reconnecting; any station's tally can reach it.
    if (MaxFailuresReached())
        return m_runner.Fail(ExitCode::LineLost,
                             Prefix() + QStringLiteral("%1 failed reads in a row (--max-failures "
                                                       "%1), the last of them the line lost")
                                            .arg(m_options.maxFailures.value));
    int exitCode = ExitCode::Done;
    // False with exitCode still Done means a stop. Done is returned with m_line null, which ends
    // Run's loop.
    if (!Reopen(exitCode))
        return exitCode;
    m_runner.Tell(Prefix() + QStringLiteral("%1 is open again").arg(port));
    if (!WriteRow(TemperatureReading::NoReply(Divisor(), m_clock.WallTime()), ReadStatus::Resumed))
        return ExitCode::OutputFailed;
    // The grid resumes from now, so due times missed while reconnecting get neither rows nor skip
    // counts.
    m_schedule.ResumeAt(m_clock.SteadyMs());
    return ExitCode::Done;
}

bool WatchLoop::Reopen(int &exitCode)
{
    // A fresh backoff for each loss, so its waits start again from the first step.
    ReconnectBackoff backoff;
    while (true) {
        const std::chrono::milliseconds wait = backoff.Next();
        m_runner.Tell(Prefix() + QStringLiteral("opening the line again in %1 s")
                                     .arg(std::chrono::duration<double>(wait).count()));
        if (m_clock.SleepUntilOrStopped(m_clock.SteadyMs() + wait.count()))
            return false;
        m_line = m_reopen();
        if (m_line)
            return true;
        // The line is shared, so a failed open counts as a failure in a row for every station.
        for (WatchTally &tally : m_tallies)
            tally.AddMissed();
        if (MaxFailuresReached()) {
            exitCode = m_runner.Fail(
                ExitCode::LineLost,
                Prefix() + QStringLiteral("the line is still lost (--max-failures %1: the lost "
                                          "read and each attempt to open the line again count)")
                               .arg(m_options.maxFailures.value));
            return false;
        }
    }
}

bool WatchLoop::MaxFailuresReached() const
{
    const int maxFailures = m_options.maxFailures.value;
    return maxFailures > 0 &&
           std::any_of(m_tallies.begin(), m_tallies.end(), [maxFailures](const WatchTally &tally) {
               return tally.failuresInRow() >= maxFailures;
           });
}

bool WatchLoop::WriteSkippedRows(int64_t dueMs)
{
    // One reading stamped at the due time serves every station; only the runner's station changes
    // from row to row.
    const TemperatureReading none = TemperatureReading::NoReply(Divisor(), DueTime(dueMs));
    for (const int station : m_stations) {
        m_runner.SetStation(station);
        if (!WriteRow(none, ReadStatus::Skipped))
            return false;
    }
    return true;
}

// The fields in the order of ReadingColumns::ToolRow(), the texts of the
// reading's time, channels and status as ReadingRow writes them.
bool WatchLoop::WriteRow(const TemperatureReading &reading, ReadStatus status)
{
    // The runner's header fields for the current station come first.
    Record record = m_runner.Header(CommandName(), reading.time);
    record.push_back({ReadingColumns::Name(ReadingColumns::kUnit), TextCell(kDegrees)});
    for (int i = 0; i < TemperatureReading::kChannels; ++i)
        record.push_back({ReadingColumns::Channel(i), Cells::RowTemperature(reading, i)});
    record.push_back({ReadingColumns::Name(ReadingColumns::kStatus), TextCell(ToText(status))});
    return WriteRecord(record);
}

// The table row, [station,] time, channels and status, from the record.
QStringList WatchLoop::TableCells(const Record &record) const
{
    // A linear search; a key missing from the record gives an empty cell.
    const auto text = [&record](const QString &key) {
        for (const Field &field : record) {
            if (field.key == key)
                return field.cell.text;
        }
        return QString();
    };
    QStringList cells;
    if (m_labelled)
        cells << text(ReadingColumns::Name(ReadingColumns::kStation));
    cells << text(ReadingColumns::Name(ReadingColumns::kTime));
    for (const QString &channel : ReadingColumns::Channels())
        cells << text(channel);
    cells << text(ReadingColumns::Name(ReadingColumns::kStatus));
    return cells;
}

// The file's row goes first: whoever sees a row on stdout finds it in the
// file.
bool WatchLoop::WriteRecord(const Record &record)
{
    // The CSV is written only when --csv was given. If it fails, the run fails with OutputFailed
    // and the table gets no row.
    if (!m_options.csvPath.isEmpty() && !m_csv.WriteRow(CsvFields(record))) {
        m_runner.Fail(ExitCode::OutputFailed, QStringLiteral("--csv \"%1\": cannot write: %2")
                                                  .arg(m_options.csvPath, m_csv.ErrorText()));
        return false;
    }
    m_report.Row(record, TableCells(record));
    // The row counts as written only if the runner's output has not failed.
    return !m_runner.OutputFailed();
}
