/*
 * Derives remap pairs, scattering strength and linear colour for the render blocks, and overwrites
 * ray-march fields in place for a frame or six-point capture.
 */
#include "pyrelith_simulator/gpu/uniform_types.hpp"

#include <cmath>

namespace pyrelith_simulator {

namespace {
constexpr float min_range_width = 1e-6f;

float held_width(float width) {
    if (std::fabs(width) >= min_range_width) return width;
    return width < 0 ? -min_range_width : min_range_width;
}
}  // namespace

Remap remap_from_range(float min, float max) {
    const float width = held_width(max - min);
    // The range 2..6 has width 4, so offset -0.5 and scale 0.25 take 4 to 0.5.
    return {-min / width, 1.0f / width};
}

Remap translucency_ramp(bool active, float level, float width) {
    if (!active) return {10000.0f, 1.0f};
    const float w = held_width(width);
    // Centred on `level`: level 0.5 with width 0.2 starts at 0.4 with slope 5.
    return {level - 0.5f * width, 1.0f / w};
}

// 0 percent gives 0, 100 percent gives 9.
float scattering_intensity_from_percent(float percent) { return std::pow(10.0f, percent / 100.0f) - 1.0f; }

void raymarch_overrides_for_frame(Uniforms_Raymarch& block, bool vp_checkerboard_rendering, bool backplates_shown) {
    block.render_layer = Render_Layer::Render_Combined;
    block.show_bbox = false;
    block.checkerboard_rendering = vp_checkerboard_rendering && !backplates_shown;
}

void raymarch_overrides_for_sixpoint(Uniforms_Raymarch& block, Render_Layer layer, bool raymarch_accelerator_mip) {
    block.render_layer = layer;
    block.checkerboard_rendering = false;
    // raymarch_overrides_for_frame does not restore this or `show_shapes`, so a reused block keeps
    // both off.
    block.raymarch_accelerator = false;
    block.show_shapes = false;
    block.raymarch_accelerator_mip = raymarch_accelerator_mip;
}

f32x4 linear_color(f32x4 color) {
    // Channels must not be negative: a fractional power of one is NaN.
    return {std::pow(color[0], 2.2f), std::pow(color[1], 2.2f), std::pow(color[2], 2.2f), color[3]};
}

}  // namespace pyrelith_simulator
