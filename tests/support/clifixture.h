#pragma once

#include "e2e.h"

#include <QDir>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

// The krt660 program run as a process against the module simulator.

struct CliRun {
    int exitCode = -1; // -1: it did not end in time; -2: it crashed
    QString out;
    QString err;
};

// The simulator's module with a fixed random number; its other values are
// the simulator's defaults: temperatures 25.10, 25.00, 24.95, -5.00, 37.50,
// -20.00, 100.00, open; B values 3950; offsets 0; module temperature 25.3.
extern const QStringList kModule;

// A simulated module on a pseudo-terminal in a private folder, which also
// holds the console's settings file and the records database
// ($XDG_CONFIG_HOME and $XDG_DATA_HOME of every run).
class CliFixture {
public:
    explicit CliFixture(const QStringList &simArguments = {});

    QString error() const { return m_sim.error(); }
    SimProcess &sim() { return m_sim; }
    QString link() const { return m_sim.linkPath(); }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    // The default records database of the runs.
    QString recordsFile() const { return path(QStringLiteral("krt660/records.sqlite")); }

    // krt660 with `arguments` after "-p LINK".
    CliRun run(const QStringList &arguments, int timeoutMs = 30000) const;
    CliRun runRaw(const QStringList &arguments, int timeoutMs = 30000) const;
    // krt660 with `arguments` after "-p LINK", started and left running.
    std::unique_ptr<QProcess> start(const QStringList &arguments) const;
    // krt660 with `arguments` alone, started and left running.
    std::unique_ptr<QProcess> startRaw(const QStringList &arguments) const;
    // What a started run came to, once it ends within `timeoutMs`.
    static CliRun finish(QProcess &process, int timeoutMs = 30000);
    void writeSettings(const QString &text) const;
    // The console's port map: COM1 is the simulator's line, COM2 to COM16
    // are nothing.
    void mapOnlyCom1() const;

private:
    QProcessEnvironment environment() const;

    // Its name holds "rx", as a random name may: the simulator's log, which
    // names the folder, is read by its markers only.
    QTemporaryDir m_dir{QDir::tempPath() + QStringLiteral("/krt660-cli-rx-XXXXXX")};
    SimProcess m_sim;
};

// "a b c" as {"a", "b", "c"}.
QStringList words(const char *text);
// Output with every record's time as "T".
QString Timeless(const QString &text);
