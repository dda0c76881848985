#pragma once

#include <QString>
#include <cstdint>

// When watch reads, on a steady clock in milliseconds. Read n is due at
// start + n × interval however long the reads before it took, so that rows
// do not drift. A read that would start more than half an interval late
// (one before it overran) is skipped rather than squeezed in: reads never
// come in a burst, and never closer than half an interval.
class WatchSchedule {
public:
    WatchSchedule(int64_t startMs, int64_t intervalMs);

    int64_t DueMs() const { return m_startMs + m_slot * m_intervalMs; }
    // After a read that ended at `nowMs`: on to the next read that is not
    // too late to start.
    void Advance(int64_t nowMs);
    // Reads skipped so far.
    int64_t skipped() const { return m_skipped; }

private:
    int64_t m_startMs;
    int64_t m_intervalMs;
    int64_t m_slot = 0;
    int64_t m_skipped = 0;
};

// What a watch run came to, for its summary.
class WatchTally {
public:
    explicit WatchTally(int64_t startMs);

    void Add(bool good, int64_t atMs);
    int reads() const { return m_reads; }
    int failures() const { return m_failures; }
    int failuresInRow() const { return m_failuresInRow; }
    // The longest time without a good read, from the start to the end of the
    // run.
    int64_t LongestGapMs(int64_t endMs) const;
    // "12 reads (10 ok, 2 failed), 1 skipped, longest time without a good
    // read 3.02 s"
    QString Summary(int64_t endMs, int64_t skipped) const;

private:
    int m_reads = 0;
    int m_failures = 0;
    int m_failuresInRow = 0;
    int64_t m_lastGoodMs;
    int64_t m_longestGapMs = 0;
};
