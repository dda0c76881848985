#include "commands.h"
#include "exitcodes.h"

#include <QJsonArray>

int RunPorts(Runner &runner)
{
    Result result;
    result.columns = QStringList{QStringLiteral("port"), QStringLiteral("device"),
                                 QStringLiteral("description"), QStringLiteral("state")};
    QJsonArray ports;
    for (const PortListing &port : ListPorts()) {
        result.rows.push_back({port.port, port.device,
                               port.description.isEmpty() ? kMissingText : port.description,
                               port.state});
        ports.append(QJsonObject{{QStringLiteral("port"), port.port},
                                 {QStringLiteral("device"), port.device},
                                 {QStringLiteral("description"), port.description},
                                 {QStringLiteral("state"), port.state}});
    }
    result.json[QStringLiteral("command")] = QStringLiteral("ports");
    result.json[QStringLiteral("ports")] = ports;
    runner.Print(result);
    return ExitCode::Done;
}
