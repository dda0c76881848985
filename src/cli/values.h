#pragma once

#include "moduleline.h"
#include "report.h"

#include <QString>
#include <optional>
#include <vector>

// Checking the tool's argument values. Each gives nothing and sets `error`
// to a line naming the value and the range when the text does not fit.
namespace Values {

std::optional<int> WholeNumber(const QString &what, const QString &text, int low, int high,
                               QString &error);
std::optional<OutputFormat> Format(const QString &text, QString &error);
std::optional<int> Parity(const QString &what, const QString &text, QString &error);
// 0: one stop bit, 1: two.
std::optional<int> StopBits(const QString &what, const QString &text, QString &error);
// A rate the serial layer can set.
std::optional<int32_t> LineRate(const QString &what, const QString &text, QString &error);
// 1 to 8, or "all" (0).
std::optional<int> Channel(const QString &text, QString &error);
// "LOW:HIGH" in degrees, as hundredths, LOW <= HIGH.
std::optional<std::pair<int, int>> Band(const QString &text, QString &error);
// Comma-separated rates the serial layer can set.
std::optional<std::vector<int32_t>> RateList(const QString &text, QString &error);
// A number of seconds above 0.
std::optional<double> Seconds(const QString &what, const QString &text, QString &error);

} // namespace Values
