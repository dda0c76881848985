/*
 * Builds the request texts for the module's holding registers: the function code, then words and
 * bytes formatted by ValueText as space-separated upper-case hex pairs.
 */
#include "requesttext.h"

#include "valuetext.h"

namespace RequestText {

QString Read(int first, int count)
{
    return QStringLiteral(" 03 ") + ValueText::WordHexText(static_cast<uint16_t>(first)) +
           QLatin1Char(' ') + ValueText::WordHexText(static_cast<uint16_t>(count));
}

QString WriteOne(int reg, uint16_t word)
{
    return QStringLiteral(" 06 ") + ValueText::WordHexText(static_cast<uint16_t>(reg)) +
           QLatin1Char(' ') + ValueText::WordHexText(word);
}

QString WriteMany(int first, const std::vector<uint16_t> &words)
{
    // The count is the vector size cut to 16 bits, and the byte count is twice that cut to 8 bits,
    // so three words give "00 03 06".
    const auto count = static_cast<uint16_t>(words.size());
    QString text = QStringLiteral(" 10 ") + ValueText::WordHexText(static_cast<uint16_t>(first)) +
                   QLatin1Char(' ') + ValueText::WordHexText(count) + QLatin1Char(' ') +
                   ValueText::ByteHexText(static_cast<uint8_t>(count * 2));
    for (const uint16_t word : words)
        text += QLatin1Char(' ') + ValueText::WordHexText(word);
    return text;
}

} // namespace RequestText
