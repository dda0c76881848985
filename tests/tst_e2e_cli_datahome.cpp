// Where krt660 keeps its data, end to end against the module simulator: a
// portable copy keeps settings and records in data/ beside itself, --records
// takes a file's path, a records choice that does not parse is refused
// before anything is sent, and the byte-order mark of the CSV it writes.
#include "clifixture.h"

#include <QFile>
#include <QTest>

namespace {

// The UTF-8 byte-order mark.
const QByteArray kByteOrderMark("\xEF\xBB\xBF");

// It returns "(none)" for a file that cannot be opened, which equals neither the byte-order mark
// nor "tim", so a missing CSV fails the comparison.
QByteArray FileStart(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(3) : QByteArray("(none)");
}

} // namespace

class tst_E2eCliDataHome : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void portableCopyKeepsItsDataBesideIt();
    void recordsPathKeepsRecord_data();
    void recordsPathKeepsRecord();
    void unusableRecordsChoiceSendsNothing_data();
    void unusableRecordsChoiceSendsNothing();
    void csvByteOrderMark_data();
    void csvByteOrderMark();

private:
    PrivateLocks m_locks;
};

void tst_E2eCliDataHome::initTestCase()
{
    QVERIFY(m_locks.use());
}

void tst_E2eCliDataHome::portableCopyKeepsItsDataBesideIt()
{
    CliFixture cli;
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));
    // The folder name holds a space and non-Latin characters, so finding data/ beside the copy
    // must handle such paths.
    const QString programs = cli.path(QStringLiteral("stick/krt660 数据"));
    QVERIFY(QDir().mkpath(programs + QStringLiteral("/data")));
    QVERIFY(QFile::copy(QStringLiteral(KRT_CLI_PATH), programs + QStringLiteral("/krt660")));
    // An empty file named portable beside the program is all that marks the copy as portable.
    QFile marker(programs + QStringLiteral("/portable"));
    QVERIFY(marker.open(QIODevice::WriteOnly));
    marker.close();
    QFile settings(programs + QStringLiteral("/data/krt660-console.conf"));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    // The operator name in the portable settings must show up in the stored record, proving those
    // settings were read.
    settings.write("[Calibration]\nOperator=Portable Wang\n");
    settings.close();

    QProcess check;
    check.setProcessEnvironment(cli.environment());
    check.start(programs + QStringLiteral("/krt660"),
                {QStringLiteral("-p"), cli.link(), QStringLiteral("-a"), QStringLiteral("1"),
                 QStringLiteral("check"), QStringLiteral("--band"), QStringLiteral("-30:110"),
                 QStringLiteral("--serial"), QStringLiteral("SN-P")});
    const CliRun checked = CliFixture::finish(check);
    // A run from a copy still reaches the simulator through the fixture's environment.
    QCOMPARE(checked.exitCode, 1); // CH8 is open
    QVERIFY2(!checked.err.contains(QStringLiteral("not kept")), qPrintable(checked.err));
    QVERIFY(QFileInfo::exists(programs + QStringLiteral("/data/records.sqlite")));
    // The record goes to data/ beside the copy and not to the fixture's usual records file.
    QVERIFY(!QFileInfo::exists(cli.recordsFile()));

    QProcess records;
    records.setProcessEnvironment(cli.environment());
    records.start(programs + QStringLiteral("/krt660"),
                  {QStringLiteral("records"), QStringLiteral("--format"), QStringLiteral("csv")});
    const CliRun listed = CliFixture::finish(records);
    QCOMPARE(listed.exitCode, 0);
    // The first line is the header, so rows.at(1) is the first data row.
    const QStringList rows = listed.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(rows.size(), 9);
    QVERIFY2(rows.at(1).contains(QStringLiteral(",SN-P,Portable Wang,")), qPrintable(rows.at(1)));
}

void tst_E2eCliDataHome::recordsPathKeepsRecord_data()
{
    // When absolute is true, the path is built from stored and given is unused.
    QTest::addColumn<bool>("absolute"); // given as the fixture's path of `stored`
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("stored"); // relative to the fixture's folder
    QTest::newRow("an absolute path") << true << ""
                                      << "runs 数据/r1.sqlite";
    // The run's working folder is work, so ../r2.sqlite names r2.sqlite in the fixture's own
    // folder.
    QTest::newRow("a path from the current folder") << false << "../r2.sqlite"
                                                    << "r2.sqlite";
}

void tst_E2eCliDataHome::recordsPathKeepsRecord()
{
    QFETCH(bool, absolute);
    QFETCH(QString, given);
    QFETCH(QString, stored);
    CliFixture cli;
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));
    QVERIFY(QDir().mkpath(cli.path(QStringLiteral("work"))));
    const QString records = absolute ? cli.path(stored) : given;

    QProcess check;
    check.setProcessEnvironment(cli.environment());
    check.setWorkingDirectory(cli.path(QStringLiteral("work")));
    check.start(QStringLiteral(KRT_CLI_PATH),
                {QStringLiteral("-p"), cli.link(), QStringLiteral("-a"), QStringLiteral("1"),
                 QStringLiteral("--records"), records, QStringLiteral("check"),
                 QStringLiteral("--band"), QStringLiteral("-30:110"),
                 QStringLiteral("--require-record")});
    const CliRun run = CliFixture::finish(check);

    // CH8 is open, so check fails the band (exit 1), yet --require-record still needs the record
    // written at the given path.
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(QFileInfo::exists(cli.path(stored)), qPrintable(run.err));
    // Giving --records keeps the record away from the fixture's default records file.
    QVERIFY(!QFileInfo::exists(cli.recordsFile()));
}

void tst_E2eCliDataHome::unusableRecordsChoiceSendsNothing_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    // The same refusal text follows either --records or the settings' [Records] Url, and it ends
    // by saying nothing was sent.
    const QString refusal =
        QStringLiteral("records URL \"mysql://bench@db/krt660\": use a file's path, "
                       "sqlite:///path/file.sqlite or postgresql://user@host[:port]/database");
    QTest::newRow("check, --records")
        << "" << words("-a 1 --records mysql://bench@db/krt660 check --band -30:110")
        << "krt660: " + refusal + "; nothing was sent to the module\n";
    QTest::newRow("calibrate, --records")
        << "" << words("-a 1 --records mysql://bench@db/krt660 calibrate --ref 25.00")
        << "krt660: " + refusal + "; nothing was sent to the module\n";
    // A bad URL in the settings file is refused like one given on the command line, with its
    // source named in front.
    QTest::newRow("check, the settings' [Records] Url")
        << "[Records]\nUrl=mysql://bench@db/krt660\n"
        << words("-a 1 check --band -30:110")
        << "krt660: [Records] Url in SETTINGS: " + refusal + "; nothing was sent to the module\n";
}

void tst_E2eCliDataHome::unusableRecordsChoiceSendsNothing()
{
    QFETCH(QString, settings);
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    CliFixture cli({QStringLiteral("--log")});
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));
    if (!settings.isEmpty())
        cli.writeSettings(settings);

    const CliRun run = cli.run(arguments);

    QCOMPARE(run.exitCode, 2);
    // The settings file's absolute path is replaced with SETTINGS so that the expected message
    // does not depend on the fixture's folder.
    QCOMPARE(QString(run.err).replace(cli.path(QStringLiteral("krt660-console.conf")),
                                      QStringLiteral("SETTINGS")),
             message);
    // The refused records choice must stop the run before any frame reaches the line.
    QCOMPARE(FramesBeforeMarker(cli), 0);
}

void tst_E2eCliDataHome::csvByteOrderMark_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("fileStart");
    QTest::addColumn<QByteArray>("outStart");

    // tim is the start of the time header of a CSV without a byte-order mark. --bom marks both
    // outputs; the console's CsvBom setting marks only the file; --no-bom overrides that setting.
    QTest::newRow("Linux's default: none")
        << "" << QStringList() << QByteArray("tim") << QByteArray("tim");
    QTest::newRow("--bom: the file, and standard output in CSV")
        << "" << words("--bom") << kByteOrderMark << kByteOrderMark;
    QTest::newRow("the console's [Monitor] CsvBom=1: the file only")
        << "[Monitor]\nCsvBom=1\n"
        << QStringList() << kByteOrderMark << QByteArray("tim");
    QTest::newRow("--no-bom over the console's choice")
        << "[Monitor]\nCsvBom=1\n"
        << words("--no-bom") << QByteArray("tim") << QByteArray("tim");
}

void tst_E2eCliDataHome::csvByteOrderMark()
{
    QFETCH(QString, settings);
    QFETCH(QStringList, options);
    QFETCH(QByteArray, fileStart);
    QFETCH(QByteArray, outStart);
    CliFixture cli;
    QVERIFY2(cli.error().isEmpty(), qPrintable(cli.error()));
    if (!settings.isEmpty())
        cli.writeSettings(settings);
    const QString csv = cli.path(QStringLiteral("run.csv"));

    // Read as bytes: QString::fromUtf8 would drop a byte-order mark.
    const std::unique_ptr<QProcess> watch =
        cli.start(options + words("--format csv watch --count 1 --csv") + QStringList{csv});

    QVERIFY(watch->waitForFinished(30000));
    QCOMPARE(watch->exitCode(), 0);
    // The file is written by --csv and standard output comes from --format csv, so each choice is
    // checked on its own.
    QCOMPARE(FileStart(csv), fileStart);
    // Only the first three bytes matter, which is where a byte-order mark would be.
    QCOMPARE(watch->readAllStandardOutput().left(3), outStart);
}

QTEST_GUILESS_MAIN(tst_E2eCliDataHome)
#include "tst_e2e_cli_datahome.moc"
