#include "argumentchecks.h"

#include <CLI/CLI.hpp>

namespace ArgumentChecks {

namespace {

// "-p" for "-p,--port": the short name where there is one, as the help and
// the other refusals name it.
QString OptionName(const CLI::Option &option)
{
    if (!option.get_snames().empty())
        return QStringLiteral("-") + QString::fromStdString(option.get_snames().front());
    return QStringLiteral("--") + QString::fromStdString(option.get_lnames().front());
}

QString EmptyValueRefusal(const CLI::Option &option)
{
    if (!option.nonpositional() || option.get_type_size_max() == 0)
        return {};
    for (const std::string &value : option.results()) {
        if (value.empty()) {
            const QString name = OptionName(option);
            return QStringLiteral("%1 \"\" is empty (an unset variable?): give %1 %2, or leave "
                                  "%1 out")
                .arg(name, QString::fromStdString(option.get_type_name()));
        }
    }
    return {};
}

QString FirstEmptyValue(const CLI::App &app)
{
    for (const CLI::Option *option : app.get_options()) {
        if (const QString refusal = EmptyValueRefusal(*option); !refusal.isEmpty())
            return refusal;
    }
    for (const CLI::App *command : app.get_subcommands()) {
        if (const QString refusal = FirstEmptyValue(*command); !refusal.isEmpty())
            return refusal;
    }
    return {};
}

bool Writes(Command command)
{
    return command == Command::WriteBValue || command == Command::WriteOffset ||
           command == Command::WriteAddress || command == Command::WriteLine ||
           command == Command::RawWrite;
}

bool KeepsOrReadsRecords(Command command)
{
    return command == Command::Check || command == Command::Calibrate ||
           command == Command::Records;
}

// Why `command` has no use for the option `name`; empty when it uses it.
QString UnusedBecause(Command command, const QString &name)
{
    const bool talksToOneLine =
        command != Command::Ports && command != Command::Records && command != Command::Scan;
    const bool lineOption = name == QLatin1String("-p") || name == QLatin1String("-b") ||
                            name == QLatin1String("-a") || name == QLatin1String("--parity") ||
                            name == QLatin1String("--stop") || name == QLatin1String("--timeout") ||
                            name == QLatin1String("--retries");
    if (command == Command::Scan) {
        if (name == QLatin1String("-b"))
            return QStringLiteral("give the rates to try with --bauds");
        if (name == QLatin1String("-a"))
            return QStringLiteral("give the stations to probe with --addresses");
        if (name == QLatin1String("--parity") || name == QLatin1String("--stop"))
            return QStringLiteral("it tries every parity and number of stop bits");
        if (lineOption)
            return {};
    }
    if (lineOption && !talksToOneLine)
        return command == Command::Ports ? QStringLiteral("it lists every port and opens none")
                                         : QStringLiteral("it talks to no module");
    if (name == QLatin1String("--broadcast") && !Writes(command) && command != Command::Calibrate)
        return QStringLiteral("it allows writes to station 0, and this command writes nothing");
    if (name == QLatin1String("--records") && !KeepsOrReadsRecords(command))
        return QStringLiteral("only check, calibrate and records keep or read records");
    return {};
}

} // namespace

QString CommandName(const CLI::App &app)
{
    QStringList words;
    for (const CLI::App *level = &app; !level->get_subcommands().empty();) {
        level = level->get_subcommands().front();
        words << QString::fromStdString(level->get_name());
    }
    return words.join(QLatin1Char(' '));
}

QString MeaninglessArgument(const CLI::App &app, Command command)
{
    for (const CLI::Option *option : app.get_options()) {
        if (option->count() == 0 || !option->nonpositional())
            continue;
        const QString name = OptionName(*option);
        if (const QString because = UnusedBecause(command, name); !because.isEmpty())
            return QStringLiteral("%1 does not use %2: %3").arg(CommandName(app), name, because);
    }
    return FirstEmptyValue(app);
}

QString ExtraWordsRefusal(const CLI::App &app)
{
    QStringList words;
    for (const std::string &word : app.remaining())
        words << QString::fromStdString(word);
    const QString command = CommandName(app);
    return QStringLiteral("%1 does not take %2 (see krt660 %1 --help)")
        .arg(command, words.join(QLatin1Char(' ')));
}

} // namespace ArgumentChecks
