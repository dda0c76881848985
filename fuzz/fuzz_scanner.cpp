// The auto-detect scanner driven in any order: ticks of its lent timer,
// polls of the connection, time passing, answers and noise arriving, ports
// that fail to open, and its owner releasing it from inside any of its
// events or while it lets pending events run. Properties: nothing crashes or
// trips a sanitizer, a released scanner raises no event, and no more than
// one port is open at any time.
#include "autodetect/cautocomm.h"
#include "fuzzsupport.h"
#include "protocol/module1.h"
#include "scantimeline.h"
#include "scriptedserial.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdint>
#include <memory>

namespace {

const QByteArray kProbe = QByteArray::fromHex("0003000000058418");
const QByteArray kAnswer = Module1::WithCRC(QByteArray::fromHex("00030A0294010200080001000000"));

// Which of the owner's handlers release the scanner (bits of one byte).
enum Release : uint8_t {
    InRecvData = 1,
    InStartDetect = 2,
    InEndDetect = 4,
    InAllOK = 8,
    InDoEvents = 16,
    ContinueAfterAnswer = 32,
};

struct ScannerRig : ScannerLine {
    explicit ScannerRig(uint8_t releaseFlags)
        : release(releaseFlags)
    {
        serial.keepCalls = false;
        comm.InitObject(&pollTimer);
        scanner = std::make_unique<cAutoComm>(Events(), [this] {
            if (release & InDoEvents)
                Release();
        });
        scanner->InitComm(&comm, &lentTimer, kProbe);
    }

    cAutoComm::Events Events()
    {
        cAutoComm::Events events;
        events.RecvData = [this](QByteArray &, bool &isContinue) {
            Raised();
            isContinue = release & ContinueAfterAnswer;
            if (release & InRecvData)
                Release();
        };
        events.StartDetect = [this](int32_t, int32_t) {
            Raised();
            if (release & InStartDetect)
                Release();
        };
        events.EndDetect = [this](int32_t, int32_t, bool) {
            Raised();
            if (release & InEndDetect)
                Release();
        };
        events.AllOK = [this] {
            Raised();
            if (release & InAllOK)
                Release();
        };
        return events;
    }

    void Raised()
    {
        FUZZ_CHECK(scanner != nullptr);
        CheckOnePortOpen();
    }
    void Release() { scanner.reset(); }

    void CheckOnePortOpen() const { FUZZ_CHECK(serial.openPorts() <= 1); }

    void Step(FuzzInput &input)
    {
        const uint8_t op = input.next();
        switch (op % 9) {
        case 0:
            FireTimeout(lentTimer);
            break;
        case 1:
            comm.PollTick();
            break;
        case 2:
            clock.advance(static_cast<uint32_t>(input.next()) * 4);
            break;
        case 3:
            serial.pendingReads.push_back(kAnswer);
            break;
        case 4:
            serial.pendingReads.push_back(input.take(input.next() % 40));
            break;
        case 5:
            if (serial.failures.count(QStringLiteral("sio_open")))
                serial.failures.erase(QStringLiteral("sio_open"));
            else
                serial.failures[QStringLiteral("sio_open")] = -1;
            break;
        case 6:
            if (scanner)
                scanner->StartAutoDetect();
            break;
        case 7:
            emit comm.OnComm();
            break;
        default:
            if (scanner && (op & 0x80))
                Release();
            break;
        }
        CheckOnePortOpen();
    }

    uint8_t release;
    std::unique_ptr<cAutoComm> scanner;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A whole scan of 16 ports needs a few hundred steps; longer inputs
    // mostly repeat it and cost the run its speed.
    if (size > 1024)
        return 0;
    FuzzInput input(data, size);
    const uint16_t ports = static_cast<uint16_t>(input.next() | input.next() << 8);
    ScannerRig rig(input.next());
    for (int32_t port = 1; port <= 16; ++port) {
        if (ports & (1u << (port - 1)))
            rig.serial.existingPorts.insert(port);
    }
    rig.scanner->StartAutoDetect();
    while (!input.atEnd())
        rig.Step(input);
    return 0;
}
