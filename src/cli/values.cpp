/*
 * Turns command-line texts into checked values: nearly every function returns a Checked holding
 * the value and a refusal, with an empty refusal meaning the text was accepted. Refusals name the
 * option and quote the text as given, through Quoted, and Refused pairs a refusal with a
 * default-built value, so callers must look at the refusal rather than the value. Optional options
 * given as empty text yield an empty Checked, with no value and no refusal. A few functions, the
 * ones ending in Refusal, judge a value that has already been parsed and return only the refusal,
 * which is empty when the value is plausible or --force was given.
 */
#include "values.h"

#include "systemwords.h"

#include "core/linesettings.h"
#include "core/valuetext.h"
#include "protocol/module1.h"
#include "serial/global.h"

#include <QRegularExpression>
#include <QTimeZone>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace Values {

namespace {

// For example `--format "xml"`, the form every refusal starts with.
QString Quoted(const QString &what, const QString &text)
{
    return QStringLiteral("%1 \"%2\"").arg(what, text);
}

template <typename T>
Checked<T> Refused(const QString &refusal)
{
    return {T{}, refusal};
}

// The refusal lists the port name forms of the given host system.
QString PortRefusal(const QString &what, const QString &text, HostSystem system)
{
    return Quoted(what, text) +
           QStringLiteral(" is not a port (%1)").arg(QLatin1String(WordsFor(system).portKinds));
}

constexpr int kHighestStation = 247;

// One item of a station list: an address or a range A-B, as [first, last];
// a refusal names the item within `list`, the list as given.
Checked<std::pair<int, int>> StationRange(const QString &list, const QString &item, int low)
{
    // "3-5" splits into two ends and "-3" gives an empty first end that fails to parse; more than
    // one dash is refused below.
    const QStringList ends = item.trimmed().split(QLatin1Char('-'));
    std::array<int, 2> numbers{};
    bool ok = ends.size() <= 2;
    for (int i = 0; ok && i < ends.size(); ++i) {
        // Each end must be a whole number from `low` to 247.
        const int number = ends[i].toInt(&ok);
        ok = ok && number >= low && number <= kHighestStation;
        numbers[static_cast<size_t>(i)] = number;
    }
    if (!ok)
        return Refused<std::pair<int, int>>(
            QStringLiteral("%1: \"%2\" is not a station address (%3 to %4) or a range A-B of them")
                .arg(list, item)
                .arg(low)
                .arg(kHighestStation));
    // A single address stands for the range [n, n].
    const int last = ends.size() == 2 ? numbers[1] : numbers[0];
    // A range such as "7-3" is refused and the message suggests "3-7".
    if (last < numbers[0])
        return Refused<std::pair<int, int>>(
            QStringLiteral("%1: \"%2\" runs downwards (write %3-%4)")
                .arg(list, item)
                .arg(last)
                .arg(numbers[0]));
    return {{numbers[0], last}, {}};
}

} // namespace

Checked<std::vector<int>> StationList(const QString &what, const QString &text, int low)
{
    std::vector<int> stations;
    // Empty text gives one empty item, which StationRange refuses, so an empty list never passes.
    for (const QString &item : text.split(QLatin1Char(','))) {
        const Checked<std::pair<int, int>> range = StationRange(Quoted(what, text), item, low);
        if (!range.refusal.isEmpty())
            return Refused<std::vector<int>>(range.refusal);
        for (int station = range.value.first; station <= range.value.second; ++station) {
            // Duplicates are checked across items too, so "1-3,3" is refused at station 3.
            if (std::find(stations.begin(), stations.end(), station) != stations.end())
                return Refused<std::vector<int>>(
                    Quoted(what, text) + QStringLiteral(" names station %1 twice").arg(station));
            stations.push_back(station);
        }
    }
    // A lone 0 is accepted when `low` allows it, but 0 together with other stations is refused.
    if (stations.size() > 1 && std::find(stations.begin(), stations.end(), 0) != stations.end())
        return Refused<std::vector<int>>(
            Quoted(what, text) +
            QStringLiteral(" lists 0 (broadcast, every module) with single stations"));
    return {std::move(stations), {}};
}

// The text is trimmed first; a text that is not a number and one out of range get different
// refusals.
Checked<int> WholeNumber(const QString &what, const QString &text, int low, int high)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok)
        return Refused<int>(Quoted(what, text) +
                            QStringLiteral(" is not a whole number (%1 to %2)").arg(low).arg(high));
    if (value < low || value > high)
        return Refused<int>(Quoted(what, text) +
                            QStringLiteral(" is out of range (%1 to %2)").arg(low).arg(high));
    return {value, {}};
}

// Matching is exact and case-sensitive: "JSON" is refused.
Checked<OutputFormat> Format(const QString &text)
{
    if (text == QLatin1String("table"))
        return {OutputFormat::Table, {}};
    if (text == QLatin1String("json"))
        return {OutputFormat::Json, {}};
    if (text == QLatin1String("csv"))
        return {OutputFormat::Csv, {}};
    return Refused<OutputFormat>(Quoted(QStringLiteral("--format"), text) +
                                 QStringLiteral(" is not a format (table, json or csv)"));
}

Checked<int> Parity(const QString &what, const QString &text)
{
    if (const auto parity = LineWords::ParityCode(text))
        return {*parity, {}};
    return Refused<int>(Quoted(what, text) +
                        QStringLiteral(" is not a parity (none, odd or even)"));
}

Checked<int> StopBits(const QString &what, const QString &text)
{
    if (const auto stopBits = LineWords::PcStopBits(text))
        return {*stopBits, {}};
    return Refused<int>(Quoted(what, text) +
                        QStringLiteral(" is not a number of stop bits (1 or 2)"));
}

// A rate passes only when Global::BaudCode gives it a code of 0 or more; the rates in the message
// are examples only.
Checked<int32_t> LineRate(const QString &what, const QString &text)
{
    bool ok = false;
    const int rate = text.trimmed().toInt(&ok);
    if (ok && rate > 0 && Global::BaudCode(rate) >= 0)
        return {rate, {}};
    return Refused<int32_t>(
        Quoted(what, text) +
        QStringLiteral(" is not a rate the serial line can set (300 600 1200 2400 4800 9600 "
                       "19200 38400 57600 115200 ...)"));
}

// A refused rate comes back as no value together with its refusal.
Checked<std::optional<int32_t>> OptionalLineRate(const QString &what, const QString &text)
{
    if (text.isEmpty())
        return {};
    const Checked<int32_t> rate = LineRate(what, text);
    return {rate.refusal.isEmpty() ? std::optional(rate.value) : std::nullopt, rate.refusal};
}

Checked<std::optional<PortChoice>> Port(const QString &text, HostSystem system)
{
    if (text.isEmpty())
        return {};
    if (auto port = ChoosePort(text))
        return {std::move(port), {}};
    return Refused<std::optional<PortChoice>>(PortRefusal(QStringLiteral("-p"), text, system));
}

Checked<int> Channel(const QString &text)
{
    // "all", in any case, becomes channel 0; any other text must be 1 to 8, and a refusal of
    // either kind gets the same message.
    if (text.toLower() == QLatin1String("all"))
        return {0, {}};
    Checked<int> channel = WholeNumber(QStringLiteral("channel"), text, 1, 8);
    if (!channel.refusal.isEmpty())
        channel.refusal =
            Quoted(QStringLiteral("channel"), text) + QStringLiteral(" is not 1 to 8 or all");
    return channel;
}

Checked<uint16_t> BValueWord(const QString &text)
{
    // The range comes from kLowestBValue and kHighestBValue, and the explanation is added to
    // WholeNumber's refusal.
    Checked<int> value =
        WholeNumber(QStringLiteral("B value"), text, kLowestBValue, kHighestBValue);
    if (!value.refusal.isEmpty())
        return Refused<uint16_t>(
            value.refusal + QStringLiteral(": the module keeps a B value as an unsigned 16-bit "
                                           "number, and a thermistor's B is above 0"));
    return {static_cast<uint16_t>(value.value), {}};
}

Checked<uint16_t> OffsetWord(const QString &text)
{
    // ValueText parses the text into a 16-bit word of hundredths; any text it cannot parse gets
    // this one refusal.
    if (const auto word = ValueText::HundredthsWordFromText(text))
        return {*word, {}};
    return Refused<uint16_t>(
        QStringLiteral("offset \"%1\" is not a number in range (-327.68 to 327.67)").arg(text));
}

QString OffsetRefusal(uint16_t word, bool force)
{
    // The word is read as signed hundredths: word 64536 is -1000, that is -10.00 °C.
    const int hundredths = static_cast<int16_t>(word);
    if (force || std::abs(hundredths) <= kOffsetLimitHundredths)
        return {};
    return QStringLiteral("offset %1 °C is beyond -10.00 to +10.00 °C, the range the console "
                          "gives for an offset: a larger one is more likely a typing error than "
                          "a calibration; give --force to write it anyway")
        .arg(hundredths / 100.0, 0, 'f', 2);
}

QString BValueRefusal(uint16_t word, bool force)
{
    // Only the plausible band from kLowestPlausibleB to kHighestPlausibleB passes without --force.
    if (force || (word >= kLowestPlausibleB && word <= kHighestPlausibleB))
        return {};
    return QStringLiteral("B value %1 is outside %2 to %3 K, where the B values of NTC "
                          "thermistors lie: more likely a typing error than a sensor; give "
                          "--force to write it anyway")
        .arg(word)
        .arg(kLowestPlausibleB)
        .arg(kHighestPlausibleB);
}

QString OffsetDecimalsRefusal(const QString &text, uint16_t word, bool force)
{
    const auto value = Module1::DecimalFromText(text);
    // Text that does not parse is left for OffsetWord to refuse. The tolerance absorbs
    // floating-point error, as 0.29 * 100 is not exactly 29, while "0.125" gives 12.5 and is
    // refused unless forced.
    if (force || !value || std::fabs(*value * 100.0 - std::round(*value * 100.0)) < 1e-6)
        return {};
    return QStringLiteral("offset \"%1\" has more than two decimals: the module keeps "
                          "hundredths of a degree and would get %2 °C; give --force to write "
                          "it rounded")
        .arg(text)
        .arg(static_cast<int16_t>(word) / 100.0, 0, 'f', 2);
}

Checked<std::optional<SettingChange>> ModuleStop(const QString &text)
{
    if (text.isEmpty())
        return {};
    const auto code = LineWords::ModuleStopCode(text);
    if (!code)
        return Refused<std::optional<SettingChange>>(
            QStringLiteral("--to-stop \"%1\" is not 1, 1.5 or 2").arg(text));
    // The module's stop code indexes kModuleStops to find the matching PC stop bits, carried along
    // in the SettingChange.
    const int pcStopBits = LineWords::kModuleStops[static_cast<size_t>(*code)].pcStopBits;
    return {SettingChange{*code, pcStopBits, text}, {}};
}

Checked<std::optional<SettingChange>> ModuleParity(const QString &text)
{
    if (text.isEmpty())
        return {};
    const Checked<int> parity = Parity(QStringLiteral("--to-parity"), text);
    if (!parity.refusal.isEmpty())
        return Refused<std::optional<SettingChange>>(parity.refusal);
    // Module and PC take the same parity code, and the text is replaced by the parity's own name.
    return {SettingChange{parity.value, parity.value, LineWords::ParityName(parity.value)}, {}};
}

Checked<std::optional<SettingChange>> ModuleRate(const QString &text)
{
    if (text.isEmpty())
        return {};
    // The rate as the module's list writes it: "+9600" or "09600" is not.
    bool numeric = false;
    const int32_t rate = text.toInt(&numeric);
    // Converting the number back must give the text exactly, so "+9600", "09600" and " 9600" are
    // all refused before the module's list is consulted.
    const bool listed = numeric && QString::number(rate) == text;
    const auto code = listed ? LineWords::ModuleRateCode(rate) : std::nullopt;
    if (!code)
        return Refused<std::optional<SettingChange>>(
            QStringLiteral("--to-baud \"%1\" is not a rate of the module (%2)")
                .arg(text, LineWords::ModuleRateNames()));
    return {SettingChange{*code, rate, text}, {}};
}

Checked<HundredthsBand> Band(const QString &text)
{
    // One refusal covers every way the band can be wrong.
    const Checked<HundredthsBand> refused = Refused<HundredthsBand>(
        Quoted(QStringLiteral("--band"), text) +
        QStringLiteral(" is not LOW:HIGH in degC with LOW <= HIGH (-327.68 to 327.67)"));
    const QStringList ends = text.split(QLatin1Char(':'));
    if (ends.size() != 2)
        return refused;
    const auto low = Module1::DecimalFromText(ends[0]);
    const auto high = Module1::DecimalFromText(ends[1]);
    if (!low || !high)
        return refused;
    if (std::fabs(*low) > 327.68 || std::fabs(*high) > 327.68 || *low > *high)
        return refused;
    // Both ends become hundredths rounded half to even: "-5:25" gives -500 and 2500.
    return {HundredthsBand{static_cast<int>(Module1::RoundHalfEven(*low * 100.0)),
                           static_cast<int>(Module1::RoundHalfEven(*high * 100.0))},
            {}};
}

Checked<std::vector<PortChoice>> PortList(const QString &text, HostSystem system)
{
    if (text.isEmpty())
        return {};
    std::vector<PortChoice> ports;
    for (const QString &item : text.split(QLatin1Char(','))) {
        // Items are trimmed before matching, but a refusal quotes the item as given.
        auto port = ChoosePort(item.trimmed());
        if (!port)
            return Refused<std::vector<PortChoice>>(
                PortRefusal(QStringLiteral("--ports item"), item, system));
        ports.push_back(std::move(*port));
    }
    return {std::move(ports), {}};
}

Checked<std::vector<int32_t>> RateList(const QString &text)
{
    // An empty list means the default scan rates, not an empty list.
    if (text.isEmpty())
        return {DefaultScanRates(), {}};
    std::vector<int32_t> rates;
    for (const QString &item : text.split(QLatin1Char(','))) {
        const Checked<int32_t> rate = LineRate(QStringLiteral("--bauds item"), item);
        if (!rate.refusal.isEmpty())
            return Refused<std::vector<int32_t>>(rate.refusal);
        rates.push_back(rate.value);
    }
    return {std::move(rates), {}};
}

std::vector<int32_t> DefaultScanRates()
{
    return {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
}

Checked<double> Seconds(const QString &what, const QString &text)
{
    const auto value = Module1::DecimalFromText(text);
    // Zero is refused here, unlike Pause, and the upper limit is one day.
    if (value && *value > 0 && *value <= 86400)
        return {*value, {}};
    return Refused<double>(Quoted(what, text) +
                           QStringLiteral(" is not a number of seconds (above 0 to 86400)"));
}

Checked<double> Pause(const QString &what, const QString &text)
{
    const auto value = Module1::DecimalFromText(text);
    if (value && *value >= 0 && *value <= 86400)
        return {*value, {}};
    return Refused<double>(Quoted(what, text) +
                           QStringLiteral(" is not a number of seconds (0 to 86400)"));
}

Checked<int> Hundredths(const QString &what, const QString &text, int low, int high)
{
    const auto value = Module1::DecimalFromText(text);
    // `low` and `high` are in hundredths; "21.5" becomes 2150 and is then checked against them.
    const double hundredths = value ? Module1::RoundHalfEven(*value * 100.0) : 0.0;
    if (value && hundredths >= low && hundredths <= high)
        return {static_cast<int>(hundredths), {}};
    return Refused<int>(Quoted(what, text) + QStringLiteral(" is not a temperature in degC "
                                                            "(%1 to %2, 0.01 steps)")
                                                 .arg(low / 100.0, 0, 'f', 2)
                                                 .arg(high / 100.0, 0, 'f', 2));
}

Checked<std::vector<int>> ChannelList(const QString &text)
{
    Checked<std::vector<int>> channels = StationList(QStringLiteral("--channels"), text, 1);
    // The list is sorted, so back() is the highest channel; a list accepted by StationList is
    // never empty, and a refused one never reaches back() because the refusal is tested first.
    std::sort(channels.value.begin(), channels.value.end());
    if (channels.refusal.isEmpty() && channels.value.back() <= 8)
        return channels;
    // Any fault, a station-list one included, gets this one channel wording.
    return Refused<std::vector<int>>(
        Quoted(QStringLiteral("--channels"), text) +
        QStringLiteral(" is not a list of channels 1 to 8 and ranges (e.g. 1-8 or 1,3,5-7), "
                       "none twice"));
}

namespace {

// "2026-12-13", "2026-12-13T23:59", "...:30", "...:30.250", each time with
// an optional zone, "Z" or "+08:00".
const QRegularExpression kTimeBound(QStringLiteral(
    "^(\\d{4})-(\\d{2})-(\\d{2})(?:T(\\d{2}):(\\d{2})(?::(\\d{2})(?:[.,](\\d{1,9}))?)?"
    "(Z|[+-]\\d{2}:\\d{2})?)?$"));

// The zone of a time bound's text, UTC or its offset; nothing when the
// offset is out of range.
std::optional<QTimeZone> ZoneOf(const QString &zone)
{
    // Offsets of up to 14 hours and 59 minutes pass: "+08:00" gives 28800 seconds and "-05:30"
    // gives -19800.
    if (zone == QLatin1String("Z"))
        return QTimeZone::utc();
    const int hours = zone.mid(1, 2).toInt();
    const int minutes = zone.mid(4, 2).toInt();
    if (hours > 14 || minutes > 59)
        return std::nullopt;
    const int seconds =
        (hours * 3600 + minutes * 60) * (zone.startsWith(QLatin1Char('-')) ? -1 : 1);
    return QTimeZone(seconds);
}

// A date stands for its first moment (since) or its last (until), in local
// time; a time for itself, local unless it gives its zone.
Checked<std::optional<QDateTime>> TimeBound(const QString &option, const QString &text, bool end)
{
    const QRegularExpressionMatch match = kTimeBound.match(text);
    // A date that cannot exist, such as month 13, makes an invalid QDate and leads to the refusal.
    const QDate date =
        match.hasMatch()
            ? QDate(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt())
            : QDate();
    QDateTime bound;
    // A date with no time becomes the start or the end of that day in local time.
    if (date.isValid() && !match.hasCaptured(4)) {
        bound = end ? date.endOfDay() : date.startOfDay();
    } else if (date.isValid()) {
        // The fraction is cut or padded to milliseconds: "25" gives 250 and "123456" gives 123;
        // missing seconds or fraction read as 0.
        const int milliseconds =
            match.captured(7).leftJustified(3, QLatin1Char('0')).left(3).toInt();
        const QTime time(match.captured(4).toInt(), match.captured(5).toInt(),
                         match.captured(6).toInt(), milliseconds);
        const QString zoneText = match.captured(8);
        const std::optional<QTimeZone> zone = ZoneOf(zoneText);
        // A time without a zone is local; an invalid time, or a zone ZoneOf rejects, leaves the
        // bound invalid and refused.
        if (time.isValid() && zoneText.isEmpty())
            bound = QDateTime(date, time);
        else if (time.isValid() && zone)
            bound = QDateTime(date, time, *zone);
    }
    if (bound.isValid())
        return {bound, {}};
    return Refused<std::optional<QDateTime>>(
        Quoted(option, text) +
        QStringLiteral(" is not a date or time (2026-12-13, 2026-12-13T14:00, "
                       "2026-12-13T14:00:30, 2026-12-13T14:00+08:00, 2026-12-13T06:00Z)"));
}

} // namespace

Checked<std::optional<QDateTime>> Since(const QString &text)
{
    return TimeBound(QStringLiteral("--since"), text, false);
}

Checked<std::optional<QDateTime>> Until(const QString &text)
{
    return TimeBound(QStringLiteral("--until"), text, true);
}

// Only these three texts pass, matched exactly.
Checked<QString> RecordedCommand(const QString &text)
{
    if (text == QLatin1String("check") || text == QLatin1String("calibrate") ||
        text == QLatin1String("console calibrate"))
        return {text, {}};
    return Refused<QString>(Quoted(QStringLiteral("--command"), text) +
                            QStringLiteral(" is not check, calibrate or \"console calibrate\""));
}

Checked<std::optional<bool>> Verdict(const QString &text)
{
    // "pass" gives true and "fail" gives false; any other text is refused.
    if (text == QLatin1String("pass") || text == QLatin1String("fail"))
        return {text == QLatin1String("pass"), {}};
    return Refused<std::optional<bool>>(Quoted(QStringLiteral("--verdict"), text) +
                                        QStringLiteral(" is not pass or fail"));
}

} // namespace Values
