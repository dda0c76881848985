// The console idle with its port open: the share of one core its process
// uses while nothing is pending, over the real serial layer against the
// simulator on a pseudo-terminal. Only the connection's poll should run.
// Exits non-zero above the goal of 0.2 %.
#include "e2e.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr double kGoalPercent = 0.2;

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void RunEventLoopFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    E2eConsole console;
    if (!console.error().isEmpty() || !console.open()) {
        std::fprintf(stderr, "bench_console_idle: cannot open the simulator's port: %s\n",
                     qPrintable(console.error()));
        return 2;
    }
    console.window().show();
    if (!console.clickAndAwaitReply(QStringLiteral("Command8"))) // "读取CH1", once
        std::fprintf(stderr, "bench_console_idle: no reply to the first read\n");
    RunEventLoopFor(2000); // settle: the reply's timers are over

    // What ticks while nothing is pending: the connection's 50 ms poll only.
    QStringList ticking;
    for (QTimer *timer : console.window().findChildren<QTimer *>()) {
        if (timer->isActive())
            ticking << QStringLiteral("%1 (%2 ms)").arg(timer->objectName()).arg(timer->interval());
    }
    std::printf("timers running while idle: %s\n", qPrintable(ticking.join(QStringLiteral(", "))));
    QElapsedTimer wall;
    wall.start();
    const double cpuBefore = CpuSeconds();
    RunEventLoopFor(seconds * 1000);
    const double cpu = CpuSeconds() - cpuBefore;
    const double percent = 100.0 * cpu / (wall.elapsed() / 1000.0);
    std::printf("console idle with its port open for %d s: %.3f s of CPU, %.2f %% of a core "
                "(goal: at most %.1f %%)\n",
                seconds, cpu, percent, kGoalPercent);
    if (percent > kGoalPercent) {
        std::printf("idle goal missed\n");
        return 1;
    }
    return 0;
}
