/*
 * Builds readings from a read-all reply, or from no reply, and turns each channel's raw register
 * value into degrees or text by dividing by the reading's divisor.
 */
#include "temperaturereading.h"

#include "core/decoders.h"

TemperatureReading TemperatureReading::FromReply(const QByteArray &frame, int divisor,
                                                 QDateTime time)
{
    TemperatureReading reading = NoReply(divisor, std::move(time));
    // A channel whose word the frame does not hold stays Missing, as NoReply left it; the module's
    // error mark becomes SensorError rather than a value.
    for (int i = 0; i < kChannels; ++i) {
        const auto raw = Decoders::SignedWordAt(frame, Decoders::RegisterByte(i));
        if (!raw)
            continue;
        Channel &channel = reading.channels[static_cast<size_t>(i)];
        channel.state = *raw == Decoders::kTemperatureError ? State::SensorError : State::Value;
        channel.raw = *raw;
    }
    return reading;
}

TemperatureReading TemperatureReading::NoReply(int divisor, QDateTime time)
{
    TemperatureReading reading;
    reading.time = std::move(time);
    reading.divisor = divisor;
    return reading;
}

std::optional<double> TemperatureReading::Degrees(int channel) const
{
    const Channel &c = channels[static_cast<size_t>(channel)];
    if (c.state != State::Value)
        return std::nullopt;
    // With divisor 100, a raw 2510 gives 25.1 degrees; with divisor 10, a raw 251 gives the same.
    return c.raw / static_cast<double>(divisor);
}

QString TemperatureReading::ShownText(int channel) const
{
    const Channel &c = channels[static_cast<size_t>(channel)];
    if (c.state == State::Missing)
        return QString();
    // A sensor error goes to the decoder as the error mark itself, so it shows as the module's
    // error text and not as a number.
    return Decoders::TemperatureText(
        c.state == State::SensorError ? Decoders::kTemperatureError : c.raw, divisor);
}

QString TemperatureReading::FixedText(int channel) const
{
    const auto degrees = Degrees(channel);
    return degrees ? QString::number(*degrees, 'f', DecimalsOf(divisor)) : QString();
}

QString TemperatureReading::ResolutionText() const
{
    return divisor == 100 ? QStringLiteral("0.01°C") : QStringLiteral("0.1°C");
}
