/*
 * Reads register words and longs, most significant byte first, out of a reply frame at given byte
 * positions. Each reader first checks that the bytes lie before the two trailing CRC bytes, and
 * returns nothing instead of reading out of range.
 */
#include "decoders.h"

#include "protocol/module1.h"

namespace Decoders {

const QString kErrorText = QStringLiteral("错误");

namespace {

// The last two bytes of a frame are its CRC, never data.
bool Holds(const QByteArray &frame, int position, int count)
{
    // Example: a 9-byte frame has data in bytes 0 to 6, so a word at 5 fits (5 + 2 <= 7) and a
    // word at 6 does not.
    return position >= 0 && position + count <= frame.size() - 2;
}

uint8_t ByteAt(const QByteArray &frame, int position)
{
    return static_cast<uint8_t>(frame[position]);
}

} // namespace

std::optional<int16_t> SignedWordAt(const QByteArray &frame, int position)
{
    if (!Holds(frame, position, 2))
        return std::nullopt;
    return Module1::SignedWord(ByteAt(frame, position), ByteAt(frame, position + 1));
}

std::optional<uint16_t> UnsignedWordAt(const QByteArray &frame, int position)
{
    if (!Holds(frame, position, 2))
        return std::nullopt;
    return static_cast<uint16_t>(ByteAt(frame, position) * 256 + ByteAt(frame, position + 1));
}

std::optional<int32_t> PositiveLongAt(const QByteArray &frame, int position)
{
    // A first byte of 0x80 or more would set the sign bit of the result, so it gives nothing.
    if (!Holds(frame, position, 4) || ByteAt(frame, position) >= 0x80)
        return std::nullopt;
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value = value * 256 + ByteAt(frame, position + i);
    return static_cast<int32_t>(value);
}

QString TemperatureText(int16_t raw, int divisor)
{
    return raw == kTemperatureError ? kErrorText : Module1::ScaledText(raw, divisor);
}

} // namespace Decoders
