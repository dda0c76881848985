/*
 * Derives, compares and formats the line settings observed on a pseudo-terminal against the
 * module's configured ones.
 */
#include "linematch.h"

namespace Sim {

int observedParityCode(bool parenb, bool inpck, bool parodd, bool cmspar)
{
    // Example: PARENB cleared by the kernel, but INPCK and PARODD set, gives 1 (odd).
    if (!parenb && !inpck)
        return 0;
    if (cmspar)
        return parodd ? 3 : 4;
    return parodd ? 1 : 2;
}

bool lineMatches(const ObservedLine &observed, const LineSettings &module)
{
    return observed.rate == baudRateOfCode(module.baudCode) &&
           observed.parityCode == module.parityCode &&
           observed.twoStopBits == (module.stopCode != 0);
}

QString describeObserved(const ObservedLine &observed)
{
    static const char parityLetters[] = {'N', 'O', 'E', 'M', 'S'};
    return QStringLiteral("%1 8%2%3")
        .arg(observed.rate)
        .arg(QLatin1Char(parityLetters[observed.parityCode]))
        .arg(observed.twoStopBits ? 2 : 1);
}

} // namespace Sim
