// How krt660 prints records and tables: JSON keys in order with their types,
// CSV fields, and table columns aligned on a terminal.
#include "cli/report.h"

#include <QtTest>

Q_DECLARE_METATYPE(Result)

class tst_CliReport : public QObject {
    Q_OBJECT

private slots:
    void recordsAsJsonAndCsv_data();
    void recordsAsJsonAndCsv();
    void tableColumnsAlignWithWideCharacters();
};

namespace {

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

    const Cell missing{QJsonValue::Null, QStringLiteral("-")};
    const Cell errorMark{QJsonValue::Null, QStringLiteral("error")};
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
    QTest::newRow("texts that need quotes, and JSON escapes")
        << Result{{{{QStringLiteral("detail"), TextCell(QStringLiteral("held by \"a,b\""))},
                    {QStringLiteral("unit"), TextCell(QStringLiteral("°C"))}}},
                  {},
                  {}}
        << "{\"detail\":\"held by \\\"a,b\\\"\",\"unit\":\"°C\"}\n"
        << "detail,unit\n\"held by \"\"a,b\"\"\",°C\n";
    QTest::newRow("no records: nothing in any format") << Result{} << ""
                                                       << "";
}

void tst_CliReport::recordsAsJsonAndCsv()
{
    QFETCH(Result, result);
    QFETCH(QString, json);
    QFETCH(QString, csv);

    QCOMPARE(Printed(OutputFormat::Json, result), json);
    QCOMPARE(Printed(OutputFormat::Csv, result), csv);
    QCOMPARE(Printed(OutputFormat::Table, result), QString());
}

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

QTEST_GUILESS_MAIN(tst_CliReport)
#include "tst_cli_report.moc"
