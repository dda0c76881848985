#pragma once

#include "values.h"

#include <cstdint>
#include <vector>

// The arguments of `raw read` and `raw write`: register addresses, counts
// and 16-bit values, in decimal or with 0x in hexadecimal.
namespace RawWords {

constexpr int kMaxReadCount = 125;  // registers one read may ask for
constexpr int kMaxWriteCount = 123; // registers one write of several may carry

// A register address, 0 to 65535.
Checked<int> Address(const QString &text);
// A number of registers to read, 1 to kMaxReadCount.
Checked<int> Count(const QString &text);
// Values for the registers: 0 to 65535, or -32768 to -1 for the same word
// as two's complement.
Checked<std::vector<uint16_t>> Values(const std::vector<std::string> &texts);
// Where the registers from `first` run past the last address (65535).
QString PastTheEndRefusal(int first, int count);

} // namespace RawWords
