// The tool's reply matcher: any request of any station and function, and
// any bytes after it (noise, a reply built right, one with a byte spoilt,
// bytes behind it), given to the matcher whole and to an exchange in pieces
// at any gaps of virtual time. Properties: nothing crashes, trips a
// sanitizer or hangs; what is taken as the reply or as an exception has a
// good CRC and is for the request's station (any, for station 0) and
// function, with the byte count a read asked for or the echo of a write;
// a reply built right, with nothing before it, is taken.
#include "cli/transaction.h"
#include "fuzzsupport.h"

#include <QByteArray>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <utility>

namespace {

constexpr uint8_t kRead = 0x03;
constexpr uint8_t kExceptionFlag = 0x80;

// CRC-16/MODBUS, worked here bit by bit.
uint16_t Crc16(const QByteArray &bytes)
{
    uint16_t crc = 0xFFFF;
    for (const char c : bytes) {
        crc ^= static_cast<uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : (crc >> 1);
    }
    return crc;
}

QByteArray WithCrc(QByteArray bytes)
{
    const uint16_t crc = Crc16(bytes);
    bytes.append(static_cast<char>(crc & 0xFF));
    bytes.append(static_cast<char>(crc >> 8));
    return bytes;
}

uint8_t At(const QByteArray &bytes, int i)
{
    return static_cast<uint8_t>(bytes[i]);
}

bool CrcGood(const QByteArray &frame)
{
    return frame.size() >= 4 && WithCrc(frame.left(frame.size() - 2)) == frame;
}

int ReadRegisters(const QByteArray &request)
{
    return At(request, 4) * 256 + At(request, 5);
}

bool ForTheStation(const QByteArray &request, const QByteArray &frame)
{
    return At(request, 0) == 0 || At(frame, 0) == At(request, 0);
}

// `frame` may be taken as the answer to `request`.
bool IsTheReply(const QByteArray &request, const QByteArray &frame)
{
    if (!CrcGood(frame) || !ForTheStation(request, frame) || At(frame, 1) != At(request, 1))
        return false;
    if (At(request, 1) == kRead)
        return At(frame, 2) == 2 * ReadRegisters(request) &&
               frame.size() == 5 + 2 * ReadRegisters(request);
    return frame.size() == 8 && frame.mid(2, 4) == request.mid(2, 4);
}

bool IsTheException(const QByteArray &request, const QByteArray &frame)
{
    return frame.size() == 5 && CrcGood(frame) && ForTheStation(request, frame) &&
           At(frame, 1) == (At(request, 1) | kExceptionFlag);
}

void CheckMatch(const QByteArray &request, const QByteArray &received, const ReplyMatch &match)
{
    if (match.kind != ReplyMatch::Reply && match.kind != ReplyMatch::Exception)
        return;
    FUZZ_CHECK(match.length > 0 && match.length <= received.size());
    const QByteArray frame = received.left(match.length);
    if (match.kind == ReplyMatch::Reply)
        FUZZ_CHECK(IsTheReply(request, frame));
    else
        FUZZ_CHECK(IsTheException(request, frame));
}

QByteArray Request(FuzzInput &input)
{
    const uint8_t station = input.next();
    const uint8_t choice = input.next() % 4;
    const uint8_t function = choice == 0   ? kRead
                             : choice == 1 ? 0x06
                             : choice == 2 ? 0x10
                                           : input.next();
    QByteArray request;
    request.append(static_cast<char>(station));
    request.append(static_cast<char>(function));
    request.append(input.take(4).leftJustified(4, '\0'));
    if (function == 0x10)
        request.append(QByteArray::fromHex("020000"));
    return WithCrc(request);
}

// A reply to `request` as the module would build it; an exception with
// `exception`.
QByteArray BuiltReply(const QByteArray &request, bool exception, FuzzInput &input)
{
    QByteArray reply;
    const uint8_t station = At(request, 0) == 0 ? input.next() : At(request, 0);
    reply.append(static_cast<char>(station));
    if (exception) {
        reply.append(static_cast<char>(At(request, 1) | kExceptionFlag));
        reply.append(static_cast<char>(input.next()));
    } else if (At(request, 1) == kRead) {
        const int bytes = 2 * ReadRegisters(request);
        reply.append(static_cast<char>(kRead));
        reply.append(static_cast<char>(bytes & 0xFF));
        reply.append(
            input.take(static_cast<size_t>(bytes) & 0xFF).leftJustified(bytes & 0xFF, '\0'));
    } else {
        reply.append(request.mid(1, 5));
    }
    return WithCrc(reply);
}

// A port whose input comes in scripted pieces, each after its gap.
class LineDouble : public SerialRoutines {
public:
    std::deque<std::pair<int, QByteArray>> pieces; // gap in ms, bytes
    QByteArray waiting;
    QByteArray written;
    int64_t now = 0;

    int32_t sio_open(int32_t) override { return 0; }
    int32_t sio_close(int32_t) override { return 0; }
    int32_t sio_ioctl(int32_t, int32_t, int32_t) override { return 0; }
    int32_t sio_flowctrl(int32_t, int32_t) override { return 0; }
    int32_t sio_DTR(int32_t, int32_t) override { return 0; }
    int32_t sio_RTS(int32_t, int32_t) override { return 0; }
    int32_t sio_getbaud(int32_t) override { return 9600; }
    int32_t sio_GetWriteTimeouts(int32_t, uint32_t &totalMs) override
    {
        totalMs = 0;
        return 0;
    }
    int32_t sio_SetWriteTimeouts(int32_t, uint32_t) override { return 0; }
    int32_t sio_read(int32_t, char *buf, int32_t len) override
    {
        const int32_t n = std::min<int32_t>(len, static_cast<int32_t>(waiting.size()));
        std::memcpy(buf, waiting.constData(), static_cast<size_t>(n));
        waiting.remove(0, n);
        return n;
    }
    int32_t sio_write(int32_t, const char *buf, int32_t len) override
    {
        written.append(buf, len);
        return len;
    }
    int32_t wait(int32_t timeoutMs)
    {
        if (!waiting.isEmpty())
            return 1;
        if (pieces.empty() || pieces.front().first > timeoutMs) {
            now += timeoutMs;
            if (!pieces.empty())
                pieces.front().first -= timeoutMs;
            return 0;
        }
        now += pieces.front().first;
        waiting += pieces.front().second;
        pieces.pop_front();
        return 1;
    }
};

void CheckExchange(const QByteArray &request, const QByteArray &received, FuzzInput &input)
{
    LineDouble line;
    const int pieceSize = 1 + input.next() % 16;
    const int gapMs = input.next() % 80;
    for (int at = 0; at < received.size(); at += pieceSize)
        line.pieces.push_back({gapMs, received.mid(at, pieceSize)});
    const int lateReplyMs = (input.next() & 1) ? 100 : 0;
    ExchangeIo io{[&line] { return line.now; },
                  [&line](int32_t timeoutMs) { return line.wait(timeoutMs); },
                  {}};
    Transaction transaction(line, 1, io, {100, 1, 20, lateReplyMs});

    const ExchangeResult result = transaction.Exchange(request);

    FUZZ_CHECK(result.attempts >= 1 && result.attempts <= 2);
    FUZZ_CHECK(line.written == request.repeated(result.attempts));
    if (result.status == ExchangeResult::Answered)
        FUZZ_CHECK(IsTheReply(request, result.reply));
    if (result.status == ExchangeResult::Exception) {
        FUZZ_CHECK(IsTheException(request, result.reply));
        FUZZ_CHECK(result.exceptionCode == At(result.reply, 2));
    }
    FUZZ_CHECK(result.status != ExchangeResult::Interrupted &&
               result.status != ExchangeResult::LineFailed);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);
    const QByteArray request = Request(input);
    const uint8_t flags = input.next();
    const QByteArray noise = input.take(input.next() % 16);
    QByteArray reply;
    const bool built = flags & 1;
    const bool exception = flags & 2;
    const bool spoilt = flags & 4;
    if (built) {
        reply = BuiltReply(request, exception, input);
        if (spoilt) {
            const int at = input.next() % reply.size();
            reply[at] = static_cast<char>(reply[at] ^ (input.next() | 1));
        }
    }
    const QByteArray trailing = input.take(64);
    const QByteArray received = noise + reply + trailing;

    CheckMatch(request, received, MatchReply(request, received));
    // Nothing before it: a reply built right is taken, whatever follows.
    if (built && !spoilt && noise.isEmpty() &&
        (exception || At(request, 1) != kRead || 2 * ReadRegisters(request) <= 0xFF) &&
        (exception || At(request, 1) != (At(request, 1) | kExceptionFlag))) {
        const ReplyMatch match = MatchReply(request, received);
        FUZZ_CHECK(match.kind == (exception ? ReplyMatch::Exception : ReplyMatch::Reply));
        FUZZ_CHECK(match.length == reply.size());
    }
    CheckExchange(request, received, input);
    return 0;
}
