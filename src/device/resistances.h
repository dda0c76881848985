#pragma once

#include "consolelink.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QObject>
#include <array>

// The frame "NTC阻值(Ω)": the resistance each channel measures, read one at
// a time or all together, from the 16-bit registers or (with "高阻值"
// ticked) the 32-bit register pairs.
class Resistances : public QObject, public DeviceGroup {
    Q_OBJECT

public:
    static constexpr int kChannels = 8;

    Resistances(QGroupBox *frame, ConsoleLink &link);
    bool Decode(int32_t code, const QByteArray &frame) override;

    // Request text after the station prefix for channel 1..8, or all (0).
    static QString RequestText(int channel, bool wide);

private:
    void ReadChannel(int index);
    void ReadAll();
    void ShowChannel(int index, const QByteArray &frame, int position, bool wide);

    ConsoleLink &m_link;
    std::array<QLineEdit *, kChannels> m_boxes{};
    QCheckBox *m_hRes = nullptr;
};
