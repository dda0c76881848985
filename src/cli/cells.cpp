/*
 * Turns module values into result cells, each a JSON value with its display text: a value that did
 * not come becomes null with the missing mark, a module error mark becomes null with the error
 * mark, and line-setting codes are looked up in the LineWords tables after a range check.
 */
#include "cells.h"

#include "core/decoders.h"
#include "core/linesettings.h"
#include "core/readingrow.h"

namespace Cells {

Cell Scaled(std::optional<int16_t> raw, int divisor)
{
    if (!raw)
        return {QJsonValue::Null, kMissingText};
    if (*raw == Decoders::kTemperatureError && divisor != 1)
        return {QJsonValue::Null, kErrorMark};
    // The decimals follow the divisor, e.g. raw 2345 over 100 gives 23.45 and "23.45", raw -123
    // over 10 gives -12.3; with a divisor of 1 the error value is shown as a plain number.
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
    return Hundredths(raw);
}

Cell Hundredths(int hundredths)
{
    // E.g. -150 gives -1.5 and the text "-1.50".
    const double value = hundredths / 100.0;
    return {value, QString::number(value, 'f', 2)};
}

Cell Temperature(const TemperatureReading &reading, int channel)
{
    const auto degrees = reading.Degrees(channel);
    if (!degrees)
        return {QJsonValue::Null, kErrorMark};
    return {*degrees, reading.FixedText(channel)};
}

Cell RowTemperature(const TemperatureReading &reading, int channel)
{
    const QString text = ReadingRow::ChannelText(reading, channel);
    if (const auto degrees = reading.Degrees(channel))
        return {*degrees, text};
    // With no value, empty row text means nothing came; any other text, as ReadingRow writes it,
    // stays shown with a null value and the third Cell field set to true.
    if (text.isEmpty())
        return {QJsonValue::Null, kMissingText};
    return {QJsonValue::Null, text, true};
}

Cell ModuleRate(std::optional<uint16_t> code)
{
    if (!code || *code >= LineWords::kModuleRates.size())
        return {QJsonValue::Null, kMissingText};
    const int32_t rate = LineWords::kModuleRates[*code].rate;
    if (rate == 0)
        return {QJsonValue::Null, QStringLiteral("unsupported")};
    return {rate, QString::number(rate)};
}

Cell ModuleParity(std::optional<uint16_t> code)
{
    if (!code || *code >= LineWords::kParities.size())
        return {QJsonValue::Null, kMissingText};
    return TextCell(LineWords::ParityName(*code));
}

Cell ModuleStopBits(std::optional<uint16_t> code)
{
    if (!code || *code >= LineWords::kModuleStops.size())
        return {QJsonValue::Null, kMissingText};
    const QString name = QString::fromLatin1(LineWords::kModuleStops[*code].name);
    return {name.toDouble(), name};
}

QString ChannelName(int index)
{
    return ReadingColumns::Channel(index);
}

QStringList ChannelNames()
{
    return ReadingColumns::Channels();
}

} // namespace Cells
