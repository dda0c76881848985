#pragma once

#include <QString>
#include <QUrl>

namespace ModOpenFile {

constexpr int ShowNoActivate = 4;

// Opens a web address with the desktop's default handler. Only http and
// https addresses are handed on; the result is not examined.
void OpenWithShell(const QString &target, const QString &directory = QString(),
                   int showMode = ShowNoActivate);

// The http or https address that `target` names; empty for anything else.
QUrl WebAddress(const QString &target);

} // namespace ModOpenFile
