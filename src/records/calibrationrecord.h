#pragma once

#include "core/calibration.h"
#include "core/registers.h"
#include "testrecord.h"

#include <QJsonObject>
#include <array>
#include <optional>
#include <vector>

// How a calibration went beyond its outcomes: what the record needs for the
// readings, the deviations and the refusal texts, and how the run ended.
struct CalibrationCourse {
    // The limits the plans were made with; nothing: no deviation and no
    // refusal text is recorded.
    std::optional<Calibration::Limits> limits;
    // Each channel's readings, CH1 first, before and after the write, in the
    // order taken; empty where none were.
    std::array<Calibration::Samples, Registers::kChannels> before{};
    std::array<Calibration::Samples, Registers::kChannels> after{};
    // The write of the new offsets was sent: the module may hold them.
    bool written = false;
    enum class End {
        Finished,   // measured after the write, or refused, or not written
        LineFailed, // no reply, a damaged one, an exception, the line lost
        Stopped,    // a stop request (Ctrl-C, a signal, cancel)
    };
    End end = End::Finished;
};

// The verdict of a calibration record: "refused" when a chosen channel was
// refused and nothing written; once written, "interrupted" or "unverified"
// when the run did not finish, else "pass" when every channel passed, else
// "fail".
QString CalibrationVerdict(const std::vector<Calibration::ChannelOutcome> &outcomes,
                           const CalibrationCourse &course);

// The record of an offset calibration that was carried out, refused or
// ended after its write: `record` (who, where, which command) with the
// calibration's parameters, each chosen channel's readings, means, spreads,
// offsets (before, planned, as read back) and deviation, its refusal, and
// the verdict. The krt660 tool and the console keep the same.
TestRecord CalibrationRecord(TestRecord record,
                             const std::vector<Calibration::ChannelOutcome> &outcomes,
                             const QJsonObject &parameters, const CalibrationCourse &course);
// The same without the readings, deviations and refusal texts; written when
// any channel's offset was read back.
TestRecord CalibrationRecord(TestRecord record,
                             const std::vector<Calibration::ChannelOutcome> &outcomes,
                             const QJsonObject &parameters);
