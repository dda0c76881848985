#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <optional>

// The register model of one simulated KRT660: what a module holds and how it
// derives its readings. No I/O and no clock.
namespace Sim {

constexpr int ChannelCount = 8;

// Register addresses of the module.
namespace Reg {
constexpr uint16_t IdentityFirst = 0x0000;
constexpr uint16_t IdentityLast = 0x0004;
constexpr uint16_t StationAddress = 0x001E;
constexpr uint16_t BaudCode = 0x001F;
constexpr uint16_t ModuleTemperature = 0x0020;
constexpr uint16_t RandomNumber = 0x0021;
constexpr uint16_t StopCode = 0x0022;
constexpr uint16_t ParityCode = 0x0023;
constexpr uint16_t TemperatureTenths = 0x0028;
constexpr uint16_t TemperatureHundredths = 0x003C;
constexpr uint16_t Resistance16 = 0x0050;
constexpr uint16_t Offset = 0x01F4;
constexpr uint16_t BValue = 0x0258;
constexpr uint16_t Resistance32 = 0x0320; // two registers per channel, high word first
} // namespace Reg

// Raw value of a temperature register when the module cannot measure.
constexpr int16_t ErrorReading = -2048;
// Resistance registers of an open channel: all ones.
constexpr uint16_t OpenResistance16 = 0xFFFF;
constexpr uint32_t OpenResistance32 = 0xFFFFFFFF;

// What the identity registers 0x0000..0x0004 hold: model number, firmware
// version (0x0102 = 1.02), channel count, hardware revision, reserved.
constexpr std::array<uint16_t, 5> IdentityWords = {660, 0x0102, ChannelCount, 1, 0};

// The thermistors: 10 kOhm at 25 degC, and the B value the fitted sensors
// really have. The module computes temperature from resistance with the B value
// in its register, so a register that differs from the sensor's B misreads.
constexpr double R25Ohms = 10000.0;
constexpr double T25Kelvin = 298.15;
constexpr double ZeroCelsiusKelvin = 273.15;
constexpr double SensorB = 3950.0;
constexpr double MinSensorCelsius = -60.0;
constexpr double MaxSensorCelsius = 250.0;

double ntcResistance(double celsius, double b);
// Empty when no temperature follows (B of 0, or a result that is not a
// temperature above absolute zero).
std::optional<double> ntcCelsius(double ohms, double b);

// Line settings as the module stores them: positions in the console's lists.
struct LineSettings {
    int baudCode = 5;   // 1 "600" .. 11 "115200"; 5 = 9600
    int parityCode = 0; // 0 NONE, 1 ODD, 2 EVEN
    int stopCode = 0;   // 0 "1.0", 1 "1.5", 2 "2.0"

    bool operator==(const LineSettings &other) const
    {
        return baudCode == other.baudCode && parityCode == other.parityCode &&
               stopCode == other.stopCode;
    }
    bool operator!=(const LineSettings &other) const { return !(*this == other); }
};

// Bit/s of a baud code the module can run; 0 for codes it cannot run
// (0 "不支持", 8 "43000", and anything beyond 11).
int baudRateOfCode(int code);
// The code of a rate the module can run.
std::optional<int> baudCodeOfRate(int rate);
bool isValidParityCode(int code);
bool isValidStopCode(int code);
// Bits one character takes on the line: start, 8 data, parity, stop bits
// (1.5 counted as 1.5).
double bitsPerCharacter(const LineSettings &line);
// "9600 8N1", "19200 8E1.5".
QString describeLine(const LineSettings &line);

struct ChannelState {
    std::optional<double> sensorCelsius; // empty: sensor open (not connected)
    int16_t offsetHundredths = 0;
    uint16_t bValue = 3950;
};

struct ModuleConfig {
    uint8_t stationAddress = 1;
    LineSettings line;
    std::array<ChannelState, ChannelCount> channels;
    std::optional<double> moduleCelsius; // empty: the module's own sensor fails
    uint16_t randomNumber = 0;
};

// Address 1, 9600 8N1, B 3950 and offset 0 everywhere, module at 25.3 degC,
// sensors at 25.10, 25.00, 24.95, -5.00, 37.50, -20.00, 100.00 degC and CH8
// open; the random number of seed DefaultSeed.
ModuleConfig defaultConfig();
constexpr uint32_t DefaultSeed = 660;
uint16_t randomNumberOfSeed(uint32_t seed);

enum class RegisterStatus { Ok, IllegalAddress, IllegalValue };

class ModuleRegisters {
public:
    explicit ModuleRegisters(const ModuleConfig &config = defaultConfig());

    // Empty for an address the module does not have.
    std::optional<uint16_t> read(uint16_t address) const;
    // Unmapped and read-only registers give IllegalAddress; values the register
    // cannot take give IllegalValue.
    RegisterStatus checkWrite(uint16_t address, uint16_t value) const;
    RegisterStatus write(uint16_t address, uint16_t value);

    uint8_t stationAddress() const { return m_stationAddress; }

    // The line the module runs on. A written line setting shows in the
    // registers at once but reaches the line only through
    // activateLineSettings(), which the transmitter calls once the echo of
    // the write has gone out.
    LineSettings activeLine() const { return m_activeLine; }
    LineSettings configuredLine() const { return m_configuredLine; }
    bool lineChangePending() const { return m_activeLine != m_configuredLine; }
    void activateLineSettings() { m_activeLine = m_configuredLine; }

    const ChannelState &channel(int index) const { return m_channels.at(index); }
    void setSensorTemperature(int index, std::optional<double> celsius);
    void setModuleTemperature(std::optional<double> celsius) { m_moduleCelsius = celsius; }
    // A bath that has not settled: every read of the channel's temperature
    // (either resolution) moves its sensor `celsiusPerRead` on, once the
    // reply has been taken. 0 holds it still.
    void setDrift(int index, double celsiusPerRead);
    // After a read of `count` registers from `first` has been answered.
    void noteRead(uint16_t first, int count);

    // Empty for an open channel.
    std::optional<double> resistanceOhms(int index) const;
    // Temperature the module reports, offset included; empty when it cannot
    // compute one.
    std::optional<double> measuredCelsius(int index) const;

private:
    std::optional<uint16_t> readChannelRegister(uint16_t address) const;
    int16_t temperatureRegister(int index, double scale) const;
    uint32_t resistanceRegister(int index) const;
    RegisterStatus checkSettingWrite(uint16_t address, uint16_t value) const;

    uint8_t m_stationAddress;
    LineSettings m_configuredLine;
    LineSettings m_activeLine;
    std::array<ChannelState, ChannelCount> m_channels;
    std::array<double, ChannelCount> m_drift{};
    std::optional<double> m_moduleCelsius;
    uint16_t m_randomNumber;
};

} // namespace Sim
