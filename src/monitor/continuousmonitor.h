#pragma once

#include "core/linesequencer.h"
#include "core/readingrecord.h"
#include "core/readschedule.h"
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
// (ReadSchedule, on whole seconds) through the window's send pipeline and
// the line's sequencer, gives every due read a row stamped with its due time
// (its reading, or why there is none), records the rows to CSV on request
// and feeds the trend chart.
//
// The sequencer holds user requests while a monitoring read is on the line.
// A read that falls due while the line is not free (another exchange, a
// reply given up on that may still come) is skipped, and its row says so,
// rather than sent late. The reply time-out is the setting, at most the
// interval.
//
// With a record the module's random number is read first, for the file's
// "#" lines, and the file is written from then on; a record that cannot be
// opened or written stops the run, and the label and a message say why.
// The resolution is chosen when a run starts and "0.01度" is locked while it
// lasts. When the line is lost, the run pauses and the port is opened again
// after 2, 4, 8 ... 30 s until it comes back; the run then goes on in the
// same file and chart.
class ContinuousMonitor : public QObject {
    Q_OBJECT

public:
    static constexpr int kDefaultIntervalSeconds = 2;
    static constexpr int kDefaultReplyTimeoutMs =
        static_cast<int>(LineSequencer::kReplyTimeout.count());
    // Lines the traffic monitor keeps while monitoring runs.
    static constexpr int kTrafficLines = 20000;

    ContinuousMonitor(QGroupBox *frame, MonitorHooks hooks, LineSequencer &line,
                      TickSource tickCount, QString applicationName, QObject *parent = nullptr);
    ~ContinuousMonitor() override;

    bool IsRunning() const { return m_phase != Phase::Stopped; }
    bool IsPaused() const { return m_phase == Phase::Paused; }
    int Reads() const { return m_reads; }
    int Failures() const { return m_failures; }
    int Skipped() const { return m_skipped; }
    const ReadingSeries &Series() const { return m_series; }

    // Each read-all reply the live temperatures decoded.
    void OnReading(const TemperatureReading &reading);
    // The module's random number, from its reply.
    void OnIdentity(int randomNumber);
    // The port went away while open (after the sequencer was told).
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
        QDateTime due; // of a read
    };

    void BuildControls(QGroupBox *frame);
    bool OpenRecording();
    void BeginSchedule();
    // The due reads: one sent, the ones that cannot go out now skipped.
    void ServeDueReads();
    void SendRead(const QDateTime &due);
    void SendIdentityRead();
    void OnExchangeDone(LineSequencer::Outcome outcome);
    void TryReopen();
    // Stops the run and says why, in the label and a message.
    void StopBecause(const QString &message, const QString &label);
    void RecordRow(const TemperatureReading &reading, ReadStatus status);
    void RecordEmptyRow(const QDateTime &time, ReadStatus status);
    bool WriteToRecord(const TemperatureReading &reading, ReadStatus status);
    // The rows of reads skipped while the own exchange was open, after its.
    void RecordSkippedMeanwhile();
    void Arm();
    void UpdateLabel();
    uint32_t IntervalMs() const;
    // The setting, at most the interval.
    uint32_t ChosenReplyTimeoutMs() const;
    int ChosenDivisor() const;
    bool ByteOrderMarkFor(const QString &path) const;

    MonitorHooks m_hooks;
    LineSequencer &m_line;
    TickSource m_tickCount;
    QString m_applicationName;
    QTimer *m_timer = nullptr;
    QSpinBox *m_interval = nullptr;
    QPushButton *m_startStop = nullptr;
    QCheckBox *m_record = nullptr;
    QLabel *m_label = nullptr;
    QPointer<TrendWindow> m_trend;

    Phase m_phase = Phase::Stopped;
    std::optional<OwnExchange> m_own;          // the monitoring request on the line
    std::vector<QDateTime> m_skippedMeanwhile; // due while the own exchange was open
    // Rows before the record's file is written (a loss while identifying).
    std::vector<std::pair<TemperatureReading, ReadStatus>> m_unwritten;
    int m_divisor = 100;
    ReadSchedule m_schedule;
    uint32_t m_replyTimeoutMs = kDefaultReplyTimeoutMs;
    std::optional<int> m_randomNumber;
    QString m_recordPath;
    ReconnectBackoff m_backoff;
    uint32_t m_nextReopenTick = 0;
    bool m_lossRecorded = false;
    int m_reads = 0;
    int m_failures = 0;
    int m_skipped = 0;
    QString m_stopReason;
    QDateTime m_lastReading;
    std::optional<TemperatureReading> m_decoded; // of the monitoring read on the line
    ReadingSeries m_series;
    ReadingRecord m_recorder;
};
