/*
 * Turns readings into the text fields of a row and names the columns of the files of readings. One
 * table maps each ReadStatus to its word both ways, so ToText and ReadStatusFromText agree.
 * ReadingColumns builds header lists from the shared name constants, and ReadingRow formats a
 * reading's time, channels and status in the order of the console's record.
 */
#include "readingrow.h"

#include <array>
#include <cstdlib>

namespace {

struct StatusWord {
    ReadStatus status;
    std::string_view text;
};

// One row per status. ToText scans it by status and ReadStatusFromText by word, so a new status
// needs only a row here to be both written and read back.
constexpr std::array<StatusWord, 7> kStatusWords = {{
    {ReadStatus::Ok, "ok"},
    {ReadStatus::NoReply, "no reply"},
    {ReadStatus::Damaged, "damaged"},
    {ReadStatus::Exception, "exception"},
    {ReadStatus::Skipped, "skipped"},
    {ReadStatus::LineLost, "line lost"},
    {ReadStatus::Resumed, "resumed"},
}};

} // namespace

QString ToText(ReadStatus status)
{
    for (const StatusWord &word : kStatusWords) {
        if (word.status == status)
            return ReadingColumns::Name(word.text);
    }
    // A status with no row in the table gives an empty string.
    return QString();
}

std::optional<ReadStatus> ReadStatusFromText(std::string_view text)
{
    for (const StatusWord &word : kStatusWords) {
        // The match is byte for byte and case-sensitive, so "OK" or " ok" gives nothing.
        if (word.text == text)
            return word.status;
    }
    return std::nullopt;
}

namespace ReadingColumns {

QString Name(std::string_view name)
{
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

QString Channel(int index)
{
    return Name(kChannelPrefix) + QString::number(index + 1);
}

std::optional<int> ChannelOf(std::string_view name)
{
    // Exactly one character may follow the prefix, so "CH" and "CH10" are refused here.
    if (name.size() != kChannelPrefix.size() + 1 ||
        name.substr(0, kChannelPrefix.size()) != kChannelPrefix)
        return std::nullopt;
    // The character '1' is channel 0, so "CH3" gives '3' - '1' = 2. "CH0" gives -1, and a digit
    // past the last channel gives a value not below kChannels; both are refused below.
    const int channel = name.back() - '1';
    if (channel < 0 || channel >= TemperatureReading::kChannels)
        return std::nullopt;
    return channel;
}

QStringList Channels()
{
    QStringList channels;
    for (int i = 0; i < TemperatureReading::kChannels; ++i)
        channels << Channel(i);
    return channels;
}

QStringList ConsoleRecord()
{
    return QStringList{Name(kTime)} + Channels() + QStringList{Name(kStatus)};
}

QStringList ToolRow()
{
    return QStringList{Name(kTime), Name(kPort), Name(kStation), Name(kCommand), Name(kUnit)} +
           Channels() + QStringList{Name(kStatus)};
}

} // namespace ReadingColumns

namespace ReadingRow {

QString TimeText(const QDateTime &time)
{
    const QDateTime local = time.toLocalTime();
    const int offsetSeconds = local.offsetFromUtc();
    // Dividing the absolute value keeps the minutes right for negative offsets. An offset of
    // -12600 s gives 210 min, written "-03:30", and UTC+8 gives 28800 s, 480 min, "+08:00". A zero
    // offset is written "+00:00", never "Z".
    const int offsetMinutes = std::abs(offsetSeconds) / 60;
    return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
           (offsetSeconds < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
           QStringLiteral("%1:%2")
               .arg(offsetMinutes / 60, 2, 10, QLatin1Char('0'))
               .arg(offsetMinutes % 60, 2, 10, QLatin1Char('0'));
}

QString ChannelText(std::optional<double> degrees, bool open, int decimals)
{
    if (degrees)
        return QString::number(*degrees, 'f', decimals);
    return open ? ReadingColumns::Name(kOpen) : QString();
}

QString ChannelText(const TemperatureReading &reading, int channel)
{
    // The overload below writes a value first, so "open" appears only when Degrees gives no value.
    const bool open = reading.channels[static_cast<size_t>(channel)].state ==
                      TemperatureReading::State::SensorError;
    return ChannelText(reading.Degrees(channel), open,
                       TemperatureReading::DecimalsOf(reading.divisor));
}

QStringList Text::RecordFields() const
{
    return QStringList{time} + channels + QStringList{status};
}

Text Of(const TemperatureReading &reading, ReadStatus status)
{
    Text text{TimeText(reading.time), {}, ToText(status)};
    // Channels are appended in channel order, so channels[i] sits under Channel(i), as
    // ConsoleRecord lists them.
    for (int i = 0; i < TemperatureReading::kChannels; ++i)
        text.channels << ChannelText(reading, i);
    return text;
}

} // namespace ReadingRow
