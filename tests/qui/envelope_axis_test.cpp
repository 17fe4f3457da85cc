// The envelope preview's seconds axis: one tick a second for short
// envelopes, a bounded number of ticks for any length.

#include "qui/value_curve/envelope_axis.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
namespace envelope_axis_test {

using qui_value_curve::envelope_axis_ticks;

// The preview's duration for an envelope: at least 3 s, else attack, decay,
// a half-second hold and release.
double preview_duration(double attack, double decay, double release) {
    return std::max(3.0, attack + decay + 0.5 + release);
}

TEST(Envelope_Axis, TicksForShortAndLongEnvelopes) {
    struct Case {
        double duration;
        double step;
        int64_t count;
    } cases[] = {
        {preview_duration(0.5, 0.5, 0.5), 1, 4},  // 0 s to 3 s
        {preview_duration(2, 1, 4), 1, 8},        // 7.5 s: 0 s to 7 s
        {16, 1, 17},
        {16.5, 2, 9},
        {100, 10, 11},
        {preview_duration(1e9, 1, 1), 1e8, 11},  // 0 s to 1e9 s
        {0.25, 1, 1},
    };
    for (const Case& c : cases) {
        const auto ticks = envelope_axis_ticks(c.duration);
        EXPECT_EQ(ticks.step, c.step) << c.duration;
        EXPECT_EQ(ticks.count, c.count) << c.duration;
    }

    // Whatever the length: at most 17 ticks, the last one within the
    // preview and the next one past it.
    for (double duration = 0.5; duration < 1e300; duration *= 3.7) {
        const auto ticks = envelope_axis_ticks(duration);
        EXPECT_LE(ticks.count, 17) << duration;
        EXPECT_LE(ticks.step * double(ticks.count - 1), duration) << duration;
        EXPECT_GT(ticks.step * double(ticks.count), duration) << duration;
    }
    for (double edge : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 0.0,
                       -5.0, std::numeric_limits<double>::max()}) {
        const auto ticks = envelope_axis_ticks(edge);
        EXPECT_GE(ticks.count, 1) << edge;
        EXPECT_LE(ticks.count, 17) << edge;
    }
}

}  // namespace envelope_axis_test
}  // namespace
