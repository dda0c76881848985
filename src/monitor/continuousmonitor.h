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
#include <vector>

class TrendWindow;

// What continuous monitoring needs of the main window.
struct MonitorHooks {
    std::function<bool()> portOpen;
    // The "读取所有" click of the live temperatures.
    std::function<void()> sendReadAll;
    // Sets the live temperatures' resolution (10 or 100) and locks "0.01度"
    // (or unlocks it).
    std::function<void(int divisor, bool locked)> fixResolution;
    // A read of the module's random number, its identity; the window hands
    // the value to OnIdentity when its reply comes.
    std::function<void()> sendIdentityRead;
    // No reply being collected and nothing unread on the line.
    std::function<bool()> lineQuiet;
    // A late reply to a request given up on is logged, never decoded.
    std::function<void()> discardLateReply;
    // Opens the port again with the settings it last had; whether it is open.
    std::function<bool()> reopenPort;
    // The port ("COM3") and the station address the requests go to.
    std::function<QString()> portName;
    std::function<QString()> stationText;
    // Keeps the traffic monitor to its last lines while monitoring runs.
    std::function<void(bool)> limitTrafficMonitor;
    // The console's message box, information icon.
    std::function<void(const QString &)> message;
    // A save dialog offering `suggestedPath`; empty when cancelled.
    std::function<QString(const QString &suggestedPath)> askSavePath;
    std::function<QDateTime()> now;
    // Why monitoring may not start now; empty: it may.
    std::function<QString()> startRefusal;
};

// The frame "连续监测": reads all eight temperatures on a wall-clock grid
// (read n due at start + n × interval, on whole seconds) through the
// window's own send pipeline and reply handling, gives every due read a row
// (its reading, or why there is none), records the rows to CSV on request
// and feeds the trend chart.
//
// One request at a time: while a monitoring read is on the line, the
// window hands user requests here and they run as soon as that exchange is
// over; while a user request is on the line, monitoring waits. A read that
// falls due while another exchange is open, or while a reply given up on may
// still come, is skipped (its row says so) rather than sent late: a request
// never goes out while a reply is due. The monitoring read is given up after
// its reply time-out (at most the interval); a user request after
// kExchangeLimit.
//
// The resolution is chosen when a run starts and "0.01度" is locked while
// it lasts. When the line is lost, the run pauses, and the port is opened
// again every few seconds until it comes back; the run then goes on in the
// same file and chart.
class ContinuousMonitor : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kTickInterval{20};
    static constexpr std::chrono::milliseconds kExchangeLimit{2000};
    static constexpr int kDefaultIntervalSeconds = 2;
    static constexpr int kDefaultReplyTimeoutMs = 1500;
    // Waits between attempts to open a lost port: doubling, then this.
    static constexpr int kFirstReopenWaitMs = 2000;
    static constexpr int kLongestReopenWaitMs = 30000;
    // Lines the traffic monitor keeps while monitoring runs.
    static constexpr int kTrafficLines = 20000;

    ContinuousMonitor(QGroupBox *frame, MonitorHooks hooks, TickSource tickCount,
                      QString applicationName, QObject *parent = nullptr);
    ~ContinuousMonitor() override;

    bool IsRunning() const { return m_phase != Phase::Stopped; }
    bool IsPaused() const { return m_phase == Phase::Paused; }
    int Reads() const { return m_reads; }
    int Failures() const { return m_failures; }
    int Skipped() const { return m_skipped; }
    const ReadingSeries &Series() const { return m_series; }
    QTimer *Timer() const { return m_timer; }

    // The window's gate for user requests.
    bool HoldsUserRequests() const { return IsRunning() && m_own.has_value(); }
    void QueueUserRequest(std::function<void()> request);
    // At the window's close: requests still held are not sent.
    void DropQueuedRequests() { m_queued.clear(); }
    // The window tells of every request that went out and every reply it
    // handled.
    void OnRequestSent();
    void OnReplyHandled();
    // Each read-all reply the live temperatures decoded.
    void OnReading(const TemperatureReading &reading);
    // The module's random number, from its reply.
    void OnIdentity(int randomNumber);
    // The port went away while open.
    void OnLineLost();

public slots:
    void Start();
    void Stop();
    void Tick();
    void ShowTrend();

signals:
    void ReadingAdded();

private:
    enum class Phase { Stopped, Identifying, Running, Paused };
    enum class Exchange { Identity, Read };
    struct OwnExchange {
        Exchange kind;
        uint32_t sentTick;
        QDateTime sentAt;
    };

    void BuildControls(QGroupBox *frame);
    bool OpenRecording();
    void BeginSchedule();
    // The due read: sent, or a skipped row when it cannot go out now.
    void ServeDueReads();
    bool LineFree(uint32_t now) const;
    void SendRead(const QDateTime &due);
    void SendIdentityRead();
    void FinishOwnExchange(bool replied);
    void TryReopen();
    void RecordRow(const TemperatureReading &reading, ReadStatus status);
    void RecordEmptyRow(const QDateTime &time, ReadStatus status);
    // The rows of reads skipped while the own exchange was open, after its.
    void RecordSkippedMeanwhile();
    void RunQueuedRequests();
    void UpdateLabel();
    int64_t DueMs() const;
    uint32_t IntervalMs() const;
    // The setting, at most the interval.
    uint32_t ChosenReplyTimeoutMs() const;
    int ChosenDivisor() const;
    bool ByteOrderMarkFor(const QString &path) const;

    MonitorHooks m_hooks;
    TickSource m_tickCount;
    QString m_applicationName;
    QTimer *m_timer = nullptr;
    QSpinBox *m_interval = nullptr;
    QPushButton *m_startStop = nullptr;
    QCheckBox *m_record = nullptr;
    QLabel *m_label = nullptr;
    QPointer<TrendWindow> m_trend;

    Phase m_phase = Phase::Stopped;
    bool m_sendingOwn = false;
    std::optional<OwnExchange> m_own;       // the monitoring request on the line
    std::optional<uint32_t> m_userExchange; // tick of a user request on the line
    std::optional<uint32_t> m_quietUntil;   // after a reply given up on
    std::deque<std::function<void()>> m_queued;
    std::vector<QDateTime> m_skippedMeanwhile; // due while the own exchange was open
    int m_divisor = 100;
    int64_t m_originMs = 0; // the grid's start, wall clock
    int64_t m_slot = 0;     // the next due read
    uint32_t m_intervalMs = 0;
    uint32_t m_replyTimeoutMs = kDefaultReplyTimeoutMs;
    std::optional<int> m_randomNumber;
    QString m_recordPath;
    uint32_t m_nextReopenTick = 0;
    int m_reopenWaitMs = kFirstReopenWaitMs;
    int m_reads = 0;
    int m_failures = 0;
    int m_skipped = 0;
    QDateTime m_lastReading;
    std::optional<TemperatureReading> m_decoded; // of the monitoring read on the line
    ReadingSeries m_series;
    ReadingRecord m_recorder;
};
