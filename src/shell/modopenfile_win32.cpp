/*
 * Windows version of OpenWithShell: checks the target with WebAddress and hands the fully encoded
 * address to ShellExecuteW with the open verb.
 */
#include "modopenfile.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <shellapi.h>

namespace ModOpenFile {

// showMode is a ShowWindow code (ShowNoActivate = SW_SHOWNOACTIVATE).
void OpenWithShell(const QString &target, const QString &directory, int showMode)
{
    const QUrl url = WebAddress(target);
    if (url.isEmpty())
        return;
    const std::wstring address = url.toString(QUrl::FullyEncoded).toStdWString();
    const std::wstring folder = directory.toStdWString();
    // An empty folder is passed as null. The shell's result is not examined.
    ShellExecuteW(nullptr, L"open", address.c_str(), nullptr,
                  folder.empty() ? nullptr : folder.c_str(), showMode);
}

} // namespace ModOpenFile
