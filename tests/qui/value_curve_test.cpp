// Value-curve sampling: the interpolations on hand-worked points, and points
// as a node may hold them after a bad file or a bad edit.

#include "qui/value_curve/value_curve.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace {
namespace value_curve_test {

using graph::Curve_Interpolation;
using qui_value_curve::Value_Curve_State;

// The value (0..1) of sample k.
double value_at(const Value_Curve_State& s, size_t k) { return (s.samples[k].y + 1) / 2; }

Value_Curve_State sampled(std::vector<double> xs, std::vector<double> ys, Curve_Interpolation interpolation) {
    Value_Curve_State s;
    qui_value_curve::update_curve_values(s, xs, ys, interpolation);
    return s;
}

TEST(Value_Curve, InterpolationsOnHandWorkedPoints) {
    // A straight line from (0, 0) to (1, 1): both coordinates k/255, mapped.
    const Value_Curve_State line = sampled({0, 1}, {0, 1}, Curve_Interpolation::Linear);
    for (size_t k = 0; k < 256; ++k) {
        EXPECT_NEAR(line.samples[k].x, 2.0 * k / 255 - 1, 1e-12) << k;
        EXPECT_NEAR(line.samples[k].y, 2.0 * k / 255 - 1, 1e-12) << k;
    }

    // One point: its value everywhere.
    const Value_Curve_State single = sampled({0.5}, {0.3}, Curve_Interpolation::Cubic);
    for (size_t k = 0; k < 256; ++k) EXPECT_NEAR(single.samples[k].y, -0.4, 1e-12) << k;

    // Flat up to the first point, then the segment; the last sample is the last point.
    const Value_Curve_State late = sampled({0.2, 1}, {0, 1}, Curve_Interpolation::Linear);
    for (size_t k = 0; k <= 51; ++k) EXPECT_EQ(late.samples[k].y, -1) << k;
    EXPECT_GT(late.samples[52].y, -1);
    EXPECT_EQ(late.samples[255].y, 1);

    // Constant holds the left point's value up to the next point.
    const Value_Curve_State steps = sampled({0, 0.5, 1}, {0.25, 0.75, 1}, Curve_Interpolation::Constant);
    EXPECT_NEAR(value_at(steps, 100), 0.25, 1e-12);
    EXPECT_NEAR(value_at(steps, 200), 0.75, 1e-12);

    // Cosine eases: half way at the middle, slower than the line near the ends.
    const Value_Curve_State ease = sampled({0, 102.0 / 255}, {0, 1}, Curve_Interpolation::Cosine);
    EXPECT_NEAR(value_at(ease, 51), 0.5, 1e-12);
    EXPECT_NEAR(value_at(ease, 10), (1 - std::cos(std::numbers::pi * 10 / 102)) / 2, 1e-12);
    EXPECT_LT(value_at(ease, 10), 10.0 / 102);

    // Catmull-Rom with three points: at the middle of each segment, worked
    // by hand with the end value standing in for the missing neighbour
    // (0.2 before the first point, 0.4 after the last).
    const Value_Curve_State cubic = sampled({0, 102.0 / 255, 204.0 / 255}, {0.2, 1, 0.4}, Curve_Interpolation::Cubic);
    EXPECT_NEAR(value_at(cubic, 51), 0.6375, 1e-12);
    EXPECT_NEAR(value_at(cubic, 153), 0.75, 1e-12);
    EXPECT_NEAR(value_at(cubic, 102), 1, 1e-12);  // through the inner point
    EXPECT_NEAR(value_at(cubic, 230), 0.4, 1e-12);

    // An interpolation without a name gives 0 between the points.
    const Value_Curve_State unnamed = sampled({0, 1}, {0.5, 0.5}, static_cast<Curve_Interpolation>(9));
    EXPECT_EQ(value_at(unnamed, 0), 0.5);
    EXPECT_EQ(value_at(unnamed, 128), 0);
    EXPECT_EQ(value_at(unnamed, 255), 0.5);
}

TEST(Value_Curve, HostilePointsSampleLikeTheirSoundCounterparts) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::vector<double> xs, ys;
        // The sound points the curve must sample like.
        std::vector<double> sound_xs, sound_ys;
    } cases[] = {
        {"NaN position", {nan, 1}, {0.5, 1}, {0, 1}, {0.5, 1}},
        {"NaN value", {0, 1}, {nan, 1}, {0, 1}, {0, 1}},
        {"huge and negative positions", {-1e9, 1e9}, {0.2, 0.8}, {0, 1}, {0.2, 0.8}},
        {"huge values", {0, 0.5, 1}, {1e9, -1e9, inf}, {0, 0.5, 1}, {1, 0, 1}},
        {"more positions than values", {0, 0.25, 0.5, 1}, {0.1, 0.9}, {0, 0.25}, {0.1, 0.9}},
        {"more values than positions", {0.75}, {0.3, 0.6, 0.9}, {0.75}, {0.3}},
        {"no values", {0, 1}, {}, {}, {}},
        {"no points", {}, {}, {}, {}},
        {"unsorted", {1, 0, 0.5}, {1, 0, 0.25}, {0, 0.5, 1}, {0, 0.25, 1}},
        {"everything wrong", {nan, 1e9, 0.5, -inf}, {1e9, nan, 0.5}, {0, 1, 0.5}, {1, 0, 0.5}},
    };
    for (Curve_Interpolation interpolation : {Curve_Interpolation::Constant, Curve_Interpolation::Linear,
                                              Curve_Interpolation::Cosine, Curve_Interpolation::Cubic}) {
        for (const Case& c : cases) {
            const std::string at = std::string(c.name) + " / " + std::to_string(int(interpolation));
            Value_Curve_State s;
            s.samples.fill({nan, nan});
            qui_value_curve::update_curve_values(s, c.xs, c.ys, interpolation);
            const Value_Curve_State expected = sampled(c.sound_xs, c.sound_ys, interpolation);
            for (size_t k = 0; k < 256; ++k) {
                ASSERT_TRUE(std::isfinite(s.samples[k].y)) << at << " k=" << k;
                // Ties between equal positions may sort either way; the cases
                // above have none among their sound points.
                EXPECT_EQ(s.samples[k].x, expected.samples[k].x) << at << " k=" << k;
                EXPECT_NEAR(s.samples[k].y, expected.samples[k].y, 1e-12) << at << " k=" << k;
            }
        }
    }
    // Without any point the curve is 0 everywhere.
    EXPECT_EQ(sampled({}, {}, Curve_Interpolation::Linear).samples[200].y, -1);
}

TEST(Value_Curve, PointsSharingAPositionBoundNoSegment) {
    // Two points on the sample index 153 (x = 0.6) and a third beyond: the
    // zero-width segment between the twins would divide 0 by 0.
    for (Curve_Interpolation interpolation : {Curve_Interpolation::Linear, Curve_Interpolation::Cubic}) {
        const Value_Curve_State s = sampled({0, 0.6, 0.6, 1}, {0, 0.3, 0.9, 1}, interpolation);
        for (size_t k = 0; k < 256; ++k) ASSERT_TRUE(std::isfinite(s.samples[k].y)) << k;
        // The sample on the twins is the value of one of them.
        const double v = value_at(s, 153);
        EXPECT_TRUE(std::abs(v - 0.3) < 1e-12 || std::abs(v - 0.9) < 1e-12) << v;
        // So is a curve of nothing but twins.
        const Value_Curve_State twins = sampled({0.6, 0.6}, {0.3, 0.9}, interpolation);
        for (size_t k = 0; k < 256; ++k) ASSERT_TRUE(std::isfinite(twins.samples[k].y)) << k;
    }
}

}  // namespace value_curve_test
}  // namespace
