#pragma once

#include "report.h"

#include "core/temperaturereading.h"

#include <QJsonValue>
#include <QString>
#include <cstdint>
#include <optional>

// The module's values as cells of a result; a value that did not come is
// the missing mark ("-").
namespace Cells {

// A register value divided by 10 or 100, with as many decimals; the
// module's error mark ("error") where the divisor is not 1.
Cell Scaled(std::optional<int16_t> raw, int divisor);
Cell Whole(std::optional<int64_t> value);
// An offset register: hundredths of a degree.
Cell Offset(int16_t raw);
// Hundredths of a degree, with two decimals.
Cell Hundredths(int hundredths);
// A channel of a temperature read with all its decimals; the error mark
// where it has no value, whether the module marked it or sent nothing.
Cell Temperature(const TemperatureReading &reading, int channel);
// A channel of a reading row (watch), as ReadingRow writes it: the value
// with all its decimals; "open" where the module marks an open sensor (null
// in JSON); the missing mark where there is no value.
Cell RowTemperature(const TemperatureReading &reading, int channel);

// The module's line settings from their codes: the rate as a number (the
// listed but unsupported code 0 as "unsupported", without a number), the
// parity as "none", "odd" or "even", the stop bits as 1, 1.5 or 2.
Cell ModuleRate(std::optional<uint16_t> code);
Cell ModuleParity(std::optional<uint16_t> code);
Cell ModuleStopBits(std::optional<uint16_t> code);

// "CH1" for index 0.
QString ChannelName(int index);
// "CH1" to "CH8".
QStringList ChannelNames();

} // namespace Cells
