#include "readingrecord.h"

#include <QFileInfo>

#include <cstdlib>

ReadingRecord::ReadingRecord(Layout layout)
    : m_layout(layout)
{
}

bool ReadingRecord::Open(const QString &path, bool append, QString *error)
{
    Close();
    m_file.setFileName(path);
    m_error.clear();
    // A device or a pipe has no end to append at, nor anything to truncate.
    const QFileInfo info(path);
    const bool regular = !info.exists() || info.isFile();
    const QIODevice::OpenMode mode = QIODevice::WriteOnly | (!regular ? QIODevice::NotOpen
                                                             : append ? QIODevice::Append
                                                                      : QIODevice::Truncate);
    if (!m_file.open(mode)) {
        *error = m_file.errorString();
        return false;
    }
    if (m_file.size() == 0 && !WriteLine(CsvLine(Columns()))) {
        *error = m_error;
        Close();
        return false;
    }
    return true;
}

bool ReadingRecord::Write(const TemperatureReading &reading, const QString &status,
                          const QString &station)
{
    if (!m_file.isOpen())
        return false;
    if (WriteLine(CsvLine(Fields(reading, status, station))))
        return true;
    Close();
    return false;
}

void ReadingRecord::Close()
{
    if (m_file.isOpen())
        m_file.close();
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

QString ReadingRecord::CsvLine(const QStringList &fields)
{
    QStringList quoted;
    for (const QString &field : fields) {
        const bool needsQuotes =
            field.contains(QLatin1Char(',')) || field.contains(QLatin1Char('"')) ||
            field.contains(QLatin1Char('\n')) || field.contains(QLatin1Char('\r'));
        quoted << (needsQuotes
                       ? QLatin1Char('"') +
                             QString(field).replace(QLatin1String("\""), QLatin1String("\"\"")) +
                             QLatin1Char('"')
                       : field);
    }
    return quoted.join(QLatin1Char(','));
}

bool ReadingRecord::WriteLine(const QString &line)
{
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    if (m_file.write(bytes) != bytes.size() || !m_file.flush()) {
        m_error = m_file.errorString();
        return false;
    }
    // A file removed under us still takes writes on Linux; it is gone all
    // the same, so check that it is still there.
    if (QFileInfo::exists(m_file.fileName()))
        return true;
    m_error = QStringLiteral("the file is gone");
    return false;
}
