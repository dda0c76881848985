#include "readingrecord.h"

#include <cstdlib>

ReadingRecord::ReadingRecord(Layout layout)
    : m_layout(layout)
{
}

bool ReadingRecord::Open(const QString &path, bool append, QString *error)
{
    return m_file.Open(path, append, Columns(), error);
}

bool ReadingRecord::Write(const TemperatureReading &reading, const QString &status,
                          const QString &station)
{
    return m_file.WriteRow(Fields(reading, status, station));
}

QStringList ReadingRecord::Columns() const
{
    QStringList columns;
    if (m_layout.stationColumn)
        columns << QStringLiteral("station");
    columns << QStringLiteral("time");
    for (int i = 0; i < TemperatureReading::kChannels; ++i)
        columns << QStringLiteral("CH%1").arg(i + 1);
    if (m_layout.unitColumn)
        columns << QStringLiteral("unit");
    if (m_layout.statusColumn)
        columns << QStringLiteral("status");
    return columns;
}

QStringList ReadingRecord::Fields(const TemperatureReading &reading, const QString &status,
                                  const QString &station) const
{
    QStringList fields;
    if (m_layout.stationColumn)
        fields << station;
    fields << TimeText(reading.time);
    for (int i = 0; i < TemperatureReading::kChannels; ++i) {
        const bool value =
            reading.channels[static_cast<size_t>(i)].state == TemperatureReading::State::Value;
        fields << (!value                   ? QString()
                   : m_layout.fixedDecimals ? reading.FixedText(i)
                                            : reading.ShownText(i));
    }
    if (m_layout.unitColumn)
        fields << reading.ResolutionText();
    if (m_layout.statusColumn)
        fields << status;
    return fields;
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
