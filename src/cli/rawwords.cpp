/*
 * Parses the arguments of raw read and raw write: each text becomes a number in decimal or 0x
 * hexadecimal, is checked against a range, and comes back as a Checked value whose refusal names
 * the argument and the allowed range. Values also accepts negative words and keeps their two's
 * complement.
 */
#include "rawwords.h"

namespace RawWords {

namespace {

// "0x1F" or "31" (a sign allowed in decimal); nothing for any other text.
std::optional<int64_t> Number(const QString &text)
{
    const QString trimmed = text.trimmed();
    bool ok = false;
    qlonglong value = 0;
    if (trimmed.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        const QString digits = trimmed.mid(2);
        // A sign after the 0x prefix is refused here, so hex texts are only ever unsigned digits.
        if (digits.startsWith(QLatin1Char('-')) || digits.startsWith(QLatin1Char('+')))
            return std::nullopt;
        value = digits.toLongLong(&ok, 16);
    } else {
        // Decimal takes an optional sign, and leading zeros stay decimal, so 010 is ten.
        value = trimmed.toLongLong(&ok, 10);
    }
    if (!ok)
        return std::nullopt;
    return value;
}

QString Quoted(const char *what, const QString &text)
{
    return QStringLiteral("%1 \"%2\"").arg(QLatin1String(what), text);
}

Checked<int> InRange(const char *what, const QString &text, int low, int high)
{
    const std::optional<int64_t> value = Number(text);
    // A text that fails to parse or falls outside the range gives value 0 with a refusal, e.g.
    // ADDRESS "70000" is not 0 to 65535.
    if (!value || *value < low || *value > high)
        return {
            0, Quoted(what, text) +
                   QStringLiteral(" is not %1 to %2 (decimal, or hex with 0x)").arg(low).arg(high)};
    return {static_cast<int>(*value), {}};
}

} // namespace

Checked<int> Address(const QString &text)
{
    return InRange("ADDRESS", text, 0, 65535);
}

Checked<int> Count(const QString &text)
{
    return InRange("COUNT", text, 1, kMaxReadCount);
}

Checked<std::vector<uint16_t>> Values(const std::vector<std::string> &texts)
{
    Checked<std::vector<uint16_t>> words;
    // The count is checked before any value is parsed, so an oversized list is refused on its
    // length alone.
    if (texts.size() > static_cast<size_t>(kMaxWriteCount)) {
        words.refusal = QStringLiteral("raw write takes at most %1 values; %2 given")
                            .arg(kMaxWriteCount)
                            .arg(texts.size());
        return words;
    }
    for (const std::string &text : texts) {
        const Checked<int> word = InRange("VALUE", QString::fromStdString(text), -32768, 65535);
        if (!word.refusal.isEmpty())
            return {{}, word.refusal};
        // Masking to 16 bits maps negatives to their two's complement: -1 becomes 0xFFFF and
        // -32768 becomes 0x8000.
        words.value.push_back(static_cast<uint16_t>(word.value & 0xFFFF));
    }
    return words;
}

QString PastTheEndRefusal(int first, int count)
{
    // The last register is first + count - 1; e.g. first 65530 with count 10 ends at 65539 and is
    // refused, while an empty text means the registers fit.
    if (first + count - 1 <= 65535)
        return {};
    return QStringLiteral("%1 register(s) from %2 run past the last address, 65535")
        .arg(count)
        .arg(first);
}

} // namespace RawWords
