#include "readingcsv.h"

#include "core/readingrowreader.h"

bool ParseReadingCsv(const QByteArray &text, const QString &station, LoadedRecord *record,
                     QString *error)
{
    *record = LoadedRecord();
    ReadingSeries &series = record->series;
    ReadBackFile file;
    const bool read = ReadReadingRows(
        text, station,
        [&series](const ReadBackRow &row) {
            series.Append(row.msSinceEpoch, row.values, row.openMask, row.status);
        },
        &file, error);
    record->port = file.port;
    record->station = file.station;
    record->stations = file.stations;
    record->damagedRows = file.damagedRows;
    record->firstDamagedLine = file.firstDamagedLine;
    series.SetDivisor(file.divisor);
    return read;
}
