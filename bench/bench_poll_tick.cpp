// Cost of one poll tick of the connection while the line is idle: over the
// serial double (the connection's own work) and over a real pseudo-terminal
// (with the non-blocking read system call).
#include "../bench/stats.h"
#include "ptypair.h"
#include "scriptedserial.h"
#include "serial/ccomm.h"
#include "serial/posixserial.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>

namespace {

constexpr int kTicksPerRound = 20000;
constexpr int kRounds = 15;

std::vector<double> NanosPerTick(cComm &comm)
{
    std::vector<double> rounds;
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < kTicksPerRound; ++i)
            comm.PollTick();
        rounds.push_back(static_cast<double>(clock.nsecsElapsed()) / kTicksPerRound);
    }
    return rounds;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTimer timer;

    ScriptedSerial serialDouble;
    serialDouble.existingPorts = {1};
    cComm overDouble(serialDouble);
    overDouble.InitObject(&timer);
    overDouble.OpenComm(1, 9600, 0, 0);
    std::printf("idle poll tick, serial double:   %s\n",
                qPrintable(Summary(NanosPerTick(overDouble), "ns")));
    overDouble.CloseComm();

    PtyPair pty;
    PosixSerialRoutines posix(PortMap({{1, pty.slavePath()}}));
    cComm overPty(posix);
    overPty.InitObject(&timer);
    if (overPty.OpenComm(1, 9600, 0, 0) != 0) {
        std::fprintf(stderr, "cannot open the pseudo-terminal\n");
        return 1;
    }
    std::printf("idle poll tick, pseudo-terminal: %s\n",
                qPrintable(Summary(NanosPerTick(overPty), "ns")));
    timer.stop();
    return 0;
}
