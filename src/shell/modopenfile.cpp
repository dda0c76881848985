#include "modopenfile.h"

#include <QDesktopServices>
#include <QUrl>

namespace ModOpenFile {

void OpenWithShell(const QString &target, const QString &directory, int showMode)
{
    Q_UNUSED(directory);
    Q_UNUSED(showMode);
    QUrl url = QUrl::fromUserInput(target);
    if (!url.isValid() ||
        (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return;
    QDesktopServices::openUrl(url);
}

} // namespace ModOpenFile
