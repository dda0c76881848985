/*
 * Turns each reply of the simulated module into the bursts that carry it onto the line, bent by
 * the fault switches that are on. set parses a switch's text into a Switch record. use decides
 * whether a switch acts on the reply at hand and counts it down. plan applies the switches in a
 * fixed order: drop, delay, exception, cut, CRC, noise, split, extra. loseWrite asks the
 * lose-write switch on its own, and describe reads the records back as text for the control dump.
 */
#include "faults.h"

#include "protocol/module1.h"

#include <algorithm>

namespace Sim {

namespace {

constexpr int MaxFaultNumber = 60000;

// Indexed by the Fault value, so the names must stay in the same order as the enumerators.
const char *const FaultNames[FaultCount] = {"reply-delay-ms",  "split-reply-gap-ms", "damage-crc",
                                            "drop-reply",      "extra-reply",        "line-noise",
                                            "cut-reply-after", "exception-reply",    "lose-write"};

std::optional<int> parseNumber(const QString &text, int low, int high)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    // Both bounds are inclusive; text that is not a whole number fails like one out of range.
    if (!ok || value < low || value > high)
        return std::nullopt;
    return value;
}

QByteArray randomBytes(int count, std::mt19937 &random)
{
    // The bytes come from the caller's generator, so the same seed gives the same noise.
    std::uniform_int_distribution<int> byteValue(0, 255);
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes.append(static_cast<char>(byteValue(random)));
    return bytes;
}

bool IsReadReply(const QByteArray &reply)
{
    // Index 1 holds the function code; 0x03 is a read reply, and at least five bytes are needed
    // before its byte count at index 2 can be used.
    return reply.size() >= 5 && reply.at(1) == 0x03;
}

// A read reply holding only its first `registers` values, with its byte count
// and CRC made to fit, as a module that stops short would send it.
QByteArray CutReadReply(const QByteArray &reply, int registers)
{
    // Never more than the reply carries. With a byte count of 8 and 2 registers to keep, 4 data
    // bytes remain after address, function and the new count, followed by a fresh CRC.
    const int dataBytes =
        std::min(2 * registers, static_cast<int>(static_cast<uint8_t>(reply.at(2))));
    QByteArray cut = reply.left(2);
    cut.append(static_cast<char>(dataBytes));
    cut.append(reply.mid(3, dataBytes));
    return Module1::WithCRC(cut);
}

// The exception answer to the request that `reply` answers.
QByteArray ExceptionReply(const QByteArray &reply, int code)
{
    QByteArray answer = reply.left(2);
    // The function code with its high bit set, so 0x03 answers as 0x83, followed by the code in
    // place of any data.
    answer[1] = static_cast<char>(static_cast<uint8_t>(reply.at(1)) | 0x80);
    answer.append(static_cast<char>(code));
    return Module1::WithCRC(answer);
}

} // namespace

QString FaultSwitches::nameOf(Fault fault)
{
    return QLatin1String(FaultNames[static_cast<int>(fault)]);
}

std::optional<Fault> FaultSwitches::faultNamed(const QString &name)
{
    for (int i = 0; i < FaultCount; ++i) {
        if (name == QLatin1String(FaultNames[i]))
            return static_cast<Fault>(i);
    }
    return std::nullopt;
}

bool FaultSwitches::takesNumber(Fault fault)
{
    return fault == Fault::ReplyDelay || fault == Fault::SplitReply || fault == Fault::CutReply ||
           fault == Fault::ExceptionReply;
}

bool FaultSwitches::set(Fault fault, const QString &setting, QString *error, int after)
{
    // A fresh record, so setting a switch again replaces its number, count and waiting count
    // instead of merging with them.
    Switch next;
    next.on = true;
    next.waiting = after;
    QString countText = setting;
    if (takesNumber(fault)) {
        const QStringList parts = setting.split(QLatin1Char(':'));
        // Only the part before the colon is the number. "5:" leaves an empty count, which means
        // every reply.
        const std::optional<int> ms = parseNumber(parts.first(), 0, MaxFaultNumber);
        if (parts.size() > 2 || !ms) {
            *error = QStringLiteral("%1 needs N[:COUNT], N from 0 to %2")
                         .arg(nameOf(fault))
                         .arg(MaxFaultNumber);
            return false;
        }
        if (fault == Fault::ExceptionReply && (*ms < 1 || *ms > 255)) {
            *error = QStringLiteral("exception-reply needs CODE[:COUNT], CODE from 1 to 255");
            return false;
        }
        next.number = *ms;
        countText = parts.size() == 2 ? parts.last() : QString();
    }
    // For switches without a number, the whole setting is the count. On any failure above, *error
    // is written and the switch keeps its previous state.
    if (!countText.isEmpty()) {
        const std::optional<int> count = parseNumber(countText, 1, 1000000);
        if (!count) {
            *error =
                QStringLiteral("%1: the count must be a whole number from 1").arg(nameOf(fault));
            return false;
        }
        next.remaining = *count;
    }
    m_switches[static_cast<size_t>(fault)] = next;
    return true;
}

void FaultSwitches::clear()
{
    // Turns every switch off, but the extra reply gap keeps its value.
    m_switches.fill(Switch{});
}

QString FaultSwitches::describe() const
{
    QStringList active;
    for (int i = 0; i < FaultCount; ++i) {
        const auto fault = static_cast<Fault>(i);
        const Switch &s = state(fault);
        if (!s.on)
            continue;
        QString text = nameOf(fault);
        if (takesNumber(fault))
            text += QStringLiteral("=%1").arg(s.number);
        if (s.remaining > 0)
            text += QStringLiteral(" (%1 left)").arg(s.remaining);
        if (s.waiting > 0)
            text += QStringLiteral(" (after %1 more)").arg(s.waiting);
        active.append(text);
    }
    return active.isEmpty() ? QStringLiteral("none") : active.join(QStringLiteral(", "));
}

bool FaultSwitches::use(Fault fault)
{
    Switch &s = m_switches[static_cast<size_t>(fault)];
    if (!s.on)
        return false;
    // A waiting switch lets this reply pass untouched. With "after 1" and a count of 2, the first
    // use returns false, the next two return true, and then the switch is off.
    if (s.waiting > 0) {
        --s.waiting;
        return false;
    }
    // A remaining count of -1 never reaches zero, so such a switch stays on.
    if (s.remaining > 0 && --s.remaining == 0)
        s.on = false;
    return true;
}

QList<Burst> FaultSwitches::plan(const QByteArray &reply, std::mt19937 &random)
{
    // A dropped reply is checked first, and no other switch is counted down for it.
    if (use(Fault::DropReply))
        return {};
    QStringList notes;
    std::chrono::milliseconds delay = Turnaround;
    const int extraDelay = state(Fault::ReplyDelay).number;
    if (use(Fault::ReplyDelay)) {
        delay += std::chrono::milliseconds(extraDelay);
        notes.append(QStringLiteral("delayed %1 ms").arg(extraDelay));
    }
    QByteArray bytes = reply;
    const int exceptionCode = state(Fault::ExceptionReply).number;
    // The short-circuit means the exception switch is spent only on replies of at least two bytes.
    if (reply.size() >= 2 && use(Fault::ExceptionReply)) {
        bytes = ExceptionReply(reply, exceptionCode);
        notes.append(QStringLiteral("exception %1 instead").arg(exceptionCode));
    }
    const int keptRegisters = state(Fault::CutReply).number;
    // Checked after any exception substitution. An exception reply's function code is not 0x03, so
    // it is never cut and does not spend the cut switch's count.
    if (IsReadReply(bytes) && use(Fault::CutReply)) {
        bytes = CutReadReply(bytes, keptRegisters);
        notes.append(QStringLiteral("cut after %1 registers").arg(keptRegisters));
    }
    if (use(Fault::DamageCrc)) {
        // Inverts every bit of the last byte, so the CRC no longer matches.
        bytes[bytes.size() - 1] = static_cast<char>(bytes.at(bytes.size() - 1) ^ 0xFF);
        notes.append(QStringLiteral("damaged CRC"));
    }
    // Taken before the noise is added, so an extra reply repeats the damaged or cut reply without
    // noise and in one piece.
    const QByteArray sentReply = bytes;
    if (use(Fault::LineNoise)) {
        bytes.prepend(randomBytes(LineNoiseLength, random));
        notes.append(QStringLiteral("line noise before the reply"));
    }
    QList<Burst> bursts;
    const int splitGap = state(Fault::SplitReply).number;
    // use() runs before the length test, so the split count is spent even on a reply too short to
    // split. Eleven bytes split into 5 and 6.
    if (use(Fault::SplitReply) && bytes.size() > 1) {
        const int half = bytes.size() / 2;
        notes.append(QStringLiteral("split, %1 ms gap").arg(splitGap));
        bursts.append({delay, bytes.left(half), notes.join(QStringLiteral(", "))});
        bursts.append(
            {std::chrono::milliseconds(splitGap), bytes.mid(half), QStringLiteral("second part")});
    } else {
        bursts.append({delay, bytes, notes.join(QStringLiteral(", "))});
    }
    if (use(Fault::ExtraReply))
        bursts.append({m_extraReplyGap, sentReply, QStringLiteral("unasked second reply")});
    return bursts;
}

} // namespace Sim
