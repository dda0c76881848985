/*
 * Shows the resistance that each of eight channels measures. The constructor builds one box and
 * read button per channel from kRows, plus a read-all button and the "高阻值" check. At each request
 * the check chooses between 16-bit registers and 32-bit register pairs, and that choice travels in
 * the pending code set before sending. Decode later turns the code back into a width and a channel
 * and fills the boxes from the reply.
 */
#include "resistances.h"

#include "channelrows.h"
#include "core/decoders.h"
#include "core/registers.h"
#include "core/requesttext.h"
#include "protocol/pendingcodes.h"

namespace {

constexpr int kBoxW = 1095;
constexpr int kButtonW = 1335;
constexpr int kRowH = 375;

const ChannelRow kRows[Resistances::kChannels] = {
    {"RES0", {120, 315, kBoxW, kRowH}, "Command70", {1335, 315, kButtonW, kRowH}},
    {"RES1", {105, 765, kBoxW, kRowH}, "Command69", {1335, 765, kButtonW, kRowH}},
    {"RES2", {105, 1215, kBoxW, kRowH}, "Command68", {1335, 1215, kButtonW, kRowH}},
    {"RES3", {105, 1665, kBoxW, kRowH}, "Command67", {1335, 1680, kButtonW, kRowH}},
    {"RES4", {105, 2115, kBoxW, kRowH}, "Command63", {1320, 2115, kButtonW, kRowH}},
    {"RES5", {90, 2565, kBoxW, kRowH}, "Command62", {1320, 2565, kButtonW, kRowH}},
    {"RES6", {90, 3015, kBoxW, kRowH}, "Command61", {1320, 3015, kButtonW, kRowH}},
    {"RES7", {90, 3465, kBoxW, kRowH}, "Command59", {1320, 3480, kButtonW, kRowH}},
};

// Codes run consecutively for each width: index 0..7 maps to Ch1 + index, so Decode recovers the
// index by subtracting the Ch1 code.
int32_t ChannelCode(int index, bool wide)
{
    return (wide ? PendingCode::Resistance32Ch1 : PendingCode::Resistance16Ch1) + index;
}

} // namespace

Resistances::Resistances(QGroupBox *frame, ConsoleLink &link)
    : QObject(frame)
    , m_link(link)
{
    m_boxes = BuildChannelRows(frame, kRows, m_link, this, [this](int i) { ReadChannel(i); });
    auto *readAll = MakeReadAllButton(frame, "Command66");
    ConnectRequest(readAll, m_link, this, [this] { ReadAll(); });
    m_hRes = MakeEdgeCheck(frame, "H_RES", QStringLiteral("高阻值"), {1800, 0, 975, 285});
    m_hRes->setToolTip(QStringLiteral("65K以上"));
}

// Channel 0 asks for the whole block and any other channel for its own slot. For example, channel
// 3 wide starts at kResistance32 + 4 and reads 2 registers, while channel 0 narrow starts at
// kResistance16 and reads 8.
QString Resistances::RequestText(int channel, bool wide)
{
    const int registersEach = wide ? 2 : 1;
    const int first = (wide ? Registers::kResistance32 : Registers::kResistance16) +
                      (channel == 0 ? 0 : (channel - 1) * registersEach);
    const int count = (channel == 0 ? kChannels : 1) * registersEach;
    return RequestText::Read(first, count);
}

// The box is emptied first, so a failed or undecodable reply leaves it blank instead of showing
// the previous value. The index is shifted by one because RequestText reserves 0 for all channels.
void Resistances::ReadChannel(int index)
{
    m_boxes[index]->clear();
    const bool wide = m_hRes->isChecked();
    m_link.SetPendingCmd(ChannelCode(index, wide));
    m_link.SendWithPrefix(RequestText(index + 1, wide));
}

void Resistances::ReadAll()
{
    for (QLineEdit *box : m_boxes)
        box->clear();
    const bool wide = m_hRes->isChecked();
    m_link.SetPendingCmd(wide ? PendingCode::Resistance32All : PendingCode::Resistance16All);
    m_link.SendWithPrefix(RequestText(0, wide));
}

void Resistances::ShowChannel(int index, const QByteArray &frame, int position, bool wide)
{
    // When the decoder finds no value at position, the box keeps the emptiness the request gave
    // it.
    if (wide) {
        if (const auto value = Decoders::PositiveLongAt(frame, position))
            m_boxes[index]->setText(QString::number(*value));
    } else if (const auto value = Decoders::UnsignedWordAt(frame, position)) {
        m_boxes[index]->setText(QString::number(*value));
    }
}

bool Resistances::Decode(int32_t code, const QByteArray &frame)
{
    // The width follows the code the request stored, not the check box now.
    for (const bool wide : {false, true}) {
        const int32_t all = wide ? PendingCode::Resistance32All : PendingCode::Resistance16All;
        const int bytesEach = wide ? 4 : 2;
        if (code == all) {
            for (int i = 0; i < kChannels; ++i)
                ShowChannel(i, frame, Decoders::kFirstDataByte + i * bytesEach, wide);
            return true;
        }
        // Compared before subtracting: the code may be any 32-bit value.
        if (code >= ChannelCode(0, wide) && code < ChannelCode(kChannels, wide)) {
            // A single-channel reply holds only its own value, at the first data byte.
            ShowChannel(code - ChannelCode(0, wide), frame, Decoders::kFirstDataByte, wide);
            return true;
        }
    }
    // Any other code belongs to another group, which gets its chance to decode the frame.
    return false;
}
