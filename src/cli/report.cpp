#include "report.h"

#include "core/decoders.h"
#include "core/readingrecord.h"

#include <QJsonDocument>
#include <algorithm>

const QString kMissingText = QStringLiteral("-");

namespace {

constexpr int kColumnGap = 2;

std::vector<int> ColumnWidths(const QStringList &columns, const std::vector<QStringList> &rows)
{
    std::vector<int> widths;
    for (const QString &column : columns)
        widths.push_back(static_cast<int>(column.size()));
    for (const QStringList &row : rows) {
        for (int i = 0; i < row.size() && i < static_cast<int>(widths.size()); ++i)
            widths[static_cast<size_t>(i)] =
                std::max(widths[static_cast<size_t>(i)], static_cast<int>(row[i].size()));
    }
    return widths;
}

// A value marked as an error or missing leaves its field empty.
QString CsvField(const QString &cell)
{
    return cell == Decoders::kErrorText || cell == kMissingText ? QString() : cell;
}

} // namespace

QString CsvLine(const QStringList &cells)
{
    QStringList fields;
    for (const QString &cell : cells)
        fields << CsvField(cell);
    return ReadingRecord::CsvLine(fields);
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
        m_out << QJsonDocument(result.json).toJson(QJsonDocument::Compact) << '\n';
        break;
    case OutputFormat::Csv:
        m_out << CsvLine(result.columns) << '\n';
        for (const QStringList &row : result.rows)
            m_out << CsvLine(row) << '\n';
        break;
    case OutputFormat::Table:
        PrintTable(result.columns, result.rows);
        break;
    }
    m_out.flush();
}

void Report::BeginRows(const QStringList &columns, const std::vector<int> &widths)
{
    m_columns = columns;
    m_widths = ColumnWidths(columns, {});
    for (size_t i = 0; i < widths.size() && i < m_widths.size(); ++i)
        m_widths[i] = std::max(m_widths[i], widths[i]);
    m_headerDone = false;
}

void Report::Row(const QJsonObject &json, const QStringList &cells)
{
    if (m_format == OutputFormat::Json) {
        m_out << QJsonDocument(json).toJson(QJsonDocument::Compact) << '\n';
    } else if (m_format == OutputFormat::Csv) {
        if (!m_headerDone)
            m_out << CsvLine(m_columns) << '\n';
        m_out << CsvLine(cells) << '\n';
    } else {
        if (!m_headerDone)
            PrintLine(m_columns, m_widths);
        PrintLine(cells, m_widths);
    }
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
        const bool last = i + 1 == cells.size();
        const int width = i < static_cast<int>(widths.size()) ? widths[static_cast<size_t>(i)] : 0;
        line += last ? cells[i] : cells[i].leftJustified(width + kColumnGap);
    }
    m_out << line << '\n';
}
