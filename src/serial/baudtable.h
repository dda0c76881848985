#pragma once

#include <cstdint>

// The rates of the baud table in bit/s; the row number is the serial
// routines' baud code. Free of Qt so that every serial layer can use it.
// The one list of these rates: everything else derives from it.
namespace BaudTable {

constexpr int Rows = 20;

inline constexpr int32_t Rates[Rows] = {50,    75,    110,    134,    150,    300,   600,
                                        1200,  1800,  2400,   4800,   7200,   9600,  19200,
                                        38400, 57600, 115200, 230400, 460800, 921600};

// Rate in bit/s of a baud code, or 0 for a code outside the table.
constexpr int32_t RateOfCode(int32_t code)
{
    return code >= 0 && code < Rows ? Rates[code] : 0;
}

} // namespace BaudTable
