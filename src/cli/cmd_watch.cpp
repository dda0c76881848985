/*
 * Checks the interval against the line settings and station count, opens the CSV file when a path
 * is given, opens the line at the first station, then hands the line, file, clock and a reopening
 * callback to WatchLoop, whose result is the exit code.
 */
#include "commands.h"
#include "exitcodes.h"
#include "watchloop.h"
#include "watchtiming.h"

#include "core/csvfile.h"
#include "core/readingrow.h"

int RunWatch(Runner &runner, const Options &options)
{
    const QString tooShort = IntervalRefusal(options.intervalSeconds.value, runner.settings(),
                                             static_cast<int>(options.line.stations.value.size()));
    if (!tooShort.isEmpty())
        return runner.Fail(ExitCode::Usage, tooShort);
    CsvFile csv;
    QString error;
    CsvFile::Preamble preamble;
    preamble.byteOrderMark = options.byteOrderMark.value_or(
        CsvFile::ByteOrderMarkFor(options.csvPath, kConsoleSettings));
    // With no path given, csv stays unopened; a failed open counts as a usage error when
    // csv.ErrorText() is empty, otherwise as an output failure.
    if (!options.csvPath.isEmpty() &&
        !csv.Open(options.csvPath, true, ReadingColumns::ToolRow(), &error, preamble))
        return runner.Fail(csv.ErrorText().isEmpty() ? ExitCode::Usage : ExitCode::OutputFailed,
                           QStringLiteral("--csv \"%1\": %2").arg(options.csvPath, error));
    int exitCode = ExitCode::Done;
    // front() requires at least one station in the list.
    runner.SetStation(options.line.stations.value.front());
    auto line = runner.OpenLine(runner.settings(), exitCode);
    if (!line)
        return exitCode;
    SystemWatchClock clock;
    // The reopener drops OpenLine's failure code, so WatchLoop sees only the returned line.
    const LineOpener reopen = [&runner] {
        int failure = ExitCode::Done;
        return runner.OpenLine(runner.settings(), failure);
    };
    return WatchLoop(runner, options, csv, clock, reopen).Run(std::move(line));
}
