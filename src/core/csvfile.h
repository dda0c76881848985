#pragma once

#include "hostsystem.h"

#include <QFile>
#include <QString>
#include <QStringList>

// A CSV file written a row at a time, UTF-8: a header row when the file is
// new or empty, then each row handed to the system at once, so that a killed
// program loses at most the row being written.
class CsvFile {
public:
    // What goes before the header row of a new file: a UTF-8 byte-order
    // mark, and lines as they are ("# ...").
    struct Preamble {
        bool byteOrderMark = false;
        QStringList lines;
    };

    // Creates or truncates the file (or, with `append`, appends to it) and
    // writes the preamble and `header` unless the file already holds
    // something. False, with a reason, when it cannot; ErrorText() is empty
    // unless the file opened but its header could not be written.
    bool Open(const QString &path, bool append, const QStringList &header, QString *error,
              const Preamble &preamble);
    bool Open(const QString &path, bool append, const QStringList &header, QString *error);
    // False once a write has failed (disk full, file gone); nothing more is
    // written after that, and ErrorText() says why.
    bool WriteRow(const QStringList &fields);
    QString ErrorText() const { return m_error; }
    void Close();
    bool IsOpen() const { return m_file.isOpen(); }
    QString Path() const { return m_file.fileName(); }

    // Whether a new CSV file at `path` begins with a byte-order mark when
    // nobody chose: on Windows for a file named *.csv, which Excel reads in
    // the ANSI code page without one ("°C" and Chinese garbled); elsewhere
    // never.
    static bool ByteOrderMarkByDefault(const QString &path, HostSystem system = kHostSystem);
    // The rule the console's record and krt660's files share: the choice of
    // the settings file of `settingsName`, [Monitor] CsvBom 1 or 0, else the
    // default.
    static bool ByteOrderMarkFor(const QString &path, const QString &settingsName);

    // Fields joined by commas; a field with a comma, quote or line break is
    // quoted.
    static QString Line(const QStringList &fields);

private:
    bool WriteLine(const QString &line);
    bool WriteBytes(const QByteArray &bytes);

    QFile m_file;
    QString m_error;
};
