/*
 * Computes one channel's figures over a time range, and the change between the two cursors, from
 * the times and values a ReadingSeries holds. StatisticsOf makes one pass from LowerBound(fromMs)
 * while times stay below toMs. It keeps the minimum, maximum, band time and sums of offsets from
 * the first value, then derives the mean, deviation and peak-to-peak. ChangeBetween snaps both
 * cursor times to their nearest readings. Both return their default result for a channel out of
 * range, and StatisticsOf also does so for an empty or reversed range.
 */
#include "trendstatistics.h"

#include <algorithm>
#include <cmath>

ChannelStatistics StatisticsOf(const ReadingSeries &series, int channel, int64_t fromMs,
                               int64_t toMs, TemperatureBand band)
{
    ChannelStatistics statistics;
    if (channel < 0 || channel >= ReadingSeries::kChannels || toMs <= fromMs)
        return statistics;
    // Sums taken from the first value, so that readings near 25 °C keep
    // their hundredths in the squares.
    double origin = 0;
    double sum = 0;
    double sumOfSquares = 0;
    for (size_t i = series.LowerBound(fromMs); i < series.Size() && series.TimeAt(i) < toMs; ++i) {
        const float value = series.ValueAt(i, channel);
        if (std::isnan(value))
            continue;
        // The first valid value seeds the origin and both extremes, so NaN readings before it
        // don't shift anything.
        if (statistics.count == 0) {
            origin = value;
            statistics.minimum = statistics.maximum = value;
        }
        statistics.minimum = std::min(statistics.minimum, value);
        statistics.maximum = std::max(statistics.maximum, value);
        const double offset = static_cast<double>(value) - origin;
        sum += offset;
        sumOfSquares += offset * offset;
        ++statistics.count;
        // For example, readings at 0, 1000 and 2000 ms with toMs 1500: the one at 1000 adds
        // min(2000, 1500) - 1000 = 500 ms.
        if (band.Contains(value) && i + 1 < series.Size() && !series.HoleAfter(i))
            statistics.msInBand += std::min(series.TimeAt(i + 1), toMs) - series.TimeAt(i);
    }
    if (statistics.count == 0)
        return statistics;
    const double meanOffset = sum / statistics.count;
    statistics.mean = origin + meanOffset;
    // Variance is the mean square of the offsets less the squared mean offset; rounding can push
    // it just below zero when all values are equal, hence the clamp before the root.
    statistics.standardDeviation =
        std::sqrt(std::max(sumOfSquares / statistics.count - meanOffset * meanOffset, 0.0));
    statistics.peakToPeak = statistics.maximum - statistics.minimum;
    return statistics;
}

CursorChange ChangeBetween(const ReadingSeries &series, int channel, int64_t aMs, int64_t bMs)
{
    CursorChange change;
    if (series.IsEmpty() || channel < 0 || channel >= ReadingSeries::kChannels)
        return change;
    const size_t a = series.NearestIndex(aMs);
    const size_t b = series.NearestIndex(bMs);
    const float from = series.ValueAt(a, channel);
    const float to = series.ValueAt(b, channel);
    // The time difference is filled even when a value is missing and valid stays false; it is
    // negative when B's reading comes before A's.
    change.ms = series.TimeAt(b) - series.TimeAt(a);
    if (std::isnan(from) || std::isnan(to))
        return change;
    change.valid = true;
    // In hundredths first: 25.10 - 25.00 is 0.10, not 0.0999994.
    change.degrees = std::round((static_cast<double>(to) - from) * 100.0) / 100.0;
    // For example, 0.10 °C over 30000 ms gives 0.10 * 60000 / 30000 = 0.2 °C per minute.
    if (change.ms != 0)
        change.degreesPerMinute = change.degrees * 60000.0 / static_cast<double>(change.ms);
    return change;
}
