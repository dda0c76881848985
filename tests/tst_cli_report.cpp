// How krt660 prints records and tables: JSON keys in order with their types,
// CSV fields, and table columns aligned on a terminal.
#include "cli/report.h"

#include <QtTest>

// Registering Result and Cell as metatypes lets QTest::addColumn and QFETCH carry them through the
// data rows.
Q_DECLARE_METATYPE(Result)
Q_DECLARE_METATYPE(Cell)

class tst_CliReport : public QObject {
    Q_OBJECT

private slots:
    void recordsAsJsonAndCsv_data();
    void recordsAsJsonAndCsv();
    void tableColumnsAlignWithWideCharacters();
    void textsStayText_data();
    void textsStayText();
};

namespace {

// Renders one Result in one format into a string through a fresh Report, so each call starts from
// empty output and nothing carries over between formats.
QString Printed(OutputFormat format, const Result &result)
{
    QString text;
    QTextStream out(&text);
    Report(format, out).Print(result);
    return text;
}

} // namespace

void tst_CliReport::recordsAsJsonAndCsv_data()
{
    QTest::addColumn<Result>("result");
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("csv");

    // Both cells are JSON null and differ only in their text; without Cell's third member set, the
    // first row expects CSV to print each as an empty field, "-" and "error" alike.
    const Cell missing{QJsonValue::Null, QStringLiteral("-")};
    const Cell errorMark{QJsonValue::Null, QStringLiteral("error")};
    // JSON prints each cell's value and CSV its text: 25.1 becomes 25.10 in CSV, and station 3
    // prints as 3 in both. Only the records are filled, so the Table check expects no output for
    // this row.
    QTest::newRow("keys in the record's order, not sorted; nulls empty in CSV")
        << Result{{{{QStringLiteral("time"), TextCell(QStringLiteral("T"))},
                    {QStringLiteral("station"), NumberCell(3, QStringLiteral("3"))},
                    {QStringLiteral("CH1"), NumberCell(25.1, QStringLiteral("25.10"))},
                    {QStringLiteral("CH2"), errorMark},
                    {QStringLiteral("CH3"), missing},
                    {QStringLiteral("status"), TextCell(QStringLiteral("ok"))}}},
                  {},
                  {}}
        << "{\"time\":\"T\",\"station\":3,\"CH1\":25.1,\"CH2\":null,\"CH3\":null,"
           "\"status\":\"ok\"}\n"
        << "time,station,CH1,CH2,CH3,status\nT,3,25.10,,,ok\n";
    // A reading row's open sensor: null for programs reading JSON, its word
    // in CSV, as the console's record writes it.
    QTest::newRow("a null whose text CSV keeps")
        << Result{{{{QStringLiteral("CH7"), NumberCell(100, QStringLiteral("100.0"))},
                    {QStringLiteral("CH8"), {QJsonValue::Null, QStringLiteral("open"), true}},
                    {QStringLiteral("status"), TextCell(QStringLiteral("ok"))}}},
                  {},
                  {}}
        << "{\"CH7\":100,\"CH8\":null,\"status\":\"ok\"}\n"
        << "CH7,CH8,status\n100.0,open,ok\n";
    // JSON writes one line per record, while CSV writes its header once and then a line per
    // record. The list is a JSON array but its text in CSV; the empty list's empty text leaves a
    // trailing empty field, "true,".
    QTest::newRow("two records under one header; truth values and lists")
        << Result{{{{QStringLiteral("pass"), TruthCell(false)},
                    {QStringLiteral("failed"),
                     {QJsonArray{QStringLiteral("CH4"), QStringLiteral("CH8")},
                      QStringLiteral("CH4 CH8")}}},
                   {{QStringLiteral("pass"), TruthCell(true)},
                    {QStringLiteral("failed"), {QJsonArray{}, QString()}}}},
                  {},
                  {}}
        << "{\"pass\":false,\"failed\":[\"CH4\",\"CH8\"]}\n{\"pass\":true,\"failed\":[]}\n"
        << "pass,failed\nfalse,CH4 CH8\ntrue,\n";
    // CSV wraps a field holding a comma or a quote in quotes and doubles each inner quote; JSON
    // escapes the quotes with backslashes. The degree sign passes through unescaped in both.
    QTest::newRow("texts that need quotes, and JSON escapes")
        << Result{{{{QStringLiteral("detail"), TextCell(QStringLiteral("held by \"a,b\""))},
                    {QStringLiteral("unit"), TextCell(QStringLiteral("°C"))}}},
                  {},
                  {}}
        << "{\"detail\":\"held by \\\"a,b\\\"\",\"unit\":\"°C\"}\n"
        << "detail,unit\n\"held by \"\"a,b\"\"\",°C\n";
    // An empty Result gives empty output, not even a CSV header.
    QTest::newRow("no records: nothing in any format") << Result{} << ""
                                                       << "";
}

// The table is built from columns and rows alone, so a Result holding only records prints nothing
// in Table form.
void tst_CliReport::recordsAsJsonAndCsv()
{
    QFETCH(Result, result);
    QFETCH(QString, json);
    QFETCH(QString, csv);

    QCOMPARE(Printed(OutputFormat::Json, result), json);
    QCOMPARE(Printed(OutputFormat::Csv, result), csv);
    QCOMPARE(Printed(OutputFormat::Table, result), QString());
}

// Columns are padded to their widest cell plus two spaces, counted in terminal columns, and the
// last column gets no padding. Worked: description is 11 wide, so its cells are padded to 13; USB
// 串口 counts 4 plus 2 for each of its two wide characters, 8, and gets five spaces, where counting
// characters (6) would give seven and break the alignment. The port column is COM10's 5 plus 2, 7.
void tst_CliReport::tableColumnsAlignWithWideCharacters()
{
    Result result;
    result.columns =
        QStringList{QStringLiteral("port"), QStringLiteral("description"), QStringLiteral("state")};
    result.rows = {{QStringLiteral("COM1"), QStringLiteral("USB 串口"), QStringLiteral("free")},
                   {QStringLiteral("COM10"), QStringLiteral("FT232R"), QStringLiteral("in use")}};

    // "USB 串口" takes eight columns on a terminal.
    QCOMPARE(Printed(OutputFormat::Table, result), QStringLiteral("port   description  state\n"
                                                                  "COM1   USB 串口     free\n"
                                                                  "COM10  FT232R       in use\n"));
}

// CSV adds an apostrophe and quotes when a text starts with =, +, -, @, a tab or a carriage
// return; only the first character counts, and numbers keep their minus. The table turns each tab,
// carriage return, line feed or escape character into one space, keeping one line per row.
void tst_CliReport::textsStayText_data()
{
    QTest::addColumn<Cell>("cell");
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("csv");
    QTest::addColumn<QString>("table");

    QTest::newRow("a formula")
        << TextCell(QStringLiteral("=HYPERLINK(\"http://x.example\",\"a\")"))
        << "{\"serial\":\"=HYPERLINK(\\\"http://x.example\\\",\\\"a\\\")\"}\n"
        << "serial\n\"'=HYPERLINK(\"\"http://x.example\"\",\"\"a\"\")\"\n"
        << "serial\n=HYPERLINK(\"http://x.example\",\"a\")\n";
    QTest::newRow("plus") << TextCell(QStringLiteral("+1+2")) << "{\"serial\":\"+1+2\"}\n"
                          << "serial\n\"'+1+2\"\n"
                          << "serial\n+1+2\n";
    QTest::newRow("minus") << TextCell(QStringLiteral("-2+3")) << "{\"serial\":\"-2+3\"}\n"
                           << "serial\n\"'-2+3\"\n"
                           << "serial\n-2+3\n";
    QTest::newRow("at") << TextCell(QStringLiteral("@SUM(A1)")) << "{\"serial\":\"@SUM(A1)\"}\n"
                        << "serial\n\"'@SUM(A1)\"\n"
                        << "serial\n@SUM(A1)\n";
    QTest::newRow("a tab first") << TextCell(QStringLiteral("\t=1")) << "{\"serial\":\"\\t=1\"}\n"
                                 << "serial\n\"'\t=1\"\n"
                                 << "serial\n =1\n";
    QTest::newRow("a carriage return first")
        << TextCell(QStringLiteral("\r=1")) << "{\"serial\":\"\\r=1\"}\n"
        << "serial\n\"'\r=1\"\n"
        << "serial\n =1\n";
    QTest::newRow("a negative number stays a number")
        << NumberCell(-0.25, QStringLiteral("-0.25")) << "{\"serial\":-0.25}\n"
        << "serial\n-0.25\n"
        << "serial\n-0.25\n";
    QTest::newRow("a sign inside a text")
        << TextCell(QStringLiteral("SN-1=2")) << "{\"serial\":\"SN-1=2\"}\n"
        << "serial\nSN-1=2\n"
        << "serial\nSN-1=2\n";
    // A tab inside a text needs no apostrophe, but CSV still quotes the field.
    QTest::newRow("a tab inside") << TextCell(QStringLiteral("a\tb")) << "{\"serial\":\"a\\tb\"}\n"
                                  << "serial\n\"a\tb\"\n"
                                  << "serial\na b\n";
    QTest::newRow("line breaks and an escape inside")
        << TextCell(QStringLiteral("a\r\nb\x1b[2Jc")) << "{\"serial\":\"a\\r\\nb\\u001b[2Jc\"}\n"
        << "serial\n\"a\r\nb\x1b[2Jc\"\n"
        << "serial\na  b [2Jc\n";
}

// Whatever a serial number holds, a spreadsheet opening the CSV shows it as
// the text it is, and the table keeps one line per row.
void tst_CliReport::textsStayText()
{
    QFETCH(Cell, cell);
    QFETCH(QString, json);
    QFETCH(QString, csv);
    QFETCH(QString, table);
    // JSON and CSV read the records while the table reads columns and rows, so the same cell goes
    // into both; the rows take the cell's text, which is why the number row prints -0.25 as a
    // table.
    Result result;
    result.records = {{{QStringLiteral("serial"), cell}}};
    result.columns = QStringList{QStringLiteral("serial")};
    result.rows = {{cell.text}};

    QCOMPARE(Printed(OutputFormat::Json, result), json);
    QCOMPARE(Printed(OutputFormat::Csv, result), csv);
    QCOMPARE(Printed(OutputFormat::Table, result), table);
}

QTEST_GUILESS_MAIN(tst_CliReport)
#include "tst_cli_report.moc"
