#pragma once

#include "channelsettings.h"
#include "core/calibration.h"
#include "core/linesequencer.h"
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
};

// What the operator asks for.
struct CalibrationSetup {
    Calibration::Limits limits;
    std::vector<int> channels; // 1 to 8, ascending
    int samples = 10;          // 2 at least: one reading has no spread
    // The wait before the first reading, for the sensors to settle.
    std::chrono::milliseconds settle{0};
};

// An offset calibration through the main window, one request at a time:
// the module's random number, the offsets, `samples` reads of the 0.01 °C
// temperatures one interval apart, the plan; then, once Write() is called,
// the offsets written in one request, read back, and the temperatures read
// `samples` times again. A calibration that any chosen channel refuses
// writes nothing. Every request goes through the line's sequencer, which
// waits for its reply up to its time-out and keeps the line quiet after a
// reply given up on; a read that gets none ends the run, a write that gets
// no echo is noted and the offsets read back tell what the module holds.
// "0.01度" is fixed and locked while a run lasts, and the operator's choice
// comes back at its end.
class CalibrationRun : public QObject {
    Q_OBJECT

public:
    static constexpr int kChannels = 8;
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

    CalibrationRun(CalibrationHooks hooks, LineSequencer &line, std::function<uint32_t()> tickCount,
                   QObject *parent = nullptr);

    // Empty when the run started; otherwise why not (the port is closed,
    // monitoring runs, the line is busy, no channel chosen, fewer than two
    // samples).
    QString Start(const CalibrationSetup &setup);
    // Why Start(setup) would refuse now; empty when it would start.
    QString StartRefusal(const CalibrationSetup &setup) const;
    // Empty when the planned offsets went out; otherwise why not.
    QString Write();
    void Cancel();

    Phase phase() const { return m_phase; }
    bool IsRunning() const;
    const CalibrationSetup &setup() const { return m_setup; }
    // Each chosen channel as far as it has come; the plan's summary holds the
    // readings so far while sampling, `after` those after the write.
    const std::vector<Calibration::ChannelOutcome> &Outcomes() const { return m_outcomes; }
    // Whether the outcomes hold the plan (new offsets, refusals).
    bool HasPlan() const { return m_hasPlan; }
    std::optional<int> ModuleNumber() const { return m_module; }
    // The offsets read before (all eight), when known.
    const std::optional<std::array<int, kChannels>> &OffsetsBefore() const { return m_offsets; }
    // What the run is doing or how it ended, with what happened on the way.
    QString Status() const;
    // Notes on the way: a write without an echo, an offset held that is not
    // the one written, what is known of the module when a run that wrote
    // was ended.
    const QStringList &Notes() const { return m_notes; }
    // Whether the offsets write went out in this run: from then on the
    // module may hold the new offsets, whatever ends the run.
    bool WriteSent() const { return m_writeSent; }
    // The readings of each of the eight channels, in the order taken,
    // before and after the write; nothing where the module showed its
    // error mark.
    const std::array<Calibration::Samples, kChannels> &ReadingsBefore() const
    {
        return m_readingsBefore;
    }
    const std::array<Calibration::Samples, kChannels> &ReadingsAfter() const
    {
        return m_readingsAfter;
    }

public slots:
    // Sends the next request when it is due and the line is free; the timer
    // and the line's Freed call it, tests may too.
    void Tick();
    // The window hands on the decoded values of each reply.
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
    void SendNext();
    bool SendOwn(const std::function<void()> &send);
    void FinishExchange(LineSequencer::Outcome outcome, const QByteArray &frame);
    void Arm();
    void TakeReply(bool replied, const QByteArray &frame);
    void TakeReading();
    void TakeOffsetsBefore();
    void TakeOffsetsAfter();
    void TakeEcho(bool replied, const QByteArray &frame);
    void Plan();
    void Verify();
    void Fail(const QString &reason);
    // What is known of the offsets the module holds, for a run that wrote
    // and was ended before its verdict.
    QString WrittenOffsetsKnown() const;
    void End(Phase phase);
    bool Reached(uint32_t mark) const;

    CalibrationHooks m_hooks;
    LineSequencer &m_line;
    std::function<uint32_t()> m_tickCount;
    QTimer *m_timer = nullptr;

    Phase m_phase = Phase::Idle;
    CalibrationSetup m_setup;
    bool m_onLine = false;       // a request of the run awaits its reply
    uint32_t m_nextSendTick = 0; // the next request goes out from then on
    uint32_t m_samplingStart = 0;
    int m_taken = 0;
    bool m_hasPlan = false;
    bool m_writeSent = false;
    int m_userDivisor = 10;
    QString m_failure;
    QStringList m_notes;

    std::optional<int> m_module;
    std::optional<std::array<int, kChannels>> m_offsets;
    std::array<Calibration::Samples, kChannels> m_samples;
    std::array<Calibration::Samples, kChannels> m_readingsBefore;
    std::array<Calibration::Samples, kChannels> m_readingsAfter;
    std::vector<Calibration::ChannelOutcome> m_outcomes;

    // The decoded values of the reply to the request on the line.
    std::optional<TemperatureReading> m_reading;
    std::optional<ChannelSettings::Values> m_values;
    std::optional<int> m_identity;
};
