/*
 * Implements the module's Modbus RTU slave. handle checks a request frame's length, CRC and
 * station, then passes functions 03, 06 and 10 to the register model and builds the reply or
 * exception frame. RequestAssembler cuts a received byte stream into candidate frames, and collide
 * merges replies that several modules send at once. CRC work comes from Module1.
 */
#include "modbusslave.h"

#include "protocol/module1.h"

namespace Sim {

namespace {

constexpr uint8_t ReadHolding = 0x03;
constexpr uint8_t WriteSingle = 0x06;
constexpr uint8_t WriteMultiple = 0x10;
// Requests for functions 03 and 06 are address, function, two words and CRC: 8 bytes.
constexpr int FixedRequestLength = 8;
constexpr int WriteMultipleHeaderLength = 7; // address .. byte count
// 125 registers make 250 data bytes; with the three-byte header and CRC, the reply is 255 bytes,
// within MaxFrameLength.
constexpr int MaxReadCount = 125;
// 123 registers make 246 data bytes; with the 7-byte header and CRC, the request is 255 bytes.
constexpr int MaxWriteCount = 123;
constexpr int MaxFrameLength = 256;

uint8_t byteAt(const QByteArray &frame, int index)
{
    return static_cast<uint8_t>(frame.at(index));
}

uint16_t wordAt(const QByteArray &frame, int index)
{
    // Big-endian, high byte first: 0x01 0x2C gives 300.
    return static_cast<uint16_t>(byteAt(frame, index) << 8 | byteAt(frame, index + 1));
}

void appendWord(QByteArray &frame, uint16_t value)
{
    frame.append(static_cast<char>(value >> 8));
    frame.append(static_cast<char>(value & 0xFF));
}

SlaveOutcome reply(QByteArray frame)
{
    return {SlaveOutcome::Kind::Reply, withCrc(std::move(frame)), {}};
}

SlaveOutcome exception(const QByteArray &request, uint8_t code)
{
    // Indexed by the code, so only codes 1 to 3 have names.
    static const char *const names[] = {"", "illegal function", "illegal data address",
                                        "illegal data value"};
    return {SlaveOutcome::Kind::Reply, exceptionReply(request, code),
            QStringLiteral("exception %1 (%2)").arg(code).arg(QLatin1String(names[code]))};
}

QString lostNote(ModbusSlave::Writes writes)
{
    return writes == ModbusSlave::Writes::Lost
               ? QStringLiteral("write echoed, nothing stored (lose-write)")
               : QString();
}

SlaveOutcome ignored(SlaveOutcome::Kind kind, const QString &note)
{
    return {kind, {}, note};
}

uint8_t exceptionOf(RegisterStatus status)
{
    return status == RegisterStatus::IllegalAddress ? ExceptionCode::IllegalDataAddress
                                                    : ExceptionCode::IllegalDataValue;
}

// Returns 0 while the function byte is missing or unknown, or while a function 10 header is
// incomplete.
int expectedRequestLength(const QByteArray &buffer)
{
    if (buffer.size() < 2)
        return 0;
    switch (byteAt(buffer, 1)) {
    case ReadHolding:
    case WriteSingle:
        return FixedRequestLength;
    case WriteMultiple:
        // The header, plus the byte count, plus two CRC bytes: a byte count of 4 (two registers)
        // gives 7 + 4 + 2 = 13.
        return buffer.size() >= WriteMultipleHeaderLength
                   ? WriteMultipleHeaderLength + byteAt(buffer, 6) + 2
                   : 0;
    default:
        return 0;
    }
}

} // namespace

QByteArray withCrc(QByteArray frame)
{
    return Module1::WithCRC(std::move(frame));
}

QByteArray exceptionReply(const QByteArray &request, uint8_t code)
{
    QByteArray frame;
    frame.append(request.at(0));
    frame.append(static_cast<char>(byteAt(request, 1) | 0x80));
    frame.append(static_cast<char>(code));
    return withCrc(frame);
}

QByteArray collide(const QList<QByteArray> &replies)
{
    // With no replies, value(0) gives an empty frame; with one reply, it passes unchanged.
    if (replies.size() < 2)
        return replies.value(0);
    QByteArray line;
    for (const QByteArray &reply : replies) {
        // Each reply is ANDed into the line byte by byte; bytes past the end of shorter replies
        // come only from the longer ones.
        for (int i = 0; i < reply.size(); ++i) {
            if (i < line.size())
                line[i] = static_cast<char>(line.at(i) & reply.at(i));
            else
                line.append(reply.at(i));
        }
    }
    // Identical replies AND to themselves and would still check, so the last byte is inverted to
    // spoil the CRC.
    if (Module1::CheckFrameCRC(line, static_cast<int16_t>(line.size())))
        line[line.size() - 1] = static_cast<char>(~line.at(line.size() - 1));
    return line;
}

bool isWriteRequest(const QByteArray &frame)
{
    return frame.size() >= 4 && frame.size() <= MaxFrameLength &&
           (byteAt(frame, 1) == WriteSingle || byteAt(frame, 1) == WriteMultiple) &&
           Module1::CheckFrameCRC(frame, static_cast<int16_t>(frame.size()));
}

SlaveOutcome ModbusSlave::handle(const QByteArray &frame, Writes writes)
{
    // A frame shorter than address, function and CRC, longer than an RTU frame, or with a bad CRC
    // gets no reply.
    if (frame.size() < 4 || frame.size() > MaxFrameLength ||
        !Module1::CheckFrameCRC(frame, static_cast<int16_t>(frame.size())))
        return ignored(SlaveOutcome::Kind::BadCrc, QStringLiteral("bad CRC or too short"));
    const uint8_t station = byteAt(frame, 0);
    // Station 0 is answered as well as the module's own address.
    if (station != 0 && station != m_registers.stationAddress())
        return ignored(SlaveOutcome::Kind::NotAddressed,
                       QStringLiteral("addressed to station %1, module is %2")
                           .arg(station)
                           .arg(m_registers.stationAddress()));
    switch (byteAt(frame, 1)) {
    case ReadHolding:
        return readRegisters(frame);
    case WriteSingle:
        return writeSingle(frame, writes);
    case WriteMultiple:
        return writeMultiple(frame, writes);
    default:
        return exception(frame, ExceptionCode::IllegalFunction);
    }
}

SlaveOutcome ModbusSlave::readRegisters(const QByteArray &frame)
{
    if (frame.size() != FixedRequestLength)
        return ignored(SlaveOutcome::Kind::Malformed,
                       QStringLiteral("function 03 of wrong length"));
    const uint16_t first = wordAt(frame, 2);
    const uint16_t count = wordAt(frame, 4);
    // A count of 0 or over 125 gets exception 03 before any register is read.
    if (count < 1 || count > MaxReadCount)
        return exception(frame, ExceptionCode::IllegalDataValue);
    QByteArray answer;
    answer.append(frame.at(0));
    answer.append(static_cast<char>(ReadHolding));
    answer.append(static_cast<char>(2 * count));
    for (int i = 0; i < count; ++i) {
        // Computed as int so that first + i can pass 0xFFFF: first 0xFFF0 with count 20 reaches
        // 0x10000 at i = 16 and gets exception 02.
        const int address = first + i;
        const std::optional<uint16_t> value =
            address <= 0xFFFF ? m_registers.read(static_cast<uint16_t>(address)) : std::nullopt;
        if (!value)
            return exception(frame, ExceptionCode::IllegalDataAddress);
        appendWord(answer, *value);
    }
    // The read is noted only after every register has answered, so a failed read notes nothing.
    m_registers.noteRead(first, count);
    return reply(answer);
}

SlaveOutcome ModbusSlave::writeSingle(const QByteArray &frame, Writes writes)
{
    if (frame.size() != FixedRequestLength)
        return ignored(SlaveOutcome::Kind::Malformed,
                       QStringLiteral("function 06 of wrong length"));
    const uint16_t address = wordAt(frame, 2);
    const uint16_t value = wordAt(frame, 4);
    // With Lost, checkWrite checks the same way but stores nothing, so the reply is identical.
    const RegisterStatus status = writes == Writes::Stored ? m_registers.write(address, value)
                                                           : m_registers.checkWrite(address, value);
    if (status != RegisterStatus::Ok)
        return exception(frame, exceptionOf(status));
    // The reply to a good single write is the request itself, CRC included.
    return {SlaveOutcome::Kind::Reply, frame, lostNote(writes)};
}

SlaveOutcome ModbusSlave::writeMultiple(const QByteArray &frame, Writes writes)
{
    // The length must match the byte count the frame declares.
    if (frame.size() < WriteMultipleHeaderLength + 2 ||
        frame.size() != expectedRequestLength(frame))
        return ignored(SlaveOutcome::Kind::Malformed,
                       QStringLiteral("function 10 of wrong length"));
    const uint16_t first = wordAt(frame, 2);
    const uint16_t count = wordAt(frame, 4);
    // The byte count must be twice the register count; 2 registers need 4.
    if (count < 1 || count > MaxWriteCount || byteAt(frame, 6) != 2 * count)
        return exception(frame, ExceptionCode::IllegalDataValue);
    // All or nothing: every register is checked before the first is written.
    for (int i = 0; i < count; ++i) {
        const int address = first + i;
        if (address > 0xFFFF)
            return exception(frame, ExceptionCode::IllegalDataAddress);
        const RegisterStatus status =
            m_registers.checkWrite(static_cast<uint16_t>(address), wordAt(frame, 7 + 2 * i));
        if (status != RegisterStatus::Ok)
            return exception(frame, exceptionOf(status));
    }
    if (writes == Writes::Lost)
        return {SlaveOutcome::Kind::Reply, withCrc(frame.left(6)), lostNote(writes)};
    for (int i = 0; i < count; ++i)
        m_registers.write(static_cast<uint16_t>(first + i), wordAt(frame, 7 + 2 * i));
    // The reply is address, function, start and count: the first six request bytes with a new CRC.
    return reply(frame.left(6));
}

QList<QByteArray> RequestAssembler::append(const QByteArray &bytes)
{
    m_buffer.append(bytes);
    // A line that never pauses holds no frame; keep only what one frame could be.
    if (m_buffer.size() > MaxFrameLength)
        m_buffer.remove(0, m_buffer.size() - MaxFrameLength);
    QList<QByteArray> frames;
    for (;;) {
        // Frames are cut from the head while it holds a complete request with a good CRC; anything
        // else stays until more bytes arrive or takeAtIdle is called.
        const int length = expectedRequestLength(m_buffer);
        if (length == 0 || m_buffer.size() < length ||
            !Module1::CheckFrameCRC(m_buffer, static_cast<int16_t>(length)))
            break;
        frames.append(m_buffer.left(length));
        m_buffer.remove(0, length);
    }
    return frames;
}

QByteArray RequestAssembler::takeAtIdle()
{
    QByteArray frame;
    // Hands over whatever is buffered, complete or not, and leaves the buffer empty for the next
    // frame.
    frame.swap(m_buffer);
    return frame;
}

} // namespace Sim
