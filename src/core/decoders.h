#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

// Reading register values out of a reply at fixed byte positions. A value
// that would reach into the CRC or past the end of the frame gives nothing.
namespace Decoders {

// Register data of a read reply begins at byte 3.
constexpr int kFirstDataByte = 3;

// Byte position of register `index` (0-based) of a read reply.
constexpr int RegisterByte(int index)
{
    return kFirstDataByte + 2 * index;
}

std::optional<int16_t> SignedWordAt(const QByteArray &frame, int position);
std::optional<uint16_t> UnsignedWordAt(const QByteArray &frame, int position);
// Four bytes, most significant first, as a value of 0 to 2147483647; a value
// with its top bit set gives nothing.
std::optional<int32_t> PositiveLongAt(const QByteArray &frame, int position);

// A raw temperature of -2048 marks a failed measurement.
constexpr int16_t kTemperatureError = -2048;
extern const QString kErrorText; // "错误"

// Tenths or hundredths of a degree as the box shows them.
QString TemperatureText(int16_t raw, int divisor);

} // namespace Decoders
