// The krt660 command line as typed values: which value is refused first,
// with which line and exit code, and what the accepted ones mean.
#include "cli/options.h"

#include <QTest>

#include <sstream>
#include <string>
#include <vector>

namespace {

// The result of one ParseCommandLine call: its return value, what it wrote to each stream, and the
// Options it filled. Only valuesAsTyped reads the options.
struct Parsed {
    // The rows below expect 2 for a refused command line, 0 after --help or --version, and -1 when
    // every value was accepted and the command would go on to run.
    int exitCode = 0;
    std::string out;
    std::string err;
    Options options;
};

// Splits the test's argument text at spaces, dropping empty pieces, so no single argument can hold
// a space. The two-character word '' stands for an empty argument, as a shell passes for a quoted
// unset variable. For example, "-p '' read temps" becomes krt660, -p, an empty string, read and
// temps.
Parsed Parse(const QString &arguments)
{
    // The program name comes first, so the parser sees the typed words from index 1, as in a real
    // argv.
    std::vector<std::string> words{"krt660"};
    for (const QString &word : arguments.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        words.push_back(word == QLatin1String("''") ? std::string() : word.toStdString());
    // The pointers are taken only after words is complete, because growing the vector can move its
    // strings and leave earlier c_str() pointers dangling. words outlives the ParseCommandLine
    // call below, so every pointer stays valid while it is read. No terminating null pointer is
    // added; the count passed as argc bounds what is read.
    std::vector<const char *> argv;
    for (const std::string &word : words)
        argv.push_back(word.c_str());
    Parsed parsed;
    // Separate streams let each test compare stdout and stderr on their own instead of reading the
    // process's real streams.
    std::ostringstream out;
    std::ostringstream err;
    parsed.exitCode =
        ParseCommandLine(static_cast<int>(argv.size()), argv.data(), parsed.options, out, err);
    parsed.out = out.str();
    parsed.err = err.str();
    return parsed;
}

// Formats an optional line setting as code/PC value/text, or "none" when it was not given. For
// example, --to-baud 57600 gives "10/57600/57600".
QString SettingText(const std::optional<SettingChange> &setting)
{
    if (!setting)
        return QStringLiteral("none");
    return QStringLiteral("%1/%2/%3").arg(setting->code).arg(setting->pcValue).arg(setting->text);
}

// Joins the rates with commas and no spaces, so an empty list gives an empty string.
QString RatesText(const std::vector<int32_t> &rates)
{
    QStringList texts;
    for (const int32_t rate : rates)
        texts << QString::number(rate);
    return texts.join(QLatin1Char(','));
}

// The value of one field, as text, for the table of accepted values.
QString FieldText(const Options &o, const QString &field)
{
    // Lists the target stations with spaces, then appends " broadcast" when --broadcast was
    // accepted. So "write b all 3900 --broadcast" gives "0 broadcast".
    if (field == QLatin1String("stations")) {
        QStringList stations;
        for (const int station : o.line.stations.value)
            stations << QString::number(station);
        return stations.join(QLatin1Char(' ')) + (o.line.broadcast ? " broadcast" : "");
    }
    // Gives an empty string when no probe stations are set, which is what the default scan row
    // expects.
    if (field == QLatin1String("scan stations")) {
        QStringList stations;
        for (const int station : o.scanStations.value)
            stations << QString::number(station);
        return stations.join(QLatin1Char(' '));
    }
    // Prints the time-out in ms, then whether it was typed. The rows expect "1000 0" for the
    // default and "250 1" for --timeout 250.
    if (field == QLatin1String("timeout"))
        return QStringLiteral("%1 %2").arg(o.line.timeoutMs.value).arg(o.line.timeoutGiven);
    // The rate is optional, so "none" tells an omitted -b apart from any real rate.
    if (field == QLatin1String("baud"))
        return o.line.baud.value ? QString::number(*o.line.baud.value) : QStringLiteral("none");
    // Shows the port as normalised by the parser: the rows expect "-p com5" to give "COM5".
    if (field == QLatin1String("port"))
        return o.line.port.value ? o.line.port.value->label : QStringLiteral("none");
    // Shows the channel, then the 16-bit word that would be written. "ALL" is expected to give
    // channel 0, and offsets are expected in hundredths, with negatives wrapped to unsigned.
    if (field == QLatin1String("channel word"))
        return QStringLiteral("%1 %2").arg(o.channel.value).arg(o.word.value);
    // The band ends are in hundredths of a degree: the default 24.95 to 25.05 °C shows as
    // "2495:2505".
    if (field == QLatin1String("band"))
        return QStringLiteral("%1:%2").arg(o.band.value.low).arg(o.band.value.high);
    // Always shows stop bits, then parity, then rate, whatever order they were typed in, with
    // "none" for each setting left out.
    if (field == QLatin1String("line changes"))
        return QStringList{SettingText(o.toStop.value), SettingText(o.toParity.value),
                           SettingText(o.toBaud.value)}
            .join(QLatin1Char(' '));
    if (field == QLatin1String("scan ports")) {
        QStringList ports;
        for (const PortChoice &port : o.scanPorts.value)
            ports << port.label;
        return ports.join(QLatin1Char(' '));
    }
    if (field == QLatin1String("scan rates"))
        return RatesText(o.scanRates.value);
    if (field == QLatin1String("interval count"))
        return QStringLiteral("%1 %2").arg(o.intervalSeconds.value).arg(o.count.value);
    // An unknown field name gives text that no expected value holds, so a typo in the data table
    // fails its row instead of passing it.
    return QStringLiteral("no field %1").arg(field);
}

// The current row's arguments are refused with its message: exit 2,
// nothing on stdout.
void CheckRefused()
{
    // QFETCH reads the current row, so this helper works only when called from a test function
    // whose _data table has the columns arguments and message. All three refusal tests share it.
    QFETCH(QString, arguments);
    QFETCH(QString, message);

    const Parsed parsed = Parse(arguments);

    // The whole message must match exactly, including the "krt660: " prefix and the trailing
    // newline, so any change in wording breaks the matching row.
    QCOMPARE(QString::fromStdString(parsed.err), message);
    QCOMPARE(parsed.exitCode, 2);
    // A refusal must print nothing on stdout, so output piped elsewhere never gets half a result.
    QCOMPARE(parsed.out, std::string());
}

} // namespace

// QtTest runs each slot once per row of the table that the matching _data slot builds first.
class tst_CliOptions : public QObject {
    Q_OBJECT

private slots:
    // Each row holds at least two bad values, with the one checked later usually typed first. The
    // row therefore fixes which check comes first, not which value appears first on the line.
    void firstRefusalWins_data();
    void firstRefusalWins();
    // These values fit the module's word but are refused unless --force is given.
    void implausibleValuesRefused_data();
    void implausibleValuesRefused();
    // These rows cover empty values and options that the chosen command has no use for.
    void meaninglessArgumentsRefused_data();
    void meaninglessArgumentsRefused();
    // These rows cover accepted command lines and the value each one leaves in Options.
    void valuesAsTyped_data();
    void valuesAsTyped();
    // These rows show that help, version, a missing or unknown command, and an unknown option win
    // over any bad value.
    void commandLineErrorsComeBeforeValues_data();
    void commandLineErrorsComeBeforeValues();
};

// Taken together, these rows give the checking order: --format, -a, --parity, --stop, --timeout,
// --retries, -b, the port, then the command's own values.
void tst_CliOptions::firstRefusalWins_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("message");

    QTest::newRow("format before -a")
        << "--format xml -a 300 read b"
        << "krt660: --format \"xml\" is not a format (table, json or csv)\n";
    // -a is typed after the command but is still checked before --parity, so where an option
    // stands on the line does not change the order.
    QTest::newRow("-a before --parity, given after the command")
        << "--parity mark read b -a x"
        << "krt660: -a \"x\": \"x\" is not a station address (0 to 247) or a range A-B of them\n";
    QTest::newRow("--parity before --stop")
        << "--stop 3 --parity mark read b"
        << "krt660: --parity \"mark\" is not a parity (none, odd or even)\n";
    QTest::newRow("--stop before --timeout")
        << "--timeout 0 --stop 1.5 read b"
        << "krt660: --stop \"1.5\" is not a number of stop bits (1 or 2)\n";
    QTest::newRow("--timeout before --retries")
        << "--retries 101 --timeout 600001 read b"
        << "krt660: --timeout \"600001\" is out of range (1 to 600000)\n";
    // --retries is refused before -b 7, and 7 is itself no rate the line can set.
    QTest::newRow("--retries before -b") << "-b 7 --retries -1 read b"
                                         << "krt660: --retries \"-1\" is out of range (0 to 100)\n";
    // tty0 is neither COMn nor an absolute path, but the bad rate is reported first.
    QTest::newRow("-b before the port")
        << "-p tty0 -b 250000 read b"
        << "krt660: -b \"250000\" is not a rate the serial line can set (300 600 1200 2400 4800 "
           "9600 19200 38400 57600 115200 ...)\n";
    // COM numbers stop at 100, so COM101 is refused by the port check.
    QTest::newRow("port before the command's values")
        << "-p COM101 write b 9 x"
        << "krt660: -p \"COM101\" is not a port (COM1 to COM100, or an absolute device path)\n";
    // /dev/null passes the port check. Channel 0 is refused before the value "x", even though
    // "all" is expected to give channel 0 internally.
    QTest::newRow("channel before value") << "-p /dev/null write offset 0 x"
                                          << "krt660: channel \"0\" is not 1 to 8 or all\n";
    // Under the ports command, the bad format wins over the bad -a and over the refusal of -p and
    // -a that ports makes when those are given on their own.
    QTest::newRow("ports: only the format counts") << "--format xml -a 300 -p tty0 ports"
                                                   << "krt660: --format \"xml\" is not a format "
                                                      "(table, json or csv)\n";
    // Each list item is checked and named with "item"; the port list is checked before the rate
    // list, and 7 is itself a bad rate.
    QTest::newRow("scan: its port list before its rates")
        << "scan --bauds 7 --ports /dev/null,COM0"
        << "krt660: --ports item \"COM0\" is not a port (COM1 to COM100, or an absolute device "
           "path)\n";
    // A trailing comma gives an empty last item, and that item is refused on its own.
    QTest::newRow("scan: a rate of the list")
        << "scan --bauds 9600,"
        << "krt660: --bauds item \"\" is not a rate the serial line can set (300 600 1200 2400 "
           "4800 9600 19200 38400 57600 115200 ...)\n";
    // Parse turns '' into an empty argument, and the option is named in the message.
    QTest::newRow("write line: an empty setting is refused by name")
        << "-p /dev/null write line --to-baud ''"
        << "krt660: --to-baud \"\" is empty (an unset variable?): give --to-baud R, or leave "
           "--to-baud out\n";
    // --to-stop accepts 1.5 where --stop does not. The check order here is stop bits, then parity,
    // then rate, the reverse of the typed order.
    QTest::newRow("write line: stop bits before parity before rate")
        << "-p /dev/null write line --to-baud 43000 --to-parity mark --to-stop 3"
        << "krt660: --to-stop \"3\" is not 1, 1.5 or 2\n";
    QTest::newRow("write line: parity before rate")
        << "-p /dev/null write line --to-baud 43000 --to-parity mark"
        << "krt660: --to-parity \"mark\" is not a parity (none, odd or even)\n";
    // A module rate must be written exactly as in the module's list, so a leading plus sign is
    // refused.
    QTest::newRow("write line: a rate as the module's list writes it")
        << "-p /dev/null write line --to-baud +9600"
        << "krt660: --to-baud \"+9600\" is not a rate of the module (600 1200 2400 4800 9600 "
           "19200 38400 56000 57600 115200)\n";
    // 56000 is in the module's list but not in the PC's, so it is refused whether or not --follow
    // is given.
    QTest::newRow("write line: a rate the PC cannot set, with or without --follow")
        << "-p /dev/null write line --follow --to-baud 56000"
        << "krt660: --to-baud \"56000\": the PC's serial line cannot be set to 56000 bit/s, so "
           "the module would be left out of reach\n";
    // The interval is checked before the count; 86400 s is one day.
    QTest::newRow("watch: interval before count")
        << "-p /dev/null watch --count -1 --interval 86401"
        << "krt660: --interval \"86401\" is not a number of seconds (above 0 to 86400)\n";
    QTest::newRow("watch: count") << "-p /dev/null watch --count 1000000001"
                                  << "krt660: --count \"1000000001\" is out of range (0 to "
                                     "1000000000)\n";
    QTest::newRow("records: a verdict") << "records --verdict maybe"
                                        << "krt660: --verdict \"maybe\" is not pass or fail\n";
    // A single number is refused; the limits match hundredths held in a signed 16-bit word, -32768
    // to 32767.
    QTest::newRow("check: band of one end")
        << "-p /dev/null check --band 25"
        << "krt660: --band \"25\" is not LOW:HIGH in degC with LOW <= HIGH (-327.68 to 327.67)\n";
    // Numbers are read as decimal only: 0x10 is refused, and a leading zero is expected to give
    // decimal too.
    QTest::newRow("numbers are decimal")
        << "-p /dev/null -a 0x10 read b"
        << "krt660: -a \"0x10\": \"0x10\" is not a station address (0 to 247) or a range A-B of "
           "them\n";
    // In a list, the message quotes the whole argument and then the item that failed.
    QTest::newRow("station list: past the last address")
        << "-p /dev/null -a 1,248 read b"
        << "krt660: -a \"1,248\": \"248\" is not a station address (0 to 247) or a range A-B of "
           "them\n";
    QTest::newRow("station list: an empty item")
        << "-p /dev/null -a 1,,3 read b"
        << "krt660: -a \"1,,3\": \"\" is not a station address (0 to 247) or a range A-B of "
           "them\n";
    QTest::newRow("station list: a range with one end")
        << "-p /dev/null -a 5- read b"
        << "krt660: -a \"5-\": \"5-\" is not a station address (0 to 247) or a range A-B of "
           "them\n";
    // A range running downwards is refused, and the message suggests the reversed form.
    QTest::newRow("station list: a range downwards")
        << "-p /dev/null -a 9-5 check"
        << "krt660: -a \"9-5\": \"9-5\" runs downwards (write 5-9)\n";
    // Duplicates are found after ranges are expanded: 1-4 already holds 3.
    QTest::newRow("station list: a station twice")
        << "-p /dev/null -a 1-4,3 read temps"
        << "krt660: -a \"1-4,3\" names station 3 twice\n";
    // Station 0 cannot be mixed with single stations in one list.
    QTest::newRow("station list: broadcast with single stations")
        << "-p /dev/null -a 0,1 read temps"
        << "krt660: -a \"0,1\" lists 0 (broadcast, every module) with single stations\n";
    // Probe addresses start at 1, so a range that includes 0 is refused whole.
    QTest::newRow("scan: broadcast is not a station to probe")
        << "scan --addresses 0-247"
        << "krt660: --addresses \"0-247\": \"0-247\" is not a station address (1 to 247) or a "
           "range A-B of them\n";
    // A write needs exactly one target, and the message gives the count of stations listed.
    QTest::newRow("write: to one station") << "-p /dev/null -a 1,2 write b 1 3950"
                                           << "krt660: a write goes to one station; -a lists 2\n";
    // With no -a the station defaults to 0, so a write without --broadcast is refused; "all" here
    // is the channel, not the station.
    QTest::newRow("write: to broadcast without --broadcast")
        << "-p /dev/null write offset all 0"
        << "krt660: a write to station 0 (broadcast) is carried out by every module on the "
           "line: give a station with -a, or --broadcast to write them all\n";
    QTest::newRow("write address: to broadcast without --broadcast")
        << "-p /dev/null -a 0 write address 5"
        << "krt660: write address to station 0 (broadcast) readdresses every module on the "
           "line: give the module's own station with -a, or --broadcast when it is the only one "
           "connected\n";
    // The new address is checked before the broadcast target refusal that would otherwise apply
    // with no -a.
    QTest::newRow("write address: its value first")
        << "-p /dev/null write address 0"
        << "krt660: station address \"0\" is out of range (1 to 247)\n";
    // 65536 is one past the largest unsigned 16-bit value, so no --force lifts this limit.
    QTest::newRow("B value past a word")
        << "-p /dev/null write b 1 65536"
        << "krt660: B value \"65536\" is out of range (1 to 65535): the module keeps a B value "
           "as an unsigned 16-bit number, and a thermistor's B is above 0\n";
    QTest::newRow("B value negative")
        << "-a 1 write b 1 -5"
        << "krt660: B value \"-5\" is out of range (1 to 65535): the module keeps a B value as "
           "an unsigned 16-bit number, and a thermistor's B is above 0\n";
    // With no -a, the range check on the value comes before the refusal to write to broadcast.
    QTest::newRow("B value 0, before the station")
        << "write b all 0"
        << "krt660: B value \"0\" is out of range (1 to 65535): the module keeps a B value as "
           "an unsigned 16-bit number, and a thermistor's B is above 0\n";
    QTest::newRow("B value with a fraction")
        << "-a 1 write b 2 3950.5"
        << "krt660: B value \"3950.5\" is not a whole number (1 to 65535): the module keeps a B "
           "value as an unsigned 16-bit number, and a thermistor's B is above 0\n";
    // The word range is checked before the ±10.00 limit, and --force does not lift it.
    QTest::newRow("offset past a word, before its limit")
        << "-a 1 write offset 1 327.68 --force"
        << "krt660: offset \"327.68\" is not a number in range (-327.68 to 327.67)\n";
    // Offsets beyond ±10.00 °C are refused unless --force is given.
    QTest::newRow("offset above 10.00 without --force")
        << "-a 1 write offset 3 10.01"
        << "krt660: offset 10.01 °C is beyond -10.00 to +10.00 °C, the range the console gives "
           "for an offset: a larger one is more likely a typing error than a calibration; give "
           "--force to write it anyway\n";
    // The message shows the value with two decimals (-12.5 as -12.50), and this check comes before
    // the station check.
    QTest::newRow("offset below -10.00, before the station")
        << "write offset all -12.5"
        << "krt660: offset -12.50 °C is beyond -10.00 to +10.00 °C, the range the console gives "
           "for an offset: a larger one is more likely a typing error than a calibration; give "
           "--force to write it anyway\n";
}

void tst_CliOptions::meaninglessArgumentsRefused_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("message");

    // Builds the shared empty-value message. The one %1 fills every place the option name appears,
    // and %2 names the kind of value it takes.
    const auto empty = [](const char *option, const char *type) {
        return QStringLiteral("krt660: %1 \"\" is empty (an unset variable?): give %1 %2, or "
                              "leave %1 out\n")
            .arg(QLatin1String(option), QLatin1String(type));
    };
    QTest::newRow("empty port") << "-p '' read temps" << empty("-p", "PORT");
    // The long name --port is reported under its short name -p.
    QTest::newRow("empty port, long name") << "--port '' -a 1 check" << empty("-p", "PORT");
    QTest::newRow("empty rate") << "-p /dev/null -b '' read b" << empty("-b", "RATE");
    QTest::newRow("empty station") << "-p /dev/null -a '' read b" << empty("-a", "ADDRESS");
    QTest::newRow("empty parity") << "-p /dev/null --parity '' read b" << empty("--parity", "P");
    QTest::newRow("empty stop bits") << "-p /dev/null --stop '' read b" << empty("--stop", "S");
    QTest::newRow("empty time-out")
        << "-p /dev/null --timeout '' read b" << empty("--timeout", "MS");
    QTest::newRow("empty retries") << "-p /dev/null --retries '' read b" << empty("--retries", "N");
    // --bom and --no-bom are refused unless CSV is written, either with --format csv or with watch
    // --csv FILE.
    QTest::newRow("--bom without CSV")
        << "--bom -p /dev/null read temps"
        << "krt660: --bom goes with the CSV the tool writes: --format csv, or watch --csv FILE\n";
    QTest::newRow("--no-bom with watch's table alone")
        << "-p /dev/null watch --no-bom"
        << "krt660: --no-bom goes with the CSV the tool writes: --format csv, or watch --csv "
           "FILE\n";
    // Giving both is refused even when CSV output is chosen.
    QTest::newRow("--bom and --no-bom")
        << "--bom --no-bom --format csv -p /dev/null read temps"
        << "krt660: --bom and --no-bom contradict each other: give one\n";
    QTest::newRow("empty records URL")
        << "-p /dev/null -a 1 check --records ''" << empty("--records", "URL");
    QTest::newRow("empty serial") << "-p /dev/null -a 1 check --serial ''"
                                  << empty("--serial", "TEXT");
    QTest::newRow("empty band") << "-p /dev/null check --band ''" << empty("--band", "LOW:HIGH");
    QTest::newRow("empty CSV file") << "-p /dev/null watch --csv ''" << empty("--csv", "FILE");
    QTest::newRow("empty interval")
        << "-p /dev/null watch --interval ''" << empty("--interval", "S");
    QTest::newRow("empty scan ports") << "scan --ports ''" << empty("--ports", "LIST");
    QTest::newRow("empty scan rates") << "scan --bauds ''" << empty("--bauds", "LIST");
    QTest::newRow("empty records filter") << "records --module ''" << empty("--module", "ID");
    // An empty value is caught after the command too, not only before it.
    QTest::newRow("empty port after the command") << "read temps -p ''" << empty("-p", "PORT");

    // ports refuses -p and -a, because it opens no port.
    QTest::newRow("ports: a port")
        << "-p /dev/null ports"
        << "krt660: ports does not use -p: it lists every port and opens none\n";
    QTest::newRow("ports: stations") << "ports -a 1"
                                     << "krt660: ports does not use -a: it lists every port and "
                                        "opens none\n";
    // records refuses -p and --timeout, because it talks to no module.
    QTest::newRow("records: a port") << "-p /dev/null records"
                                     << "krt660: records does not use -p: it talks to no module\n";
    QTest::newRow("records: a time-out")
        << "--timeout 100 records"
        << "krt660: records does not use --timeout: it talks to no module\n";
    // scan refuses -b, -a and --parity, and points to its own --bauds and --addresses instead.
    QTest::newRow("scan: a rate")
        << "-p /dev/null -b 9600 scan"
        << "krt660: scan does not use -b: give the rates to try with --bauds\n";
    QTest::newRow("scan: a station")
        << "-p /dev/null -a 1 scan"
        << "krt660: scan does not use -a: give the stations to probe with --addresses\n";
    QTest::newRow("scan: parity")
        << "--parity even scan"
        << "krt660: scan does not use --parity: it tries every parity and number of stop bits\n";
    // The port can come from -p or from --ports, but giving both is refused.
    QTest::newRow("scan: a port twice")
        << "-p /dev/null scan --ports COM2"
        << "krt660: scan takes its port from -p or its ports from --ports, not both\n";
    // A port given with -p is still checked for form under scan.
    QTest::newRow("scan: -p checked")
        << "-p tty0 scan"
        << "krt660: -p \"tty0\" is not a port (COM1 to COM100, or an absolute device path)\n";
    // --broadcast is refused for commands that write nothing.
    QTest::newRow("read: broadcast writes")
        << "-p /dev/null --broadcast read temps"
        << "krt660: read temps does not use --broadcast: it allows writes to station 0, and this "
           "command writes nothing\n";
    // --records is accepted only by check, calibrate and records.
    QTest::newRow("watch: records")
        << "-p /dev/null --records sqlite:///tmp/x.sqlite watch"
        << "krt660: watch does not use --records: only check, calibrate and records keep or read "
           "records\n";
    QTest::newRow("write: records")
        << "-p /dev/null -a 1 --records sqlite:///tmp/x.sqlite write b 1 3950"
        << "krt660: write b does not use --records: only check, calibrate and records keep or "
           "read records\n";
}

void tst_CliOptions::implausibleValuesRefused_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("message");

    // The plausible B range is 1000 to 10000 K; the rows for 1000 and 10000 in valuesAsTyped show
    // that both ends are accepted.
    const auto b = [](const char *value) {
        return QStringLiteral("krt660: B value %1 is outside 1000 to 10000 K, where the B values "
                              "of NTC thermistors lie: more likely a typing error than a sensor; "
                              "give --force to write it anyway\n")
            .arg(QLatin1String(value));
    };
    // Values with a digit missing or a digit too many fall outside the plausible range, and so do
    // 999 and 10001 at its edges.
    QTest::newRow("B value 395, a digit short") << "-a 1 write b 1 395" << b("395");
    QTest::newRow("B value 999") << "-a 1 write b all 999" << b("999");
    QTest::newRow("B value 10001") << "-a 1 write b 8 10001" << b("10001");
    QTest::newRow("B value 39500, a digit too many") << "-a 1 write b 2 39500" << b("39500");
    // With no -a, the plausibility check comes before the refusal to write to broadcast.
    QTest::newRow("B value before the station") << "write b 2 1" << b("1");
    // More than two decimals is refused without --force, and the message shows the value the
    // module would get in hundredths.
    QTest::newRow("offset 10.001")
        << "-a 1 write offset 1 10.001"
        << "krt660: offset \"10.001\" has more than two decimals: the module keeps hundredths of "
           "a degree and would get 10.00 °C; give --force to write it rounded\n";
    // The rounding here is expected to give -0.16 for -0.155.
    QTest::newRow("offset -0.155")
        << "-a 1 write offset all -0.155"
        << "krt660: offset \"-0.155\" has more than two decimals: the module keeps hundredths of "
           "a degree and would get -0.16 °C; give --force to write it rounded\n";
    QTest::newRow("offset 1.0001, before the station")
        << "write offset 3 1.0001"
        << "krt660: offset \"1.0001\" has more than two decimals: the module keeps hundredths of "
           "a degree and would get 1.00 °C; give --force to write it rounded\n";
}

// Reads the current row from implausibleValuesRefused_data.
void tst_CliOptions::implausibleValuesRefused()
{
    CheckRefused();
}

// Reads the current row from meaninglessArgumentsRefused_data.
void tst_CliOptions::meaninglessArgumentsRefused()
{
    CheckRefused();
}

// Reads the current row from firstRefusalWins_data.
void tst_CliOptions::firstRefusalWins()
{
    CheckRefused();
}

// Each field name must be one that FieldText knows.
void tst_CliOptions::valuesAsTyped_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");

    // 010 is read as ten, not as octal eight.
    QTest::newRow("leading zero is not octal") << "-a 010 read b"
                                               << "stations"
                                               << "10";
    // With no -a, the target is station 0.
    QTest::newRow("broadcast by default") << "read b"
                                          << "stations"
                                          << "0";
    // Stations keep their typed order, and each range is expanded in place.
    QTest::newRow("station list in the order given") << "-a 7,1-3,247 read temps"
                                                     << "stations"
                                                     << "7 1 2 3 247";
    QTest::newRow("a range of one") << "check -a 5-5"
                                    << "stations"
                                    << "5";
    // --broadcast is accepted after the command as well.
    QTest::newRow("broadcast write asked for") << "write b all 3900 --broadcast"
                                               << "stations"
                                               << "0 broadcast";
    // scan with no --addresses leaves the probe list empty, which the row name reads as a single
    // broadcast probe.
    QTest::newRow("scan: one broadcast probe by default") << "scan"
                                                          << "scan stations"
                                                          << "";
    QTest::newRow("scan: stations to probe") << "scan --addresses 1-3,9"
                                             << "scan stations"
                                             << "1 2 3 9";
    // When --timeout is omitted, the time-out is 1000 ms and is marked as not given.
    QTest::newRow("time-out left at its default") << "read b"
                                                  << "timeout"
                                                  << "1000 0";
    QTest::newRow("time-out given after the command") << "read b --timeout 250"
                                                      << "timeout"
                                                      << "250 1";
    QTest::newRow("rate") << "-b 19200 read b"
                          << "baud"
                          << "19200";
    QTest::newRow("COM port in any case") << "-p com5 read b"
                                          << "port"
                                          << "COM5";
    // "ALL" is accepted in any case and gives channel 0; 65535 is above the plausible B range, so
    // --force is needed.
    QTest::newRow("all channels, highest B value") << "-a 1 write b ALL 65535 --force"
                                                   << "channel word"
                                                   << "0 65535";
    // 40000 is kept as an unsigned word, not wrapped to a signed value.
    QTest::newRow("B value above a signed word") << "-a 1 write b 3 40000 --force"
                                                 << "channel word"
                                                 << "3 40000";
    QTest::newRow("lowest B value, forced") << "-a 1 write b 8 1 --force"
                                            << "channel word"
                                            << "8 1";
    // -10.00 °C is -1000 hundredths, and 65536 - 1000 = 64536 as an unsigned word.
    QTest::newRow("offset at its limit") << "-a 1 write offset 8 -10.00"
                                         << "channel word"
                                         << "8 64536";
    // --force may stand between the channel and the value; 12.5 °C becomes 1250 hundredths.
    QTest::newRow("offset past its limit, forced") << "-a 1 write offset 1 --force 12.5"
                                                   << "channel word"
                                                   << "1 1250";
    QTest::newRow("watch: a station list") << "-a 3,1-2 watch"
                                           << "stations"
                                           << "3 1 2";
    QTest::newRow("B values at the plausible ends") << "-a 1 write b 1 1000"
                                                    << "channel word"
                                                    << "1 1000";
    QTest::newRow("B value 10000") << "-a 1 write b 1 10000"
                                   << "channel word"
                                   << "1 10000";
    // 1.250 counts as hundredths, so the trailing zero is not refused as a third decimal: it gives
    // 125.
    QTest::newRow("offset: trailing zeros are still hundredths") << "-a 1 write offset 2 1.250"
                                                                 << "channel word"
                                                                 << "2 125";
    // With --force, 10.001 is rounded to 10.00 °C, which is 1000.
    QTest::newRow("offset: more decimals, forced, rounded") << "-a 1 write offset 2 10.001 --force"
                                                            << "channel word"
                                                            << "2 1000";
    // -0.15 °C is -15 hundredths, and 65536 - 15 = 65521.
    QTest::newRow("offset in hundredths") << "-a 1 write offset 2 -0.15"
                                          << "channel word"
                                          << "2 65521";
    // The default band is 24.95 to 25.05 °C.
    QTest::newRow("default band") << "check"
                                  << "band"
                                  << "2495:2505";
    // -0.5 and 25.1 become -50 and 2510 hundredths.
    QTest::newRow("band given") << "check --band -0.5:25.1"
                                << "band"
                                << "-50:2510";
    // The row expects stop 1.50 to keep its typed text, with code 1 and PC value 1. EVEN is
    // expected to become code 2 with text "even", and 57600 code 10.
    QTest::newRow("line settings: module codes, PC values, words as given")
        << "-a 1 write line --to-stop 1.50 --to-parity EVEN --to-baud 57600"
        << "line changes"
        << "1/1/1.50 2/2/even 10/57600/57600";
    // Settings left out stay unset and show as "none".
    QTest::newRow("one line setting") << "-a 1 write line --to-baud 57600"
                                      << "line changes"
                                      << "none none 10/57600/57600";
    QTest::newRow("scan: -p is its port") << "-p /dev/null scan"
                                          << "scan ports"
                                          << "/dev/null";
    QTest::newRow("scan: --ports its ports") << "scan --ports COM2,/dev/null"
                                             << "scan ports"
                                             << "COM2 /dev/null";
    // The default scan list leaves out 300 and 600, but --bauds still accepts 300.
    QTest::newRow("default scan rates") << "scan"
                                        << "scan rates"
                                        << "1200,2400,4800,9600,19200,38400,57600,115200";
    QTest::newRow("scan rates given") << "scan --bauds 300,115200"
                                      << "scan rates"
                                      << "300,115200";
    // The defaults are an interval of 1 s and a count of 0.
    QTest::newRow("watch defaults") << "watch"
                                    << "interval count"
                                    << "1 0";
    QTest::newRow("watch given") << "watch --interval 0.25 --count 3"
                                 << "interval count"
                                 << "0.25 3";
}

// A fully accepted line must leave stderr empty and return -1 before the field is compared.
void tst_CliOptions::valuesAsTyped()
{
    QFETCH(QString, arguments);
    QFETCH(QString, field);
    QFETCH(QString, value);

    const Parsed parsed = Parse(arguments);

    QCOMPARE(QString::fromStdString(parsed.err), QString());
    QCOMPARE(parsed.exitCode, -1);
    QCOMPARE(FieldText(parsed.options, field), value);
}

// outStart must begin stdout and errEnd must end stderr, so long help text need not be repeated in
// full.
void tst_CliOptions::commandLineErrorsComeBeforeValues_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("outStart");
    QTest::addColumn<QString>("errEnd");

    // --help wins over a bad format and a bad address, prints the command's help and exits 0.
    QTest::newRow("help of a command despite a bad value")
        << "--format xml -a 300 read temps --help" << 0 << "The eight live temperatures"
        << "";
    QTest::newRow("tool help despite a bad value")
        << "-b 7 --help" << 0 << "krt660: configure and check"
        << "";
    // With no command, the missing command is reported and the bad format is not.
    QTest::newRow("no command before a bad format")
        << "--format xml" << 2 << ""
        << "krt660: no command given; commands: read, write, ports, check, calibrate, records, "
           "scan, watch, raw (see "
           "krt660 --help)\n";
    // The unknown word is quoted, and the message lists the valid commands.
    QTest::newRow("unknown command named")
        << "-p COM1 raed temps" << 2 << ""
        << "krt660: unknown command \"raed\"; commands: read, write, ports, check, calibrate, "
           "records, scan, watch, raw "
           "(see krt660 --help)\n";
    // An unknown read subcommand is reported before the bad -a 300.
    QTest::newRow("unknown read command named")
        << "read tmps -a 300" << 2 << ""
        << "krt660: unknown command \"read tmps\"; read commands: temps, res, b, offsets, "
           "settings (see krt660 --help)\n";
    QTest::newRow("write without its command")
        << "-a 1 write" << 2 << ""
        << "krt660: no command given; write commands: b, offset, address, line (see krt660 "
           "--help)\n";
    // A missing value is reported as a required VALUE, not as a missing command.
    QTest::newRow("a missing value is not a missing command")
        << "-a 1 write b 3" << 2 << ""
        << "krt660: VALUE is required (see krt660 --help)\n";
    // --version wins over the bad -a 300 and exits 0.
    QTest::newRow("version despite a bad value") << "-a 300 --version" << 0 << "krt660 1.1.0\n"
                                                 << "";
    // The unknown option is reported with the command it was given to, before the bad address.
    QTest::newRow("unknown option before a bad address")
        << "-a 300 --bogus read b" << 2 << ""
        << "krt660: read b does not take --bogus (see krt660 read b --help)\n";
    // An option that belongs to another command is refused as unknown here, quoted together with
    // its value.
    QTest::newRow("another command's option, named with the command")
        << "-a 1 read temps --band 24:26" << 2 << ""
        << "krt660: read temps does not take --band 24:26 (see krt660 read temps --help)\n";
}

// stdout and stderr are matched only at the start or the end, with the text printed on failure.
void tst_CliOptions::commandLineErrorsComeBeforeValues()
{
    QFETCH(QString, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, outStart);
    QFETCH(QString, errEnd);

    const Parsed parsed = Parse(arguments);

    QCOMPARE(parsed.exitCode, exitCode);
    // An empty outStart matches any stdout.
    QVERIFY2(QString::fromStdString(parsed.out).startsWith(outStart), parsed.out.c_str());
    QVERIFY2(QString::fromStdString(parsed.err).endsWith(errEnd), parsed.err.c_str());
    // endsWith with an empty string is always true, so this check is what makes an empty errEnd
    // mean no stderr at all.
    if (errEnd.isEmpty())
        QCOMPARE(parsed.err, std::string());
}

// Builds a main without a GUI application that runs every private slot of tst_CliOptions.
QTEST_GUILESS_MAIN(tst_CliOptions)
#include "tst_cli_options.moc"
