#pragma once

#include "faults.h"
#include "registers.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace Sim {

// The simulator's command language on stdin, so that tests can change the
// module between requests without restarting it. See helpText().
class ControlCommands {
public:
    ControlCommands(ModuleRegisters &registers, FaultSwitches &faults)
        : m_modules{&registers}
        , m_faults(faults)
    {
    }
    // Modules on one line: set and dump act on the first, or on the one
    // named by "station N" before them.
    ControlCommands(std::vector<ModuleRegisters *> modules, FaultSwitches &faults)
        : m_modules(std::move(modules))
        , m_faults(faults)
    {
    }

    enum class LineAction { None, Unplug, Plug };
    struct Answer {
        QStringList lines; // ends with "ok" or "error: ..."; empty for a blank line
        bool quit = false;
        LineAction lineAction = LineAction::None; // for the owner of the line to carry out
    };
    Answer execute(const QString &line);

private:
    Answer executeOn(ModuleRegisters &module, const QStringList &words, const QString &line);
    Answer atStation(const QStringList &words, const QString &line);
    Answer set(ModuleRegisters &module, const QStringList &words);
    Answer setTemperature(ModuleRegisters &module, const QStringList &words);
    Answer setModuleTemperature(ModuleRegisters &module, const QStringList &words);
    Answer setDrift(ModuleRegisters &module, const QStringList &words);
    Answer setFault(QStringList words);
    Answer setExtraReplyGap(const QStringList &words);
    QStringList dump(const ModuleRegisters &module) const;

    std::vector<ModuleRegisters *> m_modules;
    FaultSwitches &m_faults;
};

} // namespace Sim
