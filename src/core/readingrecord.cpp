#include "readingrecord.h"

bool ReadingRecord::Open(const QString &path, const RunInfo &info, bool byteOrderMark,
                         QString *error)
{
    CsvFile::Preamble preamble;
    preamble.byteOrderMark = byteOrderMark;
    preamble.lines = InfoLines(info);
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

QStringList ReadingRecord::InfoLines(const RunInfo &info)
{
    return {QStringLiteral("# KRT660 continuous monitoring"),
            InfoLine(kPortKey, info.port),
            InfoLine(kStationKey, info.station),
            InfoLine(kIntervalKey, QStringLiteral("%1 s").arg(info.intervalSeconds)),
            InfoLine(kResolutionKey,
                     info.divisor == 100 ? QStringLiteral("0.01 °C") : QStringLiteral("0.1 °C")),
            QStringLiteral("# module random number: %1")
                .arg(info.randomNumber ? QString::number(*info.randomNumber)
                                       : QStringLiteral("unknown")),
            QStringLiteral("# program: %1").arg(info.program),
            QStringLiteral("# start: %1").arg(ReadingRow::TimeText(info.start))};
}
