// krt660's help and refusals in the words of the system it is built for:
// the Windows build names Windows' places, ports and stops, never a Linux
// one; the Linux build's words stay as they were.
#include "cli/options.h"

#include <QTest>

#include <sstream>
#include <string>
#include <vector>

namespace {

// Holds what one parse gave: its return value and the text written to each stream.
struct Parsed {
    int exitCode = 0;
    QString out;
    QString err;
};

// Builds a C-style argument vector from a space-separated string, with the tool's name as argv[0],
// so no test argument may itself contain a space. The host system is passed in, so both the
// Windows and the Linux wording are checked on whichever system runs the tests.
Parsed Parse(const QString &arguments, HostSystem system)
{
    std::vector<std::string> words{"krt660"};
    for (const QString &word : arguments.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        words.push_back(word.toStdString());
    // The pointers are taken only once words is complete: a later push_back could reallocate words
    // and move short strings, leaving earlier c_str pointers dangling. Both vectors live until
    // Parse returns, past the call that reads them.
    std::vector<const char *> argv;
    for (const std::string &word : words)
        argv.push_back(word.c_str());
    Options options;
    std::ostringstream out;
    std::ostringstream err;
    Parsed parsed;
    // Help ends with 0 and a refused argument with 2, as the tests below expect.
    parsed.exitCode =
        ParseCommandLine(static_cast<int>(argv.size()), argv.data(), options, out, err, system);
    parsed.out = QString::fromStdString(out.str());
    parsed.err = QString::fromStdString(err.str());
    return parsed;
}

// Every help the tool gives.
const QStringList kHelps{
    QStringLiteral("--help"),         QStringLiteral("read temps --help"),
    QStringLiteral("write b --help"), QStringLiteral("write line --help"),
    QStringLiteral("check --help"),   QStringLiteral("calibrate --help"),
    QStringLiteral("records --help"), QStringLiteral("scan --help"),
    QStringLiteral("watch --help"),   QStringLiteral("raw read --help"),
    QStringLiteral("ports --help"),   QStringLiteral("write address --help"),
};

} // namespace

class tst_CliSystemWords : public QObject {
    Q_OBJECT

private slots:
    void windowsHelpHasNoLinuxWords_data();
    void windowsHelpHasNoLinuxWords();
    void helpNamesTheSystemsPlaces_data();
    void helpNamesTheSystemsPlaces();
    void portRefusalNamesTheSystemsPorts_data();
    void portRefusalNamesTheSystemsPorts();
};

// One row per entry of kHelps, each named by its own arguments.
void tst_CliSystemWords::windowsHelpHasNoLinuxWords_data()
{
    QTest::addColumn<QString>("arguments");
    for (const QString &help : kHelps)
        QTest::newRow(qPrintable(help)) << help;
}

// Each help must succeed and print usage text, and none may hold any listed word when built for
// Windows. The check is a case-sensitive substring test, so "signal" also rules out "signals", and
// "device path" rules out any wording built on it.
void tst_CliSystemWords::windowsHelpHasNoLinuxWords()
{
    QFETCH(QString, arguments);
    const Parsed parsed = Parse(arguments, HostSystem::Windows);
    QCOMPARE(parsed.exitCode, 0);
    QVERIFY(parsed.out.contains(QStringLiteral("Usage:")));
    for (const char *linuxWord : {"/dev/", "XDG", "~/", "SIGHUP", "SIGTERM", "SIGINT", "SIGPIPE",
                                  "pgpass", "signal", "/run/", "Unix socket", "device path"})
        QVERIFY2(!parsed.out.contains(QLatin1String(linuxWord)),
                 qPrintable(QStringLiteral("\"%1\" in:\n%2").arg(linuxWord, parsed.out)));
}

// Each expected string must equal a whole output line, so a change in the help's wrapping or
// spacing fails these rows even when the words stay the same.
void tst_CliSystemWords::helpNamesTheSystemsPlaces_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<bool>("windows");
    QTest::addColumn<QStringList>("lines"); // each a line of the help, whole

    // Backslashes are doubled as C++ escapes, so the help itself shows single backslashes and a
    // UNC path that starts with two.
    QTest::newRow("Windows: the tool's help")
        << "--help" << true
        << QStringList{
               "  -p,--port PORT              COM1..COM256, the system's serial ports",
               "  krt660 -p COM12 -b 19200 --parity even --format json read settings",
               "%LOCALAPPDATA%\\krt660\\records.sqlite (with a file named portable beside",
               "krt660.exe: data\\records.sqlite beside it), or to the SQLite file of",
               "--records or the settings file's [Records] Url: a path (C:\\records\\r1.sqlite,",
               "\\\\server\\share\\r1.sqlite) or sqlite:///C:/records/r1.sqlite. The Windows",
               "build keeps no records in PostgreSQL: postgresql:// URLs are refused.",
               "cannot be read); 130 Ctrl-C or",
               "Ctrl-Break, 129 the console window closed. A stopped run ends its pending "
               "exchange at once and puts the"};
    QTest::newRow("Windows: records")
        << "records --help" << true
        << QStringList{"  krt660 records --records \\\\server\\share\\krt660\\records.sqlite "
                       "--serial SN0815",
                       "%LOCALAPPDATA%\\krt660\\records.sqlite; listing reads it and changes "
                       "nothing."};
    QTest::newRow("Windows: scan")
        << "scan --help" << true
        << QStringList{"  krt660 scan --ports COM3,COM12 --bauds 9600,57600"};
    QTest::newRow("Windows: calibrate")
        << "calibrate --help" << true
        << QStringList{"the line lost), interrupted when a stop request (Ctrl-C, the console "
                       "window closed) ended"};
    // The Linux help keeps its device paths, XDG and .pgpass places and its 128 + N signal exit
    // codes, the very words the Windows rows must not contain.
    QTest::newRow("Linux: the tool's help")
        << "--help" << false
        << QStringList{
               "  -p,--port PORT              COM1..COM16 (console's port map) or a device path",
               "  krt660 -p /dev/ttyUSB0 -b 19200 --parity even --format json read settings",
               "--operator, --reference, parameters, values, offsets, verdict) to "
               "$XDG_DATA_HOME/krt660/records.sqlite, or to the database of",
               "sqlite:///path/file.sqlite or postgresql://user@host[:port]/db (a password",
               "from ~/.pgpass or PGPASSWORD; ?host=/run/postgresql for a Unix socket).",
               "cannot be read); 128 + N",
               "ended by signal N: 130 Ctrl-C (SIGINT), 129 SIGHUP, 141 SIGPIPE (quietly),",
               "143 SIGTERM. A stopped run ends its pending exchange at once and puts the"};
    QTest::newRow("Linux: records")
        << "records --help" << false
        << QStringList{"  krt660 records --records postgresql://bench@db.example/krt660 --serial "
                       "SN0815",
                       "$XDG_DATA_HOME/krt660/records.sqlite; listing reads it and changes "
                       "nothing.",
                       "$XDG_DATA_HOME/krt660/spool.sqlite (without the password) until the next"};
    QTest::newRow("Linux: scan")
        << "scan --help" << false
        << QStringList{"  krt660 scan --ports COM1,/dev/ttyUSB0 --bauds 9600,57600"};
    QTest::newRow("Linux: calibrate")
        << "calibrate --help" << false
        << QStringList{"the line lost), interrupted when a stop request (Ctrl-C, SIGTERM) ended"};
}

// The output is split at line feeds and each expected line must equal one piece; windows false
// selects HostSystem::Posix.
void tst_CliSystemWords::helpNamesTheSystemsPlaces()
{
    QFETCH(QString, arguments);
    QFETCH(bool, windows);
    QFETCH(QStringList, lines);
    const Parsed parsed = Parse(arguments, windows ? HostSystem::Windows : HostSystem::Posix);
    QCOMPARE(parsed.exitCode, 0);
    const QStringList shown = parsed.out.split(QLatin1Char('\n'));
    for (const QString &line : lines)
        QVERIFY2(shown.contains(line),
                 qPrintable(QStringLiteral("no line \"%1\" in:\n%2").arg(line, parsed.out)));
}

// Each row pairs the arguments with the exact standard-error text, including the krt660 prefix and
// the final line feed.
void tst_CliSystemWords::portRefusalNamesTheSystemsPorts_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<bool>("windows");
    QTest::addColumn<QString>("message");

    QTest::newRow("Windows: beyond COM256")
        << "-p COM300 read temps" << true
        << "krt660: -p \"COM300\" is not a port (COM1 to COM256)\n";
    // Each item of --ports is checked alone, and the refusal names the item, not the whole list:
    // COM1 passes and ttyS0 is refused on Windows.
    QTest::newRow("Windows: a scan's port")
        << "scan --ports COM1,ttyS0" << true
        << "krt660: --ports item \"ttyS0\" is not a port (COM1 to COM256)\n";
    // The same COM300 is refused on Linux against a different range, and the message also allows
    // an absolute device path.
    QTest::newRow("Linux: beyond COM100")
        << "-p COM300 read temps" << false
        << "krt660: -p \"COM300\" is not a port (COM1 to COM100, or an absolute device path)\n";
}

// Only standard error and the exit code are compared; standard output is not checked for refusals.
void tst_CliSystemWords::portRefusalNamesTheSystemsPorts()
{
    QFETCH(QString, arguments);
    QFETCH(bool, windows);
    QFETCH(QString, message);
    const Parsed parsed = Parse(arguments, windows ? HostSystem::Windows : HostSystem::Posix);
    QCOMPARE(parsed.err, message);
    QCOMPARE(parsed.exitCode, 2);
}

// QTEST_GUILESS_MAIN runs the slots under a QCoreApplication, needing no display.
QTEST_GUILESS_MAIN(tst_CliSystemWords)
#include "tst_cli_systemwords.moc"
