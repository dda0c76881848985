#include "readingcsv.h"

#include "core/readingrowreader.h"

#include <QDir>
#include <QFile>

#include <algorithm>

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
    series.SetIntervalMs(file.intervalMs > 0 ? file.intervalMs : TypicalStepMs(series));
    return read;
}

namespace {

// The file as long as it was when opened, read a piece at a time: one read
// of a large file into fresh memory holds up the process's other threads,
// the window's among them, for as long as it takes (0.3 s for 100 MB).
QByteArray ReadInPieces(QFile &file)
{
    constexpr qint64 kPiece = 1 << 20;
    QByteArray bytes(file.size(), Qt::Uninitialized);
    qint64 at = 0;
    while (at < bytes.size()) {
        const qint64 read = file.read(bytes.data() + at, std::min(kPiece, bytes.size() - at));
        if (read <= 0)
            break;
        at += read;
    }
    bytes.truncate(at);
    return bytes;
}

} // namespace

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
    if (!ParseReadingCsv(ReadInPieces(file), station, record, &reason, stop)) {
        *error = QStringLiteral("无法读取记录 %1: %2").arg(QDir::toNativeSeparators(path), reason);
        return false;
    }
    record->path = path;
    return true;
}
