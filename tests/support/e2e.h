#pragma once

#include "app/frmmain.h"
#include "serial/posixserial.h"

#include <QComboBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <memory>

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

// A real main window over the POSIX serial routines, talking to a simulated
// module mapped as COM<comNumber>, with its own settings folder. Messages
// are recorded instead of shown.
class E2eConsole {
public:
    explicit E2eConsole(const QStringList &simArguments = {}, int comNumber = 1);
    ~E2eConsole();

    QString error() const;
    SimProcess &sim() { return *m_sim; }
    frmMain &window() { return *m_window; }
    QList<ConsoleMessage> messages;

    template <typename T>
    T *find(const QString &name) const
    {
        return m_window->findChild<T *>(name);
    }
    QPushButton *button(const QString &name) const { return find<QPushButton>(name); }
    QLineEdit *box(const QString &name) const { return find<QLineEdit>(name); }
    QComboBox *list(const QString &name) const { return find<QComboBox>(name); }
    QString monitorText() const;

    // Selects the simulator's port with these line settings and clicks "打开".
    bool open(const QString &baud = QStringLiteral("9600"), int stopIndex = 0, int parityIndex = 0);
    void close();
    // Clicks a button and waits until the reply has been handled: a new
    // "接收: " entry in the monitor, or `timeoutMs` without one.
    bool clickAndAwaitReply(const QString &buttonName, int timeoutMs = 3000);
    int receivedCount() const;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<SimProcess> m_sim;
    std::unique_ptr<PosixSerialRoutines> m_routines;
    frmMain *m_window = nullptr;
    int m_comNumber;
};
