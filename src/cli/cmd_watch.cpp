#include "cells.h"
#include "commands.h"
#include "exitcodes.h"
#include "terminal.h"

#include "core/readingrecord.h"

#include <QJsonArray>

#include <chrono>

namespace {

// The CSV file shows every decimal of the resolution and no unit column.
constexpr ReadingRecord::Layout kCsvLayout{true, false};

void BeginRows(Report &report, const QStringList &columns)
{
    std::vector<int> widths(static_cast<size_t>(columns.size()), 6);
    widths.front() = 29; // 2026-01-31T12:00:00.000+08:00
    report.BeginRows(columns, widths);
}

void PrintRow(Runner &runner, Report &report, const TemperatureReading &reading)
{
    const QString time = ReadingRecord::TimeText(reading.time);
    QStringList cells{time};
    QJsonArray values;
    for (int i = 0; i < TemperatureReading::kChannels; ++i) {
        const Cell cell = Cells::Temperature(reading, i);
        cells << cell.text;
        values.append(cell.json);
    }
    QJsonObject json = runner.Header(QStringLiteral("watch"));
    json[QStringLiteral("unit")] = QStringLiteral("°C");
    json[QStringLiteral("time")] = time;
    json[QStringLiteral("channels")] = values;
    report.Row(json, cells);
}

} // namespace

int RunWatch(Runner &runner, const Options &options)
{
    ReadingRecord csv(kCsvLayout);
    QString error;
    if (!options.csvPath.isEmpty() && !csv.Open(options.csvPath, true, &error))
        return runner.Fail(ExitCode::Usage,
                           QStringLiteral("--csv \"%1\": %2").arg(options.csvPath, error));

    CatchStopRequests();
    int exitCode = ExitCode::Done;
    const auto line = runner.OpenLine(runner.settings(), exitCode);
    if (!line)
        return exitCode;
    Report report = runner.RowReport();
    BeginRows(report, csv.Columns());
    const int count = options.count.value;
    const auto pause =
        std::chrono::milliseconds(static_cast<int64_t>(options.intervalSeconds.value * 1000.0));
    for (int done = 0; !StopRequested() && (count == 0 || done < count); ++done) {
        if (done > 0)
            SleepUnlessStopped(pause);
        if (StopRequested())
            break;
        const auto reading = ReadTemperatures(runner, *line, options.fine, exitCode);
        if (!reading)
            return exitCode;
        PrintRow(runner, report, *reading);
        // A record that can no longer be written is closed; the reads go on.
        csv.Write(*reading);
    }
    return ExitCode::Done;
}
