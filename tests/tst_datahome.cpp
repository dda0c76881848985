// Where the programs keep their data: the portable folder beside the
// program, the user's places, and the Windows settings file moved from its
// old loose place into a folder of ours without losing it.
#include "core/usersettings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Makes any missing parent folders first, so a file can go at any depth under the temporary
// folder. It returns true only when the file opens and every byte is written, so an empty array
// still succeeds and leaves an empty marker file.
bool WriteFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Gives the text (none) when the file cannot be opened, so a row can expect (none) to mean that no
// settings file exists at the chosen path.
QByteArray ReadFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
}

} // namespace

// Each _data slot adds named columns and rows, and its partner fetches them by name and runs once
// per row; init runs before every row.
class tst_DataHome : public QObject {
    Q_OBJECT

private slots:
    void init();
    void portableFolder_data();
    void portableFolder();
    void settingsFile_data();
    void settingsFile();
    void programFolderChoosesThePlaces_data();
    void programFolderChoosesThePlaces();

private:
    // Replaced in init before every row, so each row starts in an empty folder; the QTemporaryDir
    // it replaces removes its own folder when destroyed.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_DataHome::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void tst_DataHome::portableFolder_data()
{
    QTest::addColumn<QString>("marker"); // "file", "folder" or "none"
    QTest::addColumn<bool>("portable");

    // Only a plain file named portable counts as the marker; a folder of that name does not.
    QTest::newRow("a file named portable") << "file" << true;
    QTest::newRow("a folder named portable") << "folder" << false;
    QTest::newRow("nothing") << "none" << false;
}

void tst_DataHome::portableFolder()
{
    QFETCH(QString, marker);
    QFETCH(bool, portable);
    // The non-Latin folder name must come back from PortableDataFolder exactly, with /data
    // appended.
    const QString programs = m_dir->filePath(QStringLiteral("programs 数据"));
    QVERIFY(QDir().mkpath(programs));
    if (marker == QLatin1String("file"))
        QVERIFY(WriteFile(programs + QStringLiteral("/portable"), {}));
    if (marker == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(programs + QStringLiteral("/portable")));

    QCOMPARE(PortableDataFolder(programs),
             portable ? programs + QStringLiteral("/data") : QString());
    // An empty program folder gives an empty result, whatever lies in the temporary folder.
    QCOMPARE(PortableDataFolder(QString()), QString());
}

void tst_DataHome::settingsFile_data()
{
    QTest::addColumn<bool>("windows");
    QTest::addColumn<QByteArray>("loose");   // the old loose file; empty: none
    QTest::addColumn<QByteArray>("ours");    // in the folder of ours; empty: none
    QTest::addColumn<bool>("folderBlocked"); // a file named krt660 in the way
    QTest::addColumn<QString>("chosen");     // relative to the settings place
    QTest::addColumn<QByteArray>("chosenText");
    QTest::addColumn<bool>("looseLeft");

    // On Posix the loose file is the settings file and stays where it is.
    QTest::newRow("Linux: loose, as ever")
        << false << QByteArray("[Config]\nComPort=3\n") << QByteArray() << false
        << "krt660-console.conf" << QByteArray("[Config]\nComPort=3\n") << true;
    // On Windows with nothing present, the path is inside krt660 even though no file is written
    // there, so ReadFile gives (none) and no loose file exists.
    QTest::newRow("Windows, nothing yet: our folder")
        << true << QByteArray() << QByteArray() << false << "krt660/krt660-console.conf"
        << QByteArray("(none)") << false;
    QTest::newRow("Windows, an old loose file: moved into our folder")
        << true << QByteArray("[Config]\nComPort=3\n") << QByteArray() << false
        << "krt660/krt660-console.conf" << QByteArray("[Config]\nComPort=3\n") << false;
    QTest::newRow("Windows, both: ours, the loose one left alone")
        << true << QByteArray("[Config]\nComPort=3\n") << QByteArray("[Config]\nComPort=5\n")
        << false << "krt660/krt660-console.conf" << QByteArray("[Config]\nComPort=5\n") << true;
    // A plain file named krt660 keeps the folder from being made, so the loose file is chosen and
    // left in place.
    QTest::newRow("Windows, our folder cannot be made: the loose file stays in use")
        << true << QByteArray("[Config]\nComPort=3\n") << QByteArray() << true
        << "krt660-console.conf" << QByteArray("[Config]\nComPort=3\n") << true;
}

void tst_DataHome::settingsFile()
{
    QFETCH(bool, windows);
    QFETCH(QByteArray, loose);
    QFETCH(QByteArray, ours);
    QFETCH(bool, folderBlocked);
    QFETCH(QString, chosen);
    QFETCH(QByteArray, chosenText);
    QFETCH(bool, looseLeft);
    const QString place = m_dir->path();
    const QString loosePath = place + QStringLiteral("/krt660-console.conf");
    if (!loose.isEmpty())
        QVERIFY(WriteFile(loosePath, loose));
    if (!ours.isEmpty())
        QVERIFY(WriteFile(place + QStringLiteral("/krt660/krt660-console.conf"), ours));
    if (folderBlocked)
        QVERIFY(WriteFile(place + QStringLiteral("/krt660"), "not a folder"));

    // Every file of the row is written before this call, because the call itself may move the
    // loose file. The checks then cover the path returned, what that file holds and whether the
    // loose file remains.
    const QString file = SettingsFileIn(place, QStringLiteral("krt660-console"),
                                        windows ? HostSystem::Windows : HostSystem::Posix);

    QCOMPARE(file, place + QLatin1Char('/') + chosen);
    QCOMPARE(ReadFile(file), chosenText);
    QCOMPARE(QFileInfo::exists(loosePath), looseLeft);
}

void tst_DataHome::programFolderChoosesThePlaces_data()
{
    QTest::addColumn<bool>("portable");
    QTest::newRow("portable: beside the program") << true;
    QTest::newRow("installed: the user's places") << false;
}

void tst_DataHome::programFolderChoosesThePlaces()
{
    QFETCH(bool, portable);
    const QString programs = m_dir->filePath(QStringLiteral("programs"));
    QVERIFY(QDir().mkpath(programs));
    if (portable)
        QVERIFY(WriteFile(programs + QStringLiteral("/portable"), {}));
    // With both XDG places pointed into the temporary folder, the installed row expects
    // config/krt660-console.conf and share/krt660 there instead of under the real home.
    qputenv("XDG_CONFIG_HOME", m_dir->filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", m_dir->filePath(QStringLiteral("share")).toUtf8());

    SetProgramFolder(programs);
    const QString settings = UserSettingsFile(QStringLiteral("krt660-console"));
    const QString data = DataFolder();
    // The program folder set above decides what the two calls return; it is cleared right after
    // them so that it does not reach later rows.
    SetProgramFolder(QString());

    QCOMPARE(settings, portable ? programs + QStringLiteral("/data/krt660-console.conf")
                                : m_dir->filePath(QStringLiteral("config/krt660-console.conf")));
    QCOMPARE(data, portable ? programs + QStringLiteral("/data")
                            : m_dir->filePath(QStringLiteral("share/krt660")));
}

QTEST_GUILESS_MAIN(tst_DataHome)
#include "tst_datahome.moc"
