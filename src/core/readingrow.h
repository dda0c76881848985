#pragma once

#include "temperaturereading.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <string_view>

// How a due read came out, as the status column of a reading row says it.
enum class ReadStatus : uint8_t {
    Ok,        // "ok": the reading
    NoReply,   // "no reply": none came in time
    Damaged,   // "damaged": a reply came, but not whole or not intact
    Exception, // "exception": the module refused the request
    Skipped,   // "skipped": due while the line was busy, or too late to go out
    LineLost,  // "line lost": the port went away
    Resumed,   // "resumed": the port is open again, the grid goes on
};

QString ToText(ReadStatus status);
// Nothing for a word that is no status.
std::optional<ReadStatus> ReadStatusFromText(std::string_view text);

// The columns of the files of readings, by name: the console's record
//   time,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,status
// and the CSV of `krt660 watch`
//   time,port,station,command,unit,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,status
namespace ReadingColumns {

inline constexpr std::string_view kTime = "time";
inline constexpr std::string_view kPort = "port";
inline constexpr std::string_view kStation = "station";
inline constexpr std::string_view kCommand = "command";
inline constexpr std::string_view kUnit = "unit";
inline constexpr std::string_view kStatus = "status";
// "CH1" to "CH8".
inline constexpr std::string_view kChannelPrefix = "CH";

QString Name(std::string_view name);
// "CH1" for 0.
QString Channel(int index);
// The channel a column holds ("CH3": 2); nothing for any other name.
std::optional<int> ChannelOf(std::string_view name);
QStringList Channels();
// The console's record.
QStringList ConsoleRecord();
// `krt660 watch`.
QStringList ToolRow();

} // namespace ReadingColumns

// The fields of one reading in a row: its time, ISO-8601 local time with
// milliseconds and the offset from UTC; each channel with every decimal of
// the run's resolution, "open" where the module marks an open sensor, empty
// where there is no value (a read without a reply, a skipped one); and the
// status word.
namespace ReadingRow {

// A sensor the module marks as open (its error mark).
inline constexpr std::string_view kOpen = "open";

QString TimeText(const QDateTime &time);
// The value with `decimals` decimals; else "open" when `open`; else empty.
QString ChannelText(std::optional<double> degrees, bool open, int decimals);
QString ChannelText(const TemperatureReading &reading, int channel);

struct Text {
    QString time;
    QStringList channels; // CH1 to CH8
    QString status;

    // In the order of the console's record.
    QStringList RecordFields() const;
};
Text Of(const TemperatureReading &reading, ReadStatus status);

} // namespace ReadingRow
