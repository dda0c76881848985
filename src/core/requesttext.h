#pragma once

#include <QString>
#include <cstdint>
#include <vector>

// Request texts of the module's holding registers, as they follow the
// station prefix: each begins with a space, bytes in upper-case hex pairs.
namespace RequestText {

// Function 03: " 03 RH RL 00 NN", `count` registers from `first`.
QString Read(int first, int count);

// Function 06: " 06 RH RL HH LL".
QString WriteOne(int reg, uint16_t word);

// Function 10: " 10 RH RL 00 NN BB" and the words, high byte first.
QString WriteMany(int first, const std::vector<uint16_t> &words);

} // namespace RequestText
