#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// A scratch Wine prefix for running Windows programs in tests: made with
// wineboot, its wine server ended when the object goes. No window shows
// unless a display is given, Wine asks to download nothing, and shortcuts
// stay inside the prefix.
class WinePrefix {
public:
    explicit WinePrefix(QString path);
    ~WinePrefix();
    WinePrefix(const WinePrefix &) = delete;
    WinePrefix &operator=(const WinePrefix &) = delete;

    struct Run {
        bool finished = false;
        int exitCode = -1;
        QString out; // without carriage returns
        QString err;
    };

    // Makes the prefix; false (with Wine's own words in `error`) if it fails.
    bool create(QString &error);
    // Runs wine64 with `arguments`; a program that has not ended after
    // `waitMs` is killed and reported as not finished.
    Run run(const QStringList &arguments, int waitMs = 60000) const;
    // COM<number> of the prefix leads to `target` (a pseudo-terminal).
    bool mapComPort(int number, const QString &target) const;
    // The X display programs draw on; empty: none.
    void setDisplay(const QString &display) { m_display = display; }
    // A host path as the Windows programs see it (Z:\...).
    static QString windowsPath(const QString &hostPath);

    const QString &path() const { return m_path; }
    QProcessEnvironment environment() const;

private:
    QString m_path;
    QString m_display;
};
