#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <chrono>
#include <optional>
#include <random>

// Fault switches that make the simulated module misbehave on the line, for
// tests of the console's handling of slow, split, damaged, missing and
// unasked replies and of line noise.
namespace Sim {

// A module starts its reply this long after the request has ended.
constexpr std::chrono::milliseconds Turnaround{5};
constexpr std::chrono::milliseconds DefaultExtraReplyGap{500};
constexpr int LineNoiseLength = 3;

enum class Fault {
    ReplyDelay,
    SplitReply,
    DamageCrc,
    DropReply,
    ExtraReply,
    LineNoise,
    CutReply,
    ExceptionReply,
    LoseWrite
};
constexpr int FaultCount = 9;

// One piece of a reply on the line: it starts `gapBefore` after the previous
// piece of the same reply has ended (after the request, for the first piece).
struct Burst {
    std::chrono::milliseconds gapBefore{0};
    QByteArray bytes;
    QString note; // the faults it carries, for the log
};

class FaultSwitches {
public:
    // Names as used on the command line and in "set fault NAME":
    // reply-delay-ms, split-reply-gap-ms, damage-crc, drop-reply, extra-reply, line-noise,
    // cut-reply-after, exception-reply, lose-write.
    static QString nameOf(Fault fault);
    static std::optional<Fault> faultNamed(const QString &name);
    // The switches that take a number (milliseconds, registers for
    // cut-reply-after, the exception code for exception-reply).
    static bool takesNumber(Fault fault);

    // `setting` is "N" or "N:COUNT" for the switches that take a number, and
    // "" or "COUNT" for the others. Without a count the switch stays on for
    // every reply; with one it turns itself off after that many replies.
    // With `after`, it lets that many replies pass untouched first.
    bool set(Fault fault, const QString &setting, QString *error, int after = 0);
    void clear();
    void setExtraReplyGap(std::chrono::milliseconds gap) { m_extraReplyGap = gap; }
    std::chrono::milliseconds extraReplyGap() const { return m_extraReplyGap; }
    // "none", or the switches that are on: "damage-crc (2 left), reply-delay-ms=400".
    QString describe() const;

    // The bursts that carry `reply` onto the line, after the module's
    // turnaround; none when the reply is dropped. Counts down each switch used.
    QList<Burst> plan(const QByteArray &reply, std::mt19937 &random);
    // Whether the write request now at hand is echoed without being stored,
    // as by a module whose store failed. Counts down lose-write.
    bool loseWrite() { return use(Fault::LoseWrite); }

private:
    struct Switch {
        bool on = false;
        int remaining = -1; // replies left; -1 for every reply
        int number = 0;     // milliseconds, registers, or an exception code
        int waiting = 0;    // replies to let pass before it acts
    };
    const Switch &state(Fault fault) const { return m_switches[static_cast<size_t>(fault)]; }
    bool use(Fault fault);

    std::array<Switch, FaultCount> m_switches{};
    std::chrono::milliseconds m_extraReplyGap = DefaultExtraReplyGap;
};

} // namespace Sim
