#pragma once

#include "registers.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The module's Modbus RTU side: request frames in, reply frames out. No I/O.
namespace Sim {

namespace ExceptionCode {
constexpr uint8_t IllegalFunction = 0x01;
constexpr uint8_t IllegalDataAddress = 0x02;
constexpr uint8_t IllegalDataValue = 0x03;
} // namespace ExceptionCode

struct SlaveOutcome {
    enum class Kind {
        Reply,        // `reply` is the frame to send, CRC included
        BadCrc,       // not a frame: a module ignores it
        NotAddressed, // for another station
        Malformed,    // a known function with the wrong length
    };
    Kind kind = Kind::BadCrc;
    QByteArray reply;
    QString note; // why a frame was ignored, or which exception was replied
};

// Answers requests to the module's own station address and to address 0.
// Replies carry the address byte of the request; the reply to function 06 is
// the request itself.
class ModbusSlave {
public:
    explicit ModbusSlave(ModuleRegisters &registers)
        : m_registers(registers)
    {
    }

    // With Writes::Lost a valid write is checked and echoed, but nothing is
    // stored.
    enum class Writes { Stored, Lost };
    SlaveOutcome handle(const QByteArray &frame, Writes writes = Writes::Stored);

private:
    SlaveOutcome readRegisters(const QByteArray &frame);
    SlaveOutcome writeSingle(const QByteArray &frame, Writes writes);
    SlaveOutcome writeMultiple(const QByteArray &frame, Writes writes);

    ModuleRegisters &m_registers;
};

// Whether `frame` is a write request (function 06 or 10) with a good CRC.
bool isWriteRequest(const QByteArray &frame);
// The frame with its CRC appended.
QByteArray withCrc(QByteArray frame);
// The exception reply for a request: address, function | 0x80, code, CRC.
QByteArray exceptionReply(const QByteArray &request, uint8_t code);

// What the line carries when several modules answer at once: the bitwise
// AND of their replies (a 0 bit wins over the idle 1), as long as the
// longest, and never a good CRC: where the AND of identical replies would
// still check, its last byte is inverted, as two drivers never keep exactly
// in step. One reply passes unchanged.
QByteArray collide(const QList<QByteArray> &replies);

// Collects received bytes into request frames. A frame ends as soon as it
// holds a complete request of a known function (03, 06: 8 bytes; 10: 9 plus
// its byte count) with a good CRC, or else when the line has been idle for
// the frame gap (takeAtIdle).
class RequestAssembler {
public:
    QList<QByteArray> append(const QByteArray &bytes);
    QByteArray takeAtIdle();
    bool isEmpty() const { return m_buffer.isEmpty(); }

private:
    QByteArray m_buffer;
};

} // namespace Sim
