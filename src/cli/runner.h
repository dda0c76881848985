#pragma once

#include "moduleline.h"
#include "options.h"
#include "report.h"

#include "core/readingrow.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QTextStream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// What the commands share: the port, station, timing and line settings
// chosen on the command line, where results and failures go, and the steps
// open → ask → report. Every failure is one line on `err`, and its exit code
// is handed back; a stop request ends a pending exchange without a word.
class Runner {
public:
    Runner(const Options &options, QTextStream &out, QTextStream &err);

    // Where the command line leaves them open, the port and rate the console
    // remembers (else COM1 and 9600).
    void TakeRememberedPortAndRate(const LineOptions &options);

    // "krt660: `message`" on stderr.
    void Tell(const QString &message);
    int Fail(int exitCode, const QString &message);
    // The open line, or nothing with the failure reported in `exitCode`.
    std::unique_ptr<ModuleLine> OpenLine(const LineSettings &settings, int &exitCode);
    // The reply frame, or nothing with the failure reported in `exitCode`.
    std::optional<QByteArray> Ask(const ModuleLine &line, const ExchangeResult &result,
                                  int &exitCode);
    // The first fields of every record: "time", "port", "station" and
    // "command".
    Record Header(const QString &command,
                  const QDateTime &time = QDateTime::currentDateTime()) const;
    // A record of a read that failed: the header, `unit`, each of `keys`
    // without a value, and the status.
    Record FailedRead(const QString &command, const QString &unit, const QStringList &keys,
                      const ExchangeResult &result) const;
    // Prints FailedRead's record for JSON and CSV (the table has none: the
    // failure was told on stderr); nothing after a stop request.
    void PrintFailedRead(const QString &command, const QString &unit, const QStringList &keys,
                         const ExchangeResult &result);
    // Prints the result. While stations are labelled, it is printed at once
    // as rows of one output: JSON and CSV records in turn (CSV under one
    // header), the table's rows under one header with a first column
    // "station".
    void Print(const Result &result);
    void LabelStations(bool label);
    Report RowReport();
    // True once a write to the output has failed; the first time, the
    // failure is told unless the output was closed (SIGPIPE).
    bool OutputFailed();
    // The exit code of the run: a stop's, or OutputFailed's when the output
    // could not be written, else `exitCode`.
    int Finish(int exitCode);

    // The station the next line opens for and results are labelled with.
    void SetStation(int station) { m_station = station; }
    int station() const { return m_station; }

    const LineSettings &settings() const { return m_settings; }
    // The port as given ("COM1" or a device path); empty before one is chosen.
    QString portLabel() const { return m_port ? m_port->label : QString(); }
    const Transaction::Timing &timing() const { return m_timing; }
    QTextStream &err() { return m_err; }
    // What threads sharing stderr (scan's) take turns at it under.
    std::mutex &errLock() { return m_errLock; }
    // --trace's, or null without it.
    FrameTrace *trace() { return m_trace.get(); }

private:
    OutputFormat m_format;
    QTextStream &m_out;
    QTextStream &m_err;
    std::optional<PortChoice> m_port;
    int m_station;
    Transaction::Timing m_timing;
    LineSettings m_settings;
    bool m_labelling = false;
    std::optional<Report> m_rows; // the labelled rows' output, once begun
    bool m_outputFailureTold = false;
    std::mutex m_errLock;
    std::unique_ptr<FrameTrace> m_trace;
};

// How an exchange went, as a record's "status" says it: "ok", "no reply",
// "damaged", "exception" or "line lost".
ReadStatus StatusOf(const ExchangeResult &result);

// Opens the line once and runs `ask` for each station in turn, the runner
// and the line set to it; the result of each of several stations is printed,
// labelled, as soon as its exchange has ended. The highest exit code of any station (5 exception,
// 4 no reply, 1 check failed), or that of the line not opening.
int ForEachStation(Runner &runner, const std::vector<int> &stations,
                   const std::function<int(ModuleLine &line)> &ask);
