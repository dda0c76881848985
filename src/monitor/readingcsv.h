#pragma once

#include "readingseries.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// A record read back for the trend chart: the console's monitoring record
// (ReadingRecord: "#" lines, then time, CH1..CH8, status) or the CSV of
// `krt660 watch` (time, port, station, command, unit, CH1..CH8, status),
// which may hold several stations.
struct LoadedRecord {
    ReadingSeries series;
    QString path;             // the file's, set by whoever read it
    QString port;             // from "# port:" or the port column; empty when neither
    QString station;          // the station whose rows were kept; empty without one
    QStringList stations;     // every station in the file, in order of appearance
    int damagedRows = 0;      // rows that did not read and were left out
    int firstDamagedLine = 0; // 1-based line of the first of them
};

// Reads `text` (UTF-8, a byte-order mark allowed) as bytes, without a
// QString per field, so that a day at 1 s reads in well under a second.
// `station` chooses the station of a file with a station column; empty:
// the station of the first row. An empty field is a failed read, "open" an
// open sensor. A row that does not read (a cut-off last line, a bad time or
// value) is left out and counted. False, with a reason, when the text has no
// header with time and CH1 to CH8 or no row that reads.
bool ParseReadingCsv(const QByteArray &text, const QString &station, LoadedRecord *record,
                     QString *error);
