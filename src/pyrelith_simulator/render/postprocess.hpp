#pragma once
// The image post-process passes after the ray-march: the main pass
// (checkerboard repair, bloom, exposure, tone mapping, colour adjustments),
// the anti-aliasing of signed-distance shape edges, and the secondary pass
// (pixelation, quantisation and dithering, vignette, colour remap).

#include "pyrelith_simulator/gpu/context.hpp"
#include "pyrelith_simulator/gpu/texture.hpp"
#include "pyrelith_simulator/gpu/uniform_types.hpp"

#include <array>
#include <cstdint>

namespace pyrelith_simulator {

// The switches of the main pass for `u` (the bits its program may be built
// for): tone-mapping mode (15 for a number that names none), checkerboard
// repair (only without the hybrid particle image), bloom, gamma, and with
// bloom the number of levels it weights.
int64_t postprocess_state(const Uniforms_Postprocess& u, bool volume_and_particles);

// The switches of the secondary pass for `u`: pixelation, RGB and HSV
// quantisation, vignette and the remap style (0 for a number that names none).
int64_t postprocess_secondary_state(const Uniforms_Postprocess_Secondary& u);

// How many bloom levels the main pass reads with the current settings: the
// weighted ones in a build for its state, all six in the generic build.
int postprocess_bloom_levels(const Context& ctx);

// Whether the main pass can apply the secondary pass to its own result: the
// programs are built per state, no stylisation filter runs between the two
// and the secondary pass does not pixelate (it would read other pixels).
bool secondary_postprocess_folds(const Context& ctx);

// The secondary pass applied by the main pass (`apply`), with the secondary
// pass's `reset_alpha`.
struct Secondary_Postprocess_Fold {
    bool apply = false;
    bool reset_alpha = false;
};

// Main post-process: reads `source` at `source_offset` and the six bloom
// levels, writes `destination` at offset 0. `image_size` and
// `camera_pixel_offset` place the pixel in the bloom levels (the viewport
// passes the render size and (0.5, 0.5)). With `secondary.apply` (only where
// secondary_postprocess_folds holds) it writes what the secondary pass would
// make of its result.
void do_raymarch_postprocess(Context& ctx, const Texture_Swap_Chain& source, int64_t source_offset,
                             const Texture_Swap_Chain& destination, bool volume_and_particles,
                             std::array<float, 2> image_size, std::array<float, 2> camera_pixel_offset,
                             Secondary_Postprocess_Fold secondary = {});

// Shape anti-aliasing: FXAA where the image holds shape edges (found from
// Render at offset 1 in the viewport, from negative alpha in an export),
// a copy with |alpha| elsewhere. Reads `chain` at `source_offset`, writes it
// at `destination_offset`; no rotation.
void do_raymarch_sdf_postprocess(Context& ctx, const Texture_Swap_Chain& chain, int64_t source_offset,
                                 int64_t destination_offset, bool enable_fxaa_export, bool force_fxaa_always);

// Secondary post-process: reads `chain` at offset 1 and writes offset 0.
// `reset_alpha` makes the output opaque.
void do_raymarch_postprocess_secondary(Context& ctx, const Texture_Swap_Chain& chain, bool reset_alpha);

}  // namespace pyrelith_simulator
