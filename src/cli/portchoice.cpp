#include "portchoice.h"

#include "core/consolechoice.h"
#include "core/settingsstore.h"
#include "serial/ccomm.h"
#include "serial/global.h"
#include "serial/portlock.h"
#include "serial/posixserial.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <unistd.h>

namespace {

const QString kConsoleSettings = QStringLiteral("krt660-console");

QString HolderText(const PortLock::Holder &holder)
{
    if (holder.pid == 0)
        return QStringLiteral("held by another program (a lock file names no process)");
    const QString program = holder.program.isEmpty() ? QStringLiteral("?") : holder.program;
    return QStringLiteral("held by PID %1 (%2)").arg(holder.pid).arg(program);
}

QString FirstLine(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readLine()).trimmed();
}

} // namespace

std::optional<PortChoice> ChoosePort(const QString &text)
{
    static const QRegularExpression com(QStringLiteral("^COM(\\d{1,3})$"),
                                        QRegularExpression::CaseInsensitiveOption);
    if (text.startsWith(QLatin1Char('/')))
        return PortChoice{PortMap({{1, text}}), 1, text};
    const QRegularExpressionMatch match = com.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const int number = match.captured(1).toInt();
    if (number < PortMap::FirstPort || number > PortMap::LastPort)
        return std::nullopt;
    return ComPort(number);
}

PortChoice ComPort(int32_t number)
{
    return PortChoice{PortMap::fromUserSettings(), number, QStringLiteral("COM%1").arg(number)};
}

RememberedChoice ReadRememberedChoice(bool withPort)
{
    RememberedChoice choice;
    const SettingsStore store(kConsoleSettings);
    const QStringList &rates = ConsoleChoice::BaudRates();
    const int rateIndex = store.ReadInt(ConsoleChoice::kSection, ConsoleChoice::kBaudrateKey, -1, 0,
                                        static_cast<int>(rates.size()) - 1);
    if (rateIndex >= 0 && Global::BaudCode(rates.at(rateIndex).toInt()) >= 0)
        choice.baudRate = rates.at(rateIndex).toInt();

    const int position =
        store.ReadInt(ConsoleChoice::kSection, ConsoleChoice::kComPortKey, 0, 1, PortMap::LastPort);
    if (!withPort || position == 0)
        return choice;
    PosixSerialRoutines routines(PortMap::fromUserSettings());
    cComm comm(routines);
    std::vector<int32_t> ports;
    const int32_t count = comm.GetComPortList(ports);
    if (position <= count)
        choice.comPort = ports[static_cast<size_t>(position - 1)];
    return choice;
}

QString OpenFailureText(int32_t sioResult, const QString &devicePath, const QString &lockDirectory)
{
    switch (sioResult) {
    case SioError::NoSuchPort:
        return QStringLiteral("absent: no device has this number (see krt660 ports)");
    case SioError::InUse:
        if (const auto holder = PortLock::LockFileHolder(lockDirectory, devicePath))
            return HolderText(*holder);
        if (const auto holder = PortLock::OpeningProcess(devicePath))
            return HolderText(*holder);
        return QStringLiteral("held by another program");
    case SioError::NotADevice:
        return QStringLiteral("not a serial device");
    case SioError::OpenFailed:
        if (!QFileInfo::exists(devicePath))
            return QStringLiteral("absent: %1 does not exist").arg(devicePath);
        if (::access(QFile::encodeName(devicePath).constData(), R_OK | W_OK) != 0 &&
            errno == EACCES)
            return QStringLiteral("no permission on %1: add your user to the dialout group "
                                  "(sudo usermod -aG dialout $USER) and log in again")
                .arg(devicePath);
        return QStringLiteral("%1 could not be opened").arg(devicePath);
    case SioError::NotApplied:
    case SioError::BadArgument:
        return QStringLiteral("the device does not take these line settings");
    default:
        return QStringLiteral("the serial routines failed (%1)").arg(sioResult);
    }
}

QString UsbDescription(const QString &devicePath, const QString &sysRoot)
{
    const QString name = QFileInfo(QFileInfo(devicePath).canonicalFilePath()).fileName();
    if (name.isEmpty())
        return {};
    const QString device = QFileInfo(sysRoot + QLatin1Char('/') + name + QStringLiteral("/device"))
                               .canonicalFilePath();
    if (device.isEmpty())
        return {};
    QDir dir(device);
    for (int depth = 0; depth < 4 && !dir.isRoot() && dir.exists(); ++depth, dir.cdUp()) {
        const QString product = FirstLine(dir.filePath(QStringLiteral("product")));
        if (product.isEmpty())
            continue;
        const QString maker = FirstLine(dir.filePath(QStringLiteral("manufacturer")));
        return maker.isEmpty() ? product : maker + QLatin1Char(' ') + product;
    }
    return {};
}
