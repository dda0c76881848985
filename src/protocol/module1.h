#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

// Modbus RTU framing and the hexadecimal request text, with no I/O.
namespace Module1 {

// CRC-16/MODBUS (polynomial 0xA001 reflected, initial 0xFFFF, no final XOR)
// over the first `count` bytes of `data`; low byte first on the wire.
void CalcCRC(const QByteArray &data, int16_t count, uint8_t &crcL, uint8_t &crcH);

// True when the last two of the first `count` bytes hold the CRC of the
// bytes before them. Fewer than three bytes are never a frame.
bool CheckFrameCRC(const QByteArray &data, int16_t count);

// "00 0A FF": two upper-case digits per byte, single spaces.
QString BytesToHexText(const QByteArray &data);

// Parses tokens of one or two hex digits (either case) separated by
// `delimiter`; space characters around the whole text are ignored. Empty
// pieces, pieces holding anything but hex digits (other white space, a sign,
// a NUL), and an empty text give no result.
std::optional<QByteArray> HexTextToBytes(const QString &text, const QString &delimiter);

// `bytes` with their CRC appended, low byte first.
QByteArray WithCRC(QByteArray bytes);

// The frame for a request text: its bytes with the CRC appended.
std::optional<QByteArray> FrameFromHexText(const QString &text);

// Signed 16-bit value of a high and a low byte.
int16_t SignedWord(uint8_t high, uint8_t low);

// Decimal text of a value box: optional surrounding spaces, a sign, digits
// with an optional decimal point and exponent. Nothing else converts.
std::optional<double> DecimalFromText(const QString &text);

// Nearest integer, an exact half going to the even neighbour.
double RoundHalfEven(double value);

// Two-digit station prefix: the lowest byte of the rounded number in the
// station-address text ("1" -> "01", "300" -> "2C", "-1" -> "FF").
// No result when the text is not a number or lies outside the 32-bit range.
std::optional<QString> StationPrefix(const QString &slaveAddrText);

// A register value divided by 10 or 100 in single precision, as text with at
// most 7 significant digits and no trailing zeros (251/10 -> "25.1").
QString ScaledText(int32_t raw, int divisor);

} // namespace Module1
