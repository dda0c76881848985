// The Windows packages, under Wine: the installer made by
// scripts/windows-package is run silently in a private Wine prefix, with and
// without its PATH component, and its uninstaller after it; the portable zip
// is unpacked. Both must hold exactly the files of the dist folder.

#include "wineprefix.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

// Stops the test function when a check inside a helper failed.
#define KRT_STEP(call)                                                                             \
    do {                                                                                           \
        call;                                                                                      \
        if (QTest::currentTestFailed())                                                            \
            return;                                                                                \
    } while (false)

namespace {

constexpr int RunWaitMs = 120000;

const QString UninstallKey =
    QStringLiteral("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KRT660");
const QString EnvironmentKey =
    QStringLiteral("HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment");
const QString DefaultFolder = QStringLiteral("C:\\Program Files\\KRT660");
const QString OwnFolder = QStringLiteral("C:\\Tools\\KRT660");
const QString MenuFolder =
    QStringLiteral("drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/KRT660");
const QString ConsoleLink = QStringLiteral("KRT660 调试软件.lnk");
const QString UninstallLink = QStringLiteral("卸载 KRT660 调试软件.lnk");
// The longest PATH the installer edits (NSIS strings of 1024 characters).
constexpr int PathMaxChars = 1022;

struct RegistryValue {
    QString type; // "sz", "expand_sz", "dword" or another .reg type
    QString text; // a dword as its decimal number
};

QString fromUtf16Le(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf16LE);
    return decoder.decode(bytes);
}

// The values of one key in the text `reg export` writes, by lower-case name.
QMap<QString, RegistryValue> parseRegistryExport(const QString &text)
{
    QMap<QString, RegistryValue> values;
    QString joined = text;
    joined.remove(QLatin1Char('\r')).replace(QStringLiteral("\\\n  "), QString());
    static const QRegularExpression line(QStringLiteral("^\"((?:[^\"\\\\]|\\\\.)*)\"=(.*)$"));
    for (const QString &entry : joined.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = line.match(entry);
        if (!match.hasMatch())
            continue;
        const QString name =
            match.captured(1).replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
        const QString data = match.captured(2);
        RegistryValue value;
        if (data.startsWith(QLatin1Char('"')) && data.endsWith(QLatin1Char('"'))) {
            value.type = QStringLiteral("sz");
            const QString quoted = data.mid(1, data.size() - 2);
            for (qsizetype i = 0; i < quoted.size(); ++i) {
                if (quoted.at(i) == QLatin1Char('\\') && i + 1 < quoted.size())
                    ++i;
                value.text += quoted.at(i);
            }
        } else if (data.startsWith(QStringLiteral("dword:"))) {
            value.type = QStringLiteral("dword");
            value.text = QString::number(data.mid(6).toUInt(nullptr, 16));
        } else if (data.startsWith(QStringLiteral("hex(2):"))) {
            value.type = QStringLiteral("expand_sz");
            QByteArray bytes;
            for (const QString &byte : data.mid(7).split(QLatin1Char(','), Qt::SkipEmptyParts))
                bytes.append(char(byte.toUInt(nullptr, 16)));
            value.text = fromUtf16Le(bytes);
            while (value.text.endsWith(QChar(0)))
                value.text.chop(1);
        } else {
            value.type = data.section(QLatin1Char(':'), 0, 0);
            value.text = data.section(QLatin1Char(':'), 1);
        }
        values.insert(name.toLower(), value);
    }
    return values;
}

// Every file below `folder`, as paths relative to it with '/'.
QStringList filesBelow(const QString &folder)
{
    QStringList files;
    const QDir root(folder);
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << root.relativeFilePath(it.next());
    files.sort();
    return files;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

} // namespace

class TestWindowsInstallerWine : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void zipHoldsDistUnderVersionFolder();
    void installsAndUninstallsSilently();
    void putsFolderOnPathOnceAndTakesItOff();
    void addsFolderOnlyToPathItCanHold_data();
    void addsFolderOnlyToPathItCanHold();
    void leavesUsersOwnPathEntryAlone();
    void packageRefusesBrokenDist_data();
    void packageRefusesBrokenDist();

private:
    // The exit code of wine64 with these arguments; -1 when it did not end.
    int runWine(const QStringList &arguments, QString *output = nullptr);
    bool waitForWineToEnd();
    int install(const QStringList &options);
    // The key's values; false when it does not exist.
    bool readKey(const QString &key, QMap<QString, RegistryValue> *values);
    QString systemPath();
    bool setSystemPath(const QString &path);
    // Runs the uninstaller the way Windows does (QuietUninstallString) and
    // waits until it and the copy it starts have ended.
    bool uninstallQuietly();
    QString unixPath(const QString &windowsPath) const;
    // The installed files equal dist's, plus the uninstaller.
    void verifyInstalledFiles(const QString &folder);
    void verifyNothingLeftOf(const QString &folder);

    QTemporaryDir m_dir;
    std::unique_ptr<WinePrefix> m_wine;
    QString m_prefix;
    QString m_dist;
    QString m_version;
    QStringList m_distFiles;
    QString m_originalPath;
};

int TestWindowsInstallerWine::runWine(const QStringList &arguments, QString *output)
{
    const WinePrefix::Run run = m_wine->run(arguments, RunWaitMs);
    if (output)
        *output = run.out;
    if (!run.finished) {
        qWarning().noquote() << "wine64" << arguments.join(QLatin1Char(' ')) << "did not end";
        return -1;
    }
    return run.exitCode;
}

bool TestWindowsInstallerWine::waitForWineToEnd()
{
    QProcess server;
    server.setProcessEnvironment(m_wine->environment());
    server.start(QStringLiteral(KRT_WINESERVER), {QStringLiteral("-w")});
    const bool finished = server.waitForFinished(RunWaitMs);
    if (!finished) {
        server.kill();
        server.waitForFinished(5000);
    }
    return finished;
}

int TestWindowsInstallerWine::install(const QStringList &options)
{
    return runWine(QStringList{QStringLiteral(KRT_WINDOWS_SETUP_EXE), QStringLiteral("/S")} +
                   options);
}

bool TestWindowsInstallerWine::readKey(const QString &key, QMap<QString, RegistryValue> *values)
{
    values->clear();
    const QString exported = m_prefix + QStringLiteral("/drive_c/krt-key.reg");
    QFile::remove(exported);
    if (runWine({QStringLiteral("reg"), QStringLiteral("export"), key,
                 QStringLiteral("C:\\krt-key.reg"), QStringLiteral("/y")}) != 0)
        return false;
    const QByteArray bytes = fileBytes(exported);
    QFile::remove(exported);
    // reg writes UTF-16 with a byte order mark.
    *values = parseRegistryExport(fromUtf16Le(bytes));
    return true;
}

QString TestWindowsInstallerWine::systemPath()
{
    QMap<QString, RegistryValue> values;
    if (!readKey(EnvironmentKey, &values))
        return QStringLiteral("<no environment key>");
    const RegistryValue path = values.value(QStringLiteral("path"));
    // Windows keeps PATH unexpanded, with %SystemRoot% in it.
    if (path.type != QStringLiteral("expand_sz"))
        return QStringLiteral("<PATH of type %1>").arg(path.type);
    return path.text;
}

bool TestWindowsInstallerWine::setSystemPath(const QString &path)
{
    return runWine({QStringLiteral("reg"), QStringLiteral("add"), EnvironmentKey,
                    QStringLiteral("/v"), QStringLiteral("PATH"), QStringLiteral("/t"),
                    QStringLiteral("REG_EXPAND_SZ"), QStringLiteral("/d"), path,
                    QStringLiteral("/f")}) == 0;
}

bool TestWindowsInstallerWine::uninstallQuietly()
{
    QMap<QString, RegistryValue> values;
    if (!readKey(UninstallKey, &values))
        return false;
    static const QRegularExpression command(QStringLiteral("^\"([^\"]+)\" (.*)$"));
    const QRegularExpressionMatch match =
        command.match(values.value(QStringLiteral("quietuninstallstring")).text);
    if (!match.hasMatch())
        return false;
    const QStringList arguments = QStringList{match.captured(1)} +
                                  match.captured(2).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return runWine(arguments) == 0 && waitForWineToEnd();
}

QString TestWindowsInstallerWine::unixPath(const QString &windowsPath) const
{
    QString path = windowsPath;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (path.startsWith(QStringLiteral("C:/"), Qt::CaseInsensitive))
        path = QStringLiteral("drive_c/") + path.mid(3);
    return m_prefix + QLatin1Char('/') + path;
}

void TestWindowsInstallerWine::verifyInstalledFiles(const QString &folder)
{
    const QString installed = unixPath(folder);
    QStringList expected = m_distFiles;
    expected << QStringLiteral("uninstall.exe");
    expected.sort();
    QCOMPARE(filesBelow(installed), expected);
    for (const QString &file : m_distFiles)
        QVERIFY2(fileBytes(installed + QLatin1Char('/') + file) ==
                     fileBytes(m_dist + QLatin1Char('/') + file),
                 qPrintable(file));
}

void TestWindowsInstallerWine::verifyNothingLeftOf(const QString &folder)
{
    for (const QString &file : m_distFiles)
        QVERIFY2(!QFile::exists(unixPath(folder) + QLatin1Char('/') + file), qPrintable(file));
    QVERIFY(!QFile::exists(m_prefix + QLatin1Char('/') + MenuFolder));
    QMap<QString, RegistryValue> values;
    QVERIFY(!readKey(UninstallKey, &values));
}

void TestWindowsInstallerWine::initTestCase()
{
    m_dist = QStringLiteral(KRT_WINDOWS_DIST);
    QVERIFY2(QFile::exists(QStringLiteral(KRT_WINDOWS_SETUP_EXE)),
             "no installer: run scripts/windows-package");
    QVERIFY2(QFile::exists(QStringLiteral(KRT_WINDOWS_ZIP)), "no zip: run scripts/windows-package");
    m_version = QString::fromUtf8(fileBytes(m_dist + QStringLiteral("/VERSION")))
                    .section(QLatin1Char('\n'), 0, 0)
                    .trimmed();
    QVERIFY2(QStringLiteral(KRT_WINDOWS_SETUP_EXE)
                 .endsWith(QStringLiteral("/krt660-%1-setup.exe").arg(m_version)),
             "the installer is not that of the dist folder's version");
    m_distFiles = filesBelow(m_dist);
    QVERIFY(m_distFiles.contains(QStringLiteral("krt660.exe")));
    QVERIFY(m_distFiles.contains(QStringLiteral("krt660-console.exe")));

    QVERIFY(m_dir.isValid());
    m_prefix = m_dir.filePath(QStringLiteral("prefix"));
    m_wine = std::make_unique<WinePrefix>(m_prefix);
    QString error;
    QVERIFY2(m_wine->create(error), qPrintable(error));
    m_originalPath = systemPath();
    QVERIFY2(m_originalPath.contains(QStringLiteral("%SystemRoot%"), Qt::CaseInsensitive),
             qPrintable(m_originalPath));
}

void TestWindowsInstallerWine::cleanupTestCase()
{
    m_wine.reset();
}

void TestWindowsInstallerWine::init()
{
    QVERIFY(setSystemPath(m_originalPath));
}

void TestWindowsInstallerWine::cleanup()
{
    // A test that stopped half-way leaves no installation to the next.
    QMap<QString, RegistryValue> values;
    if (readKey(UninstallKey, &values)) {
        uninstallQuietly();
        runWine(
            {QStringLiteral("reg"), QStringLiteral("delete"), UninstallKey, QStringLiteral("/f")});
    }
    QDir(unixPath(DefaultFolder)).removeRecursively();
    QDir(unixPath(OwnFolder)).removeRecursively();
    QDir(m_prefix + QLatin1Char('/') + MenuFolder).removeRecursively();
}

void TestWindowsInstallerWine::zipHoldsDistUnderVersionFolder()
{
    QTemporaryDir unpacked;
    QVERIFY(unpacked.isValid());
    QProcess tar;
    tar.setWorkingDirectory(unpacked.path());
    tar.start(QStringLiteral(KRT_CMAKE), {QStringLiteral("-E"), QStringLiteral("tar"),
                                          QStringLiteral("xf"), QStringLiteral(KRT_WINDOWS_ZIP)});
    QVERIFY(tar.waitForFinished(RunWaitMs));
    QCOMPARE(tar.exitCode(), 0);

    const QString top = QStringLiteral("krt660-%1").arg(m_version);
    QCOMPARE(
        QDir(unpacked.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList{top});
    const QString folder = unpacked.filePath(top);
    QCOMPARE(filesBelow(folder), m_distFiles);
    for (const QString &file : m_distFiles)
        QVERIFY2(fileBytes(folder + QLatin1Char('/') + file) ==
                     fileBytes(m_dist + QLatin1Char('/') + file),
                 qPrintable(file));
}

void TestWindowsInstallerWine::installsAndUninstallsSilently()
{
    QCOMPARE(install({}), 0);
    KRT_STEP(verifyInstalledFiles(DefaultFolder));
    const QString menu = m_prefix + QLatin1Char('/') + MenuFolder;
    QCOMPARE(QDir(menu).entryList(QDir::Files, QDir::Name),
             QStringList({ConsoleLink, UninstallLink}));
    // A shortcut names its target as an ANSI or a UTF-16 path.
    const QByteArray link = fileBytes(menu + QLatin1Char('/') + ConsoleLink);
    const QString target = QStringLiteral("krt660-console.exe");
    QVERIFY(link.contains(target.toLatin1()) ||
            link.contains(
                QByteArray(reinterpret_cast<const char *>(target.utf16()), target.size() * 2)));

    QMap<QString, RegistryValue> values;
    QVERIFY(readKey(UninstallKey, &values));
    QCOMPARE(values.value(QStringLiteral("displayname")).text, QStringLiteral("KRT660 调试软件"));
    QCOMPARE(values.value(QStringLiteral("displayversion")).text, m_version);
    QCOMPARE(values.value(QStringLiteral("publisher")).text,
             QStringLiteral("KRT660 console maintainers"));
    QCOMPARE(values.value(QStringLiteral("installlocation")).text, DefaultFolder);
    QCOMPARE(values.value(QStringLiteral("uninstallstring")).text,
             QStringLiteral("\"C:\\Program Files\\KRT660\\uninstall.exe\""));
    QCOMPARE(values.value(QStringLiteral("quietuninstallstring")).text,
             QStringLiteral("\"C:\\Program Files\\KRT660\\uninstall.exe\" /S"));
    QCOMPARE(values.value(QStringLiteral("nomodify")).text, QStringLiteral("1"));
    QCOMPARE(values.value(QStringLiteral("norepair")).text, QStringLiteral("1"));
    QCOMPARE(values.value(QStringLiteral("estimatedsize")).type, QStringLiteral("dword"));
    QVERIFY(values.value(QStringLiteral("estimatedsize")).text.toInt() > 0);
    QVERIFY(!values.contains(QStringLiteral("pathentry")));
    QCOMPARE(systemPath(), m_originalPath);

    QString output;
    QCOMPARE(runWine({DefaultFolder + QStringLiteral("\\krt660.exe"), QStringLiteral("--help")},
                     &output),
             0);
    QVERIFY2(!output.trimmed().isEmpty(), "krt660 --help printed nothing");

    QVERIFY(uninstallQuietly());
    KRT_STEP(verifyNothingLeftOf(DefaultFolder));
    // Nothing of the user's was there: the folder goes too.
    QVERIFY(!QFile::exists(unixPath(DefaultFolder)));
    QCOMPARE(systemPath(), m_originalPath);
}

void TestWindowsInstallerWine::putsFolderOnPathOnceAndTakesItOff()
{
    const QStringList intoOwnFolder{QStringLiteral("/D=") + OwnFolder};
    QCOMPARE(install(QStringList{QStringLiteral("/PATH")} + intoOwnFolder), 0);
    KRT_STEP(verifyInstalledFiles(OwnFolder));
    QCOMPARE(systemPath(), m_originalPath + QLatin1Char(';') + OwnFolder);
    // A second installation finds its folder there already.
    QCOMPARE(install(QStringList{QStringLiteral("/PATH")} + intoOwnFolder), 0);
    QCOMPARE(systemPath(), m_originalPath + QLatin1Char(';') + OwnFolder);
    // Without a word on the command line, the earlier choice stands.
    QCOMPARE(install(intoOwnFolder), 0);
    QCOMPARE(systemPath(), m_originalPath + QLatin1Char(';') + OwnFolder);
    QMap<QString, RegistryValue> values;
    QVERIFY(readKey(UninstallKey, &values));
    QCOMPARE(values.value(QStringLiteral("pathentry")).text, OwnFolder);
    QCOMPARE(values.value(QStringLiteral("installlocation")).text, OwnFolder);
    // /NOPATH takes it off again, and /PATH puts it back.
    QCOMPARE(install(QStringList{QStringLiteral("/NOPATH")} + intoOwnFolder), 0);
    QCOMPARE(systemPath(), m_originalPath);
    QVERIFY(readKey(UninstallKey, &values));
    QVERIFY(!values.contains(QStringLiteral("pathentry")));
    QCOMPARE(install(QStringList{QStringLiteral("/PATH")} + intoOwnFolder), 0);
    QCOMPARE(systemPath(), m_originalPath + QLatin1Char(';') + OwnFolder);

    // A new command prompt finds krt660 on the PATH.
    QCOMPARE(runWine({QStringLiteral("cmd"), QStringLiteral("/c"), QStringLiteral("krt660"),
                      QStringLiteral("--help")}),
             0);

    // The user's own files in the folder outlive the uninstaller.
    const QString userFile = unixPath(OwnFolder) + QStringLiteral("/readings-2024.csv");
    {
        QFile file(userFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("time,ch1\n0,25.1\n");
    }
    // _?= runs the uninstaller in place, and waits for it.
    QCOMPARE(runWine({OwnFolder + QStringLiteral("\\uninstall.exe"), QStringLiteral("/S"),
                      QStringLiteral("_?=") + OwnFolder}),
             0);
    KRT_STEP(verifyNothingLeftOf(OwnFolder));
    QCOMPARE(systemPath(), m_originalPath);
    QCOMPARE(fileBytes(userFile), QByteArray("time,ch1\n0,25.1\n"));
    // Running in place, the uninstaller cannot remove itself.
    QStringList left = filesBelow(unixPath(OwnFolder));
    left.removeAll(QStringLiteral("uninstall.exe"));
    QCOMPARE(left, QStringList{QStringLiteral("readings-2024.csv")});
}

void TestWindowsInstallerWine::addsFolderOnlyToPathItCanHold_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("added");
    // ReadRegStr reads nothing of a value longer than its buffer.
    QTest::newRow("longer than the installer reads") << 1100 << false;
    // ";C:\Program Files\KRT660" is 24 characters.
    QTest::newRow("one character short of room") << PathMaxChars - 23 << false;
    QTest::newRow("room for the folder") << PathMaxChars - 24 << true;
}

void TestWindowsInstallerWine::addsFolderOnlyToPathItCanHold()
{
    QFETCH(int, length);
    QFETCH(bool, added);
    QString longPath = m_originalPath + QStringLiteral(";C:\\Vendor\\");
    longPath += QString(length - longPath.size(), QLatin1Char('x'));
    QCOMPARE(longPath.size(), length);
    QVERIFY(setSystemPath(longPath));

    QCOMPARE(install({QStringLiteral("/PATH")}), 0);
    KRT_STEP(verifyInstalledFiles(DefaultFolder));
    QMap<QString, RegistryValue> values;
    QVERIFY(readKey(UninstallKey, &values));
    if (added) {
        QCOMPARE(systemPath(), longPath + QLatin1Char(';') + DefaultFolder);
        QCOMPARE(systemPath().size(), PathMaxChars);
        QCOMPARE(values.value(QStringLiteral("pathentry")).text, DefaultFolder);
    } else {
        QCOMPARE(systemPath(), longPath);
        QVERIFY(!values.contains(QStringLiteral("pathentry")));
    }

    QVERIFY(uninstallQuietly());
    KRT_STEP(verifyNothingLeftOf(DefaultFolder));
    QCOMPARE(systemPath(), longPath);
}

void TestWindowsInstallerWine::leavesUsersOwnPathEntryAlone()
{
    // The user put the folder there, spelt their own way.
    const QString userPath =
        m_originalPath + QStringLiteral(";c:\\program files\\krt660\\;C:\\Tools\\bin");
    QVERIFY(setSystemPath(userPath));
    QCOMPARE(install({QStringLiteral("/PATH")}), 0);
    QCOMPARE(systemPath(), userPath);

    QVERIFY(uninstallQuietly());
    KRT_STEP(verifyNothingLeftOf(DefaultFolder));
    QCOMPARE(systemPath(), userPath);
}

void TestWindowsInstallerWine::packageRefusesBrokenDist_data()
{
    QTest::addColumn<QString>("breakage");
    QTest::addColumn<QString>("answer");

    QTest::newRow("no VERSION") << "rm VERSION"
                                << "has no VERSION";
    QTest::newRow("no krt660.exe") << "rm krt660.exe"
                                   << "krt660.exe does not exist: run without --no-build";
    QTest::newRow("a word for a version")
        << "echo latest > VERSION"
        << "VERSION starts with 'latest', not a version such as 1.0";
    QTest::newRow("a name Windows cannot hold")
        << "touch 'licenses/a:b.txt'"
        << "licenses/a:b.txt: Windows cannot hold this name";
}

void TestWindowsInstallerWine::packageRefusesBrokenDist()
{
    QFETCH(QString, breakage);
    QFETCH(QString, answer);

    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString dist = scratch.filePath(QStringLiteral("dist"));
    QProcess shell;
    shell.setWorkingDirectory(scratch.path());
    shell.start(QStringLiteral("bash"),
                {QStringLiteral("-c"),
                 QStringLiteral("cp -R \"$1\" dist && cd dist && ") + breakage,
                 QStringLiteral("bash"), m_dist});
    QVERIFY(shell.waitForFinished(RunWaitMs));
    QCOMPARE(shell.exitCode(), 0);

    QProcess package;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KRT_WINDOWS_DIST"), dist);
    package.setProcessEnvironment(environment);
    package.start(QStringLiteral(KRT_WINDOWS_PACKAGE_SCRIPT), {QStringLiteral("--no-build")});
    QVERIFY(package.waitForFinished(RunWaitMs));
    QCOMPARE(package.exitCode(), 1);
    const QString error = QString::fromUtf8(package.readAllStandardError());
    QVERIFY2(error.startsWith(QStringLiteral("windows-package: ")) && error.contains(answer),
             qPrintable(error));
    QVERIFY(package.readAllStandardOutput().isEmpty());
}

QTEST_GUILESS_MAIN(TestWindowsInstallerWine)
#include "tst_windows_installer_wine.moc"
