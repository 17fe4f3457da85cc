#pragma once
// Sampling of the small value curves some node parameters hold (an
// oscillator's custom waveform, scale over a particle's life): two parallel
// lists of point positions and values, both 0..1, turned into 256 samples
// with one of four interpolations. The parameter panel's curve widget keeps
// a `Value_Curve_State` per curve and resamples only when the points or the
// interpolation change.

#include "graph/node.hpp"

#include <array>
#include <cstdint>
#include <span>

namespace qui_value_curve {

inline constexpr size_t sample_count = 256;

struct Sample {
    double x = 0;
    double y = 0;
};

// The widget's state, zero on first use.
struct Value_Curve_State {
    int64_t selected = 0;  // the selected point, -1 for none
    // The curve at x = k / 255, both coordinates mapped from 0..1 to -1..1.
    std::array<Sample, sample_count> samples{};
    uint64_t hash = 0;  // of the points and interpolation the samples came from
};

// Rewrites `samples` from the points. The lists need not be sorted. The data
// comes from the node and is not trusted: coordinates are clamped to 0..1
// (not-a-number counts as 0), only as many points as the shorter list holds
// are used, and points sharing one position bound no segment of their own.
// Without any point every sample is 0. Left of the first point the curve
// holds the first point's value, right of the last point the last one's; an
// interpolation without a name gives 0 between them.
void update_curve_values(Value_Curve_State& state, std::span<const double> xs, std::span<const double> ys,
                         graph::Curve_Interpolation interpolation);

}  // namespace qui_value_curve
