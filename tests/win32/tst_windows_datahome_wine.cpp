// The shipped krt660.exe under Wine, where Windows' places and words
// matter: its help, records at a Windows path, the byte-order mark of its
// CSV, the settings moved into a folder of ours, a portable copy that keeps
// its data beside itself, and the console's code page put back at exit. The
// simulator stands behind COM11.

#include "e2e.h"
#include "wineprefix.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr int SimulatorCom = 11;
// This is the folder of the built Windows programs; the tests run krt660.exe from it or from a
// portable copy of it.
const QString kDist = QStringLiteral(KRT_WINDOWS_DIST);

// Returns the first size bytes of a file, or the text (none) when it cannot be opened, so a failed
// comparison shows that text rather than an empty array.
QByteArray FileStart(const QString &path, int size)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(size) : QByteArray("(none)");
}

// Creates the parent folders, then returns true only if every byte was written. Empty bytes give
// an empty file and true, which the portable marker relies on.
bool WriteFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Every file of `from`, folders included, copied into `to`.
bool CopyFolder(const QString &from, const QString &to)
{
    // Only files are listed, so a folder reaches `to` only as the parent of a file. Each file
    // keeps its path relative to `from`.
    QDirIterator files(from, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        const QString target = to + file.mid(from.size());
        if (!QDir().mkpath(QFileInfo(target).absolutePath()) || !QFile::copy(file, target))
            return false;
    }
    return true;
}

} // namespace

class TestWindowsDataHomeWine : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void helpHasNoLinuxWords();
    void recordsAtWindowsPath();
    void watchCsvBeginsWithByteOrderMark();
    void looseSettingsMovedIntoOurFolder();
    void portableCopyKeepsRecordBesideIt();
    void portableConsoleKeepsSettingsBesideIt();
    void codePageRestoredAtExit_data();
    void codePageRestoredAtExit();

private:
    WinePrefix::Run tool(const QStringList &arguments,
                         const QString &program = kDist + QStringLiteral("/krt660.exe"));
    QStringList onSimulator() const;
    // %LOCALAPPDATA% of the prefix, on the host.
    QString localAppData() const;

    QTemporaryDir m_dir;
    std::unique_ptr<WinePrefix> m_wine;
    std::unique_ptr<SimProcess> m_sim;
};

void TestWindowsDataHomeWine::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(
        QFile::exists(kDist + QStringLiteral("/krt660.exe")),
        qPrintable(QStringLiteral("no krt660.exe in %1: run scripts/windows-build").arg(kDist)));
    m_wine = std::make_unique<WinePrefix>(m_dir.filePath(QStringLiteral("prefix")));
    QString error;
    QVERIFY2(m_wine->create(error), qPrintable(error));
    m_sim = std::make_unique<SimProcess>(m_dir.filePath(QStringLiteral("module")));
    QVERIFY2(m_sim->error().isEmpty(), qPrintable(m_sim->error()));
    QVERIFY(m_wine->mapComPort(SimulatorCom, m_sim->linkPath()));
    QVERIFY2(QFileInfo(localAppData()).isDir(), qPrintable(localAppData()));
}

void TestWindowsDataHomeWine::cleanupTestCase()
{
    m_sim.reset();
    m_wine.reset();
}

// Looks under drive_c/users for the first user folder, other than Public, that has AppData/Local.
// When none exists, the returned message fails the isDir check in initTestCase and is printed
// there.
QString TestWindowsDataHomeWine::localAppData() const
{
    const QDir users(m_wine->path() + QStringLiteral("/drive_c/users"));
    for (const QString &user : users.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString local = users.filePath(user + QStringLiteral("/AppData/Local"));
        if (user != QLatin1String("Public") && QFileInfo(local).isDir())
            return local;
    }
    return QStringLiteral("(no AppData/Local in the prefix)");
}

// Runs a program in the prefix and logs its arguments, exit code and both outputs. It returns the
// run for the test to check.
WinePrefix::Run TestWindowsDataHomeWine::tool(const QStringList &arguments, const QString &program)
{
    const WinePrefix::Run run = m_wine->run(QStringList{program} + arguments);
    qInfo().noquote() << "krt660" << arguments.join(QLatin1Char(' ')) << "->" << run.exitCode
                      << "\n"
                      << run.out << run.err;
    return run;
}

QStringList TestWindowsDataHomeWine::onSimulator() const
{
    // Selects port COM11, where the simulator sits, and station address 1.
    return {QStringLiteral("-p"), QStringLiteral("COM%1").arg(SimulatorCom), QStringLiteral("-a"),
            QStringLiteral("1")};
}

void TestWindowsDataHomeWine::helpHasNoLinuxWords()
{
    const WinePrefix::Run run = tool({QStringLiteral("--help")});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.out.contains(QStringLiteral("%LOCALAPPDATA%\\krt660\\records.sqlite")));
    QVERIFY(run.out.contains(QStringLiteral("COM1..COM256")));
    // None of these Unix paths, variables, signals or file names may appear in the help.
    for (const char *linuxWord : {"/dev/", "XDG", "~/", "SIGHUP", "SIGTERM", "pgpass"})
        QVERIFY2(!run.out.contains(QLatin1String(linuxWord)), linuxWord);
}

void TestWindowsDataHomeWine::recordsAtWindowsPath()
{
    // This Windows path has a non-ASCII folder name, and the file must land under drive_c in the
    // prefix.
    const QString records = QStringLiteral("C:\\数据\\r1.sqlite");
    const WinePrefix::Run check = tool(
        onSimulator() + QStringList{QStringLiteral("--records"), records, QStringLiteral("check"),
                                    QStringLiteral("--band"), QStringLiteral("-30:110"),
                                    QStringLiteral("--serial"), QStringLiteral("SN-WINE-PATH"),
                                    QStringLiteral("--require-record")});
    QCOMPARE(check.exitCode, 1); // CH8 of the simulator is open
    QVERIFY(QFileInfo::exists(m_wine->path() + QStringLiteral("/drive_c/数据/r1.sqlite")));

    // The listing reads the same file back by its Windows path, as CSV.
    const WinePrefix::Run listed =
        tool({QStringLiteral("records"), QStringLiteral("--records"), records,
              QStringLiteral("--format"), QStringLiteral("csv")});
    QCOMPARE(listed.exitCode, 0);
    const QStringList rows = listed.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(rows.size(), 9); // the header and one row per channel
    QVERIFY2(rows.at(1).contains(QStringLiteral(",SN-WINE-PATH,")), qPrintable(rows.at(1)));
}

void TestWindowsDataHomeWine::watchCsvBeginsWithByteOrderMark()
{
    const WinePrefix::Run watch =
        tool(onSimulator() + QStringList{QStringLiteral("watch"), QStringLiteral("--count"),
                                         QStringLiteral("1"), QStringLiteral("--csv"),
                                         QStringLiteral("C:\\run.csv")});
    QCOMPARE(watch.exitCode, 0);
    // The seven bytes are the three-byte UTF-8 byte-order mark, then the start of the header's
    // first column.
    QCOMPARE(FileStart(m_wine->path() + QStringLiteral("/drive_c/run.csv"), 7),
             QByteArray("\xEF\xBB\xBFtime"));
}

void TestWindowsDataHomeWine::looseSettingsMovedIntoOurFolder()
{
    // A settings file sits loose in LocalAppData itself, and a run of krt660 must move it into the
    // krt660 folder there.
    const QString loose = localAppData() + QStringLiteral("/krt660-console.conf");
    QVERIFY(WriteFile(loose, "[Calibration]\nOperator=Wine Li\n"));

    const WinePrefix::Run check =
        tool(onSimulator() + QStringList{QStringLiteral("check"), QStringLiteral("--band"),
                                         QStringLiteral("-30:110"), QStringLiteral("--serial"),
                                         QStringLiteral("SN-WINE-MOVED")});
    // The exit code is 1 as in recordsAtWindowsPath, because the simulator's channel is open; the
    // move happens all the same.
    QCOMPARE(check.exitCode, 1);
    QVERIFY(!QFileInfo::exists(loose));
    QCOMPARE(FileStart(localAppData() + QStringLiteral("/krt660/krt660-console.conf"), 100),
             QByteArray("[Calibration]\nOperator=Wine Li\n"));

    // Without --records the default records place is used. The row must show the operator read
    // from the moved settings.
    const WinePrefix::Run listed =
        tool({QStringLiteral("records"), QStringLiteral("--serial"),
              QStringLiteral("SN-WINE-MOVED"), QStringLiteral("--format"), QStringLiteral("csv")});
    QCOMPARE(listed.exitCode, 0);
    QVERIFY2(listed.out.contains(QStringLiteral(",SN-WINE-MOVED,Wine Li,")),
             qPrintable(listed.out));
}

// The programs as unpacked from the zip onto a stick, with the marker.
static QString PortableCopy(const QTemporaryDir &dir)
{
    // The folder name has a space and non-ASCII letters. A copy that already has its marker is
    // reused, so both portable tests share one. The marker is written only after the copy
    // succeeds.
    const QString copy = dir.filePath(QStringLiteral("stick/krt660 便携"));
    if (!QFileInfo::exists(copy + QStringLiteral("/portable")) &&
        (!CopyFolder(kDist, copy) || !WriteFile(copy + QStringLiteral("/portable"), {})))
        return {};
    return copy;
}

void TestWindowsDataHomeWine::portableCopyKeepsRecordBesideIt()
{
    const QString copy = PortableCopy(m_dir);
    QVERIFY(!copy.isEmpty());

    const WinePrefix::Run check =
        tool(onSimulator() + QStringList{QStringLiteral("check"), QStringLiteral("--band"),
                                         QStringLiteral("-30:110"), QStringLiteral("--serial"),
                                         QStringLiteral("SN-WINE-PORTABLE"),
                                         QStringLiteral("--require-record")},
             copy + QStringLiteral("/krt660.exe"));
    QCOMPARE(check.exitCode, 1);
    // The record must go to data beside the copied program.
    QVERIFY(QFileInfo::exists(copy + QStringLiteral("/data/records.sqlite")));

    // The installed places hold no record of it.
    const WinePrefix::Run installed = tool({QStringLiteral("records"), QStringLiteral("--serial"),
                                            QStringLiteral("SN-WINE-PORTABLE")});
    QVERIFY2(!installed.out.contains(QStringLiteral("SN-WINE-PORTABLE")),
             qPrintable(installed.out));
}

void TestWindowsDataHomeWine::portableConsoleKeepsSettingsBesideIt()
{
    const QString copy = PortableCopy(m_dir);
    QVERIFY(!copy.isEmpty());
    // The console is a windowed program, so it runs on a virtual display. The prefix's display is
    // cleared right after the run, so later runs get none.
    const VirtualDisplay display;
    QVERIFY2(!display.name().isEmpty(), "Xvfb did not start");
    m_wine->setDisplay(display.name());
    // The step results go to this host file, which is passed to the program as its Windows path.
    // The script selects COM11 at 9600, opens it and closes the window, all within two minutes.
    const QString output = m_dir.filePath(QStringLiteral("steps.txt"));

    // Opening a port remembers it and its rate in the settings.
    const WinePrefix::Run run = m_wine->run(
        {copy + QStringLiteral("/krt660-console.exe"), QStringLiteral("--steps"),
         QStringLiteral("select ComboPort COM11; select Combt 9600; click cmdOpenPort; close"),
         QStringLiteral("--steps-output"), WinePrefix::windowsPath(output)},
        120000);
    m_wine->setDisplay(QString());

    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    const QString settings = copy + QStringLiteral("/data/krt660-console.conf");
    // The portable settings must hold the remembered rate. The installed file checked next was
    // written by looseSettingsMovedIntoOurFolder, which runs earlier because slots run in their
    // declared order.
    QVERIFY2(FileStart(settings, 1000).contains("Baudrate="), qPrintable(settings));
    // The installed settings (written by the test before) are left alone.
    QVERIFY(!FileStart(localAppData() + QStringLiteral("/krt660/krt660-console.conf"), 1000)
                 .contains("Baudrate="));
}

void TestWindowsDataHomeWine::codePageRestoredAtExit_data()
{
    QTest::addColumn<QString>("arguments");
    // COM19 is not mapped in this prefix, so the second row ends with an error exit.
    QTest::newRow("a normal exit") << "--version";
    QTest::newRow("an error exit") << "-p COM19 read temps";
}

// Wine gives a program a console only on a terminal: `script` lends cmd one.
void TestWindowsDataHomeWine::codePageRestoredAtExit()
{
    // cmd sets code page 936, runs krt660, then prints the code page with a bare chcp. Both
    // printouts must read 936, which shows the program put back the page it found on either exit
    // path.
    QFETCH(QString, arguments);
    const QString line =
        QStringLiteral("%1 cmd /c 'chcp 936 & %2 %3 & chcp'")
            .arg(QStringLiteral(KRT_WINE64),
                 WinePrefix::windowsPath(kDist + QStringLiteral("/krt660.exe")), arguments);
    // script -qec runs the line quietly on a pseudo-terminal, returns the command's status and
    // writes its typescript to /dev/null. The environment carries the prefix.
    QProcess terminal;
    terminal.setProcessEnvironment(m_wine->environment());
    terminal.start(QStringLiteral("script"),
                   {QStringLiteral("-qec"), line, QStringLiteral("/dev/null")});
    QVERIFY(terminal.waitForFinished(60000));
    const QString shown = QString::fromUtf8(terminal.readAllStandardOutput());

    // Collects every code page chcp prints, in order.
    static const QRegularExpression codePage(QStringLiteral("Active code page: (\\d+)"));
    QStringList pages;
    for (const QRegularExpressionMatch &match : codePage.globalMatch(shown))
        pages << match.captured(1);
    QCOMPARE(pages, (QStringList{QStringLiteral("936"), QStringLiteral("936")}));
}

QTEST_GUILESS_MAIN(TestWindowsDataHomeWine)
#include "tst_windows_datahome_wine.moc"
