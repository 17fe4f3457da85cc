/*
 * Bakes value curves and colour gradients into tables of 256 entries. A curve is computed afresh
 * on each call: its keys are sorted in a copy, the ends are held flat, and the entries between are
 * interpolated segment by segment. A gradient is baked only when a hash over its colour space and
 * keys differs from the one kept in its node, so the node itself carries the cached table between
 * calls.
 */
#include "pyrelith_simulator/setup/setup_curves.hpp"

#include "color_gradient/color_gradient.hpp"
#include "graph/color_nodes.hpp"
#include "pyrelith_simulator/gpu/settings_hash.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace pyrelith_simulator {

namespace {
// Clamped before the cast, because converting a double that does not fit in int is undefined.
int table_index(double x) { return static_cast<int>(std::clamp(x, 0.0, 255.0)); }
}  // namespace

void calculate_curve_values(std::vector<double>& positions, std::vector<double>& values,
                            graph::Curve_Interpolation interpolation, Curve_Table& out) {
    if (positions.empty()) {
        positions = {0.0, 1.0};
        values = {0.0, 1.0};
    }
    std::vector<std::pair<double, double>> keys;
    // Surplus positions or values without a partner are ignored. Positions with no values at all
    // leave no keys and give a table of zeros.
    const size_t count = std::min(positions.size(), values.size());
    keys.reserve(count);
    for (size_t i = 0; i < count; ++i) keys.emplace_back(positions[i], values[i]);
    if (keys.empty()) {
        out.fill(0.0f);
        return;
    }
    // A stable sort keeps keys at the same position in the caller's order, so a hard step made of
    // two such keys keeps its direction.
    std::stable_sort(keys.begin(), keys.end(), [](const auto& x, const auto& y) { return x.first < y.first; });

    // Entries up to `a` hold the first value and entries from `b` on the last. Keys at 0.1 and 0.9
    // give 25.5 and 229.5, so a = 25, b = 230, and the segments fill 26 to 229.
    const int a = table_index(std::floor(keys.front().first * 255));
    const int b = table_index(std::ceil(keys.back().first * 255));
    for (int k = 0; k <= a; ++k) out[static_cast<size_t>(k)] = static_cast<float>(keys.front().second);

    for (size_t i = 0; i + 1 < keys.size(); ++i) {
        const double p0 = keys[i].first, p1 = keys[i + 1].first;
        const double v0 = keys[i].second, v1 = keys[i + 1].second;
        // The cubic case needs a neighbour on each side; at either end of the curve the segment's
        // own end value is repeated instead.
        const double vm = i > 0 ? keys[i - 1].second : v0;
        const double v2 = i + 2 < keys.size() ? keys[i + 2].second : v1;
        const int first = std::max(table_index(std::ceil(p0 * 255)), a + 1);
        const int last = std::min(b - 1, table_index(std::floor(p1 * 255)));
        for (int k = first; k <= last; ++k) {
            const double x = (k / 255.0 - p0) / (p1 - p0);
            double v = 0;
            switch (interpolation) {
                case graph::Curve_Interpolation::Constant: v = v0; break;
                case graph::Curve_Interpolation::Linear: v = v0 * (1 - x) + v1 * x; break;
                case graph::Curve_Interpolation::Cosine: {
                    const double s = (1 - std::cos(std::numbers::pi * x)) / 2;
                    v = v0 * (1 - s) + v1 * s;
                    break;
                }
                case graph::Curve_Interpolation::Cubic:
                    // A Catmull-Rom segment: it gives exactly v0 at x = 0 and v1 at x = 1, so
                    // neighbouring segments meet at their shared key.
                    v = v0 + 0.5 * (v1 - vm) * x + (2 * v1 + vm - 2.5 * v0 - 0.5 * v2) * x * x +
                        (1.5 * v0 - 0.5 * vm - 1.5 * v1 + 0.5 * v2) * x * x * x;
                    break;
                default: v = 0; break;
            }
            out[static_cast<size_t>(k)] = static_cast<float>(v);
        }
    }
    // Runs last, so the last key wins where the two flat ends meet, as when all keys lie beyond 1
    // and both `a` and `b` are 255.
    for (int k = b; k <= 255; ++k) out[static_cast<size_t>(k)] = static_cast<float>(keys.back().second);
}

// The reference points into the node's cache or into `scratch`, so it is good only while that
// storage lives and is not refilled.
const Gradient_Table& calculate_gradient_colors(graph::Node* node, const std::array<double, 4>& default_color,
                                                Gradient_Table& scratch) {
    auto* gradient_node = graph::node_cast<graph::Node_Color_Gradient>(node);
    if (!gradient_node) {
        scratch.fill(default_color);
        return scratch;
    }
    const color_gradient::Color_Gradient& gradient = gradient_node->color_gradient;
    // Whatever changes the baked colours has to be folded in here; a new gradient setting left out
    // would keep serving the old table.
    uint64_t hash = fnv1_offset_basis;
    const auto space = static_cast<uint8_t>(gradient.color_space);
    fnv1_fold_bytes(hash, &space, 1);
    for (const color_gradient::Key& key : gradient.keys) {
        fnv1_fold_bytes(hash, key.color.data(), sizeof key.color);
        fnv1_fold_bytes(hash, &key.position, sizeof key.position);
    }
    if (hash != gradient_node->cached_hash) {
        color_gradient::calculate_gradient_colors(gradient, gradient_node->cached_colors);
        gradient_node->cached_hash = hash;
    }
    return gradient_node->cached_colors;
}

}  // namespace pyrelith_simulator
