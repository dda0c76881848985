#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <vector>

// How results are printed: aligned text for people, one JSON object per
// record and line, or CSV with a header row and one row per record.
enum class OutputFormat { Table, Json, Csv };

// One value: its JSON form (null when missing or marked as an error) and its
// text.
struct Cell {
    QJsonValue json;
    QString text;
    // A value without a number whose text CSV keeps (a reading row's "open");
    // otherwise CSV leaves a null value empty.
    bool textInCsv = false;
};

// The text of a value that is missing (no reply data for it).
extern const QString kMissingText; // "-"
// The text of a value the module marks as an error (an open or shorted
// sensor).
extern const QString kErrorMark; // "error"

// A record for programs: named values in a fixed order. Its JSON object has
// each value under its key with its type (numbers as numbers, null where
// missing); its CSV row has the keys as header and the texts as fields, a
// missing value or one marked as an error being an empty field (unless its
// cell keeps its text in CSV).
struct Field {
    QString key;
    Cell cell;
};
using Record = std::vector<Field>;

// Cell of a text, a number and a truth value.
Cell TextCell(const QString &text);
Cell NumberCell(double value, const QString &text);
Cell TruthCell(bool value);

// One result: its records for JSON and CSV, and rows under column names for
// the table.
struct Result {
    std::vector<Record> records;
    QStringList columns;
    std::vector<QStringList> rows;
};

class Report {
public:
    Report(OutputFormat format, QTextStream &out);

    void Print(const Result &result);

    // Results that come one row at a time (watch, scan): the header goes out
    // with the first row, every row is flushed at once. Table columns are at
    // least `widths` wide; `cells` are the table's, `record` the others'.
    void BeginRows(const QStringList &columns, const std::vector<int> &widths = {});
    void Row(const Record &record, const QStringList &cells);

private:
    void PrintTable(const QStringList &columns, const std::vector<QStringList> &rows);
    void PrintLine(const QStringList &cells, const std::vector<int> &widths);

    OutputFormat m_format;
    QTextStream &m_out;
    QStringList m_columns;
    std::vector<int> m_widths;
    bool m_headerDone = false;
};

// The CSV header and fields of a record.
QStringList CsvHeader(const Record &record);
QStringList CsvFields(const Record &record);
