// The settings file, whatever it holds: the port choice the window reads
// back and the port map's overrides. Properties: nothing crashes; a stored
// number reads back within its range or as the fallback; every mapped port
// is a number from 1 to 100 with a device path.
#include "core/settingsstore.h"
#include "fuzzsupport.h"
#include "serial/portmap.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

namespace {

QTemporaryDir *g_folder = nullptr;

void CheckStoredNumber(const SettingsStore &store, const QString &key, int maximum)
{
    constexpr int kFallback = -7;
    const int value = store.ReadInt(QStringLiteral("Config"), key, kFallback, 1, maximum);
    FUZZ_CHECK(value == kFallback || (value >= 1 && value <= maximum));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication application(*argc, *argv);
    // In TMPDIR, which scripts/fuzz points at memory and removes afterwards.
    static QTemporaryDir folder;
    g_folder = &folder;
    qputenv("XDG_CONFIG_HOME", folder.path().toUtf8());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 8192)
        return 0;
    // One file, rewritten for every input. The settings layer keeps a file
    // it has read until its size or time changes: each input gets a time of
    // its own, so that it is read afresh without a new file (and a new cache
    // entry) per input.
    static const QString application = QStringLiteral("settings");
    static const QString path = g_folder->filePath(application + QStringLiteral(".conf"));
    static qint64 run = 0;
    QFile file(path);
    // Unbuffered: the bytes go out in one write, without a write buffer
    // allocated (and filled by the sanitizer) for every input.
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered));
    file.write(reinterpret_cast<const char *>(data), static_cast<qint64>(size));
    FUZZ_CHECK(file.flush());
    FUZZ_CHECK(file.setFileTime(QDateTime::fromSecsSinceEpoch(1'000'000'000 + run++, Qt::UTC),
                                QFileDevice::FileModificationTime));
    file.close();

    static const SettingsStore store(application);
    FUZZ_CHECK(store.FilePath() == path);
    CheckStoredNumber(store, QStringLiteral("ComPort"), 100);
    CheckStoredNumber(store, QStringLiteral("Baudrate"), 19);

    const PortMap map = PortMap::fromSettingsFile(
        path, {QStringLiteral("/dev/ttyS0"), QStringLiteral("/dev/ttyUSB0")});
    for (const auto &[port, device] : map.devices()) {
        FUZZ_CHECK(port >= PortMap::FirstPort && port <= PortMap::LastPort);
        FUZZ_CHECK(!device.isEmpty() && map.devicePath(port) == device);
    }
    return 0;
}
