// The calibration certificate: its text read back from the PDF by
// pdftotext holds the record's values in Chinese and English; a file that
// cannot be written fails with the reason and leaves nothing; a record that
// is not a calibration is refused.
#include "certificate/certificate.h"
#include "support/pdftext.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QtTest>
#include <limits>
#include <unistd.h>

namespace {

// Three channels: CH1 passes, CH2 is refused before the write, CH3 fails
// after it; one reading of CH3 is the module's error mark.
TestRecord Calibration()
{
    TestRecord record;
    record.id = 17;
    record.time = QStringLiteral("2026-12-14T09:15:02.120+08:00");
    record.host = QStringLiteral("bench-03");
    record.port = QStringLiteral("/dev/ttyUSB0");
    record.station = 7;
    record.module = 4242;
    record.serial = QStringLiteral("SN0815");
    record.operatorName = QStringLiteral("王芳");
    record.reference = QStringLiteral("PT100-R12 cert. DKD-4471");
    record.command = QStringLiteral("calibrate");
    // The reference and tolerance feed the certificate's reference, tolerance and band rows: 25.0
    // ± 0.05 is shown as 24.95 … 25.05 °C, and "line" is joined with the port and host in the line
    // row.
    record.parameters = {{QStringLiteral("reference"), 25.0},
                         {QStringLiteral("tolerance"), 0.05},
                         {QStringLiteral("max_offset"), 10.0},
                         {QStringLiteral("samples"), 3},
                         {QStringLiteral("line"), QStringLiteral("9600 8N1")}};
    // The record-level verdict and pass flag; overallVerdict overwrites both, while
    // textHoldsTheRecord expects this fail.
    record.pass = false;
    record.verdict = QStringLiteral("fail");
    // CH1 lands 0.01 from the reference, inside the 0.05 tolerance, and its eight values appear in
    // this order on its CH1 row.
    ChannelRecord one;
    one.channel = 1;
    one.meanBefore = 24.87;
    one.spreadBefore = 0.03;
    one.offsetBefore = -0.20;
    one.offsetPlanned = -0.07;
    one.offsetAfter = -0.07;
    one.value = 25.01;
    one.spreadAfter = 0.02;
    one.deviation = 0.01;
    one.pass = true;
    one.readingsBefore = {24.86, 24.89, 24.86};
    one.readingsAfter = {25.00, 25.02, 25.01};
    // CH2 sets no offsets and no after values; the certificate prints a dash for each of them and
    // gives its refusal text a row of its own.
    ChannelRecord two;
    two.channel = 2;
    two.meanBefore = 31.40;
    two.spreadBefore = 0.90;
    two.value = 31.40;
    two.pass = false;
    two.refusal = QStringLiteral("readings spread 0.90 degC, more than 0.05");
    two.readingsBefore = {30.95, 31.85, 31.40};
    // CH3's after value 25.12 is 0.12 off, more than the 0.05 tolerance, so it fails although its
    // write went through.
    ChannelRecord three;
    three.channel = 3;
    three.meanBefore = 24.50;
    three.spreadBefore = 0.04;
    three.offsetBefore = 0.00;
    three.offsetPlanned = 0.50;
    three.offsetAfter = 0.50;
    three.value = 25.12;
    three.spreadAfter = 0.03;
    three.deviation = 0.12;
    three.pass = false;
    three.readingsBefore = {24.48, std::nullopt, 24.52};
    three.readingsAfter = {25.10, 25.13, 25.13};
    record.channels = {one, two, three};
    return record;
}

} // namespace

class tst_Certificate : public QObject {
    Q_OBJECT

private slots:
    void textHoldsTheRecord_data();
    void textHoldsTheRecord();
    void overallVerdict_data();
    void overallVerdict();
    void unwritablePathFailsAndLeavesNothing_data();
    void unwritablePathFailsAndLeavesNothing();
    void replacesAnOldFileWhole();
    void onlyACalibrationHasACertificate();
    void oddRecordsStillMakeAPage_data();
    void oddRecordsStillMakeAPage();

private:
    QString CertificateText(const TestRecord &record);

    // One folder for the whole run: CertificateText, replacesAnOldFileWhole and
    // onlyACalibrationHasACertificate write into it, and their files stay there until the test
    // object is destroyed.
    QTemporaryDir m_dir;
};

// Writes the record to certificate.pdf in m_dir, replacing the previous call's file, then reads it
// back with PdfText; on a failure in either step it logs the reason and returns an empty string,
// so the callers' contains checks fail instead of reading stale output.
QString tst_Certificate::CertificateText(const TestRecord &record)
{
    const QString path = m_dir.filePath(QStringLiteral("certificate.pdf"));
    QString error;
    if (!WriteCertificate(record, path, &error)) {
        qWarning("%s", qPrintable(error));
        return {};
    }
    const QString text = PdfText(path, &error);
    if (text.isEmpty())
        qWarning("%s", qPrintable(error));
    return text;
}

// Each row is a piece of text that must occur somewhere in the extracted page; numbers come out
// with two decimals, so 25.0 reads 25.00 and -0.2 reads -0.20.
void tst_Certificate::textHoldsTheRecord_data()
{
    QTest::addColumn<QString>("expected");
    QTest::newRow("title") << QStringLiteral("偏移校准证书 / Offset calibration certificate");
    QTest::newRow("module") << QStringLiteral("模块编号 / Module number 4242");
    QTest::newRow("serial") << QStringLiteral("序列号 / Serial number SN0815");
    QTest::newRow("station") << QStringLiteral("站号 / Station 7");
    QTest::newRow("line") << QStringLiteral("线路 / Line 9600 8N1, /dev/ttyUSB0 @ bench-03");
    QTest::newRow("operator") << QStringLiteral("操作员 / Operator 王芳");
    QTest::newRow("reference") << QStringLiteral("PT100-R12 cert. DKD-4471");
    QTest::newRow("time") << QStringLiteral("2026-12-14T09:15:02.120+08:00");
    QTest::newRow("reference temperature") << QStringLiteral("25.00 °C");
    QTest::newRow("tolerance") << QStringLiteral("± 0.05 °C");
    QTest::newRow("band") << QStringLiteral("24.95 … 25.05 °C");
    QTest::newRow("record") << QStringLiteral("记录编号 / Record 17");
    QTest::newRow("verdict") << QStringLiteral("结论 / Verdict: 不合格 / fail");
    QTest::newRow("CH1 passes") << QStringLiteral(
        "CH1 24.87 0.03 -0.20 -0.07 -0.07 25.01 0.02 0.01 合格 / pass");
    // Dashes stand where CH2 has no offsets or after values, and its state reads refused rather
    // than fail although its pass is false.
    QTest::newRow("CH2 refused, nothing written")
        << QStringLiteral("CH2 31.40 0.90 — — — 31.40 — — 拒绝 / refused");
    QTest::newRow("CH3 fails") << QStringLiteral(
        "CH3 24.50 0.04 0.00 0.50 0.50 25.12 0.03 0.12 不合格 / fail");
    QTest::newRow("refusal reason")
        << QStringLiteral("CH2 拒绝原因 / refused: readings spread 0.90 degC, more than 0.05");
    QTest::newRow("plot axis") << QStringLiteral("温度 / Temperature (°C)");
    QTest::newRow("plot write mark") << QStringLiteral("写入 / Write");
}

// Each row writes and extracts the whole certificate again; on a miss the full extracted text is
// printed.
void tst_Certificate::textHoldsTheRecord()
{
    QFETCH(QString, expected);
    QVERIFY(m_dir.isValid());
    const QString text = CertificateText(Calibration());
    QVERIFY(!text.isEmpty());
    QVERIFY2(text.contains(expected), qPrintable(text));
}

// An empty verdict falls back to the pass flag; a named verdict is shown as itself even with pass
// false.
void tst_Certificate::overallVerdict_data()
{
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<bool>("pass");
    QTest::addColumn<QString>("expected");
    QTest::newRow("by pass, true") << QString() << true << QStringLiteral("合格 / pass");
    QTest::newRow("by pass, false") << QString() << false << QStringLiteral("不合格 / fail");
    QTest::newRow("refused") << QStringLiteral("refused") << false
                             << QStringLiteral("拒绝 / refused");
    QTest::newRow("interrupted") << QStringLiteral("interrupted") << false
                                 << QStringLiteral("中断 / interrupted");
    QTest::newRow("unverified") << QStringLiteral("unverified") << false
                                << QStringLiteral("未验证 / unverified");
}

void tst_Certificate::overallVerdict()
{
    QFETCH(QString, verdict);
    QFETCH(bool, pass);
    QFETCH(QString, expected);
    TestRecord record = Calibration();
    record.verdict = verdict;
    record.pass = pass;
    const QString text = CertificateText(record);
    // Matched with the verdict label in front, so the same words in a channel's state column, such
    // as CH1's pass, cannot satisfy the check.
    QVERIFY2(text.contains(QStringLiteral("结论 / Verdict: ") + expected), qPrintable(text));
}

namespace {

// Every path under `folder`, for a before and after.
QStringList Tree(const QString &folder)
{
    // Hidden and system entries are listed too, so a hidden file left beside the target shows up;
    // the list is sorted so two walks compare equal whatever order the iterator yields.
    QStringList paths;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << it.next();
    paths.sort();
    return paths;
}

} // namespace

// setUp is a kind and a name separated by a space: file makes an empty file, folder a folder,
// read-only a folder without write permission, and an empty setUp makes nothing. The target,
// relative to the temporary folder, is the path that must be refused.
void tst_Certificate::unwritablePathFailsAndLeavesNothing_data()
{
    QTest::addColumn<QString>("setUp");
    QTest::addColumn<QString>("target");
    QTest::newRow("folder missing") << QString() << QStringLiteral("missing/deeper/c.pdf");
    QTest::newRow("under a plain file")
        << QStringLiteral("file plain") << QStringLiteral("plain/c.pdf");
    // The target is the folder itself, so the writer is asked to put a file where a directory
    // stands.
    QTest::newRow("a folder") << QStringLiteral("folder afolder") << QStringLiteral("afolder");
    QTest::newRow("read-only folder")
        << QStringLiteral("read-only locked") << QStringLiteral("locked/c.pdf");
}

void tst_Certificate::unwritablePathFailsAndLeavesNothing()
{
    QFETCH(QString, setUp);
    QFETCH(QString, target);
    // A folder of its own per row, so the before and after trees hold only this row's entries.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // For "read-only locked" the kind is "read-only" and the made path ends in "locked".
    const QString kind = setUp.section(QLatin1Char(' '), 0, 0);
    const QString made = dir.filePath(setUp.section(QLatin1Char(' '), 1));
    // Checked before anything is made, since root can create files whatever the folder's
    // permission bits say.
    if (kind == QLatin1String("read-only") && geteuid() == 0)
        QSKIP("root writes into a read-only folder");
    if (kind == QLatin1String("file")) {
        QFile file(made);
        // Opening for writing creates the empty file; it is closed when file goes out of scope.
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (kind == QLatin1String("folder") || kind == QLatin1String("read-only")) {
        QVERIFY(QDir().mkpath(made));
    }
    if (kind == QLatin1String("read-only"))
        QVERIFY(QFile::setPermissions(made, QFile::ReadOwner | QFile::ExeOwner));
    const QStringList before = Tree(dir.path());
    const QString path = dir.filePath(target);
    QString error;
    // The refused call must fill error; the check below needs the path, ": " and at least three
    // more characters, since the prefix alone is path.size() + 2 long.
    QVERIFY(!WriteCertificate(Calibration(), path, &error));
    // The path and a reason after it.
    QVERIFY2(error.startsWith(path + QStringLiteral(": ")) && error.size() > path.size() + 4,
             qPrintable(error));
    // No partial file, temporary file or new folder may remain: the tree must equal the one taken
    // before the call.
    QCOMPARE(Tree(dir.path()), before);
    // Write permission is given back so the QTemporaryDir can delete the folder when dir is
    // destroyed.
    if (kind == QLatin1String("read-only"))
        QFile::setPermissions(made, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void tst_Certificate::replacesAnOldFileWhole()
{
    // old.pdf is filled with 200000 bytes first; a write over them that did not truncate would
    // leave x bytes after %%EOF wherever the certificate is shorter, failing the end check.
    const QString path = m_dir.filePath(QStringLiteral("old.pdf"));
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(200000, 'x'));
    old.close();
    QString error;
    QVERIFY2(WriteCertificate(Calibration(), path, &error), qPrintable(error));
    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray bytes = written.readAll();
    QVERIFY(bytes.startsWith("%PDF-"));
    QVERIFY(bytes.trimmed().endsWith("%%EOF"));
    // Only old.pdf itself matches the pattern afterwards, so no side file named after the target
    // is left beside it.
    QCOMPARE(QDir(m_dir.path()).entryList({QStringLiteral("old.pdf*")}, QDir::Files),
             QStringList{QStringLiteral("old.pdf")});
}

void tst_Certificate::onlyACalibrationHasACertificate()
{
    TestRecord record = Calibration();
    record.command = QStringLiteral("check");
    const QString path = m_dir.filePath(QStringLiteral("check.pdf"));
    QString error;
    // Only the command decides: the record keeps all its calibration data, yet "check" is refused
    // with a message quoting the command, and no file is created.
    QVERIFY(!WriteCertificate(record, path, &error));
    QCOMPARE(error, QStringLiteral("a certificate is made of a calibration, and this record is of "
                                   "\"check\""));
    QVERIFY(!QFileInfo::exists(path));

    // The console's calibrations have theirs as krt660's do.
    record.command = QStringLiteral("console calibrate");
    // The same path is reused: it did not exist after the refusal, so its existing now shows this
    // call made it.
    QVERIFY2(WriteCertificate(record, path, &error), qPrintable(error));
    QVERIFY(QFileInfo::exists(path));
}

void tst_Certificate::oddRecordsStillMakeAPage_data()
{
    // change names what the test body alters in the calibration record; expected is text the page
    // must still hold.
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no readings") << QStringLiteral("no readings")
                                 << QStringLiteral("无读数 / No readings");
    QTest::newRow("only error marks")
        << QStringLiteral("error marks") << QStringLiteral("无读数 / No readings");
    // 1e17 printed with two decimals gives 100000000000000000.00, with no exponent.
    QTest::newRow("values beyond any module")
        << QStringLiteral("extreme") << QStringLiteral("100000000000000000.00");
    // With the parameter map empty, the band row holds a dash instead of a range.
    QTest::newRow("no parameters")
        << QStringLiteral("no parameters") << QStringLiteral("合格带 / Band —");
    // Without channels the record's own fail verdict is still printed.
    QTest::newRow("no channels") << QStringLiteral("no channels")
                                 << QStringLiteral("结论 / Verdict: 不合格 / fail");
}

// Whatever a database hands back, the page is written, and soon.
void tst_Certificate::oddRecordsStillMakeAPage()
{
    QFETCH(QString, change);
    QFETCH(QString, expected);
    TestRecord record = Calibration();
    // The reading changes apply to every channel, the refused CH2 included.
    for (ChannelRecord &channel : record.channels) {
        if (change == QLatin1String("no readings")) {
            channel.readingsBefore.clear();
            channel.readingsAfter.clear();
        } else if (change == QLatin1String("error marks")) {
            // Three error marks per list, which the page labels the same as having no readings.
            channel.readingsBefore.assign(3, std::nullopt);
            channel.readingsAfter.assign(3, std::nullopt);
        } else if (change == QLatin1String("extreme")) {
            channel.meanBefore = 1e17;
            // 1e17 + 0.01 equals 1e17 as a double, whose spacing there is 16; NaN and infinity
            // join it among the readings before, and ±1e300 make up the readings after.
            channel.readingsBefore = {1e17, 1e17 + 0.01, std::numeric_limits<double>::quiet_NaN(),
                                      std::numeric_limits<double>::infinity()};
            channel.readingsAfter = {-1e300, 1e300};
        }
    }
    if (change == QLatin1String("no parameters"))
        record.parameters = {};
    if (change == QLatin1String("no channels"))
        record.channels.clear();
    const QString text = CertificateText(record);
    QVERIFY2(text.contains(expected), qPrintable(text));
}

// QTEST_MAIN creates the application object and runs the private slots in declaration order, each
// _data slot supplying the rows of the slot of the same name.
QTEST_MAIN(tst_Certificate)
#include "tst_certificate.moc"
