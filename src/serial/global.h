#pragma once

#include "baudtable.h"

#include <array>
#include <cstdint>

// The baud table through which the connection turns a rate into a baud
// code: row r is BaudRateList[r] bit/s with the code BaudCodeList[r]. Both
// are constants made at compile time from BaudTable::Rates, complete before
// any thread runs, so the threads of a scan share them without a lock.
namespace Global {

constexpr int BaudRows = BaudTable::Rows;

inline constexpr const int32_t (&BaudRateList)[BaudRows] = BaudTable::Rates;

constexpr std::array<int16_t, BaudRows> RowCodes()
{
    std::array<int16_t, BaudRows> codes{};
    for (int row = 0; row < BaudRows; ++row)
        codes[row] = static_cast<int16_t>(row);
    return codes;
}

inline constexpr std::array<int16_t, BaudRows> BaudCodeList = RowCodes();

// Called at every connection's construction; the tables are constants, so
// there is nothing to fill.
constexpr void InitLineTables() {}

// Code of the first row whose rate equals `rate`, or -1.
constexpr int32_t BaudCode(int32_t rate)
{
    for (int row = 0; row < BaudRows; ++row) {
        if (BaudRateList[row] == rate)
            return BaudCodeList[row];
    }
    return -1;
}

} // namespace Global
