#include "readschedule.h"

#include <algorithm>

ReadSchedule::ReadSchedule(int64_t originMs, int64_t intervalMs)
    : m_originMs(originMs)
    , m_intervalMs(std::max<int64_t>(intervalMs, 1))
{
}

int64_t ReadSchedule::NextWholeSecond(int64_t nowMs)
{
    return (nowMs + 999) / 1000 * 1000;
}

ReadSchedule::Step ReadSchedule::Take(int64_t nowMs, bool lineFree)
{
    Step step;
    while (IsStarted() && nowMs >= DueMs()) {
        const int64_t due = DueMs();
        ++m_slot;
        if (lineFree && nowMs - due <= m_intervalMs / 2) {
            step.read = due;
            break;
        }
        ++m_skipped;
        step.skipped.push_back(due);
    }
    return step;
}

int64_t ReadSchedule::ResumeAt(int64_t nowMs)
{
    const int64_t next = std::max<int64_t>(m_slot, (nowMs - m_originMs) / m_intervalMs + 1);
    const int64_t dropped = next - m_slot;
    m_slot = next;
    return dropped;
}

std::chrono::milliseconds ReconnectBackoff::Next()
{
    const std::chrono::milliseconds wait = m_next;
    m_next = std::min(m_next * 2, kLongest);
    return wait;
}
