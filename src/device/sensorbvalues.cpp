/*
 * Supplies the table from which ChannelSettings builds the B-value frame: eight rows of three
 * named controls and their rectangles, the frame's other controls and texts, the register base
 * Registers::kBValue, the pending codes for one channel and for all, and the conversions between
 * text and register words. Writing goes through ValueText::WordFromText, while replies are read
 * back with the unsigned word decoders below.
 */
#include "sensorbvalues.h"

#include "core/decoders.h"
#include "core/registers.h"
#include "core/valuetext.h"
#include "protocol/pendingcodes.h"

namespace {

// The widths of the three controls in a row, and the height they share.
constexpr int kSetW = 735;
constexpr int kBoxW = 855;
constexpr int kReadW = 1230;
constexpr int kRowH = 375;

// Yields nothing when the reply lacks a word at position; otherwise it gives the word as an
// unsigned decimal, so a register holding a negative 16-bit value shows as a number from 32768 to
// 65535.
std::optional<QString> UnsignedText(const QByteArray &frame, int position)
{
    const auto value = Decoders::UnsignedWordAt(frame, position);
    if (!value)
        return std::nullopt;
    return QString::number(*value);
}

// The same unsigned word as a number, for callers that compare or compute with it instead of
// showing it.
std::optional<int> UnsignedValue(const QByteArray &frame, int position)
{
    const auto value = Decoders::UnsignedWordAt(frame, position);
    return value ? std::optional<int>(*value) : std::nullopt;
}

// clang-format off
const ChannelSettingsDesign kDesign = {
    {{
        {"Command26", {135, 360, kSetW, kRowH}, "Array_type_CH1", {1170, 360, kBoxW, kRowH}, "Command27", {2295, 360, kReadW, kRowH}},
        {"Command41", {135, 855, kSetW, kRowH}, "Array_type_CH2", {1185, 810, kBoxW, kRowH}, "Command40", {2295, 855, kReadW, kRowH}},
        {"Command43", {135, 1305, kSetW, kRowH}, "Array_type_CH3", {1185, 1260, kBoxW, kRowH}, "Command42", {2295, 1305, kReadW, kRowH}},
        {"Command45", {135, 1755, kSetW, kRowH}, "Array_type_CH4", {1185, 1710, kBoxW, kRowH}, "Command44", {2295, 1755, kReadW, kRowH}},
        {"Command47", {135, 2205, kSetW, kRowH}, "Array_type_CH5", {1170, 2160, kBoxW, kRowH}, "Command46", {2295, 2205, kReadW, kRowH}},
        {"Command49", {135, 2655, kSetW, kRowH}, "Array_type_CH6", {1185, 2610, kBoxW, kRowH}, "Command48", {2295, 2655, kReadW, kRowH}},
        {"Command51", {135, 3105, kSetW, kRowH}, "Array_type_CH7", {1185, 3060, kBoxW, kRowH}, "Command50", {2295, 3105, kReadW, kRowH}},
        {"Command53", {135, 3555, kSetW, kRowH}, "Array_type_CH8", {1185, 3510, kBoxW, kRowH}, "Command52", {2295, 3555, kReadW, kRowH}},
    }},
    "读取CH%1",
    "设置范围为(-12.8~12.7)",
    nullptr,
    "Command55", {360, 4050, 1350, 375},
    "Command54", {1845, 4050, 1395, 375},
    "Command56", {2835, 0, 780, 330},
    "3950",
    "",
    Registers::kBValue,
    PendingCode::BValueCh1,
    PendingCode::BValueAll,
    "00 03 02 58 00 08",
    ValueText::WordFromText,
    UnsignedText,
    UnsignedValue,
    "B值",
    "-32768 到 32767",
};
// clang-format on

} // namespace

SensorBValues::SensorBValues(QGroupBox *frame, ConsoleLink &link)
    : ChannelSettings(frame, link, kDesign)
{
}
