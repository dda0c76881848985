#pragma once

#include <QString>

// The per-user settings store: an INI file named after the application,
// $XDG_CONFIG_HOME/<application>.conf (~/.config by default).
class SettingsStore {
public:
    explicit SettingsStore(QString applicationName);

    // A stored whole number from `minimum` to `maximum`; anything else,
    // including values this console never writes, reads as `fallback`.
    int ReadInt(const QString &section, const QString &key, int fallback, int minimum,
                int maximum) const;
    // A stored text, trimmed; empty when there is none.
    QString ReadText(const QString &section, const QString &key) const;
    void Write(const QString &section, const QString &key, const QString &value);
    QString FilePath() const;

private:
    QString m_applicationName;
};
