// The Win32 serial routines, run under Wine: serialcheck.exe drives them on
// COM ports that a private Wine prefix maps to pseudo-terminals, one with the
// module simulator behind it, one that nobody reads.

#include "e2e.h"
#include "ptypair.h"
#include "wineprefix.h"

#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// These are the COM numbers the prefix maps: 11 to the simulator's link and 13 to a line nobody
// reads, while 19 is never mapped.
constexpr int SimulatorCom = 11;
constexpr int SilentCom = 13;
constexpr int UnmappedCom = 19;
// This is the longest wait for one serialcheck run under Wine, in milliseconds.
constexpr int RunWaitMs = 60000;

// A Modbus RTU read of one register at 0x0028 from station 1, followed by its two check bytes; the
// simulator answers with the reply below.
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
    // The steps serialcheck.exe reported, by name ("open" -> "0").
    QMap<QString, QString> runCheck(const QStringList &arguments);
    bool mapComPort(int number, const QString &target)
    {
        return m_wine->mapComPort(number, target);
    }

    QTemporaryDir m_dir;
    std::unique_ptr<WinePrefix> m_wine;
};

// Runs serialcheck.exe in the prefix and maps each output line to its step name and the text after
// the first space. A line without a space maps to an empty value, and a repeated step keeps its
// last value. A failed run is only logged, so the comparisons then show which steps are missing,
// since value() gives an empty string for them.
QMap<QString, QString> TestWin32SerialWine::runCheck(const QStringList &arguments)
{
    const WinePrefix::Run run =
        m_wine->run(QStringList{QStringLiteral(KRT_SERIALCHECK_EXE)} + arguments, RunWaitMs);
    if (!run.finished || run.exitCode != 0)
        qWarning().noquote() << "serialcheck failed:" << run.exitCode << run.err;
    const QString &output = run.out;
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

void TestWin32SerialWine::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The prefix lives inside the temporary folder, so it is removed with that folder;
    // cleanupTestCase drops the WinePrefix first.
    m_wine = std::make_unique<WinePrefix>(m_dir.filePath(QStringLiteral("prefix")));
    QString error;
    QVERIFY2(m_wine->create(error), qPrintable(error));
}

void TestWin32SerialWine::cleanupTestCase()
{
    m_wine.reset();
}

void TestWin32SerialWine::exchangesWithModule_data()
{
    QTest::addColumn<QStringList>("simArguments");
    QTest::addColumn<QString>("baudCode");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("rate");

    // The rate column is what getbaud must report for each baud code. The simulator gets matching
    // --baud, --parity and --stop flags, and none for its default line.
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

    // Each row gets a fresh simulator, and COM11 is remapped to its link every time.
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
    // The write step reports the bytes sent: 8, the whole request frame.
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
    // SilentCom is remapped here and again by the stalled-write test, each time to its own
    // pseudo-terminal pair.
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
    // 300 is the write timeout in milliseconds that serialcheck passes to sio_SetWriteTimeouts.
    const QMap<QString, QString> steps =
        runCheck({QStringLiteral("stalled-write"), QString::number(SilentCom),
                  QStringLiteral("300"), QString::number(byteCount)});
    QCOMPARE(steps.value(QStringLiteral("open")), QStringLiteral("0"));
    QCOMPARE(steps.value(QStringLiteral("set-timeout")), QStringLiteral("0"));
    const int written = steps.value(QStringLiteral("write")).toInt();
    // The write must stop part way, neither at 0 nor at the full count. What reached the other end
    // of the pair must equal the reported count.
    QVERIFY2(written > 0 && written < byteCount, qPrintable(steps.value(QStringLiteral("write"))));
    QCOMPARE(stalled.drainMaster().size(), written);
    const int elapsedMs = steps.value(QStringLiteral("write-ms")).toInt();
    // The elapsed time must bracket the 300 ms timeout: at least 250 and under 5000. A write that
    // returned at once, or one that waited far longer, fails.
    QVERIFY2(elapsedMs >= 250 && elapsedMs < 5000, qPrintable(QString::number(elapsedMs)));
}

void TestWin32SerialWine::refusesUnmappedPort()
{
    // serialcheck carries on after the failed open, so the read step reports on a port that never
    // opened.
    const QMap<QString, QString> steps =
        runCheck({QStringLiteral("silent"), QString::number(UnmappedCom)});
    QCOMPARE(steps.value(QStringLiteral("open")), QStringLiteral("-1")); // NoSuchPort
    QCOMPARE(steps.value(QStringLiteral("read")), QStringLiteral("-6")); // NotOpen
}

QTEST_GUILESS_MAIN(TestWin32SerialWine)
#include "tst_win32serial_wine.moc"
