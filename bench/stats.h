/*
 * Reduces timing samples to one line giving their minimum, median and maximum, each to one decimal
 * place, in the given unit, with the sample count.
 */
#pragma once

#include <QString>
#include <algorithm>
#include <vector>

// "min/median/max" of a set of samples.
inline QString Summary(std::vector<double> samples, const char *unit)
{
    // An empty set has no median to take, so it gets this text instead.
    if (samples.empty())
        return QStringLiteral("no samples");
    // The vector is taken by value, so sorting it leaves the caller's samples in their order.
    std::sort(samples.begin(), samples.end());
    // An odd count takes the middle sample; an even one averages the two middle ones, so {1, 2, 4,
    // 9} gives (2 + 4) / 2 = 3.
    const double median = samples.size() % 2
                              ? samples[samples.size() / 2]
                              : (samples[samples.size() / 2 - 1] + samples[samples.size() / 2]) / 2;
    return QStringLiteral("min %1 %4, median %2 %4, max %3 %4 (%5 samples)")
        .arg(samples.front(), 0, 'f', 1)
        .arg(median, 0, 'f', 1)
        .arg(samples.back(), 0, 'f', 1)
        .arg(QString::fromLatin1(unit))
        .arg(samples.size());
}
