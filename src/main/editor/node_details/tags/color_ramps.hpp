#pragma once
// Colour ramps of the Shading node: a three-channel power curve from a low
// to a high colour, baked on the CPU into a 512 x 1 RGBA8 strip.

#include "qui/context.hpp"

#include <array>
#include <cstdint>
#include <string_view>

namespace pyrelith::node_details {

inline constexpr int32_t color_ramp_texels = 512;

// Low colour, high colour and per-channel exponents (red, green, blue).
struct Color_Ramp_Params {
    std::array<double, 3> low{};
    std::array<double, 3> high{};
    std::array<double, 3> exponents{};
};

// Texel i shows t = i / 512: w = t^exponent, value = (1 - w) low + w high per
// channel, times 255 truncated and clamped to 0..255; alpha 255.
void color_ramp_bake(const Color_Ramp_Params& p, std::array<uint8_t, color_ramp_texels * 4>& out);

// Whether a ramp baked from `a` must be baked again for `b`: any bit of any
// parameter differs (so 0.0 and -0.0 differ too).
bool color_ramp_params_differ(const Color_Ramp_Params& a, const Color_Ramp_Params& b);

// What a ramp row keeps between frames: its texture and the parameters the
// texture was baked from.
struct Color_Ramp_State {
    qui_renderer::Texture* texture;
    Color_Ramp_Params params;
};

// Draws the ramp strip in the upper half of a two-row cell of the current
// layout under the id `id`, baking and uploading only when the parameters
// changed since the last bake.
void color_ramp(qui::Context& ctx, std::string_view id, const std::array<double, 3>& low,
                const std::array<double, 3>& high, const std::array<double, 3>& exponents);

}  // namespace pyrelith::node_details
