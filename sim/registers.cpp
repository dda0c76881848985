/*
 * Models the register file of one simulated eight-channel thermistor module, with readings derived
 * on demand rather than stored. Each channel holds a true sensor temperature: resistanceOhms turns
 * it into ohms with the sensors' real B value, and measuredCelsius converts back with the B value
 * register and adds the offset. The read path then scales and rounds that value into tenths,
 * hundredths or resistance words. Writes pass checkWrite before anything is stored, and written
 * line settings change only the configured line until activateLineSettings copies them over.
 * noteRead, called after a read is answered, applies the drift of each channel.
 */
#include "registers.h"

#include "core/linesettings.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Sim {

namespace {

// Indexed by baud code; a 0 entry marks a code the module cannot run, which baudRateOfCode and
// checkSettingWrite rely on.
constexpr std::array<int, 12> BaudRates = {0,     600,   1200, 2400,  4800,  9600,
                                           19200, 38400, 0,    56000, 57600, 115200};

// A computed reading carries the rounding noise of exp/log; snapping it to a
// micro-unit first keeps 25.10 degC at exactly 2510 hundredths, and halves are
// then rounded away from zero.
int32_t roundReading(double value)
{
    const double snapped = std::round(value * 1e6) / 1e6;
    // After snapping, 2.5 rounds to 3 and -2.5 to -3.
    return static_cast<int32_t>(std::round(snapped));
}

int16_t clampToInt16(double value)
{
    constexpr double low = std::numeric_limits<int16_t>::min();
    constexpr double high = std::numeric_limits<int16_t>::max();
    // Clamping before rounding keeps the int16_t cast in range: 4000 degC read in tenths gives
    // 32767, not a wrapped value.
    return static_cast<int16_t>(roundReading(std::clamp(value, low, high)));
}

bool inRange(uint16_t address, uint16_t first, int count)
{
    // first + count is computed in int, so a range ending near 0xFFFF does not wrap; the end is
    // exclusive.
    return address >= first && address < first + count;
}

} // namespace

double ntcResistance(double celsius, double b)
{
    const double kelvin = celsius + ZeroCelsiusKelvin;
    // At 25 degC the exponent is 0 and the result is R25Ohms; higher temperatures give less
    // resistance.
    return R25Ohms * std::exp(b * (1.0 / kelvin - 1.0 / T25Kelvin));
}

std::optional<double> ntcCelsius(double ohms, double b)
{
    if (b == 0.0 || ohms <= 0.0)
        return std::nullopt;
    // Inverse of ntcResistance: 10000 ohms gives 1/298.15 and so 25 degC for any nonzero B.
    const double inverseKelvin = 1.0 / T25Kelvin + std::log(ohms / R25Ohms) / b;
    // Written as !(x > 0) so NaN is refused too; a small B with a large resistance can push the
    // sum to zero or below.
    if (!(inverseKelvin > 0.0) || !std::isfinite(inverseKelvin))
        return std::nullopt;
    return 1.0 / inverseKelvin - ZeroCelsiusKelvin;
}

int baudRateOfCode(int code)
{
    // Codes outside the table read as 0, the same as the unusable codes inside it.
    if (code < 0 || code >= static_cast<int>(BaudRates.size()))
        return 0;
    return BaudRates[static_cast<size_t>(code)];
}

std::optional<int> baudCodeOfRate(int rate)
{
    // Needed because the table holds 0 entries: without it a rate of 0 would map to code 0.
    if (rate <= 0)
        return std::nullopt;
    const auto found = std::find(BaudRates.begin(), BaudRates.end(), rate);
    if (found == BaudRates.end())
        return std::nullopt;
    return static_cast<int>(found - BaudRates.begin());
}

bool isValidParityCode(int code)
{
    return code >= 0 && code <= 2;
}

bool isValidStopCode(int code)
{
    return code >= 0 && code <= 2;
}

double bitsPerCharacter(const LineSettings &line)
{
    // Either nonzero parity code adds one bit, and stop codes 0, 1, 2 give 1, 1.5, 2 stop bits, so
    // 8N1 takes 10 bits and 8E1.5 takes 11.5.
    const double parityBits = line.parityCode == 0 ? 0.0 : 1.0;
    const double stopBits = 1.0 + 0.5 * line.stopCode;
    return 1.0 + 8.0 + parityBits + stopBits;
}

QString describeLine(const LineSettings &line)
{
    // The codes index the tables only after the validity checks; invalid ones print '?', and an
    // unusable baud code prints as 0.
    const auto parityCode = static_cast<size_t>(line.parityCode);
    const auto stopCode = static_cast<size_t>(line.stopCode);
    const char parity =
        isValidParityCode(line.parityCode) ? LineWords::kParities[parityCode].letter : '?';
    const char *stop =
        isValidStopCode(line.stopCode) ? LineWords::kModuleStops[stopCode].name : "?";
    return QStringLiteral("%1 8%2%3")
        .arg(baudRateOfCode(line.baudCode))
        .arg(QLatin1Char(parity))
        .arg(QLatin1String(stop));
}

uint16_t randomNumberOfSeed(uint32_t seed)
{
    // splitmix64 step: a fixed, well-spread number per seed
    uint64_t z = seed + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // Keeps the low 16 bits of the 64-bit mix; the same seed always yields the same number.
    return static_cast<uint16_t>(z & 0xFFFF);
}

ModuleConfig defaultConfig()
{
    ModuleConfig config;
    const std::array<std::optional<double>, ChannelCount> sensors = {
        25.10, 25.00, 24.95, -5.00, 37.50, -20.00, 100.00, std::nullopt};
    for (int i = 0; i < ChannelCount; ++i)
        config.channels[static_cast<size_t>(i)].sensorCelsius = sensors[static_cast<size_t>(i)];
    config.moduleCelsius = 25.3;
    config.randomNumber = randomNumberOfSeed(DefaultSeed);
    return config;
}

// Configured and active line both start from config.line, so no line change is pending after
// construction.
ModuleRegisters::ModuleRegisters(const ModuleConfig &config)
    : m_stationAddress(config.stationAddress)
    , m_configuredLine(config.line)
    , m_activeLine(config.line)
    , m_channels(config.channels)
    , m_moduleCelsius(config.moduleCelsius)
    , m_randomNumber(config.randomNumber)
{
}

void ModuleRegisters::setSensorTemperature(int index, std::optional<double> celsius)
{
    // at() throws std::out_of_range for an index outside 0..7, here and in setDrift.
    m_channels.at(static_cast<size_t>(index)).sensorCelsius = celsius;
}

void ModuleRegisters::setDrift(int index, double celsiusPerRead)
{
    m_drift.at(static_cast<size_t>(index)) = celsiusPerRead;
}

void ModuleRegisters::noteRead(uint16_t first, int count)
{
    for (int i = 0; i < ChannelCount; ++i) {
        std::optional<double> &sensor = m_channels[static_cast<size_t>(i)].sensorCelsius;
        // One flag per channel, so a request covering both resolutions of a channel still moves
        // its sensor only one step.
        const bool read =
            inRange(static_cast<uint16_t>(Reg::TemperatureTenths + i), first, count) ||
            inRange(static_cast<uint16_t>(Reg::TemperatureHundredths + i), first, count);
        // Open channels and channels without drift stay as they are; the clamp to the sensor range
        // stops a drift of 0.5 from 249.8 at 250.
        if (read && sensor && m_drift[static_cast<size_t>(i)] != 0.0)
            sensor = std::clamp(*sensor + m_drift[static_cast<size_t>(i)], MinSensorCelsius,
                                MaxSensorCelsius);
    }
}

std::optional<double> ModuleRegisters::resistanceOhms(int index) const
{
    const ChannelState &state = m_channels.at(static_cast<size_t>(index));
    if (!state.sensorCelsius)
        return std::nullopt;
    // Uses the real SensorB rather than the channel's B register; that difference is what makes
    // measuredCelsius misread.
    return ntcResistance(*state.sensorCelsius, SensorB);
}

std::optional<double> ModuleRegisters::measuredCelsius(int index) const
{
    const std::optional<double> ohms = resistanceOhms(index);
    if (!ohms)
        return std::nullopt;
    const ChannelState &state = m_channels.at(static_cast<size_t>(index));
    const std::optional<double> celsius = ntcCelsius(*ohms, state.bValue);
    if (!celsius)
        return std::nullopt;
    // The offset is added after conversion: offsetHundredths 150 adds 1.50 degC.
    return *celsius + state.offsetHundredths / 100.0;
}

int16_t ModuleRegisters::temperatureRegister(int index, double scale) const
{
    const std::optional<double> celsius = measuredCelsius(index);
    // A sensor at 25.10 degC with default B and offset reads 251 in tenths and 2510 in hundredths;
    // an open channel or a B of 0 gives ErrorReading.
    return celsius ? clampToInt16(*celsius * scale) : ErrorReading;
}

uint32_t ModuleRegisters::resistanceRegister(int index) const
{
    const std::optional<double> ohms = resistanceOhms(index);
    if (!ohms)
        return OpenResistance32;
    // Capped one below OpenResistance32, so a measured resistance never reads as an open channel.
    return static_cast<uint32_t>(std::min(std::round(*ohms), double(OpenResistance32 - 1)));
}

std::optional<uint16_t> ModuleRegisters::readChannelRegister(uint16_t address) const
{
    if (inRange(address, Reg::TemperatureTenths, ChannelCount))
        return static_cast<uint16_t>(temperatureRegister(address - Reg::TemperatureTenths, 10.0));
    if (inRange(address, Reg::TemperatureHundredths, ChannelCount))
        return static_cast<uint16_t>(
            temperatureRegister(address - Reg::TemperatureHundredths, 100.0));
    if (inRange(address, Reg::Resistance16, ChannelCount)) {
        const uint32_t ohms = resistanceRegister(address - Reg::Resistance16);
        // The 16-bit word saturates at 0xFFFF, so a very high measured resistance looks like an
        // open channel here, unlike in the 32-bit pair.
        return ohms == OpenResistance32 ? OpenResistance16
                                        : static_cast<uint16_t>(std::min<uint32_t>(ohms, 0xFFFF));
    }
    if (inRange(address, Reg::Offset, ChannelCount))
        return static_cast<uint16_t>(m_channels[address - Reg::Offset].offsetHundredths);
    if (inRange(address, Reg::BValue, ChannelCount))
        return m_channels[address - Reg::BValue].bValue;
    if (inRange(address, Reg::Resistance32, 2 * ChannelCount)) {
        // Even offsets give the high word: 0x0321 is the low word of channel 0 and 0x0322 the high
        // word of channel 1.
        const int offset = address - Reg::Resistance32;
        const uint32_t ohms = resistanceRegister(offset / 2);
        return static_cast<uint16_t>(offset % 2 == 0 ? ohms >> 16 : ohms & 0xFFFF);
    }
    return std::nullopt;
}

std::optional<uint16_t> ModuleRegisters::read(uint16_t address) const
{
    // IdentityFirst is 0, so the address indexes IdentityWords directly.
    if (address <= Reg::IdentityLast)
        return IdentityWords[address];
    switch (address) {
    case Reg::StationAddress:
        return m_stationAddress;
    case Reg::BaudCode:
        // The line registers show the configured line, so a written setting reads back at once,
        // before it is active.
        return static_cast<uint16_t>(m_configuredLine.baudCode);
    case Reg::ModuleTemperature:
        return static_cast<uint16_t>(m_moduleCelsius ? clampToInt16(*m_moduleCelsius * 10.0)
                                                     : ErrorReading);
    case Reg::RandomNumber:
        return m_randomNumber;
    case Reg::StopCode:
        return static_cast<uint16_t>(m_configuredLine.stopCode);
    case Reg::ParityCode:
        return static_cast<uint16_t>(m_configuredLine.parityCode);
    default:
        // Everything not matched above goes to the channel ranges, which give empty when no range
        // holds the address.
        return readChannelRegister(address);
    }
}

RegisterStatus ModuleRegisters::checkSettingWrite(uint16_t address, uint16_t value) const
{
    bool valid = false;
    // Only these four settings are checked here; identity, temperature, resistance, random number
    // and unmapped addresses all fall to IllegalAddress.
    switch (address) {
    case Reg::StationAddress:
        valid = value >= 1 && value <= 247;
        break;
    case Reg::BaudCode:
        // Refuses codes whose table entry is 0 as well as codes past the table.
        valid = baudRateOfCode(value) != 0;
        break;
    case Reg::StopCode:
        valid = isValidStopCode(value);
        break;
    case Reg::ParityCode:
        valid = isValidParityCode(value);
        break;
    default:
        return RegisterStatus::IllegalAddress;
    }
    return valid ? RegisterStatus::Ok : RegisterStatus::IllegalValue;
}

RegisterStatus ModuleRegisters::checkWrite(uint16_t address, uint16_t value) const
{
    // Offsets and B values take any 16-bit value: the module stores what it is given.
    if (inRange(address, Reg::Offset, ChannelCount) || inRange(address, Reg::BValue, ChannelCount))
        return RegisterStatus::Ok;
    return checkSettingWrite(address, value);
}

RegisterStatus ModuleRegisters::write(uint16_t address, uint16_t value)
{
    // Validation comes first, so a refused write stores nothing.
    const RegisterStatus status = checkWrite(address, value);
    if (status != RegisterStatus::Ok)
        return status;
    if (inRange(address, Reg::Offset, ChannelCount)) {
        // The raw word is reinterpreted as signed: 0xFF6A becomes -150.
        m_channels[address - Reg::Offset].offsetHundredths = static_cast<int16_t>(value);
    } else if (inRange(address, Reg::BValue, ChannelCount)) {
        m_channels[address - Reg::BValue].bValue = value;
    } else if (address == Reg::StationAddress) {
        // The new address shows in stationAddress() at once.
        m_stationAddress = static_cast<uint8_t>(value);
    } else if (address == Reg::BaudCode) {
        // Line codes go only to the configured line; activateLineSettings later moves them to the
        // active one.
        m_configuredLine.baudCode = value;
    } else if (address == Reg::StopCode) {
        m_configuredLine.stopCode = value;
    } else if (address == Reg::ParityCode) {
        m_configuredLine.parityCode = value;
    }
    return RegisterStatus::Ok;
}

} // namespace Sim
