/*
 * Parses a CSV file of readings held in memory, line by line, as views into its bytes.
 * ReadReadingRows notes what "#" info lines say, takes the first other line as the header and maps
 * its column names to indices, then hands each later line to a RowReader. RowReader filters by
 * station, parses the time and the channel values, and calls onRow for each row that reads; the
 * loop counts the rest as damaged. RowReader holds references to the columns, the info divisor and
 * the ReadBackFile, so a "# resolution:" line after the header still applies to the rows that
 * follow it.
 */
#include "readingrowreader.h"

#include "readingrecord.h"

#include <QDateTime>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kNoColumn = -1;
// The widest offset from UTC any zone has (UTC+14:00, UTC-12:00).
constexpr int kWidestOffsetMinutes = 14 * 60;
// A longer line is no row of readings (the console's longest is about 100
// bytes, one of `krt660 watch` with a long station name a few hundred).
constexpr size_t kLongestLine = 64 * 1024;

// Holds the index of each column in a split line, or kNoColumn where the header lacks it.
// ColumnsOf requires time and all channels; port, station and status are optional.
struct Columns {
    int time = kNoColumn;
    int port = kNoColumn;
    int station = kNoColumn;
    int status = kNoColumn;
    std::array<int, TemperatureReading::kChannels> channels{};
};

// Strips spaces and tabs at both ends and a carriage return at the end, so CRLF lines and padded
// fields compare equal to plain ones.
std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// Fields of one line; a quoted field is given without its quotes.
void SplitFields(std::string_view line, std::vector<std::string_view> &fields)
{
    // The vector is reused across lines so its storage is not rebuilt for each row; each view
    // points into `line`.
    fields.clear();
    size_t at = 0;
    while (true) {
        // A field counts as quoted only when the quote is its very first byte; a space before the
        // quote makes it an unquoted field, split at the next comma.
        if (at < line.size() && line[at] == '"') {
            size_t close = at + 1;
            // A doubled quote is stepped over as a pair, so it stays inside the field and is left
            // doubled in the view. A quote not followed by another closes the field.
            while (close < line.size() &&
                   (line[close] != '"' || (close + 1 < line.size() && line[close + 1] == '"')))
                close += line[close] == '"' ? 2 : 1;
            // An unclosed quote takes the rest of the line as the field.
            fields.push_back(line.substr(at + 1, std::min(close, line.size()) - at - 1));
            // Anything between the closing quote and the next comma is dropped. Searching from the
            // line's end gives npos, which ends the line.
            at = line.find(',', close);
        } else {
            const size_t comma = line.find(',', at);
            fields.push_back(Trimmed(line.substr(
                at, comma == std::string_view::npos ? std::string_view::npos : comma - at)));
            // A trailing comma leaves `at` at the line's end, so one more, empty field is pushed:
            // "a," gives two fields.
            at = comma;
        }
        if (at == std::string_view::npos)
            return;
        ++at;
    }
}

std::optional<Columns> ColumnsOf(const std::vector<std::string_view> &header)
{
    Columns columns;
    columns.channels.fill(kNoColumn);
    // Names not known here, such as command and unit, are ignored. When a name repeats, the later
    // column wins.
    for (size_t i = 0; i < header.size(); ++i) {
        const std::string_view name = header[i];
        const int index = static_cast<int>(i);
        if (name == ReadingColumns::kTime)
            columns.time = index;
        else if (name == ReadingColumns::kPort)
            columns.port = index;
        else if (name == ReadingColumns::kStation)
            columns.station = index;
        else if (name == ReadingColumns::kStatus)
            columns.status = index;
        else if (const std::optional<int> channel = ReadingColumns::ChannelOf(name))
            columns.channels[static_cast<size_t>(*channel)] = index;
    }
    if (columns.time == kNoColumn)
        return std::nullopt;
    for (int column : columns.channels) {
        if (column == kNoColumn)
            return std::nullopt;
    }
    return columns;
}

bool ReadDigits(std::string_view text, size_t at, size_t count, int &value)
{
    if (at + count > text.size())
        return false;
    value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int year, int month, int day)
{
    // The year is counted from March so that a leap day falls at its end, and 400-year eras of
    // 146097 days keep the division right for negative years. For 1970-01-01 this gives year 1969,
    // era 4, yearOfEra 369, dayOfYear 306 and dayOfEra 135080, and 4 × 146097 + 135080 − 719468 =
    // 0.
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

bool IsLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month)
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// "2026-12-12T14:03:05.000+08:00" (a space for the T, no milliseconds, "Z"
// or no offset, which is local time, are taken too) as ms since the epoch.
std::optional<int64_t> ParseTime(std::string_view text)
{
    int year, month, day, hour, minute, second;
    // The length check guards every fixed index up to the seconds. The separators and digits must
    // then sit exactly where the example puts them.
    if (text.size() < 19 || !ReadDigits(text, 0, 4, year) || text[4] != '-' ||
        !ReadDigits(text, 5, 2, month) || text[7] != '-' || !ReadDigits(text, 8, 2, day) ||
        (text[10] != 'T' && text[10] != ' ') || !ReadDigits(text, 11, 2, hour) || text[13] != ':' ||
        !ReadDigits(text, 14, 2, minute) || text[16] != ':' || !ReadDigits(text, 17, 2, second))
        return std::nullopt;
    // Days are checked against the calendar, so 2025-02-29 fails while 2024-02-29 passes.
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 60)
        return std::nullopt;
    size_t at = 19;
    int milliseconds = 0;
    if (at < text.size() && text[at] == '.') {
        // Each further digit is worth a tenth of the one before. From the fourth digit on the
        // scale is 0, so ".1234" gives 123 ms and the extra digits are ignored.
        int scale = 100;
        for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, scale /= 10)
            milliseconds += (text[at] - '0') * scale;
    }
    // This is the wall-clock time counted as if it were UTC; the offset below moves it to the true
    // instant.
    const int64_t wall = ((DaysFromCivil(year, month, day) * 24 + hour) * 60 + minute) * 60000LL +
                         second * 1000LL + milliseconds;
    const std::string_view zone = text.substr(at);
    if (zone.empty()) {
        const QDateTime local(QDate(year, month, day), QTime(hour, minute, second, milliseconds));
        if (!local.isValid())
            return std::nullopt;
        return local.toMSecsSinceEpoch();
    }
    if (zone == "Z")
        return wall;
    int offsetHours, offsetMinutes;
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') ||
        !ReadDigits(zone, 1, 2, offsetHours) || zone[3] != ':' ||
        !ReadDigits(zone, 4, 2, offsetMinutes) || offsetMinutes > 59 ||
        offsetHours * 60 + offsetMinutes > kWidestOffsetMinutes)
        return std::nullopt;
    const int64_t offsetMs = (offsetHours * 60LL + offsetMinutes) * 60000LL;
    // A zone ahead of UTC is subtracted, so 14:03 at +08:00 is 06:03 UTC.
    return zone[0] == '+' ? wall - offsetMs : wall + offsetMs;
}

struct ParsedValue {
    float degrees = 0;    // raw / divisor in single precision, as the console holds it
    int64_t mantissa = 0; // the digits without sign or point
    bool negative = false;
    int decimals = 0;
};

// "25.10", "-5.0", "100": hundredths are the finest the module reports.
std::optional<ParsedValue> ParseValue(std::string_view text)
{
    static constexpr float kScale[] = {1, 10, 100};
    ParsedValue parsed;
    size_t at = 0;
    parsed.negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+'))
        ++at;
    int digits = 0;
    int decimals = -1;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        // Only the first point counts as a point. A second one falls through to the digit check
        // and fails, so "1.2.3" does not read.
        if (c == '.' && decimals < 0) {
            decimals = 0;
            continue;
        }
        // Fifteen digits keep the mantissa below 10^15, so multiplying it later by a divisor of
        // 100 stays inside int64.
        if (c < '0' || c > '9' || digits >= 15)
            return std::nullopt;
        parsed.mantissa = parsed.mantissa * 10 + (c - '0');
        ++digits;
        if (decimals >= 0)
            ++decimals;
    }
    if (digits == 0 || decimals > 2)
        return std::nullopt;
    parsed.decimals = std::max(decimals, 0);
    // For "-5.0": mantissa 50 with one decimal gives 50 / 10 = 5, which is then negated to -5.
    const float magnitude = static_cast<float>(parsed.mantissa) / kScale[parsed.decimals];
    parsed.degrees = parsed.negative ? -magnitude : magnitude;
    return parsed;
}

// Whether the module can report the value: a signed 16-bit register over
// `divisor`, so -3276.8 to 3276.7 in tenths, -327.68 to 327.67 in hundredths.
bool WithinModuleRange(const ParsedValue &value, int divisor)
{
    int64_t scale = 1;
    for (int i = 0; i < value.decimals; ++i)
        scale *= 10;
    // A negative value may reach 32768 raw, one more than a positive value, as int16 allows.
    const int64_t largestRaw = value.negative ? -int64_t(std::numeric_limits<int16_t>::min())
                                              : std::numeric_limits<int16_t>::max();
    // Compares mantissa / 10^decimals with largestRaw / divisor, cross-multiplied to stay in
    // integers. "327.68" in hundredths is 32768 × 100 against 32767 × 100 and is refused;
    // "-327.68" is 3276800 against 3276800 and is kept.
    return value.mantissa * divisor <= largestRaw * scale;
}

QString Text(std::string_view bytes)
{
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// "# key:"
std::string InfoPrefix(std::string_view key)
{
    return std::string(ReadingRecord::kInfoMark) + ' ' + std::string(key) + ':';
}

// "5 s": whole seconds, one to a day; 0 for anything else.
int64_t IntervalMsOf(std::string_view text)
{
    constexpr int64_t kLongestSeconds = 86400;
    const size_t unit = text.find(" s");
    // The digits must fill the text up to a final " s", so " s" alone, "5s" and "5 sec" all give
    // 0.
    if (unit == 0 || unit == std::string_view::npos || unit + 2 != text.size())
        return 0;
    int64_t seconds = 0;
    for (const char digit : text.substr(0, unit)) {
        if (digit < '0' || digit > '9' || seconds > kLongestSeconds)
            return 0;
        seconds = seconds * 10 + (digit - '0');
    }
    return seconds >= 1 && seconds <= kLongestSeconds ? seconds * 1000 : 0;
}

// What a "# key: value" line of the console's record says; `divisor`
// from "# resolution: 0.1 °C" (10) or "0.01 °C" (100).
void ReadInfoLine(std::string_view line, ReadBackFile &file, int &divisor)
{
    static const std::string kPort = InfoPrefix(ReadingRecord::kPortKey);
    static const std::string kStation = InfoPrefix(ReadingRecord::kStationKey);
    static const std::string kInterval = InfoPrefix(ReadingRecord::kIntervalKey);
    static const std::string kResolution = InfoPrefix(ReadingRecord::kResolutionKey);
    const auto valueAfter = [line](const std::string &prefix) {
        return Trimmed(line.substr(prefix.size()));
    };
    if (line.substr(0, kPort.size()) == kPort) {
        file.port = Text(valueAfter(kPort));
    } else if (line.substr(0, kStation.size()) == kStation) {
        file.station = Text(valueAfter(kStation));
    } else if (line.substr(0, kInterval.size()) == kInterval) {
        file.intervalMs = IntervalMsOf(valueAfter(kInterval));
    } else if (line.substr(0, kResolution.size()) == kResolution) {
        const std::string_view step = valueAfter(kResolution);
        divisor = step.substr(0, 4) == "0.01" ? 100 : step.substr(0, 3) == "0.1" ? 10 : 0;
    }
}

class RowReader {
public:
    // `infoDivisor`: the resolution a "#" line gave, 0 while none did.
    RowReader(const Columns &columns, int headerFields, const int &infoDivisor, ReadBackFile &file,
              const std::function<void(const ReadBackRow &row)> &onRow)
        : m_columns(columns)
        , m_headerFields(headerFields)
        , m_infoDivisor(infoDivisor)
        , m_file(file)
        , m_onRow(onRow)
    {
    }

    // False when the row does not read: a field missing, a bad time, a value
    // that is no number or one the module cannot report.
    bool Read(const std::vector<std::string_view> &fields, const QString &wantedStation)
    {
        // Every column index is below the header's field count, so this check keeps every later
        // fields[] access in range. Extra fields are allowed.
        if (static_cast<int>(fields.size()) < m_headerFields)
            return false;
        // Rows of other stations are left out before their time is parsed, and they do not count
        // as damaged.
        if (m_columns.station != kNoColumn && !KeepStation(fields, wantedStation))
            return true;
        const std::optional<int64_t> time = ParseTime(fields[static_cast<size_t>(m_columns.time)]);
        if (!time)
            return false;
        ReadBackRow row;
        row.msSinceEpoch = *time;
        row.values.fill(std::numeric_limits<float>::quiet_NaN());
        // The widest decimals are kept in a local and stored only when the whole row reads, so a
        // row refused midway does not widen the resolution.
        int mostDecimals = m_mostDecimals;
        for (int channel = 0; channel < TemperatureReading::kChannels; ++channel) {
            const std::string_view field =
                fields[static_cast<size_t>(m_columns.channels[static_cast<size_t>(channel)])];
            if (field.empty())
                continue;
            if (field == ReadingRow::kOpen) {
                // Bit n stands for channel n, so "open" in CH3 sets 0x04.
                row.openMask |= static_cast<uint8_t>(1u << channel);
                continue;
            }
            const std::optional<ParsedValue> value = ParseValue(field);
            // A bad or out-of-range value damages the whole row, not only its own channel.
            if (!value || !WithinModuleRange(*value, DivisorOf(*value)))
                return false;
            mostDecimals = std::max(mostDecimals, value->decimals);
            row.values[static_cast<size_t>(channel)] = value->degrees;
        }
        m_mostDecimals = mostDecimals;
        if (m_columns.port != kNoColumn && m_file.port.isEmpty())
            m_file.port = Text(fields[static_cast<size_t>(m_columns.port)]);
        row.status = StatusOf(fields);
        ++m_file.rows;
        m_onRow(row);
        return true;
    }

    // The resolution the values were written with: tenths when none has
    // more than one decimal, hundredths otherwise.
    int DivisorOfValues() const { return m_mostDecimals == 1 ? 10 : 100; }

    bool HasStation(const QString &station) const { return m_stations.contains(station); }

private:
    // The "#" line's resolution, else the one the value's decimals show.
    int DivisorOf(const ParsedValue &value) const
    {
        // A "#" resolution line overrides the decimals. Without one, "25.1" and "25" are checked
        // in tenths and "25.10" in hundredths.
        if (m_infoDivisor != 0)
            return m_infoDivisor;
        return value.decimals <= 1 ? 10 : 100;
    }

    std::optional<ReadStatus> StatusOf(const std::vector<std::string_view> &fields) const
    {
        if (m_columns.status == kNoColumn)
            return std::nullopt;
        return ReadStatusFromText(fields[static_cast<size_t>(m_columns.status)]);
    }

    // Notes the row's station; whether the row is the chosen station's.
    bool KeepStation(const std::vector<std::string_view> &fields, const QString &wantedStation)
    {
        const std::string_view station = fields[static_cast<size_t>(m_columns.station)];
        // Consecutive rows usually share a station, so the QString and the set lookup are redone
        // only when the field's bytes change. The cached view stays valid as long as `text` does.
        if (station != m_lastStation) {
            m_lastStation = station;
            m_lastStationText = Text(station);
            if (!m_stations.contains(m_lastStationText)) {
                m_stations.insert(m_lastStationText);
                m_file.stations << m_lastStationText;
            }
        }
        // The header cleared this, so the first row to reach here sets it: to the station asked
        // for, or else to this row's station.
        if (m_file.station.isEmpty())
            m_file.station = wantedStation.isEmpty() ? m_lastStationText : wantedStation;
        return m_lastStationText == m_file.station;
    }

    // These refer to locals of ReadReadingRows. The reader lives no longer than they do, and
    // `columns` is not reassigned after the reader is built.
    const Columns &m_columns;
    const int m_headerFields;
    const int &m_infoDivisor;
    ReadBackFile &m_file;
    const std::function<void(const ReadBackRow &row)> &m_onRow;
    QSet<QString> m_stations;             // those of m_file.stations, to look up
    // Lines are split at '\n', so no field can equal this, and the first row always counts as a
    // new station.
    std::string_view m_lastStation{"\n"}; // no station looks like this
    QString m_lastStationText;
    int m_mostDecimals = 0;
};

} // namespace

bool ReadReadingRows(const QByteArray &text, const QString &station,
                     const std::function<void(const ReadBackRow &row)> &onRow, ReadBackFile *file,
                     QString *error, const std::atomic_bool *stop)
{
    *file = ReadBackFile();
    std::string_view rest(text.constData(), static_cast<size_t>(text.size()));
    // A leading UTF-8 byte-order mark is dropped before the first line is read.
    if (rest.substr(0, 3) == "\xEF\xBB\xBF")
        rest.remove_prefix(3);
    std::optional<Columns> columns;
    std::optional<RowReader> reader;
    std::string_view headerLine;
    std::vector<std::string_view> fields;
    int lineNumber = 0;
    int infoDivisor = 0;
    const auto damaged = [file, &lineNumber] {
        if (file->damagedRows++ == 0)
            file->firstDamagedLine = lineNumber;
    };
    while (!rest.empty()) {
        // The flag is checked once per line. A stop leaves `file` holding what was read so far,
        // and the read fails with a cancel message.
        if (stop && stop->load(std::memory_order_relaxed)) {
            *error = QStringLiteral("已取消");
            return false;
        }
        const size_t end = rest.find('\n');
        const std::string_view line = Trimmed(rest.substr(0, end));
        rest.remove_prefix(end != std::string_view::npos ? end + 1 : rest.size());
        ++lineNumber;
        if (line.empty())
            continue;
        // Before the header, such a line can only fail as a header; after it, the line counts as a
        // damaged row.
        if (line.size() > kLongestLine) {
            if (!columns) {
                *error = QStringLiteral("第 %1 行不是记录的表头 (需要 time 和 CH1 到 CH8 列)")
                             .arg(lineNumber);
                return false;
            }
            damaged();
            continue;
        }
        // Info lines are read wherever they appear, so "#" lines that a later run appended after
        // rows still update the port, interval and resolution.
        if (line.substr(0, ReadingRecord::kInfoMark.size()) == ReadingRecord::kInfoMark) {
            ReadInfoLine(line, *file, infoDivisor);
            continue;
        }
        if (!columns) {
            SplitFields(line, fields);
            // The first line that is neither blank nor "#" must be the header; otherwise the whole
            // read fails at that line.
            columns = ColumnsOf(fields);
            if (!columns) {
                *error = QStringLiteral("第 %1 行不是记录的表头 (需要 time 和 CH1 到 CH8 列)")
                             .arg(lineNumber);
                return false;
            }
            headerLine = line;
            if (columns->station != kNoColumn)
                file->station.clear(); // the column decides, not a "#" line
            reader.emplace(*columns, static_cast<int>(fields.size()), infoDivisor, *file, onRow);
            continue;
        }
        // Only a line identical to the header after trimming is passed over.
        if (line == headerLine) // a file appended to by a later run
            continue;
        SplitFields(line, fields);
        if (!reader->Read(fields, station))
            damaged();
    }
    if (!columns) {
        *error = QStringLiteral("文件中没有记录的表头 (time, CH1 到 CH8)");
        return false;
    }
    // A station that was asked for but never seen in a station column fails the read instead of
    // returning no rows. Without a station column, the station asked for is ignored.
    if (!station.isEmpty() && columns->station != kNoColumn && !reader->HasStation(station)) {
        *error = QStringLiteral("文件中没有站号 %1 的记录").arg(station);
        return false;
    }
    // The divisor is decided after all rows, because the decimals of every value read count toward
    // it. A "#" resolution line wins over them.
    file->divisor = infoDivisor != 0 ? infoDivisor : reader->DivisorOfValues();
    // With no row read, the message names the first damaged line when there is one.
    if (file->rows == 0) {
        *error = file->damagedRows > 0
                     ? QStringLiteral("没有可读的行 (第 %1 行起损坏)").arg(file->firstDamagedLine)
                     : QStringLiteral("文件中没有读数");
        return false;
    }
    return true;
}
