/*
 * Simulates one module, or several modules sharing a bus, on a serial line, driven by a single
 * ppoll loop over the line, an optional watch descriptor and stdin. Each pass ends any request
 * frame whose inter-character silence has run out, then paces out scheduled reply bytes at the
 * line's character rate, then waits for input or the next deadline. Each complete frame is offered
 * to every station whose line settings match. Replies go through the fault plan and become timed
 * bursts. Line setting changes wait until the schedule is empty, and stdin lines run as control
 * commands that can unplug, re-plug or quit.
 */
#include "simulator.h"

#include "protocol/module1.h"

#include <QTime>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <unistd.h>

namespace Sim {

namespace {

// Floor for the frame gap: at 9600 baud with 10-bit characters, 3.5 characters is about 3.65 ms,
// so the gap becomes 5 ms.
constexpr std::chrono::milliseconds MinFrameGap{5};
constexpr double FrameGapCharacters = 3.5;

// Flushes after each line so that command answers appear at once even when stdout is a pipe and
// therefore block-buffered.
void printLine(const QString &line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

namespace {

// One station per module config, kept in config order. The first one is the module that run() and
// line changes use.
std::vector<std::unique_ptr<Simulator::Station>> stationsOf(const Options &options)
{
    std::vector<std::unique_ptr<Simulator::Station>> stations;
    for (const ModuleConfig &config : moduleConfigs(options))
        stations.push_back(std::make_unique<Simulator::Station>(config));
    return stations;
}

// The pointers stay valid for the simulator's life because each station lives on the heap behind
// its unique_ptr and does not move when the vector does.
std::vector<ModuleRegisters *>
registersOf(const std::vector<std::unique_ptr<Simulator::Station>> &stations)
{
    std::vector<ModuleRegisters *> registers;
    for (const auto &station : stations)
        registers.push_back(&station->registers);
    return registers;
}

} // namespace

// Initialisation follows the declaration order. m_stations must exist before m_registers binds to
// its front(), which needs at least one config. m_faults must exist before m_control takes it.
Simulator::Simulator(const Options &options, SerialLine &line)
    : m_line(line)
    , m_stations(stationsOf(options))
    , m_registers(m_stations.front()->registers)
    , m_faults(options.faults)
    , m_control(registersOf(m_stations), m_faults)
    , m_random(options.seed)
    , m_logging(options.log)
{
}

// Returns 1 after a read failure or hang-up, and 0 otherwise.
int Simulator::run(const volatile int &stopSignal)
{
    log(QStringLiteral("%1, line %2, on %3")
            .arg(describeStations(), describeLine(m_registers.activeLine()), m_line.path()));
    // Idle frame ends are checked before transmit, so a reply to a frame ended by silence is
    // scheduled and can start in the same pass. transmit also sets m_wake, which pollOnce then
    // waits for.
    while (!m_quit && !stopSignal) {
        const Clock::time_point now = Clock::now();
        endFrameAtIdle(now);
        transmit(now);
        if (!pollOnce(stopSignal))
            break;
    }
    if (stopSignal)
        log(QStringLiteral("stopped by signal %1").arg(stopSignal));
    return m_exitStatus;
}

bool Simulator::pollOnce(const volatile int &stopSignal)
{
    // Slot 0 is always the line. An index of 3 marks a descriptor that is not polled this time.
    pollfd fds[3] = {};
    nfds_t count = 0;
    fds[count++] = {m_line.fd(), POLLIN, 0};
    const nfds_t watchIndex = m_line.watchFd() >= 0 ? count : 3;
    if (m_line.watchFd() >= 0)
        fds[count++] = {m_line.watchFd(), POLLIN, 0};
    const nfds_t stdinIndex = m_stdinOpen ? count : 3;
    if (m_stdinOpen)
        fds[count++] = {STDIN_FILENO, POLLIN, 0};

    // A null timeout makes ppoll block until input arrives, which happens when nothing is being
    // sent and no partial frame is pending. A deadline already in the past gives a zero wait.
    timespec timeout{};
    timespec *timeoutPointer = nullptr;
    if (const auto deadline = nextDeadline()) {
        const auto wait = std::max(Clock::duration::zero(), *deadline - Clock::now());
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
        timeout = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        timeoutPointer = &timeout;
    }
    // The empty mask lets every signal through while ppoll waits. The check just before the call
    // means a stop already recorded is not slept through.
    sigset_t unblocked;
    sigemptyset(&unblocked);
    if (stopSignal)
        return false;
    const int ready = ppoll(fds, count, timeoutPointer, &unblocked);
    // An interrupted wait is not an error: the loop goes round again and sees stopSignal. Any
    // other failure ends the run.
    if (ready < 0)
        return errno == EINTR;
    // Watch events are handled before the read, so the line's view of its listener is current when
    // bytes arrive.
    if (watchIndex < 3 && fds[watchIndex].revents)
        m_line.handleWatchEvents();
    if (fds[0].revents)
        receive(Clock::now());
    // A hang-up ends the run only when it comes without readable data, so bytes arriving with it
    // were already taken by receive above.
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL) && !(fds[0].revents & POLLIN)) {
        std::fprintf(stderr, "krt660-sim: the line hung up\n");
        m_exitStatus = 1;
        return false;
    }
    if (stdinIndex < 3 && fds[stdinIndex].revents)
        readCommands();
    // Any step that set an exit status stops the loop.
    return m_exitStatus == 0;
}

// The earlier of the next send time and the moment the pending partial frame goes idle. It is
// empty when neither exists.
std::optional<Simulator::Clock::time_point> Simulator::nextDeadline() const
{
    std::optional<Clock::time_point> deadline = m_wake;
    if (!m_assembler.isEmpty()) {
        // The gap runs from the last bytes received. At a 5 ms gap with bytes at t = 100 ms, the
        // frame ends at t = 105 ms.
        const Clock::time_point frameEnd = m_lastReceived + frameGap();
        deadline = deadline ? std::min(*deadline, frameEnd) : frameEnd;
    }
    return deadline;
}

void Simulator::receive(Clock::time_point now)
{
    bool ok = true;
    const QByteArray bytes = m_line.readAvailable(&ok);
    // A failed read sets the exit status, which makes pollOnce return false.
    if (!ok) {
        std::perror("krt660-sim: reading the line");
        m_exitStatus = 1;
        return;
    }
    if (bytes.isEmpty())
        return;
    // The sender holds the line, even where the watch reported its open
    // before that open was complete and nobody was to be seen yet.
    if (!m_line.hasListener())
        m_line.countHolders();
    // The idle clock restarts only when data actually arrived.
    m_lastReceived = now;
    // One read can complete several frames, and each is answered in turn.
    for (const QByteArray &frame : m_assembler.append(bytes))
        handleFrame(frame);
}

// Whatever the assembler holds once the line has been silent for a frame gap is treated as a whole
// frame.
void Simulator::endFrameAtIdle(Clock::time_point now)
{
    if (!m_assembler.isEmpty() && now - m_lastReceived >= frameGap())
        handleFrame(m_assembler.takeAtIdle());
}

// Logs the request, collects replies and queues them as bursts timed from now.
void Simulator::handleFrame(const QByteArray &frame)
{
    log(QStringLiteral("rx %1").arg(Module1::BytesToHexText(frame)));
    const QList<QByteArray> replies = answer(frame);
    if (replies.isEmpty())
        return;
    // With more than one reply, collide() merges them as a real bus would, and only the merged
    // bytes are sent.
    if (replies.size() > 1)
        log(QStringLiteral("%1 modules answer at once: their replies collide").arg(replies.size()));
    // The fault plan can return no bursts, which means the reply is dropped, or split the reply
    // into several bursts with gaps.
    const QList<Burst> bursts = m_faults.plan(collide(replies), m_random);
    if (bursts.isEmpty())
        log(QStringLiteral("reply dropped (drop-reply)"));
    schedule(bursts, Clock::now());
    // A pending change is applied only once the schedule empties, so the reply queued here still
    // goes out at the old settings.
    for (const auto &station : m_stations) {
        if (station->registers.lineChangePending())
            log(QStringLiteral("line settings %1 take effect after the echo")
                    .arg(describeLine(station->registers.configuredLine())));
    }
}

// Every station sees the same frame in turn, and each may add one reply.
QList<QByteArray> Simulator::answer(const QByteArray &frame)
{
    const bool bus = m_stations.size() > 1;
    // Lost or stored is decided once per frame, so every station on a bus treats the same write
    // the same way.
    const ModbusSlave::Writes writes = isWriteRequest(frame) && m_faults.loseWrite()
                                           ? ModbusSlave::Writes::Lost
                                           : ModbusSlave::Writes::Stored;
    QList<QByteArray> replies;
    for (const auto &station : m_stations) {
        const QString who =
            bus ? QStringLiteral("station %1: ").arg(station->registers.stationAddress())
                : QString();
        // answersOnLine is false only when observed settings exist, so dereferencing
        // observedLine() inside this branch is valid.
        if (!answersOnLine(station->registers)) {
            log(who + QStringLiteral("ignored: line settings mismatch (line %1, module %2)")
                          .arg(describeObserved(*m_line.observedLine()),
                               describeLine(station->registers.activeLine())));
            continue;
        }
        // Stations that do not produce a reply add nothing.
        const SlaveOutcome outcome = station->slave.handle(frame, writes);
        if (outcome.kind != SlaveOutcome::Kind::Reply) {
            // On a bus, stations that the frame does not address stay out of the log. With one
            // module, every non-reply is logged.
            if (!bus || outcome.kind != SlaveOutcome::Kind::NotAddressed)
                log(who + QStringLiteral("ignored: %1").arg(outcome.note));
            continue;
        }
        if (!outcome.note.isEmpty())
            log(who + outcome.note);
        replies.append(outcome.reply);
    }
    return replies;
}

// When the line reports no observed settings, every station answers.
bool Simulator::answersOnLine(const ModuleRegisters &module) const
{
    const std::optional<ObservedLine> observed = m_line.observedLine();
    return !observed || lineMatches(*observed, module.activeLine());
}

QString Simulator::describeStations() const
{
    if (m_stations.size() == 1)
        return QStringLiteral("module at station %1").arg(m_registers.stationAddress());
    QStringList stations;
    for (const auto &station : m_stations)
        stations << QString::number(station->registers.stationAddress());
    return QStringLiteral("modules at stations %1").arg(stations.join(QStringLiteral(", ")));
}

// Keeps m_scheduled sorted by due time. Each burst's gap counts from the end of the previous burst
// at the current character time.
void Simulator::schedule(const QList<Burst> &bursts, Clock::time_point requestEnd)
{
    Clock::time_point previousEnd = requestEnd;
    for (const Burst &burst : bursts) {
        // Example: request end T, a 4 ms gap and 8 bytes at 1 ms per character give due = T+4 ms,
        // and the next burst's gap counts from T+12 ms.
        ScheduledBurst scheduled{previousEnd + burst.gapBefore, burst.bytes, burst.note};
        previousEnd = scheduled.due + characterTime() * burst.bytes.size();
        // upper_bound places a burst after others with the same due time, so equal times keep
        // their order of scheduling.
        const auto position = std::upper_bound(
            m_scheduled.begin(), m_scheduled.end(), scheduled.due,
            [](Clock::time_point due, const ScheduledBurst &other) { return due < other.due; });
        m_scheduled.insert(position, scheduled);
    }
}

// A byte is handed over when a real UART would have finished sending it, so
// the other side never holds a byte that is still on the wire.
void Simulator::transmit(Clock::time_point now)
{
    // Cleared first, so no wake deadline remains once nothing is active or scheduled.
    m_wake.reset();
    for (;;) {
        if (!m_active && !startNextBurst(now))
            return;
        ActiveBurst &active = *m_active;
        const Clock::duration character = characterTime();
        const int size = active.burst.bytes.size();
        // Counts only bytes whose full character time has passed. With a start at 0, 1 ms
        // characters and now = 3.5 ms, bytes 0–2 are due.
        const int due = std::min<int>(size, static_cast<int>((now - active.start) / character));
        if (due > active.written) {
            sendBytes(active.burst.bytes.mid(active.written, due - active.written));
            active.written = due;
        }
        if (active.written < size) {
            // Wakes when the next byte completes, which would be at 4 ms in the example above.
            m_wake = active.start + character * (active.written + 1);
            return;
        }
        // The next burst cannot start before this burst's last character ends, even if it was due
        // earlier. The loop then tries it straight away.
        m_lineFreeAt = active.start + character * size;
        finishBurst();
    }
}

void Simulator::sendBytes(const QByteArray &bytes)
{
    // With no listener, the bytes still count as written so pacing goes on, and the burst is
    // marked so finishBurst can report it.
    if (!m_line.hasListener()) {
        m_active->undelivered = true;
        return;
    }
    if (!m_line.write(bytes))
        std::perror("krt660-sim: writing the line");
}

// A start time in the past makes transmit hand over every byte already due in one go.
bool Simulator::startNextBurst(Clock::time_point now)
{
    if (m_scheduled.empty()) {
        // An empty schedule means every queued byte, including any echo, is out, so pending line
        // settings can now take effect.
        activatePendingLines();
        return false;
    }
    // A burst never overlaps the previous one on the wire.
    const Clock::time_point start = std::max(m_scheduled.front().due, m_lineFreeAt);
    if (now < start) {
        m_wake = start;
        return false;
    }
    m_active = ActiveBurst{m_scheduled.front(), start, 0};
    m_scheduled.erase(m_scheduled.begin());
    return true;
}

// On a bus the line follows the last module to change; the others go on
// answering only while the line matches their own settings.
void Simulator::activatePendingLines()
{
    // Stations are applied in vector order, so the last station with a pending change sets the
    // line.
    for (const auto &station : m_stations) {
        ModuleRegisters &registers = station->registers;
        if (!registers.lineChangePending())
            continue;
        registers.activateLineSettings();
        if (!m_line.applyLine(registers.activeLine()))
            std::perror("krt660-sim: setting the line");
        log(QStringLiteral("line now %1").arg(describeLine(registers.activeLine())));
    }
}

// Clearing m_active lets transmit's loop move on to the next scheduled burst.
void Simulator::finishBurst()
{
    QString text = QStringLiteral("tx %1").arg(Module1::BytesToHexText(m_active->burst.bytes));
    if (!m_active->burst.note.isEmpty())
        text += QStringLiteral(" (%1)").arg(m_active->burst.note);
    if (m_active->undelivered)
        text += QStringLiteral(" not delivered: the port is closed");
    log(text);
    m_active.reset();
}

// Reads at most 4096 bytes per ready event and runs each complete line as a command.
void Simulator::readCommands()
{
    char buffer[4096];
    const ssize_t count = read(STDIN_FILENO, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR)
        return;
    // Zero bytes (end of input) or a read error stops stdin from being polled.
    if (count <= 0) {
        // stdin may be /dev/null for someone running the simulator by hand
        m_stdinOpen = false;
        // A final line without a newline still runs.
        if (!m_stdinBuffer.isEmpty())
            runCommand(QString::fromUtf8(m_stdinBuffer));
        m_stdinBuffer.clear();
        return;
    }
    m_stdinBuffer.append(buffer, static_cast<int>(count));
    int newline = 0;
    // Stops at quit, so later lines stay unrun. Example: "a\nb" runs "a" and keeps "b" buffered
    // until a newline arrives.
    while (!m_quit && (newline = m_stdinBuffer.indexOf('\n')) >= 0) {
        const QByteArray line = m_stdinBuffer.left(newline);
        m_stdinBuffer.remove(0, newline + 1);
        runCommand(QString::fromUtf8(line));
    }
}

// Prints the command's answer lines on stdout and logs the command only when it produced output.
void Simulator::runCommand(const QString &text)
{
    ControlCommands::Answer answer = m_control.execute(text);
    // A plug or unplug action replaces the answer with the line's own result.
    if (answer.lineAction != ControlCommands::LineAction::None)
        answer.lines = changeLine(answer.lineAction);
    if (!answer.lines.isEmpty())
        log(QStringLiteral("command: %1").arg(text.trimmed()));
    for (const QString &line : answer.lines)
        printLine(line);
    // Once set, quit stays set.
    m_quit = m_quit || answer.quit;
}

// Returns the single line "ok", or "error: " followed by the line's message.
QStringList Simulator::changeLine(ControlCommands::LineAction action)
{
    QString error;
    if (action == ControlCommands::LineAction::Unplug) {
        if (!m_line.unplug(&error))
            return {QStringLiteral("error: ") + error};
        log(QStringLiteral("unplugged"));
    } else {
        // Re-plugging uses the first station's active settings.
        if (!m_line.plug(m_registers.activeLine(), &error))
            return {QStringLiteral("error: ") + error};
        log(QStringLiteral("plugged in again on %1").arg(m_line.path()));
    }
    return {QStringLiteral("ok")};
}

// Uses the first station's settings, on a bus as well.
Simulator::Clock::duration Simulator::characterTime() const
{
    const LineSettings line = m_registers.activeLine();
    // A rate below 1 is treated as 1, keeping the division finite.
    const int rate = std::max(1, baudRateOfCode(line.baudCode));
    const std::chrono::duration<double> seconds(bitsPerCharacter(line) / rate);
    return std::chrono::duration_cast<Clock::duration>(seconds);
}

// 3.5 character times, but never less than MinFrameGap.
Simulator::Clock::duration Simulator::frameGap() const
{
    const auto gap =
        std::chrono::duration_cast<Clock::duration>(characterTime() * FrameGapCharacters);
    return std::max<Clock::duration>(gap, MinFrameGap);
}

// Writes to stderr, keeping the log apart from command answers on stdout. Each entry shows
// milliseconds since start and the wall-clock time.
void Simulator::log(const QString &text) const
{
    if (!m_logging)
        return;
    const std::chrono::duration<double, std::milli> elapsed = Clock::now() - m_startTime;
    const QString wall = QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz"));
    std::fprintf(stderr, "%11.3f ms  %s  %s\n", elapsed.count(), wall.toUtf8().constData(),
                 text.toUtf8().constData());
}

} // namespace Sim
