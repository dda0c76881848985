/*
 * Builds the button requests that the soak tests press in the main window, then checks the
 * window's boxes and lists against a register model. Each Request names a button and the controls
 * its reply fills, with the register and display form of each, plus the sending box for writes. A
 * test takes a Snapshot right after pressing the button. WrongControls later compares a fresh
 * snapshot with that one: only controls whose text changed are judged, and each must belong to the
 * request and show the model's value in its form.
 */
#include "soakoracle.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <malloc.h>

namespace SoakOracle {

namespace {

// The buttons of one channel in each group.
struct ChannelButtons {
    const char *live;
    const char *resistance;
    const char *readB;
    const char *setB;
    const char *readOffset;
    const char *setOffset;
};

// clang-format off
const ChannelButtons kButtons[8] = {
    {"Command8",  "Command70", "Command27", "Command26", "Command2",  "Command3"},
    {"Command9",  "Command69", "Command40", "Command41", "Command14", "Command13"},
    {"Command10", "Command68", "Command42", "Command43", "Command16", "Command15"},
    {"Command11", "Command67", "Command44", "Command45", "Command18", "Command17"},
    {"Command31", "Command63", "Command46", "Command47", "Command39", "Command38"},
    {"Command30", "Command62", "Command48", "Command49", "Command36", "Command37"},
    {"Command29", "Command61", "Command50", "Command51", "Command34", "Command35"},
    {"Command28", "Command59", "Command52", "Command53", "Command32", "Command33"},
};
// clang-format on

QList<Control> Channels(const QString &boxPattern, int firstBox, uint16_t firstReg, Shows shows,
                        int regsEach = 1)
{
    QList<Control> controls;
    // Eight controls, with box names counted from firstBox and registers regsEach apart. Example:
    // "RES%1" from 0 at 0x320 with 2 each gives RES0 at 0x320 through RES7 at 0x32E.
    for (int i = 0; i < 8; ++i)
        controls << Control{boxPattern.arg(firstBox + i),
                            static_cast<uint16_t>(firstReg + regsEach * i), shows};
    return controls;
}

Request Read(const QString &button, const QList<Control> &controls, bool hundredths = false,
             bool wide = false)
{
    // A read: no write box and no offset write.
    return Request{button, controls, hundredths, wide, {}, false};
}

bool ShowsNumber(const QString &text, double expected)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    // The comparison is exact, so the text must parse to the same double as the division, e.g. raw
    // 253 in tenths needs text that reads as 25.3.
    return ok && value == expected;
}

bool ShowsModelValue(const Control &control, const QString &shown, const RegisterRead &model,
                     int listCount)
{
    const uint16_t word = model(control.reg);
    // The signed forms take the word as int16_t, so 0xFFFF reads as -1.
    const auto raw = static_cast<int16_t>(word);
    switch (control.shows) {
    case Shows::Tenths:
    case Shows::Hundredths:
        // A raw -2048 must show the fixed text rather than a number.
        if (raw == -2048)
            return shown == QStringLiteral("错误");
        return ShowsNumber(shown, raw / (control.shows == Shows::Tenths ? 10.0 : 100.0));
    case Shows::Offset:
        return ShowsNumber(shown, raw / 100.0);
    case Shows::Unsigned:
        return shown == QString::number(word);
    case Shows::Long: {
        // High word first: 0x0001 then 0x0002 gives 65538.
        const uint32_t value = uint32_t{word} << 16 | model(control.reg + 1);
        // A value with the top bit set never counts as correct.
        return value < 0x80000000u && shown == QString::number(value);
    }
    case Shows::ListIndex:
        // Only the low byte counts, and it must be a valid list position; with no list, listCount
        // is 0 and this always fails.
        return (word & 0xFF) < listCount && shown == QString::number(word & 0xFF);
    }
    return false;
}

} // namespace

QList<Request> ReadRequests()
{
    QList<Request> requests;
    // For each resolution: one request for each channel button, then the all-channels button with
    // all eight controls.
    for (const bool hundredths : {false, true}) {
        const auto live = Channels("CH%1", 1, hundredths ? 0x3C : 0x28,
                                   hundredths ? Shows::Hundredths : Shows::Tenths);
        for (int i = 0; i < 8; ++i)
            requests << Read(kButtons[i].live, {live[i]}, hundredths);
        requests << Read("Command12", live, hundredths);
    }
    for (const bool wide : {false, true}) {
        // The same for resistance, in its 16-bit and its 32-bit two-register form.
        const auto res = wide ? Channels("RES%1", 0, 0x320, Shows::Long, 2)
                              : Channels("RES%1", 0, 0x50, Shows::Unsigned);
        for (int i = 0; i < 8; ++i)
            requests << Read(kButtons[i].resistance, {res[i]}, false, wide);
        requests << Read("Command66", res, false, wide);
    }
    const auto b = Channels("Array_type_CH%1", 1, 0x258, Shows::Unsigned);
    const auto offsets = Channels("just%1", 1, 0x1F4, Shows::Offset);
    // One B read and one offset read per channel, then both all-channel buttons and the
    // single-register reads.
    for (int i = 0; i < 8; ++i) {
        requests << Read(kButtons[i].readB, {b[i]});
        requests << Read(kButtons[i].readOffset, {offsets[i]});
    }
    requests << Read("Command54", b) << Read("Command22", offsets);
    requests << Read("Command20", {{"fhGPRSaddr", 0x1E, Shows::Unsigned}})
             << Read("Command25", {{"NtcTemp", 0x20, Shows::Tenths}})
             << Read("Command58", {{"random_ID", 0x21, Shows::Unsigned}})
             << Read("Command7", {{"bt", 0x1F, Shows::ListIndex}})
             << Read("Command65", {{"usart_stop", 0x22, Shows::ListIndex}})
             << Read("Command57", {{"usart_PS", 0x23, Shows::ListIndex}});
    return requests;
}

QList<Request> AllRequests()
{
    QList<Request> requests = ReadRequests();
    for (int i = 0; i < 8; ++i) {
        // The writes fill no controls, so any box that changes after them is reported as wrong.
        requests << Request{kButtons[i].setB,
                            {},
                            false,
                            false,
                            QStringLiteral("Array_type_CH%1").arg(i + 1),
                            false};
        requests << Request{
            kButtons[i].setOffset, {}, false, false, QStringLiteral("just%1").arg(i + 1), true};
    }
    return requests;
}

Snapshot Take(const QWidget &window)
{
    Snapshot snapshot;
    for (QLineEdit *box : window.findChildren<QLineEdit *>()) {
        // Unnamed line edits are skipped; lists are recorded by current index under whatever name
        // they have.
        if (!box->objectName().isEmpty())
            snapshot[box->objectName()] = box->text();
    }
    for (QComboBox *list : window.findChildren<QComboBox *>())
        snapshot[list->objectName()] = QString::number(list->currentIndex());
    return snapshot;
}

QStringList WrongControls(const Request &request, const Snapshot &blanked, const QWidget &window,
                          const RegisterRead &model)
{
    QStringList wrong;
    const Snapshot now = Take(window);
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        // A name missing from blanked compares against an empty string.
        if (it.value() == blanked.value(it.key()))
            continue;
        const Control *filled = nullptr;
        for (const Control &control : request.controls)
            filled = control.name == it.key() ? &control : filled;
        // Only a list supplies a count; a box passes 0.
        const auto *list = window.findChild<QComboBox *>(it.key());
        if (!filled || !ShowsModelValue(*filled, it.value(), model, list ? list->count() : 0))
            wrong << QStringLiteral("%1 shows \"%2\" after %3")
                         .arg(it.key(), it.value(), request.button);
    }
    return wrong;
}

long ResidentKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // Takes the first token after the VmRSS label; -1 if the file cannot be opened or has no such
    // line.
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

size_t HeapInUse()
{
    // glibc's count of bytes in allocated chunks.
    return mallinfo2().uordblks;
}

} // namespace SoakOracle
