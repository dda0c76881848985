// krt660 scan, whole process: a bus of three simulated modules probed at all
// 247 station addresses at 9600 8N1, and eight ports where nothing answers,
// one alone against all eight at once.
#include "../bench/stats.h"
#include "e2e.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>

namespace {

// The number of silent simulators started for the empty-port scan.
constexpr int kEmptyPorts = 8;

struct Timed {
    // Stays -1 when the process does not finish within 120 s, and becomes -2 when it did not exit
    // normally.
    int exitCode = -1;
    double wallMs = 0;
    QString out;
};

Timed RunTimed(const QStringList &arguments)
{
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    process.start(QStringLiteral(KRT_CLI_PATH), arguments);
    Timed timed;
    // On a timeout the result keeps exit code -1 and wallMs 0, which neither scan accepts.
    if (!process.waitForFinished(120000))
        return timed;
    timed.wallMs = clock.nsecsElapsed() / 1e6;
    timed.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    timed.out = QString::fromUtf8(process.readAllStandardOutput());
    return timed;
}

double Median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    const size_t n = samples.size();
    return n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
}

// Every address, one setting: the three modules and their random numbers.
bool BusScan(const QTemporaryDir &dir, int runs)
{
    // One simulated bus answering at stations 1, 100 and 247, the lowest, a middle and the highest
    // of the 247 addresses probed.
    SimProcess bus(dir.filePath(QStringLiteral("bus")),
                   {QStringLiteral("--bus"), QStringLiteral("1,100,247")});
    if (!bus.error().isEmpty()) {
        std::fprintf(stderr, "cannot start the simulator: %s\n", qPrintable(bus.error()));
        return false;
    }
    std::vector<double> samples;
    for (int i = 0; i < runs; ++i) {
        const Timed timed = RunTimed(
            {QStringLiteral("--format"), QStringLiteral("csv"), QStringLiteral("scan"),
             QStringLiteral("--ports"), bus.linkPath(), QStringLiteral("--bauds"),
             QStringLiteral("9600"), QStringLiteral("--addresses"), QStringLiteral("1-247")});
        // A run counts only with exit code 0 and exactly four newlines in its CSV output; its time
        // is stored in seconds.
        if (timed.exitCode == 0 && timed.out.count(QLatin1Char('\n')) == 4)
            samples.push_back(timed.wallMs / 1000);
    }
    std::printf("scan --addresses 1-247 at 9600, 3 modules: %s (goal: under 20 s)\n",
                qPrintable(Summary(samples, "s")));
    return samples.size() == static_cast<size_t>(runs);
}

// Ports where every probe waits out its time: one, then eight together.
bool EmptyPortsScan(const QTemporaryDir &dir, int runs)
{
    // The owning pointers keep all eight simulators running until the function returns, including
    // an early return on a failed start.
    std::vector<std::unique_ptr<SimProcess>> silent;
    QStringList links;
    for (int i = 0; i < kEmptyPorts; ++i) {
        silent.push_back(std::make_unique<SimProcess>(
            dir.filePath(QStringLiteral("empty%1").arg(i)), QStringList{"--drop-reply"}));
        if (!silent.back()->error().isEmpty())
            return false;
        links << silent.back()->linkPath();
    }
    std::vector<double> one, eight;
    for (int i = 0; i < runs; ++i) {
        // Per round, the first port alone is scanned and then all eight together, joined with
        // commas.
        const Timed alone =
            RunTimed({QStringLiteral("scan"), QStringLiteral("--ports"), links.first()});
        const Timed all =
            RunTimed({QStringLiteral("scan"), QStringLiteral("--ports"), links.join(',')});
        // Exit code 1 is the outcome expected when nothing answers; any other code leaves the run
        // out.
        if (alone.exitCode == 1)
            one.push_back(alone.wallMs / 1000);
        if (all.exitCode == 1)
            eight.push_back(all.wallMs / 1000);
    }
    std::printf("scan of 1 empty port, every setting:  %s\n", qPrintable(Summary(one, "s")));
    std::printf("scan of 8 empty ports at once:        %s\n", qPrintable(Summary(eight, "s")));
    // A ratio under 2 means eight ports scanned together took less than twice the time of one.
    if (!one.empty() && !eight.empty())
        std::printf("median ratio 8 ports / 1 port: %.2f (goal: under 2)\n",
                    Median(eight) / Median(one));
    return one.size() == static_cast<size_t>(runs) && eight.size() == static_cast<size_t>(runs);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
    // Both scans always run, in this order; the exit code is 1 when either one falls short of its
    // full number of runs.
    const bool bus = BusScan(dir, runs);
    const bool empty = EmptyPortsScan(dir, runs);
    return bus && empty ? 0 : 1;
}
