#pragma once

#include "moduleline.h"
#include "options.h"
#include "report.h"
#include "runner.h"
#include "watchtiming.h"

#include "core/csvfile.h"
#include "core/readingrow.h"
#include "core/readschedule.h"
#include "core/temperaturereading.h"

#include <QDateTime>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// The clocks and the wait of a watch run, so that tests run it in virtual
// time.
class WatchClock {
public:
    virtual ~WatchClock() = default;
    // Milliseconds on a clock that never jumps: the schedule's.
    virtual int64_t SteadyMs() = 0;
    // The time of day, for the rows.
    virtual QDateTime WallTime() = 0;
    // Waits until the steady clock reads `steadyMs`, or less once a stop is
    // asked for; true when a stop was asked for.
    virtual bool SleepUntilOrStopped(int64_t steadyMs) = 0;
};

// The system's clocks; a stop is a stop request of the terminal.
class SystemWatchClock : public WatchClock {
public:
    int64_t SteadyMs() override;
    QDateTime WallTime() override;
    bool SleepUntilOrStopped(int64_t steadyMs) override;
};

// Opens the line again after it was lost, through the same path and lock
// rules as the first open; nothing when it does not open (told on stderr).
using LineOpener = std::function<std::unique_ptr<ModuleLine>()>;

// krt660 watch: reads all temperatures on the grid of a ReadSchedule (read n
// due at start + n × interval on the steady clock) and gives every due time
// a row, stamped with the time of day it was due: the start's time of day
// plus n × interval. A read skipped (the one before overran it by more than
// half an interval) gets a "skipped" row with every channel empty.
//
// Each due time reads every station in turn, each read giving a row; with
// several stations the rows are labelled with theirs, and each station keeps
// a tally of its own (its failures in a row for --max-failures, its summary
// line).
//
// A lost line gives a "line lost" row, stamped when it was noticed; the line
// is closed and opened again after 2, 4, 8, 16, 30, 30 ... s until it opens
// (a "resumed" row, stamped when it did) and the grid goes on from the next
// due time, the ones meanwhile without rows; with --no-reconnect the run
// ends instead (exit 6). A stop asked for ends the wait at once.
class WatchLoop {
public:
    WatchLoop(Runner &runner, const Options &options, CsvFile &csv, WatchClock &clock,
              LineOpener reopen);

    // Reads on schedule until the count of due times is done, a stop is asked
    // for, or a failure ends the run; then the summary on stderr. The exit
    // code that ended it, or Done.
    int Run(std::unique_ptr<ModuleLine> line);

private:
    // One read of each station, due at `dueMs`; the exit code that ends the
    // run, or Done.
    int ReadRound(int64_t dueMs);
    int ReadOnce(int64_t dueMs, WatchTally &tally);
    // Writes the line lost row, then opens the line again (Done, a stop
    // included) or ends the run (its exit code).
    int RideOutLostLine(const ExchangeResult &result, WatchTally &tally);
    // Waits and tries until the line opens; false when a stop or
    // --max-failures ended the wait (`exitCode` says which).
    bool Reopen(int &exitCode);
    bool MaxFailuresReached() const;
    // The rows of a skipped due time, one per station.
    bool WriteSkippedRows(int64_t dueMs);
    // False when the row could not be written.
    bool WriteRow(const TemperatureReading &reading, ReadStatus status);
    bool WriteRecord(const Record &record);
    QStringList TableCells(const Record &record) const;
    void BeginRows();
    void TellSummary();
    // The time of day a read due at `dueMs` of the steady clock was due.
    QDateTime DueTime(int64_t dueMs) const;
    QString CommandName() const;
    // "watch: " and, with several stations, "station N: ".
    QString Prefix() const;
    int Divisor() const { return m_options.fine ? 100 : 10; }

    Runner &m_runner;
    const Options &m_options;
    const std::vector<int> &m_stations;
    const bool m_labelled;
    CsvFile &m_csv;
    WatchClock &m_clock;
    LineOpener m_reopen;
    Report m_report;
    std::unique_ptr<ModuleLine> m_line;
    ReadSchedule m_schedule;
    int64_t m_startMs = 0;
    QDateTime m_startTime;
    std::vector<WatchTally> m_tallies;
    int64_t m_skippedDueTimes = 0;
};
