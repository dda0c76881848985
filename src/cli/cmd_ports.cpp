/*
 * Lists the serial ports, each with what a trial open of it reported, both as a table and as one
 * JSON record per port. The open result is reduced to one word. A port that opened shows no
 * detail, and empty texts become null with the missing mark.
 */
#include "commands.h"
#include "exitcodes.h"

#include "serial/sioerror.h"

namespace {

// What a trial open says of a port, as one word for programs.
QString StateWord(int32_t openResult)
{
    // Zero is a successful open; any error code not named below reads as unavailable.
    switch (openResult) {
    case 0:
        return QStringLiteral("free");
    case SioError::InUse:
        return QStringLiteral("in use");
    case SioError::NoSuchPort:
        return QStringLiteral("absent");
    case SioError::NotADevice:
        return QStringLiteral("not serial");
    default:
        return QStringLiteral("unavailable");
    }
}

Cell TextOrNothing(const QString &text)
{
    // An empty text becomes JSON null with the missing mark, not an empty string.
    return text.isEmpty() ? Cell{QJsonValue::Null, kMissingText} : TextCell(text);
}

} // namespace

int RunPorts(Runner &runner)
{
    Result result;
    result.columns =
        QStringList{QStringLiteral("port"), QStringLiteral("device"), QStringLiteral("description"),
                    QStringLiteral("state"), QStringLiteral("detail")};
    for (const PortListing &port : ListPorts()) {
        const QString state = StateWord(port.openResult);
        const Cell description = TextOrNothing(port.description);
        // The state text is shown only for a port that failed to open.
        const Cell detail = TextOrNothing(port.openResult == 0 ? QString() : port.state);
        result.rows.push_back({port.port, port.device, description.text, state, detail.text});
        result.records.push_back({{QStringLiteral("command"), TextCell(QStringLiteral("ports"))},
                                  {QStringLiteral("port"), TextCell(port.port)},
                                  {QStringLiteral("device"), TextCell(port.device)},
                                  {QStringLiteral("description"), description},
                                  {QStringLiteral("state"), TextCell(state)},
                                  {QStringLiteral("detail"), detail}});
    }
    runner.Print(result);
    return ExitCode::Done;
}
