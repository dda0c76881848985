#pragma once

#include "baudtable.h"

#include <QString>
#include <cstdint>

// The baud table: row number = the serial routines' baud code.
namespace Global {

constexpr int BaudRows = BaudTable::Rows;

extern QString BaudRateList[BaudRows];
extern int16_t BaudCodeList[BaudRows];
extern bool TablesReady;

// Fills the two tables on the first call only.
void InitLineTables();

// Code of the first row whose rate equals `rate`, or -1.
int32_t BaudCode(int32_t rate);

// Rate in bit/s of a baud code, or 0 for a code outside the table.
int32_t BaudRateOfCode(int32_t code);

} // namespace Global
