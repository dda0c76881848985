#include "terminal.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <shellapi.h>

namespace {

constexpr int kInterruptExit = 130; // as a shell reports Ctrl-C
constexpr int kHangUpExit = 129;    // the console window closed, as a hang-up
// Windows ends a process whose console closes about 5 s after the event,
// whatever its handler does.
constexpr DWORD kCloseWaitMs = 4000;

// The exit code of the first stop asked for; 0 while none has come.
std::atomic<int> g_stopExit{0};
HANDLE g_stopEvent = nullptr;
// Set by the main path once its ports are closed.
HANDLE g_portsClosedEvent = nullptr;
// The console's output code page as the tool found it; 0: not changed.
std::atomic<UINT> g_foundCodePage{0};

void RestoreCodePage()
{
    if (const UINT found = g_foundCodePage.load())
        SetConsoleOutputCP(found);
}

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
        // Returning ends the process: first let the main path end the
        // exchange and close the port, which puts the line settings back.
        RecordStop(kHangUpExit);
        WaitForSingleObject(g_portsClosedEvent, kCloseWaitMs);
        RestoreCodePage();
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

void UseUtf8Output()
{
    const UINT found = GetConsoleOutputCP();
    // 0: no console (output redirected by a program without one).
    if (found == 0 || found == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8))
        return;
    g_foundCodePage = found;
    std::atexit(RestoreCodePage);
}

} // namespace

std::vector<std::string> PrepareTerminal(int argc, char *argv[])
{
    UseUtf8Output();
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

std::string ProgramFolder()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (size == 0)
            return {};
        if (size < path.size()) {
            path.resize(size);
            break;
        }
        path.resize(path.size() * 2);
    }
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::string() : Utf8(path.substr(0, slash).c_str());
}

void CatchStopRequests()
{
    if (!g_stopEvent)
        g_stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!g_portsClosedEvent)
        g_portsClosedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(RequestStop, TRUE);
}

void PortsClosed()
{
    if (g_portsClosedEvent)
        SetEvent(g_portsClosedEvent);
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
