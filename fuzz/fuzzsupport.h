#pragma once

#include <QByteArray>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// A property that fails ends the run the way a crash does, so that libFuzzer
// keeps the input that showed it.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "property failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

// The fuzzer's input read front to back; past its end it reads as zeros.
class FuzzInput {
public:
    FuzzInput(const uint8_t *data, size_t size)
        : m_data(data)
        , m_size(size)
    {
    }
    bool atEnd() const { return m_at >= m_size; }
    uint8_t next() { return atEnd() ? 0 : m_data[m_at++]; }
    // Up to `length` bytes, fewer at the end.
    QByteArray take(size_t length)
    {
        const size_t n = std::min(length, m_size - m_at);
        QByteArray bytes(reinterpret_cast<const char *>(m_data + m_at), static_cast<int>(n));
        m_at += n;
        return bytes;
    }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_at = 0;
};
