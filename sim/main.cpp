/*
 * Starts the simulator. It parses the arguments and exits with 2 on bad options, or with 0 after
 * help or version. Otherwise it opens the line, announces its path and runs the simulator until a
 * stop signal arrives.
 */
#include "line.h"
#include "options.h"
#include "simulator.h"

#include <csignal>
#include <cstdio>

namespace {

volatile sig_atomic_t stopSignal = 0;

void requestStop(int signal)
{
    // Only stores the signal number in the flag that simulator.run is given.
    stopSignal = signal;
}

// The signals stay blocked except while the loop waits in ppoll(), so a stop
// request can never slip in between a check and the wait.
void installStopHandlers()
{
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(signal, &action, nullptr);
        sigaddset(&blocked, signal);
    }
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
    // Writing to a closed pipe then fails with an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
}

} // namespace

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const Sim::ParsedOptions parsed = Sim::parseOptions(arguments);
    if (!parsed.options) {
        std::fprintf(stderr, "krt660-sim: %s\nTry krt660-sim --help.\n",
                     parsed.error.toLocal8Bit().constData());
        return 2;
    }
    const Sim::Options &options = *parsed.options;
    if (options.help) {
        std::fputs(Sim::helpText().toUtf8().constData(), stdout);
        return 0;
    }
    if (options.version) {
        std::fputs("krt660-sim " KRT660_VERSION "\n", stdout);
        return 0;
    }
    installStopHandlers();
    QString error;
    // With no device path, a new pseudo-terminal is made, linked at linkPath when one is given.
    const std::unique_ptr<Sim::SerialLine> line =
        options.devicePath.isEmpty()
            ? Sim::SerialLine::createPseudoTerminal(options.linkPath, options.config.line, &error)
            : Sim::SerialLine::openDevice(options.devicePath, options.config.line, &error);
    if (!line) {
        std::fprintf(stderr, "krt660-sim: %s\n", error.toLocal8Bit().constData());
        return 1;
    }
    Sim::Simulator simulator(options, *line);
    // The ready line names the path to open; the flush sends it at once, even when stdout is a
    // pipe and fully buffered.
    std::printf("ready %s\n", line->path().toLocal8Bit().constData());
    std::fflush(stdout);
    return simulator.run(stopSignal);
}
