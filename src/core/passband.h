#pragma once

#include <cstdint>

// The pass band around 25 °C that a module's channels are checked against,
// in hundredths of a degree, both ends included: 24.95 to 25.05 °C.
namespace PassBand {

constexpr int kLowHundredths = 2495;
constexpr int kHighHundredths = 2505;

constexpr bool Contains(int hundredths)
{
    return hundredths >= kLowHundredths && hundredths <= kHighHundredths;
}

} // namespace PassBand
