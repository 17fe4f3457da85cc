#pragma once
// Display of the signed-distance shapes of emitters, colliders and forces as
// opaque surfaces: a quarter-resolution pre-pass finds where along each
// coarse ray the first shown shape begins, then one ray per pixel marches
// from just before that distance, shades the hit and writes colour with the
// depth in alpha, merged by depth with the imported-geometry render.

#include "pyrelith_simulator/gpu/context.hpp"

#include <cstdint>
#include <optional>

namespace pyrelith_simulator {

// The deepest shape stack the display evaluates.
int64_t shape_display_depth(const Simulation_Context& sim);

// Pre-pass program and main-pass program of a shading level (0..3) for the
// current stacks; nullopt when the stacks are too deep to display.
std::optional<Program_Type> shape_display_pre_program(const Simulation_Context& sim);
std::optional<Program_Type> shape_display_program(const Simulation_Context& sim, int level);

// Size of the accelerator for a render size: a quarter, at least 4 x 4.
std::array<int32_t, 2> shape_accelerator_size(std::array<int32_t, 2> render_size);

void do_preraymarch_sdf(Context& ctx);

// Whether the shape display draws anything: shapes shown in the ray-march
// block and a shown collider, a shown emitter or a force (the display draws
// every force). Without any, both display passes are replaced by a copy of
// the background with the "nothing here" depth (opaque geometry mixed in by
// depth), which is what they would leave: the software rasteriser would otherwise pay for one full shape
// evaluation per pixel even though no lane ever hits a shape.
bool shapes_displayed(const Simulation_Context& sim);

struct Raymarch_SDF_Options {
    bool checkerboard = false;
    float render_emissive = 1.0f;
    float render_scattering = 1.0f;
    bool mix_geometry = false;
    bool neutral_shapes = false;  // every shape white, no emission
    // Where the background is read; unset: `output` at `background_offset`.
    Texture_Binding background{};
};

void do_raymarch_sdf(Context& ctx, Program_Type program, Texture_Name output, int64_t background_offset,
                     int64_t output_offset, const Raymarch_SDF_Options& options);

}  // namespace pyrelith_simulator
