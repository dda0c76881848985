#include "readschedule.h"

#include <algorithm>

namespace {

// The largest whole number at most `numerator` / `denominator` (> 0).
int64_t FloorDiv(int64_t numerator, int64_t denominator)
{
    const int64_t quotient = numerator / denominator;
    return quotient - (numerator % denominator < 0 ? 1 : 0);
}

} // namespace

ReadSchedule::ReadSchedule(int64_t originMs, int64_t intervalMs)
    : m_started(true)
    , m_originMs(originMs)
    , m_intervalMs(std::max<int64_t>(intervalMs, 1))
{
}

int64_t ReadSchedule::NextWholeSecond(int64_t nowMs)
{
    return -FloorDiv(-nowMs, 1000) * 1000;
}

ReadSchedule::Step ReadSchedule::Take(int64_t nowMs, bool lineFree)
{
    Step step;
    if (!m_started)
        return step;
    // A read late by more than this may not start any more.
    const int64_t latest = m_intervalMs / 2;
    // Reads already too late are given up at once, without walking the grid to them one by one.
    const int64_t firstInTime = FloorDiv(nowMs - latest - m_originMs - 1, m_intervalMs) + 1;
    while (m_slot < firstInTime && DueMs() <= nowMs) {
        step.skipped.push_back(DueMs());
        ++m_slot;
    }
    if (DueMs() <= nowMs) {
        if (lineFree)
            step.read = DueMs();
        else
            step.skipped.push_back(DueMs());
        ++m_slot;
    }
    m_skipped += static_cast<int64_t>(step.skipped.size());
    return step;
}

int64_t ReadSchedule::ResumeAt(int64_t nowMs)
{
    if (!m_started)
        return 0;
    const int64_t next = FloorDiv(nowMs - m_originMs, m_intervalMs) + 1;
    const int64_t dropped = std::max<int64_t>(next - m_slot, 0);
    m_slot += dropped;
    return dropped;
}

std::chrono::milliseconds ReconnectBackoff::Next()
{
    const std::chrono::milliseconds wait = m_next;
    m_next = std::min(m_next * 2, kLongestWait);
    return wait;
}
