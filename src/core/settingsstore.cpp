/*
 * Reads and writes single values of an application's INI settings file, opening it afresh through
 * QSettings on each call at the path UserSettingsFile gives. Numbers count only as plain digits
 * within a range. Texts are checked against the raw line in the file, so a value that QSettings
 * parses differently from how it was written reads as nothing.
 */
#include "settingsstore.h"

#include <QFile>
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
    // One to nine digits, with no sign or exponent, so toInt cannot overflow; "-5" or "1e3" reads
    // as the fallback.
    static const QRegularExpression digits(QStringLiteral("^\\d{1,9}$"));
    if (!digits.match(text).hasMatch())
        return fallback;
    const int value = text.toInt();
    return value >= minimum && value <= maximum ? value : fallback;
}

namespace {

// The value of the last `key=` line under `[section]`, trimmed; nothing
// when there is none.
std::optional<QString> LineAsWritten(const QString &path, const QString &section,
                                     const QString &key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    const QString header = QLatin1Char('[') + section + QLatin1Char(']');
    std::optional<QString> value;
    bool inSection = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inSection = line == header;
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // A later matching line overwrites the value, so the last one wins; a new header resets
        // inSection, so the same key under another section is ignored.
        if (inSection && equals > 0 && line.left(equals).trimmed() == key)
            value = line.mid(equals + 1).trimmed();
    }
    return value;
}

} // namespace

std::optional<QString> SettingsStore::ReadText(const QString &section, const QString &key) const
{
    QSettings store(FilePath(), QSettings::IniFormat);
    const QVariant stored = store.value(section + QLatin1Char('/') + key);
    const std::optional<QString> written = LineAsWritten(FilePath(), section, key);
    // Absent both to QSettings and in the raw file means nothing was stored, which reads as empty
    // text.
    if (!stored.isValid() && !written)
        return QString();
    // A list or other non-string variant, or a value QSettings found with no matching raw line,
    // gives nothing.
    if (stored.userType() != QMetaType::QString || !written)
        return std::nullopt;
    const QString text = stored.toString().trimmed();
    const QString quoted = QLatin1Char('"') + text + QLatin1Char('"');
    // Unquoted "a;b" reads through QSettings as "a", which matches neither "a;b" nor "\"a\"", so
    // it gives nothing.
    if (*written != text && *written != quoted)
        return std::nullopt;
    return text;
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
