#include "cells.h"
#include "commands.h"
#include "exitcodes.h"
#include "terminal.h"

#include "core/decoders.h"
#include "core/linesettings.h"

#include <algorithm>
#include <mutex>
#include <thread>

namespace {

constexpr int kScanBaseWaitMs = 50;
// A unicast probe waits less than the broadcast one: a bus scan makes 247 of
// them at each setting, and a late reply cannot pass for the next station's.
constexpr int kStationProbeBaseWaitMs = 30;
constexpr int kBitsPerCharacter = 11;
constexpr int kRequestBytes = 8;
constexpr int kIdentityReplyBytes = 5 + 2 * Registers::kIdentityCount;
constexpr int kSettingsReplyBytes = 5 + 2 * kSettingsCount;

// A probe waits for the request and the reply to cross the line, plus a
// margin for the module.
int ProbeWaitMs(int32_t rate, int replyBytes, int baseWaitMs)
{
    const int bits = (kRequestBytes + replyBytes) * kBitsPerCharacter;
    return baseWaitMs + (bits * 1000 + rate - 1) / rate;
}

int ScanWaitMs(int32_t rate)
{
    return ProbeWaitMs(rate, kIdentityReplyBytes, kScanBaseWaitMs);
}

int StationProbeWaitMs(int32_t rate)
{
    return ProbeWaitMs(rate, kSettingsReplyBytes, kStationProbeBaseWaitMs);
}

// A module found: where, at which settings, at which station address, and
// (found by a station probe) its random number.
struct Find {
    PortChoice port;
    QString device;
    LineSettings settings;
    Cell address;
    std::optional<Cell> random;
};

// What the ports' scans share: the options, and stderr, which their
// threads take turns at.
struct ScanShared {
    Runner &runner;
    const Options &options;

    void Say(const QString &text)
    {
        const std::lock_guard<std::mutex> lock(runner.errLock());
        runner.err() << "krt660: " << text << '\n';
        runner.err().flush();
    }
};

// The scan of one port, in a thread of its own: every rate, parity and stop
// bits until a module answers; with stations to probe, every one of them at
// that setting.
class PortScanner {
public:
    PortScanner(ScanShared &shared, PortChoice port)
        : m_shared(shared)
        , m_options(shared.options)
        , m_port(std::move(port))
    {
    }

    void Scan();
    const std::vector<Find> &finds() const { return m_finds; }

private:
    enum class Probe { Found, NoModule, PortFailed };
    Probe ProbeAt(const LineSettings &settings);
    Probe ProbeBroadcast(ModuleLine &line, const LineSettings &settings);
    Probe ProbeStations(ModuleLine &line, const LineSettings &settings);
    // What one pass over the stations met.
    struct BusPass {
        int damagedFrames = 0;
        std::vector<int> damagedStations; // once per damaged frame
    };
    Probe ProbeStation(ModuleLine &line, const LineSettings &settings, int station, BusPass &pass);
    void KeepTheOrderAsked();
    void TellBusPass(const LineSettings &settings, const BusPass &pass, size_t retried,
                     const std::vector<int> &damagedTwice);
    Transaction::Timing ProbeTiming(int waitMs) const;
    QString StationsText() const;

    ScanShared &m_shared;
    const Options &m_options;
    PortChoice m_port;
    std::vector<Find> m_finds;
};

Transaction::Timing PortScanner::ProbeTiming(int waitMs) const
{
    const Transaction::Timing &given = m_shared.runner.timing();
    Transaction::Timing timing;
    timing.timeoutMs = m_options.line.timeoutGiven ? given.timeoutMs : waitMs;
    timing.retries = m_options.line.retriesGiven ? given.retries : 0;
    return timing;
}

void PortScanner::Scan()
{
    for (const int32_t rate : m_options.scanRates.value) {
        for (int parity = 0; parity <= 2; ++parity) {
            for (int stopBits = 0; stopBits <= 1; ++stopBits) {
                if (StopRequested())
                    return;
                if (ProbeAt(LineSettings{rate, parity, stopBits}) != Probe::NoModule)
                    return;
            }
        }
    }
}

QString PortScanner::StationsText() const
{
    const std::vector<int> &stations = m_options.scanStations.value;
    return stations.empty() ? QString()
                            : QStringLiteral(", %1 station(s) from %2")
                                  .arg(stations.size())
                                  .arg(stations.front());
}

PortScanner::Probe PortScanner::ProbeAt(const LineSettings &settings)
{
    m_shared.Say(
        QStringLiteral("scan %1 %2%3").arg(m_port.label, LineSummary(settings), StationsText()));
    const bool stations = !m_options.scanStations.value.empty();
    const int waitMs =
        stations ? StationProbeWaitMs(settings.baudRate) : ScanWaitMs(settings.baudRate);
    ModuleLine line(m_port, 0, ProbeTiming(waitMs));
    line.SetTrace(m_shared.runner.trace());
    const OpenResult opened = line.Open(settings);
    if (opened.outcome != OpenResult::Opened) {
        m_shared.Say(QStringLiteral("scan %1: %2").arg(m_port.label, opened.message));
        return opened.outcome == OpenResult::SettingsRefused ? Probe::NoModule : Probe::PortFailed;
    }
    return stations ? ProbeStations(line, settings) : ProbeBroadcast(line, settings);
}

PortScanner::Probe PortScanner::ProbeBroadcast(ModuleLine &line, const LineSettings &settings)
{
    if (line.Read(Registers::kIdentity, Registers::kIdentityCount).status !=
        ExchangeResult::Answered)
        return Probe::NoModule;
    // The station address read confirms the find: a late answer to a probe
    // at other settings can pass for the reply to this one.
    const ExchangeResult station = line.Read(Registers::kStationAddress, 1);
    if (station.status != ExchangeResult::Answered)
        return Probe::NoModule;
    m_finds.push_back(
        {m_port,
         line.devicePath(),
         settings,
         Cells::Whole(Decoders::UnsignedWordAt(station.reply, Decoders::RegisterByte(0))),
         {}});
    return Probe::Found;
}

// A reply to a station carries its address, so a late one is never taken
// for the next station's; the address register must name the station too.
// A station silent or damaged in the pass is asked once more at its end, so
// that one lost frame does not drop a module from the list.
PortScanner::Probe PortScanner::ProbeStations(ModuleLine &line, const LineSettings &settings)
{
    BusPass pass;
    std::vector<int> again;
    for (const int station : m_options.scanStations.value) {
        if (ProbeStation(line, settings, station, pass) == Probe::NoModule)
            again.push_back(station);
    }
    std::vector<int> damagedTwice;
    for (const int station : again) {
        if (StopRequested())
            break;
        if (ProbeStation(line, settings, station, pass) == Probe::NoModule &&
            std::count(pass.damagedStations.begin(), pass.damagedStations.end(), station) > 1)
            damagedTwice.push_back(station);
    }
    KeepTheOrderAsked();
    TellBusPass(settings, pass, again.size(), damagedTwice);
    return m_finds.empty() ? Probe::NoModule : Probe::Found;
}

// Finds of the second asking among the others, in the order of --addresses.
void PortScanner::KeepTheOrderAsked()
{
    const std::vector<int> &asked = m_options.scanStations.value;
    const auto position = [&asked](const Find &find) {
        return std::find(asked.begin(), asked.end(), find.address.json.toInt()) - asked.begin();
    };
    std::stable_sort(m_finds.begin(), m_finds.end(), [&position](const Find &a, const Find &b) {
        return position(a) < position(b);
    });
}

PortScanner::Probe PortScanner::ProbeStation(ModuleLine &line, const LineSettings &settings,
                                             int station, BusPass &pass)
{
    const auto word = [](const QByteArray &frame, int reg) {
        return Decoders::UnsignedWordAt(frame, Decoders::RegisterByte(reg - kSettingsFirst));
    };
    line.SetStation(station);
    const ExchangeResult read = line.Read(kSettingsFirst, kSettingsCount);
    if (read.damaged) {
        ++pass.damagedFrames;
        pass.damagedStations.push_back(station);
    }
    if (read.status != ExchangeResult::Answered ||
        word(read.reply, Registers::kStationAddress) != station)
        return Probe::NoModule;
    m_finds.push_back({m_port, line.devicePath(), settings, Cells::Whole(station),
                       Cells::Whole(word(read.reply, Registers::kRandomNumber))});
    return Probe::Found;
}

// The pass in one line, then what it suggests: two finds with one random
// number, or a station whose replies were damaged each time it was asked,
// as two modules at one address make them.
void PortScanner::TellBusPass(const LineSettings &settings, const BusPass &pass, size_t retried,
                              const std::vector<int> &damagedTwice)
{
    m_shared.Say(QStringLiteral("scan %1 %2: %3 found, %4 station(s) asked again, %5 damaged "
                                "frame(s)")
                     .arg(m_port.label, LineSummary(settings))
                     .arg(m_finds.size())
                     .arg(retried)
                     .arg(pass.damagedFrames));
    for (size_t i = 0; i < m_finds.size(); ++i) {
        for (size_t j = i + 1; j < m_finds.size(); ++j) {
            if (m_finds[i].random->text == m_finds[j].random->text)
                m_shared.Say(QStringLiteral("warning: %1 stations %2 and %3 give the same random "
                                            "number %4: one module may answer at both, or two "
                                            "modules share the number; read each apart")
                                 .arg(m_port.label, m_finds[i].address.text,
                                      m_finds[j].address.text, m_finds[i].random->text));
        }
    }
    for (const int station : damagedTwice)
        m_shared.Say(QStringLiteral("warning: %1 station %2 gave only damaged replies: two "
                                    "modules may share the address (their replies collide); "
                                    "connect one at a time and readdress one")
                         .arg(m_port.label)
                         .arg(station));
}

void BeginRows(Report &report, const std::vector<PortChoice> &ports, bool withRandom)
{
    int labelWidth = 0;
    int deviceWidth = 0;
    for (const PortChoice &port : ports) {
        labelWidth = std::max(labelWidth, static_cast<int>(port.label.size()));
        deviceWidth = std::max(deviceWidth, static_cast<int>(port.device.size()));
    }
    QStringList columns{QStringLiteral("port"), QStringLiteral("device"), QStringLiteral("line"),
                        QStringLiteral("station address")};
    if (withRandom)
        columns << QStringLiteral("random number");
    report.BeginRows(columns, {labelWidth, deviceWidth, 12, 15});
}

void ReportFound(Report &report, const Find &find)
{
    const LineSettings &line = find.settings;
    const Record record{
        {QStringLiteral("command"), TextCell(QStringLiteral("scan"))},
        {QStringLiteral("port"), TextCell(find.port.label)},
        {QStringLiteral("device"), TextCell(find.device)},
        {QStringLiteral("station"), find.address},
        {QStringLiteral("baud_rate"), NumberCell(line.baudRate, QString::number(line.baudRate))},
        {QStringLiteral("parity"), TextCell(LineWords::ParityName(line.parity))},
        {QStringLiteral("stop_bits"),
         NumberCell(line.stopBits + 1, QString::number(line.stopBits + 1))},
        {QStringLiteral("random_number"), find.random.value_or(Cell{QJsonValue::Null, {}})}};
    QStringList cells{find.port.label, find.device, LineSummary(line), find.address.text};
    if (find.random)
        cells << find.random->text;
    report.Row(record, cells);
}

} // namespace

// Each port is scanned in a thread of its own; the finds are printed once
// every port is done, in the order of the ports.
int RunScan(Runner &runner, const Options &options)
{
    const std::vector<PortChoice> ports =
        options.scanPorts.value.empty() ? ScanPorts() : options.scanPorts.value;
    ScanShared shared{runner, options};
    std::vector<PortScanner> scanners;
    scanners.reserve(ports.size());
    for (const PortChoice &port : ports)
        scanners.emplace_back(shared, port);
    std::vector<std::thread> threads;
    for (PortScanner &scanner : scanners)
        threads.emplace_back([&scanner] { scanner.Scan(); });
    for (std::thread &thread : threads)
        thread.join();

    Report report = runner.RowReport();
    BeginRows(report, ports, !options.scanStations.value.empty());
    int found = 0;
    for (const PortScanner &scanner : scanners) {
        for (const Find &find : scanner.finds())
            ReportFound(report, find);
        found += static_cast<int>(scanner.finds().size());
    }
    return found > 0 || StopRequested()
               ? ExitCode::Done
               : runner.Fail(ExitCode::Failed, QStringLiteral("no module found"));
}
