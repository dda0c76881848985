#pragma once

#include "readingseries.h"

#include <cstdint>
#include <optional>

// The figures of one channel over a time range of the chart, free of
// widgets so that the table under the chart and its tests share them.
struct ChannelStatistics {
    int count = 0; // readings with a value in the range
    float minimum = 0;
    float maximum = 0;
    float peakToPeak = 0;
    double mean = 0;
    double standardDeviation = 0; // of the readings themselves (divides by count)
    // How long the channel stayed inside the band: a reading holds until
    // the next reading or the range's end, whichever comes first; the
    // newest reading of the run, and one before a hole, hold for no time.
    int64_t msInBand = 0;
};

// Both ends included, as PassBand::Contains.
struct TemperatureBand {
    float low = 0;
    float high = 0;
    bool Contains(float value) const { return value >= low && value <= high; }
};

// How one channel changed between the chart's two cursors: from the reading
// nearest cursor A to the one nearest cursor B.
struct CursorChange {
    bool valid = false;                     // both readings have a value
    int64_t ms = 0;                         // B's reading's time less A's
    double degrees = 0;                     // B's value less A's
    std::optional<double> degreesPerMinute; // none when both are the same reading
};
CursorChange ChangeBetween(const ReadingSeries &series, int channel, int64_t aMs, int64_t bMs);

// The readings of `channel` in [fromMs, toMs). Readings without a value
// (failed reads, open sensors) count neither as readings nor as time in
// the band.
ChannelStatistics StatisticsOf(const ReadingSeries &series, int channel, int64_t fromMs,
                               int64_t toMs, TemperatureBand band);
