/*
 * Turns user text into a URL, keeping only valid http or https ones; anything else yields empty.
 */
#include "modopenfile.h"

namespace ModOpenFile {

QUrl WebAddress(const QString &target)
{
    const QUrl url = QUrl::fromUserInput(target);
    if (!url.isValid() ||
        (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return QUrl();
    return url;
}

} // namespace ModOpenFile
