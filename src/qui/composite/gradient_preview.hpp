#pragma once
// Colour gradients drawn as horizontal strips from one shared texture:
// every distinct gradient is baked once into a row of a 512 x 256 RGBA
// texture, and a strip is one textured rectangle sampling its row. The
// cache is shared by every caller of a UI context, holds 256 gradients and
// replaces the row asked for least recently when a new gradient comes.

#include "color_gradient/color_gradient.hpp"
#include "qui/context.hpp"

#include <array>
#include <cstdint>

namespace qui_color_gradient {

inline constexpr int32_t texture_width = 512;
inline constexpr int32_t texture_rows = 256;

struct Slot {
    uint64_t hash;             // the gradient the row holds
    int64_t last_used_frame;  // both 0: free
};

struct Texture_Cache {
    qui_renderer::Texture* texture;  // created on first use
    std::array<uint8_t, size_t(texture_rows) * texture_width * 4> pixels;  // row r holds slot r
    std::array<Slot, texture_rows> slots;
    std::array<color_gradient::Color, texture_width> colors;  // baking scratch
};

struct Cached_Row {
    qui_renderer::Texture* texture = nullptr;
    int32_t row = 0;
};

// The context's cache (created, with its texture, on first use).
Texture_Cache& texture_cache(qui::Context& ctx);
// The texture and the row that holds the gradient, baking it on a miss.
Cached_Row get_texture_from_cache(qui::Context& ctx, const color_gradient::Color_Gradient& gradient);
// The strip: a checkerboard under row `row` of the texture stretched over `rect`.
void draw_gradient_texture(qui::Context& ctx, qui::Rect rect, qui_renderer::Texture* texture, int32_t row);
// Creates the texture from the pixels, or uploads all of them into it.
void update_texture(qui::Context& ctx, Texture_Cache& cache);
// Bakes the gradient into one row (bytes truncated, clamped, NaN as 0).
void write_gradient_u8(Texture_Cache& cache, const color_gradient::Color_Gradient& gradient, int32_t row);

// A widget in the next layout cell (hand cursor) showing the gradient.
qui::Widget_Result gradient_preview(qui::Context& ctx, const color_gradient::Color_Gradient& gradient);

}  // namespace qui_color_gradient
