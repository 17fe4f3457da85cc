#pragma once
// Capture renders: one layer of an image export (beauty, light components,
// masks, data layers, shape layers) or the capture preview, rendered with
// the viewport's passes under per-capture settings and composed for export;
// and the six-point lighting maps, one white directional light per direction
// packed into one image or turned into a normal map.

#include "pyrelith_simulator/context.hpp"
#include "pyrelith_simulator/render_status.hpp"

#include <array>
#include <cstdint>

namespace pyrelith_simulator {

// Renders one capture into `output` (at least three textures); the result is
// at offset 0. Six-point types are not accepted here.
Render_Status render_image(Context& ctx, Texture_Name output, Capture_Type capture_type, Blend_Mode blend_mode,
                           bool hdr, uint8_t emissive_alpha_mode, std::array<float, 3> background_color,
                           std::array<float, 2> image_size, std::array<float, 2> camera_pixel_offset,
                           std::array<int32_t, 2> output_size);

// Renders a six-point map into `output` (at least seven textures: offset 0
// the assembled image, offsets 1 to 6 the six directions).
Render_Status render_sixpoint_image(Context& ctx, Texture_Name output, std::array<int32_t, 2> output_size,
                                    bool normal_map, bool bbf, std::array<float, 2> image_size,
                                    std::array<float, 2> camera_pixel_offset);

}  // namespace pyrelith_simulator
