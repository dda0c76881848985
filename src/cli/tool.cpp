/*
 * Runs one command per Tool: Run checks the output format, picks the command by its text and, for
 * every command except ports, validates the line options and settles port and rate first. Each
 * command opens a ModuleLine, sends reads or writes, passes every exchange result through Ask,
 * which hands back the reply or prints one stderr line and sets the exit code, then builds a
 * Result and prints it through Report as table, JSON or CSV. Reply words become Cells that carry
 * both a JSON value and a text. Scan and watch print row by row, and watch ends early on a flag
 * set by SIGINT or SIGTERM.
 */
#include "tool.h"

#include "exitcodes.h"
#include "values.h"

#include "core/decoders.h"
#include "core/linesettings.h"
#include "core/registers.h"
#include "core/valuetext.h"
#include "protocol/module1.h"
#include "serial/global.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>

#include <chrono>
#include <csignal>
#include <poll.h>

namespace {

constexpr int kChannels = Registers::kChannels;
// The registers from the station address to the parity code inclusive, read in one request by read
// settings and by write line --follow.
constexpr int kSettingsCount = Registers::kParityCode - Registers::kStationAddress + 1;
// A scan without --ports only tries mapped ports numbered up to this.
constexpr int kMaxScanPort = PortMap::MaxDefaultPorts;
// Fixed margin added to each scan probe's transfer time.
constexpr int kScanBaseWaitMs = 50;

// Written only by the handler and read between reads; volatile sig_atomic_t is the type a handler
// may write.
volatile std::sig_atomic_t g_stopRequested = 0;

extern "C" void RequestStop(int)
{
    g_stopRequested = 1;
}

// Ctrl-C and SIGTERM end a watch after the current read; the port is closed
// and its lock removed on the normal way out.
void CatchStopSignals()
{
    // sa_flags stays zero, so SA_RESTART is not set: a poll interrupted by the signal returns
    // early and the sleep loop sees the flag at once.
    struct sigaction action = {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void SleepUnlessStopped(std::chrono::milliseconds pause)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + pause;
    while (!g_stopRequested && Clock::now() < until) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        // Polls at most 100 ms at a time so a stop is seen within about 100 ms. Rounding up keeps
        // the last slice from becoming 0 and spinning. Example: a 250 ms pause polls 100, 100,
        // then 50 ms.
        poll(nullptr, 0, static_cast<int>(std::min<long long>(left.count(), 100)));
    }
}

// "2026-12-12T14:03:04.620+08:00": local time with its offset from UTC.
QString LocalTimestamp()
{
    const QDateTime now = QDateTime::currentDateTime();
    // Converting to a fixed offset makes the ISO text carry an explicit offset from UTC.
    return now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

// Exception codes 1, 2, 3, 4 and 6 have names; any other code reads "unknown exception".
QString ExceptionName(uint8_t code)
{
    switch (code) {
    case 1:
        return QStringLiteral("illegal function");
    case 2:
        return QStringLiteral("illegal data address");
    case 3:
        return QStringLiteral("illegal data value");
    case 4:
        return QStringLiteral("server device failure");
    case 6:
        return QStringLiteral("server device busy");
    default:
        return QStringLiteral("unknown exception");
    }
}

Cell ScaledCell(std::optional<int16_t> raw, int divisor)
{
    // A missing word gives null JSON and "-".
    if (!raw)
        return {QJsonValue::Null, kMissingText};
    // The error code only counts for scaled values; with divisor 1 it comes out as an ordinary
    // number.
    if (*raw == Decoders::kTemperatureError && divisor != 1)
        return {QJsonValue::Null, Decoders::kErrorText};
    // Decimals follow the divisor: 100 gives 2, 10 gives 1, anything else 0. Example: raw 2345
    // gives 234.5 at divisor 10 and 23.45 at divisor 100.
    const int decimals = divisor == 100 ? 2 : divisor == 10 ? 1 : 0;
    const double value = *raw / static_cast<double>(divisor);
    return {value, QString::number(value, 'f', decimals)};
}

template <typename T>
Cell WholeCell(std::optional<T> value)
{
    if (!value)
        return {QJsonValue::Null, kMissingText};
    // Any integer type; JSON gets a double, the number type QJsonValue holds.
    return {static_cast<double>(*value), QString::number(*value)};
}

// How the values of one `read` command sit in its reply.
struct ChannelRead {
    // The register of channel 1's value.
    int firstRegister;
    // Registers per channel: 1 for a 16-bit word, 2 for the 32-bit resistance.
    int registersEach;
    // Empty for the B value, which then has a "value" column and no JSON unit.
    QString unit;
    // Decodes the value that starts at a byte position of the reply frame.
    Cell (*cell)(const QByteArray &frame, int position);
};

Cell TenthsCell(const QByteArray &frame, int position)
{
    return ScaledCell(Decoders::SignedWordAt(frame, position), 10);
}

Cell HundredthsCell(const QByteArray &frame, int position)
{
    return ScaledCell(Decoders::SignedWordAt(frame, position), 100);
}

Cell OffsetValueCell(int16_t raw)
{
    // Offsets are hundredths of a degree with no error code: every raw value is a number, always
    // printed with 2 decimals. Example: -150 gives -1.50.
    const double value = raw / 100.0;
    return {value, QString::number(value, 'f', 2)};
}

Cell OffsetCell(const QByteArray &frame, int position)
{
    const auto raw = Decoders::SignedWordAt(frame, position);
    // A word missing from the frame gives null and "-".
    return raw ? OffsetValueCell(*raw) : Cell{QJsonValue::Null, kMissingText};
}

Cell UnsignedCell(const QByteArray &frame, int position)
{
    return WholeCell(Decoders::UnsignedWordAt(frame, position));
}

Cell LongCell(const QByteArray &frame, int position)
{
    return WholeCell(Decoders::PositiveLongAt(frame, position));
}

ChannelRead ChannelReadOf(const Options &options)
{
    // "read res" with --wide reads the 32-bit resistances, two registers each, otherwise the
    // 16-bit ones.
    if (options.command == "read res")
        return options.wide
                   ? ChannelRead{Registers::kResistance32, 2, QStringLiteral("Ω"), LongCell}
                   : ChannelRead{Registers::kResistance16, 1, QStringLiteral("Ω"), UnsignedCell};
    if (options.command == "read b")
        return {Registers::kBValue, 1, QString(), UnsignedCell};
    if (options.command == "read offsets")
        return {Registers::kOffset, 1, QStringLiteral("°C"), OffsetCell};
    // Any other read command reads temperatures, in hundredths with --fine, else in tenths.
    return options.fine
               ? ChannelRead{Registers::kTemperatureHundredths, 1, QStringLiteral("°C"),
                             HundredthsCell}
               : ChannelRead{Registers::kTemperatureTenths, 1, QStringLiteral("°C"), TenthsCell};
}

std::vector<Cell> ChannelCells(const QByteArray &frame, const ChannelRead &read)
{
    std::vector<Cell> cells;
    for (int i = 0; i < kChannels; ++i)
        cells.push_back(read.cell(frame, Decoders::kFirstDataByte + 2 * read.registersEach * i));
    return cells;
}

QString ChannelName(int index)
{
    // Zero-based index to name: 0 gives "CH1".
    return QStringLiteral("CH%1").arg(index + 1);
}

QJsonValue JsonText(const std::optional<QString> &text)
{
    // Null when there is no text.
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

} // namespace

Tool::Tool(const Options &options, QTextStream &out, QTextStream &err)
    : m_options(options)
    , m_out(out)
    , m_err(err)
{
}

int Tool::Fail(int exitCode, const QString &message)
{
    m_err << "krt660: " << message << '\n';
    m_err.flush();
    return exitCode;
}

int Tool::Run()
{
    QString error;
    // The format is checked before anything else, so even ports stops with a usage error on a bad
    // --format.
    const auto format = Values::Format(QString::fromStdString(m_options.format), error);
    if (!format)
        return Fail(ExitCode::Usage, error);
    m_format = *format;
    const std::string &command = m_options.command;
    // ports needs no line options, so it runs before they are checked.
    if (command == "ports")
        return Ports();
    if (!CheckLineOptions())
        return ExitCode::Usage;
    if (command == "scan")
        return Scan();
    // Must come before the "read " prefix test, which would otherwise send read settings to
    // ReadChannels.
    if (command == "read settings")
        return ReadSettings();
    // rfind at position 0 is a prefix test: any command beginning "read ".
    if (command.rfind("read ", 0) == 0)
        return ReadChannels();
    if (command == "write b" || command == "write offset")
        return WriteChannels();
    if (command == "write address")
        return WriteAddress();
    if (command == "write line")
        return WriteLine();
    if (command == "check")
        return Check();
    if (command == "watch")
        return Watch();
    return Fail(ExitCode::Usage, QStringLiteral("no command given (see krt660 --help)"));
}

bool Tool::CheckLineOptions()
{
    QString error;
    // Each parse runs only when the one before succeeded, so `error` holds the first failure's
    // message. Ranges: station 0 to 247, timeout 1 to 600000 ms, retries 0 to 100.
    const auto station = Values::WholeNumber(
        QStringLiteral("-a"), QString::fromStdString(m_options.address), 0, 247, error);
    const auto parity = station ? Values::Parity(QStringLiteral("--parity"),
                                                 QString::fromStdString(m_options.parity), error)
                                : std::nullopt;
    const auto stop = parity ? Values::StopBits(QStringLiteral("--stop"),
                                                QString::fromStdString(m_options.stop), error)
                             : std::nullopt;
    const auto timeout =
        stop ? Values::WholeNumber(QStringLiteral("--timeout"),
                                   QString::fromStdString(m_options.timeout), 1, 600000, error)
             : std::nullopt;
    const auto retries =
        timeout ? Values::WholeNumber(QStringLiteral("--retries"),
                                      QString::fromStdString(m_options.retries), 0, 100, error)
                : std::nullopt;
    if (!retries) {
        Fail(ExitCode::Usage, error);
        return false;
    }
    m_station = *station;
    m_line.parity = *parity;
    m_line.stopBits = *stop;
    m_timing.timeoutMs = *timeout;
    m_timing.retries = *retries;

    // The rate is parsed only when -b is given; otherwise the default or remembered rate stays.
    if (!m_options.baud.empty()) {
        const auto rate =
            Values::LineRate(QStringLiteral("-b"), QString::fromStdString(m_options.baud), error);
        if (!rate) {
            Fail(ExitCode::Usage, error);
            return false;
        }
        m_line.baudRate = *rate;
    }
    // Scan chooses its own ports and rates, so it skips the remembered choice and -p.
    if (m_options.command == "scan")
        return true;
    const bool rememberRate = m_options.baud.empty();
    // The argument asks for the remembered port only when -p is absent.
    const RememberedChoice remembered = ReadRememberedChoice(m_options.port.empty());
    if (rememberRate)
        m_line.baudRate = remembered.baudRate.value_or(9600);
    if (m_options.port.empty()) {
        // Without -p the remembered COM number is used, or COM1.
        m_port = ComPort(remembered.comPort.value_or(1));
        return true;
    }
    m_port = ChoosePort(QString::fromStdString(m_options.port));
    if (!m_port) {
        Fail(ExitCode::Usage, QStringLiteral("-p \"%1\" is not a port (COM1 to COM100, or an "
                                             "absolute device path)")
                                  .arg(QString::fromStdString(m_options.port)));
        return false;
    }
    return true;
}

// m_port must be set: CheckLineOptions does that for every command but scan, whose ScanPort opens
// its own lines.
std::unique_ptr<ModuleLine> Tool::OpenLine(const LineSettings &line, int &exitCode)
{
    auto moduleLine = std::make_unique<ModuleLine>(*m_port, m_station, m_timing);
    QString error;
    if (moduleLine->Open(line, error))
        return moduleLine;
    const QString device = moduleLine->devicePath();
    // The device path is added only when known and different from the label, as in "
    // (/dev/ttyUSB0)".
    exitCode = Fail(ExitCode::PortUnavailable, QStringLiteral("cannot open %1%2: %3")
                                                   .arg(m_port->label,
                                                        device.isEmpty() || device == m_port->label
                                                            ? QString()
                                                            : QStringLiteral(" (%1)").arg(device),
                                                        error));
    return nullptr;
}

std::optional<QByteArray> Tool::Ask(ModuleLine &line, const ExchangeResult &result, int &exitCode)
{
    // Answered hands back the reply; every other status prints one line and sets exitCode.
    switch (result.status) {
    case ExchangeResult::Answered:
        return result.reply;
    case ExchangeResult::Exception:
        exitCode = Fail(ExitCode::ModuleException,
                        QStringLiteral("the module answered with exception %1 (%2)")
                            .arg(ValueText::ByteHexText(result.exceptionCode),
                                 ExceptionName(result.exceptionCode)));
        return std::nullopt;
    case ExchangeResult::NoReply:
        exitCode = Fail(ExitCode::NoReply,
                        QStringLiteral("no valid reply from station %1 on %2 at %3 after %4 "
                                       "attempt(s): %5")
                            .arg(line.station())
                            .arg(line.port().label, LineSummary(m_line))
                            .arg(result.attempts)
                            .arg(result.detail));
        return std::nullopt;
    case ExchangeResult::LineFailed:
        break;
    }
    // LineFailed, and any status the switch does not name, ends here with the NoReply exit code.
    exitCode =
        Fail(ExitCode::NoReply, QStringLiteral("%1: %2").arg(line.port().label, result.detail));
    return std::nullopt;
}

QJsonObject Tool::Header(const QString &command) const
{
    // The port is left out when none is set.
    QJsonObject json;
    json[QStringLiteral("command")] = command;
    if (m_port)
        json[QStringLiteral("port")] = m_port->label;
    json[QStringLiteral("address")] = m_station;
    return json;
}

int Tool::Ports()
{
    const PortMap map = PortMap::fromUserSettings();
    PosixSerialRoutines routines(map);
    Result result;
    result.columns = QStringList{QStringLiteral("port"), QStringLiteral("device"),
                                 QStringLiteral("description"), QStringLiteral("state")};
    QJsonArray ports;
    // Each mapped port is opened and closed again at once; an open result of 0 counts as free, any
    // other is turned into a state text.
    for (const auto &[number, device] : map.devices()) {
        const int32_t opened = routines.sio_open(number);
        routines.sio_close(number);
        const QString state =
            opened == 0 ? QStringLiteral("free")
                        : OpenFailureText(opened, device, PortLock::DefaultLockDirectory());
        const QString name = QStringLiteral("COM%1").arg(number);
        const QString description = UsbDescription(device);
        // An empty description shows as "-" in the table while JSON keeps the empty string.
        result.rows.push_back(
            {name, device, description.isEmpty() ? kMissingText : description, state});
        ports.append(QJsonObject{{QStringLiteral("port"), name},
                                 {QStringLiteral("device"), device},
                                 {QStringLiteral("description"), description},
                                 {QStringLiteral("state"), state}});
    }
    result.json[QStringLiteral("command")] = QStringLiteral("ports");
    result.json[QStringLiteral("ports")] = ports;
    Report(m_format, m_out).Print(result);
    return ExitCode::Done;
}

int Tool::ReadChannels()
{
    const ChannelRead read = ChannelReadOf(m_options);
    int exitCode = ExitCode::Done;
    const auto line = OpenLine(m_line, exitCode);
    if (!line)
        return exitCode;
    const auto frame =
        Ask(*line, line->Read(read.firstRegister, kChannels * read.registersEach), exitCode);
    if (!frame)
        return exitCode;
    const std::vector<Cell> cells = ChannelCells(*frame, read);
    const QString command = QString::fromStdString(m_options.command);
    Result result;
    result.json = Header(command);
    if (!read.unit.isEmpty())
        result.json[QStringLiteral("unit")] = read.unit;
    QJsonArray values;
    // The value column is named by the unit, or "value" when there is none.
    const QString valueColumn = read.unit.isEmpty() ? QStringLiteral("value") : read.unit;
    result.columns = QStringList{QStringLiteral("channel"), valueColumn};
    for (int i = 0; i < kChannels; ++i) {
        values.append(cells[static_cast<size_t>(i)].json);
        result.rows.push_back({ChannelName(i), cells[static_cast<size_t>(i)].text});
    }
    result.json[QStringLiteral("channels")] = values;
    Report(m_format, m_out).Print(result);
    return ExitCode::Done;
}

namespace {

// The settings block 0x001E..0x0023 as a result.
Result SettingsResult(QJsonObject json, const QByteArray &frame)
{
    // The frame holds the block from the station address on, so a register's byte position comes
    // from its distance to that register.
    const auto word = [&frame](int reg) {
        return Decoders::UnsignedWordAt(frame,
                                        Decoders::RegisterByte(reg - Registers::kStationAddress));
    };
    const auto baud = LineWords::ModuleItem(LineWords::kModuleRates, word(Registers::kBaudCode));
    const auto stop = LineWords::ModuleItem(LineWords::kModuleStops, word(Registers::kStopCode));
    const auto parity = LineWords::ModuleItem(LineWords::kParities, word(Registers::kParityCode));
    const Cell station = WholeCell(word(Registers::kStationAddress));
    // The module temperature is a signed word in tenths and may carry the error code.
    const Cell temperature = ScaledCell(
        Decoders::SignedWordAt(frame, Decoders::RegisterByte(Registers::kModuleTemperature -
                                                             Registers::kStationAddress)),
        10);
    const Cell random = WholeCell(word(Registers::kRandomNumber));
    bool numeric = false;
    // A baud text that parses as a whole number goes to JSON as a number, any other text as text,
    // a missing one as null.
    const int rate = baud ? baud->toInt(&numeric) : 0;

    json[QStringLiteral("station_address")] = station.json;
    json[QStringLiteral("baud_rate")] =
        numeric ? QJsonValue(rate) : JsonText(baud ? baud : std::nullopt);
    // Parity is lower-cased in JSON only; the table row keeps the text as it came.
    json[QStringLiteral("parity")] = JsonText(parity ? std::optional(parity->toLower()) : parity);
    json[QStringLiteral("stop_bits")] = JsonText(stop);
    json[QStringLiteral("module_temperature")] = temperature.json;
    json[QStringLiteral("random_number")] = random.json;

    Result result;
    result.json = json;
    result.columns = QStringList{QStringLiteral("setting"), QStringLiteral("value")};
    result.rows = {
        {QStringLiteral("station address"), station.text},
        {QStringLiteral("baud rate"), baud.value_or(kMissingText)},
        {QStringLiteral("parity"), parity.value_or(kMissingText)},
        {QStringLiteral("stop bits"), stop.value_or(kMissingText)},
        {QStringLiteral("module temperature °C"), temperature.text},
        {QStringLiteral("random number"), random.text},
    };
    return result;
}

} // namespace

int Tool::ReadSettings()
{
    int exitCode = ExitCode::Done;
    const auto line = OpenLine(m_line, exitCode);
    if (!line)
        return exitCode;
    // One read from the station address covers the whole settings block.
    const auto frame = Ask(*line, line->Read(Registers::kStationAddress, kSettingsCount), exitCode);
    if (!frame)
        return exitCode;
    Report(m_format, m_out).Print(SettingsResult(Header(QStringLiteral("read settings")), *frame));
    return ExitCode::Done;
}

int Tool::WriteChannels()
{
    const bool bValue = m_options.command == "write b";
    QString error;
    const auto channel = Values::Channel(QString::fromStdString(m_options.channel), error);
    if (!channel)
        return Fail(ExitCode::Usage, error);
    const QString valueText = QString::fromStdString(m_options.value);
    // B values are whole words from -32768 to 32767; offsets are read in hundredths, -327.68 to
    // 327.67.
    const auto word =
        bValue ? ValueText::WordFromText(valueText) : ValueText::HundredthsWordFromText(valueText);
    if (!word)
        return Fail(ExitCode::Usage, bValue
                                         ? QStringLiteral("B value \"%1\" is not a number in range "
                                                          "(-32768 to 32767)")
                                               .arg(valueText)
                                         : QStringLiteral("offset \"%1\" is not a number in range "
                                                          "(-327.68 to 327.67)")
                                               .arg(valueText));
    int exitCode = ExitCode::Done;
    const auto line = OpenLine(m_line, exitCode);
    if (!line)
        return exitCode;
    const int first = bValue ? Registers::kBValue : Registers::kOffset;
    // Channel 0 means all: one write of the same word to every channel's register. Channel n
    // writes register first + n - 1, so channel 3 writes first + 2.
    const ExchangeResult written =
        *channel == 0 ? line->WriteMany(first, std::vector<uint16_t>(kChannels, *word))
                      : line->WriteOne(first + *channel - 1, *word);
    if (!Ask(*line, written, exitCode))
        return exitCode;

    const QString channelText = *channel == 0 ? QStringLiteral("all") : ChannelName(*channel - 1);
    // The word is shown as signed, offsets divided by 100, so the printed value is the one the
    // module received.
    const auto raw = static_cast<int16_t>(*word);
    const Cell value = bValue ? WholeCell(std::optional<int16_t>(raw)) : OffsetValueCell(raw);
    Result result;
    result.json = Header(QString::fromStdString(m_options.command));
    result.json[QStringLiteral("channel")] = channelText;
    result.json[QStringLiteral("value")] = value.json;
    result.json[QStringLiteral("result")] = QStringLiteral("ok");
    result.columns =
        QStringList{QStringLiteral("channel"), QStringLiteral("value"), QStringLiteral("result")};
    result.rows = {{channelText, value.text, QStringLiteral("ok")}};
    Report(m_format, m_out).Print(result);
    return ExitCode::Done;
}

int Tool::WriteAddress()
{
    QString error;
    // A station address to write must be 1 to 247, while -a also takes 0.
    const auto address = Values::WholeNumber(
        QStringLiteral("station address"), QString::fromStdString(m_options.value), 1, 247, error);
    if (!address)
        return Fail(ExitCode::Usage, error);
    int exitCode = ExitCode::Done;
    const auto line = OpenLine(m_line, exitCode);
    if (!line)
        return exitCode;
    if (!Ask(*line, line->WriteOne(Registers::kStationAddress, static_cast<uint16_t>(*address)),
             exitCode))
        return exitCode;
    Result result;
    result.json = Header(QStringLiteral("write address"));
    result.json[QStringLiteral("station_address")] = *address;
    result.json[QStringLiteral("result")] = QStringLiteral("ok");
    result.columns = QStringList{QStringLiteral("station address"), QStringLiteral("result")};
    result.rows = {{QString::number(*address), QStringLiteral("ok")}};
    Report(m_format, m_out).Print(result);
    return ExitCode::Done;
}

namespace {

// One line setting to write, and the PC line that meets the module after it.
struct LineChange {
    // The module register the change is written to.
    int reg;
    // The module's code for the new setting.
    int code;
    // The table row name; with spaces turned into underscores, the JSON key.
    QString name;
    QString text;
    // Cumulative: each change's line includes the changes before it. Example: --to-stop 2
    // --to-baud 19200 gives the first change the old rate with stop 2, the second 19200 with stop
    // 2.
    LineSettings after;
};

} // namespace

// Each setting takes effect once its echo has gone out, so the settings go
// one at a time (stop bits, parity, then the rate), the port reopening at the
// line each one leaves while more are to come.
int Tool::WriteLine()
{
    const QString toBaud = QString::fromStdString(m_options.toBaud);
    const QString toParity = QString::fromStdString(m_options.toParity);
    const QString toStop = QString::fromStdString(m_options.toStop);
    if (toBaud.isEmpty() && toParity.isEmpty() && toStop.isEmpty())
        return Fail(ExitCode::Usage, QStringLiteral("write line needs --to-baud, --to-parity or "
                                                    "--to-stop"));
    std::vector<LineChange> changes;
    LineSettings next = m_line;
    QString error;
    if (!toStop.isEmpty()) {
        const auto code = LineWords::ModuleStopCode(toStop);
        if (!code)
            return Fail(ExitCode::Usage,
                        QStringLiteral("--to-stop \"%1\" is not 1, 1.5 or 2").arg(toStop));
        // The module's stop code picks the PC-side stop bits from kModuleStops.
        next.stopBits = LineWords::kModuleStops[static_cast<size_t>(*code)].pcStopBits;
        changes.push_back({Registers::kStopCode, *code, QStringLiteral("stop bits"), toStop, next});
    }
    if (!toParity.isEmpty()) {
        const auto parity = Values::Parity(QStringLiteral("--to-parity"), toParity, error);
        if (!parity)
            return Fail(ExitCode::Usage, error);
        next.parity = *parity;
        // The parity value serves as both the PC setting and the module code.
        changes.push_back({Registers::kParityCode, *parity, QStringLiteral("parity"),
                           LineWords::ParityName(*parity), next});
    }
    if (!toBaud.isEmpty()) {
        bool numeric = false;
        const int32_t rate = toBaud.toInt(&numeric);
        // The rate must parse as a whole number and be one of the module's rates.
        const auto code = numeric ? LineWords::ModuleRateCode(rate) : std::nullopt;
        if (!code)
            return Fail(ExitCode::Usage,
                        QStringLiteral("--to-baud \"%1\" is not a rate of the module (600 1200 "
                                       "2400 4800 9600 19200 38400 56000 57600 115200)")
                            .arg(toBaud));
        next.baudRate = toBaud.toInt();
        // With --follow the PC port must also take the rate; this is checked before anything is
        // written.
        if (m_options.follow && Global::BaudCode(next.baudRate) < 0)
            return Fail(
                ExitCode::Usage,
                QStringLiteral("--follow: the serial line cannot be set to %1 bit/s").arg(toBaud));
        changes.push_back({Registers::kBaudCode, *code, QStringLiteral("baud rate"), toBaud, next});
    }

    int exitCode = ExitCode::Done;
    // When the open fails, the loop's first pass returns its exit code; `changes` is never empty
    // here.
    auto line = OpenLine(m_line, exitCode);
    Result result;
    result.columns = QStringList{QStringLiteral("setting"), QStringLiteral("value")};
    result.json = Header(QStringLiteral("write line"));
    for (size_t i = 0; i < changes.size(); ++i) {
        if (!line)
            return exitCode;
        const LineChange &change = changes[i];
        if (!Ask(*line, line->WriteOne(change.reg, static_cast<uint16_t>(change.code)), exitCode))
            return exitCode;
        result.rows.push_back({change.name, change.text});
        // Example: "baud rate" becomes the key "baud_rate".
        result.json[QString(change.name).replace(QLatin1Char(' '), QLatin1Char('_'))] = change.text;
        // m_line follows each confirmed write; the port is closed and reopened at the new line
        // only while more changes are to come or --follow reads back.
        m_line = change.after;
        line.reset();
        if (i + 1 < changes.size() || m_options.follow)
            line = OpenLine(m_line, exitCode);
    }
    // Without --follow nothing is read back; the written values are reported as they were
    // requested.
    if (!m_options.follow) {
        result.json[QStringLiteral("result")] = QStringLiteral("ok");
        Report(m_format, m_out).Print(result);
        return ExitCode::Done;
    }
    if (!line)
        return exitCode;
    // With --follow the settings are read back at the new line and shown under a first row "line".
    const auto frame = Ask(*line, line->Read(Registers::kStationAddress, kSettingsCount), exitCode);
    if (!frame)
        return exitCode;
    QJsonObject json = Header(QStringLiteral("write line"));
    json[QStringLiteral("line")] = LineSummary(m_line);
    Result readBack = SettingsResult(json, *frame);
    readBack.rows.insert(readBack.rows.begin(), {QStringLiteral("line"), LineSummary(m_line)});
    Report(m_format, m_out).Print(readBack);
    return ExitCode::Done;
}

std::optional<std::vector<int16_t>> Tool::ReadTemperatures(ModuleLine &line, bool fine,
                                                           int &exitCode)
{
    const int first = fine ? Registers::kTemperatureHundredths : Registers::kTemperatureTenths;
    // One read of a register per channel, in hundredths or tenths.
    const auto frame = Ask(line, line.Read(first, kChannels), exitCode);
    if (!frame)
        return std::nullopt;
    std::vector<int16_t> raws;
    for (int i = 0; i < kChannels; ++i) {
        const auto raw = Decoders::SignedWordAt(*frame, Decoders::RegisterByte(i));
        // A word missing from the frame becomes the error code, so callers treat it as a sensor
        // error.
        raws.push_back(raw.value_or(Decoders::kTemperatureError));
    }
    return raws;
}

int Tool::Check()
{
    QString error;
    // The band is given in hundredths of a degree; JSON shows it divided by 100.
    const auto band = Values::Band(QString::fromStdString(m_options.band), error);
    if (!band)
        return Fail(ExitCode::Usage, error);
    int exitCode = ExitCode::Done;
    const auto line = OpenLine(m_line, exitCode);
    if (!line)
        return exitCode;
    // Check always reads hundredths, the same unit as the band.
    const auto raws = ReadTemperatures(*line, true, exitCode);
    if (!raws)
        return exitCode;

    Result result;
    result.json = Header(QStringLiteral("check"));
    result.json[QStringLiteral("unit")] = QStringLiteral("°C");
    result.json[QStringLiteral("band")] = QJsonArray{band->first / 100.0, band->second / 100.0};
    result.columns =
        QStringList{QStringLiteral("channel"), QStringLiteral("°C"), QStringLiteral("result")};
    QJsonArray channels;
    bool allPass = true;
    for (int i = 0; i < kChannels; ++i) {
        const int16_t raw = (*raws)[static_cast<size_t>(i)];
        // Passing needs a reading that is not the error code and lies inside the inclusive band.
        // Example: band 2000 to 2500 passes 2500 and fails 2501.
        const bool pass =
            raw != Decoders::kTemperatureError && raw >= band->first && raw <= band->second;
        allPass = allPass && pass;
        const Cell cell = ScaledCell(raw, 100);
        const QString verdict = pass ? QStringLiteral("pass") : QStringLiteral("fail");
        result.rows.push_back({ChannelName(i), cell.text, verdict});
        channels.append(QJsonObject{{QStringLiteral("channel"), i + 1},
                                    {QStringLiteral("value"), cell.json},
                                    {QStringLiteral("pass"), pass}});
    }
    result.json[QStringLiteral("channels")] = channels;
    result.json[QStringLiteral("pass")] = allPass;
    Report(m_format, m_out).Print(result);
    // One failing channel makes the whole check exit with Failed.
    return allPass ? ExitCode::Done : ExitCode::Failed;
}

namespace {

std::vector<int32_t> DefaultScanRates()
{
    return {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
}

// A probe waits for the request and the identity reply to cross the line,
// plus a margin for the module.
int ScanWaitMs(int32_t rate)
{
    // Rounds up: at 9600 bit/s, (253000 + 9599) / 9600 is 27, so the wait is 77 ms; at 1200 bit/s
    // it is 211 + 50 = 261 ms.
    constexpr int kProbeBits = (8 + 15) * 11;
    return kScanBaseWaitMs + (kProbeBits * 1000 + rate - 1) / rate;
}

} // namespace

int Tool::Scan()
{
    QString error;
    std::vector<PortChoice> ports;
    if (m_options.scanPorts.empty()) {
        const PortMap map = PortMap::fromUserSettings();
        // Without --ports only mapped ports numbered up to kMaxScanPort are scanned.
        for (const auto &[number, device] : map.devices()) {
            if (number <= kMaxScanPort)
                ports.push_back(ComPort(number));
        }
    } else {
        for (const QString &text :
             QString::fromStdString(m_options.scanPorts).split(QLatin1Char(','))) {
            const auto port = ChoosePort(text.trimmed());
            if (!port)
                return Fail(ExitCode::Usage,
                            QStringLiteral("--ports item \"%1\" is not a port (COM1 to COM100, or "
                                           "an absolute device path)")
                                .arg(text));
            ports.push_back(*port);
        }
    }
    std::vector<int32_t> rates = DefaultScanRates();
    if (!m_options.scanBauds.empty()) {
        const auto given = Values::RateList(QString::fromStdString(m_options.scanBauds), error);
        if (!given)
            return Fail(ExitCode::Usage, error);
        rates = *given;
    }

    Report report(m_format, m_out);
    int labelWidth = 0;
    int deviceWidth = 0;
    for (const PortChoice &port : ports) {
        // The port and device columns are as wide as the longest label and device path; the line
        // column is 12 wide.
        labelWidth = std::max(labelWidth, static_cast<int>(port.label.size()));
        deviceWidth =
            std::max(deviceWidth, static_cast<int>(port.map.devicePath(port.number).size()));
    }
    report.BeginRows(QStringList{QStringLiteral("port"), QStringLiteral("device"),
                                 QStringLiteral("line"), QStringLiteral("station address")},
                     {labelWidth, deviceWidth, 12});
    int found = 0;
    for (const PortChoice &port : ports) {
        // ScanPort and ReportFound read the port from m_port.
        m_port = port;
        found += ScanPort(rates, report) ? 1 : 0;
    }
    // A scan that finds no module on any port exits with Failed.
    return found > 0 ? ExitCode::Done : Fail(ExitCode::Failed, QStringLiteral("no module found"));
}

// Tries every rate, parity and stop bits on m_port until a module answers
// the identity read; prints it with its station address.
bool Tool::ScanPort(const std::vector<int32_t> &rates, Report &report)
{
    for (const int32_t rate : rates) {
        // Each rate tries parity 0 to 2 and stop-bit index 0 and 1, six settings per rate,
        // stopping at the first setting that answers.
        for (int parity = 0; parity <= 2; ++parity) {
            for (int stopBits = 0; stopBits <= 1; ++stopBits) {
                const LineSettings line{rate, parity, stopBits};
                m_err << "krt660: scan " << m_port->label << ' ' << LineSummary(line) << '\n';
                m_err.flush();
                Transaction::Timing timing;
                // Probes wait only the computed transfer time and never retry, unless --timeout or
                // --retries was given.
                timing.timeoutMs = m_options.timeoutGiven ? m_timing.timeoutMs : ScanWaitMs(rate);
                timing.retries = m_options.retriesGiven ? m_timing.retries : 0;
                // Each probe addresses station 0.
                ModuleLine moduleLine(*m_port, 0, timing);
                QString error;
                if (!moduleLine.Open(line, error)) {
                    Fail(ExitCode::PortUnavailable,
                         QStringLiteral("scan %1: %2").arg(m_port->label, error));
                    // A setting the device refuses only skips to the next setting; any other open
                    // failure ends this port's scan.
                    if (error.startsWith(QLatin1String("the device does not take")))
                        continue;
                    return false;
                }
                if (moduleLine.Read(Registers::kIdentity, Registers::kIdentityCount).status !=
                    ExchangeResult::Answered)
                    continue;
                // The station address read confirms the find: a late answer to a
                // probe at other settings can pass for the reply to this one.
                const ExchangeResult station = moduleLine.Read(Registers::kStationAddress, 1);
                if (station.status != ExchangeResult::Answered)
                    continue;
                // The address is the first register of the station read's reply.
                const Cell address =
                    WholeCell(Decoders::UnsignedWordAt(station.reply, Decoders::RegisterByte(0)));
                ReportFound(report, moduleLine.devicePath(), line, address);
                return true;
            }
        }
    }
    return false;
}

void Tool::ReportFound(Report &report, const QString &device, const LineSettings &line,
                       const Cell &address)
{
    QJsonObject json;
    json[QStringLiteral("command")] = QStringLiteral("scan");
    json[QStringLiteral("port")] = m_port->label;
    json[QStringLiteral("device")] = device;
    json[QStringLiteral("baud_rate")] = line.baudRate;
    json[QStringLiteral("parity")] = LineWords::ParityName(line.parity);
    // JSON's stop_bits is the stop-bit index plus one.
    json[QStringLiteral("stop_bits")] = line.stopBits + 1;
    json[QStringLiteral("station_address")] = address.json;
    // One row per port, printed as soon as the module is found.
    report.Row(json, {m_port->label, device, LineSummary(line), address.text});
}

int Tool::Watch()
{
    QString error;
    // --count 0 means no limit, otherwise up to 1000000000 reads.
    const auto interval = Values::Seconds(QStringLiteral("--interval"),
                                          QString::fromStdString(m_options.interval), error);
    const auto count = interval ? Values::WholeNumber(QStringLiteral("--count"),
                                                      QString::fromStdString(m_options.count), 0,
                                                      1000000000, error)
                                : std::nullopt;
    if (!count)
        return Fail(ExitCode::Usage, error);
    QFile csv(QString::fromStdString(m_options.csvFile));
    // The CSV file is appended to; its header is written only while the file is empty, so repeated
    // runs grow one table.
    if (!m_options.csvFile.empty() && !csv.open(QIODevice::WriteOnly | QIODevice::Append))
        return Fail(ExitCode::Usage,
                    QStringLiteral("--csv \"%1\": %2").arg(csv.fileName(), csv.errorString()));
    QStringList columns{QStringLiteral("time")};
    for (int i = 0; i < kChannels; ++i)
        columns << ChannelName(i);
    if (csv.isOpen() && csv.size() == 0)
        csv.write((CsvLine(columns) + QLatin1Char('\n')).toUtf8());

    // Signals are caught before the line opens, so a stop during any read ends the loop and the
    // port closes on the normal way out.
    CatchStopSignals();
    int exitCode = ExitCode::Done;
    const auto line = OpenLine(m_line, exitCode);
    if (!line)
        return exitCode;
    Report report(m_format, m_out);
    std::vector<int> widths(kChannels + 1, 6);
    // The time column fits the ISO timestamp with milliseconds and offset; the channel columns
    // start at 6.
    widths.front() = 29; // 2026-01-31T12:00:00.000+08:00
    report.BeginRows(columns, widths);
    const int divisor = m_options.fine ? 100 : 10;
    // Seconds to milliseconds: an interval of 1.5 gives 1500 ms.
    const auto pause = std::chrono::milliseconds(static_cast<int64_t>(*interval * 1000.0));
    // The pause comes only between reads, and the flag is checked again before each read, so a
    // stop during the pause starts no new read.
    for (int done = 0; !g_stopRequested && (*count == 0 || done < *count); ++done) {
        if (done > 0)
            SleepUnlessStopped(pause);
        if (g_stopRequested)
            break;
        const auto raws = ReadTemperatures(*line, m_options.fine, exitCode);
        // A failed read ends the watch with that read's exit code.
        if (!raws)
            return exitCode;
        const QString time = LocalTimestamp();
        QStringList cells{time};
        QJsonArray values;
        for (const int16_t raw : *raws) {
            const Cell cell = ScaledCell(raw, divisor);
            cells << cell.text;
            values.append(cell.json);
        }
        QJsonObject json = Header(QStringLiteral("watch"));
        json[QStringLiteral("unit")] = QStringLiteral("°C");
        json[QStringLiteral("time")] = time;
        json[QStringLiteral("channels")] = values;
        report.Row(json, cells);
        if (csv.isOpen()) {
            csv.write((CsvLine(cells) + QLatin1Char('\n')).toUtf8());
            // Each row is flushed at once so the file holds every row taken when the run is
            // stopped.
            csv.flush();
        }
    }
    // A stopped watch exits with Done.
    return ExitCode::Done;
}
