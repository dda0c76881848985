#pragma once

#include "scriptedserial.h"
#include "serial/ccomm.h"

#include <QByteArray>
#include <QTimer>
#include <functional>
#include <map>
#include <optional>

// Runs timer-driven code in virtual time on a ManualClock: the ticks of a
// lent timer at the intervals the code under test sets, the connection's
// 50 ms polls while its poll timer runs, scripted actions at fixed times,
// and a responder that sees every frame written. The real timers never
// fire: their timeout signal is raised here, so every handler connected to
// it runs, in its connection order. Events due at the same millisecond run
// in the order: actions, poll, lent timer tick; or, with `tickBeforePoll`,
// actions, lent timer tick, poll (two real timers due together may fire in
// either order).
class ScanTimeline {
public:
    // Called at the virtual time a frame is written, with the port and the
    // rate it was written at.
    using Responder = std::function<void(int32_t port, int32_t rate, const QByteArray &frame)>;

    ScanTimeline(ScriptedSerial &serial, ManualClock &clock, cComm &comm, QTimer &pollTimer,
                 QTimer &lentTimer, bool tickBeforePoll = false);

    Responder respond;

    // Runs `action` at virtual time `time` (not before now). Unless it
    // `mayArmTimer`, the action is taken to leave the lent timer alone
    // except through the connection's OnComm.
    void at(uint32_t time, std::function<void()> action, bool mayArmTimer = false);
    // Runs `action` now, then takes note of what it did to the timers.
    void run(const std::function<void()> &action);
    // Advances until `done` holds or `limitMs` of virtual time have passed,
    // or nothing is due any more; returns whether `done` holds.
    bool runUntil(const std::function<bool()> &done, uint32_t limitMs);
    // Advances by `ms` of virtual time.
    void advance(uint32_t ms);

    uint32_t now() const { return m_clock.now; }
    std::optional<uint32_t> lentTimerDue() const { return m_lentDue; }

private:
    void step();
    std::optional<uint32_t> nextActionTime() const;
    void afterStep(bool mayHaveRearmed);
    void noticeWrites();
    void noticeOpen(int callsBefore);

    ScriptedSerial &m_serial;
    ManualClock &m_clock;
    cComm &m_comm;
    QTimer &m_pollTimer;
    QTimer &m_lentTimer;
    bool m_tickBeforePoll;
    struct Action {
        std::function<void()> run;
        bool mayArmTimer;
    };
    std::multimap<uint32_t, Action> m_actions;
    std::optional<uint32_t> m_pollDue;
    std::optional<uint32_t> m_lentDue;
    int m_writtenSeen = 0;
    bool m_onCommRaised = false;
};

// What the scanner runs on: a connection over the serial double on a clock
// moved by hand, its poll timer, and a timer to lend.
struct ScannerLine {
    ScriptedSerial serial;
    ManualClock clock;
    QTimer pollTimer;
    QTimer lentTimer;
    cComm comm{serial, [this] { return clock.now; }};
};

// Raises a timer's timeout signal, as its expiry would.
void FireTimeout(QTimer &timer);
