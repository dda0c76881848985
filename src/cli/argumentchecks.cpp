/*
 * Refuses arguments that parse but would mean nothing, each refusal given as a message and an
 * empty QString meaning none: options the chosen command does not use, options given an empty
 * value, words left over after parsing, record text holding control or format characters, and
 * serial numbers that do not fit the stations of -a. MeaninglessArgument judges use first and only
 * then walks the app and its subcommands for empty values. Checks that combine others return the
 * first refusal in a fixed order.
 */
#include "argumentchecks.h"

#include <CLI/CLI.hpp>

namespace ArgumentChecks {

namespace {

// "-p" for "-p,--port": the short name where there is one, as the help and
// the other refusals name it.
QString OptionName(const CLI::Option &option)
{
    // Otherwise the first long name with two dashes, so "--timeout" for an option with only a long
    // name; UnusedBecause compares against these exact forms.
    if (!option.get_snames().empty())
        return QStringLiteral("-") + QString::fromStdString(option.get_snames().front());
    return QStringLiteral("--") + QString::fromStdString(option.get_lnames().front());
}

QString EmptyValueRefusal(const CLI::Option &option)
{
    // Empty when the option is positional or is a flag taking no value (a maximum type size of 0);
    // otherwise the first empty value given refuses, naming the option and the type name CLI11
    // shows for it.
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
    // Depth first: this level's options before any subcommand's, so an empty top-level value is
    // reported ahead of one given to a subcommand.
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
    // Scan is judged apart: it takes -p, --timeout and --retries, but tries rates, stations,
    // parities and stop bits itself, so -b, -a, --parity and --stop are refused with the option to
    // use instead; the early empty return keeps the test below from refusing the line options scan
    // does take.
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
    // CLI11 lists only the subcommands chosen in the parse, so following the first at each level
    // gives the words as typed, e.g. "read temps"; empty when no subcommand was chosen.
    for (const CLI::App *level = &app; !level->get_subcommands().empty();) {
        level = level->get_subcommands().front();
        words << QString::fromStdString(level->get_name());
    }
    return words.join(QLatin1Char(' '));
}

QString MeaninglessArgument(const CLI::App &app, Command command)
{
    for (const CLI::Option *option : app.get_options()) {
        // Only options actually given and not positional are judged, and only those of `app`
        // itself, not of its subcommands; the first unused one in CLI11's option order wins, and
        // empty values are looked at only when no option is unused.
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
    // The words CLI11 left unparsed, e.g. "scan does not take foo bar (see krt660 scan --help)".
    for (const std::string &word : app.remaining())
        words << QString::fromStdString(word);
    const QString command = CommandName(app);
    return QStringLiteral("%1 does not take %2 (see krt660 %1 --help)")
        .arg(command, words.join(QLatin1Char(' ')));
}

namespace {

bool ControlOrFormat(char32_t code)
{
    switch (QChar::category(code)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return code < 0x20 || code == 0x7f;
    }
}

} // namespace

QString PlainTextRefusal(const QString &what, const QString &text)
{
    int position = 0;
    // Counts code points from 1, so a character beyond U+FFFF counts once; a tab as the third
    // character gives "U+0009, character 3".
    for (const char32_t code : text.toUcs4()) {
        ++position;
        if (ControlOrFormat(code))
            return QStringLiteral("%1 holds a control character (U+%2, character %3): a serial "
                                  "number, operator or reference is one line of plain text")
                .arg(what)
                .arg(static_cast<uint>(code), 4, 16, QLatin1Char('0'))
                .arg(position);
    }
    return {};
}

Checked<QStringList> SerialList(const QString &text)
{
    // split keeps empty parts, so "SN1,,SN2" refuses serial number 2, a trailing comma refuses the
    // last, and an empty text refuses serial number 1; the loop stops at the first refusal and the
    // split value is returned either way.
    Checked<QStringList> serials{text.split(QLatin1Char(',')), {}};
    for (int i = 0; i < serials.value.size() && serials.refusal.isEmpty(); ++i) {
        const QString what = QStringLiteral("--serials: serial number %1").arg(i + 1);
        serials.refusal = serials.value[i].isEmpty()
                              ? what + QStringLiteral(" is empty; give one per station of -a, "
                                                      "e.g. --serials SN1,SN2")
                              : PlainTextRefusal(what, serials.value[i]);
    }
    return serials;
}

namespace {

QString SerialCountRefusal(const Options &o)
{
    const auto stations = static_cast<qsizetype>(o.line.stations.value.size());
    // The checks run in order: both options, --serial with several stations, then a count that
    // differs, e.g. -a listing 3 stations with --serials A,B gives "2 serial number(s) for the 3
    // station(s)".
    if (!o.serials.value.isEmpty() && !o.serial.isEmpty())
        return QStringLiteral("give --serial (one station) or --serials (one per station), not "
                              "both");
    if (!o.serial.isEmpty() && stations > 1)
        return QStringLiteral("--serial names one module, and -a lists %1 stations: give one "
                              "serial number per station with --serials, e.g. --serials SN1,SN2")
            .arg(stations);
    if (!o.serials.value.isEmpty() && o.serials.value.size() != stations)
        return QStringLiteral("--serials gives %1 serial number(s) for the %2 station(s) of -a: "
                              "give one per station, in the order of -a")
            .arg(o.serials.value.size())
            .arg(stations);
    return {};
}

QString FirstNonEmpty(std::initializer_list<QString> refusals)
{
    for (const QString &refusal : refusals) {
        if (!refusal.isEmpty())
            return refusal;
    }
    return {};
}

} // namespace

QString RecordTextRefusal(const Options &o)
{
    // Every check is computed, and the first refusal in this order is returned, so a control
    // character in --serial is reported before a serial count that does not fit.
    return FirstNonEmpty({PlainTextRefusal(QStringLiteral("--serial"), o.serial), o.serials.refusal,
                          PlainTextRefusal(QStringLiteral("--operator"), o.operatorName),
                          PlainTextRefusal(QStringLiteral("--reference"), o.referenceThermometer),
                          SerialCountRefusal(o)});
}

} // namespace ArgumentChecks
