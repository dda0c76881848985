#pragma once

#include "csvfile.h"
#include "readingrow.h"
#include "temperaturereading.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>
#include <string_view>

// A monitoring run's readings as CSV, UTF-8 (with a byte-order mark when
// asked, for spreadsheets that guess the code page): a block of "#" lines
// that says what was measured, then a header row and one row per due read,
//   time,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,status
//   2026-12-12T14:03:05.000+08:00,25.10,25.00,open,...,ok
// stamped with the time its read was due. The row's fields are ReadingRow's:
// values in °C with every decimal of the run's resolution, "open" for a
// sensor the module marks as an error, empty where a read has no values
// (status other than "ok"). Each row is handed to the system at once (see
// CsvFile).
class ReadingRecord {
public:
    // What the "#" lines say.
    struct RunInfo {
        QString port;
        QString station;
        int intervalSeconds = 0;
        int divisor = 100;
        std::optional<int> randomNumber; // the module's identity, when read
        QString program;
        QDateTime start;
    };

    // Creates or truncates the file and writes the "#" lines and the header
    // row. False, with a reason, when it cannot.
    bool Open(const QString &path, const RunInfo &info, bool byteOrderMark, QString *error);
    // False once a write has failed (disk full, file gone); nothing more is
    // written after that, and ErrorText() says why.
    bool Write(const TemperatureReading &reading, ReadStatus status);
    QString ErrorText() const { return m_file.ErrorText(); }
    void Close() { m_file.Close(); }
    bool IsOpen() const { return m_file.IsOpen(); }
    QString Path() const { return m_file.Path(); }

    static QStringList InfoLines(const RunInfo &info);

    // The "#" lines: "# port: COM1". The trend chart reads back the port, the
    // station, the interval ("5 s") and the resolution ("0.01 °C" or
    // "0.1 °C").
    static constexpr std::string_view kInfoMark = "#";
    static constexpr std::string_view kPortKey = "port";
    static constexpr std::string_view kStationKey = "station";
    static constexpr std::string_view kIntervalKey = "interval";
    static constexpr std::string_view kResolutionKey = "resolution";
    static QString InfoLine(std::string_view key, const QString &value);
    // "5 s", "0.664 s".
    static QString IntervalText(int64_t intervalMs);
    // "0.01 °C" or "0.1 °C".
    static QString ResolutionText(int divisor);
    // This program's name and version: "krt660-console 1.1.0".
    static QString ProgramText();

private:
    CsvFile m_file;
};
