/*
 * Qt version of OpenWithShell: hands the checked web address to QDesktopServices, ignoring the
 * folder and the show mode.
 */
#include "modopenfile.h"

#include <QDesktopServices>

namespace ModOpenFile {

void OpenWithShell(const QString &target, const QString &directory, int showMode)
{
    Q_UNUSED(directory);
    Q_UNUSED(showMode);
    const QUrl url = WebAddress(target);
    if (!url.isEmpty())
        QDesktopServices::openUrl(url);
}

} // namespace ModOpenFile
