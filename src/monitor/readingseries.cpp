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
        if (reading.channels[static_cast<size_t>(i)].state ==
            TemperatureReading::State::SensorError)
            mask |= static_cast<uint8_t>(1u << i);
    }
    return mask;
}

void ReadingSeries::Append(int64_t msSinceEpoch, const Values &values, uint8_t openMask,
                           const QString &status)
{
    if (!m_times.empty())
        msSinceEpoch = std::max(msSinceEpoch, m_times.back());
    m_times.push_back(msSinceEpoch);
    m_values.push_back(values);
    m_openMasks.push_back(openMask);
    m_statuses.push_back(StatusIndex(status));
}

void ReadingSeries::Append(const TemperatureReading &reading, const QString &status)
{
    Append(reading.time.toMSecsSinceEpoch(), ValuesOf(reading), OpenMaskOf(reading), status);
}

// A word seen before keeps its index; past 255 words a row's status is
// not kept.
uint8_t ReadingSeries::StatusIndex(const QString &status)
{
    const qsizetype index = m_statusWords.indexOf(status);
    if (index >= 0)
        return static_cast<uint8_t>(index);
    if (m_statusWords.size() > std::numeric_limits<uint8_t>::max())
        return 0;
    m_statusWords << status;
    return static_cast<uint8_t>(m_statusWords.size() - 1);
}

void ReadingSeries::Clear()
{
    m_times.clear();
    m_values.clear();
    m_openMasks.clear();
    m_statuses.clear();
    m_statusWords = QStringList{QString()};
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
    for (size_t i = series.LowerBound(fromMs); i < series.Size() && series.TimeAt(i) < toMs; ++i) {
        const float value = series.ValueAt(i, channel);
        const auto column = std::min<size_t>(
            static_cast<size_t>(static_cast<double>(series.TimeAt(i) - fromMs) * columnsPerMs),
            spans.size() - 1);
        ColumnSpan &span = spans[column];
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
