#pragma once

#include "records/testrecord.h"

#include <QRectF>
#include <optional>

class QPainter;

// The band a calibration aims for, in °C: reference ± tolerance.
struct CertificateBand {
    double low = 0;
    double high = 0;
};

// The readings of a calibration run in `area`: each channel's readings
// before the write, then after it, as one line per channel over the
// readings' order, the band as a shaded strip, the write as a dashed line,
// axes with their values and a legend. A missing reading breaks its line.
void DrawReadingsPlot(QPainter &painter, const QRectF &area, const TestRecord &record,
                      const std::optional<CertificateBand> &band);
