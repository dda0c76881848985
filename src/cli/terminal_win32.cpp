#include "terminal.h"

#include <algorithm>
#include <atomic>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <shellapi.h>

namespace {

constexpr int kInterruptExit = 130; // as a shell reports Ctrl-C
constexpr int kHangUpExit = 129;    // the console window closed, as a hang-up

// The exit code of the first stop asked for; 0 while none has come.
std::atomic<int> g_stopExit{0};
HANDLE g_stopEvent = nullptr;

void RecordStop(int exitCode)
{
    int none = 0;
    g_stopExit.compare_exchange_strong(none, exitCode);
    SetEvent(g_stopEvent);
}

// Runs on a thread of its own that Windows starts for the event.
BOOL WINAPI RequestStop(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        RecordStop(kInterruptExit);
        return TRUE;
    case CTRL_CLOSE_EVENT:
        RecordStop(kHangUpExit);
        return TRUE;
    default:
        return FALSE;
    }
}

std::string Utf8(const wchar_t *text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return {};
    std::string utf8(static_cast<size_t>(size - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
    return utf8;
}

} // namespace

std::vector<std::string> PrepareTerminal(int argc, char *argv[])
{
    SetConsoleOutputCP(CP_UTF8);
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide)
        return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i)
        arguments.push_back(Utf8(wide[i]));
    LocalFree(wide);
    return arguments;
}

void CatchStopRequests()
{
    if (!g_stopEvent)
        g_stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(RequestStop, TRUE);
}

bool StopRequested()
{
    return g_stopExit != 0;
}

int StopExitCode()
{
    return g_stopExit;
}

bool StoppedByClosedOutput()
{
    return false;
}

void SleepUnlessStopped(std::chrono::milliseconds pause)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + pause;
    while (!StopRequested() && Clock::now() < until) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        const DWORD waitMs = static_cast<DWORD>(std::min<long long>(left.count(), 100));
        if (g_stopEvent)
            WaitForSingleObject(g_stopEvent, waitMs);
        else
            Sleep(waitMs);
    }
}
