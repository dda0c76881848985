/*
 * Supplies the table from which ChannelSettings builds the offset frame: eight rows of three named
 * controls with their rectangles, the frame's other controls and texts, the register base
 * Registers::kOffset, the pending codes for one channel and for all, and the conversions between
 * text and register words. The class adds nothing else; reading, writing and decoding all come
 * from ChannelSettings.
 */
#include "offsetcalibration.h"

#include "core/decoders.h"
#include "core/registers.h"
#include "core/valuetext.h"
#include "protocol/module1.h"
#include "protocol/pendingcodes.h"

namespace {

// Every row's three controls share this width and height; only their positions change from row to
// row.
constexpr int kW = 855;
constexpr int kRowH = 375;

// Yields nothing when the reply has no signed word at that position, so no text is produced;
// otherwise the word is scaled by 100, so a word of -150 stands for -1.50.
std::optional<QString> HundredthsText(const QByteArray &frame, int position)
{
    const auto value = Decoders::SignedWordAt(frame, position);
    if (!value)
        return std::nullopt;
    return Module1::ScaledText(*value, 100);
}

// The raw signed word, unscaled, for callers that need the number rather than text.
std::optional<int> SignedValue(const QByteArray &frame, int position)
{
    const auto value = Decoders::SignedWordAt(frame, position);
    return value ? std::optional<int>(*value) : std::nullopt;
}

// clang-format off
const ChannelSettingsDesign kDesign = {
    {{
        {"Command3", {120, 360, kW, kRowH}, "just1", {1125, 315, kW, kRowH}, "Command2", {2160, 360, kW, kRowH}},
        {"Command13", {135, 810, kW, kRowH}, "just2", {1140, 765, kW, kRowH}, "Command14", {2175, 810, kW, kRowH}},
        {"Command15", {135, 1260, kW, kRowH}, "just3", {1140, 1215, kW, kRowH}, "Command16", {2175, 1260, kW, kRowH}},
        {"Command17", {135, 1710, kW, kRowH}, "just4", {1140, 1665, kW, kRowH}, "Command18", {2175, 1710, kW, kRowH}},
        {"Command38", {120, 2160, kW, kRowH}, "just5", {1125, 2115, kW, kRowH}, "Command39", {2160, 2160, kW, kRowH}},
        {"Command37", {135, 2610, kW, kRowH}, "just6", {1140, 2565, kW, kRowH}, "Command36", {2175, 2610, kW, kRowH}},
        {"Command35", {135, 3060, kW, kRowH}, "just7", {1140, 3015, kW, kRowH}, "Command34", {2175, 3060, kW, kRowH}},
        {"Command33", {135, 3510, kW, kRowH}, "just8", {1140, 3465, kW, kRowH}, "Command32", {2175, 3510, kW, kRowH}},
    }},
    "读取",
    "设置范围为(-10.00~+10.00)",
    "(-12.8-12.7)",
    "Command19", {135, 3960, 1350, 375},
    "Command22", {1620, 3960, 1395, 375},
    "Command24", {2340, 0, 780, 330},
    "0",
    " ",
    Registers::kOffset,
    PendingCode::OffsetCh1,
    PendingCode::OffsetAll,
    "00 03 01 F4 00 08",
    ValueText::HundredthsWordFromText,
    HundredthsText,
    SignedValue,
    "偏移值",
    "-327.68 到 327.67",
};
// clang-format on

} // namespace

OffsetCalibration::OffsetCalibration(QGroupBox *frame, ConsoleLink &link)
    : ChannelSettings(frame, link, kDesign)
{
}
