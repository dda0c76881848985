/*
 * Writes a monitoring run's CSV through CsvFile. Open builds the "#" info lines and passes them as
 * the preamble, together with the console header. Write turns each reading and its status into one
 * row through ReadingRow.
 */
#include "readingrecord.h"

#include <QCoreApplication>

bool ReadingRecord::Open(const QString &path, const RunInfo &info, bool byteOrderMark,
                         QString *error)
{
    CsvFile::Preamble preamble;
    preamble.byteOrderMark = byteOrderMark;
    preamble.lines = InfoLines(info);
    // With append false, an existing file is truncated, so the preamble and header are written
    // afresh.
    return m_file.Open(path, false, ReadingColumns::ConsoleRecord(), error, preamble);
}

bool ReadingRecord::Write(const TemperatureReading &reading, ReadStatus status)
{
    return m_file.WriteRow(ReadingRow::Of(reading, status).RecordFields());
}

QString ReadingRecord::InfoLine(std::string_view key, const QString &value)
{
    return QStringLiteral("%1 %2: %3")
        .arg(ReadingColumns::Name(kInfoMark), ReadingColumns::Name(key), value);
}

QString ReadingRecord::IntervalText(int64_t intervalMs)
{
    // Whole seconds print without decimals: 5000 gives "5 s" and 664 gives "0.664 s".
    if (intervalMs % 1000 == 0)
        return QStringLiteral("%1 s").arg(intervalMs / 1000);
    return QStringLiteral("%1 s").arg(static_cast<double>(intervalMs) / 1000.0, 0, 'f', 3);
}

QString ReadingRecord::ResolutionText(int divisor)
{
    // Any divisor other than 100 shows as tenths.
    return divisor == 100 ? QStringLiteral("0.01 °C") : QStringLiteral("0.1 °C");
}

QString ReadingRecord::ProgramText()
{
    // trimmed drops the trailing space when the version is empty.
    return QStringLiteral("%1 %2")
        .arg(QCoreApplication::applicationName(), QCoreApplication::applicationVersion())
        .trimmed();
}

QStringList ReadingRecord::InfoLines(const RunInfo &info)
{
    // The interval widens to int64 before the multiplication by 1000. The port, station, interval
    // and resolution lines use InfoLine's "# key: value" form, which is read back; the other lines
    // are free text.
    return {QStringLiteral("# KRT660 continuous monitoring"),
            InfoLine(kPortKey, info.port),
            InfoLine(kStationKey, info.station),
            InfoLine(kIntervalKey, IntervalText(int64_t(info.intervalSeconds) * 1000)),
            InfoLine(kResolutionKey, ResolutionText(info.divisor)),
            QStringLiteral("# module random number: %1")
                .arg(info.randomNumber ? QString::number(*info.randomNumber)
                                       : QStringLiteral("unknown")),
            QStringLiteral("# program: %1").arg(info.program),
            QStringLiteral("# start: %1").arg(ReadingRow::TimeText(info.start))};
}
