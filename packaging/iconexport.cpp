// Writes the window icon, as the console draws it, for the desktop's icon
// theme and for Windows programs:
//   iconexport SIDE FILE [SIDE FILE ...]   one PNG file per side
//   iconexport --ico FILE                  one .ico with every drawn side
#include "ui/artwork.h"

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QTextStream>
#include <QtEndian>

namespace {

constexpr int kIcoSides[] = {16, 32, 48, 64};

void AppendLittle16(QByteArray &bytes, quint16 value)
{
    const quint16 little = qToLittleEndian(value);
    bytes.append(reinterpret_cast<const char *>(&little), 2);
}

void AppendLittle32(QByteArray &bytes, quint32 value)
{
    const quint32 little = qToLittleEndian(value);
    bytes.append(reinterpret_cast<const char *>(&little), 4);
}

// An icon file whose images are PNG streams (read by Windows Vista and
// later, by Wine and by resource compilers): a 6-byte header, a 16-byte
// entry per image, then the images.
QByteArray IcoFile(const QIcon &icon)
{
    QList<QByteArray> images;
    for (const int side : kIcoSides) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        icon.pixmap(side, side)
            .toImage()
            .convertToFormat(QImage::Format_ARGB32)
            .save(&buffer, "PNG");
        images << png;
    }
    QByteArray ico;
    AppendLittle16(ico, 0); // reserved
    AppendLittle16(ico, 1); // icon
    AppendLittle16(ico, static_cast<quint16>(images.size()));
    quint32 offset = 6 + 16 * static_cast<quint32>(images.size());
    for (qsizetype i = 0; i < images.size(); ++i) {
        const int side = kIcoSides[i];
        ico.append(static_cast<char>(side >= 256 ? 0 : side)); // width
        ico.append(static_cast<char>(side >= 256 ? 0 : side)); // height
        ico.append('\0');                                      // no palette
        ico.append('\0');                                      // reserved
        AppendLittle16(ico, 1);                                // planes
        AppendLittle16(ico, 32);                               // bits per pixel
        AppendLittle32(ico, static_cast<quint32>(images[i].size()));
        AppendLittle32(ico, offset);
        offset += static_cast<quint32>(images[i].size());
    }
    for (const QByteArray &image : images)
        ico += image;
    return ico;
}

bool WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QIcon icon = WindowIcon();
    if (args.size() == 2 && args.first() == QStringLiteral("--ico")) {
        if (WriteFile(args[1], IcoFile(icon)))
            return 0;
        QTextStream(stderr) << "cannot write " << args[1] << "\n";
        return 1;
    }
    if (args.isEmpty() || args.size() % 2 != 0) {
        QTextStream(stderr) << "usage: iconexport SIDE FILE [SIDE FILE ...] | --ico FILE\n";
        return 2;
    }
    for (int at = 0; at < args.size(); at += 2) {
        const int side = args[at].toInt();
        if (side <= 0 || !icon.pixmap(side, side).save(args[at + 1], "PNG")) {
            QTextStream(stderr) << "cannot write " << args[at + 1] << "\n";
            return 1;
        }
    }
    return 0;
}
