#include "continuousmonitor.h"

#include "core/settingsstore.h"
#include "trendwindow.h"
#include "ui/groupwidgets.h"

#include <QDir>
#include <QStandardPaths>

#include <algorithm>

namespace {

const char *const kSection = "Monitor";
const char *const kIntervalKey = "Interval";
constexpr int kMinInterval = 1;
constexpr int kMaxInterval = 3600;

const QString kStartText = QStringLiteral("开始");
const QString kStopText = QStringLiteral("停止");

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
    m_interval->setValue(SettingsStore(m_applicationName)
                             .ReadInt(QString::fromLatin1(kSection),
                                      QString::fromLatin1(kIntervalKey), kDefaultIntervalSeconds,
                                      kMinInterval, kMaxInterval));
    connect(m_interval, &QSpinBox::valueChanged, this, [this](int seconds) {
        SettingsStore(m_applicationName)
            .Write(QString::fromLatin1(kSection), QString::fromLatin1(kIntervalKey),
                   QString::number(seconds));
    });

    m_startStop = MakeButton(frame, "cmdMonitor", kStartText, {2040, 240, 1215, 405});
    connect(m_startStop, &QPushButton::clicked, this, [this] { m_running ? Stop() : Start(); });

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
    if (m_running)
        return;
    if (!m_hooks.portOpen()) {
        m_hooks.message(QStringLiteral("串口未打开!"));
        return;
    }
    if (m_record->isChecked() && !OpenRecording())
        return;
    m_running = true;
    m_reads = 0;
    m_failures = 0;
    m_lastReading = QDateTime();
    m_lastSend.reset();
    m_series.Clear();
    m_startStop->setText(kStopText);
    m_record->setEnabled(false);
    UpdateLabel();
    emit ReadingAdded();
    m_timer->start();
    Tick();
}

bool ContinuousMonitor::OpenRecording()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString suggested = QDir(folder).filePath(
        m_hooks.now().toString(QStringLiteral("'krt660-'yyyyMMdd-HHmmss'.csv'")));
    const QString path = m_hooks.askSavePath(suggested);
    if (path.isEmpty())
        return false;
    QString reason;
    if (m_recorder.Open(path, false, &reason))
        return true;
    m_hooks.message(
        QStringLiteral("无法打开记录文件: %1\n%2").arg(QDir::toNativeSeparators(path), reason));
    return false;
}

void ContinuousMonitor::Stop()
{
    if (!m_running)
        return;
    m_running = false;
    m_timer->stop();
    m_ownExchange.reset();
    m_userExchange.reset();
    m_recorder.Close();
    m_startStop->setText(kStartText);
    m_record->setEnabled(true);
    UpdateLabel();
    RunQueuedRequests();
}

void ContinuousMonitor::Tick()
{
    if (!m_running)
        return;
    const uint32_t now = m_tickCount();
    if (m_ownExchange && now - *m_ownExchange >= OwnExchangeLimit())
        FinishOwnExchange();
    if (m_userExchange && now - *m_userExchange >= kExchangeLimit.count())
        m_userExchange.reset();
    if (!m_running || m_ownExchange || m_userExchange)
        return;
    if (!m_lastSend || now - *m_lastSend >= IntervalMs())
        SendRead(now);
}

void ContinuousMonitor::SendRead(uint32_t now)
{
    if (!m_hooks.portOpen()) {
        Stop();
        return;
    }
    m_lastSend = now;
    m_decoded.reset();
    m_sendingOwn = true;
    m_hooks.sendReadAll();
    m_sendingOwn = false;
    if (m_ownExchange)
        return;
    // Nothing went out (station address not a number, failed write): the
    // send pipeline has said why; asking again every interval would only
    // repeat it.
    RecordReading(NoReading(), false);
    Stop();
}

void ContinuousMonitor::QueueUserRequest(std::function<void()> request)
{
    m_queued.push_back(std::move(request));
}

void ContinuousMonitor::OnRequestSent()
{
    if (m_sendingOwn) {
        m_ownExchange = m_tickCount();
    } else if (m_running) {
        m_userExchange = m_tickCount();
    }
}

void ContinuousMonitor::OnReplyHandled()
{
    if (m_ownExchange) {
        FinishOwnExchange();
        return;
    }
    m_userExchange.reset();
}

void ContinuousMonitor::OnReading(const TemperatureReading &reading)
{
    if (m_ownExchange)
        m_decoded = reading;
}

void ContinuousMonitor::FinishOwnExchange()
{
    m_ownExchange.reset();
    const bool gotReading = m_decoded.has_value();
    RecordReading(gotReading ? *m_decoded : NoReading(), gotReading);
    m_decoded.reset();
    RunQueuedRequests();
}

TemperatureReading ContinuousMonitor::NoReading() const
{
    return TemperatureReading::NoReply(m_hooks.resolutionDivisor(), m_hooks.now());
}

void ContinuousMonitor::RecordReading(const TemperatureReading &reading, bool gotReading)
{
    if (gotReading) {
        ++m_reads;
        m_lastReading = reading.time;
    } else {
        ++m_failures;
    }
    m_series.Append(reading.time.toMSecsSinceEpoch(), ReadingSeries::ValuesOf(reading));
    if (m_recorder.IsOpen() && !m_recorder.Write(reading))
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

void ContinuousMonitor::UpdateLabel()
{
    QString text = QStringLiteral("已读 %1 次 失败 %2 次").arg(m_reads).arg(m_failures);
    if (m_lastReading.isValid())
        text += QLatin1Char(' ') + m_lastReading.toString(QStringLiteral("HH:mm:ss"));
    m_label->setText(text);
}

uint32_t ContinuousMonitor::IntervalMs() const
{
    return static_cast<uint32_t>(m_interval->value()) * 1000u;
}

uint32_t ContinuousMonitor::OwnExchangeLimit() const
{
    return std::min<uint32_t>(IntervalMs(), static_cast<uint32_t>(kExchangeLimit.count()));
}

void ContinuousMonitor::ShowTrend()
{
    if (!m_trend) {
        m_trend = new TrendWindow(m_series);
        m_trend->setAttribute(Qt::WA_DeleteOnClose);
        connect(this, &ContinuousMonitor::ReadingAdded, m_trend, &TrendWindow::SeriesChanged);
    }
    m_trend->show();
    m_trend->raise();
    m_trend->activateWindow();
}
