// The texts the console reads: request text, station-address box and the
// value boxes of every group. Properties: nothing crashes; a result that
// exists formats and parses back to the same bytes or value; only the
// documented forms convert.
#include "core/valuetext.h"
#include "fuzzsupport.h"
#include "protocol/module1.h"

#include <QString>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

bool IsHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

bool IsDigit(QChar c)
{
    return c.unicode() >= '0' && c.unicode() <= '9';
}

// Tokens of one or two hex digits separated by single spaces, with any
// number of spaces around the whole text.
bool IsHexTextForm(const QString &text)
{
    int i = 0;
    const int n = static_cast<int>(text.size());
    while (i < n && text[i] == QLatin1Char(' '))
        ++i;
    int end = n;
    while (end > i && text[end - 1] == QLatin1Char(' '))
        --end;
    if (i == end)
        return false;
    while (true) {
        int digits = 0;
        while (i < end && IsHexDigit(text[i]) && digits < 3) {
            ++i;
            ++digits;
        }
        if (digits < 1 || digits > 2)
            return false;
        if (i == end)
            return true;
        if (text[i] != QLatin1Char(' '))
            return false;
        ++i;
    }
}

bool IsAsciiSpace(QChar c)
{
    const char16_t u = c.unicode();
    return u == ' ' || u == '\t' || u == '\n' || u == '\v' || u == '\f' || u == '\r';
}

// Moves `i` past the characters of `text` that `accept` takes; returns how
// many it passed.
template <typename Accept>
int Skip(const QString &text, int &i, Accept accept)
{
    const int from = i;
    while (i < text.size() && accept(text[i]))
        ++i;
    return i - from;
}

bool IsSign(QChar c)
{
    return c == QLatin1Char('+') || c == QLatin1Char('-');
}

// Optional white space, a sign, digits with an optional decimal point (at
// least one digit in all), an optional exponent, optional white space.
bool IsDecimalForm(const QString &text)
{
    int i = 0;
    Skip(text, i, IsAsciiSpace);
    if (i < text.size() && IsSign(text[i]))
        ++i;
    int mantissaDigits = Skip(text, i, IsDigit);
    if (i < text.size() && text[i] == QLatin1Char('.')) {
        ++i;
        mantissaDigits += Skip(text, i, IsDigit);
    }
    if (mantissaDigits == 0)
        return false;
    if (i < text.size() && (text[i] == QLatin1Char('e') || text[i] == QLatin1Char('E'))) {
        ++i;
        if (i < text.size() && IsSign(text[i]))
            ++i;
        if (Skip(text, i, IsDigit) == 0)
            return false;
    }
    Skip(text, i, IsAsciiSpace);
    return i == text.size();
}

bool IsUpperHexPair(const QString &text)
{
    return text.size() == 2 && IsHexDigit(text[0]) && IsHexDigit(text[1]) && text == text.toUpper();
}

void CheckHexText(const QString &text)
{
    const auto bytes = Module1::HexTextToBytes(text, QStringLiteral(" "));
    FUZZ_CHECK(bytes.has_value() == IsHexTextForm(text));
    if (!bytes)
        return;
    const QString again = Module1::BytesToHexText(*bytes);
    FUZZ_CHECK(again.size() == bytes->size() * 3 - 1);
    FUZZ_CHECK(again == again.toUpper());
    FUZZ_CHECK(Module1::HexTextToBytes(again, QStringLiteral(" ")) == bytes);

    const auto frame = Module1::FrameFromHexText(text);
    FUZZ_CHECK(frame.has_value());
    FUZZ_CHECK(frame->size() == bytes->size() + 2 && frame->startsWith(*bytes));
    FUZZ_CHECK(Module1::CheckFrameCRC(*frame, static_cast<int16_t>(frame->size())));
}

// The value a box's text stands for, by the documented form alone, read by
// the C library: nothing for a number out of double range (too large, or
// so small that only 0 is left); a subnormal result is a number.
std::optional<double> DocumentedNumber(const QString &text)
{
    if (!IsDecimalForm(text))
        return std::nullopt;
    const QByteArray ascii = text.toLatin1();
    errno = 0;
    const double value = std::strtod(ascii.constData(), nullptr);
    if (!std::isfinite(value) || (errno == ERANGE && value == 0.0))
        return std::nullopt;
    return value;
}

void CheckDecimal(const QString &text)
{
    const auto value = Module1::DecimalFromText(text);
    FUZZ_CHECK(value == DocumentedNumber(text));
    if (!value)
        return;
    const QString again = QString::number(*value, 'g', 17);
    FUZZ_CHECK(Module1::DecimalFromText(again) == value);
}

void CheckStationPrefix(const QString &text)
{
    const auto prefix = Module1::StationPrefix(text);
    const auto value = DocumentedNumber(text);
    const bool inRange =
        value && std::nearbyint(*value) >= -2147483648.0 && std::nearbyint(*value) <= 2147483647.0;
    FUZZ_CHECK(prefix.has_value() == inRange);
    if (!prefix)
        return;
    FUZZ_CHECK(IsUpperHexPair(*prefix));
    const auto lowByte = static_cast<uint8_t>(static_cast<int64_t>(std::nearbyint(*value)) & 0xFF);
    FUZZ_CHECK(Module1::HexTextToBytes(*prefix, QStringLiteral(" ")) ==
               QByteArray(1, static_cast<char>(lowByte)));
}

// A register value from `scaled` (the box's number, scaled), or nothing
// outside -32768..32767 after rounding.
std::optional<uint16_t> DocumentedWord(std::optional<double> scaled)
{
    if (!scaled)
        return std::nullopt;
    const double rounded = std::nearbyint(*scaled);
    if (!(rounded >= -32768.0 && rounded <= 32767.0))
        return std::nullopt;
    return static_cast<uint16_t>(static_cast<int16_t>(rounded));
}

void CheckRegisterWords(const QString &text)
{
    const auto number = DocumentedNumber(text);
    const auto word = ValueText::WordFromText(text);
    FUZZ_CHECK(word == DocumentedWord(number));
    if (word) {
        const QString again = QString::number(static_cast<int16_t>(*word));
        FUZZ_CHECK(ValueText::WordFromText(again) == word);
    }

    const auto hundredths = ValueText::HundredthsWordFromText(text);
    FUZZ_CHECK(hundredths ==
               DocumentedWord(number ? std::optional<double>(*number * 100.0) : std::nullopt));
    if (hundredths) {
        const QString again = QString::number(static_cast<int16_t>(*hundredths) / 100.0, 'f', 2);
        FUZZ_CHECK(ValueText::HundredthsWordFromText(again) == hundredths);
    }
}

void CheckStationAddress(const QString &text)
{
    const auto data = ValueText::StationAddressHexText(text);
    const auto prefix = Module1::StationPrefix(text);
    // Both take the number rounded to a 32-bit integer.
    FUZZ_CHECK(data.has_value() == prefix.has_value());
    if (!data)
        return;
    const auto bytes = Module1::HexTextToBytes(*data, QStringLiteral(" "));
    FUZZ_CHECK(bytes && bytes->size() == 2);
    const auto a = static_cast<int64_t>(std::nearbyint(*DocumentedNumber(text)));
    FUZZ_CHECK(static_cast<uint8_t>(bytes->at(0)) == static_cast<uint8_t>((a / 256) & 0xFF));
    FUZZ_CHECK(static_cast<uint8_t>(bytes->at(1)) == static_cast<uint8_t>((a % 256) & 0xFF));
    FUZZ_CHECK(Module1::BytesToHexText(*bytes) == *data);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    const auto *chars = reinterpret_cast<const char *>(data);
    const int length = static_cast<int>(size);
    // Boxes take any Unicode text; Latin-1 reaches every byte value too.
    for (const QString &text :
         {QString::fromUtf8(chars, length), QString::fromLatin1(chars, length)}) {
        CheckHexText(text);
        CheckDecimal(text);
        CheckStationPrefix(text);
        CheckRegisterWords(text);
        CheckStationAddress(text);
    }
    return 0;
}
