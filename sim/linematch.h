#pragma once

#include "registers.h"

#include <QString>

namespace Sim {

// Line settings the console has put on a pseudo-terminal.
struct ObservedLine {
    int rate = 0;
    int parityCode = 0; // 0 none, 1 odd, 2 even, 3 mark, 4 space
    bool twoStopBits = false;
};

// True when a module at `module` can understand a console at `observed`.
// Stop code 1 ("1.5") is taken as 2 stop bits: a PC port has no 1.5.
bool lineMatches(const ObservedLine &observed, const LineSettings &module);
QString describeObserved(const ObservedLine &observed);
// Parity as the simulator reads it from termios flags. The kernel clears
// PARENB on a pseudo-terminal, so input parity checking (INPCK), which the
// console's serial layer turns on with parity, counts as parity too; PARODD
// then means odd and CMSPAR mark or space, which no module runs.
int observedParityCode(bool parenb, bool inpck, bool parodd, bool cmspar);

} // namespace Sim
