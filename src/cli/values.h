#pragma once

#include "portchoice.h"
#include "report.h"

#include "core/hostsystem.h"

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

// A value from the command line: what its text means, or, when the text does
// not fit, the line that names the value and what it may be. Values are
// checked when the command line is read and refused afterwards, in a fixed
// order, so that help and usage errors of the command line itself come
// first whatever else is wrong.
template <typename T>
struct Checked {
    T value{};
    QString refusal; // empty when the text fits
};

// A line setting for the module: its code there, what the PC's line takes
// to meet it (a rate, a parity or stop bits) and the words for the result.
struct SettingChange {
    int code = 0;
    int32_t pcValue = 0;
    QString text;
};

// Temperatures in hundredths of a degree, both ends included.
struct HundredthsBand {
    int low = 0;
    int high = 0;
};

// Turning the text of an argument into its value. The `what` of a function
// names the argument in its refusal ("-a", "--timeout"). Where a value may
// be left out, empty text means that it was.
namespace Values {

Checked<int> WholeNumber(const QString &what, const QString &text, int low, int high);
Checked<OutputFormat> Format(const QString &text);
Checked<int> Parity(const QString &what, const QString &text);
// 0: one stop bit, 1: two.
Checked<int> StopBits(const QString &what, const QString &text);
// A rate the serial layer can set.
Checked<int32_t> LineRate(const QString &what, const QString &text);
Checked<std::optional<int32_t>> OptionalLineRate(const QString &what, const QString &text);
// COMn or an absolute device path (on Windows COM1 to COM256); a refusal
// names the ports of `system`.
Checked<std::optional<PortChoice>> Port(const QString &text, HostSystem system = kHostSystem);
// 1 to 8, or "all" (0).
Checked<int> Channel(const QString &text);
// A B value as the register word: a whole number from 1 to 65535, as the
// module keeps it (unsigned).
constexpr int kLowestBValue = 1;
constexpr int kHighestBValue = 65535;
Checked<uint16_t> BValueWord(const QString &text);
// B values outside the NTC thermistors' 1000 to 10000 K are refused unless
// forced; the refusal, or empty text.
constexpr int kLowestPlausibleB = 1000;
constexpr int kHighestPlausibleB = 10000;
QString BValueRefusal(uint16_t word, bool force);
// An offset in degrees as the register word (hundredths, signed).
Checked<uint16_t> OffsetWord(const QString &text);
// Offsets beyond ±10.00 °C (the console's hint for the box) are refused
// unless forced; the refusal, or empty text.
constexpr int kOffsetLimitHundredths = 1000;
QString OffsetRefusal(uint16_t word, bool force);
// An offset typed with more than hundredths, which the module would get
// rounded, is refused unless forced; the refusal, or empty text.
QString OffsetDecimalsRefusal(const QString &text, uint16_t word, bool force);
// The module's stop bits, parity and rate to write.
Checked<std::optional<SettingChange>> ModuleStop(const QString &text);
Checked<std::optional<SettingChange>> ModuleParity(const QString &text);
Checked<std::optional<SettingChange>> ModuleRate(const QString &text);
// "LOW:HIGH" in degrees, LOW <= HIGH.
Checked<HundredthsBand> Band(const QString &text);
// Comma-separated ports; none given means every port of the port map.
Checked<std::vector<PortChoice>> PortList(const QString &text, HostSystem system = kHostSystem);
// Comma-separated rates the serial layer can set; none given means
// DefaultScanRates().
Checked<std::vector<int32_t>> RateList(const QString &text);
std::vector<int32_t> DefaultScanRates();
// Station addresses from `low` to 247 as a comma-separated list of
// addresses and ranges ("1,3,5-9"), in the order given, none named twice;
// 0 (broadcast) only alone.
Checked<std::vector<int>> StationList(const QString &what, const QString &text, int low);
// A number of seconds above 0.
Checked<double> Seconds(const QString &what, const QString &text);
// A number of seconds from 0 on.
Checked<double> Pause(const QString &what, const QString &text);
// Degrees as hundredths, from `low` to `high` hundredths.
Checked<int> Hundredths(const QString &what, const QString &text, int low, int high);
// Channels 1 to 8 as a list of channels and ranges ("1,3,5-8"), none twice;
// in ascending order.
Checked<std::vector<int>> ChannelList(const QString &text);
// A date ("2026-12-13": since its first moment, until its last, local
// time) or a time ("2026-12-13T14:00", "...T14:00:30.5"; local unless it
// gives its zone, "Z" or "+08:00").
Checked<std::optional<QDateTime>> Since(const QString &text);
Checked<std::optional<QDateTime>> Until(const QString &text);
// check or calibrate: the commands that keep records.
Checked<QString> RecordedCommand(const QString &text);
// pass or fail.
Checked<std::optional<bool>> Verdict(const QString &text);

} // namespace Values
