#include "values.h"

#include "core/linesettings.h"
#include "protocol/module1.h"
#include "serial/global.h"

#include <cmath>

namespace Values {

namespace {

QString Quoted(const QString &what, const QString &text)
{
    return QStringLiteral("%1 \"%2\"").arg(what, text);
}

} // namespace

std::optional<int> WholeNumber(const QString &what, const QString &text, int low, int high,
                               QString &error)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok) {
        error = Quoted(what, text) +
                QStringLiteral(" is not a whole number (%1 to %2)").arg(low).arg(high);
        return std::nullopt;
    }
    if (value < low || value > high) {
        error =
            Quoted(what, text) + QStringLiteral(" is out of range (%1 to %2)").arg(low).arg(high);
        return std::nullopt;
    }
    return value;
}

std::optional<OutputFormat> Format(const QString &text, QString &error)
{
    if (text == QLatin1String("table"))
        return OutputFormat::Table;
    if (text == QLatin1String("json"))
        return OutputFormat::Json;
    if (text == QLatin1String("csv"))
        return OutputFormat::Csv;
    error = Quoted(QStringLiteral("--format"), text) +
            QStringLiteral(" is not a format (table, json or csv)");
    return std::nullopt;
}

std::optional<int> Parity(const QString &what, const QString &text, QString &error)
{
    if (const auto parity = LineWords::ParityCode(text))
        return parity;
    error = Quoted(what, text) + QStringLiteral(" is not a parity (none, odd or even)");
    return std::nullopt;
}

std::optional<int> StopBits(const QString &what, const QString &text, QString &error)
{
    if (const auto stopBits = LineWords::PcStopBits(text))
        return stopBits;
    error = Quoted(what, text) + QStringLiteral(" is not a number of stop bits (1 or 2)");
    return std::nullopt;
}

std::optional<int32_t> LineRate(const QString &what, const QString &text, QString &error)
{
    bool ok = false;
    const int rate = text.trimmed().toInt(&ok);
    if (ok && rate > 0 && Global::BaudCode(rate) >= 0)
        return rate;
    error = Quoted(what, text) +
            QStringLiteral(" is not a rate the serial line can set (300 600 1200 2400 4800 9600 "
                           "19200 38400 57600 115200 ...)");
    return std::nullopt;
}

std::optional<int> Channel(const QString &text, QString &error)
{
    if (text.toLower() == QLatin1String("all"))
        return 0;
    QString rangeError;
    const auto channel = WholeNumber(QStringLiteral("channel"), text, 1, 8, rangeError);
    if (!channel)
        error = Quoted(QStringLiteral("channel"), text) + QStringLiteral(" is not 1 to 8 or all");
    return channel;
}

std::optional<std::pair<int, int>> Band(const QString &text, QString &error)
{
    const QStringList ends = text.split(QLatin1Char(':'));
    error = Quoted(QStringLiteral("--band"), text) +
            QStringLiteral(" is not LOW:HIGH in degC with LOW <= HIGH (-327.68 to 327.67)");
    if (ends.size() != 2)
        return std::nullopt;
    const auto low = Module1::DecimalFromText(ends[0]);
    const auto high = Module1::DecimalFromText(ends[1]);
    if (!low || !high || std::fabs(*low) > 327.68 || std::fabs(*high) > 327.68 || *low > *high)
        return std::nullopt;
    error.clear();
    return std::make_pair(static_cast<int>(Module1::RoundHalfEven(*low * 100.0)),
                          static_cast<int>(Module1::RoundHalfEven(*high * 100.0)));
}

std::optional<std::vector<int32_t>> RateList(const QString &text, QString &error)
{
    std::vector<int32_t> rates;
    for (const QString &item : text.split(QLatin1Char(','))) {
        const auto rate = LineRate(QStringLiteral("--bauds item"), item, error);
        if (!rate)
            return std::nullopt;
        rates.push_back(*rate);
    }
    return rates;
}

std::optional<double> Seconds(const QString &what, const QString &text, QString &error)
{
    const auto value = Module1::DecimalFromText(text);
    if (value && *value > 0 && *value <= 86400)
        return *value;
    error = Quoted(what, text) + QStringLiteral(" is not a number of seconds (above 0 to 86400)");
    return std::nullopt;
}

} // namespace Values
