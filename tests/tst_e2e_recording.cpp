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
    void slowModuleAndAPulledAdapter();
};

namespace {

int LineCount(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
}

// The recording console, its settings in `dir`, offscreen; true once it
// says it records.
bool StartRecording(QProcess &console, const QTemporaryDir &dir, const QStringList &arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    console.setProcessEnvironment(environment);
    console.start(QStringLiteral(KRT_RECORDING_CONSOLE_PATH), arguments);
    return console.waitForReadyRead(10000);
}

// The status of every row of the CSV file so far.
QStringList Statuses(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList statuses;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (const QString &line : lines.mid(9)) {
        if (line.isEmpty())
            continue;
        statuses << line.section(QLatin1Char(','), -1);
    }
    return statuses;
}

} // namespace

void tst_E2eRecording::killedWhileRecordingLeavesValidFile()
{
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("com1"));
    const QString csv = dir.filePath(QStringLiteral("run.csv"));
    SimProcess sim(link,
                   {QStringLiteral("--temps"), QStringLiteral("25.1,25,24.95,-5,37.5,-20,100,open"),
                    QStringLiteral("--random"), QStringLiteral("4242")});
    QVERIFY2(sim.error().isEmpty(), qPrintable(sim.error()));

    QProcess console;
    QVERIFY(StartRecording(console, dir, {link, csv}));
    QCOMPARE(console.readLine().trimmed(), QByteArray("recording"));

    // The "#" lines, the header and three rows.
    QTRY_VERIFY_WITH_TIMEOUT(LineCount(csv) >= 12, 15000);
    console.kill();
    QVERIFY(console.waitForFinished(5000));

    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    QVERIFY(content.endsWith('\n'));
    const QStringList lines =
        QString::fromUtf8(content).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(
        lines.mid(0, 6),
        QStringList({QStringLiteral("# KRT660 continuous monitoring"),
                     QStringLiteral("# port: COM1"), QStringLiteral("# station: 1"),
                     QStringLiteral("# interval: 1 s"), QStringLiteral("# resolution: 0.01 °C"),
                     QStringLiteral("# module random number: 4242")}));
    QCOMPARE(lines[8], QStringLiteral("time,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8,status"));
    // On the grid's whole seconds (sent within a tick of them), every
    // decimal of 0.01 °C, the open sensor named.
    const QRegularExpression row(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.0[0-9]{2}[+-]\\d\\d:\\d\\d,"
                       "25\\.10,25\\.00,24\\.95,-5\\.00,37\\.50,-20\\.00,100\\.00,open,ok$"));
    for (const QString &line : lines.mid(9))
        QVERIFY2(row.match(line).hasMatch(), qPrintable(line));
}

// A module that answers 650 ms late, and an adapter pulled out and put back
// mid-run: every row carries its own reply, the run pauses with a "line
// lost" row, opens the port again by itself and goes on in the same file.
void tst_E2eRecording::slowModuleAndAPulledAdapter()
{
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("com1"));
    const QString csv = dir.filePath(QStringLiteral("run.csv"));
    SimProcess sim(link,
                   {QStringLiteral("--temps"), QStringLiteral("25.1,25,24.95,-5,37.5,-20,100,open"),
                    QStringLiteral("--reply-delay-ms"), QStringLiteral("650")});
    QVERIFY2(sim.error().isEmpty(), qPrintable(sim.error()));
    QProcess console;
    QVERIFY(StartRecording(console, dir, {link, csv, QStringLiteral("2")}));

    QTRY_VERIFY_WITH_TIMEOUT(Statuses(csv).count(QStringLiteral("ok")) >= 2, 15000);
    QVERIFY(sim.command(QStringLiteral("unplug")));
    QTRY_VERIFY_WITH_TIMEOUT(Statuses(csv).contains(QStringLiteral("line lost")), 10000);
    QVERIFY(sim.command(QStringLiteral("plug")));
    QTRY_VERIFY_WITH_TIMEOUT(Statuses(csv).contains(QStringLiteral("resumed")), 20000);
    const int okBefore = Statuses(csv).count(QStringLiteral("ok"));
    QTRY_VERIFY_WITH_TIMEOUT(Statuses(csv).count(QStringLiteral("ok")) >= okBefore + 2, 15000);
    console.kill();
    QVERIFY(console.waitForFinished(5000));
    const QString err = QString::fromUtf8(console.readAllStandardError());
    QVERIFY2(!err.contains(QLatin1String("message:")), qPrintable(err)); // no message box

    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList rows =
        QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(9);
    const QString values = QStringLiteral(",25.10,25.00,24.95,-5.00,37.50,-20.00,100.00,open,ok");
    for (const QString &row : rows) {
        const QString status = row.section(QLatin1Char(','), -1);
        QVERIFY2(status == QLatin1String("line lost") || status == QLatin1String("resumed") ||
                     row.endsWith(values),
                 qPrintable(row));
    }
    const QStringList statuses = Statuses(csv);
    QVERIFY(statuses.indexOf(QStringLiteral("line lost")) <
            statuses.indexOf(QStringLiteral("resumed")));
}

QTEST_GUILESS_MAIN(tst_E2eRecording)
#include "tst_e2e_recording.moc"
