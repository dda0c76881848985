// The simulated module's request side: any bytes, in any pieces, through the
// request assembler into the slave and its register model. Properties:
// nothing crashes; every answer is a well-formed reply to its request, or
// there is no answer at all.
#include "fuzzsupport.h"
#include "modbusslave.h"
#include "protocol/module1.h"
#include "registers.h"

#include <QByteArray>
#include <cstdint>

namespace {

uint8_t ByteAt(const QByteArray &frame, int index)
{
    return static_cast<uint8_t>(frame.at(index));
}

void CheckReadReply(const QByteArray &request, const QByteArray &reply)
{
    const int count = ByteAt(request, 4) * 256 + ByteAt(request, 5);
    FUZZ_CHECK(request.size() == 8);
    FUZZ_CHECK(ByteAt(reply, 2) == 2 * count);
    FUZZ_CHECK(reply.size() == 3 + 2 * count + 2);
}

void CheckWriteReply(const QByteArray &request, const QByteArray &reply)
{
    if (ByteAt(request, 1) == 0x06)
        FUZZ_CHECK(reply == request);
    else
        FUZZ_CHECK(reply.size() == 8 && reply.left(6) == request.left(6));
}

void CheckOutcome(const QByteArray &request, const Sim::SlaveOutcome &outcome,
                  uint8_t stationAddress)
{
    if (outcome.kind != Sim::SlaveOutcome::Kind::Reply) {
        FUZZ_CHECK(outcome.reply.isEmpty());
        return;
    }
    const QByteArray &reply = outcome.reply;
    FUZZ_CHECK(reply.size() >= 5 && reply.size() <= 256);
    FUZZ_CHECK(Module1::CheckFrameCRC(reply, static_cast<int16_t>(reply.size())));
    FUZZ_CHECK(Module1::CheckFrameCRC(request, static_cast<int16_t>(request.size())));
    FUZZ_CHECK(reply.at(0) == request.at(0));
    FUZZ_CHECK(ByteAt(request, 0) == 0 || ByteAt(request, 0) == stationAddress);
    const uint8_t function = ByteAt(request, 1);
    if (ByteAt(reply, 1) == (function | 0x80)) {
        FUZZ_CHECK(reply.size() == 5);
        FUZZ_CHECK(ByteAt(reply, 2) >= 1 && ByteAt(reply, 2) <= 3);
        return;
    }
    FUZZ_CHECK(ByteAt(reply, 1) == function);
    if (function == 0x03)
        CheckReadReply(request, reply);
    else {
        FUZZ_CHECK(function == 0x06 || function == 0x10);
        CheckWriteReply(request, reply);
    }
}

// Whether the slave took up a write (accepted or refused): only a write can
// leave the model other than the one the input started with.
bool ReachedWrite(const QByteArray &request, const Sim::SlaveOutcome &outcome)
{
    if (outcome.kind != Sim::SlaveOutcome::Kind::Reply)
        return false;
    const uint8_t function = ByteAt(request, 1);
    return function == 0x06 || function == 0x10;
}

// The model stays readable whatever was written to it.
void ReadEverything(const Sim::ModuleRegisters &registers)
{
    for (uint32_t address = 0; address <= 0x0400; ++address)
        (void)registers.read(static_cast<uint16_t>(address));
    for (int channel = 0; channel < Sim::ChannelCount; ++channel)
        (void)registers.measuredCelsius(channel);
}

// One model, slave and assembler for the whole run.
struct SimulatorRig {
    // Every input starts from the default module and an empty assembler:
    // what one input wrote or left half-assembled would otherwise change
    // the answers to the next.
    void Reset()
    {
        registers = Sim::ModuleRegisters();
        (void)assembler.takeAtIdle();
        written = false;
    }
    void Answer(const QByteArray &request)
    {
        const uint8_t station = registers.stationAddress();
        const Sim::SlaveOutcome outcome = slave.handle(request);
        CheckOutcome(request, outcome, station);
        written = written || ReachedWrite(request, outcome);
    }

    Sim::ModuleRegisters registers;
    Sim::ModbusSlave slave{registers};
    Sim::RequestAssembler assembler;
    bool written = false;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    ReadEverything(Sim::ModuleRegisters());
    return 0;
}

// The input is read as pieces: a header byte (bits 0-5: length; bit 6: seal
// the piece with its CRC and hand it straight to the slave; bit 7: the line
// falls idle after it) and then the piece's bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static SimulatorRig rig;
    rig.Reset();
    FuzzInput reader(data, size);
    while (!reader.atEnd()) {
        const uint8_t header = reader.next();
        QByteArray piece = reader.take(header & 0x3F);
        if (header & 0x40) {
            rig.Answer(Module1::WithCRC(piece));
            continue;
        }
        const QList<QByteArray> frames = rig.assembler.append(piece);
        for (const QByteArray &frame : frames) {
            FUZZ_CHECK(Module1::CheckFrameCRC(frame, static_cast<int16_t>(frame.size())));
            rig.Answer(frame);
        }
        if (header & 0x80) {
            const QByteArray rest = rig.assembler.takeAtIdle();
            FUZZ_CHECK(rest.size() <= 256);
            if (!rest.isEmpty())
                rig.Answer(rest);
        }
    }
    // A model no write reached is the default one, read through at start.
    if (rig.written)
        ReadEverything(rig.registers);
    return 0;
}
