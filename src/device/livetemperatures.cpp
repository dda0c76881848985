/*
 * Runs the live temperature frame: each row reads its own register, the read-all button reads all
 * eight, and 0.01度 picks between the tenths and hundredths register blocks. Each read records the
 * divisor it asked for, and Decode scales the reply by it. A read-all reply becomes a
 * TemperatureReading stamped with the link's time, shown in the boxes and passed on through
 * ReadingDecoded; a single-channel reply only updates its own box.
 */
#include "livetemperatures.h"

#include "channelrows.h"
#include "core/decoders.h"
#include "core/passband.h"
#include "core/registers.h"
#include "core/requesttext.h"
#include "protocol/pendingcodes.h"

namespace {

// Widths and heights in twips, as every TwipsPlace in the row table.
constexpr int kBoxW = 1215;
constexpr int kButtonW = 1335;
constexpr int kRowH = 375;

const ChannelRow kRows[LiveTemperatures::kChannels] = {
    {"CH1", {120, 315, kBoxW, kRowH}, "Command8", {1455, 315, kButtonW, kRowH}},
    {"CH2", {105, 765, kBoxW, kRowH}, "Command9", {1455, 765, kButtonW, kRowH}},
    {"CH3", {105, 1215, kBoxW, kRowH}, "Command10", {1455, 1215, kButtonW, kRowH}},
    {"CH4", {105, 1665, kBoxW, kRowH}, "Command11", {1455, 1680, kButtonW, kRowH}},
    {"CH5", {105, 2115, kBoxW, kRowH}, "Command31", {1440, 2115, kButtonW, kRowH}},
    {"CH6", {90, 2565, kBoxW, kRowH}, "Command30", {1440, 2565, kButtonW, kRowH}},
    {"CH7", {90, 3015, kBoxW, kRowH}, "Command29", {1440, 3015, kButtonW, kRowH}},
    {"CH8", {90, 3465, kBoxW, kRowH}, "Command28", {1440, 3480, kButtonW, kRowH}},
};

// What a read leaves in a box until its reply comes.
const QString kBlank = QStringLiteral(" ");

} // namespace

LiveTemperatures::LiveTemperatures(QGroupBox *frame, ConsoleLink &link)
    : QObject(frame)
    , m_link(link)
{
    m_boxes = BuildChannelRows(frame, kRows, m_link, this, [this](int i) { ReadChannel(i); });
    auto *readAll = MakeReadAllButton(frame, "Command12");
    // RequestReadAll goes through RunRequest itself, so the click is connected plainly instead of
    // through ConnectRequest.
    connect(readAll, &QPushButton::clicked, this, &LiveTemperatures::RequestReadAll);
    m_tempHigh = MakeEdgeCheck(frame, "temp_High", QStringLiteral("0.01度"), {1680, 0, 975, 285});
}

int LiveTemperatures::FirstRegister() const
{
    return m_tempHigh->isChecked() ? Registers::kTemperatureHundredths
                                   : Registers::kTemperatureTenths;
}

void LiveTemperatures::ReadChannel(int index)
{
    // The pending code is one-based, LiveTemp(1) for CH1, matching the loop in Decode.
    m_link.SetPendingCmd(PendingCode::LiveTemp(index + 1));
    m_boxes[index]->setText(kBlank);
    // Taken at send time: ticking 0.01度 before the reply arrives does not change how it is scaled.
    m_requestDivisor = Divisor();
    m_link.SendWithPrefix(RequestText::Read(FirstRegister() + index, 1));
}

void LiveTemperatures::RequestReadAll()
{
    m_link.RunRequest([this] { ReadAll(); });
}

void LiveTemperatures::ReadAll()
{
    for (QLineEdit *box : m_boxes)
        box->setText(kBlank);
    m_link.SetPendingCmd(PendingCode::LiveTempAll);
    m_requestDivisor = Divisor();
    m_link.SendWithPrefix(RequestText::Read(FirstRegister(), kChannels));
}

int LiveTemperatures::Divisor() const
{
    return m_tempHigh->isChecked() ? 100 : 10;
}

void LiveTemperatures::FixResolution(int divisor, bool locked)
{
    // Any divisor other than 100 clears the box, selecting tenths.
    m_tempHigh->setChecked(divisor == 100);
    m_tempHigh->setEnabled(!locked);
}

void LiveTemperatures::ShowChannel(int index, const TemperatureReading &reading, bool colourBand)
{
    const TemperatureReading::Channel &channel = reading.channels[static_cast<size_t>(index)];
    // A channel the reply did not hold leaves its box untouched, still blank from the read.
    if (channel.state == TemperatureReading::State::Missing)
        return;
    m_boxes[index]->setText(reading.ShownText(index));
    // Only plain values are coloured; every other state keeps the box's current colour, which
    // stays until set again.
    if (colourBand && channel.state == TemperatureReading::State::Value)
        SetTextColour(m_boxes[index],
                      PassBand::Contains(channel.raw) ? ButtonTextColour() : QColor(255, 0, 0));
}

bool LiveTemperatures::Decode(int32_t code, const QByteArray &frame)
{
    if (code == PendingCode::LiveTempAll) {
        const TemperatureReading reading =
            TemperatureReading::FromReply(frame, m_requestDivisor, m_link.Now());
        // Pass-band colouring only for hundredths readings; tenths replies leave the colours as
        // they were.
        const bool colourBand = m_requestDivisor == 100;
        for (int i = 0; i < kChannels; ++i)
            ShowChannel(i, reading, colourBand);
        emit ReadingDecoded(reading);
        return true;
    }
    for (int i = 0; i < kChannels; ++i) {
        if (code == PendingCode::LiveTemp(i + 1)) {
            const auto raw = Decoders::SignedWordAt(frame, Decoders::RegisterByte(0));
            // A reply too short for the register leaves the blank text in the box.
            if (raw)
                m_boxes[i]->setText(Decoders::TemperatureText(*raw, m_requestDivisor));
            return true;
        }
    }
    return false;
}
