#pragma once

#include "faults.h"
#include "registers.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace Sim {

struct Options {
    QString linkPath;   // --link: new pseudo-terminal, its slave linked here
    QString devicePath; // --device: an existing serial device
    ModuleConfig config = defaultConfig();
    // --bus: the station addresses of several modules on the one line, each
    // with `config` but for its address and random number; empty for one
    // module at config.stationAddress.
    std::vector<uint8_t> busStations;
    FaultSwitches faults;
    uint32_t seed = DefaultSeed;
    bool log = false;
    bool help = false;
    bool version = false;
};

struct ParsedOptions {
    std::optional<Options> options;
    QString error;
};

// `arguments` without the program name.
ParsedOptions parseOptions(const QStringList &arguments);

// One sensor temperature: degrees Celsius within the sensor range, or "open".
std::optional<std::optional<double>> parseSensorTemperature(const QString &text);

QString helpText();

// The configuration of each module: one, or one per --bus station. The
// first keeps the configured random number, the one at list position i
// takes that of seed + i.
std::vector<ModuleConfig> moduleConfigs(const Options &options);

} // namespace Sim
