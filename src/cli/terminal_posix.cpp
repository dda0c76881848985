#include "terminal.h"

#include <algorithm>
#include <csignal>
#include <poll.h>

namespace {

volatile std::sig_atomic_t g_stopRequested = 0;

extern "C" void RequestStop(int)
{
    g_stopRequested = 1;
}

} // namespace

std::vector<std::string> PrepareTerminal(int argc, char *argv[])
{
    return std::vector<std::string>(argv, argv + argc);
}

void CatchStopRequests()
{
    struct sigaction action = {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool StopRequested()
{
    return g_stopRequested != 0;
}

void SleepUnlessStopped(std::chrono::milliseconds pause)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + pause;
    while (!g_stopRequested && Clock::now() < until) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        poll(nullptr, 0, static_cast<int>(std::min<long long>(left.count(), 100)));
    }
}
