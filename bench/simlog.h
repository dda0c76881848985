#pragma once

#include "e2e.h"

#include <QRegularExpression>
#include <QTime>

// Wall-clock time of the simulator's last "tx" log line (logged once the
// last byte has gone out), ms since midnight; -1 when there is none.
inline int LastTransmitEnd(SimProcess &sim)
{
    static const QRegularExpression tx(QStringLiteral(R"((\d\d:\d\d:\d\d\.\d\d\d)\s+tx )"));
    int last = -1;
    auto matches = tx.globalMatch(sim.log());
    while (matches.hasNext())
        last = QTime::fromString(matches.next().captured(1), QStringLiteral("HH:mm:ss.zzz"))
                   .msecsSinceStartOfDay();
    return last;
}
