/*
 * Builds the command-line parser with CLI11 and fills Options from it. Each option's text is
 * turned by a Values, RawWords or ArgumentChecks converter into a Checked value that holds the
 * value or a refusal, so a bad value does not stop the parse but is reported after it.
 * ParseCommandLine then takes the first refusal in a fixed order: format, arguments the command
 * does not use, line options, the command's own values, then the byte-order mark options. That
 * refusal is printed with exit 2. The help text is assembled from fixed pieces and the host's
 * words, and a result of -1 means the run goes on.
 */
#include "options.h"

#include "argumentchecks.h"
#include "exitcodes.h"
#include "rawwords.h"
#include "systemwords.h"

#include "core/csvfile.h"
#include "core/linesettings.h"
#include "serial/global.h"

#include <CLI/CLI.hpp>
#include <limits>

namespace {

// These pieces form the main help's footer together with the host's words (ExamplesText). Each
// piece ends where the next one continues, so kRecordsKept stops in the middle of the exit-code
// list and the host's stop exit codes follow it directly.
const char *const kExamplesBefore = R"(
Examples:
  krt660 ports
  krt660 -p COM1 read temps --fine
)";

const char *const kExamplesAfter = R"(  krt660 -p COM2 -a 1 write b all 3950
  krt660 -p COM1 check --band 24.90:25.10 && echo PASS
  krt660 -p COM1 -a 1,3,5-9 --format csv read temps
  krt660 -p COM1 -a 1-4 watch --interval 2 --csv bus.csv
  krt660 scan --bauds 9600,115200
  krt660 -p COM1 scan --bauds 9600 --addresses 1-247
  krt660 -p COM1 -a 1 calibrate --ref 25.00 --settle 60 --serial SN0815
  krt660 records --serial SN0815 --format csv
  krt660 -p COM1 -a 1 raw read 0x28 8
  krt660 -p COM1 -a 1 --trace read temps

Arguments: an empty value (-p "") or an option the command does not use is
refused by name (exit 2), never taken as left out.

Stations: -a takes a list, e.g. -a 1,3,5-9; read, check and watch then
address each in turn and give a record per station, printed as soon as its
exchange has ended. Station 0 (broadcast, the default) reaches every module
on the line: writes to it are refused unless --broadcast is given.

Output: --format csv and json give one record per reading with the keys
time, port, station, command, unit, the values (CH1..CH8, or the settings)
and status (ok, no reply, damaged, exception, line lost; watch also
skipped, resumed); a station that fails still gets its record, its values
empty (null). JSON numbers are
numbers, stop_bits 1, 1.5 or 2, parity none, odd or even.

Values: B values 1000 to 10000 K (write b --force for 1 to 65535, as the
module keeps them); offsets -10.00 to 10.00 degC in hundredths (write
offset --force for up to 327.67, or to round more decimals). watch refuses
an --interval shorter than its reads take at the line's rate.

)";

const char *const kRecordsKept =
    R"(A record that cannot be kept is told on stderr and leaves the exit code
alone, unless --require-record is given.

Exit codes: 0 done; 1 check failed, calibrate refused or a channel off the
reference after it, write address refused as station N already answers, or
scan found nothing; 2 usage error, an
unknown command or a value refused before anything was sent; 3 port cannot
be opened; 4 no valid reply after the retries (watch: --max-failures
reached); 5 the module answered with an exception; with several stations,
the highest code of any station; 6 the line was lost or the port failed
while open (watch: with --no-reconnect, or --max-failures reached while
the line is lost); 7 the output or the --csv file could not be written; 8 with
--require-record, the record could not be kept (records: the database
cannot be read); )";

const char *const kExamplesEnd = R"( A stopped run ends its pending exchange at once and puts the
port back as it found it.

A reply not in within --timeout is late: before the next attempt, the next
request or the exit, the line is listened to for as long again, and a late
reply that comes is dropped, so that it is not taken for the answer to
another request.)";

// The main help's footer, in the words of `system`.
std::string ExamplesText(const SystemWords &words)
{
    // The order is: opening examples, the host's port example, the remaining examples and notes,
    // where records are kept, the exit codes, the host's stop codes, and the closing notes.
    return std::string(kExamplesBefore) + words.portExample + kExamplesAfter + words.recordsPlaces +
           kRecordsKept + words.stopExitCodes + kExamplesEnd;
}

// An option whose text `convert` turns into `target` when it is given.
template <typename T, typename Convert>
CLI::Option *AddChecked(CLI::App &app, const std::string &names, Checked<T> &target,
                        Convert convert, const std::string &description)
{
    // The converter runs in the option's callback, only when the option appears; otherwise target
    // keeps its default. Target is captured by reference, so it must outlive the parse, which
    // Options passed in by the caller does.
    return app.add_option_function<std::string>(
        names,
        [&target, convert](const std::string &text) {
            target = convert(QString::fromStdString(text));
        },
        description);
}

// An option whose converter names it as `what` in its refusal.
template <typename T>
CLI::Option *AddNamed(CLI::App &app, const std::string &names, Checked<T> &target,
                      Checked<T> (*convert)(const QString &what, const QString &text),
                      const char *what, const std::string &description)
{
    // Adapts a converter that takes the option's name as its first argument, so its refusal can
    // name the option, e.g. "-b" or "--interval".
    return AddChecked(
        app, names, target,
        [convert, what](const QString &text) { return convert(QString::fromLatin1(what), text); },
        description);
}

CLI::Option *AddWholeNumber(CLI::App &app, const std::string &names, Checked<int> &target,
                            const char *what, int low, int high, const std::string &description)
{
    return AddChecked(
        app, names, target,
        [what, low, high](const QString &text) {
            // A number outside low to high becomes a refusal that names `what`: --retries 101
            // against 0 to 100 is refused, and 100 passes.
            return Values::WholeNumber(QString::fromLatin1(what), text, low, high);
        },
        description);
}

CLI::App *AddCommand(CLI::App &parent, const char *name, const char *description,
                     const std::string &examples, Options &options, Command command)
{
    // CLI11 runs the callback only for the command that was parsed, so options.command names the
    // leaf command given. Its footer starts with the examples.
    CLI::App *sub = parent.add_subcommand(name, description);
    sub->footer(std::string("\nExamples:\n") + examples + "\n");
    sub->callback([&options, command] { options.command = command; });
    return sub;
}

void AddReadCommands(CLI::App &app, Options &o)
{
    CLI::App *read = app.add_subcommand("read", "Read registers of the module");
    // A group given alone, such as "read", counts as a missing command; LevelWithoutCommand finds
    // it and the message lists temps, res, b, offsets and settings.
    read->require_subcommand(1);
    CLI::App *temps =
        AddCommand(*read, "temps", "The eight live temperatures (0.1 degC)",
                   "  krt660 read temps\n  krt660 read temps --fine\n  krt660 -a 1,2 read temps", o,
                   Command::ReadTemperatures);
    // The same --fine flag is added to watch; both set o.fine.
    temps->add_flag("--fine", o.fine, "0.01 degC registers");
    CLI::App *res =
        AddCommand(*read, "res", "The eight thermistor resistances (ohm, 16-bit)",
                   "  krt660 read res\n  krt660 read res --wide", o, Command::ReadResistances);
    res->add_flag("--wide", o.wide, "32-bit registers (sensors above 65 kohm)");
    AddCommand(*read, "b", "The eight sensor B values", "  krt660 read b", o, Command::ReadBValues);
    AddCommand(*read, "offsets", "The eight offsets (degC)", "  krt660 read offsets", o,
               Command::ReadOffsets);
    AddCommand(*read, "settings",
               "Station address, baud rate, parity, stop bits, module temperature and random "
               "number",
               "  krt660 --format json read settings", o, Command::ReadSettings);
}

void AddChannel(CLI::App &command, Options &o)
{
    // CH is positional and required; the empty type name keeps the help from printing a type after
    // it.
    AddChecked(command, "CH", o.channel, Values::Channel, "1 to 8, or all")
        ->required()
        ->type_name("");
}

void AddWriteChannelCommands(CLI::App &write, Options &o)
{
    CLI::App *b = AddCommand(
        write, "b",
        "Sensor B value of one channel or all, K (1000 to 10000; with --force 1 to 65535)",
        "  krt660 -a 1 write b 3 3950\n  krt660 -a 1 write b all 3435\n"
        "  krt660 -a 1 write b 2 12500 --force",
        o, Command::WriteBValue);
    AddChannel(*b, o);
    // Only the form of VALUE is checked here. Its range against --force is checked after the parse
    // in CommandRefusal, because --force may come later on the line than VALUE.
    AddChecked(*b, "VALUE", o.word, Values::BValueWord, "B value")->required()->type_name("");
    b->add_flag("--force", o.force, "write a B value outside 1000 to 10000 K");
    CLI::App *offset =
        AddCommand(write, "offset",
                   "Offset of one channel or all, degC in hundredths (-10.00 to 10.00; with "
                   "--force -327.68 to 327.67, more decimals rounded)",
                   "  krt660 -a 1 write offset 2 -0.15\n  krt660 -a 1 write offset all 0\n"
                   "  krt660 -a 1 write offset 4 12.5 --force",
                   o, Command::WriteOffset);
    AddChannel(*offset, o);
    AddChecked(
        *offset, "VALUE", o.word,
        [&o](const QString &text) {
            // The typed text is kept as well, so that OffsetDecimalsRefusal can see how many
            // decimals were given, which the converted word no longer shows.
            o.wordText = text;
            return Values::OffsetWord(text);
        },
        "offset in degC, 0.01 steps")
        ->required()
        ->type_name("");
    offset->add_flag("--force", o.force,
                     "write an offset beyond -10.00 to 10.00 degC, or one with more decimals "
                     "rounded");
}

void AddWriteLineCommand(CLI::App &write, Options &o)
{
    CLI::App *line =
        AddCommand(write, "line", "Baud rate, parity and stop bits of the module's line",
                   "  krt660 -a 1 -b 9600 write line --to-baud 115200 --follow\n"
                   "  krt660 -a 1 write line --to-parity even --to-stop 2",
                   o, Command::WriteLine);
    // Each of --to-baud, --to-parity and --to-stop is optional on its own; WriteLineRefusal asks
    // for at least one.
    AddChecked(*line, "--to-baud", o.toBaud, Values::ModuleRate,
               LineWords::ModuleRateNames().toStdString())
        ->type_name("R");
    AddChecked(*line, "--to-parity", o.toParity, Values::ModuleParity, "none, odd or even")
        ->type_name("P");
    AddChecked(*line, "--to-stop", o.toStop, Values::ModuleStop, "1, 1.5 or 2")->type_name("S");
    line->add_flag("--follow", o.follow, "reopen at the new settings and read them back");
    // Appended after AddCommand set the examples footer, so the note follows the examples.
    line->footer(line->get_footer() +
                 "\nAt the end, the options that reach the module at its new settings are told "
                 "on stderr:\n\"now: krt660 -p PORT -a N -b RATE --parity P --stop S ...\"\n");
}

const char *const kWriteAddressFooter = R"(
Station N is asked first (its identity registers): when anything answers
there, a module, an exception or a damaged reply, nothing is written (exit
1, "station N already answers: module <random number>"), as two modules at
one address can be parted only by unplugging one. --force writes anyway.
After the write the module is read back at N, and the options that reach it
are told on stderr ("now: krt660 -p PORT -a N ...").)";

void AddWriteCommands(CLI::App &app, Options &o)
{
    CLI::App *write = app.add_subcommand("write", "Write registers of the module");
    write->require_subcommand(1);
    AddWriteChannelCommands(*write, o);
    CLI::App *address =
        AddCommand(*write, "address", "Station address (1 to 247)",
                   "  krt660 -a 1 write address 5\n"
                   "  krt660 --broadcast write address 5   (one module on the line)",
                   o, Command::WriteAddress);
    // The new address must be 1 to 247: 0 (broadcast) cannot be given as a module's own station.
    AddWholeNumber(*address, "N", o.newStation, "station address", 1, 247, "new station address")
        ->required()
        ->type_name("");
    address->add_flag("--force", o.force, "write even when station N already answers");
    address->footer(address->get_footer() + kWriteAddressFooter);
    AddWriteLineCommand(*write, o);
}

std::string DefaultBandText()
{
    // Hundredths become degrees with two decimals; for example, 2490 would give "24.90".
    const auto degrees = [](int hundredths) {
        return QString::number(hundredths / 100.0, 'f', 2).toStdString();
    };
    return degrees(PassBand::kLowHundredths) + ":" + degrees(PassBand::kHighHundredths);
}

std::string DefaultScanRatesText()
{
    QStringList rates;
    // The default scan rates are joined with commas for the help; for example, {9600, 115200}
    // gives "9600,115200".
    for (const int32_t rate : Values::DefaultScanRates())
        rates << QString::number(rate);
    return rates.join(QLatin1Char(',')).toStdString();
}

void AddScanCommand(CLI::App &app, Options &o, HostSystem system)
{
    const SystemWords &words = WordsFor(system);
    CLI::App *scan = AddCommand(
        app, "scan",
        "Look for modules on the port of -p, those of --ports or every port, at every rate "
        "(1200 to 115200), parity and stop bits",
        std::string("  krt660 scan\n") + words.scanExample +
            "  krt660 -p COM1 scan --bauds 9600 --addresses 1-247",
        o, Command::Scan);
    // --ports together with -p is refused in ScanPortsRefusal; -p alone is copied into scanPorts
    // at the end of ParseCommandLine.
    AddChecked(
        *scan, "--ports", o.scanPorts,
        [system](const QString &text) { return Values::PortList(text, system); },
        words.portListHelp)
        ->type_name("LIST");
    AddChecked(*scan, "--bauds", o.scanRates, Values::RateList,
               "comma-separated rates [" + DefaultScanRatesText() + "]")
        ->type_name("LIST");
    AddChecked(
        *scan, "--addresses", o.scanStations,
        [](const QString &text) {
            // The lowest station is 1 here, while -a allows 0: each listed station is probed by
            // its own address.
            return Values::StationList(QStringLiteral("--addresses"), text, 1);
        },
        "probe each of these stations (e.g. 1-247) instead of one broadcast probe; every "
        "module that answers at the first setting where any does is listed")
        ->type_name("LIST");
}

const char *const kWatchFooter = R"(
Read n is due at start + n x S on a steady clock, whatever the reads before
it took: rows do not drift. Each row carries the time its read was due (the
time of day at the start plus n x S), not the time its reply came. A read
that would start more than S/2 late (one before it took too long) is
skipped, never caught up in a burst: its due time gets a row of its own,
status skipped, every value empty.

Every due time gives a row, its status last: ok, no reply, damaged,
exception, skipped or line lost; a failed read leaves the values empty and
watch goes on. An open sensor is "open" in CSV and the table (null in JSON),
as in the console's record. N failed reads in a row with --max-failures N
end it (exit 4), and so does an output or --csv file that cannot be written
(exit 7). At the end a summary on stderr: reads, failures, due times
skipped, and the longest time without a good read. --count N ends with exit
0 after N due times (rows, skipped ones included); Ctrl-C ends with exit 130.

A lost line (the adapter unplugged, the port gone) gets a row, line lost,
stamped when it was noticed. watch closes the port and opens it again, as
at the start and through the same locks, after 2, 4, 8, 16 and then every
30 s until it opens: a row resumed, stamped then, and the reads go on on
the same grid and in the same --csv file, the due times meanwhile without
rows. Ctrl-C ends the wait at once. --no-reconnect ends the run at the
lost line instead (exit 6). --max-failures N counts the lost read and each
attempt to open the line again that fails as failed reads in a row; reached
while the line is lost, it ends the run with exit 6.

With a list of stations (-a 1,3,5-9) each is read in turn at each due time,
and every row has its station (tables: a first column) and the due time.
--count N then counts due times, each station read once in each;
--max-failures N ends the run when one station fails N reads in a row,
whatever the others do; the summary has a line for each station.)";

void AddWatchCommand(CLI::App &app, Options &o)
{
    CLI::App *watch = AddCommand(
        app, "watch",
        "Read all temperatures on a fixed schedule, one row per due time, stamped with it",
        "  krt660 watch --interval 5 --csv log.csv\n  krt660 watch --count 3 --fine\n"
        "  krt660 watch --max-failures 10 --format csv | tee run.csv\n"
        "  krt660 -a 1-4 watch --interval 2 --csv bus.csv",
        o, Command::Watch);
    watch->footer(watch->get_footer() + kWatchFooter);
    // --interval goes through Values::Seconds, while calibrate's --settle goes through
    // Values::Pause; the two converters may accept different ranges.
    AddNamed(*watch, "--interval", o.intervalSeconds, Values::Seconds, "--interval",
             "seconds from one read's due time to the next [1]")
        ->type_name("S");
    // 0 is accepted and, as the help says, means run until Ctrl-C; --max-failures 0 likewise means
    // never end on failures.
    AddWholeNumber(*watch, "--count", o.count, "--count", 0, 1000000000,
                   "number of due times (rows per station), 0 until Ctrl-C [0]")
        ->type_name("N");
    AddWholeNumber(*watch, "--max-failures", o.maxFailures, "--max-failures", 0, 1000000000,
                   "end after N failed reads in a row, 0 never [0]")
        ->type_name("N");
    watch->add_flag("--fine", o.fine, "0.01 degC registers");
    watch->add_flag("--no-reconnect", o.noReconnect,
                    "end at a lost line (exit 6) instead of opening it again");
    // The --csv path is taken as given; ByteOrderMarkRefusal reads it to tell whether watch writes
    // CSV.
    watch
        ->add_option_function<std::string>(
            "--csv", [&o](const std::string &path) { o.csvPath = QString::fromStdString(path); },
            "also append the CSV rows to FILE, flushed after each read")
        ->type_name("FILE");
}

// Where check and calibrate keep their record, and what goes with it.
void AddRecordOptions(CLI::App &command, Options &o)
{
    // --serial, --operator and --reference are stored as typed. RecordTextRefusal checks them
    // after the parse, and RecordKeeping fills in the operator and reference from the settings
    // file when they are left empty.
    command
        .add_option_function<std::string>(
            "--serial", [&o](const std::string &text) { o.serial = QString::fromStdString(text); },
            "the module's serial number, kept with its record (one station)")
        ->type_name("TEXT");
    // --serials is matched to -a by position in RecordKeeping::SerialOfStation.
    AddChecked(command, "--serials", o.serials, ArgumentChecks::SerialList,
               "one serial number per station of -a, in its order, e.g. SN1,SN2")
        ->type_name("LIST");
    command
        .add_option_function<std::string>(
            "--operator",
            [&o](const std::string &text) { o.operatorName = QString::fromStdString(text); },
            "who tests, kept with the record [the settings file's [Calibration] Operator]")
        ->type_name("TEXT");
    command
        .add_option_function<std::string>(
            "--reference",
            [&o](const std::string &text) {
                o.referenceThermometer = QString::fromStdString(text);
            },
            "the reference thermometer's id and certificate, kept with the record [the settings "
            "file's [Calibration] Reference]")
        ->type_name("TEXT");
    // The flag only marks the choice here; RecordKeeping::Prepare opens the database before
    // anything is sent.
    command.add_flag("--require-record", o.requireRecord,
                     "exit 8 when the record cannot be kept (the database is checked before "
                     "anything is sent)");
}

// The calibrate footer is split around the host's words for stop requests, which fill the
// parentheses between this text and kCalibrateFooterEnd.
const char *const kCalibrateFooter = R"(
Waits --settle seconds, reads the eight 0.01 degC temperatures --samples
times, --sample-interval seconds apart, and the offsets. A chosen channel's
new offset is its offset + (reference - mean of its readings), to 0.01 degC.
Nothing is written, and the exit code is 1, when any chosen channel shows
the module's error mark, spreads over more than --tolerance (the bath is not
stable) or would get an offset beyond --max-offset; the reasons are on
stderr. Otherwise the chosen offsets are written (one request; the others
keep the values read), read back, and the temperatures read --samples times
again: a channel passes when its mean is within --tolerance of --ref. Exit 0
only when every chosen channel passes. Without an echo of the write, the
offsets read back say what the module holds.

Once the write is sent, whatever ends the run keeps the record: verdict
unverified when the line failed before the offsets read back and the
readings after confirmed them (no reply, a damaged reply, an exception,
the line lost), interrupted when a stop request ()";

const char *const kCalibrateFooterEnd = R"() ended
it; the exit code is the failure's or the stop's. Whenever the offsets were
sent and the run did not pass, stderr tells the krt660 command that puts
the old offsets back.

Every station of -a is calibrated in turn; a write to station 0
(broadcast) needs --broadcast. Records: one per channel, with the keys time,
port, station, command, unit, channel, reference, mean_before, spread_before,
offset_before, offset_new, offset_after, mean_after, spread_after,
deviation, pass, refusal and status. --dry-run measures and shows the new
offsets, and writes nothing, neither to the module nor to the records.)";

void AddCalibrateCommand(CLI::App &app, Options &o, HostSystem system)
{
    const SystemWords &words = WordsFor(system);
    CLI::App *calibrate = AddCommand(
        app, "calibrate", "Set each channel's offset so that it reads a reference bath",
        "  krt660 -p COM1 -a 1 calibrate --ref 25.00\n"
        "  krt660 -p COM1 -a 1 calibrate --ref 25.00 --channels 1-4 --settle 120 --serial SN0815\n"
        "  krt660 -p COM1 calibrate --ref 0.00 --dry-run\n"
        "  krt660 -p COM1 -a 1-3 --format csv calibrate --ref 25.00 --require-record\n"
        "  krt660 -p COM1 -a 1,2 calibrate --ref 25.00 --serials SN0815,SN0816 --operator Wang "
        "--reference \"PT100 #7, cert 2026-001\"",
        o, Command::Calibrate);
    calibrate->footer(calibrate->get_footer() + kCalibrateFooter + words.stopRequests +
                      kCalibrateFooterEnd);
    AddChecked(
        *calibrate, "--ref", o.reference,
        [](const QString &text) {
            // --ref is held in hundredths within the signed 16-bit range, so -327.68 to 327.67
            // degC.
            return Values::Hundredths(QStringLiteral("--ref"), text, -32768, 32767);
        },
        "the bath's temperature in degC")
        ->required()
        ->type_name("DEGC");
    AddChecked(*calibrate, "--channels", o.calibrateChannels, Values::ChannelList,
               "channels to calibrate, e.g. 1-8 or 1,3,5-7 [1-8]")
        ->type_name("LIST");
    AddWholeNumber(*calibrate, "--samples", o.samples, "--samples", 2, 1000,
                   "readings before and after, 2 to 1000 [10]")
        ->type_name("N");
    AddNamed(*calibrate, "--settle", o.settleSeconds, Values::Pause, "--settle",
             "seconds to wait before the first reading [0]")
        ->type_name("S");
    AddNamed(*calibrate, "--sample-interval", o.sampleIntervalSeconds, Values::Seconds,
             "--sample-interval", "seconds from one reading to the next [1]")
        ->type_name("S");
    AddChecked(
        *calibrate, "--tolerance", o.tolerance,
        [](const QString &text) {
            // The tolerance is 0 to 1000 hundredths, that is 0 to 10.00 degC.
            return Values::Hundredths(QStringLiteral("--tolerance"), text, 0, 1000);
        },
        "largest spread of the readings, and deviation after, in degC [0.02]")
        ->type_name("DEGC");
    AddChecked(
        *calibrate, "--max-offset", o.maxOffset,
        [](const QString &text) {
            // The largest offset is 0 to 32767 hundredths, up to 327.67 degC either way.
            return Values::Hundredths(QStringLiteral("--max-offset"), text, 0, 32767);
        },
        "largest new offset either way, in degC [10.00]")
        ->type_name("DEGC");
    calibrate->add_flag("--dry-run", o.dryRun, "measure and show the new offsets, write nothing");
    AddRecordOptions(*calibrate, o);
}

const char *const kRecordsFooter = R"(
One record per stored test and channel, oldest first, with the keys time,
port, station, command, unit, record, host, module, serial, operator,
reference, parameters, verdict, channel, value, mean_before, offset_before,
offset_planned, offset_after, spread_before, spread_after, deviation, pass,
refusal, readings_before, readings_after and status. value is the channel's
temperature (check) or its mean after the calibration (before, where nothing
was written); the offsets are there where calibrate changed them. verdict is
pass, fail, refused, interrupted or unverified. The database: --records URL,
else the settings file's [Records] Url, else
)";

// The records help's end: the default database and, where records can wait
// for a PostgreSQL server, the spool.
std::string RecordsFooter(const SystemWords &words)
{
    std::string footer = std::string(kRecordsFooter) + words.recordsDefault +
                         "; listing reads it and changes nothing.";
    // The spool sentence is added only when the host's spool file name is not empty.
    if (*words.spoolFile)
        footer += std::string("\nA record that cannot reach its PostgreSQL server waits in\n") +
                  words.spoolFile +
                  " (without the password) until the next\nrun that keeps a record there, or "
                  "records --sync, forwards it.";
    return footer;
}

void AddCertificateOptions(CLI::App &records, Options &o)
{
    AddChecked(
        records, "--certificate", o.certificate,
        [](const QString &text) {
            // The id must be at least 1. Once the option is given, certificate holds a value even
            // when the id is refused, so CertificateRefusal checks the refusal first.
            const Checked<int> number = Values::WholeNumber(QStringLiteral("--certificate"), text,
                                                            1, std::numeric_limits<int>::max());
            return Checked<std::optional<int>>{number.value, number.refusal};
        },
        "write the calibration certificate (one PDF page) of this record to -o")
        ->type_name("RECORD");
    records
        .add_option_function<std::string>(
            "-o,--output",
            [&o](const std::string &text) { o.certificatePath = QString::fromStdString(text); },
            "the certificate's PDF file")
        ->type_name("FILE.pdf");
}

// --certificate and -o go together.
QString CertificateRefusal(const Options &o)
{
    if (!o.certificate.refusal.isEmpty())
        return o.certificate.refusal;
    // --certificate and -o must come together; either one alone is refused with a message saying
    // what the other would be.
    if (o.certificate.value && o.certificatePath.isEmpty())
        return QStringLiteral("--certificate needs the PDF file to write: -o FILE.pdf");
    if (!o.certificate.value && !o.certificatePath.isEmpty())
        return QStringLiteral("-o names the certificate's file: give the record with "
                              "--certificate ID");
    return {};
}

void AddRecordsCommand(CLI::App &app, Options &o, HostSystem system)
{
    const SystemWords &words = WordsFor(system);
    CLI::App *records = AddCommand(
        app, "records", "List and export the records of check and calibrate",
        std::string("  krt660 records\n  krt660 records --module 4242 --verdict fail\n"
                    "  krt660 records --since 2026-12-01 --format csv > december.csv\n"
                    "  krt660 records --since 2026-12-13T08:00 --until 2026-12-13T17:30+08:00 "
                    "--command calibrate\n") +
            words.recordsExample + "  krt660 records --certificate 17 -o SN0815.pdf",
        o, Command::Records);
    records->footer(records->get_footer() + RecordsFooter(words));
    AddChecked(
        *records, "--module", o.moduleFilter,
        [](const QString &text) {
            // The module filter is 0 to 65535, the unsigned range of the 16-bit random number
            // register.
            const Checked<int> number =
                Values::WholeNumber(QStringLiteral("--module"), text, 0, 65535);
            return Checked<std::optional<int>>{number.value, number.refusal};
        },
        "the module's random number (read settings shows it)")
        ->type_name("ID");
    records
        ->add_option_function<std::string>(
            "--serial", [&o](const std::string &text) { o.serial = QString::fromStdString(text); },
            "the serial number given with the test")
        ->type_name("TEXT");
    AddChecked(*records, "--since", o.since, Values::Since,
               "from this date's start or this time on (local time unless it gives its zone)")
        ->type_name("DATE");
    AddChecked(*records, "--until", o.until, Values::Until,
               "up to this date's end or this time (local time unless it gives its zone)")
        ->type_name("DATE");
    AddChecked(*records, "--verdict", o.verdictFilter, Values::Verdict,
               "pass, or fail: every record that did not pass")
        ->type_name("V");
    AddChecked(*records, "--command", o.commandFilter, Values::RecordedCommand,
               "the records of check, calibrate or \"console calibrate\" (the console's)")
        ->type_name("CMD");
    records
        ->add_option_function<std::string>(
            "--host",
            [&o](const std::string &text) { o.hostFilter = QString::fromStdString(text); },
            "the records of the computer of this host name")
        ->type_name("NAME");
    // With --sync, records forwards the spool and lists nothing.
    records->add_flag("--sync", o.sync,
                      "forward the records waiting in the spool (their server was out of reach) "
                      "to the database, and list nothing");
    AddCertificateOptions(*records, o);
}

const char *const kRawFooter = R"(
Registers the other commands do not name, by address (decimal, or hex with
0x). One record per register: register, hex, unsigned, signed (and status).
raw read uses function 03 (1 to 125 registers); raw write function 06 for
one value, 16 for several (up to 123), values 0 to 65535 or -32768 to -1.
A write to station 0 (broadcast) is refused unless --broadcast is given.)";

void AddRawCommands(CLI::App &app, Options &o)
{
    CLI::App *raw = app.add_subcommand("raw", "Read or write registers by address");
    raw->require_subcommand(1);
    CLI::App *read =
        AddCommand(*raw, "read", "Holding registers (function 03)",
                   "  krt660 -a 1 raw read 0x28 8\n  krt660 -a 1 raw read 30", o, Command::RawRead);
    read->footer(read->get_footer() + kRawFooter);
    // The same ADDRESS option is added to raw read and raw write; both fill o.rawAddress, and only
    // the parsed command's callback runs.
    AddChecked(*read, "ADDRESS", o.rawAddress, RawWords::Address, "first register, 0 to 65535")
        ->required()
        ->type_name("");
    // COUNT is optional; the help gives 1 as its default.
    AddChecked(*read, "COUNT", o.rawCount, RawWords::Count, "registers, 1 to 125 [1]")
        ->type_name("");
    CLI::App *write =
        AddCommand(*raw, "write", "Holding registers (function 06 for one value, 16 for several)",
                   "  krt660 -a 1 raw write 0x258 3950\n  krt660 -a 1 raw write 0x1F4 -15 0 20", o,
                   Command::RawWrite);
    write->footer(write->get_footer() + kRawFooter);
    AddChecked(*write, "ADDRESS", o.rawAddress, RawWords::Address, "first register, 0 to 65535")
        ->required()
        ->type_name("");
    write
        ->add_option_function<std::vector<std::string>>(
            "VALUE",
            [&o](const std::vector<std::string> &texts) { o.rawValues = RawWords::Values(texts); },
            "one value per register, from ADDRESS on")
        ->required()
        ->type_name("");
}

void AddOtherCommands(CLI::App &app, Options &o, HostSystem system)
{
    AddCommand(app, "ports", "Each COM port with its device, USB description and state",
               "  krt660 ports\n  krt660 --format json ports", o, Command::Ports);
    CLI::App *check = AddCommand(
        app, "check", "Pass or fail of all eight temperatures (0.01 degC) against a band",
        "  krt660 -p COM1 check\n  krt660 -p COM1 check --band 24.9:25.1 || echo FAIL\n"
        "  krt660 -p COM1 -a 1-4 --format csv check",
        o, Command::Check);
    // --band is checked after the parse through o.band.refusal in CommandRefusal.
    AddChecked(*check, "--band", o.band, Values::Band,
               "LOW:HIGH in degC, both included [" + DefaultBandText() + "]")
        ->type_name("LOW:HIGH");
    AddRecordOptions(*check, o);
    // Commands are added in this order, which is the order of the help and of the names listed by
    // CommandNames.
    AddCalibrateCommand(app, o, system);
    AddRecordsCommand(app, o, system);
    AddScanCommand(app, o, system);
    AddWatchCommand(app, o);
    AddRawCommands(app, o);
}

void AddLineOptions(CLI::App &app, LineOptions &line, HostSystem system)
{
    AddChecked(
        app, "-p,--port", line.port,
        [system](const QString &text) { return Values::Port(text, system); },
        WordsFor(system).portHelp)
        ->type_name("PORT");
    // -b is optional (OptionalLineRate); according to the help, the rate is otherwise the
    // console's, else 9600.
    AddNamed(app, "-b,--baud", line.baud, Values::OptionalLineRate, "-b",
             "line rate [the console's, else 9600]")
        ->type_name("RATE");
    AddNamed(app, "--parity", line.parity, Values::Parity, "--parity", "none, odd or even [none]")
        ->type_name("P");
    AddNamed(app, "--stop", line.stopBits, Values::StopBits, "--stop", "1 or 2 [1]")
        ->type_name("S");
    AddChecked(
        app, "-a,--address", line.stations,
        [](const QString &text) { return Values::StationList(QStringLiteral("-a"), text, 0); },
        "station address, 0 (broadcast) or 1-247, or a list of stations to address in turn "
        "(read, check, watch), e.g. 1,3,5-9 [0]")
        ->type_name("ADDRESS");
    app.add_flag("--broadcast", line.broadcast,
                 "allow a write to station 0, which every module on the line carries out");
    // The timeout is 1 ms to 600000 ms. Whether it was given at all is recorded after the parse in
    // timeoutGiven.
    AddWholeNumber(app, "--timeout", line.timeoutMs, "--timeout", 1, 600000,
                   "reply time-out in ms [1000]")
        ->type_name("MS");
    AddWholeNumber(app, "--retries", line.retries, "--retries", 0, 100,
                   "retries after a failure [2]")
        ->type_name("N");
}

void AddRecordsUrl(CLI::App &app, Options &o, HostSystem system)
{
    const SystemWords &words = WordsFor(system);
    app.add_option_function<std::string>(
           "--records",
           [&o](const std::string &text) { o.recordsUrl = QString::fromStdString(text); },
           words.recordsOptionHelp)
        ->type_name("URL");
}

void AddByteOrderMarkOptions(CLI::App &app, Options &o, HostSystem system)
{
    // Keeps the last of --bom and --no-bom, and notes a contradiction when both appear with
    // different meanings; the same flag given twice is no contradiction.
    const auto take = [&o](bool mark) {
        o.byteOrderMarkTwice =
            o.byteOrderMarkTwice || (o.byteOrderMark && *o.byteOrderMark != mark);
        o.byteOrderMark = mark;
    };
    app.add_flag_callback(
        "--bom", [take] { take(true); },
        std::string("a UTF-8 byte-order mark before the CSV written (watch --csv, and --format "
                    "csv) [") +
            (CsvFile::ByteOrderMarkByDefault(QStringLiteral("x.csv"), system) ? "files named *.csv"
                                                                              : "none") +
            ", or the console's [Monitor] CsvBom]");
    app.add_flag_callback(
        "--no-bom", [take] { take(false); }, "no byte-order mark before the CSV written");
}

QString ByteOrderMarkRefusal(const Options &o)
{
    // Contradictory flags are reported before the question of whether CSV is written at all.
    if (o.byteOrderMarkTwice)
        return QStringLiteral("--bom and --no-bom contradict each other: give one");
    // A mark option is refused unless CSV is written, either through --format csv or through watch
    // with --csv; for example, --bom with --format json is refused.
    const bool writesCsv = o.format.value == OutputFormat::Csv ||
                           (o.command == Command::Watch && !o.csvPath.isEmpty());
    if (!o.byteOrderMark || writesCsv)
        return {};
    return QStringLiteral("%1 goes with the CSV the tool writes: --format csv, or watch --csv FILE")
        .arg(QLatin1String(*o.byteOrderMark ? "--bom" : "--no-bom"));
}

// The first refusal that is not empty.
QString FirstOf(std::initializer_list<QString> refusals)
{
    // Every refusal in the list has already been worked out before the call; only the first
    // non-empty one is returned, so the order of the list sets the priority.
    for (const QString &refusal : refusals) {
        if (!refusal.isEmpty())
            return refusal;
    }
    return {};
}

// The module would be left at a rate that no later run could reach.
QString UnreachableRateRefusal(const Options &o)
{
    const auto &rate = o.toBaud.value;
    // No target rate passes, and so does a rate the PC's serial layer has a code for (BaudCode not
    // negative).
    if (!rate || Global::BaudCode(rate->pcValue) >= 0)
        return {};
    return QStringLiteral("--to-baud \"%1\": the PC's serial line cannot be set to %1 bit/s, so "
                          "the module would be left out of reach")
        .arg(rate->text);
}

QString WriteLineRefusal(const Options &o)
{
    // A setting counts as given when it holds a value or a refusal, so a bad --to-baud alone is
    // reported as bad rather than as missing.
    const auto given = [](const Checked<std::optional<SettingChange>> &setting) {
        return setting.value || !setting.refusal.isEmpty();
    };
    if (!given(o.toBaud) && !given(o.toParity) && !given(o.toStop))
        return QStringLiteral("write line needs --to-baud, --to-parity or --to-stop");
    // Refusals come in the order stop bits, parity, rate, then the rate the PC cannot reach.
    return FirstOf(
        {o.toStop.refusal, o.toParity.refusal, o.toBaud.refusal, UnreachableRateRefusal(o)});
}

QString OneStationRefusal(const Options &o, const char *what)
{
    // Counts the listed stations: -a 1,3 gives 2 and is refused with that number; one station
    // passes.
    const size_t listed = o.line.stations.value.size();
    return listed > 1 ? QStringLiteral("%1 goes to one station; -a lists %2").arg(what).arg(listed)
                      : QString();
}

// A write goes to one station, and to 0 only when asked for by name.
QString WriteStationRefusal(const Options &o)
{
    // A list of stations is refused first, so the broadcast check below only sees a single
    // station.
    if (const QString refusal = OneStationRefusal(o, "a write"); !refusal.isEmpty())
        return refusal;
    if (o.line.stations.value.front() != 0 || o.line.broadcast)
        return {};
    // write address gets its own message, because writing to 0 would give every module on the line
    // the same new address.
    if (o.command == Command::WriteAddress)
        return QStringLiteral("write address to station 0 (broadcast) readdresses every module "
                              "on the line: give the module's own station with -a, or "
                              "--broadcast when it is the only one connected");
    return QStringLiteral("a write to station 0 (broadcast) is carried out by every module on "
                          "the line: give a station with -a, or --broadcast to write them all");
}

// Calibrating writes offsets: station 0 only when asked for by name.
QString CalibrateStationRefusal(const Options &o)
{
    // --dry-run writes nothing, so it may address station 0 without --broadcast.
    if (o.dryRun || o.line.stations.value.front() != 0 || o.line.broadcast)
        return {};
    return QStringLiteral("calibrate writes offsets, and a write to station 0 (broadcast) is "
                          "carried out by every module on the line: give a station with -a, "
                          "--broadcast when it is the only one connected, or --dry-run");
}

QString CommandRefusal(const Options &o)
{
    switch (o.command) {
    case Command::WriteBValue:
        // Range checks on the word run only when it converted, since its value means nothing
        // otherwise; the conversion's own refusal then comes first.
        return FirstOf(
            {o.channel.refusal, o.word.refusal,
             o.word.refusal.isEmpty() ? Values::BValueRefusal(o.word.value, o.force) : QString(),
             WriteStationRefusal(o)});
    case Command::WriteOffset:
        // For offsets the range is checked before the decimals, so a value that is both too large
        // and too precise is refused for its size.
        return FirstOf(
            {o.channel.refusal, o.word.refusal,
             o.word.refusal.isEmpty() ? Values::OffsetRefusal(o.word.value, o.force) : QString(),
             o.word.refusal.isEmpty()
                 ? Values::OffsetDecimalsRefusal(o.wordText, o.word.value, o.force)
                 : QString(),
             WriteStationRefusal(o)});
    case Command::WriteAddress:
        return FirstOf({o.newStation.refusal, WriteStationRefusal(o)});
    case Command::WriteLine:
        return FirstOf({WriteLineRefusal(o), WriteStationRefusal(o)});
    case Command::Check:
        return FirstOf({o.band.refusal, ArgumentChecks::RecordTextRefusal(o)});
    case Command::Calibrate:
        // Calibrate's numeric options are checked in the order they are listed, then station 0,
        // then the record texts.
        return FirstOf({o.reference.refusal, o.calibrateChannels.refusal, o.samples.refusal,
                        o.settleSeconds.refusal, o.sampleIntervalSeconds.refusal,
                        o.tolerance.refusal, o.maxOffset.refusal, CalibrateStationRefusal(o),
                        ArgumentChecks::RecordTextRefusal(o)});
    case Command::Records:
        // records talks to no module, so only its filters and the certificate pairing are checked.
        return FirstOf({o.moduleFilter.refusal, o.since.refusal, o.until.refusal,
                        o.verdictFilter.refusal, o.commandFilter.refusal, CertificateRefusal(o)});
    case Command::Scan:
        return FirstOf({o.scanPorts.refusal, o.scanRates.refusal, o.scanStations.refusal});
    case Command::Watch:
        return FirstOf({o.intervalSeconds.refusal, o.count.refusal, o.maxFailures.refusal});
    case Command::RawRead:
        // The block must fit in the register space; for example, address 65530 with count 8 would
        // run past 65535.
        return FirstOf({o.rawAddress.refusal, o.rawCount.refusal,
                        RawWords::PastTheEndRefusal(o.rawAddress.value, o.rawCount.value)});
    case Command::RawWrite:
        // A raw write checks its values and their span before the station, like the other writes.
        return FirstOf({o.rawAddress.refusal, o.rawValues.refusal,
                        RawWords::PastTheEndRefusal(o.rawAddress.value,
                                                    static_cast<int>(o.rawValues.value.size())),
                        WriteStationRefusal(o)});
    default:
        return {};
    }
}

// scan takes its one port from -p or several from --ports.
QString ScanPortsRefusal(const Options &o)
{
    // Refused only for scan with both -p and a non-empty --ports.
    if (o.command != Command::Scan || !o.line.port.value || o.scanPorts.value.empty())
        return {};
    return QStringLiteral("scan takes its port from -p or its ports from --ports, not both");
}

// The first value that does not fit: the format, the line's values (but for
// `ports`), then the command's own.
QString FirstRefusal(const Options &o)
{
    // ports checks only the format, because the line options do not apply to it; a format refusal
    // comes first for every command.
    if (!o.format.refusal.isEmpty() || o.command == Command::Ports)
        return o.format.refusal;
    // records also skips the line options and goes straight to its own values.
    if (o.command == Command::Records)
        return CommandRefusal(o);
    const LineOptions &line = o.line;
    // Line options come first, in this order, then the scan port clash, then the command's own
    // values.
    return FirstOf({line.stations.refusal, line.parity.refusal, line.stopBits.refusal,
                    line.timeoutMs.refusal, line.retries.refusal, line.baud.refusal,
                    line.port.refusal, ScanPortsRefusal(o), CommandRefusal(o)});
}

std::vector<const CLI::App *> AllCommands(const CLI::App &app)
{
    // A filter that accepts everything returns every subcommand, parsed or not; get_subcommands()
    // without a filter returns only the parsed ones.
    return app.get_subcommands([](const CLI::App *) { return true; });
}

// The commands of `app` in the order of its help: "read, write, ...".
std::string CommandNames(const CLI::App &app)
{
    std::string names;
    for (const CLI::App *command : AllCommands(app))
        names += (names.empty() ? "" : ", ") + command->get_name();
    return names;
}

// The level still missing its command: the tool itself or one of its
// commands that has commands of its own (read, write).
const CLI::App &LevelWithoutCommand(const CLI::App &app)
{
    // Among the parsed commands, this finds the first that has commands of its own but none
    // parsed; "read" alone gives read, otherwise the tool itself.
    for (const CLI::App *command : app.get_subcommands()) {
        if (command->get_subcommands().empty() && !AllCommands(*command).empty())
            return *command;
    }
    return app;
}

bool CommandMissing(const CLI::App &app)
{
    // A command is missing when nothing was parsed at the top level, or when a parsed group lacks
    // its command.
    return app.get_subcommands().empty() || &LevelWithoutCommand(app) != &app;
}

// A command missing or not known: which word was not taken for one, and the
// commands there are at that level. The words left over all end up with the
// tool itself, as its commands fall through to it.
std::string MissingCommandText(const CLI::App &app)
{
    const CLI::App &level = LevelWithoutCommand(app);
    // The prefix is the group's name and a space, e.g. "read ", and is empty at the top level.
    const std::string prefix = &level == &app ? std::string() : level.get_name() + " ";
    const std::string names =
        (&level == &app ? "commands: " : prefix + "commands: ") + CommandNames(level);
    // The first leftover word not starting with '-' is taken as the mistyped command: "read temp"
    // gives unknown command "read temp" followed by the read commands.
    for (const std::string &word : app.remaining()) {
        if (!word.empty() && word.front() != '-')
            return "unknown command \"" + prefix + word + "\"; " + names;
    }
    // Without such a word, the message says that no command was given.
    return "no command given; " + names;
}

} // namespace

int ParseCommandLine(int argc, const char *const argv[], Options &o, std::ostream &out,
                     std::ostream &err, HostSystem system)
{
    // The parser lives only for this call; the values it produced are kept in `o` through the
    // option callbacks.
    CLI::App app("krt660: configure and check KRT660 temperature modules on a serial line",
                 "krt660");
    app.footer(ExamplesText(WordsFor(system)));
    // Exactly one top-level command is required; the groups read, write and raw ask for one of
    // their own as well.
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("krt660 ") + KRT660_VERSION,
                         "print the version and exit");
    // Line and output options may also follow the command.
    app.fallthrough();
    AddLineOptions(app, o.line, system);
    AddRecordsUrl(app, o, system);
    app.add_flag("--trace", o.trace,
                 "print every frame sent and received on stderr, ms since the start");
    // --format is refused after the parse, not by CLI11, so it is the first refusal checked below.
    AddChecked(app, "--format", o.format, Values::Format, "table, json or csv [table]")
        ->type_name("F");
    AddByteOrderMarkOptions(app, o, system);
    // Commands are added after the global options, so the help lists the options first.
    AddReadCommands(app, o);
    AddWriteCommands(app, o);
    AddOtherCommands(app, o, system);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
        // Help of the tool itself is printed to `out` and ends with exit 0.
        out << app.help();
        return ExitCode::Done;
    } catch (const CLI::ParseError &error) {
        // Help of a command: CLI11 raises it from the command's own parser.
        if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
            // app.exit prints the help of the command that asked for it; the run ends with exit 0.
            app.exit(error, out, err);
            return ExitCode::Done;
        }
        // A missing or unknown command is told before any other parse error, together with the
        // commands of its level.
        if (CommandMissing(app)) {
            err << "krt660: " << MissingCommandText(app) << " (see krt660 --help)\n";
            return ExitCode::Usage;
        }
        // Leftover words are reported by ArgumentChecks, which names them.
        if (dynamic_cast<const CLI::ExtrasError *>(&error)) {
            err << "krt660: " << ArgumentChecks::ExtraWordsRefusal(app).toStdString() << '\n';
            return ExitCode::Usage;
        }
        // Any other CLI11 error is shown in CLI11's own words, with exit 2.
        err << "krt660: " << error.what() << " (see krt660 --help)\n";
        return ExitCode::Usage;
    }
    // Records whether --timeout and --retries appeared at all, since a value given on the line
    // cannot be told apart from a default of the same number.
    o.line.timeoutGiven = app.get_option("--timeout")->count() > 0;
    o.line.retriesGiven = app.get_option("--retries")->count() > 0;
    // The format's refusal comes first, then arguments the command does not use, then the values,
    // and last the byte-order mark options.
    const QString refusal =
        FirstOf({o.format.refusal, ArgumentChecks::MeaninglessArgument(app, o.command),
                 FirstRefusal(o), ByteOrderMarkRefusal(o)});
    if (refusal.isEmpty()) {
        // For scan with -p, that one port becomes scanPorts, so scan reads only that list.
        if (o.command == Command::Scan && o.line.port.value)
            o.scanPorts.value = {*o.line.port.value};
        // -1 tells main to run the command.
        return -1;
    }
    // The one refusal is printed with the tool's name, and the exit code is 2.
    err << "krt660: " << refusal.toStdString() << '\n';
    return ExitCode::Usage;
}
