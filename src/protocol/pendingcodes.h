#pragma once

#include <QByteArray>
#include <cstdint>

// Codes of the reply the main window awaits. They name replies, not
// registers, and never go on the line. Codes 1, 15-19, 29, 30, 42-49 and 59
// are not in use.
namespace PendingCode {

constexpr int32_t AutoDetect = -1; // the scanner owns the line
constexpr int32_t WriteEcho = 0;   // the echo of a write is only logged

// Live temperatures: one channel (CH1-CH4, CH5-CH8) and all eight.
constexpr int32_t LiveTempCh1to4[] = {2, 3, 4, 5};
constexpr int32_t LiveTempCh5to8[] = {11, 12, 13, 14};
constexpr int32_t LiveTempAll = 6;

// Station address, line settings and identity.
constexpr int32_t HardwareId = 7;
constexpr int32_t ModuleTemperature = 8;
constexpr int32_t StationAddress = 9;
constexpr int32_t BaudRate = 10;
constexpr int32_t StopBits = 40;
constexpr int32_t Parity = 41;

// Sensor B values: CH1-CH8 are 20-27.
constexpr int32_t BValueCh1 = 20;
constexpr int32_t BValueAll = 28;

// Offsets: CH1-CH8 are 31-38.
constexpr int32_t OffsetCh1 = 31;
constexpr int32_t OffsetAll = 39;

// Resistances: 16-bit CH1-CH8 are 50-57, 32-bit CH1-CH8 are 60-67.
constexpr int32_t Resistance16Ch1 = 50;
constexpr int32_t Resistance16All = 58;
constexpr int32_t Resistance32Ch1 = 60;
constexpr int32_t Resistance32All = 68;

constexpr int32_t LiveTemp(int channel) // channel 1..8
{
    return channel <= 4 ? LiveTempCh1to4[channel - 1] : LiveTempCh5to8[channel - 5];
}

// Only a read reply (function 03) carries register data. A write's echo
// (06, 10) and an exception reply (function code with its high bit set) pass
// the CRC check like any frame but hold no values.
constexpr uint8_t kReadFunction = 0x03;

inline bool IsReadReply(const QByteArray &frame)
{
    return frame.size() >= 2 && static_cast<uint8_t>(frame[1]) == kReadFunction;
}

// The number of registers a read request frame asks for; 0 for any other
// frame (a write, a text the user typed that is no read).
inline int RequestedRegisters(const QByteArray &request)
{
    constexpr int kReadRequestSize = 8; // station, function, start, count, CRC
    if (request.size() != kReadRequestSize || !IsReadReply(request))
        return 0;
    return static_cast<uint8_t>(request[4]) * 256 + static_cast<uint8_t>(request[5]);
}

// Whether a read reply can be the answer to a read of `registers` registers.
// Its byte count (byte 2) may not exceed the two bytes per register asked
// for: a longer reply is a late answer to an earlier, larger read, and its
// values would land in the boxes of the request now pending. A reply whose
// byte count is smaller, or whose data stops short of it, is the module's
// answer cut short and fills what it holds.
inline bool AnswersRead(const QByteArray &reply, int registers)
{
    return reply.size() >= 3 && static_cast<uint8_t>(reply[2]) <= 2 * registers;
}

} // namespace PendingCode
