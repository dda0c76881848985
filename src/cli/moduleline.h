#pragma once

#include "portchoice.h"
#include "transaction.h"

#include "core/linesettings.h"
#include "serial/ccomm.h"
#include "serial/posixserial.h"

#include <QString>
#include <memory>
#include <vector>

// One open port talking to one module at one station address, through the
// console's serial layer and lock rules.
class ModuleLine {
public:
    ModuleLine(PortChoice port, int station, Transaction::Timing timing);
    ~ModuleLine();

    // Opens the port with `line`. False with `error` saying why.
    bool Open(const LineSettings &line, QString &error);
    void Close();

    ExchangeResult Read(int first, int count);
    ExchangeResult WriteOne(int reg, uint16_t word);
    ExchangeResult WriteMany(int first, const std::vector<uint16_t> &words);

    const PortChoice &port() const { return m_port; }
    int station() const { return m_station; }
    QString devicePath() const { return m_port.map.devicePath(m_port.number); }

private:
    ExchangeResult Send(const QString &requestText);

    PortChoice m_port;
    int m_station;
    Transaction::Timing m_timing;
    PosixSerialRoutines m_routines;
    cComm m_comm;
    LineSettings m_line;
};
