#include "continuousmonitor.h"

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

const QString kSection = QStringLiteral("Monitor");
const QString kIntervalKey = QStringLiteral("Interval");
// 100 (0.01 °C, the default) or 10 (0.1 °C).
const QString kResolutionKey = QStringLiteral("Resolution");
const QString kReplyTimeoutKey = QStringLiteral("ReplyTimeout");
// 1: a byte-order mark before the CSV file, 0: none; unset: on Windows for
// files ending in .csv.
const QString kByteOrderMarkKey = QStringLiteral("CsvBom");
constexpr int kMinInterval = 1;
constexpr int kMaxInterval = 3600;

const QString kStartText = QStringLiteral("开始");
const QString kStopText = QStringLiteral("停止");

constexpr ReadStatus kOk = ReadStatus::Ok;
constexpr ReadStatus kNoReply = ReadStatus::NoReply;
constexpr ReadStatus kDamaged = ReadStatus::Damaged;
constexpr ReadStatus kSkipped = ReadStatus::Skipped;
constexpr ReadStatus kLineLost = ReadStatus::LineLost;
constexpr ReadStatus kResumed = ReadStatus::Resumed;

// Whether `tick` has reached `mark` on a tick count that wraps.
bool Reached(uint32_t tick, uint32_t mark)
{
    return static_cast<int32_t>(tick - mark) >= 0;
}

} // namespace

ContinuousMonitor::ContinuousMonitor(QGroupBox *frame, MonitorHooks hooks, TickSource tickCount,
                                     QString applicationName, QObject *parent)
    : QObject(parent)
    , m_hooks(std::move(hooks))
    , m_tickCount(std::move(tickCount))
    , m_applicationName(std::move(applicationName))
{
    BuildControls(frame);
    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("timerMonitor"));
    m_timer->setInterval(kTickInterval);
    connect(m_timer, &QTimer::timeout, this, &ContinuousMonitor::Tick);
    UpdateLabel();
}

ContinuousMonitor::~ContinuousMonitor()
{
    m_queued.clear();
    Stop();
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
    if (!m_hooks.portOpen()) {
        m_hooks.message(QStringLiteral("串口未打开!"));
        return;
    }
    if (const QString refusal = m_hooks.startRefusal ? m_hooks.startRefusal() : QString();
        !refusal.isEmpty()) {
        m_hooks.message(refusal);
        return;
    }
    m_recordPath.clear();
    if (m_record->isChecked() && !OpenRecording())
        return;
    m_divisor = ChosenDivisor();
    m_replyTimeoutMs = ChosenReplyTimeoutMs();
    m_hooks.fixResolution(m_divisor, true);
    m_hooks.limitTrafficMonitor(true);
    m_reads = m_failures = m_skipped = 0;
    m_lastReading = QDateTime();
    m_randomNumber.reset();
    m_quietUntil.reset();
    m_series.Clear();
    m_series.SetDivisor(m_divisor);
    if (m_trend)
        m_trend->SetLiveSource(m_hooks.portName ? m_hooks.portName() : QString(), m_recordPath);
    m_startStop->setText(kStopText);
    m_record->setEnabled(false);
    m_interval->setEnabled(false);
    m_phase = Phase::Identifying;
    UpdateLabel();
    emit ReadingAdded();
    m_timer->start();
    // The file's "#" lines name the module: its random number is read first.
    if (m_recordPath.isEmpty())
        BeginSchedule();
    else
        SendIdentityRead();
}

bool ContinuousMonitor::OpenRecording()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString suggested = QDir(folder).filePath(
        m_hooks.now().toString(QStringLiteral("'krt660-'yyyyMMdd-HHmmss'.csv'")));
    m_recordPath = m_hooks.askSavePath(suggested);
    if (m_recordPath.isEmpty())
        return false;
    // The file is written once the module's identity is read; whether it can
    // be is known now.
    QFile file(m_recordPath);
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
    m_phase = Phase::Stopped;
    m_timer->stop();
    m_own.reset();
    m_skippedMeanwhile.clear();
    m_userExchange.reset();
    m_quietUntil.reset();
    m_recorder.Close();
    m_startStop->setText(kStartText);
    m_record->setEnabled(true);
    m_interval->setEnabled(true);
    m_hooks.fixResolution(m_divisor, false);
    m_hooks.limitTrafficMonitor(false);
    UpdateLabel();
    RunQueuedRequests();
}

// The grid starts at the next whole second: rows then fall on whole seconds
// whatever the interval.
void ContinuousMonitor::BeginSchedule()
{
    if (!m_recordPath.isEmpty()) {
        const ReadingRecord::RunInfo info{
            m_hooks.portName(),
            m_hooks.stationText(),
            static_cast<int>(m_interval->value()),
            m_divisor,
            m_randomNumber,
            QStringLiteral("%1 %2")
                .arg(QCoreApplication::applicationName(), QCoreApplication::applicationVersion())
                .trimmed(),
            m_hooks.now()};
        QString reason;
        if (!m_recorder.Open(m_recordPath, info, ByteOrderMarkFor(m_recordPath), &reason)) {
            m_hooks.message(QStringLiteral("无法打开记录文件: %1\n%2")
                                .arg(QDir::toNativeSeparators(m_recordPath), reason));
            Stop();
            return;
        }
    }
    const int64_t now = m_hooks.now().toMSecsSinceEpoch();
    m_originMs = (now + 999) / 1000 * 1000;
    m_slot = 0;
    m_intervalMs = IntervalMs();
    m_phase = Phase::Running;
    ServeDueReads();
}

void ContinuousMonitor::Tick()
{
    if (!IsRunning())
        return;
    const uint32_t now = m_tickCount();
    if (m_phase == Phase::Paused) {
        if (Reached(now, m_nextReopenTick))
            TryReopen();
        return;
    }
    // A reply that has begun to come within the time-out is waited for while
    // the window takes it in, up to a second time-out.
    if (m_own && now - m_own->sentTick >= m_replyTimeoutMs &&
        (m_hooks.lineQuiet() || now - m_own->sentTick >= 2 * m_replyTimeoutMs))
        FinishOwnExchange(false);
    if (m_userExchange && now - *m_userExchange >= kExchangeLimit.count())
        m_userExchange.reset();
    if (m_phase == Phase::Running)
        ServeDueReads();
}

int64_t ContinuousMonitor::DueMs() const
{
    return m_originMs + m_slot * static_cast<int64_t>(m_intervalMs);
}

bool ContinuousMonitor::LineFree(uint32_t now) const
{
    return !m_own && !m_userExchange && (!m_quietUntil || Reached(now, *m_quietUntil)) &&
           m_hooks.lineQuiet();
}

void ContinuousMonitor::ServeDueReads()
{
    const int64_t now = m_hooks.now().toMSecsSinceEpoch();
    while (m_phase == Phase::Running && now >= DueMs()) {
        const QDateTime due = QDateTime::fromMSecsSinceEpoch(DueMs());
        const bool tooLate = now - DueMs() > m_intervalMs / 2;
        ++m_slot;
        if (!tooLate && LineFree(m_tickCount())) {
            SendRead(due);
            return;
        }
        ++m_skipped;
        // The open exchange's row is older: this one follows it.
        if (m_own)
            m_skippedMeanwhile.push_back(due);
        else
            RecordEmptyRow(due, kSkipped);
    }
}

void ContinuousMonitor::SendRead(const QDateTime &due)
{
    if (!m_hooks.portOpen()) {
        Stop();
        return;
    }
    m_decoded.reset();
    m_sendingOwn = true;
    m_hooks.sendReadAll();
    m_sendingOwn = false;
    if (m_own)
        return;
    // Nothing went out (station address not a number, failed write): the
    // send pipeline has said why; asking again every interval would only
    // repeat it.
    ++m_failures;
    RecordEmptyRow(due, kNoReply);
    Stop();
}

void ContinuousMonitor::SendIdentityRead()
{
    m_sendingOwn = true;
    m_hooks.sendIdentityRead();
    m_sendingOwn = false;
    if (!m_own)
        BeginSchedule();
}

void ContinuousMonitor::QueueUserRequest(std::function<void()> request)
{
    m_queued.push_back(std::move(request));
}

void ContinuousMonitor::OnRequestSent()
{
    if (m_sendingOwn) {
        const Exchange kind = m_phase == Phase::Identifying ? Exchange::Identity : Exchange::Read;
        m_own = OwnExchange{kind, m_tickCount(), m_hooks.now()};
    } else if (IsRunning()) {
        m_userExchange = m_tickCount();
    }
}

void ContinuousMonitor::OnReplyHandled()
{
    if (m_own) {
        FinishOwnExchange(true);
        return;
    }
    m_userExchange.reset();
}

void ContinuousMonitor::OnReading(const TemperatureReading &reading)
{
    if (m_own && m_own->kind == Exchange::Read)
        m_decoded = reading;
}

void ContinuousMonitor::OnIdentity(int randomNumber)
{
    if (m_own && m_own->kind == Exchange::Identity)
        m_randomNumber = randomNumber;
}

// A reply given up on may still come: it is logged but not decoded, and no
// request goes out for another reply time-out, so that it cannot pass for
// the next request's reply.
void ContinuousMonitor::FinishOwnExchange(bool replied)
{
    const OwnExchange exchange = *m_own;
    m_own.reset();
    if (!replied) {
        m_hooks.discardLateReply();
        m_quietUntil = m_tickCount() + m_replyTimeoutMs;
    }
    if (exchange.kind == Exchange::Identity) {
        BeginSchedule();
    } else if (m_decoded) {
        TemperatureReading reading = *m_decoded;
        reading.time = exchange.sentAt;
        ++m_reads;
        m_lastReading = exchange.sentAt;
        RecordRow(reading, kOk);
    } else {
        ++m_failures;
        RecordEmptyRow(exchange.sentAt, replied ? kDamaged : kNoReply);
    }
    m_decoded.reset();
    RecordSkippedMeanwhile();
    RunQueuedRequests();
}

void ContinuousMonitor::OnLineLost()
{
    if (!IsRunning())
        return;
    m_own.reset();
    m_userExchange.reset();
    m_decoded.reset();
    m_queued.clear();
    RecordSkippedMeanwhile();
    RecordEmptyRow(m_hooks.now(), kLineLost);
    m_phase = Phase::Paused;
    m_reopenWaitMs = kFirstReopenWaitMs;
    m_nextReopenTick = m_tickCount() + static_cast<uint32_t>(m_reopenWaitMs);
    UpdateLabel();
}

void ContinuousMonitor::TryReopen()
{
    if (!m_hooks.reopenPort()) {
        m_reopenWaitMs = std::min(m_reopenWaitMs * 2, kLongestReopenWaitMs);
        m_nextReopenTick = m_tickCount() + static_cast<uint32_t>(m_reopenWaitMs);
        return;
    }
    const int64_t now = m_hooks.now().toMSecsSinceEpoch();
    RecordEmptyRow(QDateTime::fromMSecsSinceEpoch(now), kResumed);
    // On with the grid from the next due read; the slots while the line was
    // gone have no rows.
    m_slot = std::max<int64_t>(m_slot, (now - m_originMs) / m_intervalMs + 1);
    m_quietUntil.reset();
    m_phase = Phase::Running;
    UpdateLabel();
}

void ContinuousMonitor::RecordSkippedMeanwhile()
{
    for (const QDateTime &due : m_skippedMeanwhile)
        RecordEmptyRow(due, kSkipped);
    m_skippedMeanwhile.clear();
}

void ContinuousMonitor::RecordEmptyRow(const QDateTime &time, ReadStatus status)
{
    RecordRow(TemperatureReading::NoReply(m_divisor, time), status);
}

void ContinuousMonitor::RecordRow(const TemperatureReading &reading, ReadStatus status)
{
    m_series.Append(reading, status);
    if (m_recorder.IsOpen() && !m_recorder.Write(reading, status))
        m_hooks.message(QStringLiteral("写入记录文件失败，已停止记录: %1")
                            .arg(QDir::toNativeSeparators(m_recorder.Path())));
    UpdateLabel();
    emit ReadingAdded();
}

void ContinuousMonitor::RunQueuedRequests()
{
    std::deque<std::function<void()>> queued;
    queued.swap(m_queued);
    for (const auto &request : queued)
        request();
}

// The counts and the last reading's time; where that does not fit the
// label, the shorter form, and everything in the tooltip.
void ContinuousMonitor::UpdateLabel()
{
    const QString time =
        m_lastReading.isValid() ? m_lastReading.toString(QStringLiteral("HH:mm:ss")) : QString();
    const QString state =
        m_phase == Phase::Paused ? QStringLiteral("串口已断开，正在重连 ") : QString();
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
    return static_cast<uint32_t>(m_interval->value()) * 1000u;
}

uint32_t ContinuousMonitor::ChosenReplyTimeoutMs() const
{
    const int configured =
        SettingsStore(m_applicationName)
            .ReadInt(kSection, kReplyTimeoutKey, kDefaultReplyTimeoutMs, 100, kMaxInterval * 1000);
    return std::min(static_cast<uint32_t>(configured), IntervalMs());
}

int ContinuousMonitor::ChosenDivisor() const
{
    return SettingsStore(m_applicationName).ReadInt(kSection, kResolutionKey, 100, 10, 100) == 10
               ? 10
               : 100;
}

bool ContinuousMonitor::ByteOrderMarkFor(const QString &path) const
{
    const int chosen =
        SettingsStore(m_applicationName).ReadInt(kSection, kByteOrderMarkKey, -1, -1, 1);
    if (chosen >= 0)
        return chosen == 1;
#ifdef Q_OS_WIN
    return path.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive);
#else
    Q_UNUSED(path);
    return false;
#endif
}

void ContinuousMonitor::ShowTrend()
{
    if (!m_trend) {
        m_trend = new TrendWindow(m_series);
        m_trend->setAttribute(Qt::WA_DeleteOnClose);
        connect(this, &ContinuousMonitor::ReadingAdded, m_trend, &TrendWindow::SeriesChanged);
    }
    m_trend->SetLiveSource(m_hooks.portName ? m_hooks.portName() : QString(), m_recordPath);
    m_trend->show();
    m_trend->raise();
    m_trend->activateWindow();
}
