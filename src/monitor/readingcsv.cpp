#include "readingcsv.h"

#include "core/readingrowreader.h"

#include <QDir>
#include <QFile>

bool ParseReadingCsv(const QByteArray &text, const QString &station, LoadedRecord *record,
                     QString *error, const std::atomic_bool *stop)
{
    *record = LoadedRecord();
    ReadingSeries &series = record->series;
    ReadBackFile file;
    const bool read = ReadReadingRows(
        text, station,
        [&series](const ReadBackRow &row) {
            series.Append(row.msSinceEpoch, row.values, row.openMask, row.status);
        },
        &file, error, stop);
    record->port = file.port;
    record->station = file.station;
    record->stations = file.stations;
    record->damagedRows = file.damagedRows;
    record->firstDamagedLine = file.firstDamagedLine;
    series.SetDivisor(file.divisor);
    return read;
}

bool ReadReadingCsvFile(const QString &path, const QString &station, LoadedRecord *record,
                        QString *error, const std::atomic_bool *stop)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("无法打开记录: %1 (%2)")
                     .arg(QDir::toNativeSeparators(path), file.errorString());
        return false;
    }
    QString reason;
    if (!ParseReadingCsv(file.readAll(), station, record, &reason, stop)) {
        *error = QStringLiteral("无法读取记录 %1: %2").arg(QDir::toNativeSeparators(path), reason);
        return false;
    }
    record->path = path;
    return true;
}
