// The Windows packages, under Wine: the installer made by
// scripts/windows-package is run silently in a private Wine prefix, for all
// users and for the current user, with and without its PATH component, over
// an earlier installation elsewhere and over an older version, while a
// program of ours runs, and its uninstaller after it; the portable zip is
// unpacked, the source archive listed, and the programs' manifest and
// version resource read back. The installation holds exactly the files of
// the dist folder, the zip the same and the marker `portable`.

#include "wineprefix.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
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

// The wait, in milliseconds, for each Wine run and for each shell, tar, package script or
// wineserver wait. A Wine run still going after it counts as not ended, and runWine returns -1.
constexpr int RunWaitMs = 120000;

// The all-users uninstall entry. readKey on it answers whether an all-users installation exists,
// and uninstallQuietly takes its QuietUninstallString from here.
const QString UninstallKey =
    QStringLiteral("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KRT660");
// The machine-wide environment key. Its PATH value is what systemPath reads and what setSystemPath
// writes.
const QString EnvironmentKey =
    QStringLiteral("HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment");
// Where an all-users installation lands without /D= and without an earlier installation. It holds
// a space, so it never goes into /D= or _?=; the tests that need it use no /D= at all.
const QString DefaultFolder = QStringLiteral("C:\\Program Files\\KRT660");
// Folders without spaces for /D= and _?=, which must come last and
// unquoted: Wine quotes an argument with a space.
const QString OwnFolder = QStringLiteral("C:\\Tools\\KRT660");
// A second folder without spaces, so that one installation can be moved between two places.
const QString OtherFolder = QStringLiteral("C:\\Apps\\KRT660");
// The all-users Start menu folder, relative to the prefix. It is always joined to m_prefix, never
// passed through unixPath.
const QString MenuFolder =
    QStringLiteral("drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/KRT660");
// The four shortcut file names the installer must create, and no others.
// installsAndUninstallsSilently compares them, sorted, with the menu folder's listing.
const QString ConsoleLink = QStringLiteral("KRT660 调试软件.lnk");
const QString GuideLink = QStringLiteral("KRT660 使用说明.lnk");
const QString PromptLink = QStringLiteral("KRT660 命令提示符.lnk");
const QString UninstallLink = QStringLiteral("卸载 KRT660 调试软件.lnk");
// The per-user uninstall entry. Only a /CURRENTUSER installation makes it, and cleanup checks it
// apart from the all-users one.
const QString UserUninstallKey =
    QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KRT660");
// The user's environment. With /CURRENTUSER and /PATH the installer writes its folder into this
// key's Path value, and cleanup deletes that value after every test.
const QString UserEnvironmentKey = QStringLiteral("HKCU\\Environment");
// The installer's exit code while a program of ours runs.
constexpr int ProgramRunningExit = 5;
// ... and after a step that failed.
constexpr int FailedStepExit = 2;
// The longest PATH the installer edits (NSIS strings of 1024 characters).
constexpr int PathMaxChars = 1022;

// One registry value as parseRegistryExport decodes it, so that tests compare plain text whatever
// the value's type.
struct RegistryValue {
    QString type; // "sz", "expand_sz", "dword" or another .reg type
    QString text; // a dword as its decimal number
};

// Decodes the bytes as UTF-16 little-endian. With its default flags the decoder drops a leading
// byte order mark, so the text `reg export` writes starts at its first real character.
QString fromUtf16Le(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf16LE);
    return decoder.decode(bytes);
}

// The values of one key in the text `reg export` writes, by lower-case name.
QMap<QString, RegistryValue> parseRegistryExport(const QString &text)
{
    // Keyed by lower-case name, so that lookups such as "displayname" do not depend on the
    // installer's spelling.
    QMap<QString, RegistryValue> values;
    QString joined = text;
    // `reg export` wraps a long hex value with a backslash at the line's end and a two-space
    // indent on the next line; removing that joins each value back into one line. The carriage
    // returns go first, since "\\\r\n  " would not match.
    joined.remove(QLatin1Char('\r')).replace(QStringLiteral("\\\n  "), QString());
    // A line is a quoted name, which may hold backslash escapes, then '=', then the data. Key
    // headers in brackets, the editor's first line and the default value "@=" do not match and are
    // skipped.
    static const QRegularExpression line(QStringLiteral("^\"((?:[^\"\\\\]|\\\\.)*)\"=(.*)$"));
    for (const QString &entry : joined.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = line.match(entry);
        if (!match.hasMatch())
            continue;
        // Only doubled backslashes in the name are undone; an escaped quote stays as it is
        // written.
        const QString name =
            match.captured(1).replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
        const QString data = match.captured(2);
        RegistryValue value;
        // A quoted string loses its quotes, and each backslash that escapes the next character is
        // dropped: the export text C:\\Tools becomes C:\Tools. A lone backslash at the very end is
        // kept.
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
            // The eight hex digits become a decimal text, e.g. "dword:0000000a" gives "10". Digits
            // that do not parse give "0".
            value.text = QString::number(data.mid(6).toUInt(nullptr, 16));
        } else if (data.startsWith(QStringLiteral("hex(2):"))) {
            // hex(2) is an expandable string, written as comma-separated bytes of UTF-16LE with a
            // terminating NUL. For example "41,00,00,00" decodes to "A" plus a NUL, which the loop
            // below chops.
            value.type = QStringLiteral("expand_sz");
            QByteArray bytes;
            for (const QString &byte : data.mid(7).split(QLatin1Char(','), Qt::SkipEmptyParts))
                bytes.append(char(byte.toUInt(nullptr, 16)));
            value.text = fromUtf16Le(bytes);
            while (value.text.endsWith(QChar(0)))
                value.text.chop(1);
        } else {
            // Any other type keeps its tag and its raw text. For example "hex(7):41,00" gives type
            // "hex(7)" and text "41,00".
            value.type = data.section(QLatin1Char(':'), 0, 0);
            value.text = data.section(QLatin1Char(':'), 1);
        }
        // A name that appears twice keeps the value of its last line.
        values.insert(name.toLower(), value);
    }
    return values;
}

// Every file below `folder`, as paths relative to it with '/'.
QStringList filesBelow(const QString &folder)
{
    // Hidden and system files are listed as well, so none of them escapes a comparison. Folders
    // themselves are not listed, so an empty folder leaves no trace in the result.
    QStringList files;
    const QDir root(folder);
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << root.relativeFilePath(it.next());
    // Sorted, so two listings compare equal whatever order the iterator walked in.
    files.sort();
    return files;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened gives marker bytes instead of an empty array, so a missing file
    // never compares equal to an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QByteArray utf16Bytes(const QString &text)
{
    // The string's raw storage: two bytes per code unit, in the host's byte order. This matches
    // Windows' UTF-16LE on a little-endian host.
    return QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
}

// Shortcuts and resources hold their texts as ANSI or as UTF-16.
bool holdsText(const QByteArray &bytes, const QString &text)
{
    // For ASCII text, which is what every caller passes, the UTF-8 bytes are the ANSI bytes; the
    // second search finds the UTF-16 form.
    return bytes.contains(text.toUtf8()) || bytes.contains(utf16Bytes(text));
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    // Parent folders are created first, so that a path deep inside the prefix can be written. A
    // failed QVERIFY2 only returns from this helper, which is why callers wrap it in KRT_STEP.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(bytes);
}

// The bytes of one section of a Windows program, read back from the hex dump
// of the mingw objdump (-s -j section).
QByteArray sectionBytes(const QString &program, const QString &section)
{
    QProcess objdump;
    // `objdump -s -j` dumps the section as text lines. A timeout or a non-zero exit gives an empty
    // array, which the caller reports as an unread section.
    objdump.start(QStringLiteral(KRT_MINGW_OBJDUMP),
                  {QStringLiteral("-s"), QStringLiteral("-j"), section, program});
    if (!objdump.waitForFinished(60000) || objdump.exitCode() != 0)
        return {};
    QByteArray bytes;
    // A line is a space, an address, up to four groups of up to eight hex digits, and then the
    // ASCII column after a space. For example " 1000 28000000 10000000  (......." adds the bytes
    // 28 00 00 00 10 00 00 00, in file order. A shorter last line matches too.
    static const QRegularExpression line(QStringLiteral("^ [0-9a-f]+ ((?:[0-9a-f]{2,8} ?){1,4}) "));
    for (const QString &text :
         QString::fromLatin1(objdump.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = line.match(text);
        if (match.hasMatch())
            bytes += QByteArray::fromHex(match.captured(1).remove(QLatin1Char(' ')).toLatin1());
    }
    return bytes;
}

// Reads four bytes from `at`, the least significant byte first. For example the bytes 01 00 02 00
// give 0x00020001. The caller must leave four bytes after `at`.
quint32 littleEndian32(const QByteArray &bytes, qsizetype at)
{
    quint32 value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | quint8(bytes.at(at + i));
    return value;
}

} // namespace

// Every test shares the one Wine prefix that initTestCase creates. init restores the machine PATH
// before each test, and cleanup removes any installation after it, so each test starts from a
// fresh prefix state whatever the one before it left.
class TestWindowsInstallerWine : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void zipHoldsDistUnderVersionFolder();
    void sourceArchiveNamesEachLibrary();
    void programsCarryManifestAndVersion_data();
    void programsCarryManifestAndVersion();
    void installsAndUninstallsSilently();
    void replacesEarlierInstallationWherever();
    void installsForCurrentUserOnly();
    void refusesWhileProgramRuns();
    void failedShortcutIsNoSuccess();
    void putsFolderOnPathOnceAndTakesItOff();
    void addsFolderOnlyToPathItCanHold_data();
    void addsFolderOnlyToPathItCanHold();
    void leavesUsersOwnPathEntryAlone();
    void packageRefusesBrokenDist_data();
    void packageRefusesBrokenDist();

private:
    // The exit code of wine64 with these arguments; -1 when it did not end.
    int runWine(const QStringList &arguments, QString *output = nullptr);
    // Runs `wineserver -w` with the prefix's environment. It returns once no Wine process of the
    // prefix is left, or gives false after RunWaitMs, having killed the wait.
    bool waitForWineToEnd();
    // The setup program with /S and then the options. An option /D= must be the last of them.
    int install(const QStringList &options);
    // The key's values; false when it does not exist.
    bool readKey(const QString &key, QMap<QString, RegistryValue> *values);
    // The machine PATH as stored, unexpanded. A missing key or a value that is not an expandable
    // string gives a marker text instead, so a comparison shows what went wrong.
    QString systemPath();
    bool setSystemPath(const QString &path);
    // Runs the uninstaller the way Windows does (QuietUninstallString) and
    // waits until it and the copy it starts have ended.
    bool uninstallQuietly();
    // Maps a C: path into the prefix's drive_c, with slashes; the drive letter's case does not
    // matter. For example C:\Tools\KRT660 becomes m_prefix + "/drive_c/Tools/KRT660".
    QString unixPath(const QString &windowsPath) const;
    // The installed files equal dist's, plus the uninstaller.
    void verifyInstalledFiles(const QString &folder);
    // No dist file is left in the folder, no all-users Start menu folder remains and no all-users
    // uninstall entry either. The user's own files are not checked.
    void verifyNothingLeftOf(const QString &folder);
    void verifyInstalledConsoleStarts();
    // Packs a copy of dist as version `version`, with one file more, into
    // `folder`; the installer's path.
    QString packOlderVersion(const QString &version, const QString &extraFile,
                             const QString &folder);
    // The value cmd echoes for %name% inside the prefix, as a Windows path.
    QString wineVariable(const QString &name);

    // Holds the prefix, the packs of older versions and the console's step output. All of them go
    // when the test object ends.
    QTemporaryDir m_dir;
    // Created in initTestCase and destroyed in cleanupTestCase; every Wine run goes through it.
    std::unique_ptr<WinePrefix> m_wine;
    QString m_prefix;
    // The dist folder that scripts/windows-package packs; its files are the reference for every
    // comparison.
    QString m_dist;
    // The first line of dist's VERSION, trimmed, such as 1.0.
    QString m_version;
    // Sorted paths relative to dist, as filesBelow gives them; uninstall.exe and portable are
    // added to copies of this list, never to the list itself.
    QStringList m_distFiles;
    // The machine PATH of the freshly created prefix, as stored. init writes it back before each
    // test, and every PATH comparison builds on it.
    QString m_originalPath;
    QString m_userFolder;     // %LOCALAPPDATA%\Programs\KRT660
    QString m_userMenuFolder; // the user's Start menu folder KRT660, in the prefix
    QString m_localAppData;   // %LOCALAPPDATA%
};

int TestWindowsInstallerWine::runWine(const QStringList &arguments, QString *output)
{
    // Output is handed back even when the run did not end, so that a hang can still be diagnosed.
    const WinePrefix::Run run = m_wine->run(arguments, RunWaitMs);
    if (output)
        *output = run.out;
    if (!run.finished) {
        qWarning().noquote() << "wine64" << arguments.join(QLatin1Char(' ')) << "did not end";
        // -1 is none of the exit codes the tests expect (0, FailedStepExit or ProgramRunningExit),
        // so a hang always fails a comparison.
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
    // /S comes right after the program, so the caller's options, with /D= last, end the command
    // line.
    return runWine(QStringList{QStringLiteral(KRT_WINDOWS_SETUP_EXE), QStringLiteral("/S")} +
                   options);
}

bool TestWindowsInstallerWine::readKey(const QString &key, QMap<QString, RegistryValue> *values)
{
    // Cleared first, so a false return always leaves an empty map behind.
    values->clear();
    // The export file sits in drive_c, so the same file is C:\krt-key.reg for reg and a host path
    // for reading.
    const QString exported = m_prefix + QStringLiteral("/drive_c/krt-key.reg");
    // The old export is removed, so that only this call's file can be read; /y lets reg overwrite
    // without asking.
    QFile::remove(exported);
    // reg export fails for a key that does not exist. Every caller takes false to mean "no such
    // key".
    if (runWine({QStringLiteral("reg"), QStringLiteral("export"), key,
                 QStringLiteral("C:\\krt-key.reg"), QStringLiteral("/y")}) != 0)
        return false;
    const QByteArray bytes = fileBytes(exported);
    // Removed once read, so no export stays behind in the prefix.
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
    // Written as REG_EXPAND_SZ, so systemPath accepts it back; /f overwrites without a question.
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
    // The arguments are split at spaces, so only the program's path may hold a space.
    const QStringList arguments = QStringList{match.captured(1)} +
                                  match.captured(2).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // The wait for wineserver covers the copy of itself that the uninstaller starts; && skips the
    // wait when the first run already failed.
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
    // uninstall.exe is expected in the listing but is taken out again before the byte comparison,
    // as dist has no copy of it.
    const QString installed = unixPath(folder);
    QStringList expected = m_distFiles;
    expected << QStringLiteral("uninstall.exe");
    expected.sort();
    QCOMPARE(filesBelow(installed), expected);
    expected.removeAll(QStringLiteral("uninstall.exe"));
    for (const QString &file : expected)
        QVERIFY2(fileBytes(installed + QLatin1Char('/') + file) ==
                     fileBytes(m_dist + QLatin1Char('/') + file),
                 qPrintable(file));
}

void TestWindowsInstallerWine::verifyNothingLeftOf(const QString &folder)
{
    // Checks only dist's own file names, so that a user's file in the folder may stay.
    for (const QString &file : m_distFiles)
        QVERIFY2(!QFile::exists(unixPath(folder) + QLatin1Char('/') + file), qPrintable(file));
    QVERIFY(!QFile::exists(m_prefix + QLatin1Char('/') + MenuFolder));
    QMap<QString, RegistryValue> values;
    QVERIFY(!readKey(UninstallKey, &values));
}

// The installed console shows its main window and closes again.
void TestWindowsInstallerWine::verifyInstalledConsoleStarts()
{
    // An empty display name means Xvfb did not start.
    const VirtualDisplay display;
    QVERIFY2(!display.name().isEmpty(), "Xvfb did not start");
    const QString output = m_dir.filePath(QStringLiteral("console-steps.txt"));
    // The display is set for this one run and reset before the exit code is checked, so no later
    // run sees it, even when this one failed.
    m_wine->setDisplay(display.name());
    // The steps print Label5's text and close the window, and the result goes to a host file
    // passed as its Windows path. The expected text below is the window title, the label's text,
    // then "closed" and the exit code.
    const int exitCode =
        runWine({DefaultFolder + QStringLiteral("\\krt660-console.exe"), QStringLiteral("--steps"),
                 QStringLiteral("print Label5; close"), QStringLiteral("--steps-output"),
                 WinePrefix::windowsPath(output)});
    m_wine->setDisplay(QString());
    QCOMPARE(exitCode, 0);
    QCOMPARE(QString::fromUtf8(fileBytes(output)),
             QStringLiteral("window=KRT660 热敏电阻变送器 调试软件 WWW.VARNEX.EXAMPLE V1.0\n"
                            "Label5=KRT660 调试软件\nclosed\nend 0\n"));
}

void TestWindowsInstallerWine::initTestCase()
{
    m_dist = QStringLiteral(KRT_WINDOWS_DIST);
    QVERIFY2(QFile::exists(QStringLiteral(KRT_WINDOWS_SETUP_EXE)),
             "no installer: run scripts/windows-package");
    QVERIFY2(QFile::exists(QStringLiteral(KRT_WINDOWS_ZIP)), "no zip: run scripts/windows-package");
    // Only the first line of VERSION counts, trimmed of spaces and the line end.
    m_version = QString::fromUtf8(fileBytes(m_dist + QStringLiteral("/VERSION")))
                    .section(QLatin1Char('\n'), 0, 0)
                    .trimmed();
    // Makes sure the setup program on disk belongs to this dist, and is not left over from another
    // version.
    QVERIFY2(QStringLiteral(KRT_WINDOWS_SETUP_EXE)
                 .endsWith(QStringLiteral("/krt660-%1-setup.exe").arg(m_version)),
             "the installer is not that of the dist folder's version");
    m_distFiles = filesBelow(m_dist);
    // Both programs must be in dist, since the tests below run them.
    QVERIFY(m_distFiles.contains(QStringLiteral("krt660.exe")));
    QVERIFY(m_distFiles.contains(QStringLiteral("krt660-console.exe")));

    QVERIFY(m_dir.isValid());
    m_prefix = m_dir.filePath(QStringLiteral("prefix"));
    m_wine = std::make_unique<WinePrefix>(m_prefix);
    QString error;
    QVERIFY2(m_wine->create(error), qPrintable(error));
    // Read from the freshly created prefix. It must hold %SystemRoot%, which shows that it is the
    // unexpanded text and not an expansion of it.
    m_originalPath = systemPath();
    QVERIFY2(m_originalPath.contains(QStringLiteral("%SystemRoot%"), Qt::CaseInsensitive),
             qPrintable(m_originalPath));
    // The per-user folders come from Wine itself, so they match the user the installer runs as.
    m_localAppData = wineVariable(QStringLiteral("LOCALAPPDATA"));
    QVERIFY2(m_localAppData.startsWith(QStringLiteral("C:\\users\\")), qPrintable(m_localAppData));
    m_userFolder = m_localAppData + QStringLiteral("\\Programs\\KRT660");
    m_userMenuFolder =
        unixPath(wineVariable(QStringLiteral("APPDATA")) +
                 QStringLiteral("\\Microsoft\\Windows\\Start Menu\\Programs\\KRT660"));
}

QString TestWindowsInstallerWine::wineVariable(const QString &name)
{
    QString output;
    // arg fills in %1, so the command becomes "echo %LOCALAPPDATA%". The exit code is not checked;
    // initTestCase checks the echoed text instead.
    runWine({QStringLiteral("cmd"), QStringLiteral("/c"), QStringLiteral("echo %%1%").arg(name)},
            &output);
    return output.trimmed();
}

QString TestWindowsInstallerWine::packOlderVersion(const QString &version, const QString &extraFile,
                                                   const QString &folder)
{
    // The copy goes to folder/dist, and the installer is written to folder itself.
    const QString dist = folder + QStringLiteral("/dist");
    if (!QDir().mkpath(folder))
        return QString();
    QProcess shell;
    // The paths go in as $1 to $4, with "bash" as $0, so the shell never parses them. The copy
    // gets the new VERSION and the extra file with the text "older"; the extra file's folder must
    // already exist in dist.
    shell.start(QStringLiteral("bash"),
                {QStringLiteral("-c"),
                 QStringLiteral("cp -R \"$1\" \"$2\" && echo \"$3\" >\"$2/VERSION\" && "
                                "echo older >\"$2/$4\""),
                 QStringLiteral("bash"), m_dist, dist, version, extraFile});
    if (!shell.waitForFinished(RunWaitMs) || shell.exitCode() != 0)
        return QString();
    QProcess package;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The package script takes its dist and output folders from the environment; --no-build packs
    // dist as it is, and --no-sources skips the source archive.
    environment.insert(QStringLiteral("KRT_WINDOWS_DIST"), dist);
    environment.insert(QStringLiteral("KRT_WINDOWS_OUT"), folder);
    package.setProcessEnvironment(environment);
    package.start(QStringLiteral(KRT_WINDOWS_PACKAGE_SCRIPT),
                  {QStringLiteral("--no-build"), QStringLiteral("--no-sources")});
    if (!package.waitForFinished(RunWaitMs) || package.exitCode() != 0) {
        qWarning().noquote() << package.readAllStandardError();
        return QString();
    }
    // Built from the version, in the same form initTestCase expects of the current installer; its
    // existence is not checked here.
    return folder + QStringLiteral("/krt660-%1-setup.exe").arg(version);
}

void TestWindowsInstallerWine::cleanupTestCase()
{
    // Ends the WinePrefix here, at the end of the run.
    m_wine.reset();
}

void TestWindowsInstallerWine::init()
{
    // Undoes any PATH a test before left behind, such as the long PATH of
    // addsFolderOnlyToPathItCanHold, so that every test starts from m_originalPath.
    QVERIFY(setSystemPath(m_originalPath));
}

void TestWindowsInstallerWine::cleanup()
{
    // A test that stopped half-way leaves no installation to the next.
    QMap<QString, RegistryValue> values;
    // Deleting the key after the uninstaller covers an uninstaller that failed or left its entry
    // behind; the next test's readKey would otherwise find an installation.
    if (readKey(UninstallKey, &values)) {
        uninstallQuietly();
        runWine(
            {QStringLiteral("reg"), QStringLiteral("delete"), UninstallKey, QStringLiteral("/f")});
    }
    if (readKey(UserUninstallKey, &values)) {
        // The per-user uninstaller is run in place with _?=, the way the tests run one directly.
        runWine({m_userFolder + QStringLiteral("\\uninstall.exe"), QStringLiteral("/S"),
                 QStringLiteral("_?=") + m_userFolder});
        runWine({QStringLiteral("reg"), QStringLiteral("delete"), UserUninstallKey,
                 QStringLiteral("/f")});
    }
    // The Path value of the user's environment goes even when no uninstaller ran. Its return is
    // ignored, since the value is often not there at all.
    runWine({QStringLiteral("reg"), QStringLiteral("delete"), UserEnvironmentKey,
             QStringLiteral("/v"), QStringLiteral("Path"), QStringLiteral("/f")});
    // The folders are removed even after the uninstallers, since an in-place uninstaller leaves
    // itself and a failed test may leave anything.
    QDir(unixPath(DefaultFolder)).removeRecursively();
    QDir(unixPath(OwnFolder)).removeRecursively();
    QDir(unixPath(OtherFolder)).removeRecursively();
    QDir(unixPath(m_userFolder)).removeRecursively();
    QDir(m_prefix + QLatin1Char('/') + MenuFolder).removeRecursively();
    QDir(m_userMenuFolder).removeRecursively();
}

void TestWindowsInstallerWine::zipHoldsDistUnderVersionFolder()
{
    QTemporaryDir unpacked;
    QVERIFY(unpacked.isValid());
    QProcess tar;
    tar.setWorkingDirectory(unpacked.path());
    // cmake -E tar unpacks the zip into the temporary folder.
    tar.start(QStringLiteral(KRT_CMAKE), {QStringLiteral("-E"), QStringLiteral("tar"),
                                          QStringLiteral("xf"), QStringLiteral(KRT_WINDOWS_ZIP)});
    QVERIFY(tar.waitForFinished(RunWaitMs));
    QCOMPARE(tar.exitCode(), 0);

    const QString top = QStringLiteral("krt660-%1").arg(m_version);
    // Exactly one top-level entry, the folder named after the version, and nothing beside it,
    // hidden or not.
    QCOMPARE(
        QDir(unpacked.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList{top});
    const QString folder = unpacked.filePath(top);
    QStringList expected = m_distFiles;
    expected << QStringLiteral("portable");
    expected.sort();
    QCOMPARE(filesBelow(folder), expected);
    // portable must come from the packaging and not from dist, or the comparison above would prove
    // nothing.
    QVERIFY(!m_distFiles.contains(QStringLiteral("portable")));
    for (const QString &file : m_distFiles)
        QVERIFY2(fileBytes(folder + QLatin1Char('/') + file) ==
                     fileBytes(m_dist + QLatin1Char('/') + file),
                 qPrintable(file));
    // What the README names is there: the marker of a portable copy, the
    // guide, and the licences with their overview.
    for (const char *file : {"README.txt", "doc/index.html", "doc/krt660.html",
                             "doc/windows.html", "licenses/README.txt", "licenses/GPL-3.0.txt",
                             "licenses/LGPL-3.0.txt", "licenses/KRT660-LICENSE.txt"})
        QVERIFY2(m_distFiles.contains(QLatin1String(file)), file);
    // Checks the heading and the "Version 3" line below it, with their exact spacing.
    QVERIFY(fileBytes(folder + QStringLiteral("/licenses/GPL-3.0.txt"))
                .contains("GNU GENERAL PUBLIC LICENSE\n                       Version 3"));
    QVERIFY(fileBytes(folder + QStringLiteral("/licenses/LGPL-3.0.txt"))
                .contains("GNU LESSER GENERAL PUBLIC LICENSE\n                       Version 3"));
    const QString overview =
        QString::fromUtf8(fileBytes(folder + QStringLiteral("/licenses/README.txt")));
    QVERIFY(overview.contains(QStringLiteral(
        "the console is therefore under the\n                      GPL-3.0-or-later")));
    QVERIFY(overview.contains(QStringLiteral("krt660-<version>-sources.tar")));
    QVERIFY(fileBytes(folder + QStringLiteral("/doc/index.html"))
                .contains("<h1 id=\"the-krt660-console-user-guide\">"));
    // The README must name the source archive of this very version.
    QVERIFY(fileBytes(folder + QStringLiteral("/README.txt"))
                .contains(QStringLiteral("krt660-%1-sources.tar").arg(m_version).toUtf8()));
}

// The source archive beside the packages names every library shipped with
// the version of its Debian source package, and holds that package.
void TestWindowsInstallerWine::sourceArchiveNamesEachLibrary()
{
    const QString archive = QStringLiteral(KRT_WINDOWS_SOURCES);
    QVERIFY2(QFile::exists(archive), qPrintable(archive));
    const QString top = QStringLiteral("krt660-%1-sources/").arg(m_version);
    QProcess tar;
    // -tf lists the archive's entries, one path per line.
    tar.start(QStringLiteral("tar"), {QStringLiteral("-tf"), archive});
    QVERIFY(tar.waitForFinished(RunWaitMs));
    QCOMPARE(tar.exitCode(), 0);
    const QStringList entries =
        QString::fromUtf8(tar.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(entries.contains(top + QStringLiteral("krt660-%1.tar.gz").arg(m_version)));

    // -xOf writes SOURCES.txt to standard output instead of to disk.
    tar.start(QStringLiteral("tar"),
              {QStringLiteral("-xOf"), archive, top + QStringLiteral("SOURCES.txt")});
    QVERIFY(tar.waitForFinished(RunWaitMs));
    QCOMPARE(tar.exitCode(), 0);
    const QString listing = QString::fromUtf8(tar.readAllStandardOutput());
    for (const QString &library :
         {QStringLiteral("qt6-base"), QStringLiteral("sqlite3"), QStringLiteral("qcustomplot")}) {
        // "    qt6-base 6.4.2+dfsg-10: debian/qt6-base_6.4.2+dfsg-10/"
        const QRegularExpression line(QStringLiteral("\n    %1 ([0-9][^ :]*): debian/%1_\\1/\n")
                                          .arg(QRegularExpression::escape(library)));
        const QRegularExpressionMatch match = line.match(listing);
        QVERIFY2(match.hasMatch(), qPrintable(library + QStringLiteral(" in:\n") + listing));
        // The .dsc name drops an epoch, which the folder keeps. For example, a version 1:2.3-1
        // gives debian/lib_1:2.3-1/lib_2.3-1.dsc, since section(':', -1) keeps what follows the
        // last colon.
        const QString dsc = QStringLiteral("%1debian/%2_%3/%2_%4.dsc")
                                .arg(top, library, match.captured(1),
                                     match.captured(1).section(QLatin1Char(':'), -1));
        QVERIFY2(entries.contains(dsc), qPrintable(dsc));
    }
    // The listing must also name the QCustomPlot library the package ships.
    QVERIFY(listing.contains(QStringLiteral("libQCustomPlotQt6.dll")));
}

void TestWindowsInstallerWine::programsCarryManifestAndVersion_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("legal");
    // Each row is a program in dist and the legal text its version resource must hold.
    QTest::newRow("console") << "krt660-console.exe"
                             << "GPL-3.0-or-later as distributed (own source MIT License)";
    QTest::newRow("tool") << "krt660.exe"
                          << "MIT License";
}

// One manifest, with Windows 10/11, per-monitor DPI v2, long paths and the
// UTF-8 code page; the version resource's four numbers and terms.
void TestWindowsInstallerWine::programsCarryManifestAndVersion()
{
    QFETCH(QString, program);
    QFETCH(QString, legal);
    const QByteArray resources =
        sectionBytes(m_dist + QLatin1Char('/') + program, QStringLiteral(".rsrc"));
    QVERIFY2(!resources.isEmpty(), "objdump read no .rsrc section");
    // Exactly one manifest, so a second one cannot override the checks below.
    QCOMPARE(resources.count("<assembly "), 1);
    for (const char *text :
         {"<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",
          ">PerMonitorV2</dpiAwareness>", ">true/pm</dpiAware>", ">true</longPathAware>",
          ">UTF-8</activeCodePage>", "level=\"asInvoker\""})
        QVERIFY2(resources.contains(text), text);

    // VS_FIXEDFILEINFO after its signature: the file version's two words,
    // then the product version's.
    const qsizetype fixed = resources.indexOf(QByteArray::fromHex("bd04effe"));
    QVERIFY(fixed >= 0);
    // Missing parts count as 0. For example "1.2.3" becomes 1, 2, 3, 0, which gives high
    // 0x00010002 and low 0x00030000.
    QStringList numbers = m_version.split(QLatin1Char('.'));
    while (numbers.size() < 4)
        numbers << QStringLiteral("0");
    const quint32 high = (numbers[0].toUInt() << 16) | numbers[1].toUInt();
    const quint32 low = (numbers[2].toUInt() << 16) | numbers[3].toUInt();
    QCOMPARE(littleEndian32(resources, fixed + 8), high);
    QCOMPARE(littleEndian32(resources, fixed + 12), low);
    QCOMPARE(littleEndian32(resources, fixed + 16), high);
    QCOMPARE(littleEndian32(resources, fixed + 20), low);
    // Searched in both the ANSI and the UTF-16 form.
    QVERIFY(holdsText(resources, legal));
}

void TestWindowsInstallerWine::installsAndUninstallsSilently()
{
    QCOMPARE(install({}), 0);
    KRT_STEP(verifyInstalledFiles(DefaultFolder));
    const QString menu = m_prefix + QLatin1Char('/') + MenuFolder;
    // Sorted, like the name-sorted listing it is compared with.
    QStringList links{ConsoleLink, GuideLink, PromptLink, UninstallLink};
    links.sort();
    QCOMPARE(QDir(menu).entryList(QDir::Files, QDir::Name), links);
    // A shortcut must name its target; the guide shortcut opens index.html.
    QVERIFY(holdsText(fileBytes(menu + QLatin1Char('/') + ConsoleLink),
                      QStringLiteral("krt660-console.exe")));
    QVERIFY(
        holdsText(fileBytes(menu + QLatin1Char('/') + GuideLink), QStringLiteral("index.html")));
    // The command prompt with the folder first on its PATH.
    QVERIFY(holdsText(fileBytes(menu + QLatin1Char('/') + PromptLink),
                      QStringLiteral("/k set \"PATH=C:\\Program Files\\KRT660;%PATH%\"")));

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
    // In KB: at least the size of the two programs.
    const qint64 programsKb = (QFileInfo(m_dist + QStringLiteral("/krt660.exe")).size() +
                               QFileInfo(m_dist + QStringLiteral("/krt660-console.exe")).size()) /
                              1024;
    QVERIFY(values.value(QStringLiteral("estimatedsize")).text.toLongLong() >= programsKb);
    QCOMPARE(values.value(QStringLiteral("helplink")).text,
             QStringLiteral("C:\\Program Files\\KRT660\\doc\\index.html"));
    QCOMPARE(values.value(QStringLiteral("displayicon")).text,
             QStringLiteral("C:\\Program Files\\KRT660\\krt660-console.exe,0"));
    // A false readKey leaves an empty map, so the all-users key is read again before its values
    // are checked.
    QVERIFY(!readKey(UserUninstallKey, &values));
    QVERIFY(readKey(UninstallKey, &values));
    // Without /PATH no PATH entry is recorded and the machine PATH stays as it was.
    QVERIFY(!values.contains(QStringLiteral("pathentry")));
    QCOMPARE(systemPath(), m_originalPath);

    QString output;
    // krt660 must run from the installed folder and print its help.
    QCOMPARE(runWine({DefaultFolder + QStringLiteral("\\krt660.exe"), QStringLiteral("--help")},
                     &output),
             0);
    QVERIFY2(!output.trimmed().isEmpty(), "krt660 --help printed nothing");
    KRT_STEP(verifyInstalledConsoleStarts());

    QVERIFY(uninstallQuietly());
    KRT_STEP(verifyNothingLeftOf(DefaultFolder));
    // Nothing of the user's was there: the folder goes too.
    QVERIFY(!QFile::exists(unixPath(DefaultFolder)));
    QCOMPARE(systemPath(), m_originalPath);
}

void TestWindowsInstallerWine::putsFolderOnPathOnceAndTakesItOff()
{
    const QStringList intoOwnFolder{QStringLiteral("/D=") + OwnFolder};
    // /PATH comes first, and /D= last.
    QCOMPARE(install(QStringList{QStringLiteral("/PATH")} + intoOwnFolder), 0);
    KRT_STEP(verifyInstalledFiles(OwnFolder));
    // The folder is added once, at the end of the PATH, after a ';'.
    QCOMPARE(systemPath(), m_originalPath + QLatin1Char(';') + OwnFolder);
    // A second installation finds its folder there already.
    QCOMPARE(install(QStringList{QStringLiteral("/PATH")} + intoOwnFolder), 0);
    QCOMPARE(systemPath(), m_originalPath + QLatin1Char(';') + OwnFolder);
    // Without a word on the command line, the earlier choice stands.
    QCOMPARE(install(intoOwnFolder), 0);
    QCOMPARE(systemPath(), m_originalPath + QLatin1Char(';') + OwnFolder);
    QMap<QString, RegistryValue> values;
    QVERIFY(readKey(UninstallKey, &values));
    // pathentry records the exact text added to the PATH, which is what a later /NOPATH or an
    // uninstall takes off.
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
    // With _?= the uninstaller ends only when its work is done, so no wineserver wait is needed
    // here.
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
    // A length for the machine PATH, and whether the installer should add the default folder to
    // it.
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
    // Pads the PATH with 'x' up to the row's length. The QCOMPARE below fails if the original PATH
    // alone is already too long for it.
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
        // With room for it the PATH ends exactly at PathMaxChars.
        QCOMPARE(systemPath().size(), PathMaxChars);
        QCOMPARE(values.value(QStringLiteral("pathentry")).text, DefaultFolder);
    } else {
        QCOMPARE(systemPath(), longPath);
        QVERIFY(!values.contains(QStringLiteral("pathentry")));
    }

    QVERIFY(uninstallQuietly());
    KRT_STEP(verifyNothingLeftOf(DefaultFolder));
    // Uninstalling must give back the long PATH unchanged, whether the folder was added or not.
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
    // The uninstaller does not take the user's entry off either.
    QCOMPARE(systemPath(), userPath);
}

// An older version with a file the new one no longer has, in a folder of
// its own; the new version into the default folder; then again into the
// first folder. Each time the earlier installation is gone whole, one
// uninstall entry is left, and the user's settings stay.
void TestWindowsInstallerWine::replacesEarlierInstallationWherever()
{
    // 1.0.9 stands for an older version; its extra file is one the current dist lacks.
    const QString olderSetup =
        packOlderVersion(QStringLiteral("1.0.9"), QStringLiteral("platforms/qoldplugin.dll"),
                         m_dir.filePath(QStringLiteral("older")));
    QVERIFY2(!olderSetup.isEmpty(), "the older version could not be packed");
    // The settings live outside every installation folder, and no installer or uninstaller may
    // touch them.
    const QString settings =
        unixPath(m_localAppData) + QStringLiteral("/krt660/krt660-console.conf");
    KRT_STEP(writeFile(settings, "[Config]\nComPort=7\n"));

    // The older setup program is run directly, since install() always runs the current one.
    QCOMPARE(runWine({olderSetup, QStringLiteral("/S"), QStringLiteral("/D=") + OwnFolder}), 0);
    QVERIFY(QFile::exists(unixPath(OwnFolder) + QStringLiteral("/platforms/qoldplugin.dll")));
    QMap<QString, RegistryValue> values;
    QVERIFY(readKey(UninstallKey, &values));
    QCOMPARE(values.value(QStringLiteral("displayversion")).text, QStringLiteral("1.0.9"));

    QCOMPARE(install({QStringLiteral("/D=") + OtherFolder}), 0);
    // The old folder is gone whole, its extra file included, not just overwritten with the new
    // files.
    QVERIFY2(!QFile::exists(unixPath(OwnFolder)), "the older installation's folder is left");
    KRT_STEP(verifyInstalledFiles(OtherFolder));
    QVERIFY(readKey(UninstallKey, &values));
    QCOMPARE(values.value(QStringLiteral("displayversion")).text, m_version);
    QCOMPARE(values.value(QStringLiteral("installlocation")).text, OtherFolder);
    // Replacing the older installation must not leave a per-user entry behind.
    QVERIFY(!readKey(UserUninstallKey, &values));

    // Without /D= the earlier installation's folder is the one.
    QCOMPARE(install({}), 0);
    KRT_STEP(verifyInstalledFiles(OtherFolder));
    QCOMPARE(install({QStringLiteral("/D=") + OwnFolder}), 0);
    QVERIFY2(!QFile::exists(unixPath(OtherFolder)), "the earlier installation's folder is left");
    KRT_STEP(verifyInstalledFiles(OwnFolder));
    QVERIFY(readKey(UninstallKey, &values));
    QCOMPARE(values.value(QStringLiteral("installlocation")).text, OwnFolder);
    // The settings outlive every replacement.
    QCOMPARE(fileBytes(settings), QByteArray("[Config]\nComPort=7\n"));
}

// /CURRENTUSER (MultiUser's switch; an administrator's way to what a user
// without rights gets by default): the user's folder, key, Start menu and
// PATH, and nothing of all users'. An installation for all users after it
// replaces it.
void TestWindowsInstallerWine::installsForCurrentUserOnly()
{
    QCOMPARE(install({QStringLiteral("/CURRENTUSER"), QStringLiteral("/PATH")}), 0);
    KRT_STEP(verifyInstalledFiles(m_userFolder));
    QVERIFY(!QFile::exists(unixPath(DefaultFolder)));
    QMap<QString, RegistryValue> values;
    QVERIFY(!readKey(UninstallKey, &values));
    QVERIFY(readKey(UserUninstallKey, &values));
    QCOMPARE(values.value(QStringLiteral("installlocation")).text, m_userFolder);
    QCOMPARE(values.value(QStringLiteral("pathentry")).text, m_userFolder);
    QCOMPARE(values.value(QStringLiteral("displayversion")).text, m_version);
    QVERIFY(QFile::exists(m_userMenuFolder + QLatin1Char('/') + ConsoleLink));
    QVERIFY(!QFile::exists(m_prefix + QLatin1Char('/') + MenuFolder));
    QCOMPARE(systemPath(), m_originalPath);
    // After cleanup the user's Path is empty, so it holds exactly the folder.
    QVERIFY(readKey(UserEnvironmentKey, &values));
    QCOMPARE(values.value(QStringLiteral("path")).text, m_userFolder);
    QCOMPARE(values.value(QStringLiteral("path")).type, QStringLiteral("expand_sz"));

    // /ALLUSERS replaces the per-user installation, its folder, menu, entry and user Path
    // included.
    QCOMPARE(install({QStringLiteral("/ALLUSERS")}), 0);
    KRT_STEP(verifyInstalledFiles(DefaultFolder));
    QVERIFY2(!QFile::exists(unixPath(m_userFolder)), "the user's installation is left");
    QVERIFY(!QFile::exists(m_userMenuFolder));
    QVERIFY(!readKey(UserUninstallKey, &values));
    QVERIFY(readKey(UserEnvironmentKey, &values));
    QVERIFY(!values.contains(QStringLiteral("path")));
    // The PATH choice of the earlier installation stands.
    QCOMPARE(systemPath(), m_originalPath + QLatin1Char(';') + DefaultFolder);
}

// While a program holds the mark both programs set, the installer and the
// uninstaller refuse, silently with exit code 5, and change nothing.
void TestWindowsInstallerWine::refusesWhileProgramRuns()
{
    QCOMPARE(install({QStringLiteral("/D=") + OwnFolder}), 0);
    QProcess holder;
    holder.setProcessEnvironment(m_wine->environment());
    // Started through QProcess and not through runWine, so that it keeps running while the
    // installer is tried.
    holder.start(QStringLiteral(KRT_WINE64), {QStringLiteral(KRT_RUNNINGHOLDER_EXE)});
    QVERIFY(holder.waitForStarted());
    QDeadlineTimer deadline(RunWaitMs);
    // Waits, one second at a time, until the holder prints "marked" or the deadline passes.
    while (!holder.readAllStandardOutput().contains("marked") && !deadline.hasExpired())
        holder.waitForReadyRead(1000);
    QVERIFY2(!deadline.hasExpired(), "the holder did not mark itself running");

    // Refused before anything was done: no folder was created.
    QCOMPARE(install({QStringLiteral("/D=") + OtherFolder}), ProgramRunningExit);
    QVERIFY(!QFile::exists(unixPath(OtherFolder)));
    QCOMPARE(runWine({OwnFolder + QStringLiteral("\\uninstall.exe"), QStringLiteral("/S"),
                      QStringLiteral("_?=") + OwnFolder}),
             ProgramRunningExit);
    // The earlier installation is still complete.
    KRT_STEP(verifyInstalledFiles(OwnFolder));

    // The holder's input is closed first; if it still runs after RunWaitMs, it is killed.
    holder.closeWriteChannel();
    if (!holder.waitForFinished(RunWaitMs)) {
        holder.kill();
        holder.waitForFinished(5000);
    }
    // Waits for every Wine process of the prefix, the holder included, before the uninstaller may
    // run.
    QVERIFY(waitForWineToEnd());
    QVERIFY(uninstallQuietly());
    KRT_STEP(verifyNothingLeftOf(OwnFolder));
}

// A shortcut that cannot be made (a folder in its place) ends the
// installation with a failing exit code, never as a success.
void TestWindowsInstallerWine::failedShortcutIsNoSuccess()
{
    // A folder named like the console shortcut, with a file in it, stands where the shortcut
    // belongs.
    const QString blocker =
        m_prefix + QLatin1Char('/') + MenuFolder + QLatin1Char('/') + ConsoleLink;
    KRT_STEP(writeFile(blocker + QStringLiteral("/keep"), "in the way\n"));
    // Everything before the shortcuts has already been done when the installation fails, with
    // FailedStepExit.
    QCOMPARE(install({}), FailedStepExit);
    // The entry stays, so that what was installed can be uninstalled.
    QMap<QString, RegistryValue> values;
    QVERIFY(readKey(UninstallKey, &values));
}

void TestWindowsInstallerWine::packageRefusesBrokenDist_data()
{
    QTest::addColumn<QString>("breakage");
    QTest::addColumn<QString>("answer");

    // Each row is a shell command that breaks a copy of dist, and a text the package script's
    // error must contain.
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
    // The breakage runs inside the copy, so dist itself stays untouched; the copy is removed with
    // scratch.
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
    // A refused dist ends the script with exit code 1.
    QCOMPARE(package.exitCode(), 1);
    const QString error = QString::fromUtf8(package.readAllStandardError());
    // The error comes on standard error, begins with the script's name, and nothing is printed to
    // standard output.
    QVERIFY2(error.startsWith(QStringLiteral("windows-package: ")) && error.contains(answer),
             qPrintable(error));
    QVERIFY(package.readAllStandardOutput().isEmpty());
}

// No GUI application object is needed: the console's window is shown inside Wine, on the virtual
// display.
QTEST_GUILESS_MAIN(TestWindowsInstallerWine)
#include "tst_windows_installer_wine.moc"
