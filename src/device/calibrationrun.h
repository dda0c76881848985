#pragma once

#include "channelsettings.h"
#include "core/calibration.h"
#include "core/temperaturereading.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// What an offset calibration needs of the main window: its requests go out
// through the window's send pipeline, as the clicks that send them do, and
// their replies come back decoded by the window's groups.
struct CalibrationHooks {
    std::function<bool()> portOpen;
    // No reply being collected, nothing unread, no request awaiting its reply.
    std::function<bool()> lineQuiet;
    std::function<bool()> monitoring;
    // The module's random number (its identity), the eight 0.01 °C
    // temperatures, the eight offsets, and the eight offsets written.
    std::function<void()> sendIdentityRead;
    std::function<void()> sendTemperatureRead;
    std::function<void()> sendOffsetRead;
    std::function<void(const std::array<uint16_t, 8> &words)> sendOffsetWrite;
    // The live temperatures' resolution (10 or 100), and fixing it (locked
    // or not).
    std::function<int()> resolution;
    std::function<void(int divisor, bool locked)> fixResolution;
    // A late reply to a request given up on is logged, never decoded.
    std::function<void()> discardLateReply;
};

// What the operator asks for.
struct CalibrationSetup {
    Calibration::Limits limits;
    std::vector<int> channels; // 1 to 8, ascending
    int samples = 10;
};

// An offset calibration through the main window, one request at a time:
// the module's random number, the offsets, `samples` reads of the 0.01 °C
// temperatures one interval apart, the plan; then, once Write() is called,
// the offsets written in one request, read back, and the temperatures read
// `samples` times again. A calibration that any chosen channel refuses
// writes nothing. Every request waits for its reply up to kReplyTimeout; a
// read that gets none ends the run, a write that gets no echo is noted and
// the offsets read back tell what the module holds. After a reply given up
// on, nothing goes out for another time-out, so that the late reply cannot
// pass for the next one's. "0.01度" is fixed and locked while a run lasts,
// and the operator's choice comes back at its end.
class CalibrationRun : public QObject {
    Q_OBJECT

public:
    static constexpr int kChannels = 8;
    static constexpr std::chrono::milliseconds kTickInterval{20};
    static constexpr std::chrono::milliseconds kReplyTimeout{1500};
    static constexpr std::chrono::milliseconds kSampleInterval{1000};

    enum class Phase {
        Idle,
        Identifying,
        ReadingOffsets,
        Sampling,
        Planned, // waiting for Write()
        Writing,
        ReadingBack,
        Verifying,
        Done,    // written and verified
        Refused, // nothing written: see the outcomes' refusals
        Failed,  // see Status()
        Cancelled,
    };

    CalibrationRun(CalibrationHooks hooks, std::function<uint32_t()> tickCount,
                   QObject *parent = nullptr);

    // Empty when the run started; otherwise why not (the port is closed,
    // monitoring runs, the line is busy, no channel chosen).
    QString Start(const CalibrationSetup &setup);
    // Empty when the planned offsets went out; otherwise why not.
    QString Write();
    void Cancel();

    Phase phase() const { return m_phase; }
    bool IsRunning() const;
    const CalibrationSetup &setup() const { return m_setup; }
    // Each chosen channel as far as it has come; the plan's summary holds the
    // readings so far while sampling, `after` those after the write.
    const std::vector<Calibration::ChannelOutcome> &Outcomes() const { return m_outcomes; }
    int SamplesTaken() const { return m_taken; }
    // Whether the outcomes hold the plan (new offsets, refusals).
    bool HasPlan() const { return m_hasPlan; }
    std::optional<int> ModuleNumber() const { return m_module; }
    // The offsets read before (all eight), when known.
    const std::optional<std::array<int, kChannels>> &OffsetsBefore() const { return m_offsets; }
    // What the run is doing or how it ended, with what happened on the way.
    QString Status() const;
    // Notes on the way: a write without an echo, an offset held that is not
    // the one written.
    const QStringList &Notes() const { return m_notes; }
    QTimer *Timer() const { return m_timer; }

public slots:
    void Tick();
    // The window tells of every request that went out and every reply it
    // handled (the frame as received), and hands on the decoded values.
    void OnRequestSent();
    void OnReplyHandled(const QByteArray &frame);
    void OnReading(const TemperatureReading &reading);
    void OnOffsets(const ChannelSettings::Values &values);
    void OnIdentity(int randomNumber);

signals:
    // Something shown has changed.
    void Changed();
    // The run is over: Done, Refused, Failed or Cancelled; also Planned,
    // which waits for Write().
    void Finished();

private:
    struct Exchange {
        uint32_t sentTick;
    };

    void SendNext();
    bool SendOwn(const std::function<void()> &send);
    void FinishExchange(bool replied, const QByteArray &frame);
    void TakeReply(bool replied, const QByteArray &frame);
    void TakeReading();
    void TakeOffsetsBefore();
    void TakeOffsetsAfter();
    void TakeEcho(bool replied, const QByteArray &frame);
    void Plan();
    void Verify();
    void Fail(const QString &reason);
    void End(Phase phase);
    std::vector<Calibration::Samples> SamplesOfChosen() const;
    bool Reached(uint32_t mark) const;

    CalibrationHooks m_hooks;
    std::function<uint32_t()> m_tickCount;
    QTimer *m_timer = nullptr;

    Phase m_phase = Phase::Idle;
    CalibrationSetup m_setup;
    bool m_sendingOwn = false;
    std::optional<Exchange> m_exchange;
    uint32_t m_nextSendTick = 0; // the next request goes out from then on
    uint32_t m_samplingStart = 0;
    int m_taken = 0;
    bool m_hasPlan = false;
    int m_userDivisor = 10;
    QString m_failure;
    QStringList m_notes;

    std::optional<int> m_module;
    std::optional<std::array<int, kChannels>> m_offsets;
    std::array<Calibration::Samples, kChannels> m_samples;
    std::vector<Calibration::ChannelOutcome> m_outcomes;

    // The decoded values of the reply to the request on the line.
    std::optional<TemperatureReading> m_reading;
    std::optional<ChannelSettings::Values> m_values;
    std::optional<int> m_identity;
};
