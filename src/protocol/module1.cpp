/*
 * Builds and checks Modbus RTU frames, converts between bytes and hexadecimal text, and parses the
 * decimal text of value boxes, with no shared state beyond one compiled pattern. A request text
 * goes through HexTextToBytes, which splits it and checks each token with HexToken, then WithCRC
 * appends the checksum from CalcCRC. CheckFrameCRC works the other way: it recomputes CalcCRC over
 * all but the last two bytes and compares. StationPrefix chains DecimalFromText, RoundHalfEven and
 * a low-byte mask to make the two-digit station prefix.
 */
#include "module1.h"

#include <QRegularExpression>
#include <QStringList>
#include <cfenv>
#include <cmath>
#include <limits>

namespace Module1 {

void CalcCRC(const QByteArray &data, int16_t count, uint8_t &crcL, uint8_t &crcH)
{
    uint32_t crc = 0xFFFF;
    // The loop stops at the shorter of `count` and the data, so a count past the end covers only
    // the data, and a count of zero or less leaves both bytes 0xFF.
    for (int i = 0; i < count && i < data.size(); ++i) {
        crc ^= static_cast<uint8_t>(data[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1u) ? (crc >> 1) ^ 0xA001u : crc >> 1;
    }
    crcL = static_cast<uint8_t>(crc & 0xFF);
    crcH = static_cast<uint8_t>(crc >> 8);
}

bool CheckFrameCRC(const QByteArray &data, int16_t count)
{
    // A frame needs at least one byte plus the two CRC bytes, and a count beyond the data would
    // read past its end.
    if (count < 3 || count > data.size())
        return false;
    uint8_t crcL = 0;
    uint8_t crcH = 0;
    CalcCRC(data, static_cast<int16_t>(count - 2), crcL, crcH);
    return crcL == static_cast<uint8_t>(data[count - 2]) &&
           crcH == static_cast<uint8_t>(data[count - 1]);
}

QString BytesToHexText(const QByteArray &data)
{
    QString text;
    text.reserve(data.size() * 3);
    // The high nibble gives the first digit and the low nibble the second, so 0x0A becomes "0A".
    static const char digits[] = "0123456789ABCDEF";
    for (int i = 0; i < data.size(); ++i) {
        const auto b = static_cast<uint8_t>(data[i]);
        if (i > 0)
            text += QLatin1Char(' ');
        text += QLatin1Char(digits[b >> 4]);
        text += QLatin1Char(digits[b & 0xF]);
    }
    return text;
}

namespace {

int HexDigitValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// One or two hex digits and nothing else: no sign, prefix, white space or
// NUL, which a general number parser would let through.
std::optional<uint8_t> HexToken(QStringView piece)
{
    // More than two digits could overflow a byte ("100"), and an empty piece comes from two
    // delimiters in a row, as in "01  02" split on " ".
    if (piece.isEmpty() || piece.size() > 2)
        return std::nullopt;
    int value = 0;
    for (const QChar c : piece) {
        const int digit = HexDigitValue(c);
        if (digit < 0)
            return std::nullopt;
        // With at most two digits the value is at most 255, so the cast below loses nothing.
        value = value * 16 + digit;
    }
    return static_cast<uint8_t>(value);
}

QStringView WithoutSurroundingSpaces(QStringView text)
{
    // Only the space character is stripped, so a tab at either end stays and makes its token fail.
    while (text.startsWith(QLatin1Char(' ')))
        text = text.mid(1);
    while (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    return text;
}

} // namespace

std::optional<QByteArray> HexTextToBytes(const QString &text, const QString &delimiter)
{
    const QStringView trimmed = WithoutSurroundingSpaces(text);
    if (trimmed.isEmpty() || delimiter.isEmpty())
        return std::nullopt;
    QByteArray bytes;
    for (const QStringView piece : trimmed.split(delimiter)) {
        const auto value = HexToken(piece);
        if (!value)
            return std::nullopt;
        bytes.append(static_cast<char>(*value));
    }
    return bytes;
}

QByteArray WithCRC(QByteArray bytes)
{
    uint8_t crcL = 0;
    uint8_t crcH = 0;
    CalcCRC(bytes, static_cast<int16_t>(bytes.size()), crcL, crcH);
    bytes.append(static_cast<char>(crcL));
    bytes.append(static_cast<char>(crcH));
    return bytes;
}

std::optional<QByteArray> FrameFromHexText(const QString &text)
{
    const auto bytes = HexTextToBytes(text, QStringLiteral(" "));
    // The cap keeps the size plus two CRC bytes within int16_t, the count type CalcCRC takes.
    if (!bytes || bytes->size() > std::numeric_limits<int16_t>::max() - 2)
        return std::nullopt;
    return WithCRC(*bytes);
}

int16_t SignedWord(uint8_t high, uint8_t low)
{
    int32_t w = high;
    // High 0xFF and low 0xFE give 65534, which becomes -2.
    w = w * 256 + low;
    if (w > 32767)
        w -= 65536;
    return static_cast<int16_t>(w);
}

std::optional<double> DecimalFromText(const QString &text)
{
    static const QRegularExpression decimal(
        QStringLiteral(R"(^\s*[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?\s*$)"));
    if (!decimal.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

double RoundHalfEven(double value)
{
    // nearbyint follows the current rounding mode; forcing to-nearest makes ties go even (2.5 ->
    // 2, 3.5 -> 4), and the caller's mode is restored afterwards.
    const int saved = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double rounded = std::nearbyint(value);
    std::fesetround(saved);
    return rounded;
}

std::optional<QString> StationPrefix(const QString &slaveAddrText)
{
    const auto value = DecimalFromText(slaveAddrText);
    if (!value)
        return std::nullopt;
    const double rounded = RoundHalfEven(*value);
    // The range check comes before the int32_t cast because converting an out-of-range double to
    // an integer is undefined.
    if (rounded < std::numeric_limits<int32_t>::min() ||
        rounded > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    // Masking the two's-complement value keeps the low byte: -1 gives FF, and 300 (0x12C) gives
    // 2C.
    const auto lowByte = static_cast<uint8_t>(static_cast<int32_t>(rounded) & 0xFF);
    return QStringLiteral("%1").arg(lowByte, 2, 16, QLatin1Char('0')).toUpper();
}

QString ScaledText(int32_t raw, int divisor)
{
    const auto quotient =
        static_cast<double>(static_cast<float>(raw) / static_cast<float>(divisor));
    // Register values stay within 7 significant digits in fixed notation.
    QString text = QString::number(quotient, 'g', 7);
    // The 'g' format switches to an exponent for quotients of 10^7 or more, so those are printed
    // in fixed notation with two decimals instead.
    if (text.contains(QLatin1Char('e')))
        text = QString::number(quotient, 'f', 2);
    // Zeros are trimmed only after a decimal point, so "100" keeps its zeros while "25.10" becomes
    // "25.1".
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
    }
    return text == QLatin1String("-0") ? QStringLiteral("0") : text;
}

} // namespace Module1
