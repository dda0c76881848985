#include "terminal.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <csignal>
#include <poll.h>
#include <unistd.h>

namespace {

// The first stop signal caught; 0 while none has come. Atomic, not only
// volatile: the handler runs in whichever thread the signal meets, and the
// threads of a scan read it. Lock-free, so the handler may set it.
std::atomic<int> g_stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void RequestStop(int signalNumber)
{
    int none = 0;
    g_stopSignal.compare_exchange_strong(none, signalNumber);
}

// Without SA_RESTART, so that a wait for the line ends at once with EINTR.
void Catch(int signalNumber, bool evenWhenIgnored)
{
    struct sigaction current = {};
    if (sigaction(signalNumber, nullptr, &current) != 0)
        return;
    if (current.sa_handler == SIG_IGN && !evenWhenIgnored)
        return;
    struct sigaction action = {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    sigaction(signalNumber, &action, nullptr);
}

} // namespace

std::vector<std::string> PrepareTerminal(int argc, char *argv[])
{
    return std::vector<std::string>(argv, argv + argc);
}

std::string ProgramFolder()
{
    char path[PATH_MAX];
    const ssize_t size = readlink("/proc/self/exe", path, sizeof path);
    if (size <= 0 || static_cast<size_t>(size) >= sizeof path)
        return {};
    const std::string program(path, static_cast<size_t>(size));
    return program.substr(0, program.rfind('/'));
}

void CatchStopRequests()
{
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP})
        Catch(signalNumber, false);
    Catch(SIGPIPE, true);
}

bool StopRequested()
{
    return g_stopSignal.load() != 0;
}

int StopExitCode()
{
    return 128 + g_stopSignal.load();
}

bool StoppedByClosedOutput()
{
    return g_stopSignal.load() == SIGPIPE;
}

void SleepUnlessStopped(std::chrono::milliseconds pause)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + pause;
    while (g_stopSignal.load() == 0 && Clock::now() < until) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        poll(nullptr, 0, static_cast<int>(std::min<long long>(left.count(), 100)));
    }
}

void PortsClosed() {}
