#pragma once

#include "core/calibration.h"
#include "testrecord.h"

#include <QJsonObject>
#include <vector>

// The record of an offset calibration that was carried out or refused:
// `record` (who, where, which command) with the calibration's parameters,
// each chosen channel's means and offsets, and the verdict, pass only when
// every channel passed. The krt660 tool and the console keep the same.
TestRecord CalibrationRecord(TestRecord record,
                             const std::vector<Calibration::ChannelOutcome> &outcomes,
                             const QJsonObject &parameters);
