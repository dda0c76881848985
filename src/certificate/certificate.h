#pragma once

#include "records/testrecord.h"

#include <QString>

// The calibration certificate of one module: one A4 page of PDF, drawn by
// Qt's own writer, with the record's module, serial, station and line,
// operator, reference thermometer and time, the channels before and after
// against the band (reference ± tolerance) with each verdict and the
// overall one, and a plot of the readings during the run. Its text is text
// (it can be extracted), in Chinese and English.
//
// Needs a QGuiApplication (fonts). The file at `pdfPath` is replaced whole
// or not at all. False, with the reason in `error`, for a record that is
// not a calibration or a file that cannot be written.
bool WriteCertificate(const TestRecord &record, const QString &pdfPath, QString *error);
