#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

// One read of the eight live temperatures, decoded: when it was taken, its
// resolution, and per channel a value, the module's error mark, or nothing
// (the reply held no data for it, or no reply came).
struct TemperatureReading {
    static constexpr int kChannels = 8;
    enum class State { Missing, SensorError, Value };
    struct Channel {
        State state = State::Missing;
        int16_t raw = 0; // register value, when state is Value
    };

    QDateTime time;
    int divisor = 10; // 10: tenths of a degree, 100: hundredths
    std::array<Channel, kChannels> channels{};

    // The eight channels of a read-all reply (registers from byte 3 on).
    static TemperatureReading FromReply(const QByteArray &frame, int divisor, QDateTime time);
    // A read that brought no reply: every channel missing.
    static TemperatureReading NoReply(int divisor, QDateTime time);

    // Degrees, for a channel with a value.
    std::optional<double> Degrees(int channel) const;
    // The value as the console's box shows it ("25.1", "错误"); empty when missing.
    QString ShownText(int channel) const;
    // The value with all its decimals ("25.10"); empty unless it has a value.
    QString FixedText(int channel) const;
    // The decimals a value of `divisor` has: 1 for 10, 2 for 100.
    static int DecimalsOf(int divisor) { return divisor == 100 ? 2 : 1; }
    // "0.1°C" or "0.01°C".
    QString ResolutionText() const;
};
