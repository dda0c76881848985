// krt660 watch --interval 1 against the simulated module for MINUTES minutes
// (default 10): rows lost (reads skipped) and how far the rows' times move
// from their slots, start + n × 1 s, over the run.
#include "../bench/stats.h"
#include "e2e.h"

#include <QCoreApplication>
#include <QDateTime>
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

WatchRun RunWatch(const QString &link, int count)
{
    QProcess process;
    process.start(QStringLiteral(KRT_CLI_PATH),
                  {QStringLiteral("-p"), link, QStringLiteral("--format"), QStringLiteral("csv"),
                   QStringLiteral("watch"), QStringLiteral("--interval"), QStringLiteral("1"),
                   QStringLiteral("--count"), QString::number(count)});
    WatchRun run;
    run.finished = process.waitForFinished((count + 60) * 1000);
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
    SimProcess sim(dir.filePath(QStringLiteral("com1")));
    if (!sim.error().isEmpty()) {
        std::fprintf(stderr, "cannot start the simulator: %s\n", qPrintable(sim.error()));
        return 1;
    }

    const WatchRun run = RunWatch(sim.linkPath(), count);

    static const QRegularExpression skippedText(QStringLiteral(R"(, (\d+) skipped,)"));
    const QRegularExpressionMatch skipped = skippedText.match(run.summary);
    std::vector<double> offsets; // each row's time from its slot, the first row's as 0
    QDateTime first;
    int ok = 0;
    for (int i = 0; i < run.rows.size(); ++i) {
        const QStringList fields = run.rows[i].split(QLatin1Char(','));
        const QDateTime time = QDateTime::fromString(fields.first(), Qt::ISODateWithMs);
        if (i == 0)
            first = time;
        offsets.push_back(static_cast<double>(first.msecsTo(time) - 1000LL * i));
        ok += fields.last() == QLatin1String("ok") ? 1 : 0;
    }
    std::printf("watch --interval 1 over %d min: %lld rows (%d ok), %s lost (goal: 0)\n", minutes,
                static_cast<long long>(run.rows.size()), ok,
                skipped.hasMatch() ? qPrintable(skipped.captured(1)) : "?");
    if (!offsets.empty())
        std::printf("  last row from its slot: %+.0f ms; rows from their slots: %s\n",
                    offsets.back(), qPrintable(Summary(offsets, "ms")));
    std::printf("  %s\n", qPrintable(run.summary));
    const bool complete = run.finished && run.exitCode == 0 && run.rows.size() == count &&
                          skipped.hasMatch() && skipped.captured(1) == QLatin1String("0");
    return complete ? 0 : 1;
}
