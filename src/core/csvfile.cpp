/*
 * Writes CSV rows one at a time to a QFile and checks each write, so a failure ends the file. Open
 * prepares the file and writes the preamble and header only when it is empty. WriteRow quotes
 * fields through Line and then goes through WriteLine and WriteBytes, which record the reason for
 * a failure in m_error. The byte-order mark follows a stored choice first and falls back to a host
 * rule.
 */
#include "csvfile.h"

#include "settingsstore.h"

#include <QFileInfo>

bool CsvFile::ByteOrderMarkByDefault(const QString &path, HostSystem system)
{
    return system == HostSystem::Windows &&
           path.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive);
}

bool CsvFile::ByteOrderMarkFor(const QString &path, const QString &settingsName)
{
    // A negative result means no choice is stored; 0 or 1 then decides directly on the next line.
    const int chosen = SettingsStore(settingsName)
                           .ReadInt(QStringLiteral("Monitor"), QStringLiteral("CsvBom"), -1, -1, 1);
    return chosen >= 0 ? chosen == 1 : ByteOrderMarkByDefault(path);
}

bool CsvFile::Open(const QString &path, bool append, const QStringList &header, QString *error,
                   const Preamble &preamble)
{
    // Closing first lets one CsvFile be reopened on another path.
    Close();
    m_file.setFileName(path);
    m_error.clear();
    // A device or a pipe has no end to append at, nor anything to truncate.
    const QFileInfo info(path);
    // A path that does not exist yet counts as regular, since opening creates it.
    const bool regular = !info.exists() || info.isFile();
    // A device or pipe opens write-only, with neither the append nor the truncate flag.
    const QIODevice::OpenMode mode = QIODevice::WriteOnly | (!regular ? QIODevice::NotOpen
                                                             : append ? QIODevice::Append
                                                                      : QIODevice::Truncate);
    if (!m_file.open(mode)) {
        *error = m_file.errorString();
        return false;
    }
    QString top;
    for (const QString &line : preamble.lines)
        top += line + QLatin1Char('\n');
    top += Line(header) + QLatin1Char('\n');
    const QByteArray mark = preamble.byteOrderMark ? QByteArray("\xEF\xBB\xBF") : QByteArray();
    // Size 0 covers both a new file and an empty file opened for append, so a file with content
    // gets no second header. A failed header write closes the file and reports m_error.
    if (m_file.size() == 0 && !WriteBytes(mark + top.toUtf8())) {
        *error = m_error;
        Close();
        return false;
    }
    return true;
}

bool CsvFile::Open(const QString &path, bool append, const QStringList &header, QString *error)
{
    return Open(path, append, header, error, Preamble());
}

bool CsvFile::WriteRow(const QStringList &fields)
{
    if (!m_file.isOpen())
        return false;
    if (WriteLine(Line(fields)))
        return true;
    // Closing makes IsOpen false, so every later WriteRow returns false at once.
    Close();
    return false;
}

void CsvFile::Close()
{
    if (m_file.isOpen())
        m_file.close();
}

QString CsvFile::Line(const QStringList &fields)
{
    QStringList quoted;
    for (const QString &field : fields) {
        const bool needsQuotes =
            field.contains(QLatin1Char(',')) || field.contains(QLatin1Char('"')) ||
            field.contains(QLatin1Char('\n')) || field.contains(QLatin1Char('\r'));
        // Inner quotes are doubled: the field say "hi" becomes "say ""hi""".
        quoted << (needsQuotes
                       ? QLatin1Char('"') +
                             QString(field).replace(QLatin1String("\""), QLatin1String("\"\"")) +
                             QLatin1Char('"')
                       : field);
    }
    return quoted.join(QLatin1Char(','));
}

bool CsvFile::WriteLine(const QString &line)
{
    return WriteBytes((line + QLatin1Char('\n')).toUtf8());
}

bool CsvFile::WriteBytes(const QByteArray &bytes)
{
    // A short write or a failed flush both count as failure.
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
