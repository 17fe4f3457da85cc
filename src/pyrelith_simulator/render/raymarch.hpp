#pragma once
// The volume ray-march: one compute invocation per pixel casts a camera ray
// through the simulation box, colours and lights the voxel samples along it,
// integrates them front to back and composites the result over the shapes
// image and the background.

#include "pyrelith_simulator/gpu/context.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace pyrelith_simulator {

// Binds the ray-march inputs, sets its uniforms and dispatches `program` (one
// of the ten volume variants) over the render size in tiles of at most
// 256 x 256 pixels. The result goes to `output` at `image_offset`; the shapes
// image and background are read from `output` at `texture_offset`.
// `column_shift` is 1 for checkerboard rendering (half the columns), else 0.
// `lowres` traces one pixel in 8 x 8 (the low-resolution particle pass).
void do_raymarch_volume(Context& ctx, Program_Type program, Texture_Swap_Chain* output, int64_t texture_offset,
                        int64_t image_offset, int32_t column_shift, std::array<float, 2> image_size,
                        std::array<float, 2> camera_pixel_offset, float enforce_blank_alpha,
                        float composite_background, float invert_alpha, std::array<float, 4> default_background,
                        float sdf_alpha, float show_volumetric, bool show_masking, float volumetric_mask_rgb,
                        float volumetric_mask_a, bool six_points, bool enable_rendering, bool lowres,
                        bool volume_and_particles);

// True when the camera of the ray-march block holds a NaN or an infinity
// (including finite values whose sum overflows); callers then render nothing.
bool am_i_going_to_crash(const Simulation_Context* sim_ctx);

// Whether the volume shares its order-independent transparency data with the
// GPU particles this frame: particles exist, the hybrid rendering mode is on
// and the compacted pool holds particles.
bool raymarch_soit_active(const Simulation_Context& sim_ctx, int64_t compact_particle_count);

// The program the viewport ray-marches with: the unlit variant in unlit mode,
// otherwise the light-weight one, its SOIT form when `soit_active`.
Program_Type viewport_raymarch_program(const Simulation_Context& sim_ctx, bool soit_active);

// One dispatch tile: where it starts and its size in pixels.
struct Raymarch_Tile {
    uint32_t x0, y0, width, height;
    bool operator==(const Raymarch_Tile&) const = default;
};

// The tiles that cover a width x height area, rows of tiles outer, columns
// inner, each at most 256 x 256. Appends to `tiles` after clearing it, so a
// caller can reuse the storage every frame.
void raymarch_tiles(uint32_t width, uint32_t height, std::vector<Raymarch_Tile>& tiles);

// The switches a volume ray-march program is built for (its one constant):
// fire and smoke colouring as the colour model reads them from the sources
// and the connected gradients, ambient occlusion, sharpening, masking and
// which taps are cubic, all from the ray-march block and the gradient flags
// the pass uploads. Equal blocks give equal states; a build for a state draws
// what the program reading the same switches from uniforms draws (to the last
// bit, where the compiler fuses a multiplication and an addition that a
// switch kept apart).
int64_t raymarch_state(const Uniforms_Raymarch& u, uint32_t gradient_flags);

// The state bit that has the march take the occlusion's twelve density taps
// at every sample instead of one tap of the occlusion volume.
inline constexpr int64_t raymarch_state_occlusion_taps = int64_t{1} << 12;

// Whether the occlusion volume costs less than the taps it saves: its twelve
// taps per texel against the march's twelve per lit step end (the midpoints
// take the ends' mean), estimated as the traced pixels times the steps along
// the longest side of the box. The march also skips empty space and takes
// the taps only where there is smoke, so the volume must hold well under the
// estimate. Measured on a rising plume over 64 cubed at 256 x 256: at an
// estimate of 12 taps per texel (every column, step 1) the volume made the
// march slower; at 49 (every column, step 0.25, export quality) volume and
// march took about 8 % less than the taps; the volume is used from 24.
bool raymarch_occlusion_volume_pays(uint64_t traced_pixels, std::array<int32_t, 3> voxels, float scaling,
                                    float step_len, int32_t margin);

// Whether the march of `layer` shows the light the occlusion dims: not the
// motion vectors, temperature, smoke and flame masks or the derivative
// normals, which colour a sample by its voxel alone.
bool raymarch_layer_reads_occlusion(Render_Layer layer);

// The width in texels of the margin the occlusion volume has around the
// density on every side: the march reads the occlusion centred 1.5 box
// voxels toward the camera from samples that reach half a voxel outside the
// walls (and to the floor) and are moved along the ray by up to half the
// dithering intensity; the margin holds every such centre. At least 1, at
// most 16 (a tiny scaling), and finite for any block.
int32_t raymarch_occlusion_margin(const Uniforms_Raymarch& u);

// "Render: Raymarch Occlusion Volume": copies the density of `voxels` (the
// field `name` at offset 1) into Context::raymarch_occlusion_density, then
// writes the occlusion sum of the march's twelve-point kernel (the camera's
// axes and the occlusion radius of the ray-march block) of that density at
// every texel centre of Context::raymarch_occlusion_volume, which it
// (re)makes at the density's size plus `margin` texels on every side.
void do_raymarch_occlusion_volume(Context& ctx, const Texture_Swap_Chain& voxels, Texture_Name name,
                                  int32_t margin);

// The step budget of one ray: 100 steps per voxel of the summed dimensions.
int32_t raymarch_max_step_count(std::array<int32_t, 3> voxel_size);

}  // namespace pyrelith_simulator
