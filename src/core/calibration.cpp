/*
 * Offset calibration arithmetic in whole hundredths. Summarize reduces a channel's samples to a
 * count, sum, spread and error mark. Plan turns that summary and NewOffset into a new offset and
 * the first refusal that applies. Passes judges the readings taken after the write without
 * dividing, and RefusalText words a refusal.
 */
#include "calibration.h"

#include <algorithm>
#include <cstdlib>

namespace Calibration {

namespace {

QString Degrees(int64_t hundredths)
{
    // -150 gives "-1.50".
    return QString::number(static_cast<double>(hundredths) / 100.0, 'f', 2);
}

// n / d rounded to the nearest whole number, halves away from zero; d > 0.
int64_t RoundedQuotient(int64_t n, int64_t d)
{
    // C++ division truncates toward zero, so adding d in the sign of n rounds halves away from
    // zero: n=7, d=2 gives 16/4=4; n=-7 gives -16/4=-4; n=5, d=3 gives 13/6=2.
    const int64_t half = n >= 0 ? d : -d;
    return (2 * n + half) / (2 * d);
}

} // namespace

Summary Summarize(const Samples &samples)
{
    Summary summary;
    std::optional<int> lowest, highest;
    for (const std::optional<int> &sample : samples) {
        if (!sample) {
            // Error-mark samples are left out of count, sum and spread but flag the summary.
            summary.errorMark = true;
            continue;
        }
        ++summary.count;
        summary.sum += *sample;
        // value_or seeds lowest and highest with the first valid sample.
        lowest = std::min(lowest.value_or(*sample), *sample);
        highest = std::max(highest.value_or(*sample), *sample);
    }
    // With no valid samples, highest and lowest are empty, so the spread is set to 0 instead.
    summary.spread = summary.count > 0 ? *highest - *lowest : 0;
    return summary;
}

int64_t NewOffset(int oldOffset, int reference, const Summary &summary)
{
    if (summary.count == 0)
        return oldOffset;
    // reference × count − sum equals count × (reference − mean). Old 10, reference 2500, samples
    // 2490 and 2493: 5000 − 4983 = 17, and 17/2 = 8.5 rounds to 9, giving 19.
    return oldOffset +
           RoundedQuotient(static_cast<int64_t>(reference) * summary.count - summary.sum,
                           summary.count);
}

ChannelPlan Plan(const Samples &samples, int oldOffset, const Limits &limits)
{
    ChannelPlan plan;
    plan.before = Summarize(samples);
    plan.oldOffset = oldOffset;
    // No valid samples at all is refused like the error mark.
    if (plan.before.errorMark || plan.before.count == 0) {
        plan.newOffset = oldOffset;
        plan.refusal = Refusal::ErrorMark;
        return plan;
    }
    const int64_t offset = NewOffset(oldOffset, limits.reference, plan.before);
    // The clamp only keeps the int field meaningful; refusals are judged on the unclamped offset,
    // and only the first that applies is kept, in this order.
    plan.newOffset = static_cast<int>(std::clamp<int64_t>(offset, INT32_MIN, INT32_MAX));
    if (plan.before.spread > limits.tolerance)
        plan.refusal = Refusal::Unstable;
    else if (offset < kLowestOffset || offset > kHighestOffset)
        plan.refusal = Refusal::BeyondRegister;
    else if (std::abs(offset) > limits.maxOffset)
        plan.refusal = Refusal::BeyondLimit;
    return plan;
}

bool Passes(const Summary &after, const Limits &limits)
{
    if (after.errorMark || after.count == 0)
        return false;
    // The mean is compared without division. Tolerance 2, count 4, sum 10010, reference 2500: 10 >
    // 8, so it fails (mean 2502.5).
    const int64_t off = after.sum - static_cast<int64_t>(limits.reference) * after.count;
    return std::abs(off) <= static_cast<int64_t>(limits.tolerance) * after.count;
}

double Deviation(const Summary &after, const Limits &limits)
{
    return after.Mean() - limits.reference;
}

QString RefusalText(const ChannelPlan &plan, const Limits &limits)
{
    switch (plan.refusal) {
    case Refusal::None:
        return {};
    case Refusal::ErrorMark:
        return QStringLiteral("it shows the module's error mark (sensor open or shorted)");
    case Refusal::Unstable:
        return QStringLiteral("its readings spread over %1 °C, more than the tolerance of %2 °C: "
                              "the bath is not stable")
            .arg(Degrees(plan.before.spread), Degrees(limits.tolerance));
    case Refusal::BeyondRegister:
        return QStringLiteral("its new offset %1 °C does not fit the offset register (-327.68 to "
                              "327.67 °C)")
            .arg(Degrees(plan.newOffset));
    case Refusal::BeyondLimit:
        break;
    }
    // BeyondLimit falls through the switch to here.
    return QStringLiteral("its new offset %1 °C is beyond the largest allowed, ±%2 °C")
        .arg(Degrees(plan.newOffset), Degrees(limits.maxOffset));
}

} // namespace Calibration
