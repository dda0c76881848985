#include "cells.h"
#include "commands.h"
#include "exitcodes.h"
#include "terminal.h"
#include "watchtiming.h"

#include "core/csvfile.h"
#include "core/readingrow.h"
#include "core/readschedule.h"

#include <QDateTime>
#include <QJsonArray>

#include <chrono>
#include <vector>

namespace {

QString CommandName(const Options &options)
{
    return options.fine ? QStringLiteral("watch --fine") : QStringLiteral("watch");
}

const QString kDegrees = QStringLiteral("°C");

int64_t SteadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Each round of the schedule reads every station in turn, and each read
// gives a row; with several stations the rows are labelled with theirs, and
// each station keeps a tally of its own (its failures in a row for
// --max-failures, its summary line).
class Watch {
public:
    Watch(Runner &runner, const Options &options, CsvFile &csv)
        : m_runner(runner)
        , m_options(options)
        , m_stations(options.line.stations.value)
        , m_labelled(m_stations.size() > 1)
        , m_csv(csv)
        , m_report(runner.RowReport())
    {
    }

    // Reads on schedule until the count is done, a stop is asked for, or a
    // failure ends the run; then the summary on stderr.
    int Run(ModuleLine &line);

private:
    // One read of each station; the exit code that ends the run, or Done.
    int ReadRound(ModuleLine &line, std::vector<WatchTally> &tallies);
    // The exit code that ends the run after this read; Done to go on.
    int ReadOnce(ModuleLine &line, WatchTally &tally);
    // False when the row could not be written.
    bool WriteRow(const TemperatureReading &reading, ReadStatus status);
    bool WriteRecord(const Record &record);
    QStringList TableCells(const Record &record) const;
    void BeginRows();
    // "watch: " and, with several stations, "station N: ".
    QString Prefix() const;

    Runner &m_runner;
    const Options &m_options;
    const std::vector<int> &m_stations;
    const bool m_labelled;
    CsvFile &m_csv;
    Report m_report;
};

QString Watch::Prefix() const
{
    return m_labelled ? QStringLiteral("watch: station %1: ").arg(m_runner.station())
                      : QStringLiteral("watch: ");
}

// The table: [station,] time, the channels in °C, status.
void Watch::BeginRows()
{
    QStringList columns;
    if (m_labelled)
        columns << ReadingColumns::Name(ReadingColumns::kStation);
    columns << ReadingColumns::Name(ReadingColumns::kTime) << ReadingColumns::Channels()
            << ReadingColumns::Name(ReadingColumns::kStatus);
    std::vector<int> widths(static_cast<size_t>(columns.size()), 6);
    widths[static_cast<size_t>(columns.indexOf(ReadingColumns::Name(ReadingColumns::kTime)))] =
        29; // 2026-01-31T12:00:00.000+08:00
    m_report.BeginRows(columns, widths);
}

int Watch::Run(ModuleLine &line)
{
    BeginRows();
    const auto intervalMs = static_cast<int64_t>(m_options.intervalSeconds.value * 1000.0 + 0.5);
    ReadSchedule schedule(SteadyMs(), intervalMs);
    std::vector<WatchTally> tallies(m_stations.size(), WatchTally(schedule.DueMs()));
    const int count = m_options.count.value;
    int exitCode = ExitCode::Done;
    for (int round = 0; exitCode == ExitCode::Done && (count == 0 || round < count);) {
        SleepUnlessStopped(
            std::chrono::milliseconds(std::max<int64_t>(schedule.DueMs() - SteadyMs(), 0)));
        if (StopRequested())
            break;
        if (!schedule.Take(SteadyMs()).read)
            continue;
        exitCode = ReadRound(line, tallies);
        ++round;
    }
    if (StoppedByClosedOutput())
        return exitCode;
    const int64_t endMs = SteadyMs();
    for (size_t i = 0; i < m_stations.size(); ++i) {
        m_runner.SetStation(m_stations[i]);
        m_runner.Tell(Prefix() + tallies[i].Summary(endMs, schedule.skipped()));
    }
    return exitCode;
}

int Watch::ReadRound(ModuleLine &line, std::vector<WatchTally> &tallies)
{
    for (size_t i = 0; i < m_stations.size() && !StopRequested(); ++i) {
        m_runner.SetStation(m_stations[i]);
        line.SetStation(m_stations[i]);
        if (const int exitCode = ReadOnce(line, tallies[i]); exitCode != ExitCode::Done)
            return exitCode;
    }
    return ExitCode::Done;
}

int Watch::ReadOnce(ModuleLine &line, WatchTally &tally)
{
    const bool fine = m_options.fine;
    const int divisor = fine ? 100 : 10;
    const ExchangeResult result =
        line.Read(fine ? Registers::kTemperatureHundredths : Registers::kTemperatureTenths,
                  TemperatureReading::kChannels);
    if (result.status == ExchangeResult::Interrupted)
        return ExitCode::Done;
    int failure = ExitCode::Done;
    const bool good = m_runner.Ask(line, result, failure).has_value();
    const QDateTime now = QDateTime::currentDateTime();
    tally.Add(good, SteadyMs());
    const TemperatureReading reading =
        good ? TemperatureReading::FromReply(result.reply, divisor, now)
             : TemperatureReading::NoReply(divisor, now);
    if (!WriteRow(reading, StatusOf(result)))
        return ExitCode::OutputFailed;
    if (result.status == ExchangeResult::LineFailed)
        return failure;
    const int maxFailures = m_options.maxFailures.value;
    if (maxFailures > 0 && tally.failuresInRow() >= maxFailures)
        return m_runner.Fail(
            ExitCode::NoReply,
            Prefix() +
                QStringLiteral("%1 failed reads in a row (--max-failures %1)").arg(maxFailures));
    return ExitCode::Done;
}

// The fields in the order of ReadingColumns::ToolRow(), the texts of the
// reading's channels and status as ReadingRow writes them.
bool Watch::WriteRow(const TemperatureReading &reading, ReadStatus status)
{
    Record record = m_runner.Header(CommandName(m_options), reading.time);
    record.push_back({ReadingColumns::Name(ReadingColumns::kUnit), TextCell(kDegrees)});
    for (int i = 0; i < TemperatureReading::kChannels; ++i)
        record.push_back({ReadingColumns::Channel(i), Cells::RowTemperature(reading, i)});
    record.push_back({ReadingColumns::Name(ReadingColumns::kStatus), TextCell(ToText(status))});
    return WriteRecord(record);
}

// The table row, [station,] time, channels and status, from the record.
QStringList Watch::TableCells(const Record &record) const
{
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
bool Watch::WriteRecord(const Record &record)
{
    if (!m_options.csvPath.isEmpty() && !m_csv.WriteRow(CsvFields(record))) {
        m_runner.Fail(ExitCode::OutputFailed, QStringLiteral("--csv \"%1\": cannot write: %2")
                                                  .arg(m_options.csvPath, m_csv.ErrorText()));
        return false;
    }
    m_report.Row(record, TableCells(record));
    return !m_runner.OutputFailed();
}

} // namespace

int RunWatch(Runner &runner, const Options &options)
{
    CsvFile csv;
    QString error;
    if (!options.csvPath.isEmpty() &&
        !csv.Open(options.csvPath, true, ReadingColumns::ToolRow(), &error))
        return runner.Fail(csv.ErrorText().isEmpty() ? ExitCode::Usage : ExitCode::OutputFailed,
                           QStringLiteral("--csv \"%1\": %2").arg(options.csvPath, error));
    int exitCode = ExitCode::Done;
    runner.SetStation(options.line.stations.value.front());
    const auto line = runner.OpenLine(runner.settings(), exitCode);
    if (!line)
        return exitCode;
    return Watch(runner, options, csv).Run(*line);
}
