#include "readingrecord.h"

#include <cstdlib>

bool ReadingRecord::Open(const QString &path, const RunInfo &info, bool byteOrderMark,
                         QString *error)
{
    CsvFile::Preamble preamble;
    preamble.byteOrderMark = byteOrderMark;
    preamble.lines = InfoLines(info);
    return m_file.Open(path, false, Columns(), error, preamble);
}

bool ReadingRecord::Write(const TemperatureReading &reading, const QString &status)
{
    return m_file.WriteRow(Fields(reading, status));
}

QStringList ReadingRecord::Columns()
{
    QStringList columns{QStringLiteral("time")};
    for (int i = 0; i < TemperatureReading::kChannels; ++i)
        columns << QStringLiteral("CH%1").arg(i + 1);
    return columns << QStringLiteral("status");
}

QStringList ReadingRecord::Fields(const TemperatureReading &reading, const QString &status)
{
    QStringList fields{TimeText(reading.time)};
    for (int i = 0; i < TemperatureReading::kChannels; ++i) {
        switch (reading.channels[static_cast<size_t>(i)].state) {
        case TemperatureReading::State::Value:
            fields << reading.FixedText(i);
            break;
        case TemperatureReading::State::SensorError:
            fields << QStringLiteral("open");
            break;
        case TemperatureReading::State::Missing:
            fields << QString();
            break;
        }
    }
    return fields << status;
}

QStringList ReadingRecord::InfoLines(const RunInfo &info)
{
    return {QStringLiteral("# KRT660 continuous monitoring"),
            QStringLiteral("# port: %1").arg(info.port),
            QStringLiteral("# station: %1").arg(info.station),
            QStringLiteral("# interval: %1 s").arg(info.intervalSeconds),
            QStringLiteral("# resolution: %1 °C")
                .arg(info.divisor == 100 ? QStringLiteral("0.01") : QStringLiteral("0.1")),
            QStringLiteral("# module random number: %1")
                .arg(info.randomNumber ? QString::number(*info.randomNumber)
                                       : QStringLiteral("unknown")),
            QStringLiteral("# program: %1").arg(info.program),
            QStringLiteral("# start: %1").arg(TimeText(info.start))};
}

QString ReadingRecord::TimeText(const QDateTime &time)
{
    const QDateTime local = time.toLocalTime();
    const int offsetSeconds = local.offsetFromUtc();
    const int offsetMinutes = std::abs(offsetSeconds) / 60;
    return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
           (offsetSeconds < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
           QStringLiteral("%1:%2")
               .arg(offsetMinutes / 60, 2, 10, QLatin1Char('0'))
               .arg(offsetMinutes % 60, 2, 10, QLatin1Char('0'));
}
