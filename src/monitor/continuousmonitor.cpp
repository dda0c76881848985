/*
 * Drives monitoring runs through four phases: Stopped; Identifying, entered on start and left at
 * once when nothing is recorded; Running on the read grid; and Paused after the line is lost. A
 * single-shot timer and the sequencer's Freed signal both call Tick, which acts for the current
 * phase, and Arm then sets the timer for whatever the phase waits on next. Each request the
 * monitor puts on the line is held in m_own until OnExchangeDone. OnReading and OnIdentity only
 * keep values while such a request is open. Every due slot becomes a row in m_series and in the
 * record, buffered in m_unwritten until the file is opened.
 */
#include "continuousmonitor.h"

#include "core/csvfile.h"
#include "core/settingsstore.h"
#include "trendwindow.h"
#include "ui/groupwidgets.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QStandardPaths>

#include <algorithm>

namespace {

// Settings keys under the "Monitor" section; kMinInterval and kMaxInterval bound both the spin box
// and the stored interval, in seconds.
const QString kSection = QStringLiteral("Monitor");
const QString kIntervalKey = QStringLiteral("Interval");
// 100 (0.01 °C, the default) or 10 (0.1 °C).
const QString kResolutionKey = QStringLiteral("Resolution");
const QString kReplyTimeoutKey = QStringLiteral("ReplyTimeout");
constexpr int kMinInterval = 1;
constexpr int kMaxInterval = 3600;

const QString kStartText = QStringLiteral("开始");
const QString kStopText = QStringLiteral("停止");

} // namespace

ContinuousMonitor::ContinuousMonitor(QGroupBox *frame, MonitorHooks hooks, LineSequencer &line,
                                     TickSource tickCount, QString applicationName, QObject *parent)
    : QObject(parent)
    , m_hooks(std::move(hooks))
    , m_line(line)
    , m_tickCount(std::move(tickCount))
    , m_applicationName(std::move(applicationName))
{
    BuildControls(frame);
    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("timerMonitor"));
    // Single-shot because Arm works out a fresh wait after every event instead of relying on a
    // fixed period.
    m_timer->setSingleShot(true);
    m_timer->setTimerType(Qt::PreciseTimer); // rows on the grid, not near it
    connect(m_timer, &QTimer::timeout, this, &ContinuousMonitor::Tick);
    // While Identifying, Arm stops the timer, so this signal is what retries an identity read that
    // found the line busy.
    connect(&m_line, &LineSequencer::Freed, this, &ContinuousMonitor::Tick);
    UpdateLabel();
}

ContinuousMonitor::~ContinuousMonitor()
{
    Stop();
    // m_trend is a QPointer, so after the window has closed and deleted itself it is null, and
    // deleting null does nothing.
    delete m_trend;
}

void ContinuousMonitor::BuildControls(QGroupBox *frame)
{
    auto *caption = new QLabel(QStringLiteral("间隔(秒)"), frame);
    caption->setGeometry(TwipsRect(120, 300, 900, 300));

    m_interval = new QSpinBox(frame);
    m_interval->setObjectName(QStringLiteral("MonitorInterval"));
    m_interval->setGeometry(TwipsRect(1080, 270, 855, 375));
    m_interval->setRange(kMinInterval, kMaxInterval);
    // Starts from the stored value, clamped to 1..3600 with 2 as the default; every later change
    // is stored at once.
    m_interval->setValue(
        SettingsStore(m_applicationName)
            .ReadInt(kSection, kIntervalKey, kDefaultIntervalSeconds, kMinInterval, kMaxInterval));
    connect(m_interval, &QSpinBox::valueChanged, this, [this](int seconds) {
        SettingsStore(m_applicationName).Write(kSection, kIntervalKey, QString::number(seconds));
    });

    m_startStop = MakeButton(frame, "cmdMonitor", kStartText, {2040, 240, 1215, 405});
    connect(m_startStop, &QPushButton::clicked, this, [this] { IsRunning() ? Stop() : Start(); });

    m_record = new QCheckBox(QStringLiteral("记录到文件"), frame);
    m_record->setObjectName(QStringLiteral("chkRecord"));
    m_record->setGeometry(TwipsRect(120, 840, 1800, 300));

    auto *trend = MakeButton(frame, "cmdTrend", QStringLiteral("趋势图"), {2040, 780, 1215, 405});
    connect(trend, &QPushButton::clicked, this, &ContinuousMonitor::ShowTrend);

    m_label = new QLabel(frame);
    m_label->setObjectName(QStringLiteral("lblMonitor"));
    m_label->setGeometry(TwipsRect(120, 1320, 3135, 375));
}

void ContinuousMonitor::Start()
{
    if (IsRunning())
        return;
    // Start refuses in this order: port closed, then any reason from the optional startRefusal
    // hook, then a cancelled or unopenable record file. Each refusal returns before any run state
    // changes.
    if (!m_hooks.portOpen()) {
        m_hooks.message(QStringLiteral("串口未打开!"));
        return;
    }
    if (const QString refusal = m_hooks.startRefusal ? m_hooks.startRefusal() : QString();
        !refusal.isEmpty()) {
        m_hooks.message(refusal);
        return;
    }
    // A run without a record keeps the path empty, and that emptiness is what BeginSchedule and
    // RecordRow test.
    m_recordPath.clear();
    if (m_record->isChecked() && !OpenRecording())
        return;
    // Divisor and reply time-out are fixed for the whole run; settings changed meanwhile apply
    // only to the next start.
    m_divisor = ChosenDivisor();
    m_replyTimeoutMs = ChosenReplyTimeoutMs();
    m_hooks.fixResolution(m_divisor, true);
    m_hooks.limitTrafficMonitor(true);
    m_reads = m_failures = m_skipped = 0;
    m_stopReason.clear();
    m_lastReading = QDateTime();
    m_randomNumber.reset();
    // A fresh, unstarted schedule is what tells TryReopen that a run lost before its grid must
    // identify again.
    m_schedule = ReadSchedule();
    m_unwritten.clear();
    m_lossRecorded = false;
    m_series.Clear();
    m_series.SetDivisor(m_divisor);
    m_series.SetIntervalMs(IntervalMs());
    if (m_trend)
        m_trend->SetLiveSource(m_hooks.portName ? m_hooks.portName() : QString(), m_recordPath);
    m_startStop->setText(kStopText);
    m_record->setEnabled(false);
    m_interval->setEnabled(false);
    m_phase = Phase::Identifying;
    UpdateLabel();
    // Lets the trend chart redraw the just-cleared series.
    emit ReadingAdded();
    // The file's "#" lines name the module: its random number is read first.
    if (m_recordPath.isEmpty())
        BeginSchedule();
    else
        SendIdentityRead();
    // In Identifying this only stops the timer; in Running it arms for the first due read.
    Arm();
}

bool ContinuousMonitor::OpenRecording()
{
    // In Qt's date format the quoted parts are literal, so only the date and time fields change
    // between suggestions.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString suggested = QDir(folder).filePath(
        m_hooks.now().toString(QStringLiteral("'krt660-'yyyyMMdd-HHmmss'.csv'")));
    m_recordPath = m_hooks.askSavePath(suggested);
    if (m_recordPath.isEmpty())
        return false;
    // The file is written once the module's identity is read; whether it can
    // be is known now.
    QFile file(m_recordPath);
    // This is only a test: Append does not truncate a chosen existing file, and the QFile closes
    // when it goes out of scope.
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        return true;
    m_hooks.message(QStringLiteral("无法打开记录文件: %1\n%2")
                        .arg(QDir::toNativeSeparators(m_recordPath), file.errorString()));
    m_recordPath.clear();
    return false;
}

void ContinuousMonitor::Stop()
{
    if (!IsRunning())
        return;
    // The phase is set first, so IsRunning is already false for everything that follows, and
    // RecordRow no longer buffers rows.
    m_phase = Phase::Stopped;
    m_timer->stop();
    if (m_own)
        m_line.Abandon();
    m_own.reset();
    // The deferred skipped rows are flushed before the recorder closes, so they still reach the
    // file.
    RecordSkippedMeanwhile();
    m_recorder.Close();
    m_startStop->setText(kStartText);
    m_record->setEnabled(true);
    m_interval->setEnabled(true);
    m_hooks.fixResolution(m_divisor, false);
    m_hooks.limitTrafficMonitor(false);
    UpdateLabel();
}

// The grid starts at the next whole second: rows then fall on whole seconds
// whatever the interval.
void ContinuousMonitor::BeginSchedule()
{
    // The file opens only once per run: after an identify triggered by a reopen, the recorder is
    // already open and the same file goes on.
    if (!m_recordPath.isEmpty() && !m_recorder.IsOpen()) {
        const ReadingRecord::RunInfo info{
            m_hooks.portName(), m_hooks.stationText(), static_cast<int>(m_interval->value()),
            m_divisor,          m_randomNumber,        ReadingRecord::ProgramText(),
            m_hooks.now()};
        QString reason;
        if (!m_recorder.Open(m_recordPath, info, ByteOrderMarkFor(m_recordPath), &reason)) {
            StopBecause(QStringLiteral("无法打开记录文件，监测已停止: %1\n%2")
                            .arg(QDir::toNativeSeparators(m_recordPath), reason),
                        QStringLiteral("记录文件无法打开，已停止"));
            return;
        }
        for (const auto &[reading, status] : m_unwritten) {
            // A failed write has already stopped the run and reported why, so nothing further is
            // done.
            if (!WriteToRecord(reading, status))
                return;
        }
        m_unwritten.clear();
    }
    // For example, with now at 12.300 s the first slot falls at 13.000 s, and later slots follow
    // one interval apart.
    m_schedule = ReadSchedule(ReadSchedule::NextWholeSecond(m_hooks.now().toMSecsSinceEpoch()),
                              IntervalMs());
    m_phase = Phase::Running;
    // Serves a slot that is already due at once, without waiting for the timer.
    ServeDueReads();
}

void ContinuousMonitor::Tick()
{
    switch (m_phase) {
    case Phase::Stopped:
        return;
    case Phase::Paused:
        // Before the reopen tick nothing happens here; the Arm below re-arms for the remaining
        // wait.
        if (TickReached(m_tickCount(), m_nextReopenTick))
            TryReopen();
        break;
    case Phase::Identifying:
        // The guard stops Freed from sending a second identity read while one is still open.
        if (!m_own)
            SendIdentityRead();
        break;
    case Phase::Running:
        ServeDueReads();
        break;
    }
    Arm();
}

// The timer is armed for what comes next only: the next due read, or the
// next attempt to open a lost port. Identifying waits for the line.
void ContinuousMonitor::Arm()
{
    int64_t waitMs = 0;
    if (m_phase == Phase::Running) {
        // An overdue slot gives a negative wait, which the clamp turns into an immediate timeout.
        waitMs = m_schedule.DueMs() - m_hooks.now().toMSecsSinceEpoch();
    } else if (m_phase == Phase::Paused) {
        // The unsigned difference cast to signed survives counter wraparound: with next 5 and now
        // 4294967290 the wait is 11.
        waitMs = static_cast<int32_t>(m_nextReopenTick - m_tickCount());
    } else {
        m_timer->stop();
        return;
    }
    // A wait is never longer than one hour.
    m_timer->start(static_cast<int>(std::clamp<int64_t>(waitMs, 0, 3600 * 1000)));
}

void ContinuousMonitor::ServeDueReads()
{
    const int64_t now = m_hooks.now().toMSecsSinceEpoch();
    // Take may hand out a read only when the monitor has nothing open and the line is free; other
    // due slots come back as skipped.
    const ReadSchedule::Step step = m_schedule.Take(now, !m_own && m_line.IsFree());
    for (const int64_t due : step.skipped) {
        ++m_skipped;
        // The open exchange's row is older: this one follows it.
        if (m_own)
            m_skippedMeanwhile.push_back(QDateTime::fromMSecsSinceEpoch(due));
        else
            RecordEmptyRow(QDateTime::fromMSecsSinceEpoch(due), ReadStatus::Skipped);
    }
    // The phase is checked again because a skipped row whose write failed has already stopped the
    // run.
    if (step.read && m_phase == Phase::Running)
        SendRead(QDateTime::fromMSecsSinceEpoch(*step.read));
}

void ContinuousMonitor::SendRead(const QDateTime &due)
{
    if (!m_hooks.portOpen()) {
        Stop();
        return;
    }
    // Cleared so that a reading decoded before this request cannot be counted for it.
    m_decoded.reset();
    m_own = OwnExchange{Exchange::Read, due};
    const bool sent = m_line.Send(
        [this] { m_hooks.sendReadAll(); },
        [this](LineSequencer::Outcome outcome, const QByteArray &) { OnExchangeDone(outcome); },
        std::chrono::milliseconds(m_replyTimeoutMs));
    if (sent)
        return;
    // Nothing went out (station address not a number, failed write): the
    // send pipeline has said why; asking again every interval would only
    // repeat it.
    m_own.reset();
    // The row for this slot is written before Stop, while the record is still open.
    ++m_failures;
    RecordEmptyRow(due, ReadStatus::NoReply);
    Stop();
}

// Once the line is free: a request that cannot go out leaves the file
// without the module's number rather than the run without its rows.
void ContinuousMonitor::SendIdentityRead()
{
    // A busy line leaves m_own empty, so the next Freed signal lets Tick try again.
    if (!m_line.IsFree())
        return;
    m_own = OwnExchange{Exchange::Identity, {}};
    const bool sent = m_line.Send(
        [this] { m_hooks.sendIdentityRead(); },
        [this](LineSequencer::Outcome outcome, const QByteArray &) { OnExchangeDone(outcome); },
        std::chrono::milliseconds(m_replyTimeoutMs));
    // The run goes on with m_randomNumber still empty, and BeginSchedule writes the file's header
    // without it.
    if (!sent) {
        m_own.reset();
        BeginSchedule();
    }
}

void ContinuousMonitor::OnReading(const TemperatureReading &reading)
{
    // Read-all replies to the user's own clicks are ignored here; only the monitor's open read
    // keeps a reading.
    if (m_own && m_own->kind == Exchange::Read)
        m_decoded = reading;
}

void ContinuousMonitor::OnIdentity(int randomNumber)
{
    if (m_own && m_own->kind == Exchange::Identity)
        m_randomNumber = randomNumber;
}

void ContinuousMonitor::OnExchangeDone(LineSequencer::Outcome outcome)
{
    if (!m_own)
        return;
    // A copy is taken and m_own reset before any rows are written, so ServeDueReads and Arm see
    // the line as no longer owned.
    const OwnExchange exchange = *m_own;
    m_own.reset();
    if (outcome == LineSequencer::Outcome::LineLost) {
        // The read that was on the line is the loss's row; the pause
        // follows when the window tells of the loss.
        if (exchange.kind == Exchange::Read) {
            ++m_failures;
            RecordEmptyRow(exchange.due, ReadStatus::LineLost);
            m_lossRecorded = true;
        }
        m_decoded.reset();
        return;
    }
    // An identity exchange moves on to the grid whatever its outcome: replied, timed out or
    // damaged.
    if (exchange.kind == Exchange::Identity) {
        BeginSchedule();
    } else if (m_decoded && outcome == LineSequencer::Outcome::Replied) {
        TemperatureReading reading = *m_decoded;
        // The row carries the slot's due time, not the arrival time, so rows stay on the grid.
        reading.time = exchange.due;
        ++m_reads;
        m_lastReading = exchange.due;
        RecordRow(reading, ReadStatus::Ok);
    } else {
        ++m_failures;
        // A reply that came but gave no reading counts as Damaged; any other outcome counts as
        // NoReply.
        RecordEmptyRow(exchange.due, outcome == LineSequencer::Outcome::Replied
                                         ? ReadStatus::Damaged
                                         : ReadStatus::NoReply);
    }
    m_decoded.reset();
    RecordSkippedMeanwhile();
    // A slot may have fallen due meanwhile, so the timer is re-armed at once.
    Arm();
}

void ContinuousMonitor::OnLineLost()
{
    // A second loss report while already Paused, or a report after a stop, changes nothing.
    if (!IsRunning() || m_phase == Phase::Paused)
        return;
    m_own.reset();
    m_decoded.reset();
    RecordSkippedMeanwhile();
    // Without a loss row from OnExchangeDone, the loss gets its row at the current time.
    if (!m_lossRecorded)
        RecordEmptyRow(m_hooks.now(), ReadStatus::LineLost);
    m_lossRecorded = false;
    if (!IsRunning()) // the record could not take the row
        return;
    m_phase = Phase::Paused;
    m_backoff.Reset();
    // The first reopen attempt waits one backoff step; each failed attempt in TryReopen moves on
    // to the next step.
    m_nextReopenTick = m_tickCount() + static_cast<uint32_t>(m_backoff.Next().count());
    UpdateLabel();
    Arm();
}

// Back on the line: a run that had not begun its grid reads the module's
// number again; one that had goes on with the grid from the next due read
// (the slots while the line was gone have no rows).
void ContinuousMonitor::TryReopen()
{
    if (!m_hooks.reopenPort()) {
        m_nextReopenTick = m_tickCount() + static_cast<uint32_t>(m_backoff.Next().count());
        return;
    }
    const QDateTime now = m_hooks.now();
    // The Resumed row marks the end of the gap; writing it can fail and stop the run, hence the
    // check that follows.
    RecordEmptyRow(now, ReadStatus::Resumed);
    if (!IsRunning())
        return;
    // A started grid resumes from now without rows for the missed slots; an unstarted one goes
    // back to identifying, which then opens the file.
    if (m_schedule.IsStarted()) {
        m_schedule.ResumeAt(now.toMSecsSinceEpoch());
        m_phase = Phase::Running;
    } else {
        m_phase = Phase::Identifying;
        SendIdentityRead();
    }
    UpdateLabel();
}

void ContinuousMonitor::StopBecause(const QString &message, const QString &label)
{
    // Stop leaves m_stopReason alone and Start clears it, so the reason set after Stop stays shown
    // until the next run.
    Stop();
    m_stopReason = label;
    UpdateLabel();
    m_hooks.message(message);
}

void ContinuousMonitor::RecordSkippedMeanwhile()
{
    for (const QDateTime &due : m_skippedMeanwhile)
        RecordEmptyRow(due, ReadStatus::Skipped);
    m_skippedMeanwhile.clear();
}

void ContinuousMonitor::RecordEmptyRow(const QDateTime &time, ReadStatus status)
{
    // An empty row still carries the run's divisor so it matches the other rows.
    RecordRow(TemperatureReading::NoReply(m_divisor, time), status);
}

void ContinuousMonitor::RecordRow(const TemperatureReading &reading, ReadStatus status)
{
    m_series.Append(reading, status);
    // Rows are buffered only while a record is planned but not yet opened and the run is live;
    // once the run stops they go only to the series.
    if (!m_recordPath.isEmpty() && !m_recorder.IsOpen() && IsRunning())
        m_unwritten.emplace_back(reading, status);
    else if (m_recorder.IsOpen())
        WriteToRecord(reading, status);
    UpdateLabel();
    emit ReadingAdded();
}

// A row the file cannot take stops the run: a run that goes on records
// nothing, which is what must never pass unnoticed.
bool ContinuousMonitor::WriteToRecord(const TemperatureReading &reading, ReadStatus status)
{
    if (m_recorder.Write(reading, status))
        return true;
    // The path and error are copied before Close and then used in the message.
    const QString path = m_recorder.Path();
    const QString error = m_recorder.ErrorText();
    m_recorder.Close();
    StopBecause(QStringLiteral("写入记录文件失败，监测已停止: %1\n%2")
                    .arg(QDir::toNativeSeparators(path), error),
                QStringLiteral("记录文件写入失败，已停止"));
    return false;
}

// The counts and the last reading's time; where that does not fit the
// label, the shorter form, and everything in the tooltip.
void ContinuousMonitor::UpdateLabel()
{
    const QString time =
        m_lastReading.isValid() ? m_lastReading.toString(QStringLiteral("HH:mm:ss")) : QString();
    const QString state =
        m_phase == Phase::Paused ? QStringLiteral("串口已断开，正在重连 ") : QString();
    // The forms run from longest to shortest: the first one whose trimmed text fits the label is
    // shown, and if none fits, the shortest is. Trimming drops the trailing space that an empty
    // time leaves.
    const QStringList forms = {
        state + QStringLiteral("已读 %1 次 失败 %2 次 %3").arg(m_reads).arg(m_failures).arg(time),
        state + QStringLiteral("已读 %1 失败 %2 %3").arg(m_reads).arg(m_failures).arg(time),
        state + QStringLiteral("已读 %1 失败 %2").arg(m_reads).arg(m_failures)};
    const QFontMetrics metrics(m_label->font());
    QString shown = forms.back();
    for (const QString &form : forms) {
        if (metrics.horizontalAdvance(form.trimmed()) <= m_label->width()) {
            shown = form.trimmed();
            break;
        }
    }
    // Once a run has stopped with a reason, the reason replaces the counts in the label, while the
    // tooltip keeps the counts.
    if (!IsRunning() && !m_stopReason.isEmpty())
        shown = m_stopReason;
    m_label->setText(shown);
    m_label->setToolTip(state +
                        QStringLiteral("已读 %1 次 失败 %2 次 跳过 %3 次 %4")
                            .arg(m_reads)
                            .arg(m_failures)
                            .arg(m_skipped)
                            .arg(m_lastReading.isValid()
                                     ? m_lastReading.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                     : QString())
                            .trimmed());
}

uint32_t ContinuousMonitor::IntervalMs() const
{
    // Even the largest interval, 3600 s, gives 3600000 ms, which fits easily.
    return static_cast<uint32_t>(m_interval->value()) * 1000u;
}

uint32_t ContinuousMonitor::ChosenReplyTimeoutMs() const
{
    const int configured =
        SettingsStore(m_applicationName)
            .ReadInt(kSection, kReplyTimeoutKey, kDefaultReplyTimeoutMs, 100, kMaxInterval * 1000);
    // The stored value is clamped to 100..3600000 ms, then capped by the interval: a stored 5000
    // with a 2 s interval gives 2000.
    return std::min(static_cast<uint32_t>(configured), IntervalMs());
}

int ContinuousMonitor::ChosenDivisor() const
{
    // Any stored value other than 10 falls back to 100; for example, 50 gives 100.
    return SettingsStore(m_applicationName).ReadInt(kSection, kResolutionKey, 100, 10, 100) == 10
               ? 10
               : 100;
}

bool ContinuousMonitor::ByteOrderMarkFor(const QString &path) const
{
    return CsvFile::ByteOrderMarkFor(path, m_applicationName);
}

void ContinuousMonitor::ShowTrend()
{
    if (!m_trend) {
        // The window has no parent and deletes itself on close; the QPointer then turns null, so
        // the next click builds a new window on the same series.
        m_trend = new TrendWindow(m_series);
        m_trend->setAttribute(Qt::WA_DeleteOnClose);
        connect(this, &ContinuousMonitor::ReadingAdded, m_trend, &TrendWindow::SeriesChanged);
    }
    m_trend->SetLiveSource(m_hooks.portName ? m_hooks.portName() : QString(), m_recordPath);
    m_trend->show();
    m_trend->raise();
    m_trend->activateWindow();
}
