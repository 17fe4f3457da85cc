#pragma once
// Translucent particles: the living entries of the GPU particle pool are
// sorted far to near by a 255-bucket counting sort on the GPU and drawn as
// one indirect instanced draw of textured quads with premultiplied "over"
// blending. In the hybrid mode the pass trades occlusion with the volume
// through the order-independent transparency (SOIT) storage: it writes how
// much each pixel's particles hide of 14 depth slices, and reads the
// volume's own summary to darken the particles behind smoke.
//
// The SOIT entry of a pixel is addressed by one formula for every program
// that reads or writes the storage ("shaders/Rendering/Includes/soit_index.glinc",
// mirrored by `soit_entry_index` below).

#include "pyrelith_simulator/gpu/context.hpp"
#include "pyrelith_simulator/gpu/types_enums.hpp"

#include <array>
#include <cstdint>

namespace pyrelith_simulator {

// The switches of one particle draw.
struct Particles_Render_Switches {
    bool is_capture = false;
    bool shapes_shown = true;
    bool do_soit = false;
    bool lowres_soit = false;
    bool force_hq = false;
    bool soit_occluded = true;
    bool render_volume = true;
    bool render_particles = true;
};

// Program and shader switches for a capture type (`is_capture` off: the
// viewport row).
struct Particles_Render_Settings {
    Program_Type program = Program_Type::Particles_Render_LQ;
    bool do_render = true;
    bool do_render_lit = true;
    bool do_render_emissive = true;
    bool do_render_alpha_only = false;
    int32_t advanced_mode = 0;
};
Particles_Render_Settings particles_render_settings(Capture_Type capture, bool is_capture, bool hq);

// Sorts the pool's living entries into `ssbo_indices` (bucket starts in the
// first 256 words, pool indices after them) and writes the indirect draw
// record. Keys come from `ssbo_limited`.
void do_GPU_particles_sort(Context& ctx);

// Uploads the emitters, sorts, and draws into whatever framebuffer is bound.
void do_GPU_particles_render(Context& ctx, const Particles_Render_Settings& settings, Texture_Name shapes,
                             int64_t shapes_offset, const Particles_Render_Switches& sw);

// The pass: draws the particles into the target chain's texture at
// `target_offset` (clearing the SOIT targets first with `do_soit`). Returns
// at once in the Volumetric rendering mode.
void do_render_translucent_particles(Capture_Type capture, Context& ctx, Texture_Name shapes, Texture_Name target,
                                     int64_t shapes_offset, int64_t target_offset, const Particles_Render_Switches& sw);

// Bytes of the SOIT storage for a w x h render; never less than the entries
// a render of that size addresses.
int64_t soit_storage_bytes(int32_t w, int32_t h);

// Keeps the particle targets and the SOIT storage at the render size in the
// hybrid mode with compacted particles, else at 4 x 4.
void resize_SOIT_textures(Context& ctx, int32_t width, int32_t height);

// The SOIT entry of pixel (x, y) of a width x height render, or -1 outside
// it. With checkerboard rendering two pixels of a row share an entry.
constexpr int64_t soit_entry_index(int32_t x, int32_t y, int32_t width, int32_t height, bool checkerboard) {
    if (x < 0 || y < 0 || x >= width || y >= height) return -1;
    return static_cast<int64_t>(width) * y + (checkerboard ? x / 2 : x);
}

// The entry of cell (cx, cy) of the 1/8-resolution grid after the
// full-resolution entries; the cell is clamped into the grid.
constexpr int64_t soit_lowres_index(int32_t cx, int32_t cy, int32_t width, int32_t height) {
    const int32_t cw = width / 8 > 0 ? width / 8 : 1, ch = height / 8 > 0 ? height / 8 : 1;
    cx = cx < 0 ? 0 : (cx >= cw ? cw - 1 : cx);
    cy = cy < 0 ? 0 : (cy >= ch ? ch - 1 : cy);
    return static_cast<int64_t>(width) * height + static_cast<int64_t>(width / 8) * cy + cx;
}

}  // namespace pyrelith_simulator
