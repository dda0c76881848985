#pragma once

// The module's holding registers. Shared by the console's groups and the krt660 tool.
namespace Registers {

constexpr int kChannels = 8;

constexpr int kIdentity = 0x0000; // five registers, read by the auto-detect probe
constexpr int kIdentityCount = 5;
constexpr int kStationAddress = 0x001E;
constexpr int kBaudCode = 0x001F;
constexpr int kModuleTemperature = 0x0020;
constexpr int kRandomNumber = 0x0021;
constexpr int kStopCode = 0x0022;
constexpr int kParityCode = 0x0023;
constexpr int kTemperatureTenths = 0x0028;     // CH1 .. CH8
constexpr int kTemperatureHundredths = 0x003C; // CH1 .. CH8
constexpr int kResistance16 = 0x0050;          // CH1 .. CH8
constexpr int kOffset = 0x01F4;                // CH1 .. CH8, the offset x 100
constexpr int kBValue = 0x0258;                // CH1 .. CH8
constexpr int kResistance32 = 0x0320;          // two registers per channel

} // namespace Registers
