/*
 * Builds the module's single-value settings across several named frames: the station address,
 * three line settings from a design table, the module temperature and the random number. Every
 * button runs through the window's request gate and records a pending code before sending, so
 * Decode can route the reply back; each write uses the write echo code. Decode fills the matching
 * control, and a random number reply is also emitted as RandomNumberDecoded.
 */
#include "modulesettings.h"

#include "core/decoders.h"
#include "core/linesettings.h"
#include "core/registers.h"
#include "core/requesttext.h"
#include "core/valuetext.h"
#include "protocol/pendingcodes.h"
#include "ui/groupwidgets.h"

#include <QPushButton>
#include <vector>

namespace {

// Local names for the registers read and written here.
constexpr int kStationAddressRegister = Registers::kStationAddress;
constexpr int kModuleTemperatureRegister = Registers::kModuleTemperature;
constexpr int kRandomNumberRegister = Registers::kRandomNumber;

const QString kBlank = QStringLiteral(" ");

// A line setting: set button, list, read button; the register holds the
// position of the list's entry.
struct ListDesign {
    const char *frame;
    const char *setButton;
    TwipsPlace setAt;
    const char *list;
    TwipsPlace listAt;
    QStringList (*items)();
    const char *toolTip;
    const char *readButton;
    TwipsPlace readAt;
    int reg;
    int32_t readCode;
    // Whether a read clears the list's selection until the reply comes.
    bool clearOnRead;
};

// Indices into kListDesigns and m_lists; their order must follow the table's rows.
enum ListIndex { Baud, StopBits, Parity };

// clang-format off
const ListDesign kListDesigns[] = {
    {"Frame7", "Command6", {90, 315, 735, 375}, "bt", {945, 360, 1215, 330},
     LineWords::ModuleRateItems,
     "不支持43000", "Command7", {2280, 315, 735, 375}, Registers::kBaudCode, PendingCode::BaudRate, false},
    {"Frame24", "Command64", {120, 360, 735, 375}, "usart_stop", {960, 360, 975, 330},
     LineWords::ModuleStopItems,
     "PC端不支持1.5，可使用2.0停止位测试", "Command65", {2040, 360, 735, 375}, Registers::kStopCode,
     PendingCode::StopBits, true},
    {"Frame23", "Command60", {120, 360, 735, 375}, "usart_PS", {960, 360, 1095, 330},
     LineWords::ModuleParityItems,
     "可设置为物理量或AD值显示", "Command57", {2160, 360, 855, 375}, Registers::kParityCode,
     PendingCode::Parity, true},
};
// clang-format on

std::optional<uint16_t> FirstRegister(const QByteArray &frame)
{
    // The first register of a read reply as an unsigned word, or nothing when the reply is too
    // short to hold it.
    return Decoders::UnsignedWordAt(frame, Decoders::RegisterByte(0));
}

} // namespace

// The QObject parent is the station address frame, so this object is destroyed with that frame.
ModuleSettings::ModuleSettings(const FrameLookup &frameNamed, ConsoleLink &link)
    : QObject(frameNamed("Frame5"))
    , m_link(link)
{
    BuildStationAddress(frameNamed("Frame5"));
    for (int i = 0; i < kListSettings; ++i)
        BuildListSetting(i, frameNamed(kListDesigns[i].frame));
    BuildModuleTemperature(frameNamed("Frame6"));
    BuildRandomNumber(frameNamed("Frame11"));
}

void ModuleSettings::BuildStationAddress(QGroupBox *frame)
{
    auto *set = MakeButton(frame, "Command21", QStringLiteral("设置"), {75, 360, 855, 375});
    m_fhGPRSaddr = MakeBox(frame, "fhGPRSaddr", QStringLiteral("1"), {1035, 360, 855, 375});
    auto *read = MakeButton(frame, "Command20", QStringLiteral("读取"), {1935, 360, 855, 375});
    ConnectRequest(set, m_link, this, [this] { WriteStationAddress(); });
    ConnectRequest(read, m_link, this, [this] { ReadStationAddress(); });
}

void ModuleSettings::BuildListSetting(int index, QGroupBox *frame)
{
    const ListDesign &design = kListDesigns[index];
    auto *set = MakeButton(frame, design.setButton, QStringLiteral("设置"), design.setAt);
    QComboBox *list = MakeList(frame, design.list, design.items(), design.listAt);
    // Starts with no entry chosen, so a set before any choice or read is refused in WriteList.
    list->setCurrentIndex(-1);
    list->setToolTip(QString::fromUtf8(design.toolTip));
    auto *read = MakeButton(frame, design.readButton, QStringLiteral("读取"), design.readAt);
    m_lists[index] = list;
    ConnectRequest(set, m_link, this, [this, index] { WriteList(index); });
    ConnectRequest(read, m_link, this, [this, index] { ReadList(index); });
    // Only the baud list is guarded: a pick of the refused position is moved to the fallback
    // position.
    if (index == Baud)
        connect(list, &QComboBox::currentIndexChanged, this, &ModuleSettings::GuardBaudRate);
}

void ModuleSettings::BuildModuleTemperature(QGroupBox *frame)
{
    m_ntcTemp = MakeBox(frame, "NtcTemp", QStringLiteral("1"), {240, 360, 1695, 375});
    auto *read = MakeButton(frame, "Command25", QStringLiteral("读取"), {2160, 360, 855, 375});
    ConnectRequest(read, m_link, this, [this] { ReadModuleTemperature(); });
}

void ModuleSettings::BuildRandomNumber(QGroupBox *frame)
{
    m_randomId = MakeBox(frame, "random_ID", QString(), {240, 240, 1695, 375});
    m_randomId->setToolTip(QStringLiteral("硬件随机编号"));
    auto *read = MakeButton(frame, "Command58", QStringLiteral("读取"), {2025, 315, 855, 375});
    ConnectRequest(read, m_link, this, [this] { ReadRandomNumber(); });
}

void ModuleSettings::ReadStationAddress()
{
    // Blanks the box so a reply that never comes shows a space instead of the old address.
    m_fhGPRSaddr->setText(kBlank);
    m_link.SetPendingCmd(PendingCode::StationAddress);
    m_link.SendWithPrefix(RequestText::Read(kStationAddressRegister, 1));
}

void ModuleSettings::WriteStationAddress()
{
    // The pending code is set before the text is checked, as in the other set handlers.
    m_link.SetPendingCmd(PendingCode::WriteEcho);
    // When the text converts, its hex text is appended to a fixed request text; otherwise a notice
    // is shown, focus returns to the box and nothing is sent.
    const auto data = ValueText::StationAddressHexText(m_fhGPRSaddr->text());
    if (!data) {
        m_link.ShowMessage(QStringLiteral("站地址设置: 站地址不是有效的数字，未发送"), true);
        m_fhGPRSaddr->setFocus();
        m_fhGPRSaddr->selectAll();
        return;
    }
    m_link.SendWithPrefix(QStringLiteral(" 06 00 1E ") + *data);
}

void ModuleSettings::ReadModuleTemperature()
{
    m_link.SetPendingCmd(PendingCode::ModuleTemperature);
    m_link.SendWithPrefix(RequestText::Read(kModuleTemperatureRegister, 1));
}

void ModuleSettings::ReadRandomNumber()
{
    m_link.SetPendingCmd(PendingCode::HardwareId);
    m_link.SendWithPrefix(RequestText::Read(kRandomNumberRegister, 1));
}

void ModuleSettings::ReadList(int index)
{
    const ListDesign &design = kListDesigns[index];
    m_link.SetPendingCmd(design.readCode);
    // Only designs with clearOnRead drop the selection; the baud list keeps showing its last entry
    // until the reply comes.
    if (design.clearOnRead)
        m_lists[index]->setCurrentIndex(-1);
    m_link.SendWithPrefix(RequestText::Read(design.reg, 1));
}

void ModuleSettings::WriteList(int index)
{
    // The entry's position is the word written, so the third entry writes 2; -1 means nothing is
    // chosen.
    const int position = m_lists[index]->currentIndex();
    if (position < 0) {
        m_link.ShowMessage(QStringLiteral("请先选择\r\n"), false);
        return;
    }
    m_link.SetPendingCmd(PendingCode::WriteEcho);
    m_link.SendWithPrefix(
        RequestText::WriteOne(kListDesigns[index].reg, static_cast<uint16_t>(position)));
}

void ModuleSettings::GuardBaudRate(int position)
{
    // This also runs for positions set by a read reply, since setCurrentIndex emits
    // currentIndexChanged as a click does.
    if (position == kRefusedBaudPosition)
        m_lists[Baud]->setCurrentIndex(kFallbackBaudPosition);
}

bool ModuleSettings::Decode(int32_t code, const QByteArray &frame)
{
    switch (code) {
    // Each known code returns true even when the reply is too short, so the reply counts as
    // handled and the control keeps its old text.
    case PendingCode::HardwareId:
        if (const auto value = FirstRegister(frame)) {
            m_randomId->setText(QString::number(*value));
            emit RandomNumberDecoded(*value);
        }
        return true;
    case PendingCode::StationAddress:
        if (const auto value = FirstRegister(frame))
            m_fhGPRSaddr->setText(QString::number(*value));
        return true;
    case PendingCode::ModuleTemperature:
        if (const auto raw = Decoders::SignedWordAt(frame, Decoders::RegisterByte(0)))
            m_ntcTemp->setText(Decoders::TemperatureText(*raw, 10));
        return true;
    default:
        break;
    }
    for (int i = 0; i < kListSettings; ++i) {
        if (code != kListDesigns[i].readCode)
            continue;
        // The position is the low byte alone; one past the list's end
        // leaves the selection as it is.
        if (const auto value = FirstRegister(frame)) {
            // A register of 0x0102 gives position 2: the high byte is dropped.
            const int position = *value & 0xFF;
            if (position < m_lists[i]->count())
                m_lists[i]->setCurrentIndex(position);
        }
        return true;
    }
    // Codes of other groups fall through here with false.
    return false;
}
