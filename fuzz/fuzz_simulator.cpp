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

} // namespace

// The input is read as pieces: a header byte (bits 0-5: length; bit 6: seal
// the piece with its CRC and hand it straight to the slave; bit 7: the line
// falls idle after it) and then the piece's bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Sim::ModuleRegisters registers;
    Sim::ModbusSlave slave(registers);
    Sim::RequestAssembler assembler;
    FuzzInput reader(data, size);
    auto answer = [&](const QByteArray &request) {
        const uint8_t station = registers.stationAddress();
        CheckOutcome(request, slave.handle(request), station);
    };
    while (!reader.atEnd()) {
        const uint8_t header = reader.next();
        QByteArray piece = reader.take(header & 0x3F);
        if (header & 0x40) {
            answer(Module1::WithCRC(piece));
            continue;
        }
        for (const QByteArray &frame : assembler.append(piece)) {
            FUZZ_CHECK(Module1::CheckFrameCRC(frame, static_cast<int16_t>(frame.size())));
            answer(frame);
        }
        if (header & 0x80) {
            const QByteArray rest = assembler.takeAtIdle();
            FUZZ_CHECK(rest.size() <= 256);
            if (!rest.isEmpty())
                answer(rest);
        }
    }
    // The model stays readable whatever was written to it.
    for (uint32_t address = 0; address <= 0x0400; ++address)
        (void)registers.read(static_cast<uint16_t>(address));
    for (int channel = 0; channel < Sim::ChannelCount; ++channel)
        (void)registers.measuredCelsius(channel);
    return 0;
}
