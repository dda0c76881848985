// krt660 watch --interval 1 against the simulated module for MINUTES minutes
// (default 10): reads skipped, and how far the requests move from their due
// times, start + n × 1 s, over the run. The rows carry their due times, so
// the requests' times are taken from the simulator's log: each read row's
// request as it came in, on the simulator's steady clock.
#include "../bench/stats.h"
#include "e2e.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdio>

namespace {

struct WatchRun {
    bool finished = false;
    int exitCode = -1;
    QStringList rows;
    QString summary;
};

// The simulator's log is taken in while watch runs, so that its pipe never
// fills.
WatchRun RunWatch(SimProcess &sim, int count)
{
    const QString link = sim.linkPath();
    QProcess process;
    process.start(QStringLiteral(KRT_CLI_PATH),
                  {QStringLiteral("-p"), link, QStringLiteral("--format"), QStringLiteral("csv"),
                   QStringLiteral("watch"), QStringLiteral("--interval"), QStringLiteral("1"),
                   QStringLiteral("--count"), QString::number(count)});
    WatchRun run;
    QDeadlineTimer deadline((count + 60) * 1000);
    while (!(run.finished = process.waitForFinished(200)) && !deadline.hasExpired()) {
        QCoreApplication::processEvents();
        sim.log();
    }
    if (!run.finished)
        process.kill();
    run.exitCode = process.exitCode();
    run.rows = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'));
    run.rows.removeFirst(); // the header
    run.rows.removeAll(QString());
    run.summary = QString::fromUtf8(process.readAllStandardError()).trimmed();
    return run;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int minutes = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    const int count = minutes * 60;
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
    SimProcess sim(dir.filePath(QStringLiteral("com1")), {QStringLiteral("--log")});
    if (!sim.error().isEmpty()) {
        std::fprintf(stderr, "cannot start the simulator: %s\n", qPrintable(sim.error()));
        return 1;
    }

    const WatchRun run = RunWatch(sim, count);
    QCoreApplication::processEvents();

    static const QRegularExpression skippedText(QStringLiteral(R"(, (\d+) skipped,)"));
    const QRegularExpressionMatch skipped = skippedText.match(run.summary);
    // "<ms since start> ms  <HH:mm:ss.zzz>  rx <bytes>": each request received.
    static const QRegularExpression received(QStringLiteral(R"(^ *(\d+\.\d{3}) ms  \S+  rx )"),
                                             QRegularExpression::MultilineOption);
    std::vector<double> requests;
    for (auto matches = received.globalMatch(sim.log()); matches.hasNext();)
        requests.push_back(matches.next().captured(1).toDouble());
    // Each request from its due time, the first request's as 0: a row that
    // is no skipped one had a request, in order.
    std::vector<double> offsets;
    int ok = 0;
    int firstSlot = -1;
    for (int slot = 0; slot < run.rows.size(); ++slot) {
        const QString status = run.rows[slot].section(QLatin1Char(','), -1);
        ok += status == QLatin1String("ok") ? 1 : 0;
        if (status == QLatin1String("skipped") || offsets.size() >= requests.size())
            continue;
        if (firstSlot < 0)
            firstSlot = slot;
        offsets.push_back(requests[offsets.size()] - requests.front() -
                          1000.0 * (slot - firstSlot));
    }
    std::printf("watch --interval 1 over %d min: %lld rows (%d ok), %s lost (goal: 0)\n", minutes,
                static_cast<long long>(run.rows.size()), ok,
                skipped.hasMatch() ? qPrintable(skipped.captured(1)) : "?");
    if (!offsets.empty())
        std::printf("  last request from its due time: %+.0f ms; requests from their due times: "
                    "%s\n",
                    offsets.back(), qPrintable(Summary(offsets, "ms")));
    std::printf("  %s\n", qPrintable(run.summary));
    const bool complete = run.finished && run.exitCode == 0 && run.rows.size() == count &&
                          skipped.hasMatch() && skipped.captured(1) == QLatin1String("0");
    return complete ? 0 : 1;
}
