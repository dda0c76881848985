/*
 * Reads one line of the simulator's control language and answers it. execute splits the line into
 * words and handles the commands that concern the whole line or the fault switches. It hands
 * "station N ..." to atStation, which picks a module by its address; any other command goes to the
 * first module. executeOn then routes "dump" and "set". The set helpers check their words, change
 * one module or the shared FaultSwitches, and return ok() or error() lines, and dump reads a
 * module's registers back as text. All modules share one FaultSwitches, so a fault set through any
 * station acts on every module.
 */
#include "control.h"

#include "options.h"

#include <cmath>

namespace Sim {

namespace {

ControlCommands::Answer ok(QStringList lines = {})
{
    // The given lines come first and "ok" last, so a dump ends the way every other successful
    // command does.
    lines.append(QStringLiteral("ok"));
    return {lines, false};
}

ControlCommands::Answer error(const QString &message)
{
    return {{QStringLiteral("error: ") + message}, false};
}

QString celsiusText(const std::optional<double> &celsius)
{
    // A channel with no temperature is shown as "open"; otherwise two decimals, so 21.5 prints as
    // "21.50 degC".
    return celsius ? QString::number(*celsius, 'f', 2) + QStringLiteral(" degC")
                   : QStringLiteral("open");
}

QString registerText(const ModuleRegisters &registers, uint16_t address)
{
    // The register's word is read as signed, so 0xFFF6 shows as -10; an address the module cannot
    // read shows as 0.
    return QString::number(static_cast<int16_t>(registers.read(address).value_or(0)));
}

} // namespace

ControlCommands::Answer ControlCommands::execute(const QString &line)
{
    // simplified() collapses runs of white space and SkipEmptyParts drops empty words, so "  set
    // temp 1 20 " gives four words.
    const QStringList words = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // A blank line gets an Answer with no lines at all, not "ok".
    if (words.isEmpty())
        return {};
    const QString &command = words.first();
    if (command == QLatin1String("quit") && words.size() == 1)
        return {{QStringLiteral("ok")}, true};
    // Unplug and plug answer with no lines; only the action is returned, for the owner of the line
    // to carry out.
    if (command == QLatin1String("unplug") && words.size() == 1)
        return {{}, false, LineAction::Unplug};
    if (command == QLatin1String("plug") && words.size() == 1)
        return {{}, false, LineAction::Plug};
    if (command == QLatin1String("clear") && words.size() == 2 &&
        words.at(1) == QLatin1String("faults")) {
        m_faults.clear();
        return ok();
    }
    if (command == QLatin1String("station"))
        return atStation(words, line);
    // A command without a "station" prefix acts on the first module, so at least one module must
    // have been given.
    return executeOn(*m_modules.front(), words, line);
}

ControlCommands::Answer ControlCommands::executeOn(ModuleRegisters &module,
                                                   const QStringList &words, const QString &line)
{
    const QString &command = words.first();
    if (command == QLatin1String("dump") && words.size() == 1)
        return ok(dump(module));
    if (command == QLatin1String("set") && words.size() >= 2)
        return set(module, words);
    // The message quotes the whole simplified line, including any "station N" prefix, not just the
    // words left after it.
    return error(QStringLiteral("unknown command: %1").arg(line.simplified()));
}

ControlCommands::Answer ControlCommands::atStation(const QStringList &words, const QString &line)
{
    bool isNumber = false;
    // value() yields an empty string when the word is missing, so toInt fails instead of reading
    // past the list.
    const int station = words.value(1).toInt(&isNumber);
    if (words.size() < 3 || !isNumber)
        return error(QStringLiteral("use: station N set ...|dump"));
    // Modules are searched in order, so when two share an address the first one takes the command.
    for (ModuleRegisters *module : m_modules) {
        if (module->stationAddress() == station)
            return executeOn(*module, words.mid(2), line);
    }
    return error(QStringLiteral("no module at station %1").arg(words.at(1)));
}

ControlCommands::Answer ControlCommands::set(ModuleRegisters &module, const QStringList &words)
{
    const QString &what = words.at(1);
    if (what == QLatin1String("temp"))
        return setTemperature(module, words);
    if (what == QLatin1String("module-temp"))
        return setModuleTemperature(module, words);
    if (what == QLatin1String("drift"))
        return setDrift(module, words);
    // Faults and the extra reply gap live in the shared switches, so these two ignore the module
    // that was chosen.
    if (what == QLatin1String("fault"))
        return setFault(words);
    if (what == QLatin1String("extra-reply-gap-ms"))
        return setExtraReplyGap(words);
    return error(QStringLiteral("nothing to set called %1").arg(what));
}

ControlCommands::Answer ControlCommands::setTemperature(ModuleRegisters &module,
                                                        const QStringList &words)
{
    bool isNumber = false;
    const int channel = words.value(2).toInt(&isNumber);
    if (words.size() != 4 || !isNumber || channel < 1 || channel > ChannelCount)
        return error(QStringLiteral("use: set temp CH VALUE|open, CH from 1 to 8"));
    const auto celsius = parseSensorTemperature(words.at(3));
    if (!celsius)
        return error(QStringLiteral("temperature must be from %1 to %2 degC or open")
                         .arg(MinSensorCelsius)
                         .arg(MaxSensorCelsius));
    // Channels are numbered from 1 in commands and from 0 in the module, so CH 1 sets index 0.
    module.setSensorTemperature(channel - 1, *celsius);
    return ok();
}

ControlCommands::Answer ControlCommands::setModuleTemperature(ModuleRegisters &module,
                                                              const QStringList &words)
{
    if (words.size() != 3)
        return error(QStringLiteral("use: set module-temp VALUE|error"));
    // "error" sets no module temperature at all, as opposed to a number within range.
    if (words.at(2) == QLatin1String("error")) {
        module.setModuleTemperature(std::nullopt);
        return ok();
    }
    bool isNumber = false;
    const double celsius = words.at(2).toDouble(&isNumber);
    if (!isNumber || celsius < -100.0 || celsius > 200.0)
        return error(QStringLiteral("module temperature must be from -100 to 200 degC or error"));
    module.setModuleTemperature(celsius);
    return ok();
}

ControlCommands::Answer ControlCommands::setDrift(ModuleRegisters &module, const QStringList &words)
{
    bool channelIsNumber = false;
    bool stepIsNumber = false;
    const int channel = words.value(2).toInt(&channelIsNumber);
    // Both words are parsed before the size check; value() makes that harmless when they are
    // missing.
    const double step = words.value(3).toDouble(&stepIsNumber);
    if (words.size() != 4 || !channelIsNumber || channel < 1 || channel > ChannelCount ||
        !stepIsNumber || std::abs(step) > 10.0)
        return error(QStringLiteral("use: set drift CH DEGC, CH from 1 to 8, DEGC from -10 to 10"));
    module.setDrift(channel - 1, step);
    return ok();
}

ControlCommands::Answer ControlCommands::setFault(QStringList words)
{
    // "after N" at the end: the replies to let pass first.
    int after = 0;
    bool afterIsNumber = true;
    // The position "after" would have if the last two words are "after N". Requiring it to be at
    // least 3 keeps the fault name at index 2 from being taken for it. For "set fault drop-reply
    // after 3" this gives 3, so after becomes 3 and the words shrink to "set fault drop-reply".
    const int afterAt = static_cast<int>(words.size()) - 2;
    if (afterAt >= 3 && words.at(afterAt) == QLatin1String("after")) {
        after = words.at(afterAt + 1).toInt(&afterIsNumber);
        words = words.mid(0, afterAt);
    }
    const std::optional<Fault> fault = FaultSwitches::faultNamed(words.value(2));
    // afterIsNumber starts true, so a command without "after" passes. More than four words left
    // means extra words after the setting.
    if (!fault || words.size() > 4 || !afterIsNumber || after < 0)
        return error(QStringLiteral("use: set fault NAME [SETTING] [after N]; names: "
                                    "reply-delay-ms, split-reply-gap-ms, damage-crc, drop-reply, "
                                    "extra-reply, line-noise, cut-reply-after, exception-reply"));
    QString message;
    if (!m_faults.set(*fault, words.value(3), &message, after))
        return error(message);
    return ok();
}

ControlCommands::Answer ControlCommands::setExtraReplyGap(const QStringList &words)
{
    bool isNumber = false;
    const int ms = words.value(2).toInt(&isNumber);
    if (words.size() != 3 || !isNumber || ms < 0 || ms > 60000)
        return error(QStringLiteral("use: set extra-reply-gap-ms MS, MS from 0 to 60000"));
    m_faults.setExtraReplyGap(std::chrono::milliseconds(ms));
    return ok();
}

QStringList ControlCommands::dump(const ModuleRegisters &module) const
{
    const ModuleRegisters &r = module;
    QStringList lines;
    lines.append(QStringLiteral("station address %1").arg(r.stationAddress()));
    QString line = QStringLiteral("line %1").arg(describeLine(r.activeLine()));
    if (r.lineChangePending())
        line += QStringLiteral(", %1 after the echo").arg(describeLine(r.configuredLine()));
    lines.append(line);
    // The module temperature is printed signed, while the random number is printed as the raw
    // unsigned word.
    lines.append(QStringLiteral("module temperature %1 tenths, random number %2")
                     .arg(registerText(r, Reg::ModuleTemperature))
                     .arg(r.read(Reg::RandomNumber).value_or(0)));
    for (int i = 0; i < ChannelCount; ++i) {
        const ChannelState &channel = r.channel(i);
        // Per-channel registers sit in blocks with one register per channel, so channel i is at
        // the block's first address plus i.
        const auto at = [i](uint16_t first) { return static_cast<uint16_t>(first + i); };
        // The 32-bit resistance takes two registers per channel, with the high word first. For i =
        // 2, the words at Resistance32+4 and +5 hold, for example, 0x0001 and 0x86A0, which gives
        // 100000 ohm.
        const auto highWord = static_cast<uint16_t>(Reg::Resistance32 + 2 * i);
        const uint32_t ohms32 = uint32_t(r.read(highWord).value_or(0)) << 16 |
                                r.read(static_cast<uint16_t>(highWord + 1)).value_or(0);
        lines.append(QStringLiteral("CH%1 sensor %2, B %3, offset %4 hundredths: reads %5 / %6, "
                                    "%7 ohm (16-bit %8)")
                         .arg(i + 1)
                         .arg(celsiusText(channel.sensorCelsius))
                         .arg(channel.bValue)
                         .arg(channel.offsetHundredths)
                         .arg(registerText(r, at(Reg::TemperatureTenths)))
                         .arg(registerText(r, at(Reg::TemperatureHundredths)))
                         .arg(ohms32)
                         .arg(r.read(at(Reg::Resistance16)).value_or(0)));
    }
    lines.append(QStringLiteral("faults: %1, extra reply gap %2 ms")
                     .arg(m_faults.describe())
                     .arg(m_faults.extraReplyGap().count()));
    return lines;
}

} // namespace Sim
