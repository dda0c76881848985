// krt660 read temps against mbpoll reading the same eight registers from the
// simulated module, alternately in one run: whole-process wall time of each,
// and krt660's time from the module's last reply byte to the value printed;
// the CPU time (user and system) of each process.
#include "../bench/simlog.h"
#include "../bench/stats.h"
#include "e2e.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTime>
#include <cstdio>

#include <sys/resource.h>

namespace {

// One child run's result: ok is set only when the process exited normally with code 0 and its
// standard output contains the expected text.
struct Timed {
    bool ok = false;
    double wallMs = 0;
    double cpuMs = 0;
    // Stamped with the wall clock, not the elapsed timer, so it can be subtracted from the
    // simulator's logged transmit end; it stays -1 when no output arrived within a 3 s wait.
    int firstOutputAt = -1; // ms since midnight
};

// The CPU time of the children waited for so far.
double ChildrenCpuMs()
{
    rusage usage = {};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    // RUSAGE_CHILDREN counts only children already waited for, so a child's CPU time shows up here
    // only after it has been reaped; for example, 1 s plus 250000 us gives 1000 + 250 = 1250 ms.
    const auto ms = [](const timeval &time) { return time.tv_sec * 1e3 + time.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Starts the program, collects its output until 3 s pass without any, then waits for it to exit;
// wall time and the CPU difference cover exactly this one child.
Timed RunTimed(const QString &program, const QStringList &arguments, const QString &expected)
{
    // The baseline is taken before the start, so the difference taken later holds only the
    // children reaped in between, which is this one.
    const double cpuBefore = ChildrenCpuMs();
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    Timed timed;
    QByteArray out;
    // The first readiness marks the moment the printed value can first be read; the loop ends when
    // the pipe closes or stays silent for 3 s.
    while (process.waitForReadyRead(3000)) {
        if (timed.firstOutputAt < 0)
            timed.firstOutputAt = QTime::currentTime().msecsSinceStartOfDay();
        out += process.readAllStandardOutput();
    }
    // Must come before the CPU reading, since the child's CPU time is counted only once it has
    // been waited for.
    process.waitForFinished(3000);
    timed.wallMs = clock.nsecsElapsed() / 1e6;
    timed.cpuMs = ChildrenCpuMs() - cpuBefore;
    // Collects output written after the last ready-read so that the expected-text check sees all
    // of it.
    out += process.readAllStandardOutput();
    timed.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 &&
               out.contains(expected.toUtf8());
    return timed;
}

// Lets the simulator's log lines of the last exchange come in.
void WaitForLog()
{
    QElapsedTimer clock;
    clock.start();
    // Spins the event loop for about 20 ms in slices of at most 5 ms, so that the simulator's log
    // lines are handled before LastTransmitEnd reads them.
    while (clock.elapsed() < 20)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

double Median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    const size_t n = samples.size();
    // The argument is a copy, so the caller's order is kept; {3,1,2,4} gives (2+3)/2 = 2.5,
    // {5,1,3} gives 3. Both callers check for emptiness first.
    return n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // A count below 30 is raised to 30, and so is an argument that atoi cannot parse (0); with no
    // argument it is 40.
    const int runs = argc > 1 ? std::max(30, atoi(argv[1])) : 40;
    const QString mbpoll = QStandardPaths::findExecutable(QStringLiteral("mbpoll"));
    if (mbpoll.isEmpty()) {
        std::fprintf(stderr, "mbpoll is not installed (scripts/bench installs it)\n");
        return 1;
    }
    QTemporaryDir dir;
    // Points configuration at the empty temporary directory; the children started afterwards
    // inherit it.
    qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
    SimProcess sim(dir.filePath(QStringLiteral("com1")), {QStringLiteral("--log")});
    if (!sim.error().isEmpty()) {
        std::fprintf(stderr, "cannot start the simulator: %s\n", qPrintable(sim.error()));
        return 1;
    }
    const QStringList ourArguments = {QStringLiteral("-p"),   sim.linkPath(),
                                      QStringLiteral("-a"),   QStringLiteral("1"),
                                      QStringLiteral("-b"),   QStringLiteral("9600"),
                                      QStringLiteral("read"), QStringLiteral("temps")};
    // Station 1, holding registers 0x28.. (PDU addressing), eight, 9600 8N1, once.
    const QStringList theirArguments = {
        QStringLiteral("-m"), QStringLiteral("rtu"),  QStringLiteral("-a"), QStringLiteral("1"),
        QStringLiteral("-b"), QStringLiteral("9600"), QStringLiteral("-P"), QStringLiteral("none"),
        QStringLiteral("-s"), QStringLiteral("1"),    QStringLiteral("-0"), QStringLiteral("-r"),
        QStringLiteral("40"), QStringLiteral("-c"),   QStringLiteral("8"),  QStringLiteral("-1"),
        sim.linkPath()};

    std::vector<double> ours, theirs, latencies, ourCpu, theirCpu;
    for (int i = 0; i < runs; ++i) {
        // Even runs start krt660 and odd runs start mbpoll, so each program goes first in half the
        // runs.
        const bool oursFirst = i % 2 == 0;
        for (int turn = 0; turn < 2; ++turn) {
            // True for turn 0 when krt660 goes first and for turn 1 when it goes second.
            if ((turn == 0) == oursFirst) {
                const Timed timed = RunTimed(QStringLiteral(KRT_CLI_PATH), ourArguments,
                                             QStringLiteral("CH1      25.1"));
                // A failed run adds neither a time nor a latency; continue moves on to the other
                // program's turn.
                if (!timed.ok)
                    continue;
                ours.push_back(timed.wallMs);
                ourCpu.push_back(timed.cpuMs);
                WaitForLog();
                const int sentAt = LastTransmitEnd(sim);
                // Both are milliseconds since midnight: a transmit end at 50000100 and first
                // output at 50000112 give 12 ms. Pairs spanning midnight or a missing log entry
                // are dropped.
                if (sentAt >= 0 && timed.firstOutputAt >= sentAt)
                    latencies.push_back(timed.firstOutputAt - sentAt);
            } else {
                const Timed timed = RunTimed(mbpoll, theirArguments, QStringLiteral("[40]: \t251"));
                if (timed.ok) {
                    theirs.push_back(timed.wallMs);
                    theirCpu.push_back(timed.cpuMs);
                }
            }
        }
    }
    std::printf("krt660 read temps, whole process: %s\n", qPrintable(Summary(ours, "ms")));
    std::printf("mbpoll, same registers:           %s\n", qPrintable(Summary(theirs, "ms")));
    if (!ours.empty() && !theirs.empty())
        std::printf("median ratio krt660 / mbpoll: %.3f (goal: at most 1.0)\n",
                    Median(ours) / Median(theirs));
    std::printf("krt660 CPU (user + system):       %s\n", qPrintable(Summary(ourCpu, "ms")));
    std::printf("mbpoll CPU (user + system):       %s\n", qPrintable(Summary(theirCpu, "ms")));
    // The zero check keeps the ratio from dividing by a median of zero.
    if (!ourCpu.empty() && !theirCpu.empty() && Median(theirCpu) > 0)
        std::printf("median CPU ratio krt660 / mbpoll: %.3f (goal: at most 2.0)\n",
                    Median(ourCpu) / Median(theirCpu));
    std::printf("last module byte to value printed (1 ms clock): %s\n",
                qPrintable(Summary(latencies, "ms")));
    // Fails when any run of either program failed; the number of latencies is not part of the
    // check.
    const bool complete =
        ours.size() == static_cast<size_t>(runs) && theirs.size() == static_cast<size_t>(runs);
    return complete ? 0 : 1;
}
