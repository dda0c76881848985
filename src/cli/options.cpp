#include "options.h"

#include "exitcodes.h"

#include <CLI/CLI.hpp>
#include <iostream>

namespace {

const char *const kExamples = R"(
Examples:
  krt660 ports
  krt660 -p COM1 read temps --fine
  krt660 -p /dev/ttyUSB0 -b 19200 --parity even --format json read settings
  krt660 -p COM2 write b all 3950
  krt660 -p COM1 check --band 24.90:25.10 && echo PASS
  krt660 scan --bauds 9600,115200

Exit codes: 0 done; 1 check failed or scan found nothing; 2 usage error or a
value refused before anything was sent; 3 port cannot be opened; 4 no valid
reply after the retries; 5 the module answered with an exception.)";

CLI::App *Command(CLI::App &parent, const char *name, const char *description, const char *examples,
                  Options &options, const std::string &command)
{
    CLI::App *sub = parent.add_subcommand(name, description);
    sub->footer(std::string("\nExamples:\n") + examples + "\n");
    sub->callback([&options, command] { options.command = command; });
    return sub;
}

void AddReadCommands(CLI::App &app, Options &o)
{
    CLI::App *read = app.add_subcommand("read", "Read registers of the module");
    read->require_subcommand(1);
    CLI::App *temps = Command(*read, "temps", "The eight live temperatures (0.1 degC)",
                              "  krt660 read temps\n  krt660 read temps --fine", o, "read temps");
    temps->add_flag("--fine", o.fine, "0.01 degC registers");
    CLI::App *res = Command(*read, "res", "The eight thermistor resistances (ohm, 16-bit)",
                            "  krt660 read res\n  krt660 read res --wide", o, "read res");
    res->add_flag("--wide", o.wide, "32-bit registers (sensors above 65 kohm)");
    Command(*read, "b", "The eight sensor B values", "  krt660 read b", o, "read b");
    Command(*read, "offsets", "The eight offsets (degC)", "  krt660 read offsets", o,
            "read offsets");
    Command(*read, "settings",
            "Station address, baud rate, parity, stop bits, module temperature and random number",
            "  krt660 --format json read settings", o, "read settings");
}

void AddWriteCommands(CLI::App &app, Options &o)
{
    CLI::App *write = app.add_subcommand("write", "Write registers of the module");
    write->require_subcommand(1);
    CLI::App *b = Command(*write, "b", "Sensor B value of one channel or all (-32768 to 32767)",
                          "  krt660 write b 3 3950\n  krt660 write b all 3435", o, "write b");
    b->add_option("CH", o.channel, "1 to 8, or all")->required()->type_name("");
    b->add_option("VALUE", o.value, "B value")->required()->type_name("");
    CLI::App *offset =
        Command(*write, "offset", "Offset of one channel or all, degC (-327.68 to 327.67)",
                "  krt660 write offset 2 -0.15\n  krt660 write offset all 0", o, "write offset");
    offset->add_option("CH", o.channel, "1 to 8, or all")->required()->type_name("");
    offset->add_option("VALUE", o.value, "offset in degC, 0.01 steps")->required()->type_name("");
    CLI::App *address = Command(*write, "address", "Station address (1 to 247)",
                                "  krt660 write address 5", o, "write address");
    address->add_option("N", o.value, "new station address")->required()->type_name("");
    CLI::App *line = Command(*write, "line", "Baud rate, parity and stop bits of the module's line",
                             "  krt660 -b 9600 write line --to-baud 115200 --follow\n"
                             "  krt660 write line --to-parity even --to-stop 2",
                             o, "write line");
    line->add_option("--to-baud", o.toBaud,
                     "600 1200 2400 4800 9600 19200 38400 56000 57600 115200")
        ->type_name("R");
    line->add_option("--to-parity", o.toParity, "none, odd or even")->type_name("P");
    line->add_option("--to-stop", o.toStop, "1, 1.5 or 2")->type_name("S");
    line->add_flag("--follow", o.follow, "reopen at the new settings and read them back");
}

void AddOtherCommands(CLI::App &app, Options &o)
{
    Command(app, "ports", "Each COM port with its device, USB description and state",
            "  krt660 ports\n  krt660 --format json ports", o, "ports");
    CLI::App *check = Command(
        app, "check", "Pass or fail of all eight temperatures (0.01 degC) against a band",
        "  krt660 -p COM1 check\n  krt660 -p COM1 check --band 24.9:25.1 || echo FAIL", o, "check");
    check->add_option("--band", o.band, "LOW:HIGH in degC, both included [24.95:25.05]")
        ->type_name("LOW:HIGH");
    CLI::App *scan = Command(
        app, "scan", "Look for modules on every port, rate (1200 to 115200), parity and stop bits",
        "  krt660 scan\n  krt660 scan --ports COM1,/dev/ttyUSB0 --bauds 9600,57600", o, "scan");
    scan->add_option("--ports", o.scanPorts, "comma-separated COMn or device paths [all]")
        ->type_name("LIST");
    scan->add_option("--bauds", o.scanBauds,
                     "comma-separated rates [1200,2400,4800,9600,19200,38400,57600,115200]")
        ->type_name("LIST");
    CLI::App *watch = Command(
        app, "watch", "Read all temperatures repeatedly, one timestamped row per read",
        "  krt660 watch --interval 5 --csv log.csv\n  krt660 watch --count 3 --fine", o, "watch");
    watch->add_option("--interval", o.interval, "seconds between reads [1]")->type_name("S");
    watch->add_option("--count", o.count, "number of reads, 0 until Ctrl-C [0]")->type_name("N");
    watch->add_flag("--fine", o.fine, "0.01 degC registers");
    watch->add_option("--csv", o.csvFile, "also append CSV rows to FILE, flushed after each read")
        ->type_name("FILE");
}

} // namespace

int ParseCommandLine(int argc, const char *const argv[], Options &o)
{
    CLI::App app("krt660: configure and check KRT660 temperature modules on a serial line",
                 "krt660");
    app.footer(kExamples);
    app.require_subcommand(1);
    // Line and output options may also follow the command.
    app.fallthrough();
    app.add_option("-p,--port", o.port, "COM1..COM16 (console's port map) or a device path")
        ->type_name("PORT");
    app.add_option("-b,--baud", o.baud, "line rate [the console's, else 9600]")->type_name("RATE");
    app.add_option("--parity", o.parity, "none, odd or even [none]")->type_name("P");
    app.add_option("--stop", o.stop, "1 or 2 [1]")->type_name("S");
    app.add_option("-a,--address", o.address, "station address, 0 (broadcast) or 1-247 [0]")
        ->type_name("ADDRESS");
    CLI::Option *timeout =
        app.add_option("--timeout", o.timeout, "reply time-out in ms [1000]")->type_name("MS");
    CLI::Option *retries =
        app.add_option("--retries", o.retries, "retries after a failure [2]")->type_name("N");
    app.add_option("--format", o.format, "table, json or csv [table]")->type_name("F");
    AddReadCommands(app, o);
    AddWriteCommands(app, o);
    AddOtherCommands(app, o);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
        std::cout << app.help();
        return ExitCode::Done;
    } catch (const CLI::ParseError &error) {
        // Help of a command: CLI11 raises it from the command's own parser.
        if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
            app.exit(error);
            return ExitCode::Done;
        }
        std::cerr << "krt660: " << error.what() << " (see krt660 --help)\n";
        return ExitCode::Usage;
    }
    o.timeoutGiven = timeout->count() > 0;
    o.retriesGiven = retries->count() > 0;
    return -1;
}
