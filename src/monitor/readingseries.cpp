/*
 * Keeps a run's readings in four parallel vectors, one entry per reading. Both Append overloads
 * push to all four and Clear empties all four, so an index that is valid in one is valid in all.
 * Append keeps times non-decreasing, which LowerBound's binary search relies on. Decimate reduces
 * one channel over a window to a minimum and maximum per column, and marks breaks at NaN values
 * and at holes found through the interval.
 */
#include "readingseries.h"

#include <algorithm>
#include <cmath>
#include <limits>

ReadingSeries::Values ReadingSeries::Gap()
{
    Values values;
    values.fill(std::numeric_limits<float>::quiet_NaN());
    return values;
}

ReadingSeries::Values ReadingSeries::ValuesOf(const TemperatureReading &reading)
{
    Values values = Gap();
    for (int i = 0; i < kChannels; ++i) {
        const TemperatureReading::Channel &channel = reading.channels[static_cast<size_t>(i)];
        // Single precision, as the boxes show it: 251 / 10 is the float 25.1.
        if (channel.state == TemperatureReading::State::Value)
            values[static_cast<size_t>(i)] =
                static_cast<float>(channel.raw) / static_cast<float>(reading.divisor);
    }
    return values;
}

uint8_t ReadingSeries::OpenMaskOf(const TemperatureReading &reading)
{
    uint8_t mask = 0;
    for (int i = 0; i < kChannels; ++i) {
        // Only SensorError sets a bit: an error on index 2 gives 0b100, which is 4.
        if (reading.channels[static_cast<size_t>(i)].state ==
            TemperatureReading::State::SensorError)
            mask |= static_cast<uint8_t>(1u << i);
    }
    return mask;
}

void ReadingSeries::Append(int64_t msSinceEpoch, const Values &values, uint8_t openMask,
                           std::optional<ReadStatus> status)
{
    // Clamped so m_times stays sorted: a time of 1000 arriving after 1500 is stored as 1500.
    if (!m_times.empty())
        msSinceEpoch = std::max(msSinceEpoch, m_times.back());
    m_times.push_back(msSinceEpoch);
    m_values.push_back(values);
    m_openMasks.push_back(openMask);
    // Shifted by one so that 0 can mean unknown; StatusAt undoes the shift.
    m_statuses.push_back(status ? static_cast<uint8_t>(static_cast<uint8_t>(*status) + 1) : 0);
}

void ReadingSeries::Append(const TemperatureReading &reading, std::optional<ReadStatus> status)
{
    Append(reading.time.toMSecsSinceEpoch(), ValuesOf(reading), OpenMaskOf(reading), status);
}

std::optional<ReadStatus> ReadingSeries::StatusAt(size_t index) const
{
    const uint8_t code = m_statuses[index];
    if (code == 0)
        return std::nullopt;
    return static_cast<ReadStatus>(code - 1);
}

void ReadingSeries::Clear()
{
    m_times.clear();
    m_values.clear();
    m_openMasks.clear();
    m_statuses.clear();
}

size_t ReadingSeries::NearestIndex(int64_t ms) const
{
    // With times 0, 10 and 20, ms 14 gives LowerBound 2, and since 4 < 6 the index moves to 1. At
    // ms 15 the distances tie and 2 stays. Past the end, the min keeps the last index.
    size_t index = std::min(LowerBound(ms), m_times.size() - 1);
    if (index > 0 && ms - m_times[index - 1] < m_times[index] - ms)
        --index;
    return index;
}

bool ReadingSeries::HoleAfter(size_t index) const
{
    // With an interval of 1000, readings at 0 and 2500 are more than 2000 apart, which is a hole.
    // With an interval of 0 there is never a hole.
    return m_intervalMs > 0 && index + 1 < m_times.size() &&
           m_times[index + 1] - m_times[index] > 2 * m_intervalMs;
}

int64_t TypicalStepMs(const ReadingSeries &series)
{
    std::vector<int64_t> steps;
    steps.reserve(series.Size());
    for (size_t i = 1; i < series.Size(); ++i) {
        // Equal times, such as clamped ones, are left out so they cannot pull the median to 0.
        if (series.TimeAt(i) > series.TimeAt(i - 1))
            steps.push_back(series.TimeAt(i) - series.TimeAt(i - 1));
    }
    if (steps.empty())
        return 0;
    // An even count takes the upper middle: steps 10, 20, 30 and 40 give 30.
    const auto middle = steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2);
    std::nth_element(steps.begin(), middle, steps.end());
    return *middle;
}

size_t ReadingSeries::LowerBound(int64_t ms) const
{
    return static_cast<size_t>(std::lower_bound(m_times.begin(), m_times.end(), ms) -
                               m_times.begin());
}

std::vector<ColumnSpan> Decimate(const ReadingSeries &series, int channel, int64_t fromMs,
                                 int64_t toMs, int columns)
{
    std::vector<ColumnSpan> spans(static_cast<size_t>(std::max(columns, 0)));
    if (columns <= 0 || toMs <= fromMs || channel < 0 || channel >= ReadingSeries::kChannels)
        return spans;
    const double columnsPerMs = static_cast<double>(columns) / static_cast<double>(toMs - fromMs);
    bool gapPending = false;
    const size_t first = series.LowerBound(fromMs);
    for (size_t i = first; i < series.Size() && series.TimeAt(i) < toMs; ++i) {
        gapPending = gapPending || (i > first && series.HoleAfter(i - 1));
        const float value = series.ValueAt(i, channel);
        // 600 columns over 60000 ms is 0.01 column per ms, so a reading at fromMs + 12345 lands in
        // column 123. The min keeps any rounding overflow in the last column.
        const auto column = std::min<size_t>(
            static_cast<size_t>(static_cast<double>(series.TimeAt(i) - fromMs) * columnsPerMs),
            spans.size() - 1);
        ColumnSpan &span = spans[column];
        // Open is noted before the NaN check, so a column of open readings without values is still
        // marked.
        span.open = span.open || series.IsOpen(i, channel);
        if (std::isnan(value)) {
            gapPending = true;
            continue;
        }
        if (!span.present) {
            span = {value, value, true, gapPending, span.open};
        } else {
            span.minimum = std::min(span.minimum, value);
            span.maximum = std::max(span.maximum, value);
            span.afterGap = span.afterGap || gapPending;
        }
        gapPending = false;
    }
    return spans;
}
