#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>

// The words and codes of the serial line's settings, in one place. The
// module keeps each setting as a position in a list of its own (registers
// 0x001F baud rate, 0x0022 stop bits, 0x0023 parity); the PC's line takes
// parity 0 none, 1 odd, 2 even and stop bits 0 one, 1 two.
namespace LineWords {

// Position = the parity code, the same for the module and the PC.
struct ParityWord {
    const char *name;       // "none": what a user types and the tool prints
    char letter;            // 'N' of "8N1"
    const char *moduleItem; // "NONE": the module's list entry
    const char *pcItem;     // "None": the entry of the console's own port list
};
inline constexpr std::array<ParityWord, 3> kParities = {
    {{"none", 'N', "NONE", "None"}, {"odd", 'O', "ODD", "Odd"}, {"even", 'E', "EVEN", "Even"}}};

// Position = the PC's stop-bit code.
inline constexpr std::array<const char *, 2> kPcStops = {"1", "2"};

// Position = the module's stop-bit code. The PC meets 1.5 with two stop bits.
struct StopWord {
    const char *name;       // "1.5"
    const char *moduleItem; // "1.5"
    int pcStopBits;         // 0: one, 1: two
};
inline constexpr std::array<StopWord, 3> kModuleStops = {
    {{"1", "1.0", 0}, {"1.5", "1.5", 1}, {"2", "2.0", 1}}};

// Position = the module's baud-rate code. Code 0 and 43000 are listed but
// never written.
struct RateWord {
    int32_t rate; // 0 for "不支持"
    const char *moduleItem;
    bool writable;
};
inline constexpr std::array<RateWord, 12> kModuleRates = {{{0, "不支持", false},
                                                           {600, "600", true},
                                                           {1200, "1200", true},
                                                           {2400, "2400", true},
                                                           {4800, "4800", true},
                                                           {9600, "9600", true},
                                                           {19200, "19200", true},
                                                           {38400, "38400", true},
                                                           {43000, "43000", false},
                                                           {56000, "56000", true},
                                                           {57600, "57600", true},
                                                           {115200, "115200", true}}};

// The module's list entries, in code order, as its drop-down lists show them.
QStringList ModuleRateItems();
QStringList ModuleStopItems();
QStringList ModuleParityItems();

// The console's own port lists of parities and stop bits, in code order.
QStringList PcParityItems();
QStringList PcStopItems();

// "none", "odd" or "even" in any case; nothing for anything else.
std::optional<int> ParityCode(const QString &name);
// "none", "odd", "even"; "?" for a code outside the list.
QString ParityName(int code);
// "1" or "2" as the PC's stop bits (0 or 1).
std::optional<int> PcStopBits(const QString &text);
// "1", "1.5" or "2" (any decimal of the same value) as the module's code.
std::optional<int> ModuleStopCode(const QString &text);
// Exactly the name of a module stop code ("1", "1.5", "2") as that code.
std::optional<int> ModuleStopCodeNamed(const QString &name);
// The rates the module can be set to: "600 1200 ... 115200".
QString ModuleRateNames();
// A rate the module can be set to, as its code.
std::optional<int> ModuleRateCode(int32_t rate);
// The list entry a module code names, or nothing past the list.
template <size_t N, typename Word>
std::optional<QString> ModuleItem(const std::array<Word, N> &words, std::optional<uint16_t> code)
{
    if (!code || *code >= N)
        return std::nullopt;
    return QString::fromUtf8(words[*code].moduleItem);
}

} // namespace LineWords

// The PC side of a line.
struct LineSettings {
    int32_t baudRate = 9600;
    int parity = 0;   // 0 none, 1 odd, 2 even
    int stopBits = 0; // 0: one, 1: two
};

// "9600 8N1".
QString LineSummary(const LineSettings &line);
// Bits one character takes on the line: the start bit, eight data bits, the
// parity bit where there is one, and the stop bits.
int BitsPerCharacter(const LineSettings &line);
// Milliseconds `characters` characters take on the line at its rate.
double CharactersMs(const LineSettings &line, double characters);
