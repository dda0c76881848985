#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <optional>
#include <vector>

// One test of a module as the records database keeps it: who tested what,
// where, with which parameters, and what came out. Temperatures and offsets
// in degrees Celsius.
struct ChannelRecord {
    int channel = 1; // 1 to 8
    // check: the temperature; calibrate: the mean after, or before where
    // nothing was written. Nothing: the module's error mark.
    std::optional<double> value;
    std::optional<double> meanBefore;   // calibrate
    std::optional<double> offsetBefore; // calibrate, where it wrote
    std::optional<double> offsetAfter;  // calibrate, as read back
    std::optional<bool> pass;
    // calibrate: the offset planned (and sent, once the write went out),
    // the spreads of the readings before and after, the mean after's
    // deviation from the reference, and why the channel was refused.
    std::optional<double> offsetPlanned;
    std::optional<double> spreadBefore;
    std::optional<double> spreadAfter;
    std::optional<double> deviation;
    QString refusal; // empty: not refused
    // calibrate: each reading before and after the write, in the order
    // taken; nothing: the module's error mark.
    std::vector<std::optional<double>> readingsBefore;
    std::vector<std::optional<double>> readingsAfter;
};

struct TestRecord {
    std::optional<qint64> id; // given by the database
    QString time;             // local time with its offset, as every record of the tool
    QString timeUtc;          // "2026-12-13T06:03:04.620Z": sorts and compares as text
    QString host;
    QString port;
    int station = 0;
    std::optional<int> module; // the module's random number (register 0x21)
    QString serial;            // the operator's; empty: none given
    QString operatorName;      // who ran the test; empty: not given
    QString reference;         // the reference thermometer's id and certificate; free text
    QString command;           // "check", "calibrate"
    QJsonObject parameters;
    bool pass = false;
    // pass, fail, refused (calibrate: nothing written), and once a write has
    // gone out and what the module holds was not confirmed: interrupted (the
    // run was ended) or unverified (the line failed). Empty: pass or fail by
    // `pass`.
    QString verdict;
    std::vector<ChannelRecord> channels;
    // Tells the record apart wherever it is kept: a record forwarded twice
    // (from the spool) is kept once. Empty: none.
    QString uid;

    // Sets time and timeUtc.
    void SetTime(const QDateTime &when);
    // An offset calibration: krt660's ("calibrate") or the console's
    // ("console calibrate").
    bool IsCalibration() const
    {
        return command == QLatin1String("calibrate") ||
               command == QLatin1String("console calibrate");
    }
};

// Which records to list; every part optional.
struct RecordFilter {
    std::optional<int> module;
    QString serial; // empty: any
    std::optional<QDateTime> since;
    std::optional<bool> pass;
    std::optional<qint64> id;
    std::optional<QDateTime> until; // inclusive
    QString command;                // empty: any
    QString host;                   // empty: any
};
