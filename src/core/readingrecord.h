#pragma once

#include "temperaturereading.h"

#include "csvfile.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

// Temperature readings as CSV, UTF-8: a header row, then one row per reading,
// its time first (after its station, when readings come from several),
//   [station,]time,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8[,unit][,status]
//   [3,]2026-12-12T14:03:05.120+08:00,25.1,25,,...[,0.1°C][,ok]
// A channel without a value (error mark, no data) is an empty field. Each
// row is handed to the system at once (see CsvFile).
class ReadingRecord {
public:
    struct Layout {
        bool fixedDecimals = false; // "25.10" rather than "25.1" as shown
        bool unitColumn = true;     // the reading's resolution
        bool statusColumn = false;  // how the read went, as the writer words it
        bool stationColumn = false; // which module the reading is from
    };

    explicit ReadingRecord(Layout layout);

    // Creates or truncates the file (or, with `append`, appends to it) and
    // writes the header unless the file already holds something. False, with
    // a reason, when it cannot; ErrorText() is empty unless the file opened
    // but its header could not be written.
    bool Open(const QString &path, bool append, QString *error);
    // False once a write has failed (disk full, file gone); nothing more is
    // written after that, and ErrorText() says why.
    bool Write(const TemperatureReading &reading, const QString &status = QString(),
               const QString &station = QString());
    QString ErrorText() const { return m_file.ErrorText(); }
    void Close() { m_file.Close(); }
    bool IsOpen() const { return m_file.IsOpen(); }
    QString Path() const { return m_file.Path(); }

    QStringList Columns() const;
    QStringList Fields(const TemperatureReading &reading, const QString &status = QString(),
                       const QString &station = QString()) const;

    // ISO-8601 local time with milliseconds and its offset from UTC.
    static QString TimeText(const QDateTime &time);

private:
    Layout m_layout;
    CsvFile m_file;
};
