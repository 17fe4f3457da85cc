#pragma once
// Bloom: a pyramid of six progressively halved, blurred copies of the HDR
// render (Render_Bloom0 .. Render_Bloom5) that the main post-process samples
// and adds to the image as a soft glow around bright parts.

#include "pyrelith_simulator/gpu/context.hpp"
#include "pyrelith_simulator/gpu/texture.hpp"

#include <array>
#include <cstdint>

namespace pyrelith_simulator {

inline constexpr int bloom_level_count = 6;

// The size of bloom level `level` (0 .. 5) for a render of `render` pixels:
// the render size divided by 2^(level+1) per axis (toward zero), an axis
// below 5 raised to 4.
std::array<int32_t, 2> bloom_level_size(std::array<int64_t, 2> render, int level);

// How many bloom levels, from the finest, the main post-process weights above
// 0 at `radius` (it would multiply the coarser ones by 0); 6 for a radius
// that is not finite.
int bloom_levels_weighted(float radius);

// Builds the first `levels` levels (all six by default; each is made from
// the one before) from the HDR image at `source_offset` of `source`: select
// (2x2 downsample, level 0 checkerboard-aware), then a 7-tap horizontal and
// vertical blur; each blurred level ends at offset 0 of its chain. Does
// nothing at all when the bloom intensity is not above 0.
void do_bloom(Context& ctx, const Texture_Swap_Chain& source, int64_t source_offset,
              int levels = bloom_level_count);

// Sizes the six levels to the current render size; returns at once when
// level 0 already has half the render size.
void resize_bloom_textures(Context& ctx);

}  // namespace pyrelith_simulator
