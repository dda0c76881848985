#pragma once

#include "faults.h"
#include "registers.h"

#include <QString>
#include <QStringList>

namespace Sim {

// The simulator's command language on stdin, so that tests can change the
// module between requests without restarting it. See helpText().
class ControlCommands {
public:
    ControlCommands(ModuleRegisters &registers, FaultSwitches &faults)
        : m_registers(registers)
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
    Answer set(const QStringList &words);
    Answer setTemperature(const QStringList &words);
    Answer setModuleTemperature(const QStringList &words);
    Answer setFault(QStringList words);
    Answer setExtraReplyGap(const QStringList &words);
    QStringList dump() const;

    ModuleRegisters &m_registers;
    FaultSwitches &m_faults;
};

} // namespace Sim
