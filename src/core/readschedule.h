#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

// Read n is due at origin + n × interval (ms of one clock). A read that
// cannot start by half an interval after its due time is skipped: it gets a
// row, never a late request.
class ReadSchedule {
public:
    ReadSchedule() = default;
    ReadSchedule(int64_t originMs, int64_t intervalMs);
    static int64_t NextWholeSecond(int64_t nowMs);
    bool IsStarted() const { return m_intervalMs > 0; }
    int64_t IntervalMs() const { return m_intervalMs; }
    int64_t DueMs() const { return m_originMs + m_slot * m_intervalMs; }
    struct Step {
        std::vector<int64_t> skipped;
        std::optional<int64_t> read;
    };
    Step Take(int64_t nowMs, bool lineFree = true);
    int64_t ResumeAt(int64_t nowMs);
    int64_t skipped() const { return m_skipped; }

private:
    int64_t m_originMs = 0;
    int64_t m_intervalMs = 0;
    int64_t m_slot = 0;
    int64_t m_skipped = 0;
};

class ReconnectBackoff {
public:
    std::chrono::milliseconds Next();
    void Reset() { m_next = kFirst; }

private:
    static constexpr std::chrono::milliseconds kFirst{2000};
    static constexpr std::chrono::milliseconds kLongest{30000};
    std::chrono::milliseconds m_next = kFirst;
};
