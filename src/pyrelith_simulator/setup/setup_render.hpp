#pragma once
// The render half of the per-frame set-up: the colour-ramp and curve tables
// the shaders sample (uploaded to the gradient and curve array textures and
// folded into the change hash), the frame numbers, and the render uniform
// blocks (ray-march, post-process, stylisation, masking and gradient flags)
// filled from the Scene, Shading and Volume nodes and the quality in force.
//
// Divisions by user values are guarded: a remap range of zero width, a zero
// noise size, flame-translucency width or edge ramp give large finite values
// (a hard step) instead of infinities, so no NaN can reach an image.

#include "graph/node.hpp"
#include "nodes/node_scene.hpp"
#include "nodes/node_shading.hpp"
#include "nodes/node_simulation.hpp"
#include "nodes/node_volume.hpp"
#include "pyrelith_simulator/gpu/context.hpp"

#include <array>
#include <cstdint>
#include <span>

namespace pyrelith_simulator {

// The render quality settings the ray-march reads (the viewport's in the
// application preferences, the export's in the project).
struct Render_Quality {
    bool raymarch_tricubic = false;
    bool raymarch_tricubic_smoke = false;
    bool raymarch_tricubic_shadows = false;
    bool raymarch_tricubic_ambient = false;
    bool raymarch_HQgradients = false;
    bool raymarch_dithering = true;
    double raymarch_tricubic_intensity = 1;
    double raymarch_step_len = 1.5;
    double raymarch_dithering_intensity = 1;
    // As stored; a value other than a known mode leaves the switch alone.
    SDF_Aa_Mode SDF_aa = SDF_Aa_Mode::FXAA;
    SOIT_Quality SOIT_quality = SOIT_Quality::Low;
};

// What the render set-up reads of the application and the project settings.
struct Render_Setup_Inputs {
    Render_Quality viewport_quality;
    Render_Quality export_quality;
    bool show_simulation = true;  // project settings
    bool show_bbox = false;       // project settings
    bool show_shapes = true;      // project settings
    bool view_upscale = true;     // project settings: render an upscaled grid at its own resolution
};

// The nodes of this frame's scene the render set-up reads.
struct Render_Setup_Nodes {
    nodes::Node_Scene* scene = nullptr;
    nodes::Node_Shading* shading = nullptr;
    nodes::Node_Simulation* simulation = nullptr;
    nodes::Node_Volume* volume = nullptr;  // null without a Volume node
    // The scene node and every active node upstream of it, each once.
    std::span<graph::Node* const> upstream;
};

// Rows of the gradient array texture the set-up writes.
inline constexpr int32_t gradient_row_smoke = 0;
inline constexpr int32_t gradient_row_fire = 1;
inline constexpr int32_t gradient_row_smoke_sums = 32;
inline constexpr int32_t gradient_row_fire_sums = 33;
inline constexpr int32_t gradient_row_scene_ramp = 34;

// Gradient flags: the smoke and the fire colour come from a gradient.
inline constexpr uint32_t gradient_flag_smoke = 1;
inline constexpr uint32_t gradient_flag_fire = 2;

// The render set-up of one frame, in order: render ground, scene colour
// ramp, smoke and fire colour tables, frame numbers, post-process and
// stylisation blocks, ray-march block with the scattering contributions and
// the quality switches, masking block and modulations, curve tables, render
// scaling. Tables are uploaded only where the context's textures exist.
void do_render_setup(Context& ctx, const Render_Setup_Nodes& nodes, const Render_Setup_Inputs& in, Draw_Mode mode);

// The quality in force: the export's outside the viewport render.
const Render_Quality& quality_in_force(const Render_Setup_Inputs& in, Draw_Mode mode);

// The blocks one by one (do_render_setup calls them in its order).
void fill_uniforms_postprocess(Simulation_Context& sim, const nodes::Node_Scene& scene);
void fill_uniforms_postprocess_secondary(Uniforms_Postprocess_Secondary& out, const nodes::Node_Scene& scene);
// `ground_distance` is the render ground's distance (0 without a ground).
void fill_uniforms_raymarch(Simulation_Context& sim, const Render_Setup_Nodes& nodes, const Render_Setup_Inputs& in,
                            Draw_Mode mode, float ground_distance);
// Reads the grid's voxel size and height from `sim`.
void fill_masking_uniforms(Simulation_Context& sim, const nodes::Node_Volume& volume, bool show_simulation,
                           float ground_distance);

// The 256 values of a curve parameter at k / 255: 0 without keys, the key's
// value with one, held at the first and last key's values outside them.
// Recomputed only when the keys' content hash differs from `values_hash`.
void bake_curve_data(graph::Curve_Data& curve);

}  // namespace pyrelith_simulator
