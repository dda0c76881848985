#pragma once

#include "moduleline.h"
#include "options.h"
#include "report.h"

#include <QByteArray>
#include <QJsonObject>
#include <QTextStream>
#include <memory>
#include <optional>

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
    // "command", "port" and "address" of a JSON result.
    QJsonObject Header(const QString &command) const;
    void Print(const Result &result);
    Report RowReport();
    // True once a write to the output has failed; the first time, the
    // failure is told unless the output was closed (SIGPIPE).
    bool OutputFailed();
    // The exit code of the run: a stop's, or OutputFailed's when the output
    // could not be written, else `exitCode`.
    int Finish(int exitCode);

    const LineSettings &settings() const { return m_settings; }
    const Transaction::Timing &timing() const { return m_timing; }
    QTextStream &err() { return m_err; }

private:
    OutputFormat m_format;
    QTextStream &m_out;
    QTextStream &m_err;
    std::optional<PortChoice> m_port;
    int m_station;
    Transaction::Timing m_timing;
    LineSettings m_settings;
    bool m_outputFailureTold = false;
};
