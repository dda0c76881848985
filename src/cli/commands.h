#pragma once

#include "options.h"
#include "report.h"
#include "runner.h"

#include "core/registers.h"
#include "core/temperaturereading.h"

#include <QByteArray>
#include <QJsonObject>
#include <memory>

class QCoreApplication;

// The commands. Each checks nothing the command line has already checked,
// prints its result and gives the exit code.
int RunPorts(Runner &runner);
// temps, res, b, offsets, settings.
int RunRead(Runner &runner, const Options &options);
// b, offset, address, line.
int RunWrite(Runner &runner, const Options &options);
int RunCheck(Runner &runner, const Options &options);
int RunCalibrate(Runner &runner, const Options &options);
// Lists the records of check and calibrate; talks to no module.
int RunRecords(Runner &runner, const Options &options);
// records --certificate: writes one calibration's certificate.
int RunCertificate(Runner &runner, const Options &options);
// The application object of records --certificate: a QGuiApplication from
// the certificate's module where it loads, else a QCoreApplication (and
// RunCertificate says why it cannot write).
std::unique_ptr<QCoreApplication> CertificateApplication();
int RunScan(Runner &runner, const Options &options);
int RunWatch(Runner &runner, const Options &options);
// raw read, raw write: registers by address.
int RunRaw(Runner &runner, const Options &options);

// The settings block: station address to parity.
constexpr int kSettingsFirst = Registers::kStationAddress;
constexpr int kSettingsCount = Registers::kParityCode - Registers::kStationAddress + 1;
// The settings block's reply as a result: `record` (a header) followed by
// the settings under SettingKeys().
Result SettingsResult(Record record, const QByteArray &frame);
QStringList SettingKeys();
