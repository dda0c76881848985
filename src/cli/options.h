#pragma once

#include "values.h"

#include "core/hostsystem.h"
#include "core/passband.h"

#include <QDateTime>
#include <iostream>

enum class Command {
    Ports,
    ReadTemperatures,
    ReadResistances,
    ReadBValues,
    ReadOffsets,
    ReadSettings,
    WriteBValue,
    WriteOffset,
    WriteAddress,
    WriteLine,
    Check,
    Calibrate,
    Records,
    Scan,
    Watch,
    RawRead,
    RawWrite,
};

// The line to the module and how to talk on it.
struct LineOptions {
    Checked<std::optional<PortChoice>> port;     // nothing: the console's port
    Checked<std::optional<int32_t>> baud;        // nothing: the console's rate, else 9600
    Checked<int> parity;                         // 0 none, 1 odd, 2 even
    Checked<int> stopBits;                       // 0: one, 1: two
    Checked<std::vector<int>> stations{{0}, {}}; // in turn; {0}: broadcast
    bool broadcast = false;                      // writes to station 0 allowed
    Checked<int> timeoutMs{1000, {}};
    Checked<int> retries{2, {}};
    bool timeoutGiven = false;
    bool retriesGiven = false;
};

// The command line, each value as what it means.
struct Options {
    Command command = Command::Ports;
    Checked<OutputFormat> format{OutputFormat::Table, {}};
    LineOptions line;

    bool fine = false;       // read temps, watch
    bool wide = false;       // read res
    Checked<int> channel;    // write b, write offset: 1 to 8, 0 for all
    Checked<uint16_t> word;  // write b, write offset
    QString wordText;        // write offset: the value as typed
    bool force = false;      // write b, write offset: beyond the plausible values
    Checked<int> newStation; // write address
    Checked<std::optional<SettingChange>> toBaud, toParity, toStop;
    bool follow = false;
    Checked<HundredthsBand> band{{PassBand::kLowHundredths, PassBand::kHighHundredths}, {}};
    Checked<std::vector<PortChoice>> scanPorts; // none: every port of the port map
    Checked<std::vector<int>> scanStations;     // none: one broadcast probe
    Checked<std::vector<int32_t>> scanRates{Values::DefaultScanRates(), {}};
    Checked<double> intervalSeconds{1.0, {}};
    Checked<int> count;       // 0: until stopped
    Checked<int> maxFailures; // watch: failed reads in a row that end it; 0: none do
    bool noReconnect = false; // watch: a lost line ends it
    QString csvPath;
    // --bom or --no-bom: a UTF-8 byte-order mark before the CSV the tool
    // writes; nothing: the console's rule for files (CsvFile::ByteOrderMarkFor),
    // none on standard output.
    std::optional<bool> byteOrderMark;
    bool byteOrderMarkTwice = false; // both given

    // raw read, raw write; --trace (every command).
    Checked<int> rawAddress;
    Checked<int> rawCount{1, {}};
    Checked<std::vector<uint16_t>> rawValues;
    bool trace = false;

    // calibrate; temperatures and offsets in hundredths.
    Checked<int> reference;
    Checked<std::vector<int>> calibrateChannels{{1, 2, 3, 4, 5, 6, 7, 8}, {}}; // ascending
    Checked<int> samples{10, {}};
    Checked<double> settleSeconds{0.0, {}};
    Checked<double> sampleIntervalSeconds{1.0, {}};
    Checked<int> tolerance{2, {}};
    Checked<int> maxOffset{1000, {}};
    bool dryRun = false;

    // The records of check and calibrate, and the records command.
    QString recordsUrl; // empty: the settings file's [Records] Url, else the default file
    QString serial;     // the operator's serial number of the module; empty: none
    // check, calibrate: one serial number per station of -a, in its order.
    Checked<QStringList> serials;
    // check, calibrate: who tests, and the reference thermometer's id and
    // certificate; empty: the settings file's [Calibration] Operator and
    // Reference.
    QString operatorName;
    QString referenceThermometer;
    bool requireRecord = false;
    Checked<std::optional<int>> moduleFilter;
    Checked<std::optional<QDateTime>> since;
    Checked<std::optional<QDateTime>> until;
    Checked<std::optional<bool>> verdictFilter; // pass: true
    Checked<QString> commandFilter;             // check, calibrate; empty: either
    QString hostFilter;                         // empty: any
    bool sync = false; // records: forward the spooled records instead of listing
    // records --certificate ID -o FILE.pdf: the certificate of one calibration.
    Checked<std::optional<int>> certificate;
    QString certificatePath;
};

// Parses argv with the tool's commands and their help, in the words of
// `system` (its ports, places and stop requests). Returns -1 when the
// command line is good and `options` filled; otherwise the exit code, with
// the help, or the first error, already printed.
int ParseCommandLine(int argc, const char *const argv[], Options &options,
                     std::ostream &out = std::cout, std::ostream &err = std::cerr,
                     HostSystem system = kHostSystem);
