#pragma once

#include "consolelink.h"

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

private:
    void ReadChannel(int index);
    void ReadAll();
    void ShowChannel(int index, const QByteArray &frame, int position, bool colourBand);
    int Divisor() const;
    // CH1's register in the resolution that "0.01度" selects.
    int FirstRegister() const;

    ConsoleLink &m_link;
    std::array<QLineEdit *, kChannels> m_boxes{};
    QCheckBox *m_tempHigh = nullptr;
};
