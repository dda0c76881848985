#pragma once

#include <QString>
#include <optional>

// The settings store: an INI file named after the application, where
// UserSettingsFile puts it ($XDG_CONFIG_HOME/<application>.conf by default).
class SettingsStore {
public:
    explicit SettingsStore(QString applicationName);

    // A stored whole number from `minimum` to `maximum`; anything else,
    // including values this console never writes, reads as `fallback`.
    int ReadInt(const QString &section, const QString &key, int fallback, int minimum,
                int maximum) const;
    // A stored text, trimmed; empty when there is none. Nothing when the
    // INI reading differs from the line as written: an unquoted ',' makes
    // a list, ';' starts a comment, '\' an escape, a leading '@' a type.
    // The text is then not the one meant, and no other text stands in.
    std::optional<QString> ReadText(const QString &section, const QString &key) const;
    void Write(const QString &section, const QString &key, const QString &value);
    QString FilePath() const;

private:
    QString m_applicationName;
};
