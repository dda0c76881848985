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
        if (band.Contains(value) && i + 1 < series.Size() && !series.HoleAfter(i))
            statistics.msInBand += std::min(series.TimeAt(i + 1), toMs) - series.TimeAt(i);
    }
    if (statistics.count == 0)
        return statistics;
    const double meanOffset = sum / statistics.count;
    statistics.mean = origin + meanOffset;
    statistics.standardDeviation =
        std::sqrt(std::max(sumOfSquares / statistics.count - meanOffset * meanOffset, 0.0));
    statistics.peakToPeak = statistics.maximum - statistics.minimum;
    return statistics;
}
