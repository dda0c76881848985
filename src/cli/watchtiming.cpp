/*
 * Estimates the shortest time one round of reads takes on the line, so that too short an interval
 * can be refused. It also keeps a per-station tally of a watch run: reads, failures, failures in a
 * row and the longest gap between good reads.
 */
#include "watchtiming.h"

#include <algorithm>

double OneRoundMs(const LineSettings &line, int stations)
{
    constexpr int kRequestBytes = 8;
    // Modbus RTU reply: 3 header bytes, 8 registers of 2 bytes each, and a 2-byte CRC.
    constexpr int kReplyBytes = 3 + 2 * 8 + 2;
    constexpr double kFrameSilence = 3.5;
    return stations *
           CharactersMs(line, kRequestBytes + kFrameSilence + kReplyBytes + kFrameSilence);
}

QString IntervalRefusal(double intervalSeconds, const LineSettings &line, int stations)
{
    const double roundMs = OneRoundMs(line, stations);
    // An interval equal to the round time is accepted.
    if (intervalSeconds * 1000.0 >= roundMs)
        return {};
    return QStringLiteral("--interval %1 is shorter than the reads it would start: reading %2 "
                          "station(s) takes at least %3 ms at %4")
        .arg(QString::number(intervalSeconds))
        .arg(stations)
        .arg(roundMs, 0, 'f', 1)
        .arg(LineSummary(line));
}

WatchTally::WatchTally(int64_t startMs)
    : m_lastGoodMs(startMs)
{
}

void WatchTally::Add(bool good, int64_t atMs)
{
    ++m_reads;
    if (!good) {
        ++m_failures;
        ++m_failuresInRow;
        return;
    }
    m_failuresInRow = 0;
    // Failures leave m_lastGoodMs alone. From start 0, good at 1000, failed at 2000 and good at
    // 3000 give a gap of 2000 ms.
    m_longestGapMs = std::max(m_longestGapMs, atMs - m_lastGoodMs);
    m_lastGoodMs = atMs;
}

int64_t WatchTally::LongestGapMs(int64_t endMs) const
{
    // The stretch from the last good read to the end counts too, so a run ending in failures
    // reports it.
    return std::max(m_longestGapMs, endMs - m_lastGoodMs);
}

QString WatchTally::Summary(int64_t endMs, int64_t skipped) const
{
    return QStringLiteral("%1 %2 (%3 ok, %4 failed), %5 skipped, longest time without a good "
                          "read %6 s")
        .arg(m_reads)
        .arg(m_reads == 1 ? QStringLiteral("read") : QStringLiteral("reads"))
        .arg(m_reads - m_failures)
        .arg(m_failures)
        .arg(skipped)
        .arg(static_cast<double>(LongestGapMs(endMs)) / 1000.0, 0, 'f', 2);
}
