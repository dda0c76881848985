// The search for other holders of a port (serial/procholders) while one
// process holds 15,000 descriptors (/dev/null, opened again and again):
// its time, against the time of only listing that process's descriptors,
// and its time on the machine as it is, before that process starts.
// Goal: at most 20 ms.
#include "../bench/stats.h"
#include "serial/procholders.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The descriptors held by the child. Together with the 64 spare descriptors it sets the child's
// open-file limit to 15064.
constexpr int kDescriptors = 15000;
constexpr double kGoalMs = 20.0;

// A child holding kDescriptors descriptors until killed; -1 when it could not.
pid_t StartHolder()
{
    // The pipe makes the parent wait until the child has opened every descriptor.
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        const rlimit limit{kDescriptors + 64, kDescriptors + 64};
        // Sets both the soft and the hard limit; if the call is refused, the child exits without
        // writing.
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            ::_exit(1);
        for (int i = 0; i < kDescriptors; ++i) {
            if (::open("/dev/null", O_RDONLY) < 0)
                ::_exit(1);
        }
        const char done = 'x';
        if (::write(ready[1], &done, 1) != 1)
            ::_exit(1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char done = 0;
    // The parent has closed its write end, so a child that exits early makes this read return 0
    // instead of blocking; holding needs both a successful fork and the byte.
    const bool holding = child > 0 && ::read(ready[0], &done, 1) == 1;
    ::close(ready[0]);
    // A child that did not signal is killed and reaped before -1 is returned.
    if (!holding && child > 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    return holding ? child : -1;
}

template <typename Work>
double TimedMs(Work work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

int CountDescriptors(pid_t pid)
{
    // The listing includes . and .., so the count is the descriptors plus 2. It is 0 when the
    // folder cannot be opened; the bench uses only the time it takes.
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR *fds = ::opendir(folder.c_str());
    int count = 0;
    while (fds && ::readdir(fds))
        ++count;
    if (fds)
        ::closedir(fds);
    return count;
}

double Median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    // For an even count this takes the upper of the two middle samples; runs is at least 5, so
    // there is always one.
    return samples[samples.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    // Fewer than 5 runs, or an argument atoi cannot parse, becomes 5; the default is 21.
    const int runs = argc > 1 ? std::max(5, std::atoi(argv[1])) : 21;
    // The port searched for: a pseudo-terminal slave of our own.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    // The pseudo-terminal's device number (st_rdev) is the port the search looks for.
    struct stat port = {};
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::stat(::ptsname(master), &port) != 0) {
        std::fprintf(stderr, "no pseudo-terminal\n");
        return 1;
    }
    std::vector<double> asIs;
    // The baseline is measured before the holding child exists.
    for (int i = 0; i < runs; ++i)
        asIs.push_back(
            TimedMs([&] { ProcHolders::DeviceOpeners(port.st_rdev, ::getpid(), true); }));
    const pid_t holder = StartHolder();
    if (holder < 0) {
        std::fprintf(stderr, "cannot start a process holding %d descriptors\n", kDescriptors);
        return 1;
    }
    std::vector<double> searches, listings;
    for (int i = 0; i < runs; ++i) {
        // Each round times one search and then one listing, so both see the same machine state.
        searches.push_back(
            TimedMs([&] { ProcHolders::DeviceOpeners(port.st_rdev, ::getpid(), true); }));
        listings.push_back(TimedMs([&] { CountDescriptors(holder); }));
    }
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    std::printf("holder search, the machine as it is:               %s\n",
                qPrintable(Summary(asIs, "ms")));
    std::printf("holder search, one process holding %d descriptors: %s (goal: median at most "
                "%.0f ms)\n",
                kDescriptors, qPrintable(Summary(searches, "ms")), kGoalMs);
    std::printf("listing that process's descriptors alone:          %s\n",
                qPrintable(Summary(listings, "ms")));
    // Only the median of the searches made while the child holds its descriptors decides the exit
    // code.
    return Median(searches) <= kGoalMs ? 0 : 1;
}
