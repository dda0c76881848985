#pragma once

#include "simprocess.h"

#include "app/frmmain.h"
#include "serial/posixserial.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <memory>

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
    bool clickAndAwaitReply(const QString &buttonName, int timeoutMs = 10000);
    // Clicks a button and waits until the simulator, started with --log, has
    // logged that it leaves the request unanswered ("ignored: ..."): from
    // then on no reply is coming, without waiting out a time.
    bool clickAndAwaitIgnored(const QString &buttonName);
    int receivedCount() const;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<SimProcess> m_sim;
    std::unique_ptr<PosixSerialRoutines> m_routines;
    frmMain *m_window = nullptr;
    int m_comNumber;
};
