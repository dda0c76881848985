#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>
#include <QTextStream>
#include <vector>

// How results are printed: aligned text for people, one JSON object per
// result and line, or CSV with a header row.
enum class OutputFormat { Table, Json, Csv };

// One value: its JSON form (null when missing or marked as an error) and its
// text.
struct Cell {
    QJsonValue json;
    QString text;
};

// The text of a value that is missing (no reply data for it).
extern const QString kMissingText; // "-"

// One result: its JSON object, and the same as rows under column names for
// the table and CSV.
struct Result {
    QJsonObject json;
    QStringList columns;
    std::vector<QStringList> rows;
};

class Report {
public:
    Report(OutputFormat format, QTextStream &out);

    void Print(const Result &result);

    // Results that come one row at a time (watch, scan): the header goes out
    // with the first row, every row is flushed at once. Table columns are at
    // least `widths` wide.
    void BeginRows(const QStringList &columns, const std::vector<int> &widths = {});
    void Row(const QJsonObject &json, const QStringList &cells);

private:
    void PrintTable(const QStringList &columns, const std::vector<QStringList> &rows);
    void PrintLine(const QStringList &cells, const std::vector<int> &widths);

    OutputFormat m_format;
    QTextStream &m_out;
    QStringList m_columns;
    std::vector<int> m_widths;
    bool m_headerDone = false;
};

// A CSV line as the reading record writes it (fields with a comma, quote or
// line break quoted); a value marked as an error ("错误") or missing is an
// empty field.
QString CsvLine(const QStringList &cells);
