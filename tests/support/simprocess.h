#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// The module simulator as a child process on a new pseudo-terminal, linked
// at a path in a private folder.
class SimProcess {
public:
    explicit SimProcess(const QString &linkPath, const QStringList &extraArguments = {});
    ~SimProcess();

    // Empty when the simulator came up; otherwise what went wrong.
    QString error() const { return m_error; }
    QString linkPath() const { return m_linkPath; }
    // Sends one control line ("set temp 3 open") and waits for "ok".
    bool command(const QString &line);
    // The simulator's stderr so far (its frame log with --log).
    QString log();

private:
    QProcess m_process;
    QString m_linkPath;
    QString m_error;
    QString m_log;
};
