#include "calibrationrecord.h"

TestRecord CalibrationRecord(TestRecord record,
                             const std::vector<Calibration::ChannelOutcome> &outcomes,
                             const QJsonObject &parameters)
{
    record.parameters = parameters;
    record.pass = true;
    for (const Calibration::ChannelOutcome &outcome : outcomes) {
        const Calibration::ChannelPlan &plan = outcome.plan;
        ChannelRecord channel;
        channel.channel = outcome.channel;
        if (plan.before.count > 0)
            channel.meanBefore = plan.before.Mean() / 100.0;
        channel.value =
            outcome.after ? std::optional(outcome.after->Mean() / 100.0) : channel.meanBefore;
        if (outcome.offsetAfter) {
            channel.offsetBefore = plan.oldOffset / 100.0;
            channel.offsetAfter = *outcome.offsetAfter / 100.0;
        }
        channel.pass = outcome.pass;
        record.pass = record.pass && outcome.pass;
        record.channels.push_back(channel);
    }
    return record;
}
