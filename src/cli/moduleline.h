#pragma once

#include "frametrace.h"
#include "portchoice.h"
#include "transaction.h"

#include "core/linesettings.h"
#include "serial/ccomm.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// How opening a port went, and what to tell the user when it failed.
struct OpenResult {
    enum Outcome {
        Opened,
        RateUnsupported, // the serial layer has no such rate
        SettingsRefused, // the device opens, but not at these settings
        PortUnavailable, // absent, held, no permission
    };
    Outcome outcome = Opened;
    QString message;
};

// One open port talking to one module at one station address, through the
// console's serial layer and lock rules.
class ModuleLine {
public:
    ModuleLine(PortChoice port, int station, Transaction::Timing timing);
    // Over `serial`, its exchanges timed by `nowMs` (tests: a serial double
    // in virtual time).
    ModuleLine(PortChoice port, int station, Transaction::Timing timing, ToolSerial serial,
               std::function<int64_t()> nowMs);
    ~ModuleLine();

    OpenResult Open(const LineSettings &line);
    void Close();

    ExchangeResult Read(int first, int count);
    ExchangeResult WriteOne(int reg, uint16_t word);
    ExchangeResult WriteMany(int first, const std::vector<uint16_t> &words);

    void SetRetries(int retries) { m_timing.retries = retries; }
    // Every frame of the exchanges from now on goes to `trace`; null: none.
    void SetTrace(FrameTrace *trace) { m_trace = trace; }

    const PortChoice &port() const { return m_port; }
    int station() const { return m_station; }
    // The station the next requests go to.
    void SetStation(int station) { m_station = station; }
    // The settings of the last Open.
    const LineSettings &settings() const { return m_line; }
    QString devicePath() const { return m_port.device; }

private:
    ExchangeResult Send(const QString &requestText);

    PortChoice m_port;
    int m_station;
    Transaction::Timing m_timing;
    ToolSerial m_serial;
    std::function<int64_t()> m_nowMs;
    cComm m_comm;
    LineSettings m_line;
    FrameTrace *m_trace = nullptr;
};
