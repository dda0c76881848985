#include "commands.h"
#include "exitcodes.h"

#include "serial/portlock.h"
#include "serial/posixserial.h"

#include <QJsonArray>

int RunPorts(Runner &runner)
{
    const PortMap map = PortMap::fromUserSettings();
    PosixSerialRoutines routines(map);
    Result result;
    result.columns = QStringList{QStringLiteral("port"), QStringLiteral("device"),
                                 QStringLiteral("description"), QStringLiteral("state")};
    QJsonArray ports;
    for (const auto &[number, device] : map.devices()) {
        const int32_t opened = routines.sio_open(number);
        routines.sio_close(number);
        const QString state =
            opened == 0 ? QStringLiteral("free")
                        : OpenFailureText(opened, device, PortLock::DefaultLockDirectory());
        const QString name = QStringLiteral("COM%1").arg(number);
        const QString description = UsbDescription(device);
        result.rows.push_back(
            {name, device, description.isEmpty() ? kMissingText : description, state});
        ports.append(QJsonObject{{QStringLiteral("port"), name},
                                 {QStringLiteral("device"), device},
                                 {QStringLiteral("description"), description},
                                 {QStringLiteral("state"), state}});
    }
    result.json[QStringLiteral("command")] = QStringLiteral("ports");
    result.json[QStringLiteral("ports")] = ports;
    runner.Print(result);
    return ExitCode::Done;
}
