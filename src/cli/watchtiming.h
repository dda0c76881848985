#pragma once

#include "core/linesettings.h"

#include <QString>
#include <cstdint>

// The shortest time one due time's reads take on the line: for each of
// `stations`, the read of the eight temperatures (an 8-byte request, a
// 21-byte reply) at the line's rate and framing, and the module's turnaround
// before its reply and the line's rest after it, 3.5 characters each, the
// silence that ends a Modbus RTU frame.
double OneRoundMs(const LineSettings &line, int stations);
// An interval shorter than OneRoundMs cannot be kept: the refusal, or empty
// text.
QString IntervalRefusal(double intervalSeconds, const LineSettings &line, int stations);

// What a watch run came to, for its summary.
class WatchTally {
public:
    explicit WatchTally(int64_t startMs);

    void Add(bool good, int64_t atMs);
    // An attempt to open a lost line again that failed: one more failure in
    // a row, though no read.
    void AddMissed() { ++m_failuresInRow; }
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
