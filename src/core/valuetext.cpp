/*
 * Parses decimal text with Module1::DecimalFromText, rounds it half to even, checks the range
 * before narrowing, and formats words and bytes as upper-case hex pairs.
 */
#include "valuetext.h"

#include "protocol/module1.h"

#include <limits>

namespace ValueText {

namespace {

std::optional<int32_t> RoundedWithin(double value, double low, double high)
{
    const double rounded = Module1::RoundHalfEven(value);
    // The test is a negated conjunction, so a NaN fails it and gives nothing.
    if (!(rounded >= low && rounded <= high))
        return std::nullopt;
    return static_cast<int32_t>(rounded);
}

std::optional<uint16_t> WordFromNumber(double value)
{
    const auto rounded = RoundedWithin(value, std::numeric_limits<int16_t>::min(),
                                       std::numeric_limits<int16_t>::max());
    if (!rounded)
        return std::nullopt;
    // -1 becomes 0xFFFF through the int16 cast; 32768 is out of range and gives nothing.
    return static_cast<uint16_t>(static_cast<int16_t>(*rounded));
}

QString ByteHex(uint32_t value)
{
    return ByteHexText(static_cast<uint8_t>(value & 0xFFu));
}

} // namespace

QString ByteHexText(uint8_t byte)
{
    return QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
}

std::optional<uint16_t> WordFromText(const QString &text)
{
    const auto value = Module1::DecimalFromText(text);
    if (!value)
        return std::nullopt;
    return WordFromNumber(*value);
}

std::optional<uint16_t> HundredthsWordFromText(const QString &text)
{
    const auto value = Module1::DecimalFromText(text);
    if (!value)
        return std::nullopt;
    return WordFromNumber(*value * 100.0);
}

QString WordHexText(uint16_t word)
{
    return ByteHex(word >> 8) + QLatin1Char(' ') + ByteHex(word);
}

std::optional<QString> StationAddressHexText(const QString &text)
{
    const auto value = Module1::DecimalFromText(text);
    if (!value)
        return std::nullopt;
    const auto a = RoundedWithin(*value, std::numeric_limits<int32_t>::min(),
                                 std::numeric_limits<int32_t>::max());
    if (!a)
        return std::nullopt;
    // Division and remainder truncate toward zero, so -300 gives -1 and -44, and ByteHex keeps
    // their low bytes as "FF D4".
    return ByteHex(static_cast<uint32_t>(*a / 256)) + QLatin1Char(' ') +
           ByteHex(static_cast<uint32_t>(*a % 256));
}

} // namespace ValueText
