// A console killed while it records a monitoring run leaves a valid CSV
// file: every row that was written is whole.
#include "e2e.h"

#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

class tst_E2eRecording : public QObject {
    Q_OBJECT

private slots:
    void killedWhileRecordingLeavesValidFile();
};

namespace {

int LineCount(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
}

} // namespace

void tst_E2eRecording::killedWhileRecordingLeavesValidFile()
{
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("com1"));
    const QString csv = dir.filePath(QStringLiteral("run.csv"));
    SimProcess sim(
        link, {QStringLiteral("--temps"), QStringLiteral("25.1,25,24.95,-5,37.5,-20,100,open")});
    QVERIFY2(sim.error().isEmpty(), qPrintable(sim.error()));

    QProcess console;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    console.setProcessEnvironment(environment);
    console.start(QStringLiteral(KRT_RECORDING_CONSOLE_PATH), {link, csv});
    QVERIFY(console.waitForReadyRead(10000));
    QCOMPARE(console.readLine().trimmed(), QByteArray("recording"));

    QTRY_VERIFY_WITH_TIMEOUT(LineCount(csv) >= 4, 15000); // the header and three rows
    console.kill();
    QVERIFY(console.waitForFinished(5000));

    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    QVERIFY(content.endsWith('\n'));
    const QStringList lines =
        QString::fromUtf8(content).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.first(), QStringLiteral("time,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,unit"));
    const QRegularExpression row(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d,"
                       "25\\.1,25,25,-5,37\\.5,-20,100,,0\\.1°C$"));
    for (const QString &line : lines.mid(1))
        QVERIFY2(row.match(line).hasMatch(), qPrintable(line));
}

QTEST_GUILESS_MAIN(tst_E2eRecording)
#include "tst_e2e_recording.moc"
