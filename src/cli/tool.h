#pragma once

#include "moduleline.h"
#include "options.h"
#include "report.h"

#include <QByteArray>
#include <QJsonObject>
#include <QTextStream>
#include <memory>
#include <optional>

// Runs one parsed command: checks its values, opens the port, talks to the
// module, prints the result and gives the exit code. Every error is one
// line on `err`.
class Tool {
public:
    Tool(const Options &options, QTextStream &out, QTextStream &err);
    int Run();

private:
    bool CheckLineOptions();
    int Fail(int exitCode, const QString &message);
    // The open line, or nothing with the failure reported in `exitCode`.
    std::unique_ptr<ModuleLine> OpenLine(const LineSettings &line, int &exitCode);
    // The reply frame, or nothing with the failure reported in `exitCode`.
    std::optional<QByteArray> Ask(ModuleLine &line, const ExchangeResult &result, int &exitCode);
    QJsonObject Header(const QString &command) const;

    int Ports();
    int ReadChannels();
    int ReadSettings();
    int WriteChannels();
    int WriteAddress();
    int WriteLine();
    int Check();
    int Scan();
    int Watch();
    bool ScanPort(const std::vector<int32_t> &rates, Report &report);
    void ReportFound(Report &report, const QString &device, const LineSettings &line,
                     const Cell &address);

    std::optional<std::vector<int16_t>> ReadTemperatures(ModuleLine &line, bool fine,
                                                         int &exitCode);

    const Options &m_options;
    QTextStream &m_out;
    QTextStream &m_err;
    OutputFormat m_format = OutputFormat::Table;
    std::optional<PortChoice> m_port;
    LineSettings m_line;
    int m_station = 0;
    Transaction::Timing m_timing;
};
