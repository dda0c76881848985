#pragma once

#include "channelsettings.h"

// The frame "偏移值设置": each channel's offset correction, kept by the
// module in hundredths as a signed 16-bit number.
class OffsetCalibration : public ChannelSettings {
public:
    OffsetCalibration(QGroupBox *frame, ConsoleLink &link);
};
