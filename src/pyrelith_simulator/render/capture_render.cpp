/*
 * Renders one capture of the simulation into an output chain, driven by a table with one row per
 * capture type. The small functions ahead of render_image turn the type, the node's shape mode and
 * the capture settings into programs, flags and alpha values, and draw nothing themselves.
 * render_image then lights the scene, draws background, geometry, shapes, volume and particles
 * into offset 1 of the chain, and finishes the image at offset 0. It overwrites live simulation
 * uniforms along the way, and Borrowed_Render_Uniforms puts them back on return. Six-point types
 * have no row and must not be passed to render_image.
 */
#include "pyrelith_simulator/render/capture_render.hpp"

#include "pyrelith_simulator/particles/particles_passes.hpp"
#include "pyrelith_simulator/particles/particles_render.hpp"
#include "pyrelith_simulator/render/backplate.hpp"
#include "pyrelith_simulator/render/bloom.hpp"
#include "pyrelith_simulator/render/capture_composition.hpp"
#include "pyrelith_simulator/render/postprocess.hpp"
#include "pyrelith_simulator/render/raymarch.hpp"
#include "pyrelith_simulator/render/shape_display.hpp"
#include "pyrelith_simulator/render/sky_ground.hpp"
#include "pyrelith_simulator/render/stylisation.hpp"
#include "qse/fatal.hpp"
#include "quorvax_profiler/profiler.hpp"

#include <algorithm>

namespace pyrelith_simulator {

namespace {

using C = Capture_Type;
using L = Render_Layer;
using S = Capture_Shapes;

constexpr Lighting_Options lights(bool skip_ambient, bool skip_direct, bool no_flames, bool no_shapes_emissive,
                                  bool no_particles) {
    Lighting_Options o;
    o.skip_ambient = skip_ambient;
    o.skip_direct = skip_direct;
    o.no_flames_scattering = no_flames;
    o.no_shapes_emissive = no_shapes_emissive;
    o.no_particles_scattering = no_particles;
    return o;
}

constexpr Lighting_Options emissive_shapes_lights() {
    Lighting_Options o = lights(true, true, true, false, false);
    o.scattering_only = true;  // the shapes' own light only rebuilds the scattering
    return o;
}

// Columns: type, layer, lighting (skip ambient, skip direct, no flames
// scattering, no shapes emissive, no particle scattering), keep flames, full
// volume, SOIT allowed, shape emission, shape scattering, shape mode, shapes
// follow the node, no particles.
constexpr std::array<Capture_Row, 24> capture_rows{{
    {C::Render_Viewport, L::Render_Combined, lights(0, 0, 0, 0, 0), true, false, true, 1, 1, S::Regular_lit, false, false},
    {C::Render_All, L::Render_Combined, lights(0, 0, 0, 0, 0), true, false, true, 1, 1, S::Regular_lit, true, false},
    {C::Smoke, L::Render_Combined, lights(0, 0, 0, 0, 1), false, true, true, 0, 0, S::Node, true, false},
    {C::Emissive_Scattering, L::Render_Emissive_Scattering, lights(1, 1, 0, 0, 0), true, true, true, 1, 1, S::Node, true, false},
    {C::Emissive, L::Render_Emissive, lights(1, 1, 1, 1, 1), true, true, true, 1, 0, S::Node, true, false},
    {C::Scattering, L::Render_Scattering, lights(1, 1, 0, 0, 0), true, true, true, 0, 1, S::Node, true, false},
    {C::Direct_Light, L::Render_Key, lights(1, 0, 1, 1, 1), true, true, true, 0, 0, S::Node, true, false},
    {C::Ambient_Light, L::Render_Ambient, lights(0, 1, 1, 1, 1), true, true, true, 0, 0, S::Node, true, false},
    {C::Alpha, L::Render_Alpha, lights(0, 0, 0, 0, 0), true, true, true, 0, 0, S::Node, true, false},
    {C::Depth, L::Depth, lights(0, 0, 0, 0, 0), true, true, true, 0, 0, S::Regular_black, true, false},
    {C::Motion_Vector, L::Motion_Vector, lights(0, 0, 0, 0, 0), true, true, true, 0, 0, S::Regular_black, true, false},
    {C::Gradient_Normal_Map, L::Derivative_Normal, lights(0, 0, 0, 0, 0), true, true, true, 0, 0, S::Regular_black, true, false},
    {C::Albedo, L::Albedo, lights(0, 0, 0, 0, 0), true, true, true, 0, 0, S::Regular_unlit, true, false},
    {C::Smoke_Mask, L::Smoke_mask, lights(0, 0, 0, 0, 0), true, true, true, 0, 0, S::Regular_black, true, false},
    {C::Flames_Mask, L::Flames_mask, lights(0, 0, 0, 0, 0), true, true, true, 0, 0, S::Regular_black, true, false},
    {C::Temperature, L::Temperature, lights(0, 0, 0, 0, 0), true, true, true, 0, 0, S::Regular_black, true, false},
    {C::Shapes_All, L::Shapes_Combined, lights(0, 0, 0, 0, 0), true, false, false, 1, 1, S::Regular_lit, false, true},
    {C::Shapes_Direct_Light, L::Shapes_Key, lights(1, 0, 1, 1, 0), true, false, false, 0, 0, S::Regular_lit, false, true},
    {C::Shapes_Ambient_Light, L::Shapes_Ambient, lights(0, 1, 1, 1, 0), true, false, false, 0, 0, S::Regular_lit, false, true},
    {C::Shapes_Emissive, L::Shapes_Emissive, emissive_shapes_lights(), true, false, false, 1, 1, S::Regular_lit, false, true},
    {C::Shapes_Scattering, L::Shapes_Scattering, lights(1, 1, 0, 0, 0), true, false, false, 0, 1, S::Regular_lit, false, true},
    {C::Shapes_Emissive_Scattering, L::Shapes_Emissive_Scattering, lights(1, 1, 0, 0, 0), true, false, false, 1, 1, S::Regular_lit, false, true},
    {C::Shapes_Shadow_RGB, L::Shapes_Shadow_RGB, lights(0, 0, 0, 0, 0), true, true, false, 0, 0, S::Regular_lit, false, true},
    {C::Shapes_Alpha, L::Shapes_Alpha, lights(0, 0, 0, 0, 0), true, true, false, 0, 0, S::Regular_lit, false, true},
}};

// Row index by capture type; -1 for the six-point types.
constexpr std::array<int8_t, 27> capture_row_index = [] {
    // An entry stays -1 unless a row claims its type. Since this runs at compile time, a type
    // value of 27 or more would index past the array and stop the build.
    std::array<int8_t, 27> index{};
    index.fill(-1);
    for (size_t i = 0; i < capture_rows.size(); ++i) index[static_cast<size_t>(capture_rows[i].type)] = static_cast<int8_t>(i);
    return index;
}();
// Every type but the three six-point ones has exactly one row.
static_assert([] {
    // Counting filled entries also catches duplicates: two rows of one type share an entry, so the
    // count would be 23 and the build would stop.
    int rows = 0;
    for (int8_t i : capture_row_index) rows += i >= 0;
    return rows;
}() == 24);
static_assert(capture_row_index[static_cast<size_t>(C::Sixpoint_TLR)] == -1);
static_assert(capture_row_index[static_cast<size_t>(C::Shapes_Alpha)] == 23);

// Both ends are included and the test goes by enumerator value, so the order of Capture_Type is
// part of the logic: a type inserted between two ends joins each range that spans it.
bool in(C type, C first, C last) {
    return static_cast<uint8_t>(type) >= static_cast<uint8_t>(first) &&
           static_cast<uint8_t>(type) <= static_cast<uint8_t>(last);
}

Texture_Swap_Chain& chain(Context& ctx, Texture_Name name) { return ctx.textures[static_cast<size_t>(name)]; }

}  // namespace

// Returns null both for a six-point type and for a value beyond the index array, so a type can be
// tested before it reaches capture_row, which ends in qse::fatal instead. The row belongs to the
// static table and needs no freeing.
const Capture_Row* find_capture_row(Capture_Type type) {
    const auto t = static_cast<size_t>(type);
    if (t >= capture_row_index.size() || capture_row_index[t] < 0) return nullptr;
    return &capture_rows[static_cast<size_t>(capture_row_index[t])];
}

const Capture_Row& capture_row(Capture_Type type) {
    const Capture_Row* row = find_capture_row(type);
    if (!row) qse::fatal("unreachable");
    return *row;
}

bool is_shape_capture(Capture_Type type) { return in(type, C::Shapes_All, C::Shapes_Alpha); }

// The row has the veto: the eight Shapes_ rows disallow SOIT, so shape captures take the plain
// path even while raymarch_soit_active would say yes.
bool capture_soit(const Simulation_Context& sim, const Capture_Row& row, int64_t compact_particle_count) {
    return row.soit_allowed && raymarch_soit_active(sim, compact_particle_count);
}

// Picks one of eight programs from three yes-or-no choices. Modes other than Colored_Smoke count
// as combustion, and the LW variants serve rows without full volume: Render_All in Colored_Smoke
// mode without SOIT gives Raytrace_Raymarch_LW_Colored_Smoke.
Program_Type capture_volume_program(Simulation_Mode mode, bool soit, bool full_volume) {
    using P = Program_Type;
    const bool smoke = mode == Simulation_Mode::Colored_Smoke;
    if (full_volume) {
        if (soit) return smoke ? P::Raytrace_Raymarch_Colored_Smoke_SOIT : P::Raytrace_Raymarch_Combustion_SOIT;
        return smoke ? P::Raytrace_Raymarch_Colored_Smoke : P::Raytrace_Raymarch_Combustion;
    }
    if (soit) return smoke ? P::Raytrace_Raymarch_LW_Colored_Smoke_SOIT : P::Raytrace_Raymarch_LW_Combustion_SOIT;
    return smoke ? P::Raytrace_Raymarch_LW_Colored_Smoke : P::Raytrace_Raymarch_LW_Combustion;
}

// Render_Viewport and Shapes_Shadow_RGB ignore a Holdout node. Other shape captures can still
// return true here, but capture_volume_values and the choice of unlit_black do not act on it for
// them.
bool capture_holdout(Capture_Type type, Shape_Rendering_Mode node) {
    return node == Shape_Rendering_Mode::Holdout && type != C::Render_Viewport && type != C::Shapes_Shadow_RGB;
}

// Rows marked Node pass the node's setting through; the others override it, so a depth capture
// draws its shapes as Regular_black even when the node says Regular_lit. The last return covers a
// value outside the enumerators.
Shape_Rendering_Mode capture_shapes_mode(const Capture_Row& row, Shape_Rendering_Mode node) {
    switch (row.shapes) {
        case S::Node: return node;
        case S::Regular_lit: return Shape_Rendering_Mode::Regular_lit;
        case S::Regular_unlit: return Shape_Rendering_Mode::Regular_unlit;
        case S::Regular_black: return Shape_Rendering_Mode::Regular_black;
    }
    return node;
}

int capture_shape_level(Shape_Rendering_Mode mode) {
    if (mode == Shape_Rendering_Mode::Regular_lit) return 0;
    if (mode == Shape_Rendering_Mode::Regular_unlit) return 1;
    return 2;
}

std::optional<Program_Type> capture_shape_program(const Simulation_Context& sim, Shape_Rendering_Mode mode) {
    return shape_display_program(sim, capture_shape_level(mode));
}

// The first switch settles force_volumetric_shading, the second unlit_black, and the rest follows
// from single tests. Direct_Light with a Holdout node gets forced volumetric shading because the
// node is not Regular_lit, unlit_black because holdout is true, and lit because the node is not
// Regular_unlit. With a Regular_lit node the same type gets neither of the first two.
Geometry_Render_Options capture_geometry_options(Capture_Type type, Shape_Rendering_Mode node, bool holdout) {
    Geometry_Render_Options o;
    const bool lit_node = node == Shape_Rendering_Mode::Regular_lit;
    switch (type) {
        case C::Emissive_Scattering:
        case C::Emissive:
        case C::Scattering:
        case C::Ambient_Light:
        case C::Alpha: o.force_volumetric_shading = true; break;
        case C::Render_All:
        case C::Direct_Light:
        case C::Shapes_All:
        case C::Shapes_Direct_Light: o.force_volumetric_shading = !lit_node; break;
        default: o.force_volumetric_shading = in(type, C::Shapes_Ambient_Light, C::Shapes_Alpha); break;
    }
    switch (type) {
        case C::Emissive:
        case C::Shapes_Emissive: o.unlit_black = true; break;
        case C::Render_All:
        case C::Emissive_Scattering:
        case C::Scattering:
        case C::Direct_Light:
        case C::Ambient_Light: o.unlit_black = node == Shape_Rendering_Mode::Regular_black || holdout; break;
        default: o.unlit_black = false; break;
    }
    o.lit = !(node == Shape_Rendering_Mode::Regular_unlit && type != C::Render_Viewport);
    o.occlusion_pass = type == C::Shapes_Shadow_RGB;
    o.white_albedo = type == C::Shapes_Emissive;
    o.dark_outside = in(type, C::Shapes_Direct_Light, C::Shapes_Emissive_Scattering);
    return o;
}

// The two alpha types have separate settings; other captures get 0 even when both settings are on,
// so an inversion meant for alpha exports does not reach their volume pass.
float capture_invert_alpha(Capture_Type type, const Capture_Data& capture) {
    if (type == C::Alpha) return capture.invert_render_alpha ? 1.0f : 0.0f;
    if (type == C::Shapes_Alpha) return capture.invert_shapes_alpha ? 1.0f : 0.0f;
    return 0.0f;
}

// Alpha with a Holdout node gives enforce_blank_alpha 1, composite_background 0, sdf_alpha 0 and
// show_volumetric 1. Shapes_Alpha gives 0, 1, 1 and 0: show_volumetric copies enforce_blank_alpha,
// so the two change together.
Capture_Volume_Values capture_volume_values(const Capture_Row& row, bool holdout, float invert_alpha,
                                            Shape_Masking_Mode masking, bool show_masking) {
    const bool shapes = is_shape_capture(row.type);
    Capture_Volume_Values v;
    v.enforce_blank_alpha = shapes ? 0.0f : 1.0f;
    v.composite_background = row.shapes_follow_node ? 0.0f : 1.0f;
    v.invert_alpha = invert_alpha;
    v.default_background = {0, 0, 0, 0};
    v.sdf_alpha = shapes ? 1.0f : (holdout ? 0.0f : 1.0f);
    v.show_volumetric = v.enforce_blank_alpha;
    v.show_masking = show_masking;
    if (shapes) {
        // The masking modes come out as pairs of colour and alpha: No_masking 0 and 0, Mask_RGBA 1
        // and 1, anything else 1 and 0.
        v.volumetric_mask_rgb = masking != Shape_Masking_Mode::No_masking ? 1.0f : 0.0f;
        v.volumetric_mask_a = masking == Shape_Masking_Mode::Mask_RGBA ? 1.0f : 0.0f;
    } else {
        v.volumetric_mask_rgb = 1.0f;
        v.volumetric_mask_a = 0.0f;
    }
    return v;
}

int32_t capture_ground_shadow_pass(Capture_Type type, const Capture_Data& capture) {
    if (type == C::Shapes_Scattering) return capture.ground_receives_scattering ? Ground_Emission_Only : Ground_Transparent;
    if (type == C::Shapes_Shadow_RGB) return capture.ground_receives_shadows ? Ground_White : Ground_Transparent;
    return Ground_Normal;
}

bool capture_full_postprocess(Capture_Type type, bool hdr) {
    return !hdr && (in(type, C::Render_Viewport, C::Alpha) || is_shape_capture(type));
}

// Drawing ends at offset 1, but do_expand_borders leaves the grown motion vectors at offset 2.
int64_t capture_raw_source_offset(Capture_Type type) { return type == C::Motion_Vector ? 2 : 1; }

Borrowed_Render_Uniforms::Borrowed_Render_Uniforms(Simulation_Context& sim)
    : sim_(sim),
      raymarch_(sim.uniforms_raymarch),
      postprocess_(sim.uniforms_postprocess),
      flames_(sim.flames_contribution_to_scattering),
      multiplier_(sim.lighting_quality_multiplier) {}

// Restoring in the destructor covers the early return for a missing shape program as well as the
// normal one. A further simulation value that render_image overwrites has to be added here and in
// the constructor, or it stays changed after the export.
Borrowed_Render_Uniforms::~Borrowed_Render_Uniforms() {
    sim_.uniforms_raymarch = raymarch_;
    sim_.uniforms_postprocess = postprocess_;
    sim_.flames_contribution_to_scattering = flames_;
    sim_.lighting_quality_multiplier = multiplier_;
}

// Offset 1 of the output chain collects the raw picture, offset 2 takes the grown motion vectors,
// and offset 0 receives the finished image. The order of the stages matters: uniforms, light,
// background, geometry and shapes, volume and particles, then post-processing. A status other than
// Rendered means offset 0 holds no finished image. The chain's current index must be 0 on entry.
Render_Status render_image(Context& ctx, Texture_Name output, Capture_Type capture_type, Blend_Mode blend_mode,
                           bool hdr, uint8_t emissive_alpha_mode, std::array<float, 3> background_color,
                           std::array<float, 2> image_size, std::array<float, 2> camera_pixel_offset,
                           std::array<int32_t, 2> output_size) {
    Simulation_Context& sim = ctx.sim_ctx;
    const Capture_Row& row = capture_row(capture_type);
    // Tested before anything is changed, so this return comes before the uniforms or the output
    // chain are written.
    if (am_i_going_to_crash(&sim)) return Render_Status::Camera_Not_Finite;

    BEGIN_OPENGL_BLOCK("Export: Render Image");
    // Must come before the first write through u, which is a reference into the simulation and not
    // a copy; taken later, the saved values would already be altered.
    const Borrowed_Render_Uniforms borrowed(sim);
    Uniforms_Raymarch& u = sim.uniforms_raymarch;
    const Capture_Data& cap = sim.capture_data;
    const Shading_Context& shading = ctx.shading_ctx;
    Texture_Swap_Chain& out = chain(ctx, output);
    const bool has_particles = sim.particles_data.has_particles;
    const Shape_Rendering_Mode node_shapes = cap.shapes_rendering;

    u.show_bbox = false;
    u.render_layer = row.layer;
    const bool soit = capture_soit(sim, row, ctx.gpu_particles_ctx.compact_particle_count);
    const Program_Type volume_program = capture_volume_program(sim.simulation_mode, soit, row.full_volume);
    const bool render_particles = !row.no_particles && has_particles;
    const bool holdout = capture_holdout(capture_type, node_shapes);

    // Smoke is the one row that drops the flames. The levels are zeroed before the light passes
    // run, so that flames are gone from the scattered light as well as from the picture.
    if (!row.keep_flames) {
        u.element_flames_level = 0.0f;
        sim.flames_contribution_to_scattering = 0.0f;
        u.element_fuel_level = 0.0f;
    }
    u.checkerboard_rendering = false;
    u.raymarch_accelerator = false;
    u.raymarch_accelerator_mip = sim.raymarch_accelerator_mip;
    u.show_shapes = false;

    // Every pass below draws at the render size; Render must match it.
    const auto render_w = static_cast<int32_t>(std::max<int64_t>(1, sim.render_size[0]));
    const auto render_h = static_cast<int32_t>(std::max<int64_t>(1, sim.render_size[1]));
    texture_change_size(ctx, Texture_Name::Render, render_w, render_h, 0);

    if (has_particles) do_GPU_particles_lighting(ctx, capture_type);
    do_lighting_and_scattering(ctx, row.lighting);
    if (has_particles) do_GPU_particles_lighting(ctx, capture_type);

    Texture_Swap_Chain& render = chain(ctx, Texture_Name::Render);
    {
        BEGIN_OPENGL_BLOCK("Render: Clear background");
        texture_chain_clear(&render, render.current_index);
        for (int64_t offset = 0; offset < 3; ++offset) texture_chain_clear(&out, offset);
    }

    // Read before the background is chosen: a backplate that cannot be shown
    // leaves the sky and the ground in place, as in the viewport.
    const bool backplate_present = backplate_ready(ctx);
    const bool show_masking = sim.debug_data.show_masking;
    const int32_t ground_pass = capture_ground_shadow_pass(capture_type, cap);
    bool sky_deferred = false, ground_deferred = false;
    // Other types start from the cleared chain. Of these three, just Render_Viewport allows SOIT
    // in its row, so the deferral below concerns the viewport alone.
    if (capture_type == C::Render_Viewport || capture_type == C::Shapes_Scattering ||
        capture_type == C::Shapes_Shadow_RGB) {
        if (!(backplate_present && capture_type != C::Shapes_Shadow_RGB)) {
            if (!shading.has_skybox || show_masking) {
                texture_chain_clear(&render, render.current_index);
            } else if (soit) {
                texture_chain_clear(&render, render.current_index);
                sky_deferred = true;
            } else {
                do_raymarch_skybox(ctx, output, 1, false);
            }
            if (shading.has_ground && !show_masking) {
                if (soit)
                    ground_deferred = true;
                else
                    do_raymarch_ground(ctx, output, 1, 1, false, ground_pass);
            }
        }
    }

    const float invert_alpha = capture_invert_alpha(capture_type, cap);

    // Stays false when the geometry pass is skipped, so the shape pass below does not mix in
    // geometry that was not drawn.
    bool opaque_cleared = false;
    if (!(row.shapes_follow_node && node_shapes == Shape_Rendering_Mode::Ignore))
        do_render_geometry(ctx, capture_geometry_options(capture_type, node_shapes, holdout), &opaque_cleared);

    const bool show_shapes = !row.shapes_follow_node || node_shapes != Shape_Rendering_Mode::Ignore;
    if (show_shapes || render_particles) {
        const std::optional<Program_Type> program =
            capture_shape_program(sim, capture_shapes_mode(row, node_shapes));
        // By now the chain has been cleared and may be partly drawn, so the caller must not use
        // the output; the borrowed uniforms are still restored.
        if (!program) return Render_Status::Shape_Stack_Too_Deep;
        u.show_shapes = show_shapes;
        do_preraymarch_sdf(ctx);
        Raymarch_SDF_Options o;
        o.checkerboard = false;
        o.render_emissive = row.render_emissive;
        o.render_scattering = row.render_scattering;
        o.mix_geometry = opaque_cleared;
        o.neutral_shapes = capture_type == C::Shapes_Shadow_RGB;
        do_raymarch_sdf(ctx, *program, output, 1, 0, o);
    }

    Capture_Volume_Values v = capture_volume_values(row, holdout, invert_alpha, cap.shapes_masking, show_masking);
    // The backplate goes under the finished image by its alpha: the empty
    // pixels must stay transparent for it, as the viewport leaves them.
    if (capture_type == C::Render_Viewport && backplate_present) v.enforce_blank_alpha = 0.0f;
    Particles_Render_Switches sw;
    sw.is_capture = true;
    sw.shapes_shown = !row.shapes_follow_node;
    sw.lowres_soit = false;
    sw.force_hq = true;
    const bool soit_particles = render_particles && soit;
    // With shared transparency the sky and the ground come last, under the
    // volume and the particles: the volume keeps its own alpha so that the
    // merge can let them through, and the merge makes the image as opaque as
    // the volume would have made it.
    const float volume_blank_alpha = soit_particles ? 0.0f : v.enforce_blank_alpha;
    if (soit_particles) {
        ctx.gpu_particles_ctx.soit_cooldown = 10;
        // First of two volume draws on this path, ahead of the particles. The later call differs
        // in two of the four closing flags, the second and the fourth; a change to the other
        // arguments belongs in both calls.
        do_raymarch_volume(ctx, volume_program, &out, 0, 1, 0, image_size, camera_pixel_offset, volume_blank_alpha,
                           v.composite_background, v.invert_alpha, v.default_background, v.sdf_alpha,
                           v.show_volumetric, v.show_masking, v.volumetric_mask_rgb, v.volumetric_mask_a, false,
                           false, false, true);
        sw.do_soit = true;
        sw.soit_occluded = cap.volume_occludes_particles;
        sw.render_volume = cap.volume_rendered;
        sw.render_particles = cap.particles_rendered;
        do_render_translucent_particles(capture_type, ctx, output, Texture_Name::Render_Particles, 0, 0, sw);
    }
    // Without shared transparency the volume is the image itself and is
    // always drawn; with it the node may leave the volume out.
    if (!soit_particles || cap.volume_rendered)
        do_raymarch_volume(ctx, volume_program, &out, 0, 1, 0, image_size, camera_pixel_offset, volume_blank_alpha,
                           v.composite_background, v.invert_alpha, v.default_background, v.sdf_alpha,
                           v.show_volumetric, v.show_masking, v.volumetric_mask_rgb, v.volumetric_mask_a, false, true,
                           false, soit && cap.particles_occlude_volume);

    if (soit_particles) {
        // The particles are merged into the image first, which frees Render_Particles to hold the
        // deferred background. It is cleared in between, or the particles would be merged a second
        // time, and the sky goes in before the ground so that the ground can cover it.
        do_GPU_particles_merge(ctx, true, output, output, 1, 1);
        Texture_Swap_Chain& particles = chain(ctx, Texture_Name::Render_Particles);
        texture_chain_clear(&particles, particles.current_index);
        if (sky_deferred) do_raymarch_skybox(ctx, Texture_Name::Render_Particles, 0, false);
        if (ground_deferred) do_raymarch_ground(ctx, Texture_Name::Render_Particles, 0, 0, false, ground_pass);
        // Passes the blank alpha that was held back from the volume: a Render_All capture draws
        // its volume with 0 and gets 1 here, while a viewport over a backplate has 0 in both
        // places.
        do_GPU_particles_merge(ctx, false, output, output, 1, 1, v.enforce_blank_alpha);
    } else if (has_particles && !row.no_particles) {
        sw.do_soit = false;
        sw.soit_occluded = true;
        sw.render_volume = true;
        sw.render_particles = true;
        do_render_translucent_particles(capture_type, ctx, output, output, 0, 1, sw);
    }

    if (capture_type == C::Motion_Vector) do_expand_borders(ctx, output, output_size);

    const bool fxaa = sim.export_SDF_aa == SDF_Aa_Mode::FXAA;
    const bool alpha_type = capture_type == C::Alpha || capture_type == C::Shapes_Alpha;
    // Three endings follow: the full post-process, the HDR form of the two alpha types, which fail
    // this test through hdr alone, and a raw copy for the rest.
    if (capture_full_postprocess(capture_type, hdr)) {
        // With 0, do_bloom does nothing, so captures other than the viewport carry no glow; the
        // old intensity returns with the borrowed uniforms.
        if (capture_type != C::Render_Viewport) sim.uniforms_postprocess.bloom_intensity = 0.0f;
        const Texture_Swap_Chain& extra = chain(ctx, Texture_Name::Render_Extra);
        // At least 4 texels per axis: a 3 by 200 render gets 4 by 200. The comparison uses the
        // raised size, otherwise such a small render would ask for a resize in each capture.
        const int32_t extra_w = std::max(4, render_w), extra_h = std::max(4, render_h);
        if (extra.size[0] != extra_w || extra.size[1] != extra_h)
            texture_change_size(ctx, Texture_Name::Render_Extra, extra_w, extra_h, 0);
        resize_bloom_textures(ctx);
        // Reads the raw image at offset 1, after the levels have been resized and before the
        // post-process that samples them.
        do_bloom(ctx, out, 1, postprocess_bloom_levels(ctx));
        sim.uniforms_postprocess.checkerboard_rendering = false;
        do_raymarch_postprocess(ctx, out, 1, out, false, image_size, camera_pixel_offset);
        if (capture_type == C::Shapes_Shadow_RGB) {
            // Comes after bloom and post-process because the composition draws its occlusion image
            // over the raw picture at offset 1, which both of them read.
            Lighting_Options options = row.lighting;
            options.occlusion_cache = true;
            do_compose_shadow_rgb(ctx, output, options);
        }
        do_raymarch_sdf_postprocess(ctx, out, 0, 1, fxaa, capture_type == C::Shapes_Shadow_RGB);
        do_raymarch_postprocess_extra(ctx, out, chain(ctx, Texture_Name::Render_Extra));
        do_raymarch_postprocess_secondary(ctx, out, false);
        if (blend_mode == Blend_Mode::Straight_Alpha && capture_type != C::Render_Viewport &&
            capture_type != C::Emissive)
            do_straight_alpha(ctx, output, hdr, emissive_alpha_mode, background_color, output_size);
        if (alpha_type) do_alpha_only(ctx, output, invert_alpha, output_size);
    } else if (alpha_type) {
        do_raymarch_sdf_postprocess(ctx, out, 1, 0, fxaa, false);
        do_alpha_only(ctx, output, invert_alpha, output_size);
    } else {
        const int64_t source = capture_raw_source_offset(capture_type);
        do_capture_copy(ctx, output, source, output_size);
        // The anti-aliasing pass reads the raw result where the copy read it,
        // so the grown motion-vector borders survive it.
        if (capture_type != C::Render_Viewport) do_raymarch_sdf_postprocess(ctx, out, source, 0, fxaa, false);
    }

    // Same condition as the enforce_blank_alpha override above, and the two belong together: the
    // backplate shows through where the alpha was left at 0.
    if (capture_type == C::Render_Viewport && backplate_present) backplate_composite(ctx, output);
    return Render_Status::Rendered;
}

}  // namespace pyrelith_simulator
