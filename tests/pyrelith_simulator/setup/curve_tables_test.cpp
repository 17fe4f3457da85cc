// Baked curve and gradient tables.

#include "graph/color_nodes.hpp"
#include "pyrelith_simulator/setup/setup_curves.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {
namespace curve_tables_test {

using namespace pyrelith_simulator;
using I = graph::Curve_Interpolation;

Curve_Table bake(std::vector<double> positions, std::vector<double> values, I interpolation) {
    Curve_Table t{};
    t.fill(-1.0f);
    calculate_curve_values(positions, values, interpolation, t);
    return t;
}

TEST(Curve_Table, EmptyCurveIsTheRisingRampAndGrowsTheCallersKeys) {
    std::vector<double> positions, values;
    Curve_Table t{};
    calculate_curve_values(positions, values, I::Linear, t);
    for (int k = 0; k < 256; ++k) EXPECT_NEAR(t[k], k / 255.0f, 1e-6) << k;
    EXPECT_EQ(positions, (std::vector<double>{0, 1}));
    EXPECT_EQ(values, (std::vector<double>{0, 1}));
}

TEST(Curve_Table, ShapesOfEachInterpolation) {
    // A single key fills everything.
    for (float v : bake({0.5}, {0.3}, I::Cubic)) EXPECT_FLOAT_EQ(v, 0.3f);

    // Out of order keys are sorted; the caller's arrays are not.
    std::vector<double> positions{1.0, 0.0}, values{2.0, 4.0};
    Curve_Table t{};
    calculate_curve_values(positions, values, I::Linear, t);
    EXPECT_FLOAT_EQ(t[0], 4.0f);
    EXPECT_FLOAT_EQ(t[255], 2.0f);
    EXPECT_NEAR(t[51], 4.0f - 2.0f * 51 / 255.0f, 1e-5);
    EXPECT_EQ(positions, (std::vector<double>{1.0, 0.0}));

    // Constant holds each key up to the next.
    const Curve_Table step = bake({0.0, 0.5, 1.0}, {1.0, 2.0, 3.0}, I::Constant);
    EXPECT_FLOAT_EQ(step[100], 1.0f);
    EXPECT_FLOAT_EQ(step[127], 1.0f);
    EXPECT_FLOAT_EQ(step[128], 2.0f);
    EXPECT_FLOAT_EQ(step[254], 2.0f);
    EXPECT_FLOAT_EQ(step[255], 3.0f);

    // Cosine eases: a quarter of the way it has moved less than linear, half way exactly half.
    const Curve_Table eased = bake({0.0, 1.0}, {0.0, 1.0}, I::Cosine);
    EXPECT_LT(eased[64], 64 / 255.0f);
    EXPECT_NEAR(eased[128], (1 - std::cos(3.14159265358979 * 128 / 255.0)) / 2, 1e-6);

    // Catmull-Rom passes through the keys and stays smooth between them.
    const Curve_Table cubic = bake({0.0, 0.2, 0.6, 1.0}, {0.0, 1.0, 0.0, 1.0}, I::Cubic);
    EXPECT_FLOAT_EQ(cubic[51], 1.0f);
    EXPECT_NEAR(cubic[153], 0.0f, 1e-6);
    EXPECT_GT(cubic[102], 0.3f);
    EXPECT_LT(cubic[102], 1.0f);
}

TEST(Curve_Table, KeysOutsideTheUnitRangeStayInsideTheTable) {
    const Curve_Table t = bake({-0.5, 1.5}, {1.0, 3.0}, I::Linear);
    for (float v : t) {
        EXPECT_GE(v, 1.0f);
        EXPECT_LE(v, 3.0f);
    }
}

TEST(Gradient_Table, UnlinkedInputAndCacheByContent) {
    Gradient_Table scratch{};
    const auto& fallback = calculate_gradient_colors(nullptr, {0.1, 0.2, 0.3, 0.4}, scratch);
    for (const auto& c : fallback) EXPECT_EQ(c, (std::array<double, 4>{0.1, 0.2, 0.3, 0.4}));

    auto node = std::make_unique<graph::Node_Color_Gradient>();
    graph::Node_Info info;
    info.type = graph::type_of<graph::Node_Color_Gradient>();
    node->info = &info;
    node->color_gradient.color_space = color_gradient::Color_Space::RGB;
    node->color_gradient.keys = {{{0, 0, 0, 1}, 0.0}, {{1, 1, 1, 1}, 1.0}};
    const auto& first = calculate_gradient_colors(node.get(), {}, scratch);
    EXPECT_EQ(&first, &node->cached_colors);
    EXPECT_NEAR(first[255][0], 1.0, 1e-9);
    const uint64_t hash = node->cached_hash;

    // Unchanged content is not re-baked (a marker in the cache survives).
    node->cached_colors[7][0] = 42;
    calculate_gradient_colors(node.get(), {}, scratch);
    EXPECT_EQ(node->cached_colors[7][0], 42);

    // Editing a key rebuilds in the same call.
    node->color_gradient.keys[1].color = {1, 0, 0, 1};
    const auto& edited = calculate_gradient_colors(node.get(), {}, scratch);
    EXPECT_NE(node->cached_hash, hash);
    EXPECT_NE(edited[7][0], 42);
    EXPECT_NEAR(edited[255][1], 0.0, 1e-9);
}

}  // namespace curve_tables_test
}  // namespace
