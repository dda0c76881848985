/*
 * Turns calibration outcomes into a TestRecord. CalibrationVerdict settles the overall word from
 * the course and the outcomes, and ChannelOf turns each outcome into a ChannelRecord whose values
 * are converted from hundredths of a degree into degrees. The four-argument CalibrationRecord
 * combines the two. The three-argument one builds a default course and marks it written when any
 * outcome has a read-back offset.
 */
#include "calibrationrecord.h"

#include <algorithm>

namespace {

// Samples, means, spreads and offsets come in hundredths of a degree, so a stored 2513 becomes
// 25.13.
constexpr double kHundredths = 100.0;

std::vector<std::optional<double>> Degrees(const Calibration::Samples &samples)
{
    std::vector<std::optional<double>> degrees;
    degrees.reserve(samples.size());
    for (const std::optional<int> &sample : samples)
        degrees.push_back(sample ? std::optional<double>(*sample / kHundredths) : std::nullopt);
    return degrees;
}

std::optional<double> MeanOf(const Calibration::Summary &summary)
{
    // A summary with no samples has no mean, so the record gets no value instead of a division
    // result.
    return summary.count > 0 ? std::optional<double>(summary.Mean() / kHundredths) : std::nullopt;
}

ChannelRecord ChannelOf(const Calibration::ChannelOutcome &outcome, const CalibrationCourse &course)
{
    const Calibration::ChannelPlan &plan = outcome.plan;
    // Channels are numbered from 1, and the sample lists are indexed from 0 with at(), which
    // throws when a list lacks this channel's index.
    const auto at = static_cast<size_t>(outcome.channel - 1);
    ChannelRecord channel;
    channel.channel = outcome.channel;
    channel.meanBefore = MeanOf(plan.before);
    if (plan.before.count > 0)
        channel.spreadBefore = plan.before.spread / kHundredths;
    channel.offsetBefore = plan.oldOffset / kHundredths;
    // With the error mark there is no plan to speak of.
    if (plan.refusal != Calibration::Refusal::ErrorMark)
        channel.offsetPlanned = plan.newOffset / kHundredths;
    if (outcome.offsetAfter)
        channel.offsetAfter = *outcome.offsetAfter / kHundredths;
    // The value starts as the mean before and is replaced by the mean after once readings after
    // the write exist.
    channel.value = channel.meanBefore;
    if (outcome.after && outcome.after->count > 0) {
        channel.value = MeanOf(*outcome.after);
        channel.spreadAfter = outcome.after->spread / kHundredths;
        if (course.limits)
            channel.deviation =
                Calibration::Deviation(*outcome.after, *course.limits) / kHundredths;
    }
    // Without limits there is no refusal text and no deviation.
    if (course.limits)
        channel.refusal = Calibration::RefusalText(plan, *course.limits);
    // Written and not measured after: whether it passes is not known.
    if (!course.written || course.end == CalibrationCourse::End::Finished)
        channel.pass = outcome.pass;
    channel.readingsBefore = Degrees(course.before.at(at));
    channel.readingsAfter = Degrees(course.after.at(at));
    return channel;
}

} // namespace

QString CalibrationVerdict(const std::vector<Calibration::ChannelOutcome> &outcomes,
                           const CalibrationCourse &course)
{
    // These checks come first, so a written course that was stopped or lost the line is never
    // reported as refused, passed or failed.
    if (course.written && course.end == CalibrationCourse::End::Stopped)
        return QStringLiteral("interrupted");
    if (course.written && course.end == CalibrationCourse::End::LineFailed)
        return QStringLiteral("unverified");
    const bool refused = std::any_of(outcomes.begin(), outcomes.end(), [](const auto &outcome) {
        return outcome.plan.refusal != Calibration::Refusal::None;
    });
    // A refusal decides the verdict only when nothing was written; once offsets were written, the
    // pass flags decide.
    if (refused && !course.written)
        return QStringLiteral("refused");
    // An empty outcome list never passes and gives "fail".
    const bool passed =
        !outcomes.empty() && std::all_of(outcomes.begin(), outcomes.end(),
                                         [](const auto &outcome) { return outcome.pass; });
    return passed ? QStringLiteral("pass") : QStringLiteral("fail");
}

TestRecord CalibrationRecord(TestRecord record,
                             const std::vector<Calibration::ChannelOutcome> &outcomes,
                             const QJsonObject &parameters, const CalibrationCourse &course)
{
    record.parameters = parameters;
    record.verdict = CalibrationVerdict(outcomes, course);
    // The record passes only on the "pass" verdict; every other verdict leaves it false.
    record.pass = record.verdict == QLatin1String("pass");
    for (const Calibration::ChannelOutcome &outcome : outcomes)
        record.channels.push_back(ChannelOf(outcome, course));
    return record;
}

TestRecord CalibrationRecord(TestRecord record,
                             const std::vector<Calibration::ChannelOutcome> &outcomes,
                             const QJsonObject &parameters)
{
    CalibrationCourse course;
    // Only the written flag is set here, inferred from a read-back offset on any channel; the rest
    // of the course keeps its defaults.
    course.written = std::any_of(outcomes.begin(), outcomes.end(), [](const auto &outcome) {
        return outcome.offsetAfter.has_value();
    });
    return CalibrationRecord(std::move(record), outcomes, parameters, course);
}
