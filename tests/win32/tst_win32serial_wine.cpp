// The Win32 serial routines, run under Wine: serialcheck.exe drives them on
// COM ports that a private Wine prefix maps to pseudo-terminals, one with the
// module simulator behind it, one that nobody reads.

#include "e2e.h"
#include "ptypair.h"

#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr int SimulatorCom = 11;
constexpr int SilentCom = 13;
constexpr int UnmappedCom = 19;
constexpr int PrefixWaitMs = 180000;
constexpr int RunWaitMs = 60000;

const QString ReadCh1Request = QStringLiteral("01 03 00 28 00 01 04 02");
const QString ReadCh1Reply = QStringLiteral("01 03 02 00 FB F9 C7"); // 25.1 degC

} // namespace

class TestWin32SerialWine : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void exchangesWithModule_data();
    void exchangesWithModule();
    void readsNothingFromSilentLineAtOnce();
    void givesUpStalledWriteAfterTimeout();
    void refusesUnmappedPort();

private:
    QProcessEnvironment wineEnvironment() const;
    bool runWine(const QStringList &arguments, QString *output, int waitMs = RunWaitMs);
    // The steps serialcheck.exe reported, by name ("open" -> "0").
    QMap<QString, QString> runCheck(const QStringList &arguments);
    bool mapComPort(int number, const QString &target);

    QTemporaryDir m_dir;
    QString m_prefix;
};

QProcessEnvironment TestWin32SerialWine::wineEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WINEPREFIX"), m_prefix);
    environment.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    // No Mono or Gecko download prompts, no windows.
    environment.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree,mshtml="));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return environment;
}

bool TestWin32SerialWine::runWine(const QStringList &arguments, QString *output, int waitMs)
{
    QProcess wine;
    wine.setProcessEnvironment(wineEnvironment());
    wine.start(QStringLiteral(KRT_WINE64), arguments);
    const bool finished = wine.waitForFinished(waitMs);
    if (!finished)
        wine.kill();
    *output = QString::fromUtf8(wine.readAllStandardOutput()).remove(QLatin1Char('\r'));
    if (!finished || wine.exitStatus() != QProcess::NormalExit || wine.exitCode() != 0)
        qWarning().noquote() << "wine64" << arguments.join(QLatin1Char(' '))
                             << "failed:" << wine.errorString() << wine.readAllStandardError();
    return finished && wine.exitStatus() == QProcess::NormalExit && wine.exitCode() == 0;
}

QMap<QString, QString> TestWin32SerialWine::runCheck(const QStringList &arguments)
{
    QString output;
    runWine(QStringList{QStringLiteral(KRT_SERIALCHECK_EXE)} + arguments, &output);
    qInfo().noquote() << "serialcheck" << arguments.join(QLatin1Char(' ')) << "\n" << output;
    QMap<QString, QString> steps;
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        const qsizetype space = trimmed.indexOf(QLatin1Char(' '));
        if (space > 0)
            steps.insert(trimmed.left(space), trimmed.mid(space + 1));
        else if (!trimmed.isEmpty())
            steps.insert(trimmed, QString());
    }
    return steps;
}

bool TestWin32SerialWine::mapComPort(int number, const QString &target)
{
    const QString link = m_prefix + QStringLiteral("/dosdevices/com%1").arg(number);
    QFile::remove(link);
    return QFile::link(target, link);
}

void TestWin32SerialWine::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_prefix = m_dir.filePath(QStringLiteral("prefix"));
    QString output;
    QVERIFY2(runWine({QStringLiteral("wineboot"), QStringLiteral("-i")}, &output, PrefixWaitMs),
             "wineboot could not set up the scratch prefix");
    QVERIFY(QFile::exists(m_prefix + QStringLiteral("/dosdevices")));
}

void TestWin32SerialWine::cleanupTestCase()
{
    if (m_prefix.isEmpty())
        return;
    QProcess server;
    server.setProcessEnvironment(wineEnvironment());
    server.start(QStringLiteral(KRT_WINESERVER), {QStringLiteral("-k")});
    server.waitForFinished(10000);
}

void TestWin32SerialWine::exchangesWithModule_data()
{
    QTest::addColumn<QStringList>("simArguments");
    QTest::addColumn<QString>("baudCode");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("rate");

    QTest::newRow("9600 8N1") << QStringList() << "12"
                              << "3"
                              << "9600";
    QTest::newRow("19200 8E2") << QStringList{"--baud", "19200", "--parity", "even", "--stop", "2"}
                               << "13"
                               << "31"
                               << "19200";
}

void TestWin32SerialWine::exchangesWithModule()
{
    QFETCH(QStringList, simArguments);
    QFETCH(QString, baudCode);
    QFETCH(QString, mode);
    QFETCH(QString, rate);

    SimProcess sim(m_dir.filePath(QStringLiteral("module")), simArguments);
    QVERIFY2(sim.error().isEmpty(), qPrintable(sim.error()));
    QVERIFY(mapComPort(SimulatorCom, sim.linkPath()));

    const QMap<QString, QString> steps =
        runCheck({QStringLiteral("exchange"), QString::number(SimulatorCom), baudCode, mode,
                  ReadCh1Request});
    QCOMPARE(steps.value(QStringLiteral("open")), QStringLiteral("0"));
    // A pseudo-terminal keeps no PARENB, so Wine reads the line back as
    // without parity; it still sets INPCK, which the simulator reads as
    // parity on. The layer reports the difference as NotApplied (-8).
    QEXPECT_FAIL("19200 8E2", "Wine reads back no parity from a pseudo-terminal", Continue);
    QCOMPARE(steps.value(QStringLiteral("ioctl")), QStringLiteral("0"));
    QEXPECT_FAIL("19200 8E2", "Wine reads back no parity from a pseudo-terminal", Continue);
    QCOMPARE(steps.value(QStringLiteral("flowctrl")), QStringLiteral("0"));
    QCOMPARE(steps.value(QStringLiteral("dtr")), QStringLiteral("0"));
    QCOMPARE(steps.value(QStringLiteral("rts")), QStringLiteral("0"));
    QCOMPARE(steps.value(QStringLiteral("getbaud")), rate);
    QCOMPARE(steps.value(QStringLiteral("write")), QStringLiteral("8"));
    QCOMPARE(steps.value(QStringLiteral("reply")), ReadCh1Reply);
    // Windows opens a COM port exclusively (InUse, -3); Wine checks share
    // modes on regular files only and lets the second open through.
    QEXPECT_FAIL("", "Wine applies no share modes to character devices", Continue);
    QCOMPARE(steps.value(QStringLiteral("second-open")), QStringLiteral("-3"));
    QCOMPARE(steps.value(QStringLiteral("close")), QStringLiteral("0"));
}

void TestWin32SerialWine::readsNothingFromSilentLineAtOnce()
{
    PtyPair silent(m_dir.filePath(QStringLiteral("silent")));
    QVERIFY2(silent.isValid(), qPrintable(silent.errorString()));
    QVERIFY(mapComPort(SilentCom, silent.linkPath()));

    const QMap<QString, QString> steps =
        runCheck({QStringLiteral("silent"), QString::number(SilentCom)});
    QCOMPARE(steps.value(QStringLiteral("open")), QStringLiteral("0"));
    QCOMPARE(steps.value(QStringLiteral("ioctl")), QStringLiteral("0"));
    QCOMPARE(steps.value(QStringLiteral("read")), QStringLiteral("0"));
    // A blocking read would wait for ever; this one returns within a tick.
    QVERIFY2(steps.value(QStringLiteral("read-ms")).toInt() < 500,
             qPrintable(steps.value(QStringLiteral("read-ms"))));
}

void TestWin32SerialWine::givesUpStalledWriteAfterTimeout()
{
    PtyPair stalled(m_dir.filePath(QStringLiteral("stalled")));
    QVERIFY2(stalled.isValid(), qPrintable(stalled.errorString()));
    QVERIFY(mapComPort(SilentCom, stalled.linkPath()));

    const int byteCount = 1000000; // far more than the pseudo-terminal buffers
    const QMap<QString, QString> steps =
        runCheck({QStringLiteral("stalled-write"), QString::number(SilentCom),
                  QStringLiteral("300"), QString::number(byteCount)});
    QCOMPARE(steps.value(QStringLiteral("open")), QStringLiteral("0"));
    QCOMPARE(steps.value(QStringLiteral("set-timeout")), QStringLiteral("0"));
    const int written = steps.value(QStringLiteral("write")).toInt();
    QVERIFY2(written > 0 && written < byteCount, qPrintable(steps.value(QStringLiteral("write"))));
    QCOMPARE(stalled.drainMaster().size(), written);
    const int elapsedMs = steps.value(QStringLiteral("write-ms")).toInt();
    QVERIFY2(elapsedMs >= 250 && elapsedMs < 5000, qPrintable(QString::number(elapsedMs)));
}

void TestWin32SerialWine::refusesUnmappedPort()
{
    const QMap<QString, QString> steps =
        runCheck({QStringLiteral("silent"), QString::number(UnmappedCom)});
    QCOMPARE(steps.value(QStringLiteral("open")), QStringLiteral("-1")); // NoSuchPort
    QCOMPARE(steps.value(QStringLiteral("read")), QStringLiteral("-6")); // NotOpen
}

QTEST_GUILESS_MAIN(TestWin32SerialWine)
#include "tst_win32serial_wine.moc"
