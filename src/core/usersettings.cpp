/*
 * Decides where settings and data live: in a portable data folder beside the program when a file
 * named portable is there, else in the user's standard places from QStandardPaths. The program
 * folder is kept in a function-local static that SetProgramFolder sets, and each lookup checks the
 * portable marker again.
 */
#include "usersettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

const QString kOurFolder = QStringLiteral("krt660");

QString &RegisteredProgramFolder()
{
    static QString folder;
    return folder;
}

} // namespace

void SetProgramFolder(const QString &folder)
{
    RegisteredProgramFolder() = folder;
}

QString PortableDataFolder(const QString &programFolder)
{
    // Only a regular file counts as the marker; a folder named portable does not.
    if (programFolder.isEmpty() ||
        !QFileInfo(QDir(programFolder).filePath(QStringLiteral("portable"))).isFile())
        return {};
    return QDir(programFolder).filePath(QStringLiteral("data"));
}

QString SettingsFileIn(const QString &configLocation, const QString &applicationName,
                       HostSystem system)
{
    const QString name = applicationName + QStringLiteral(".conf");
    const QString loose = configLocation + QLatin1Char('/') + name;
    if (system != HostSystem::Windows)
        return loose;
    const QString ours = configLocation + QLatin1Char('/') + kOurFolder + QLatin1Char('/') + name;
    // The file in our folder is used when it exists, or when there is no loose file either, so a
    // first run starts there.
    if (QFileInfo::exists(ours) || !QFileInfo::exists(loose))
        return ours;
    // Another program of ours may move it at the same moment: whichever
    // rename wins, the file is then in our folder.
    QDir().mkpath(QFileInfo(ours).absolutePath());
    // A rename fails when the target already exists, so finding the target afterwards counts a
    // rename by another process as done; the loose file stays in use only when neither holds.
    if (QFile::rename(loose, ours) || QFileInfo::exists(ours))
        return ours;
    return loose;
}

QString UserSettingsFile(const QString &applicationName)
{
    const QString portable = PortableDataFolder(RegisteredProgramFolder());
    if (!portable.isEmpty())
        return portable + QLatin1Char('/') + applicationName + QStringLiteral(".conf");
    return SettingsFileIn(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
                          applicationName, kHostSystem);
}

QString DataFolder()
{
    const QString portable = PortableDataFolder(RegisteredProgramFolder());
    if (!portable.isEmpty())
        return portable;
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QLatin1Char('/') + kOurFolder;
}
