/*
 * Derives shader-ready numbers from node settings; both range helpers divide only by a width that
 * held_width keeps away from zero.
 */
#include "pyrelith_simulator/uniform_types.hpp"

#include <cmath>

namespace pyrelith_simulator {

namespace {
constexpr float min_range_width = 1e-6f;

float held_width(float width) {
    if (std::fabs(width) >= min_range_width) return width;
    // Zero of either sign, and NaN, take the positive width.
    return width < 0 ? -min_range_width : min_range_width;
}
}  // namespace

Remap remap_from_range(float min, float max) {
    const float width = held_width(max - min);
    return {-min / width, 1.0f / width};
}

Remap translucency_ramp(bool active, float level, float width) {
    if (!active) return {10000.0f, 1.0f};
    const float w = held_width(width);
    // Centred on level: level 0.5, width 0.2 give start 0.4, slope 5.
    return {level - 0.5f * width, 1.0f / w};
}

// 0 gives 0, 100 gives 9.
float scattering_intensity_from_percent(float percent) { return std::pow(10.0f, percent / 100.0f) - 1.0f; }

f32x4 linear_color(f32x4 color) {
    return {std::pow(color[0], 2.2f), std::pow(color[1], 2.2f), std::pow(color[2], 2.2f), color[3]};
}

}  // namespace pyrelith_simulator
