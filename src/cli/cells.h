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
// module's error mark ("错误") where the divisor is not 1.
Cell Scaled(std::optional<int16_t> raw, int divisor);
Cell Whole(std::optional<int64_t> value);
// An offset register: hundredths of a degree.
Cell Offset(int16_t raw);
// A channel of a temperature read with all its decimals; the error mark
// where it has no value, whether the module marked it or sent nothing.
Cell Temperature(const TemperatureReading &reading, int channel);

// "CH1" for index 0.
QString ChannelName(int index);
// The text, or null.
QJsonValue JsonText(const std::optional<QString> &text);

} // namespace Cells
