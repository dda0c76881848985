/*
 * Turns command results into table, CSV or JSON text on one stream. Print writes a whole Result at
 * once, while BeginRows followed by Row calls streams records one at a time, with the header going
 * out before the first row. A Record is a list of keyed Cells, each carrying a JSON value and a
 * display text: JSON output uses the value, CSV and tables use the text. CSV fields are guarded
 * against spreadsheet formulas, and table columns are padded by terminal display width.
 */
#include "report.h"

#include "core/csvfile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>

const QString kMissingText = QStringLiteral("-");
const QString kErrorMark = QStringLiteral("error");

namespace {

constexpr int kColumnGap = 2;

// Columns a text takes on a terminal: East Asian wide characters take two.
int DisplayWidth(const QString &text)
{
    int width = 0;
    // Counts code points, not UTF-16 units; code points in the listed ranges take two columns and
    // every other one counts as one, combining marks included.
    for (const uint code : text.toUcs4()) {
        const bool wide =
            (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0xA4CF) ||
            (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
            (code >= 0xFE30 && code <= 0xFE4F) || (code >= 0xFF00 && code <= 0xFF60) ||
            (code >= 0xFFE0 && code <= 0xFFE6);
        width += wide ? 2 : 1;
    }
    return width;
}

std::vector<int> ColumnWidths(const QStringList &columns, const std::vector<QStringList> &rows)
{
    std::vector<int> widths;
    for (const QString &column : columns)
        widths.push_back(DisplayWidth(column));
    for (const QStringList &row : rows) {
        // Cells beyond the header's column count do not widen any column.
        for (int i = 0; i < row.size() && i < static_cast<int>(widths.size()); ++i)
            widths[static_cast<size_t>(i)] =
                std::max(widths[static_cast<size_t>(i)], DisplayWidth(row[i]));
    }
    return widths;
}

// A text a spreadsheet would take as a formula: one that begins with one of
// these.
bool FormulaLike(const QString &text)
{
    // Empty text is never taken as a formula.
    return !text.isEmpty() && QStringLiteral("=+-@\t\r").contains(text.front());
}

// A field with a tab, or kept from a spreadsheet's formulas by a leading
// single quote, is quoted too, so that the quote stays inside the field.
QString CsvField(const QString &field)
{
    // Doubling the inner quotes keeps them as literal quotes inside the quoted field.
    if (field.contains(QLatin1Char('\t')) || field.startsWith(QLatin1Char('\'')))
        return QLatin1Char('"') +
               QString(field).replace(QLatin1String("\""), QLatin1String("\"\"")) +
               QLatin1Char('"');
    // Every other field is quoted, or left alone, as CsvFile does it for a one-field line.
    return CsvFile::Line({field});
}

void PrintCsvLine(QTextStream &out, const QStringList &fields)
{
    QStringList line;
    for (const QString &field : fields)
        line << CsvField(field);
    out << line.join(QLatin1Char(',')) << '\n';
}

// A table's cell on one line: control characters (tabs, line breaks,
// escapes) as spaces.
QString OnOneLine(QString text)
{
    for (QChar &character : text) {
        if (character.category() == QChar::Other_Control)
            character = QLatin1Char(' ');
    }
    return text;
}

// Compact JSON with the keys in the record's order, as the CSV header has
// them.
void PrintJson(QTextStream &out, const Record &record)
{
    QByteArray text = "{";
    for (const Field &field : record) {
        // A one-element array gives the value's JSON text between brackets.
        const QByteArray pair =
            QJsonDocument(QJsonArray{field.key, field.cell.json}).toJson(QJsonDocument::Compact);
        // A size above one means a field is already written after the opening brace, so a comma
        // goes first.
        if (text.size() > 1)
            text += ',';
        // The array text is ["key",value]; the first quote followed by a comma closes the key,
        // e.g. ["port","COM3"] gives comma 7, the key "port" and the value "COM3".
        const qsizetype comma = pair.indexOf("\",") + 1;
        text += pair.mid(1, comma - 1) + ':' + pair.mid(comma + 1, pair.size() - comma - 2);
    }
    out << QString::fromUtf8(text + "}") << '\n';
}

} // namespace

Cell TextCell(const QString &text)
{
    return {text, text};
}

Cell NumberCell(double value, const QString &text)
{
    return {value, text};
}

Cell TruthCell(bool value)
{
    return {value, value ? QStringLiteral("true") : QStringLiteral("false")};
}

QStringList CsvHeader(const Record &record)
{
    QStringList header;
    for (const Field &field : record)
        header << field.key;
    return header;
}

QStringList CsvFields(const Record &record)
{
    QStringList fields;
    for (const Field &field : record) {
        const Cell &cell = field.cell;
        // A null JSON value gives an empty field unless the cell sets textInCsv.
        if (cell.json.isNull() && !cell.textInCsv)
            fields << QString();
        else if (cell.json.isString() && FormulaLike(cell.text))
            fields << QLatin1Char('\'') + cell.text;
        else
            fields << cell.text;
    }
    return fields;
}

Report::Report(OutputFormat format, QTextStream &out)
    : m_format(format)
    , m_out(out)
{
}

void Report::Print(const Result &result)
{
    switch (m_format) {
    case OutputFormat::Json:
        for (const Record &record : result.records)
            PrintJson(m_out, record);
        break;
    case OutputFormat::Csv:
        // The header is taken from the first record's keys only.
        if (!result.records.empty())
            PrintCsvLine(m_out, CsvHeader(result.records.front()));
        for (const Record &record : result.records)
            PrintCsvLine(m_out, CsvFields(record));
        break;
    case OutputFormat::Table:
        // Without columns a table prints nothing, even when there are rows.
        if (!result.columns.isEmpty())
            PrintTable(result.columns, result.rows);
        break;
    }
    // Flushing after each Print and Row gets the output out without waiting for more.
    m_out.flush();
}

void Report::BeginRows(const QStringList &columns, const std::vector<int> &widths)
{
    m_columns = columns;
    // Widths start from the column titles and grow to any widths passed in; a streamed cell wider
    // than its width leaves less gap after it, down to none.
    m_widths = ColumnWidths(columns, {});
    for (size_t i = 0; i < widths.size() && i < m_widths.size(); ++i)
        m_widths[i] = std::max(m_widths[i], widths[i]);
    // Cleared so that the next Row prints the header again.
    m_headerDone = false;
}

void Report::Row(const Record &record, const QStringList &cells)
{
    // JSON output ignores the cells, and table output ignores the record.
    if (m_format == OutputFormat::Json) {
        PrintJson(m_out, record);
    } else if (m_format == OutputFormat::Csv) {
        if (!m_headerDone)
            PrintCsvLine(m_out, CsvHeader(record));
        PrintCsvLine(m_out, CsvFields(record));
    } else {
        if (!m_headerDone)
            PrintLine(m_columns, m_widths);
        PrintLine(cells, m_widths);
    }
    // Set in every format so that later rows do not repeat the header.
    m_headerDone = true;
    m_out.flush();
}

void Report::PrintTable(const QStringList &columns, const std::vector<QStringList> &rows)
{
    const std::vector<int> widths = ColumnWidths(columns, rows);
    PrintLine(columns, widths);
    for (const QStringList &row : rows)
        PrintLine(row, widths);
}

void Report::PrintLine(const QStringList &cells, const std::vector<int> &widths)
{
    QString line;
    for (int i = 0; i < cells.size(); ++i) {
        // The last cell gets no padding, so lines carry no trailing spaces.
        const bool last = i + 1 == cells.size();
        const int width = i < static_cast<int>(widths.size()) ? widths[static_cast<size_t>(i)] : 0;
        const QString cell = OnOneLine(cells[i]);
        // Padding is width plus the gap minus the cell's display width, e.g. width 5 and cell "ab"
        // give 5 spaces.
        line += last ? cell
                     : cell + QString(std::max(width + kColumnGap - DisplayWidth(cell), 0),
                                      QLatin1Char(' '));
    }
    m_out << line << '\n';
}
