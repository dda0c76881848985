#pragma once

#include "consolelink.h"
#include "core/temperaturereading.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QObject>
#include <array>

// The frame "实时温度(℃)": eight live temperatures, read one at a time or
// all together, at 0.1 °C or (with "0.01度" ticked) 0.01 °C.
class LiveTemperatures : public QObject, public DeviceGroup {
    Q_OBJECT

public:
    static constexpr int kChannels = 8;

    LiveTemperatures(QGroupBox *frame, ConsoleLink &link);
    bool Decode(int32_t code, const QByteArray &frame) override;

    // A click on "读取所有": through the window's request gate.
    void RequestReadAll();
    // 10 or 100: the resolution that "0.01度" selects now.
    int Divisor() const;
    // Ticks "0.01度" for 100, clears it for 10, and (`locked`) keeps the
    // user from changing it, or lets them again.
    void FixResolution(int divisor, bool locked);

signals:
    // Each read-all reply, decoded, after the boxes show it.
    void ReadingDecoded(const TemperatureReading &reading);

private:
    void ReadChannel(int index);
    void ReadAll();
    void ShowChannel(int index, const TemperatureReading &reading, bool colourBand);
    // CH1's register in the resolution that "0.01度" selects.
    int FirstRegister() const;

    ConsoleLink &m_link;
    std::array<QLineEdit *, kChannels> m_boxes{};
    QCheckBox *m_tempHigh = nullptr;
    // The resolution of the registers the last request asked for: a reply is
    // scaled by it, whatever "0.01度" says by the time it comes.
    int m_requestDivisor = 10;
};
