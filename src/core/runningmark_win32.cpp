#include "core/runningmark.h"

#include <windows.h>

#include <string>

void MarkProgramRunning()
{
    // The handles stay open until the process ends; Windows closes them then,
    // however the process ends. The global one may be refused (a policy that
    // denies global objects): the session's still marks it.
    for (const wchar_t *space : {L"Local\\", L"Global\\"}) {
        const std::wstring name = std::wstring(space) + RunningMarkName;
        CreateMutexW(nullptr, FALSE, name.c_str());
    }
}
