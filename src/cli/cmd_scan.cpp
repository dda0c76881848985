#include "cells.h"
#include "commands.h"
#include "exitcodes.h"
#include "terminal.h"

#include "core/decoders.h"
#include "core/linesettings.h"

#include <algorithm>

namespace {

constexpr int kScanBaseWaitMs = 50;

// A probe waits for the request and the identity reply to cross the line,
// plus a margin for the module.
int ScanWaitMs(int32_t rate)
{
    constexpr int kProbeBits = (8 + 15) * 11;
    return kScanBaseWaitMs + (kProbeBits * 1000 + rate - 1) / rate;
}

// A module found: where, at which settings, at which station address.
struct Find {
    const PortChoice &port;
    QString device;
    LineSettings settings;
    Cell address;
};

class Scanner {
public:
    Scanner(Runner &runner, const Options &options)
        : m_runner(runner)
        , m_options(options)
        , m_report(runner.RowReport())
    {
    }

    void BeginRows(const std::vector<PortChoice> &ports);
    // Tries every rate, parity and stop bits on `port` until a module answers
    // the identity read; prints it with its station address.
    bool ScanPort(const PortChoice &port);

private:
    enum class Probe { Found, NoModule, PortFailed };
    // One try at one setting; a port that fails to open ends the port's scan
    // unless it only refuses these settings.
    Probe ProbeAt(const PortChoice &port, const LineSettings &settings);
    Transaction::Timing ProbeTiming(int32_t rate) const;
    void ReportFound(const Find &find);

    Runner &m_runner;
    const Options &m_options;
    Report m_report;
};

void Scanner::BeginRows(const std::vector<PortChoice> &ports)
{
    int labelWidth = 0;
    int deviceWidth = 0;
    for (const PortChoice &port : ports) {
        labelWidth = std::max(labelWidth, static_cast<int>(port.label.size()));
        deviceWidth = std::max(deviceWidth, static_cast<int>(port.device.size()));
    }
    m_report.BeginRows(QStringList{QStringLiteral("port"), QStringLiteral("device"),
                                   QStringLiteral("line"), QStringLiteral("station address")},
                       {labelWidth, deviceWidth, 12});
}

Transaction::Timing Scanner::ProbeTiming(int32_t rate) const
{
    Transaction::Timing timing;
    timing.timeoutMs = m_options.line.timeoutGiven ? m_runner.timing().timeoutMs : ScanWaitMs(rate);
    timing.retries = m_options.line.retriesGiven ? m_runner.timing().retries : 0;
    return timing;
}

bool Scanner::ScanPort(const PortChoice &port)
{
    for (const int32_t rate : m_options.scanRates.value) {
        for (int parity = 0; parity <= 2; ++parity) {
            for (int stopBits = 0; stopBits <= 1; ++stopBits) {
                if (StopRequested())
                    return false;
                const Probe probe = ProbeAt(port, LineSettings{rate, parity, stopBits});
                if (probe != Probe::NoModule)
                    return probe == Probe::Found;
            }
        }
    }
    return false;
}

Scanner::Probe Scanner::ProbeAt(const PortChoice &port, const LineSettings &settings)
{
    m_runner.err() << "krt660: scan " << port.label << ' ' << LineSummary(settings) << '\n';
    m_runner.err().flush();
    ModuleLine line(port, 0, ProbeTiming(settings.baudRate));
    const OpenResult opened = line.Open(settings);
    if (opened.outcome != OpenResult::Opened) {
        m_runner.Fail(ExitCode::PortUnavailable,
                      QStringLiteral("scan %1: %2").arg(port.label, opened.message));
        return opened.outcome == OpenResult::SettingsRefused ? Probe::NoModule : Probe::PortFailed;
    }
    if (line.Read(Registers::kIdentity, Registers::kIdentityCount).status !=
        ExchangeResult::Answered)
        return Probe::NoModule;
    // The station address read confirms the find: a late answer to a probe
    // at other settings can pass for the reply to this one.
    const ExchangeResult station = line.Read(Registers::kStationAddress, 1);
    if (station.status != ExchangeResult::Answered)
        return Probe::NoModule;
    ReportFound({port, line.devicePath(), settings,
                 Cells::Whole(Decoders::UnsignedWordAt(station.reply, Decoders::RegisterByte(0)))});
    return Probe::Found;
}

void Scanner::ReportFound(const Find &find)
{
    QJsonObject json;
    json[QStringLiteral("command")] = QStringLiteral("scan");
    json[QStringLiteral("port")] = find.port.label;
    json[QStringLiteral("device")] = find.device;
    json[QStringLiteral("baud_rate")] = find.settings.baudRate;
    json[QStringLiteral("parity")] = LineWords::ParityName(find.settings.parity);
    json[QStringLiteral("stop_bits")] = find.settings.stopBits + 1;
    json[QStringLiteral("station_address")] = find.address.json;
    m_report.Row(json,
                 {find.port.label, find.device, LineSummary(find.settings), find.address.text});
}

} // namespace

int RunScan(Runner &runner, const Options &options)
{
    const std::vector<PortChoice> ports =
        options.scanPorts.value.empty() ? ScanPorts() : options.scanPorts.value;
    Scanner scanner(runner, options);
    scanner.BeginRows(ports);
    int found = 0;
    for (size_t i = 0; i < ports.size() && !StopRequested(); ++i)
        found += scanner.ScanPort(ports[i]) ? 1 : 0;
    return found > 0 || StopRequested()
               ? ExitCode::Done
               : runner.Fail(ExitCode::Failed, QStringLiteral("no module found"));
}
