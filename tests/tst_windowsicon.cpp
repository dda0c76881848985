// The icon file of the Windows programs: the console's own drawing, every
// side in one .ico whose images are PNG streams.

#include "ui/artwork.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

class TestWindowsIcon : public QObject {
    Q_OBJECT

private slots:
    void holdsEveryDrawnSide();
};

void TestWindowsIcon::holdsEveryDrawnSide()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("krt660.ico"));
    QProcess exporter;
    // Runs the built exporter with --ico to write the icon file into the temporary folder. The
    // test fails if the exporter takes over 30 seconds or exits nonzero.
    exporter.start(QStringLiteral(KRT_ICONEXPORT), {QStringLiteral("--ico"), path});
    QVERIFY(exporter.waitForFinished(30000));
    QCOMPARE(exporter.exitCode(), 0);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray ico = file.readAll();

    // The ICO header holds a reserved zero, type 1 for icons and a count of 4 images, each a
    // little-endian 16-bit field.
    QCOMPARE(ico.left(6), QByteArray::fromHex("000001000400"));
    const QIcon icon = WindowIcon();
    const int sides[] = {16, 32, 48, 64};
    // Image data follows the 6-byte header and four 16-byte directory entries. Each image must
    // start where the previous one ended, and the file must end right after the last.
    quint32 expectedOffset = 6 + 4 * 16;
    for (int i = 0; i < 4; ++i) {
        const char *entry = ico.constData() + 6 + 16 * i;
        QCOMPARE(static_cast<uchar>(entry[0]), sides[i]);
        QCOMPARE(static_cast<uchar>(entry[1]), sides[i]);
        QCOMPARE(qFromLittleEndian<quint16>(entry + 6), quint16(32));
        const quint32 size = qFromLittleEndian<quint32>(entry + 8);
        const quint32 offset = qFromLittleEndian<quint32>(entry + 12);
        QCOMPARE(offset, expectedOffset);
        expectedOffset += size;
        QImage image;
        QVERIFY(image.loadFromData(ico.mid(offset, size), "PNG"));
        // Each PNG must match, pixel for pixel, the window icon drawn at that side.
        QCOMPARE(image.convertToFormat(QImage::Format_ARGB32),
                 icon.pixmap(sides[i], sides[i]).toImage().convertToFormat(QImage::Format_ARGB32));
    }
    QCOMPARE(quint32(ico.size()), expectedOffset);
}

QTEST_MAIN(TestWindowsIcon)
#include "tst_windowsicon.moc"
