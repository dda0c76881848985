#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

// Read n is due at origin + n × interval (ms of one clock). A read that cannot start by half an
// interval after its due time is skipped: it gets a row, never a late request. Reads never come
// in a burst to catch up, and never closer together than half an interval.
class ReadSchedule {
public:
    ReadSchedule() = default;                           // not started: IsStarted() false
    ReadSchedule(int64_t originMs, int64_t intervalMs); // intervalMs >= 1 (clamped)
    // The origin for a grid on whole seconds: `nowMs`, or the next whole second after it.
    static int64_t NextWholeSecond(int64_t nowMs);

    bool IsStarted() const { return m_started; }
    int64_t IntervalMs() const { return m_intervalMs; }
    // The next read neither taken nor skipped.
    int64_t DueMs() const { return m_originMs + m_slot * m_intervalMs; }

    struct Step {
        std::vector<int64_t> skipped; // due times given up, oldest first
        std::optional<int64_t> read;  // due time of the read to send now
    };
    // Every read due by nowMs: the ones that are too late, or that fall due while the line is
    // not free, are skipped; the first due read that may start now (line free, not too late) is
    // taken.
    Step Take(int64_t nowMs, bool lineFree = true);
    // After a pause (line lost): the reads due until nowMs are dropped without rows, and the grid
    // goes on from the next due read after nowMs. Returns how many were dropped.
    int64_t ResumeAt(int64_t nowMs);
    // Reads skipped so far (not those dropped by ResumeAt).
    int64_t skipped() const { return m_skipped; }

private:
    bool m_started = false;
    int64_t m_originMs = 0;
    int64_t m_intervalMs = 1;
    int64_t m_slot = 0;
    int64_t m_skipped = 0;
};

// Waits between attempts to reopen a lost line: 2, 4, 8, 16, 30, 30 ... s.
class ReconnectBackoff {
public:
    static constexpr std::chrono::milliseconds kFirstWait{2000};
    static constexpr std::chrono::milliseconds kLongestWait{30000};

    // The wait before the next attempt; each is twice the last, up to kLongestWait.
    std::chrono::milliseconds Next();
    // Back to kFirstWait, once the line is open again.
    void Reset() { m_next = kFirstWait; }

private:
    std::chrono::milliseconds m_next = kFirstWait;
};
