#include "terminal.h"

#include <algorithm>
#include <atomic>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <shellapi.h>

namespace {

std::atomic<bool> g_stopRequested{false};
HANDLE g_stopEvent = nullptr;

// Runs on a thread of its own that Windows starts for the event.
BOOL WINAPI RequestStop(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        g_stopRequested = true;
        SetEvent(g_stopEvent);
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
    return g_stopRequested;
}

void SleepUnlessStopped(std::chrono::milliseconds pause)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + pause;
    while (!g_stopRequested && Clock::now() < until) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        const DWORD waitMs = static_cast<DWORD>(std::min<long long>(left.count(), 100));
        if (g_stopEvent)
            WaitForSingleObject(g_stopEvent, waitMs);
        else
            Sleep(waitMs);
    }
}
