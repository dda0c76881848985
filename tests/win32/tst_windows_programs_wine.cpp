// The Windows programs as shipped (the folder scripts/windows-build
// gathers), run under Wine against the module simulator: COM ports of a
// scratch prefix lead to the simulator's pseudo-terminal. The console draws
// on a private Xvfb display and reports its boxes through its --steps.

#include "e2e.h"
#include "wineprefix.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The simulator's pseudo-terminal is linked to this COM number in initTestCase, and several
// expected strings below spell "COM11" out, so changing it means changing them too.
constexpr int SimulatorCom = 11;
// Never mapped in the prefix; the expected message in toolReportsAbsentPort names COM19 literally.
constexpr int AbsentCom = 19;

// Folder of the built Windows programs, given by the build as KRT_WINDOWS_DIST.
const QString kDist = QStringLiteral(KRT_WINDOWS_DIST);

QString DistProgram(const QString &name)
{
    // For example "krt660.exe" becomes "<dist>/krt660.exe"; no check that the file exists, which
    // initTestCase does once for both programs.
    return kDist + QLatin1Char('/') + name;
}

// Windows processes of the prefix still running a program of the folder.
QStringList ProgramsStillRunning(const QString &program)
{
    QStringList running;
    // Entries of /proc that are not processes have no cmdline file, so the open below fails and
    // they are skipped.
    QDirIterator processes(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (processes.hasNext()) {
        QFile cmdline(processes.next() + QStringLiteral("/cmdline"));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        // Arguments in cmdline are separated by NUL characters; turning them into spaces gives one
        // searchable line per process.
        const QString text = QString::fromUtf8(cmdline.readAll()).replace(QChar(0), QChar(' '));
        // Case-insensitive because Windows program names may show up in any case.
        if (text.contains(program, Qt::CaseInsensitive))
            running << text;
    }
    return running;
}

} // namespace

class TestWindowsProgramsWine : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void toolReadsTemperatures();
    void toolWritesAndReadsBackB();
    void toolReportsAbsentPort();
    void toolReportsWrongRate();
    void toolKeepsRecordsInSqlite();
    void toolRefusesPostgresql();
    void consoleReadsAllChannels();

private:
    WinePrefix::Run tool(const QStringList &arguments);

    QTemporaryDir m_dir;
    std::unique_ptr<WinePrefix> m_wine;
    std::unique_ptr<SimProcess> m_sim;
};

void TestWindowsProgramsWine::initTestCase()
{
    // Every later path (prefix, simulator, steps output) lives under this scratch folder, which is
    // removed with the test object.
    QVERIFY(m_dir.isValid());
    QVERIFY2(
        QFile::exists(DistProgram(QStringLiteral("krt660.exe"))) &&
            QFile::exists(DistProgram(QStringLiteral("krt660-console.exe"))),
        qPrintable(
            QStringLiteral("no Windows programs in %1: run scripts/windows-build").arg(kDist)));
    // The prefix must be made before mapComPort, since the COM link goes into dosdevices, which
    // wineboot creates.
    m_wine = std::make_unique<WinePrefix>(m_dir.filePath(QStringLiteral("prefix")));
    QString error;
    QVERIFY2(m_wine->create(error), qPrintable(error));
    m_sim = std::make_unique<SimProcess>(m_dir.filePath(QStringLiteral("module")));
    // An empty error is taken as the simulator being up and its link path ready.
    QVERIFY2(m_sim->error().isEmpty(), qPrintable(m_sim->error()));
    // From here on COM11 in the prefix reaches the simulator for every test slot.
    QVERIFY(m_wine->mapComPort(SimulatorCom, m_sim->linkPath()));
}

void TestWindowsProgramsWine::cleanupTestCase()
{
    // The simulator goes first; destroying the WinePrefix then ends the prefix's wine server.
    m_sim.reset();
    m_wine.reset();
}

WinePrefix::Run TestWindowsProgramsWine::tool(const QStringList &arguments)
{
    // Uses run's default wait of 60 seconds.
    const WinePrefix::Run run =
        m_wine->run(QStringList{DistProgram(QStringLiteral("krt660.exe"))} + arguments);
    // Logs the command line, exit code and both streams so a failed comparison can be read from
    // the test log.
    qInfo().noquote() << "krt660" << arguments.join(QLatin1Char(' ')) << "->" << run.exitCode
                      << "\n"
                      << run.out << run.err;
    return run;
}

void TestWindowsProgramsWine::toolReadsTemperatures()
{
    const WinePrefix::Run run =
        tool({QStringLiteral("-p"), QStringLiteral("COM%1").arg(SimulatorCom), QStringLiteral("-a"),
              QStringLiteral("1"), QStringLiteral("--format"), QStringLiteral("json"),
              QStringLiteral("read"), QStringLiteral("temps"), QStringLiteral("--fine")});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    // Matches a quoted ISO 8601 time with milliseconds and either Z or an offset such as +02:00,
    // so the line can be compared exactly once the time is replaced by "T".
    const QRegularExpression time(
        QStringLiteral(R"re("\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d)")re"));
    // CH8 is null because that channel of the simulator is open, as the check test relies on.
    QCOMPARE(QString(run.out).replace(time, QStringLiteral("\"T\"")),
             QStringLiteral("{\"time\":\"T\",\"port\":\"COM11\",\"station\":1,"
                            "\"command\":\"read temps --fine\",\"unit\":\"°C\",\"CH1\":25.1,"
                            "\"CH2\":25,\"CH3\":24.95,\"CH4\":-5,\"CH5\":37.5,\"CH6\":-20,"
                            "\"CH7\":100,\"CH8\":null,\"status\":\"ok\"}\n"));
}

void TestWindowsProgramsWine::toolWritesAndReadsBackB()
{
    // Port and station shared by the write, read and restore runs.
    const QStringList line{QStringLiteral("-p"), QStringLiteral("COM%1").arg(SimulatorCom),
                           QStringLiteral("-a"), QStringLiteral("1")};
    const WinePrefix::Run write =
        tool(line + QStringList{QStringLiteral("write"), QStringLiteral("b"), QStringLiteral("3"),
                                QStringLiteral("3435")});
    QCOMPARE(write.exitCode, 0);
    const WinePrefix::Run read =
        tool(line + QStringList{QStringLiteral("read"), QStringLiteral("b")});
    QCOMPARE(read.exitCode, 0);
    QCOMPARE(read.out, QStringLiteral("channel  K\nCH1      3950\nCH2      3950\nCH3      3435\n"
                                      "CH4      3950\nCH5      3950\nCH6      3950\n"
                                      "CH7      3950\nCH8      3950\n"));
    // The simulator works its temperatures out with the B values: put it back.
    const WinePrefix::Run restore =
        tool(line + QStringList{QStringLiteral("write"), QStringLiteral("b"), QStringLiteral("3"),
                                QStringLiteral("3950")});
    QCOMPARE(restore.exitCode, 0);
}

void TestWindowsProgramsWine::toolReportsAbsentPort()
{
    // No -a: only the port matters, as opening it fails before any station is asked.
    const WinePrefix::Run run = tool({QStringLiteral("-p"), QStringLiteral("COM%1").arg(AbsentCom),
                                      QStringLiteral("read"), QStringLiteral("temps")});
    // The test expects exit code 3 and nothing on standard output when the port cannot be opened.
    QCOMPARE(run.exitCode, 3);
    QCOMPARE(run.out, QString());
    QVERIFY2(run.err.startsWith(QStringLiteral("krt660: cannot open COM19")) &&
                 run.err.contains(QStringLiteral("absent: Windows has no COM19")),
             qPrintable(run.err));
}

void TestWindowsProgramsWine::toolReportsWrongRate()
{
    // The simulator keeps quiet on a line whose settings are not its own.
    const WinePrefix::Run run =
        tool({QStringLiteral("-p"), QStringLiteral("COM%1").arg(SimulatorCom), QStringLiteral("-a"),
              QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("19200"),
              QStringLiteral("--timeout"), QStringLiteral("300"), QStringLiteral("--retries"),
              QStringLiteral("0"), QStringLiteral("read"), QStringLiteral("b")});
    QCOMPARE(run.exitCode, 4);
    QVERIFY2(run.err.contains(QStringLiteral("no valid reply from station 1 on COM11 at 19200")),
             qPrintable(run.err));
}

void TestWindowsProgramsWine::toolKeepsRecordsInSqlite()
{
    const QStringList line{QStringLiteral("-p"), QStringLiteral("COM%1").arg(SimulatorCom),
                           QStringLiteral("-a"), QStringLiteral("1")};
    // CH8 of the simulator is open, so the check fails (exit 1): its record
    // is kept all the same.
    const WinePrefix::Run check =
        tool(line + QStringList{QStringLiteral("check"), QStringLiteral("--band"),
                                QStringLiteral("-30:110"), QStringLiteral("--serial"),
                                QStringLiteral("SN-WINE-1")});
    QCOMPARE(check.exitCode, 1);
    QVERIFY2(!check.err.contains(QStringLiteral("not kept")), qPrintable(check.err));
    // No port is given: this run reads only the kept records for the serial.
    const WinePrefix::Run records =
        tool({QStringLiteral("records"), QStringLiteral("--serial"), QStringLiteral("SN-WINE-1"),
              QStringLiteral("--format"), QStringLiteral("csv")});
    QCOMPARE(records.exitCode, 0);
    const QStringList rows = records.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(rows.size(), 9); // the header and one row per channel
    // rows.at(1) is the first data row after the header; it must carry the port, station and
    // command of the check run.
    QVERIFY2(rows.at(1).contains(QStringLiteral(",COM11,1,check")), qPrintable(rows.at(1)));
    QVERIFY2(rows.at(1).contains(QStringLiteral(",SN-WINE-1,")), qPrintable(rows.at(1)));
}

void TestWindowsProgramsWine::toolRefusesPostgresql()
{
    // The PostgreSQL URL is only a --records target; the test expects exit 8 and the message that
    // the Windows build lacks the driver.
    const WinePrefix::Run run = tool(
        {QStringLiteral("-p"), QStringLiteral("COM%1").arg(SimulatorCom), QStringLiteral("-a"),
         QStringLiteral("1"), QStringLiteral("--records"),
         QStringLiteral("postgresql://bench@db.example/krt660"), QStringLiteral("check"),
         QStringLiteral("--band"), QStringLiteral("-30:110"), QStringLiteral("--require-record")});
    QCOMPARE(run.exitCode, 8);
    QVERIFY2(
        run.err.contains(QStringLiteral("the PostgreSQL driver is not part of the Windows build")),
        qPrintable(run.err));
}

void TestWindowsProgramsWine::consoleReadsAllChannels()
{
    // VirtualDisplay runs a private Xvfb; an empty name means it did not start.
    const VirtualDisplay display;
    QVERIFY2(!display.name().isEmpty(), "Xvfb did not start");
    // environment() reads the display at each run, so it must be set before the console starts and
    // cleared after, leaving later runs without a DISPLAY.
    m_wine->setDisplay(display.name());

    const QString output = m_dir.filePath(QStringLiteral("steps.txt"));
    // "读取所有" blanks the eight boxes and one reply fills them all: CH1's
    // value shows that the reply is in.
    const QString steps = QStringLiteral(
        "glyphs Label5 cmdOpenPort Command12; select ComboPort COM11; select Combt 9600; "
        "click cmdOpenPort; set Slaveaddr 1; click Command12; waitfor CH1 25.1; "
        "print CH1 CH2 CH3 CH4 CH5 CH6 CH7 CH8; close");
    const WinePrefix::Run run =
        m_wine->run({DistProgram(QStringLiteral("krt660-console.exe")), QStringLiteral("--steps"),
                     steps, QStringLiteral("--steps-output"), WinePrefix::windowsPath(output)},
                    120000);
    m_wine->setDisplay(QString());
    QFile file(output);
    // The file is read before checking the run, so its lines are logged even when the console
    // failed; if it is missing, the console's stderr is shown instead.
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(run.err));
    const QStringList lines =
        QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    qInfo().noquote() << lines.join(QLatin1Char('\n'));
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);

    QCOMPARE(lines.value(0),
             QStringLiteral("window=KRT660 热敏电阻变送器 调试软件 WWW.VARNEX.EXAMPLE V1.0"));
    // The captions are drawn with a font that has every one of their characters.
    for (int i = 1; i <= 3; ++i)
        QVERIFY2(lines.value(i).endsWith(QStringLiteral(" missing=0")), qPrintable(lines.value(i)));
    // After the title and three glyph lines come the eight printed boxes, then the close step and
    // the end line.
    QCOMPARE(lines.mid(4), (QStringList{QStringLiteral("CH1=25.1"), QStringLiteral("CH2=25"),
                                        QStringLiteral("CH3=25"), QStringLiteral("CH4=-5"),
                                        QStringLiteral("CH5=37.5"), QStringLiteral("CH6=-20"),
                                        QStringLiteral("CH7=100"), QStringLiteral("CH8=错误"),
                                        QStringLiteral("closed"), QStringLiteral("end 0")}));
    // Polls for up to ten seconds until no process of the prefix still runs the console, so the
    // window really went away after "close".
    QTRY_VERIFY_WITH_TIMEOUT(ProgramsStillRunning(QStringLiteral("krt660-console.exe")).isEmpty(),
                             10000);
}

QTEST_GUILESS_MAIN(TestWindowsProgramsWine)
#include "tst_windows_programs_wine.moc"
