/*
 * Turns a curve's control points into a fixed table of evenly spaced samples. The points are
 * clamped to 0..1 and sorted by position, then each pair of neighbours fills the samples between
 * them through the chosen interpolation. Samples outside the points hold the nearest end value,
 * and the finished table is rescaled to -1..1 on both axes.
 */
#include "qui/value_curve/value_curve.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

namespace qui_value_curve {

namespace {

constexpr int last_index = static_cast<int>(sample_count) - 1;

// NaN has to go before the sort, whose comparison needs a consistent order; std::clamp alone would
// let it through.
double unit(double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); }

// A sample index from a position already within 0..255.
int index_of(double scaled) { return std::clamp(static_cast<int>(scaled), 0, last_index); }

double interpolate(graph::Curve_Interpolation interpolation, double p0, double p1, double p2, double p3, double t) {
    switch (interpolation) {
        case graph::Curve_Interpolation::Constant: return p1;
        case graph::Curve_Interpolation::Linear: return p1 * (1 - t) + p2 * t;
        case graph::Curve_Interpolation::Cosine: {
            // Eases in and out of both points: t = 0.25 gives m of about 0.146, t = 0.5 gives 0.5.
            const double m = (1 - std::cos(t * std::numbers::pi)) * 0.5;
            return p1 * (1 - m) + p2 * m;
        }
        case graph::Curve_Interpolation::Cubic: {
            // Catmull-Rom through p1 and p2.
            const double a = -0.5 * p0 + 1.5 * p1 - 1.5 * p2 + 0.5 * p3;
            const double b = p0 - 2.5 * p1 + 2 * p2 - 0.5 * p3;
            const double c = -0.5 * p0 + 0.5 * p2;
            return p1 + c * t + b * t * t + a * t * t * t;
        }
    }
    return 0;
}

}  // namespace

void update_curve_values(Value_Curve_State& state, std::span<const double> xs, std::span<const double> ys,
                         graph::Curve_Interpolation interpolation) {
    const size_t n = std::min(xs.size(), ys.size());
    std::vector<std::pair<double, double>> points(n);
    for (size_t i = 0; i < n; ++i) points[i] = {unit(xs[i]), unit(ys[i])};
    std::sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    // Without points the values stay 0, so the samples form a flat line at -1.
    std::array<double, sample_count> values{};
    if (n > 0) {
        // Points at 0.25 and 0.75 give 63 and 192: samples 0..63 and 192..255 are held, 64..191
        // interpolated.
        const int first = index_of(std::floor(points.front().first * last_index));
        const int last = index_of(std::ceil(points.back().first * last_index));
        for (int k = 0; k <= first; ++k) values[size_t(k)] = points.front().second;
        for (size_t i = 0; i + 1 < n; ++i) {
            const double x1 = points[i].first, x2 = points[i + 1].first;
            // Also keeps the division for t below from being by zero.
            if (!(x2 > x1)) continue;  // two points at one position
            const double p1 = points[i].second, p2 = points[i + 1].second;
            // An end segment has no outer neighbour, so its own end point stands in.
            const double p0 = i > 0 ? points[i - 1].second : p1;
            const double p3 = i + 2 < n ? points[i + 2].second : p2;
            // A sample exactly on a shared point is written by both segments; the later one wins,
            // with t = 0.
            const int from = std::max(index_of(std::ceil(x1 * last_index)), first + 1);
            const int to = std::min(index_of(std::floor(x2 * last_index)), last - 1);
            for (int k = from; k <= to; ++k) {
                const double t = (double(k) / last_index - x1) / (x2 - x1);
                values[size_t(k)] = interpolate(interpolation, p0, p1, p2, p3, t);
            }
        }
        for (int k = last; k <= last_index; ++k) values[size_t(k)] = points.back().second;
    }
    for (size_t k = 0; k < sample_count; ++k)
        state.samples[k] = {2 * (double(k) / last_index) - 1, 2 * values[k] - 1};
}

}  // namespace qui_value_curve
