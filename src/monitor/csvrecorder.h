#pragma once

#include <QDateTime>
#include <QFile>
#include <QString>

#include <array>

// Records monitoring readings as CSV, UTF-8:
//   time,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,unit
//   2026-12-12T14:03:05.120+08:00,25.1,25,,...,0.1°C
// one row per reading, handed to the system after every row, so that a
// killed console loses at most the row being written.
class CsvRecorder {
public:
    static constexpr int kChannels = 8;
    static const QString kHeader;

    // Creates or truncates the file and writes the header. False, with a
    // reason, when it cannot.
    bool Open(const QString &path, QString *error);
    // False once a write has failed (disk full, file gone); nothing more is
    // written after that.
    bool WriteRow(const QDateTime &time, const std::array<QString, kChannels> &shownValues,
                  const QString &unit);
    void Close();
    bool IsOpen() const { return m_file.isOpen(); }
    QString Path() const { return m_file.fileName(); }

    // Local time with its UTC offset and milliseconds.
    static QString TimeText(const QDateTime &time);
    // A value as shown, empty for "错误" or no value.
    static QString Field(const QString &shownValue);

private:
    bool WriteLine(const QString &line);

    QFile m_file;
};
