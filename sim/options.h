#pragma once

#include "faults.h"
#include "registers.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace Sim {

struct Options {
    QString linkPath;   // --link: new pseudo-terminal, its slave linked here
    QString devicePath; // --device: an existing serial device
    ModuleConfig config = defaultConfig();
    FaultSwitches faults;
    uint32_t seed = DefaultSeed;
    bool log = false;
    bool help = false;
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

} // namespace Sim
