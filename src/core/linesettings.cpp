/*
 * Builds the drop-down lists and converts between typed names, list positions and codes, using the
 * header's tables, where a table position is the code. Lookups return nothing when no entry
 * matches. LineSummary and the bit-count helpers describe a PC line and time characters on it.
 */
#include "linesettings.h"

#include "protocol/module1.h"

#include <algorithm>

namespace LineWords {

namespace {

// Serves any table whose entries have a moduleItem; it decodes as UTF-8 because some entries are
// not ASCII.
template <size_t N, typename Word>
QStringList Items(const std::array<Word, N> &words)
{
    QStringList items;
    for (const Word &word : words)
        items << QString::fromUtf8(word.moduleItem);
    return items;
}

} // namespace

QStringList ModuleRateItems()
{
    return Items(kModuleRates);
}

QStringList ModuleStopItems()
{
    return Items(kModuleStops);
}

QStringList ModuleParityItems()
{
    return Items(kParities);
}

QStringList PcParityItems()
{
    QStringList items;
    for (const ParityWord &word : kParities)
        items << QString::fromLatin1(word.pcItem);
    return items;
}

QStringList PcStopItems()
{
    QStringList items;
    for (const char *item : kPcStops)
        items << QString::fromLatin1(item);
    return items;
}

std::optional<int> ParityCode(const QString &name)
{
    // Lower-casing lets "ODD" and "Odd" both give code 1.
    const QString lower = name.toLower();
    for (size_t code = 0; code < kParities.size(); ++code) {
        if (lower == QLatin1String(kParities[code].name))
            return static_cast<int>(code);
    }
    return std::nullopt;
}

QString ParityName(int code)
{
    return code >= 0 && code < static_cast<int>(kParities.size())
               ? QString::fromLatin1(kParities[static_cast<size_t>(code)].name)
               : QStringLiteral("?");
}

std::optional<int> PcStopBits(const QString &text)
{
    for (size_t code = 0; code < kPcStops.size(); ++code) {
        if (text == QLatin1String(kPcStops[code]))
            return static_cast<int>(code);
    }
    return std::nullopt;
}

std::optional<int> ModuleStopCode(const QString &text)
{
    // Compares by numeric value, so "1.50" matches the "1.5" entry and gives code 1. Text that is
    // not a decimal gives nothing before any comparison.
    const auto wanted = Module1::DecimalFromText(text);
    for (size_t code = 0; wanted && code < kModuleStops.size(); ++code) {
        if (*Module1::DecimalFromText(QLatin1String(kModuleStops[code].name)) == *wanted)
            return static_cast<int>(code);
    }
    return std::nullopt;
}

std::optional<int> ModuleStopCodeNamed(const QString &name)
{
    for (size_t code = 0; code < kModuleStops.size(); ++code) {
        if (name == QLatin1String(kModuleStops[code].name))
            return static_cast<int>(code);
    }
    return std::nullopt;
}

QString ModuleRateNames()
{
    QStringList names;
    // Only writable rates are listed, which leaves out code 0 and 43000.
    for (const RateWord &word : kModuleRates) {
        if (word.writable)
            names << QString::fromLatin1(word.moduleItem);
    }
    return names.join(QLatin1Char(' '));
}

std::optional<int> ModuleRateCode(int32_t rate)
{
    for (size_t code = 0; code < kModuleRates.size(); ++code) {
        // Code 8 (43000) is not writable, so a rate of 43000 gives nothing.
        if (kModuleRates[code].writable && kModuleRates[code].rate == rate)
            return static_cast<int>(code);
    }
    return std::nullopt;
}

} // namespace LineWords

QString LineSummary(const LineSettings &line)
{
    // A parity outside 0 to 2 shows as '?'. A negative one wraps to a large size_t and is also
    // caught.
    const auto parity = static_cast<size_t>(line.parity);
    const char letter =
        parity < LineWords::kParities.size() ? LineWords::kParities[parity].letter : '?';
    // stopBits counts from 0, hence the + 1: {9600, 2, 1} reads "9600 8E2".
    return QStringLiteral("%1 8%2%3")
        .arg(line.baudRate)
        .arg(QLatin1Char(letter))
        .arg(line.stopBits + 1);
}

int BitsPerCharacter(const LineSettings &line)
{
    // Example: 9600 8E1 takes 1 + 8 + 1 + 1 = 11 bits.
    return 1 + 8 + (line.parity != 0 ? 1 : 0) + (line.stopBits + 1);
}

double CharactersMs(const LineSettings &line, double characters)
{
    // At 9600 8N1 (10 bits), 8 characters take 8 * 10 * 1000 / 9600 ≈ 8.33 ms. A rate below 1
    // counts as 1, so the division never divides by zero.
    return characters * BitsPerCharacter(line) * 1000.0 / std::max<int32_t>(line.baudRate, 1);
}
