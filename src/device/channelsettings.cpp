/*
 * Drives one per-channel register setting of the module from a design table. Each row's set and
 * read buttons send write or read requests through the window's link, and every request records a
 * pending code first so the reply comes back to Decode. Decode fills the boxes through the
 * design's converters and, for a read of all eight, also emits the values as numbers. Reads blank
 * their boxes first, so a box left blank shows that no usable reply came.
 */
#include "channelsettings.h"

#include "core/decoders.h"
#include "core/requesttext.h"
#include "protocol/module1.h"
#include "protocol/pendingcodes.h"
#include "ui/look.h"

#include <vector>

namespace {

// A read reply holding one register: what a box shows for a value is what
// it shows for a read of it.
QByteArray OneRegisterReply(uint16_t word)
{
    // Builds a one-register reply frame so the design's toText, which only decodes replies,
    // renders a written word exactly as a read of it would; the word goes high byte first after a
    // fixed header, and Module1::WithCRC completes the frame.
    QByteArray frame = QByteArray::fromHex("000302");
    frame.append(static_cast<char>(word >> 8));
    frame.append(static_cast<char>(word & 0xFF));
    return Module1::WithCRC(frame);
}

} // namespace

ChannelSettings::ChannelSettings(QGroupBox *frame, ConsoleLink &link,
                                 const ChannelSettingsDesign &design)
    : QObject(frame)
    , m_design(design)
    , m_link(link)
{
    // A null frame tool tip leaves the frame's own tip alone.
    if (design.frameToolTip)
        frame->setToolTip(QString::fromUtf8(design.frameToolTip));
    for (int i = 0; i < kChannels; ++i) {
        const ChannelSettingsDesign::Row &row = design.rows[i];
        auto *set = MakeButton(frame, row.setButton, QStringLiteral("设置"), row.setAt);
        m_boxes[i] = MakeBox(frame, row.box, QStringLiteral("0"), row.boxAt);
        m_boxes[i]->setToolTip(QString::fromUtf8(design.boxToolTip));
        // Every %1 in the design's caption becomes the one-based channel number: row index 2 gets
        // 3.
        auto *read = MakeButton(frame, row.readButton,
                                QString::fromUtf8(design.readCaption)
                                    .replace(QLatin1String("%1"), QString::number(i + 1)),
                                row.readAt);
        // Both row clicks run through RunRequest, so the window may hold them back; the captured
        // index picks the row.
        ConnectRequest(set, m_link, this, [this, i] { SetChannel(i); });
        ConnectRequest(read, m_link, this, [this, i] { ReadChannel(i); });
    }
    auto *setAll =
        MakeButton(frame, design.setAllButton, QStringLiteral("设置所有"), design.setAllAt);
    setAll->setFont(SongFont(10.5));
    auto *readAll =
        MakeButton(frame, design.readAllButton, QStringLiteral("读取所有"), design.readAllAt);
    readAll->setFont(SongFont(10.5));
    auto *reset = MakeButton(frame, design.resetButton, QStringLiteral("Reset"), design.resetAt);
    reset->setFont(SongFont(9));
    ConnectRequest(setAll, m_link, this, [this] { SetAll(); });
    ConnectRequest(readAll, m_link, this, [this] { ReadAll(); });
    // Reset only refills the boxes and sends nothing, so it is connected directly instead of
    // through the request gate.
    connect(reset, &QPushButton::clicked, this, &ChannelSettings::Reset);
}

void ChannelSettings::ReadChannel(int index)
{
    // Per-channel read codes are consecutive from firstReadCode, which lets Decode recover the row
    // by subtraction.
    m_link.SetPendingCmd(m_design.firstReadCode + index);
    m_boxes[index]->setText(QString::fromUtf8(m_design.blankText));
    m_link.SendWithPrefix(RequestText::Read(m_design.firstRegister + index, 1));
}

// Unlike ReadAll, this request carries the window's station prefix and reads the eight registers
// from firstRegister; it shares readAllCode, so Decode treats both replies alike and emits
// ValuesDecoded.
void ChannelSettings::ReadAllFromStation()
{
    m_link.SetPendingCmd(m_design.readAllCode);
    for (QLineEdit *box : m_boxes)
        box->setText(QString::fromUtf8(m_design.blankText));
    m_link.SendWithPrefix(RequestText::Read(m_design.firstRegister, kChannels));
}

void ChannelSettings::ReadAll()
{
    m_link.SetPendingCmd(m_design.readAllCode);
    for (QLineEdit *box : m_boxes)
        box->setText(QString::fromUtf8(m_design.blankText));
    // The fixed read-all text carries its own station address, so the window's station box plays
    // no part here.
    m_link.SendHexCommand(QString::fromLatin1(m_design.readAllText));
}

// On a box that does not convert, the notice names the one-based channel and the design's range,
// and focus and selection move to that box so it can be retyped.
std::optional<uint16_t> ChannelSettings::BoxWord(int index)
{
    const auto word = m_design.toWord(m_boxes[index]->text());
    if (!word) {
        m_link.ShowMessage(
            QStringLiteral("CH%1 的%2不是有效的数字（范围 %3），未发送")
                .arg(index + 1)
                .arg(QString::fromUtf8(m_design.valueName), QString::fromUtf8(m_design.rangeText)),
            true);
        m_boxes[index]->setFocus();
        m_boxes[index]->selectAll();
    }
    return word;
}

void ChannelSettings::SetChannel(int index)
{
    // The pending code is set before the box is checked, so it is set even when nothing goes out.
    m_link.SetPendingCmd(PendingCode::WriteEcho);
    const auto word = BoxWord(index);
    if (word)
        m_link.SendWithPrefix(RequestText::WriteOne(m_design.firstRegister + index, *word));
}

void ChannelSettings::SetAll()
{
    // Stops at the first box that does not convert, so one bad box sends nothing at all and only
    // that box gets the notice.
    m_link.SetPendingCmd(PendingCode::WriteEcho);
    std::vector<uint16_t> words;
    for (int i = 0; i < kChannels; ++i) {
        const auto word = BoxWord(i);
        if (!word)
            return;
        words.push_back(*word);
    }
    m_link.SendWithPrefix(RequestText::WriteMany(m_design.firstRegister, words));
}

// Each word is shown through the same decoder as a read reply, so the boxes look as if the module
// had just returned them; a word toText cannot render leaves its box empty.
bool ChannelSettings::WriteAll(const std::array<uint16_t, kChannels> &words)
{
    for (int i = 0; i < kChannels; ++i)
        m_boxes[i]->setText(m_design.toText(OneRegisterReply(words[i]), Decoders::RegisterByte(0))
                                .value_or(QString()));
    m_link.SetPendingCmd(PendingCode::WriteEcho);
    // The boxes are already updated when this returns; the result is false when the station
    // address is refused and nothing is sent.
    return m_link.SendWithPrefix(
        RequestText::WriteMany(m_design.firstRegister, {words.begin(), words.end()}));
}

void ChannelSettings::Reset()
{
    for (QLineEdit *box : m_boxes)
        box->setText(QString::fromUtf8(m_design.resetText));
}

void ChannelSettings::ShowChannel(int index, const QByteArray &frame, int position)
{
    // A reply too short for this position leaves the box as it was, usually the blank text its
    // read left.
    if (const auto text = m_design.toText(frame, position))
        m_boxes[index]->setText(*text);
}

bool ChannelSettings::Decode(int32_t code, const QByteArray &frame)
{
    // A short reply gives nothing for the positions it lacks, both in the emitted values and in
    // their boxes, which keep the blank text.
    if (code == m_design.readAllCode) {
        Values values;
        for (int i = 0; i < kChannels; ++i) {
            ShowChannel(i, frame, Decoders::RegisterByte(i));
            values[static_cast<size_t>(i)] = m_design.toValue(frame, Decoders::RegisterByte(i));
        }
        emit ValuesDecoded(values);
        return true;
    }
    // Compared before subtracting: the code may be any 32-bit value.
    if (code < m_design.firstReadCode || code >= m_design.firstReadCode + kChannels)
        return false;
    // With firstReadCode c, code c+4 is CH5, whose single register sits at position 0 of its
    // reply.
    ShowChannel(code - m_design.firstReadCode, frame, Decoders::RegisterByte(0));
    return true;
}
