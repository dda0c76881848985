#include "usersettings.h"

#include <QStandardPaths>

QString UserSettingsFile(const QString &applicationName)
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QLatin1Char('/') + applicationName + QStringLiteral(".conf");
}
