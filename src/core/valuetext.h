#pragma once

#include <QString>
#include <cstdint>
#include <optional>

// Turning the text of a value box into the 16-bit register value a write
// sends. Text that is blank, not a decimal number, or outside the register's
// range after rounding gives nothing, and then nothing may be sent.
namespace ValueText {

// The number rounded to the nearest integer (an exact half to the even
// neighbour), -32768 to 32767, in its two's-complement form.
std::optional<uint16_t> WordFromText(const QString &text);

// The number times 100 (in double precision), then as WordFromText: the
// register form of an offset such as "1.5" (150).
std::optional<uint16_t> HundredthsWordFromText(const QString &text);

// A byte as two upper-case hex digits ("0F").
QString ByteHexText(uint8_t byte);

// "HH LL": high and low byte as two upper-case hex digits each.
QString WordHexText(uint16_t word);

// The two data bytes "HH LL" of a station-address write for the number A in
// `text` (rounded to a 32-bit integer): A \ 256 (truncated toward zero) and
// A Mod 256 (sign of A), each by the last two hex digits of its 32-bit
// two's complement. 300 gives "01 2C", -1 gives "00 FF"; no range test.
std::optional<QString> StationAddressHexText(const QString &text);

} // namespace ValueText
