/*
 * Holds what the commands share and carries each exchange from opening the line to the printed
 * result. The constructor takes port, station, timing and line settings from the options; OpenLine
 * and Ask turn a failed open or exchange into one stderr line plus an exit code, while Print
 * writes results either each on its own or, once LabelStations(true) is set, as rows of one shared
 * output with a "station" column. Tell serialises every stderr line under m_errLock, the lock the
 * frame trace also writes under. ForEachStation drives the per-station loop, and Finish settles
 * the run's exit code after the output is flushed.
 */
#include "runner.h"

#include "exitcodes.h"
#include "terminal.h"

#include "core/valuetext.h"

#include <QIODevice>
#include <algorithm>

namespace {

// Exception codes 1, 2, 3, 4 and 6 have names; 5, 0 and any other code all read "unknown
// exception".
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

// " (/dev/ttyUSB0)" after a port label that does not already say it.
QString DeviceNote(const PortChoice &port, const QString &device)
{
    // Empty when the device path is unknown or equals the label (a device path given with -p), so
    // the message never names the same path twice.
    return device.isEmpty() || device == port.label ? QString()
                                                    : QStringLiteral(" (%1)").arg(device);
}

QString BroadcastHint(const ModuleLine &line, const ExchangeResult &result)
{
    // The hint is only for station 0 with a damaged reply: overlapping answers to a broadcast
    // arrive garbled rather than missing, so a plain no-reply gets no hint.
    if (line.station() != 0 || !result.damaged)
        return {};
    return QStringLiteral("; several modules may have answered the broadcast (station 0) at "
                          "once: address each with -a, e.g. -a 1,2 (krt660 scan --addresses "
                          "1-247 lists them)");
}

Result Labelled(const Result &result, int station)
{
    // A result without columns (a failed station) passes through unchanged. Records get nothing
    // added, since Header already puts the station in each record.
    if (result.columns.isEmpty())
        return result;
    Result labelled = result;
    labelled.columns.prepend(QStringLiteral("station"));
    for (QStringList &row : labelled.rows)
        row.prepend(QString::number(station));
    return labelled;
}

// The table's columns for the rows of every station, from the first
// station's: the other stations' values may be longer, up to the widest text
// of a register's value ("-327.68").
std::vector<int> LabelledWidths(const Result &first)
{
    // Each column starts at 7, the length of "-327.68", and grows to the longest text in that
    // column of the first station's rows; cells past the column count are ignored. Example: a
    // first row {"12", "23.45"} keeps both columns at 7.
    constexpr int kWidestValue = 7;
    std::vector<int> widths(static_cast<size_t>(first.columns.size()), kWidestValue);
    for (const QStringList &row : first.rows) {
        for (int i = 0; i < row.size() && i < first.columns.size(); ++i)
            widths[static_cast<size_t>(i)] =
                std::max(widths[static_cast<size_t>(i)], static_cast<int>(row[i].size()));
    }
    return widths;
}

} // namespace

// m_station is the first station given with -a, or 0 when none is given.
Runner::Runner(const Options &options, QTextStream &out, QTextStream &err)
    : m_format(options.format.value)
    , m_out(out)
    , m_err(err)
    , m_port(options.line.port.value)
    , m_station(options.line.stations.value.empty() ? 0 : options.line.stations.value.front())
{
    // Standard output gets a byte-order mark only when asked for: a pipe's
    // reader would take it for text.
    if (options.byteOrderMark == true && m_format == OutputFormat::Csv)
        m_out.setGenerateByteOrderMark(true);
    // Every line this runner opens uses this timing; the late-reply wait is set to the timeout
    // itself.
    m_timing.timeoutMs = options.line.timeoutMs.value;
    m_timing.retries = options.line.retries.value;
    m_timing.lateReplyMs = m_timing.timeoutMs;
    // Without -b the LineSettings default stays until TakeRememberedPortAndRate may replace it.
    m_settings.baudRate = options.line.baud.value.value_or(m_settings.baudRate);
    m_settings.parity = options.line.parity.value;
    m_settings.stopBits = options.line.stopBits.value;
    // The trace writes to stderr under the same lock as Tell, so its lines and messages never mix
    // within a line.
    if (options.trace)
        m_trace = std::make_unique<FrameTrace>(m_err, m_errLock);
}

void Runner::TakeRememberedPortAndRate(const LineOptions &options)
{
    // Nothing left open: the settings file is not read.
    if (options.port.value && options.baud.value)
        return;
    // The argument is true when no port was given, so the remembered port is only wanted then.
    // Call this before OpenLine: OpenLine dereferences m_port.
    const RememberedChoice remembered = ReadRememberedChoice(!options.port.value);
    if (!options.baud.value)
        m_settings.baudRate = remembered.baudRate.value_or(9600);
    if (!m_port)
        m_port = ComPort(remembered.comPort.value_or(1));
}

void Runner::Tell(const QString &message)
{
    // The lock lets scan's threads and the trace share stderr; the flush puts the message out
    // before any later output or exit.
    const std::lock_guard<std::mutex> hold(m_errLock);
    m_err << "krt660: " << message << '\n';
    m_err.flush();
}

int Runner::Fail(int exitCode, const QString &message)
{
    Tell(message);
    return exitCode;
}

std::unique_ptr<ModuleLine> Runner::OpenLine(const LineSettings &settings, int &exitCode)
{
    // The line opens for the current station with the runner's timing; the trace pointer may be
    // null and is attached before Open.
    auto line = std::make_unique<ModuleLine>(*m_port, m_station, m_timing);
    line->SetTrace(m_trace.get());
    const OpenResult opened = line->Open(settings);
    if (opened.outcome == OpenResult::Opened)
        return line;
    exitCode =
        Fail(ExitCode::PortUnavailable,
             QStringLiteral("cannot open %1%2: %3")
                 .arg(m_port->label, DeviceNote(*m_port, line->devicePath()), opened.message));
    return nullptr;
}

std::optional<QByteArray> Runner::Ask(const ModuleLine &line, const ExchangeResult &result,
                                      int &exitCode)
{
    // Answered hands back the reply; every other status prints at most one line and sets exitCode.
    switch (result.status) {
    case ExchangeResult::Answered:
        return result.reply;
    case ExchangeResult::Exception:
        exitCode = Fail(ExitCode::ModuleException,
                        QStringLiteral("station %1 answered with exception %2 (%3)")
                            .arg(line.station())
                            .arg(ValueText::ByteHexText(result.exceptionCode),
                                 ExceptionName(result.exceptionCode)));
        return std::nullopt;
    case ExchangeResult::NoReply:
        exitCode = Fail(ExitCode::NoReply,
                        QStringLiteral("no valid reply from station %1 on %2 at %3 after %4 "
                                       "attempt(s): %5%6")
                            .arg(line.station())
                            .arg(line.port().label, LineSummary(line.settings()))
                            .arg(result.attempts)
                            .arg(result.detail, BroadcastHint(line, result)));
        return std::nullopt;
    case ExchangeResult::Interrupted:
        // A stop prints nothing; the exit code is the stop's (130 for Ctrl-C).
        exitCode = StopExitCode();
        return std::nullopt;
    case ExchangeResult::LineFailed:
        break;
    }
    // LineFailed and any status the switch does not name end here with LineLost.
    exitCode =
        Fail(ExitCode::LineLost, QStringLiteral("%1: %2").arg(line.port().label, result.detail));
    return std::nullopt;
}

bool Runner::OutputFailed()
{
    // A failure is read from the stream's status, so it shows only after a write or flush has been
    // tried.
    if (m_out.status() == QTextStream::Ok)
        return false;
    // Told once at most; a closed output (SIGPIPE) is never told because its reader is gone. The
    // flag is set either way so later calls stay quiet.
    if (!m_outputFailureTold && !StoppedByClosedOutput()) {
        const QIODevice *device = m_out.device();
        Fail(ExitCode::OutputFailed,
             QStringLiteral("cannot write the output: %1")
                 .arg(device ? device->errorString() : QStringLiteral("write failed")));
    }
    m_outputFailureTold = true;
    return true;
}

int Runner::Finish(int exitCode)
{
    // Flushing first makes a failure of the last writes visible to OutputFailed.
    m_out.flush();
    // A stop wins over an output failure: a run stopped with Ctrl-C exits 130 even when its output
    // also failed.
    if (StopRequested())
        return StopExitCode();
    return OutputFailed() ? ExitCode::OutputFailed : exitCode;
}

Record Runner::Header(const QString &command, const QDateTime &time) const
{
    // The port is null in JSON and an empty text when no port has been chosen; the station goes as
    // a number.
    return {{ReadingColumns::Name(ReadingColumns::kTime), TextCell(ReadingRow::TimeText(time))},
            {ReadingColumns::Name(ReadingColumns::kPort),
             m_port ? TextCell(m_port->label) : Cell{QJsonValue::Null, {}}},
            {ReadingColumns::Name(ReadingColumns::kStation),
             NumberCell(m_station, QString::number(m_station))},
            {ReadingColumns::Name(ReadingColumns::kCommand), TextCell(command)}};
}

Record Runner::FailedRead(const QString &command, const QString &unit, const QStringList &keys,
                          const ExchangeResult &result) const
{
    // Order: header, unit, each key with null JSON and "-" text, then the status as StatusOf names
    // it.
    Record record = Header(command);
    record.push_back({ReadingColumns::Name(ReadingColumns::kUnit), TextCell(unit)});
    for (const QString &key : keys)
        record.push_back({key, {QJsonValue::Null, kMissingText}});
    record.push_back(
        {ReadingColumns::Name(ReadingColumns::kStatus), TextCell(ToText(StatusOf(result)))});
    return record;
}

void Runner::PrintFailedRead(const QString &command, const QString &unit, const QStringList &keys,
                             const ExchangeResult &result)
{
    // A stopped run adds no record, whether the exchange was interrupted or the stop came
    // afterwards.
    if (result.status == ExchangeResult::Interrupted || StopRequested())
        return;
    Result failed;
    failed.records = {FailedRead(command, unit, keys, result)};
    // Through Print, so while stations are labelled the failed record joins the shared output.
    Print(failed);
}

void Runner::Print(const Result &result)
{
    // Unlabelled results each get a fresh Report.
    if (!m_labelling) {
        Report(m_format, m_out).Print(result);
        return;
    }
    const Result labelled = Labelled(result, m_station);
    const bool table = m_format == OutputFormat::Table;
    // A failed station has no table; it was told on stderr.
    if (table && labelled.columns.isEmpty())
        return;
    // The first labelled result fixes the header and column widths for every later station; later
    // results reuse the same Report, so the header appears once.
    if (!m_rows) {
        m_rows.emplace(m_format, m_out);
        m_rows->BeginRows(labelled.columns, LabelledWidths(labelled));
    }
    // The table prints the labelled rows; JSON and CSV print the records, which already hold the
    // station.
    if (table) {
        for (const QStringList &row : labelled.rows)
            m_rows->Row({}, row);
    } else {
        for (const Record &record : labelled.records)
            m_rows->Row(record, {});
    }
}

void Runner::LabelStations(bool label)
{
    // Resetting m_rows either way makes the next labelled run begin its own header.
    m_labelling = label;
    m_rows.reset();
}

ReadStatus StatusOf(const ExchangeResult &result)
{
    // Interrupted shares NoReply's path: a damaged reply gives Damaged, otherwise NoReply.
    switch (result.status) {
    case ExchangeResult::Answered:
        return ReadStatus::Ok;
    case ExchangeResult::Exception:
        return ReadStatus::Exception;
    case ExchangeResult::LineFailed:
        return ReadStatus::LineLost;
    case ExchangeResult::NoReply:
    case ExchangeResult::Interrupted:
        break;
    }
    return result.damaged ? ReadStatus::Damaged : ReadStatus::NoReply;
}

int ForEachStation(Runner &runner, const std::vector<int> &stations,
                   const std::function<int(ModuleLine &line)> &ask)
{
    // `stations` must not be empty: front() opens the line for the first station.
    int exitCode = ExitCode::Done;
    runner.SetStation(stations.front());
    const auto line = runner.OpenLine(runner.settings(), exitCode);
    // When the line does not open, `ask` is never run and the open's exit code is returned.
    if (!line)
        return exitCode;
    // Labels only when there are several stations, so a single station prints as an unlabelled
    // command would.
    runner.LabelStations(stations.size() > 1);
    for (const int station : stations) {
        runner.SetStation(station);
        line->SetStation(station);
        // The highest code wins: stations returning 0, 4 and 1 give 4.
        exitCode = std::max(exitCode, ask(*line));
    }
    // Ends labelling and drops the shared Report, so later printing goes unlabelled.
    runner.LabelStations(false);
    return exitCode;
}

Report Runner::RowReport()
{
    // A fresh Report on the runner's format and output, for commands that print rows one at a
    // time.
    return Report(m_format, m_out);
}
