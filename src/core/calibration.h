#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

// Offset calibration against a reference bath, as pure arithmetic over the
// readings, shared by the krt660 tool and the console. All temperatures
// and offsets are in hundredths of a degree, as the module's 0.01 °C
// registers and its offset registers hold them: the module shows its
// sensor's value plus the channel's offset, so the offset that makes a
// channel read the reference is the old one plus (reference − mean).
namespace Calibration {

// The offset register's range (signed 16-bit hundredths).
constexpr int kLowestOffset = -32768;
constexpr int kHighestOffset = 32767;

// What a calibration may do, in hundredths.
struct Limits {
    int reference = 2500;
    int tolerance = 2;    // largest spread of a stable channel, largest deviation of a pass
    int maxOffset = 1000; // largest new offset either way
};

// The readings of one channel, taken in turn; nothing where the module
// showed its error mark.
using Samples = std::vector<std::optional<int>>;

// A channel's readings summed up. The mean is sum / count, kept as both so
// that comparisons stay exact.
struct Summary {
    int count = 0;
    int64_t sum = 0;
    int spread = 0;         // highest − lowest reading
    bool errorMark = false; // some reading was the module's error mark
    double Mean() const { return count > 0 ? static_cast<double>(sum) / count : 0.0; }
};

Summary Summarize(const Samples &samples);

// Why a channel is not calibrated.
enum class Refusal {
    None,
    ErrorMark,      // the sensor is open or shorted
    Unstable,       // the readings spread more than the tolerance
    BeyondLimit,    // the new offset lies beyond ±maxOffset
    BeyondRegister, // the new offset does not fit the register
};

// One channel's calibration, planned from its readings and its offset.
struct ChannelPlan {
    Summary before;
    int oldOffset = 0;
    int newOffset = 0; // meaningless while the channel has the error mark
    Refusal refusal = Refusal::None;
};

// One channel's calibration from its plan to its verdict.
struct ChannelOutcome {
    int channel = 1; // 1 to 8
    ChannelPlan plan;
    std::optional<int> offsetAfter; // as read back
    std::optional<Summary> after;   // the readings after the write
    // The readings after lie within the tolerance and the module holds the
    // offset written.
    bool pass = false;
};

// old + (reference − mean), the correction rounded to a whole hundredth
// (halves away from zero).
int64_t NewOffset(int oldOffset, int reference, const Summary &summary);
ChannelPlan Plan(const Samples &samples, int oldOffset, const Limits &limits);

// |mean − reference| ≤ tolerance, exactly; never with the error mark or
// without readings.
bool Passes(const Summary &after, const Limits &limits);
// mean − reference.
double Deviation(const Summary &after, const Limits &limits);

// Why a plan is refused, in English ("the readings spread over 0.05 °C, more
// than the tolerance of 0.02 °C: the bath is not stable"); empty when it is
// not.
QString RefusalText(const ChannelPlan &plan, const Limits &limits);

} // namespace Calibration
