/*
 * Writes readings to a CSV file. Open truncates the file and writes the header, and WriteRow
 * writes one line per reading: the time, the eight channel fields and the unit. WriteLine sends
 * each line to the system straight away. After a failed write the file is closed, so every later
 * WriteRow returns false until Open is called again.
 */
#include "csvrecorder.h"

#include <QFileInfo>

#include <cmath>

const QString CsvRecorder::kHeader = QStringLiteral("time,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,unit");

bool CsvRecorder::Open(const QString &path, QString *error)
{
    Close();
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        *error = m_file.errorString();
        return false;
    }
    if (!WriteLine(kHeader)) {
        *error = m_file.errorString();
        Close();
        return false;
    }
    return true;
}

bool CsvRecorder::WriteRow(const QDateTime &time, const std::array<QString, kChannels> &shownValues,
                           const QString &unit)
{
    if (!m_file.isOpen())
        return false;
    QStringList fields{TimeText(time)};
    for (const QString &value : shownValues)
        fields << Field(value);
    fields << unit;
    if (WriteLine(fields.join(QLatin1Char(','))))
        return true;
    Close();
    return false;
}

void CsvRecorder::Close()
{
    if (m_file.isOpen())
        m_file.close();
}

QString CsvRecorder::TimeText(const QDateTime &time)
{
    const QDateTime local = time.toLocalTime();
    const int offsetSeconds = local.offsetFromUtc();
    const int offsetMinutes = std::abs(offsetSeconds) / 60;
    // Example: an offset of 19800 s is 330 minutes and is written as +05:30. An offset of -12600 s
    // is 210 minutes and is written as -03:30.
    return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
           (offsetSeconds < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
           QStringLiteral("%1:%2")
               .arg(offsetMinutes / 60, 2, 10, QLatin1Char('0'))
               .arg(offsetMinutes % 60, 2, 10, QLatin1Char('0'));
}

QString CsvRecorder::Field(const QString &shownValue)
{
    bool isNumber = false;
    const QString trimmed = shownValue.trimmed();
    trimmed.toDouble(&isNumber);
    return isNumber ? trimmed : QString();
}

bool CsvRecorder::WriteLine(const QString &line)
{
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    // A file removed under us still takes writes on Linux; it is gone all
    // the same, so check that it is still there.
    return m_file.write(bytes) == bytes.size() && m_file.flush() &&
           QFileInfo::exists(m_file.fileName());
}
