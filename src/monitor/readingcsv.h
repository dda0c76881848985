#pragma once

#include "readingseries.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>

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

// Reads `text` into the record's series through ReadReadingRows
// (core/readingrowreader.h), which says what it takes and what it refuses.
bool ParseReadingCsv(const QByteArray &text, const QString &station, LoadedRecord *record,
                     QString *error, const std::atomic_bool *stop = nullptr);
// Reads the file at `path` as ParseReadingCsv does, on any thread; the
// reason given names the file. Stops, false, once `stop` is set.
bool ReadReadingCsvFile(const QString &path, const QString &station, LoadedRecord *record,
                        QString *error, const std::atomic_bool *stop = nullptr);
