#pragma once

#include "core/readingrecord.h"
#include "core/temperaturereading.h"
#include "readingseries.h"
#include "serial/ccomm.h"

#include <QCheckBox>
#include <QDateTime>
#include <QGroupBox>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <optional>

class TrendWindow;

// What continuous monitoring needs of the main window.
struct MonitorHooks {
    std::function<bool()> portOpen;
    // The "读取所有" click of the live temperatures.
    std::function<void()> sendReadAll;
    // 10 or 100: the resolution the live temperatures read at now.
    std::function<int()> resolutionDivisor;
    // The console's message box, information icon.
    std::function<void(const QString &)> message;
    // A save dialog offering `suggestedPath`; empty when cancelled.
    std::function<QString(const QString &suggestedPath)> askSavePath;
    std::function<QDateTime()> now;
};

// The frame "连续监测": reads all eight temperatures every few seconds
// through the window's own send pipeline and reply handling, counts reads
// and failures, records them to CSV on request and feeds the trend chart.
//
// One request at a time: while a monitoring read is on the line, the
// window hands user requests here and they run as soon as that exchange is
// over; while a user request is on the line, monitoring waits. An exchange
// is over when the window has handled a reply, or after kExchangeLimit
// (at most the interval) without one.
class ContinuousMonitor : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kTickInterval{100};
    static constexpr std::chrono::milliseconds kExchangeLimit{2000};
    static constexpr int kDefaultIntervalSeconds = 2;

    ContinuousMonitor(QGroupBox *frame, MonitorHooks hooks, TickSource tickCount,
                      QString applicationName, QObject *parent = nullptr);
    ~ContinuousMonitor() override;

    bool IsRunning() const { return m_running; }
    int Reads() const { return m_reads; }
    int Failures() const { return m_failures; }
    const ReadingSeries &Series() const { return m_series; }
    QTimer *Timer() const { return m_timer; }

    // The window's gate for user requests.
    bool HoldsUserRequests() const { return m_running && m_ownExchange.has_value(); }
    void QueueUserRequest(std::function<void()> request);
    // At the window's close: requests still held are not sent.
    void DropQueuedRequests() { m_queued.clear(); }
    // The window tells of every request that went out and every reply it
    // handled.
    void OnRequestSent();
    void OnReplyHandled();
    // Each read-all reply the live temperatures decoded.
    void OnReading(const TemperatureReading &reading);

public slots:
    void Start();
    void Stop();
    void Tick();
    void ShowTrend();

signals:
    void ReadingAdded();

private:
    void BuildControls(QGroupBox *frame);
    bool OpenRecording();
    void SendRead(uint32_t now);
    // The monitoring read counts as read when the live temperatures decoded
    // its reply.
    void FinishOwnExchange();
    // A reading with every channel missing for a read that failed.
    TemperatureReading NoReading() const;
    void RecordReading(const TemperatureReading &reading, bool gotReading);
    void RunQueuedRequests();
    void UpdateLabel();
    uint32_t OwnExchangeLimit() const;
    uint32_t IntervalMs() const;

    MonitorHooks m_hooks;
    TickSource m_tickCount;
    QString m_applicationName;
    QTimer *m_timer = nullptr;
    QSpinBox *m_interval = nullptr;
    QPushButton *m_startStop = nullptr;
    QCheckBox *m_record = nullptr;
    QLabel *m_label = nullptr;
    QPointer<TrendWindow> m_trend;

    bool m_running = false;
    bool m_sendingOwn = false;
    std::optional<uint32_t> m_ownExchange;  // tick of the monitoring read on the line
    std::optional<uint32_t> m_userExchange; // tick of a user request on the line
    std::optional<uint32_t> m_lastSend;     // tick of this run's last monitoring read
    std::deque<std::function<void()>> m_queued;
    int m_reads = 0;
    int m_failures = 0;
    QDateTime m_lastReading;
    std::optional<TemperatureReading> m_decoded; // of the monitoring read on the line
    ReadingSeries m_series;
    ReadingRecord m_recorder{ReadingRecord::Layout{false, true}};
};
