// Writes the window icon, as the console draws it, to PNG files for the
// desktop's icon theme: iconexport SIDE FILE [SIDE FILE ...]
#include "ui/artwork.h"

#include <QGuiApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty() || args.size() % 2 != 0) {
        QTextStream(stderr) << "usage: iconexport SIDE FILE [SIDE FILE ...]\n";
        return 2;
    }
    const QIcon icon = WindowIcon();
    for (int at = 0; at < args.size(); at += 2) {
        const int side = args[at].toInt();
        if (side <= 0 || !icon.pixmap(side, side).save(args[at + 1], "PNG")) {
            QTextStream(stderr) << "cannot write " << args[at + 1] << "\n";
            return 1;
        }
    }
    return 0;
}
