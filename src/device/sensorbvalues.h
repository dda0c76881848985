#pragma once

#include "channelsettings.h"

// The frame "传感器B值设置": the B value of each channel's thermistor,
// written as a signed 16-bit number and read back unsigned.
class SensorBValues : public ChannelSettings {
public:
    SensorBValues(QGroupBox *frame, ConsoleLink &link);
};
