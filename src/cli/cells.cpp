#include "cells.h"

#include "core/decoders.h"

namespace Cells {

Cell Scaled(std::optional<int16_t> raw, int divisor)
{
    if (!raw)
        return {QJsonValue::Null, kMissingText};
    if (*raw == Decoders::kTemperatureError && divisor != 1)
        return {QJsonValue::Null, Decoders::kErrorText};
    const int decimals = divisor == 100 ? 2 : divisor == 10 ? 1 : 0;
    const double value = *raw / static_cast<double>(divisor);
    return {value, QString::number(value, 'f', decimals)};
}

Cell Whole(std::optional<int64_t> value)
{
    if (!value)
        return {QJsonValue::Null, kMissingText};
    return {static_cast<double>(*value), QString::number(*value)};
}

Cell Offset(int16_t raw)
{
    const double value = raw / 100.0;
    return {value, QString::number(value, 'f', 2)};
}

Cell Temperature(const TemperatureReading &reading, int channel)
{
    const auto degrees = reading.Degrees(channel);
    if (!degrees)
        return {QJsonValue::Null, Decoders::kErrorText};
    return {*degrees, reading.FixedText(channel)};
}

QString ChannelName(int index)
{
    return QStringLiteral("CH%1").arg(index + 1);
}

QJsonValue JsonText(const std::optional<QString> &text)
{
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

} // namespace Cells
