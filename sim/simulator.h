#pragma once

#include "control.h"
#include "faults.h"
#include "line.h"
#include "modbusslave.h"
#include "options.h"
#include "registers.h"

#include <chrono>
#include <memory>
#include <optional>
#include <random>
#include <vector>

namespace Sim {

// The module, or the modules of a bus, on its line: one poll() loop over the
// line, the watch of the slave side and stdin, with deadlines for frame gaps
// and paced sending.
class Simulator {
public:
    using Clock = std::chrono::steady_clock;
    // One module: its registers and the Modbus side that answers from them.
    struct Station {
        explicit Station(const ModuleConfig &config)
            : registers(config)
            , slave(registers)
        {
        }
        ModuleRegisters registers;
        ModbusSlave slave;
    };

    Simulator(const Options &options, SerialLine &line);
    // Runs until "quit" or a stop signal; the exit status.
    int run(const volatile int &stopSignal);

private:
    struct ScheduledBurst {
        Clock::time_point due;
        QByteArray bytes;
        QString note;
    };
    struct ActiveBurst {
        ScheduledBurst burst;
        Clock::time_point start;
        int written = 0;
        bool undelivered = false;
    };

    bool pollOnce(const volatile int &stopSignal);
    std::optional<Clock::time_point> nextDeadline() const;
    void receive(Clock::time_point now);
    void handleFrame(const QByteArray &frame);
    // The replies of the modules the frame reaches, each logged.
    QList<QByteArray> answer(const QByteArray &frame);
    bool answersOnLine(const ModuleRegisters &module) const;
    void activatePendingLines();
    QString describeStations() const;
    void schedule(const QList<Burst> &bursts, Clock::time_point requestEnd);
    void transmit(Clock::time_point now);
    bool startNextBurst(Clock::time_point now);
    void sendBytes(const QByteArray &bytes);
    void finishBurst();
    void endFrameAtIdle(Clock::time_point now);
    void readCommands();
    void runCommand(const QString &text);
    QStringList changeLine(ControlCommands::LineAction action);
    Clock::duration characterTime() const;
    Clock::duration frameGap() const;
    void log(const QString &text) const;

    SerialLine &m_line;
    std::vector<std::unique_ptr<Station>> m_stations; // the first: the module of one
    ModuleRegisters &m_registers;
    FaultSwitches m_faults;
    ControlCommands m_control;
    RequestAssembler m_assembler;
    std::mt19937 m_random;
    bool m_logging;
    Clock::time_point m_startTime = Clock::now();
    Clock::time_point m_lastReceived;
    Clock::time_point m_lineFreeAt;
    std::vector<ScheduledBurst> m_scheduled; // by due time
    std::optional<ActiveBurst> m_active;
    std::optional<Clock::time_point> m_wake; // next byte or burst end while sending
    bool m_stdinOpen = true;
    QByteArray m_stdinBuffer;
    bool m_quit = false;
    int m_exitStatus = 0;
};

} // namespace Sim
