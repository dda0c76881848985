#pragma once

#include "core/readingrow.h"
#include "core/temperaturereading.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// The temperatures read during one monitoring run, in memory for the trend
// chart: a time and eight values per reading, NaN where a channel showed no
// value (a failed read, "错误"), and which channels the module marked as an
// open sensor ("错误", "open" in the record).
class ReadingSeries {
public:
    static constexpr int kChannels = 8;
    using Values = std::array<float, kChannels>;

    // A reading's values in degrees; NaN where a channel has none.
    static Values ValuesOf(const TemperatureReading &reading);
    static Values Gap();
    // Bit n set: channel n+1 carries the module's error mark.
    static uint8_t OpenMaskOf(const TemperatureReading &reading);

    // `msSinceEpoch` never goes back: a reading older than the last is
    // stored at the last reading's time.
    // `status`: how the row's read came out; nothing when not known.
    void Append(int64_t msSinceEpoch, const Values &values, uint8_t openMask = 0,
                std::optional<ReadStatus> status = std::nullopt);
    void Append(const TemperatureReading &reading, std::optional<ReadStatus> status = std::nullopt);
    void Clear();
    // The resolution the values came with: 10 (0.1 °C) or 100 (0.01 °C).
    // Clear() leaves it.
    void SetDivisor(int divisor) { m_divisor = divisor; }
    int Divisor() const { return m_divisor; }
    // The time between two readings the run asked for; 0 when not known.
    // Readings further apart than twice that have a hole between them: no
    // line crosses it and no statistic counts its time. Clear() leaves it.
    void SetIntervalMs(int64_t intervalMs) { m_intervalMs = std::max<int64_t>(intervalMs, 0); }
    int64_t IntervalMs() const { return m_intervalMs; }
    bool HoleAfter(size_t index) const;

    size_t Size() const { return m_times.size(); }
    bool IsEmpty() const { return m_times.empty(); }
    int64_t TimeAt(size_t index) const { return m_times[index]; }
    float ValueAt(size_t index, int channel) const { return m_values[index][channel]; }
    bool IsOpen(size_t index, int channel) const { return (m_openMasks[index] >> channel) & 1u; }
    std::optional<ReadStatus> StatusAt(size_t index) const;
    int64_t FirstTime() const { return m_times.front(); }
    int64_t LastTime() const { return m_times.back(); }
    // First reading at or after `ms`.
    size_t LowerBound(int64_t ms) const;
    // The reading nearest `ms`, the later of two as near. Not empty.
    size_t NearestIndex(int64_t ms) const;

private:
    std::vector<int64_t> m_times;
    std::vector<Values> m_values;
    std::vector<uint8_t> m_openMasks;
    // Each row's status: 0 none, else 1 + the ReadStatus.
    std::vector<uint8_t> m_statuses;
    int m_divisor = 100;
    int64_t m_intervalMs = 0;
};

// The median time between neighbouring readings that are apart at all: the
// interval of a file that does not state it. 0 with fewer than two times.
int64_t TypicalStepMs(const ReadingSeries &series);

// One pixel column of a decimated channel: the lowest and highest value of
// the readings that fall into it, whether it begins after a gap, and
// whether a reading in it marked the sensor open.
struct ColumnSpan {
    float minimum = 0;
    float maximum = 0;
    bool present = false;  // at least one reading with a value
    bool afterGap = false; // a gap lies between this column and the last present one
    bool open = false;     // a reading in this column marked the sensor open
};

// Splits [fromMs, toMs) into `columns` equal columns and keeps, per column,
// the minimum and maximum of `channel`. Work and result grow with the
// number of columns and of readings in the range, never with the run.
std::vector<ColumnSpan> Decimate(const ReadingSeries &series, int channel, int64_t fromMs,
                                 int64_t toMs, int columns);
