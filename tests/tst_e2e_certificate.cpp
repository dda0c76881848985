// krt660 records --certificate end to end: a calibration appended to a
// SQLite records file through the store, its certificate written by the
// krt660 program and read back with pdftotext; an unknown record, a check's
// record, a missing -o or --certificate and a file that cannot be written
// each end with their exit code and write nothing.
#include "records/recordstore.h"
#include "support/pdftext.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// CH1 is calibrated with every field set. CH2 is refused, so its offset and after fields stay
// empty and the certificate prints them as dashes.
TestRecord Calibration()
{
    TestRecord record;
    record.time = QStringLiteral("2026-12-14T09:15:02.120+08:00");
    record.timeUtc = QStringLiteral("2026-12-14T01:15:02.120Z");
    record.host = QStringLiteral("bench-03");
    record.port = QStringLiteral("/dev/ttyUSB0");
    record.station = 7;
    record.module = 4242;
    record.serial = QStringLiteral("SN0815");
    record.operatorName = QStringLiteral("王芳");
    record.reference = QStringLiteral("PT100-R12 cert. DKD-4471");
    record.command = QStringLiteral("calibrate");
    // A reference of 25.0 with tolerance 0.05 gives the certificate's band of 24.95 to 25.05 °C.
    record.parameters = {{QStringLiteral("reference"), 25.0},
                         {QStringLiteral("tolerance"), 0.05},
                         {QStringLiteral("line"), QStringLiteral("9600 8N1")}};
    record.pass = true;
    record.verdict = QStringLiteral("pass");
    ChannelRecord one;
    one.channel = 1;
    one.meanBefore = 24.87;
    one.spreadBefore = 0.03;
    one.offsetBefore = -0.20;
    // Planned = before + (reference - mean before) = -0.20 + (25.00 - 24.87) = -0.07.
    one.offsetPlanned = -0.07;
    one.offsetAfter = -0.07;
    one.value = 25.01;
    one.spreadAfter = 0.02;
    one.deviation = 0.01;
    one.pass = true;
    one.readingsBefore = {24.86, 24.89, 24.86};
    one.readingsAfter = {25.00, 25.02, 25.01};
    ChannelRecord two;
    two.channel = 2;
    two.meanBefore = 31.40;
    two.spreadBefore = 0.90;
    two.value = 31.40;
    two.pass = false;
    two.refusal = QStringLiteral("readings spread 0.90 degC, more than 0.05");
    two.readingsBefore = {30.95, 31.85, 31.40};
    record.channels = {one, two};
    return record;
}

// The same record labelled as a check with no verdict. The certificate command must refuse it.
TestRecord Check()
{
    TestRecord record = Calibration();
    record.command = QStringLiteral("check");
    record.verdict.clear();
    return record;
}

// exitCode stays -1 when the tool crashed or was killed after the timeout.
struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

} // namespace

class tst_E2eCertificate : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void writesTheCertificate();
    void refusals_data();
    void refusals();
    void withoutTheModule();

private:
    Run Krt660(const QStringList &arguments, bool xWithoutDisplay = false,
               const QString &program = QStringLiteral(KRT_CLI_PATH)) const;

    // Holds the SQLite file, the HOME and XDG folders given to the tool, and the PDFs, for the
    // whole test.
    QTemporaryDir m_dir;
    QString m_url;
    // Record ids set by initTestCase; the tests put them into the tool's arguments.
    qint64 m_calibration = 0;
    qint64 m_check = 0;
};

// Runs once before the tests. The check is appended first and the calibration second, and Append
// must fill in each id.
void tst_E2eCertificate::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_url = QStringLiteral("sqlite://") + m_dir.filePath(QStringLiteral("records.sqlite"));
    QString error;
    // The same URL string the tool is given, so the store and the tool open the same file.
    const std::optional<RecordsUrl> url = RecordsUrl::Parse(m_url, &error);
    QVERIFY2(url, qPrintable(error));
    const std::unique_ptr<RecordStore> store = OpenRecordStore(*url, &error);
    QVERIFY2(store, qPrintable(error));
    TestRecord check = Check();
    QVERIFY2(store->Append(check, &error), qPrintable(error));
    TestRecord calibration = Calibration();
    QVERIFY2(store->Append(calibration, &error), qPrintable(error));
    QVERIFY(check.id && calibration.id);
    m_check = *check.id;
    m_calibration = *calibration.id;
}

Run tst_E2eCertificate::Krt660(const QStringList &arguments, bool xWithoutDisplay,
                               const QString &program) const
{
    // HOME and XDG folders point into the temporary folder, so the tool reads no settings from the
    // user running the tests.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), m_dir.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
    // As a bench without a desktop session runs it.
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    // The X platform is named but no display of either kind is set. Exit 0 from
    // writesTheCertificate therefore shows the tool does not need a display.
    if (xWithoutDisplay) {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    }
    QProcess process;
    process.setProcessEnvironment(environment);
    // Every run starts with "--records URL records", and the row's arguments follow.
    process.start(program,
                  QStringList{QStringLiteral("--records"), m_url, QStringLiteral("records")} +
                      arguments);
    Run run;
    // After 60 s the tool is killed and waited for, so no process outlives the test. exitCode
    // stays -1.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        run.err = QStringLiteral("krt660 did not end");
        return run;
    }
    // A crash counts as -1, never as its code.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// With the X platform named and no display: the command runs offscreen.
void tst_E2eCertificate::writesTheCertificate()
{
    const QString pdf = m_dir.filePath(QStringLiteral("SN0815.pdf"));
    const Run run = Krt660({QStringLiteral("--certificate"), QString::number(m_calibration),
                            QStringLiteral("-o"), pdf},
                           true);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(run.err, QString());
    // The tool's output has to name the PDF it wrote.
    QVERIFY2(run.out.contains(pdf), qPrintable(run.out));
    QString error;
    const QString text = PdfText(pdf, &error);
    QVERIFY2(!text.isEmpty(), qPrintable(error));
    // Each line only has to appear somewhere in the extracted text. The record number is this
    // run's id.
    const QStringList expected = {
        QStringLiteral("偏移校准证书 / Offset calibration certificate"),
        QStringLiteral("模块编号 / Module number 4242"),
        QStringLiteral("序列号 / Serial number SN0815"),
        QStringLiteral("站号 / Station 7"),
        QStringLiteral("线路 / Line 9600 8N1, /dev/ttyUSB0 @ bench-03"),
        QStringLiteral("操作员 / Operator 王芳"),
        QStringLiteral("参考温度计 / Reference thermometer PT100-R12 cert. DKD-4471"),
        QStringLiteral("时间 / Time 2026-12-14T09:15:02.120+08:00"),
        QStringLiteral("合格带 / Band 24.95 … 25.05 °C"),
        QStringLiteral("记录编号 / Record %1").arg(m_calibration),
        QStringLiteral("结论 / Verdict: 合格 / pass"),
        QStringLiteral("CH1 24.87 0.03 -0.20 -0.07 -0.07 25.01 0.02 0.01 合格 / pass"),
        QStringLiteral("CH2 31.40 0.90 — — — 31.40 — — 拒绝 / refused"),
        QStringLiteral("CH2 拒绝原因 / refused: readings spread 0.90 degC, more than 0.05")};
    // All missing lines are collected, so one failure lists every one of them along with the full
    // text.
    QStringList missing;
    for (const QString &line : expected) {
        if (!text.contains(line))
            missing << line;
    }
    QVERIFY2(missing.isEmpty(),
             qPrintable(missing.join(QLatin1Char('\n')) + QStringLiteral("\nnot in:\n") + text));
}

// The CALIBRATION, CHECK, OUT and MISSING placeholders are replaced in refusals. The "not a record
// number" row only requires that the message names --certificate.
void tst_E2eCertificate::refusals_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown record")
        << QStringLiteral("--certificate 999 -o OUT") << 2 << QStringLiteral("no record 999 in ");
    QTest::newRow("a check's record")
        << QStringLiteral("--certificate CHECK -o OUT") << 2
        << QStringLiteral("is of check: a certificate is made of a calibration only");
    QTest::newRow("no -o") << QStringLiteral("--certificate CALIBRATION") << 2
                           << QStringLiteral("--certificate needs the PDF file to write");
    QTest::newRow("no --certificate")
        << QStringLiteral("-o OUT") << 2
        << QStringLiteral("-o names the certificate's file: give the record with --certificate");
    QTest::newRow("not a record number")
        << QStringLiteral("--certificate x -o OUT") << 2 << QStringLiteral("--certificate");
    QTest::newRow("folder missing") << QStringLiteral("--certificate CALIBRATION -o MISSING") << 7
                                    << QStringLiteral("certificate not written: ");
}

void tst_E2eCertificate::refusals()
{
    QFETCH(QString, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    const QString out = m_dir.filePath(QStringLiteral("refused.pdf"));
    // A path under folders that do not exist. The check on "no" afterwards requires that the tool
    // creates none of them.
    const QString missing = m_dir.filePath(QStringLiteral("no/such/folder/c.pdf"));
    // Splitting happens before the replacing, so a temporary path that contains spaces still stays
    // one argument.
    QStringList words = arguments.split(QLatin1Char(' '));
    for (QString &word : words) {
        word.replace(QStringLiteral("CALIBRATION"), QString::number(m_calibration))
            .replace(QStringLiteral("CHECK"), QString::number(m_check))
            .replace(QStringLiteral("MISSING"), missing)
            .replace(QStringLiteral("OUT"), out);
    }
    const Run run = Krt660(words);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.err.startsWith(QStringLiteral("krt660: ")) && run.err.contains(message),
             qPrintable(run.err));
    // A refusal prints nothing on stdout, and the next lines check that no file or folder was left
    // behind.
    QCOMPARE(run.out, QString());
    QVERIFY(!QFileInfo::exists(out));
    QVERIFY(!QFileInfo::exists(m_dir.filePath(QStringLiteral("no"))));
}

// The tool alone, as the package krt660-tools installs it: it says where
// the certificate comes from, and writes nothing.
void tst_E2eCertificate::withoutTheModule()
{
    // A copy of the tool in a folder of its own, run in place of the built tool.
    const QString alone = m_dir.filePath(QStringLiteral("alone/krt660"));
    QVERIFY(QDir().mkpath(QFileInfo(alone).path()));
    QVERIFY(QFile::copy(QStringLiteral(KRT_CLI_PATH), alone));
    const QString pdf = m_dir.filePath(QStringLiteral("alone.pdf"));
    const Run run = Krt660({QStringLiteral("--certificate"), QString::number(m_calibration),
                            QStringLiteral("-o"), pdf},
                           false, alone);
    // The same exit code as a certificate that could not be written into a missing folder.
    QCOMPARE(run.exitCode, 7);
    QVERIFY2(run.err.startsWith(QStringLiteral("krt660: the certificate is drawn by "
                                               "krt660-certificate, which comes with the "
                                               "console (package krt660-console)")),
             qPrintable(run.err));
    QVERIFY(!QFileInfo::exists(pdf));
}

// The test needs no GUI application object; the tool starts its own.
QTEST_GUILESS_MAIN(tst_E2eCertificate)
#include "tst_e2e_certificate.moc"
