/*
 * Turns the simulator's command-line arguments into an Options value or an error message, and
 * derives one module configuration per simulated station. parseOptions hands the list to a Parser,
 * whose run walks it once from left to right. parseOne splits each "--name[=value]" token and
 * sends it either to the fault switches or to applySetting, and value() takes the inline value or
 * consumes the next argument. Parsing stops at the first error, and the rules that involve two
 * options are checked only after the walk. For settings handled by applySetting, a repeated option
 * simply overwrites the earlier one.
 */
#include "options.h"

#include "core/linesettings.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace Sim {

namespace {

std::optional<double> parseDouble(const QString &text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Both bounds are inclusive: with 1..247, "247" passes while "248", "0" and "9.5" (which
// toLongLong cannot read) give empty.
std::optional<long long> parseInteger(const QString &text, long long low, long long high)
{
    bool ok = false;
    const long long value = text.trimmed().toLongLong(&ok);
    if (!ok || value < low || value > high)
        return std::nullopt;
    return value;
}

// One value for every channel, or eight comma-separated values.
template <typename T>
bool parseChannelList(const QString &text,
                      const std::function<std::optional<T>(const QString &)> &parse,
                      std::array<T, ChannelCount> &values)
{
    // A single item applies to every channel, so "3950" fills all eight; any other count, such as
    // "1,2,3", is refused before any item is parsed. Empty text splits into one empty item, which
    // every element parser here rejects.
    const QStringList items = text.split(QLatin1Char(','));
    if (items.size() != 1 && items.size() != ChannelCount)
        return false;
    // values may be left partly written when an item fails; callers copy into the configuration
    // only on a true result, so a bad list changes nothing.
    for (int i = 0; i < ChannelCount; ++i) {
        const std::optional<T> value = parse(items.at(items.size() == 1 ? 0 : i));
        if (!value)
            return false;
        values[static_cast<size_t>(i)] = *value;
    }
    return true;
}

// Single-use parser over one argument list: m_next is the cursor shared by run, parseOne and
// value(), and m_error, once set, ends the walk. It holds a reference to the list, so the list
// must outlive it, as it does in parseOptions.
class Parser {
public:
    explicit Parser(const QStringList &arguments)
        : m_arguments(arguments)
    {
    }

    ParsedOptions run()
    {
        // m_next is advanced before parseOne runs, so value() can consume the following argument
        // by advancing it once more.
        while (m_next < m_arguments.size() && m_error.isEmpty())
            parseOne(m_arguments.at(m_next++));
        // Checked after the whole list, so these exclusions hold whichever of the two options came
        // first.
        if (m_error.isEmpty() && !m_options.linkPath.isEmpty() && !m_options.devicePath.isEmpty())
            m_error = QStringLiteral("--link and --device exclude each other");
        if (m_error.isEmpty() && m_addressGiven && !m_options.busStations.empty())
            m_error = QStringLiteral("--address and --bus exclude each other");
        if (!m_error.isEmpty())
            return {std::nullopt, m_error};
        // The seed's number is filled in only now, so "--random 5 --seed 7" and "--seed 7 --random
        // 5" both keep 5, and "--seed 7" alone gives randomNumberOfSeed(7).
        if (!m_randomSet)
            m_options.config.randomNumber = randomNumberOfSeed(m_options.seed);
        return {m_options, {}};
    }

private:
    void parseOne(const QString &argument)
    {
        // Help and version only raise flags and parsing goes on, so a later bad argument still
        // fails the whole parse.
        if (argument == QLatin1String("-h") || argument == QLatin1String("--help")) {
            m_options.help = true;
            return;
        }
        if (argument == QLatin1String("--version")) {
            m_options.version = true;
            return;
        }
        // Any other token without a leading "--", such as a stray value after a flag, is an error.
        if (!argument.startsWith(QLatin1String("--"))) {
            m_error = QStringLiteral("unexpected argument: %1").arg(argument);
            return;
        }
        // For "--baud=9600" equals is 6, so the name is mid(2, 4) = "baud" and the inline value
        // "9600"; without "=" mid(2, -1) keeps the rest. "--temps=" gives an inline value that is
        // present but empty.
        const int equals = argument.indexOf(QLatin1Char('='));
        m_name = argument.mid(2, equals < 0 ? -1 : equals - 2);
        m_inline = equals < 0 ? std::nullopt : std::optional<QString>(argument.mid(equals + 1));
        // Fault names are tried first, so a fault switch wins over any setting with the same name.
        if (const std::optional<Fault> fault = FaultSwitches::faultNamed(m_name))
            parseFault(*fault);
        else
            parseSetting();
    }

    void parseFault(Fault fault)
    {
        // An inline value is used whenever present; only a fault that takes a number reads the
        // next argument, and any other fault without "=" gets an empty setting.
        QString setting = m_inline.value_or(QString());
        if (FaultSwitches::takesNumber(fault) && !m_inline) {
            const std::optional<QString> v = value();
            if (!v)
                return;
            setting = *v;
        }
        QString error;
        // The fault switches report their own message through error, which becomes the parse error
        // as it is.
        if (!m_options.faults.set(fault, setting, &error))
            m_error = error;
    }

    void parseSetting()
    {
        // The one plain flag among the settings; an inline value after it is ignored.
        if (m_name == QLatin1String("log")) {
            m_options.log = true;
            return;
        }
        // The value is taken before the name is checked, so an unknown "--frob 5" consumes "5" and
        // then fails as an unknown option; a missing value sets its own message inside value().
        const std::optional<QString> text = value();
        if (!text)
            return;
        // The isEmpty check keeps a more specific message already set by applySetting, such as an
        // unknown option.
        if (!applySetting(*text) && m_error.isEmpty())
            m_error = QStringLiteral("bad value for --%1: %2").arg(m_name, *text);
    }

    bool applySetting(const QString &text)
    {
        ModuleConfig &config = m_options.config;
        // Paths are stored even when empty, but an empty one fails the parse.
        if (m_name == QLatin1String("link")) {
            m_options.linkPath = text;
            return !text.isEmpty();
        }
        if (m_name == QLatin1String("device")) {
            m_options.devicePath = text;
            return !text.isEmpty();
        }
        // m_addressGiven is raised even for a bad value, which only matters once the parse has
        // already failed.
        if (m_name == QLatin1String("address")) {
            m_addressGiven = true;
            return assign(parseInteger(text, 1, 247), config.stationAddress);
        }
        if (m_name == QLatin1String("bus"))
            return parseBus(text);
        // Text that is no integer in range becomes 0, which baudCodeOfRate refuses, so "fast" and
        // "50000" both fail as bad values while "9600" gives code 5.
        if (m_name == QLatin1String("baud"))
            return assign(
                baudCodeOfRate(static_cast<int>(parseInteger(text, 1, 1000000).value_or(0))),
                config.line.baudCode);
        // An empty result from the LineWords lookups makes assign report a bad value.
        if (m_name == QLatin1String("parity"))
            return assign(LineWords::ParityCode(text), config.line.parityCode);
        if (m_name == QLatin1String("stop"))
            return assign(LineWords::ModuleStopCodeNamed(text), config.line.stopCode);
        if (m_name == QLatin1String("temps"))
            return parseTemperatures(text);
        if (m_name == QLatin1String("b"))
            return parseBValues(text);
        if (m_name == QLatin1String("offsets"))
            return parseOffsets(text);
        if (m_name == QLatin1String("module-temp"))
            return parseModuleTemperature(text);
        // The range spans all of uint32_t, so the cast inside assign cannot wrap.
        if (m_name == QLatin1String("seed"))
            return assign(parseInteger(text, 0, std::numeric_limits<uint32_t>::max()),
                          m_options.seed);
        // m_randomSet tells run that the number came from the command line and must not be
        // replaced by the seed's.
        if (m_name == QLatin1String("random")) {
            m_randomSet = assign(parseInteger(text, 0, 0xFFFF), config.randomNumber);
            return m_randomSet;
        }
        // The gap goes straight into the fault switches and is not itself a fault, so it is
        // handled here and always needs a value.
        if (m_name == QLatin1String("extra-reply-gap-ms")) {
            const std::optional<long long> ms = parseInteger(text, 0, 60000);
            if (ms)
                m_options.faults.setExtraReplyGap(std::chrono::milliseconds(*ms));
            return ms.has_value();
        }
        // Reached only by names matching no setting; m_error is set here so parseSetting keeps
        // this message instead of "bad value".
        m_error = QStringLiteral("unknown option: --%1").arg(m_name);
        return false;
    }

    // Leaves target untouched when value is empty; the returned flag is what each setting reports
    // as success.
    template <typename Source, typename Target>
    static bool assign(const std::optional<Source> &value, Target &target)
    {
        if (value)
            target = static_cast<Target>(*value);
        return value.has_value();
    }

    // The element is itself optional: the outer layer from parseSensorTemperature says whether the
    // item was readable, the inner one whether the channel is open, so "open" or "open,25,..."
    // leaves chosen channels open.
    bool parseTemperatures(const QString &text)
    {
        std::array<std::optional<double>, ChannelCount> temps;
        if (!parseChannelList<std::optional<double>>(text, parseSensorTemperature, temps))
            return false;
        for (int i = 0; i < ChannelCount; ++i)
            m_options.config.channels[static_cast<size_t>(i)].sensorCelsius =
                temps[static_cast<size_t>(i)];
        return true;
    }

    bool parseBValues(const QString &text)
    {
        std::array<uint16_t, ChannelCount> values{};
        // The 0..65535 check in parseInteger makes the narrowing cast exact.
        const auto parse = [](const QString &item) -> std::optional<uint16_t> {
            const auto v = parseInteger(item, 0, 0xFFFF);
            return v ? std::optional<uint16_t>(static_cast<uint16_t>(*v)) : std::nullopt;
        };
        if (!parseChannelList<uint16_t>(text, parse, values))
            return false;
        for (int i = 0; i < ChannelCount; ++i)
            m_options.config.channels[static_cast<size_t>(i)].bValue =
                values[static_cast<size_t>(i)];
        return true;
    }

    // Offsets in degrees Celsius, stored in hundredths.
    bool parseOffsets(const QString &text)
    {
        std::array<int16_t, ChannelCount> values{};
        const auto parse = [](const QString &item) -> std::optional<int16_t> {
            const std::optional<double> celsius = parseDouble(item);
            if (!celsius)
                return std::nullopt;
            // Rounded before the range check: "-2.5" gives -250, and anything outside
            // -327.68..327.67 degC is refused because it would not fit int16_t.
            const double hundredths = std::round(*celsius * 100.0);
            if (hundredths < -32768 || hundredths > 32767)
                return std::nullopt;
            return static_cast<int16_t>(hundredths);
        };
        if (!parseChannelList<int16_t>(text, parse, values))
            return false;
        for (int i = 0; i < ChannelCount; ++i)
            m_options.config.channels[static_cast<size_t>(i)].offsetHundredths =
                values[static_cast<size_t>(i)];
        return true;
    }

    // Two or more distinct station addresses, comma-separated.
    bool parseBus(const QString &text)
    {
        std::vector<uint8_t> stations;
        // Each item must be a station 1..247 not yet listed, so "1,2,5" passes while "3,3", "1,,2"
        // or "0,4" fail.
        for (const QString &item : text.split(QLatin1Char(','))) {
            const std::optional<long long> station = parseInteger(item, 1, 247);
            if (!station || std::count(stations.begin(), stations.end(), *station) > 0)
                return false;
            stations.push_back(static_cast<uint8_t>(*station));
        }
        // Refuses a single station such as "4".
        if (stations.size() < 2)
            return false;
        // Replaces any earlier --bus list.
        m_options.busStations = stations;
        return true;
    }

    bool parseModuleTemperature(const QString &text)
    {
        // Matched exactly without trimming, unlike "open" in parseSensorTemperature; the reset
        // marks the module's own sensor as failed.
        if (text == QLatin1String("error")) {
            m_options.config.moduleCelsius.reset();
            return true;
        }
        const std::optional<double> celsius = parseDouble(text);
        // The accepted range is -100..200 degC, both ends included.
        if (!celsius || *celsius < -100.0 || *celsius > 200.0)
            return false;
        m_options.config.moduleCelsius = celsius;
        return true;
    }

    // An inline value is returned even when empty; otherwise the next argument is taken whatever
    // it looks like, so "--seed --log" reads "--log" as the seed and fails as a bad value.
    std::optional<QString> value()
    {
        if (m_inline)
            return m_inline;
        if (m_next >= m_arguments.size()) {
            m_error = QStringLiteral("--%1 needs a value").arg(m_name);
            return std::nullopt;
        }
        return m_arguments.at(m_next++);
    }

    const QStringList &m_arguments;
    // Index of the next argument to consume, shared by run and value().
    int m_next = 0;
    // Name and inline value of the token being parsed, replaced by parseOne for each token.
    QString m_name;
    std::optional<QString> m_inline;
    Options m_options;
    QString m_error;
    bool m_randomSet = false;
    bool m_addressGiven = false;
};

} // namespace

std::optional<std::optional<double>> parseSensorTemperature(const QString &text)
{
    // "open" is accepted with surrounding spaces and gives an engaged outer optional holding an
    // empty inner one.
    if (text.trimmed() == QLatin1String("open"))
        return std::optional<double>();
    const std::optional<double> celsius = parseDouble(text);
    // The outer optional is empty for unreadable or out-of-range text; both sensor limits are
    // inclusive.
    if (!celsius || *celsius < MinSensorCelsius || *celsius > MaxSensorCelsius)
        return std::nullopt;
    return std::optional<double>(*celsius);
}

ParsedOptions parseOptions(const QStringList &arguments)
{
    // The Parser is a temporary that lives only while run walks the list.
    return Parser(arguments).run();
}

std::vector<ModuleConfig> moduleConfigs(const Options &options)
{
    // Without --bus the parsed configuration is returned unchanged, random number included.
    if (options.busStations.empty())
        return {options.config};
    std::vector<ModuleConfig> configs;
    // Every station gets a copy of the base configuration with its own address; with seed 660 and
    // "--bus 1,2,5" station 1 keeps the configured number while stations 2 and 5 take
    // randomNumberOfSeed(661) and randomNumberOfSeed(662). The addition is unsigned and wraps past
    // the top of uint32_t.
    for (size_t i = 0; i < options.busStations.size(); ++i) {
        ModuleConfig config = options.config;
        config.stationAddress = options.busStations[i];
        if (i > 0)
            config.randomNumber = randomNumberOfSeed(options.seed + static_cast<uint32_t>(i));
        configs.push_back(config);
    }
    return configs;
}

QString helpText()
{
    // The bracketed defaults restate defaultConfig and DefaultSeed, and the register list restates
    // the map in ModuleRegisters, so a change to either needs the same change here.
    return QStringLiteral(R"(Usage: krt660-sim [--link PATH | --device PATH] [options]

Simulates one KRT660 eight-channel NTC temperature module answering Modbus RTU
(functions 03, 06 and 10) at its station address and at address 0, or
several on one line (--bus).

Line:
  --link PATH        Create a new pseudo-terminal pair and link PATH to its
                     slave side; the console opens PATH. An existing symbolic
                     link at PATH is replaced, any other file is left alone
                     and the simulator refuses to start. The link is removed
                     at exit (SIGINT, SIGTERM or "quit").
  --device PATH      Use an existing serial device instead; its line is set
                     from the module's own settings.
  Without either, a pseudo-terminal is created and its slave path printed.
  Once the line is ready, exactly one line "ready PATH" goes to stdout.

  On a pseudo-terminal the module answers only while the line settings the
  console put on it match the module's own; otherwise it stays silent, like a
  module on a mismatched line. The kernel keeps no parity flag on a
  pseudo-terminal, so parity counts as on when input parity checking (INPCK)
  is set, odd when PARODD is set too. Stop code 1 ("1.5") matches a line set
  to 2 stop bits. Bytes go out paced at the module's baud rate, 5 ms after
  the request. Nothing is sent while no one else has the pseudo-terminal
  open, and what the console left unread is dropped when it closes.

Module (defaults in brackets):
  --address N        station address 1..247 [1]
  --baud RATE        600 1200 2400 4800 9600 19200 38400 56000 57600 115200 [9600]
  --parity P         none, odd or even [none]
  --stop S           1, 1.5 or 2 [1]
  --temps LIST       sensor temperatures in degC, -60..250, or "open"; one
                     value for all channels or eight comma-separated
                     [25.10,25.00,24.95,-5.00,37.50,-20.00,100.00,open]
  --b LIST           B value registers, 0..65535 [3950 each]
  --offsets LIST     offsets in degC, stored in hundredths [0 each]
  --module-temp T    the module's own temperature in degC, or "error" [25.3]
  --seed N           seed of the hardware random number and of line noise [660]
  --random N         hardware random number, overriding the seed's
  --bus LIST         several modules on the one line instead of one, at the
                     comma-separated station addresses (2 or more, distinct,
                     1..247; excludes --address), e.g. --bus 1,2,5. Each has
                     its own registers, all start with the settings above;
                     the first has the random number above, the one at list
                     position i (from 0) that of seed + i.
                     A request to one station is answered by that module
                     alone. A request to address 0 is carried out by every
                     module whose line settings match, and all answer at
                     once: their replies collide, and the line carries their
                     bitwise AND (a 0 bit wins over the idle 1), as long as
                     the longest reply, and never a good CRC (where the AND
                     of identical replies would check, its last byte is
                     inverted, as drivers never keep exactly in step).

Registers: 0x0000-0x0004 identity (660, firmware 0x0102, 8 channels,
hardware 1, 0); 0x001E station address (writes 1..247); 0x001F baud code
(list position; writes of 0 "不支持", 8 "43000" and above 11 are refused);
0x0020 module temperature in tenths; 0x0021 random number; 0x0022 stop code
(0..2); 0x0023 parity code (0..2); 0x0028-0x002F temperatures in 0.1 degC;
0x003C-0x0043 in 0.01 degC; 0x0050-0x0057 resistance in ohms, 16-bit,
saturating at 65535; 0x01F4-0x01FB offsets x100, signed; 0x0258-0x025F
B values; 0x0320-0x032F resistance, 32-bit, high word first.
Each sensor is a 10 kOhm (25 degC) thermistor with B 3950; the module reports
the temperature that its B value register gives for the measured resistance,
plus the offset, rounded half away from zero. An open channel reads -2048 in
both temperature registers and all ones in both resistance registers; so does
a channel whose B value gives no temperature (B value 0).
Written line settings take effect once the echo has gone out; a written
station address for the next request. Replies carry the request's address.
Exceptions: 01 unknown function, 02 unmapped or read-only register,
03 bad count or value. Frames with a bad CRC or for other stations are ignored.

Fault switches (without COUNT: every reply; with COUNT: the next COUNT replies):
  --reply-delay-ms MS[:COUNT]      answer MS later than usual
  --split-reply-gap-ms MS[:COUNT]  send the reply in two halves, MS apart
  --damage-crc[=COUNT]             spoil the reply's CRC
  --drop-reply[=COUNT]             do not answer
  --extra-reply[=COUNT]            send a second, unasked copy of the reply
  --extra-reply-gap-ms MS          ... this long after the reply [500]
  --line-noise[=COUNT]             put 3 random bytes right before the reply
  --cut-reply-after N[:COUNT]      send only the first N register values of a
                                   read reply, with byte count and CRC to fit
  --exception-reply CODE[:COUNT]   answer with exception CODE (1..255) instead
  --lose-write[=COUNT]             echo a write request (06, 10) as usual but
                                   store nothing, as a module whose store
                                   failed; COUNT counts write requests

Other:
  --log              log every frame received and sent to stderr, with the
                     time since start and the wall clock
  -h, --help         this text
  --version          print the version and exit

Commands on stdin, one per line; each answers 'ok' or 'error: ...':
  set temp CH VALUE|open         sensor temperature of channel 1..8
  set module-temp VALUE|error    the module's own temperature
  set drift CH DEGC              a bath that has not settled: every read of
                                 channel CH's temperature moves its sensor
                                 DEGC on (-10..10; 0 holds it still)
  set fault NAME [SETTING] [after N]
                                 NAME as the switches above, without "--";
                                 SETTING as after "=" (MS[:COUNT] or COUNT);
                                 "after N": let N replies pass first
  set extra-reply-gap-ms MS      as --extra-reply-gap-ms
  clear faults                   every fault switch off
  dump                           registers and switches, then "ok"
  unplug                         the pseudo-terminal goes away, as an adapter
                                 pulled out: the console's reads and writes
                                 fail; the link is removed
  plug                           a new pseudo-terminal at the same link, as
                                 the adapter plugged in again
  quit                           end the simulator
With --bus, set temp, set module-temp, set drift and dump act on the first module;
"station N" before them acts on the module now at station address N (the
first such one), e.g. "station 2 set temp 3 25.5". Faults are the line's.
)");
}

} // namespace Sim
