#include "settingsstore.h"

#include <QRegularExpression>
#include <QSettings>

#include "core/usersettings.h"

SettingsStore::SettingsStore(QString applicationName)
    : m_applicationName(std::move(applicationName))
{
}

int SettingsStore::ReadInt(const QString &section, const QString &key, int fallback, int minimum,
                           int maximum) const
{
    QSettings store(FilePath(), QSettings::IniFormat);
    const QString text = store.value(section + QLatin1Char('/') + key).toString().trimmed();
    static const QRegularExpression digits(QStringLiteral("^\\d{1,9}$"));
    if (!digits.match(text).hasMatch())
        return fallback;
    const int value = text.toInt();
    return value >= minimum && value <= maximum ? value : fallback;
}

QString SettingsStore::ReadText(const QString &section, const QString &key) const
{
    QSettings store(FilePath(), QSettings::IniFormat);
    return store.value(section + QLatin1Char('/') + key).toString().trimmed();
}

void SettingsStore::Write(const QString &section, const QString &key, const QString &value)
{
    QSettings store(FilePath(), QSettings::IniFormat);
    store.setValue(section + QLatin1Char('/') + key, value);
}

QString SettingsStore::FilePath() const
{
    return UserSettingsFile(m_applicationName);
}
