#pragma once

#include "readingrow.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

// One row of a file of readings, as read back.
struct ReadBackRow {
    int64_t msSinceEpoch = 0;
    // Degrees as the console holds them (raw / divisor in single precision);
    // NaN where the field was empty or "open".
    std::array<float, TemperatureReading::kChannels> values{};
    uint8_t openMask = 0; // bit n: CHn+1 was "open"
    // Nothing without a status column, or for a word that is no status.
    std::optional<ReadStatus> status;
};

// What a file of readings says besides its rows.
struct ReadBackFile {
    QString port;             // from "# port:" or the port column; empty when neither
    QString station;          // the station whose rows were kept; empty without one
    QStringList stations;     // every station in the file, in order of appearance
    int divisor = 100;        // "# resolution:", else the values' decimals: 10 or 100
    int64_t intervalMs = 0;   // "# interval: 5 s"; 0 without one
    int rows = 0;             // rows handed on
    int damagedRows = 0;      // rows that did not read and were left out
    int firstDamagedLine = 0; // 1-based line of the first of them
};

// Reads a file of readings written by ReadingRecord (the console's record,
// its "#" lines first) or by `krt660 watch` (several stations possible), by
// the names of its header's columns (ReadingColumns), and hands on each row
// that reads. `text` is UTF-8, a byte-order mark allowed, read as bytes
// without a QString per field, so that a day at 1 s reads in well under a
// second. `station` chooses the station of a file with a station column;
// empty: the station of the first row. "open" is an open sensor, an empty
// field no value (a failed read; `krt660 watch` before it wrote "open" left
// an open sensor empty too). A row that does not read is left out and
// counted: fewer fields than the header (a cut-off last line), a line
// longer than 64 KiB, a bad time (an impossible date, an offset beyond
// ±14:00), a value that is no number or one the module cannot report (a
// signed 16-bit register over the resolution, ±3276.7 in tenths, ±327.67
// in hundredths; nothing finer than hundredths). A later run's header
// again is passed over. False, with a reason, when the text has no header
// with time and CH1 to CH8 or no row that reads, or once `stop` is set.
bool ReadReadingRows(const QByteArray &text, const QString &station,
                     const std::function<void(const ReadBackRow &row)> &onRow, ReadBackFile *file,
                     QString *error, const std::atomic_bool *stop = nullptr);
