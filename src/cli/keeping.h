#pragma once

#include "moduleline.h"
#include "options.h"
#include "runner.h"

#include "records/recordstore.h"

#include <optional>

// The records database chosen: `given` (--records), else the console's
// settings file's [Records] Url, else the default file. Nothing, with the
// reason (the URL's password masked), when the URL does not parse.
std::optional<RecordsUrl> ChosenRecordsUrl(const QString &given, QString *error);

// What forwarding the spool came to: how many went to `url`, or why none.
QString SpoolForwarded(const std::optional<int> &forwarded, const RecordsUrl &url,
                       const QString &reason);

// The record that check and calibrate keep of each station they test: what
// it holds beyond their result (host, port, station, the module's random
// number, the operator's serial) and what is said when it cannot be kept.
// A record that is not kept leaves the command's result and exit code as
// they are, unless --require-record makes it an error (exit 8).
class RecordKeeping {
public:
    RecordKeeping(const Options &options, Runner &runner);

    // Before anything is sent to the module: a records choice (--records or
    // the settings file's [Records] Url) that does not parse is refused
    // (Usage), so that no record is lost to it; the operator and reference
    // thermometer left out are taken from the settings file's [Calibration]
    // Operator and Reference, and refused (Usage) when they are not one line
    // of plain text there; with --require-record the database must open
    // (else RecordNotKept). Done, or the code with the reason told.
    int Prepare();
    // A record of `command` at the runner's port and station, its time now,
    // with the station's serial number, the operator and the reference.
    TestRecord Start(const QString &command, std::optional<int> module) const;
    // Appends the record: Done, or, when it cannot be kept, RecordNotKept
    // with --require-record and Done without, the reason told either way.
    int Keep(TestRecord record);

private:
    std::unique_ptr<RecordStore> Open(QString *error) const;
    int NotKept(const QString &reason);
    int TakeFromSettings(QString &value, const QString &key, const char *option);
    QString SerialOfStation(int station) const;

    const Options &m_options;
    Runner &m_runner;
    QString m_operator;
    QString m_reference;
};

// The module's random number (register 0x21), which tells modules apart,
// from a read of the settings block. Nothing, with the failure reported in
// `exitCode`, when the read fails; `answer` is how it went.
std::optional<int> ReadModuleNumber(Runner &runner, ModuleLine &line, ExchangeResult &answer,
                                    int &exitCode);
