#pragma once

#include "simprocess.h"

#include <QDir>
#include <QProcess>
#include <QString>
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
    // The environment of every run: its settings and records in the
    // fixture's folder, never the user's.
    QProcessEnvironment environment() const;

private:
    // Its name holds "rx", as a random name may: the simulator's log, which
    // names the folder, is read by its markers only.
    QTemporaryDir m_dir{QDir::tempPath() + QStringLiteral("/krt660-cli-rx-XXXXXX")};
    SimProcess m_sim;
};

// "a b c" as {"a", "b", "c"}.
QStringList words(const char *text);

// The console's settings text that maps COM1 to `com1Path` and no other
// COM number to anything.
QString OnlyCom1Settings(const QString &com1Path);

// Readies `console` to be started as the console program with COM1 mapped
// to `com1Path` only, its settings in `configDir`, its locks in `lockDir`,
// offscreen; false when the settings file cannot be written.
bool PrepareConsoleProcess(QProcess &console, const QString &configDir, const QString &lockDir,
                           const QString &com1Path);

// Output with every record's time as "T".
QString Timeless(const QString &text);

// The lock files of the test and of every program it starts, in a private
// folder for the test's life.
class PrivateLocks {
public:
    // Points KRT660_LOCK_DIR at the folder; false when there is none.
    bool use() const;
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};

// Two modules on one line, stations 1 and 2; station 2's CH1 at 30 degC.
// Random numbers: 4242 (given) and 54698 (the simulator's for seed 661).
class BusFixture : public CliFixture {
public:
    BusFixture();
    bool ready() const { return m_ready; }

private:
    bool m_ready = false;
};

// One CSV record of `read b` at station 0: the header and the row.
QString BValuesCsv(const QString &port, const QString &values, int station = 0);
// The B values the module leaves the factory with, as CSV fields.
extern const QString kFactoryBValues;
// The rows of CSV output from their third field on (after time and port).
QStringList RowsAfterTime(const QString &csv);
// No lock file for the device, and the port opens for the next program:
// the line was handed back whole.
void VerifyPortReleased(const QString &device);
// The frames the simulator logged as received: its lines
// "<ms since start> ms  <HH:mm:ss.zzz>  rx <bytes>".
int ReceivedFrames(const QString &log);
// Waits until the simulator has logged a received frame.
bool AwaitRequest(SimProcess &sim);
// The frames the simulator received before a marker: `-a 1 read temps`,
// which the module answers. Once the marker is in the log, whatever reached
// the line before it is too, so 0 shows that nothing went out, without
// waiting a fixed time. -1 when the marker never shows.
int FramesBeforeMarker(CliFixture &cli);
// The frames the simulator received before that marker, as hex text
// ("01 03 00 28 00 08 C4 04"), in order; {"no marker"} when it never shows.
QStringList RequestsBeforeMarker(CliFixture &cli);
// The frames the simulator logged as received ("rx") or sent ("tx"), each
// as "rx 01 03 ...", in order, notes after the bytes left off.
QStringList LoggedFrames(const QString &log);
