/*
 * Runs compute passes over the numbered offsets of one output chain, turning a rendered capture
 * into the image that gets exported. Several steps read and write offset 0 in place; passes that
 * look at neighbouring texels write offset 1 and swap the two handles, so their result is back at
 * offset 0 for the next step. Offsets 1 and 2 also carry intermediate images, and a later step may
 * overwrite what an earlier one left there, so the caller's order matters.
 */
#include "pyrelith_simulator/render/capture_composition.hpp"

#include "pyrelith_simulator/models/model_render.hpp"
#include "pyrelith_simulator/render/lighting.hpp"
#include "pyrelith_simulator/render/shape_display.hpp"
#include "pyrelith_simulator/render/sky_ground.hpp"
#include "quorvax_profiler/profiler.hpp"

#include <epoxy/gl.h>

#include <algorithm>

namespace pyrelith_simulator {

namespace {

Texture_Swap_Chain& chain_of(Context& ctx, Texture_Name name) { return ctx.textures[static_cast<size_t>(name)]; }

// The output size as dispatch counts; a negative extent dispatches nothing.
std::array<uint32_t, 2> extent(std::array<int32_t, 2> size) {
    // Clamping comes before the cast because a negative int32_t would wrap to a huge count: -3
    // gives 0 here, not 4294967293.
    return {static_cast<uint32_t>(std::max(0, size[0])), static_cast<uint32_t>(std::max(0, size[1]))};
}

// One pass of a 2-D program from `source_offset` into `target_offset` of
// the chain, over `size` (one layer of work groups).
void run_2d(Context& ctx, Program_Type program, const Texture_Swap_Chain& chain, int64_t source_offset,
            int64_t target_offset, std::array<int32_t, 2> size) {
    // Source and target may be the same offset, as in the 0 to 0 calls below; that suits programs
    // that use just the texel they write, while the others go through run_ping_pong.
    texture_chain_bind_texture(ctx, &chain, 0, source_offset);
    texture_chain_bind_image(ctx, &chain, 0, target_offset);
    const auto n = extent(size);
    execute_compute(ctx, program, n[0], n[1], 1, true);
}

// A neighbourhood pass cannot read and write one texture: it writes offset 1
// and the handles of offsets 0 and 1 are then exchanged, so the result is
// again at offset 0 (the chain's current index is 0 here).
void run_ping_pong(Context& ctx, Program_Type program, Texture_Name output, std::array<int32_t, 2> size) {
    Texture_Swap_Chain& chain = chain_of(ctx, output);
    run_2d(ctx, program, chain, 0, 1, size);
    // The swap changes the handles inside the chain, so code that holds the chain by reference
    // sees the new offset 0 at once, whereas a handle saved earlier would name the old image.
    swap_texture_chain_handles(&chain, &chain, 1);
}

}  // namespace

// Offsets 1 and 2 take turns as source and target, starting from 1. The odd number of passes is
// what leaves the result at offset 2, where capture_raw_source_offset looks for motion vectors;
// adding or dropping one pass would move it to offset 1. The raw motion vectors at offset 1 are
// overwritten by the second pass.
void do_expand_borders(Context& ctx, Texture_Name output, std::array<int32_t, 2> output_size) {
    const Capture_Data& capture = ctx.sim_ctx.capture_data;
    for (Program_Type program : {Program_Type::Expand_Borders, Program_Type::Expand_Borders2}) {
        set_uniform_f32(ctx, program, "outerBlurRadius", capture.outer_blur_radius);
        set_uniform_f32(ctx, program, "innerBlurRadius", capture.inner_blur_radius);
    }
    const Texture_Swap_Chain& chain = chain_of(ctx, output);
    run_2d(ctx, Program_Type::Expand_Borders, chain, 1, 2, output_size);
    run_2d(ctx, Program_Type::Expand_Borders, chain, 2, 1, output_size);
    run_2d(ctx, Program_Type::Expand_Borders, chain, 1, 2, output_size);
    run_2d(ctx, Program_Type::Expand_Borders, chain, 2, 1, output_size);
    run_2d(ctx, Program_Type::Expand_Borders2, chain, 1, 2, output_size);
}

// Expects the finished colour at offset 0 and draws over offset 1, so whatever still needs the raw
// render there must have run first. The light passes come before the ground and the shapes, and
// the geometry before the shape pass that mixes it in.
void do_compose_shadow_rgb(Context& ctx, Texture_Name output, const Lighting_Options& options) {
    Simulation_Context& sim = ctx.sim_ctx;

    // The light passes write the largest shadow term over the lights into
    // `Shadow`, which the ground and the shapes then read as occlusion.
    Lighting_Options occlusion = options;
    occlusion.occlusion_cache = true;
    do_lighting_and_scattering(ctx, occlusion);

    // This stays set after the return; render_image gets the old value back through
    // Borrowed_Render_Uniforms.
    sim.uniforms_raymarch.show_shapes = true;
    do_raymarch_ground(ctx, output, 1, 1, false,
                       sim.capture_data.ground_receives_shadows ? Ground_Shadow_Catcher : Ground_Transparent);

    Geometry_Render_Options geometry;
    geometry.force_volumetric_shading = true;
    geometry.unlit_black = false;
    geometry.lit = true;
    geometry.occlusion_pass = true;
    geometry.white_albedo = false;
    geometry.dark_outside = false;
    bool opaque_cleared = false;
    do_render_geometry(ctx, geometry, &opaque_cleared);
    do_preraymarch_sdf(ctx);
    Raymarch_SDF_Options sdf;
    sdf.checkerboard = false;
    sdf.render_emissive = 0.0f;
    sdf.render_scattering = 0.0f;
    sdf.mix_geometry = true;
    sdf.neutral_shapes = false;
    do_raymarch_sdf(ctx, Program_Type::Raytrace_Raymarch_SDF_L0_16, output, 1, 1, sdf);

    do_compose_shadow_rgb_image(ctx, output);
}

void do_compose_shadow_rgb_image(Context& ctx, Texture_Name output) {
    const Simulation_Context& sim = ctx.sim_ctx;
    BEGIN_OPENGL_BLOCK("Render: Compose Shadow RGB");
    constexpr Program_Type program = Program_Type::Compose_Shadow_RGB;
    const Texture_Swap_Chain& chain = chain_of(ctx, output);
    texture_chain_bind_texture(ctx, &chain, 0, 1);
    texture_chain_bind_texture(ctx, &chain, 1, 0);
    texture_chain_bind_image(ctx, &chain, 0, 0);
    // The render size is held in 64 bits, so it is clamped to the int32_t range before narrowing;
    // a plain cast could turn an oversized value into a small or negative one.
    const auto n = extent({static_cast<int32_t>(std::clamp<int64_t>(sim.render_size[0], 0, INT32_MAX)),
                           static_cast<int32_t>(std::clamp<int64_t>(sim.render_size[1], 0, INT32_MAX))});
    execute_compute(ctx, program, n[0], n[1], 1, true);
}

void do_capture_copy(Context& ctx, Texture_Name output, int64_t source_offset, std::array<int32_t, 2> output_size) {
    // The capture chains are 2-D; a texel-exact transfer copies them without
    // a program of their dimension.
    const Texture_Swap_Chain& chain = chain_of(ctx, output);
    // The region is cut to the chain's own size because glCopyImageSubData raises GL_INVALID_VALUE
    // when it reaches past either image: 2048 requested from a chain 1024 wide copies 1024.
    const int32_t w = std::min(std::max(0, output_size[0]), chain.size[0]);
    const int32_t h = std::min(std::max(0, output_size[1]), chain.size[1]);
    if (w <= 0 || h <= 0) return;
    const Handle source = chain_handle_at(chain, source_offset);
    const Handle target = chain_handle_at(chain, 0);
    // With source offset 0 the image is already in place, and a copy between overlapping regions
    // of one image would be undefined.
    if (source == target) return;
    const GLenum target_kind = texture_target_table[static_cast<size_t>(chain.target)];
    glCopyImageSubData(static_cast<GLuint>(source), target_kind, 0, 0, 0, 0, static_cast<GLuint>(target), target_kind,
                       0, 0, 0, 0, w, h, 1);
    glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT | GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_UPDATE_BARRIER_BIT);
}

void do_straight_alpha(Context& ctx, Texture_Name output, bool hdr, uint8_t emissive_alpha_mode,
                       std::array<float, 3> background_color, std::array<int32_t, 2> output_size) {
    BEGIN_OPENGL_BLOCK("Render: Straight Alpha Postproc");
    const Texture_Swap_Chain& chain = chain_of(ctx, output);
    {
        BEGIN_OPENGL_BLOCK("Unmultiply Alpha");
        constexpr Program_Type program = Program_Type::Unmultiply_Alpha;
        set_uniform_i32x2(ctx, program, "size", output_size);
        // HDR output is linear already, and its emission is not folded into alpha.
        set_uniform_bool(ctx, program, "gamma_decompress", !hdr);
        set_uniform_i32(ctx, program, "emissive_alpha_mode", hdr ? 0 : emissive_alpha_mode);
        run_2d(ctx, program, chain, 0, 0, output_size);
    }
    {
        BEGIN_OPENGL_BLOCK("Defringe");
        set_uniform_i32x2(ctx, Program_Type::Defringe, "size", output_size);
        for (int pass = 0; pass < 4; ++pass) run_ping_pong(ctx, Program_Type::Defringe, output, output_size);
    }
    {
        BEGIN_OPENGL_BLOCK("Fill Background");
        constexpr Program_Type program = Program_Type::Render_Backcolor;
        set_uniform_i32x2(ctx, program, "size", output_size);
        set_uniform_f32x3(ctx, program, "color", background_color);
        run_2d(ctx, program, chain, 0, 0, output_size);
    }
    {
        BEGIN_OPENGL_BLOCK("Solidify");
        set_uniform_i32x2(ctx, Program_Type::Solidify, "size", output_size);
        for (int pass = 0; pass < 32; ++pass) run_ping_pong(ctx, Program_Type::Solidify, output, output_size);
    }
    // Pairs with gamma_decompress in the first step: both hang on !hdr, so the passes between them
    // work on linear values in either case. Changing one condition alone would leave the image
    // decoded or encoded once too often.
    if (!hdr) {
        BEGIN_OPENGL_BLOCK("Gamma Compress");
        constexpr Program_Type program = Program_Type::Gamma_Compress;
        set_uniform_i32x2(ctx, program, "size", output_size);
        run_2d(ctx, program, chain, 0, 0, output_size);
    }
}

void do_alpha_only(Context& ctx, Texture_Name output, float invert_alpha, std::array<int32_t, 2> output_size) {
    BEGIN_OPENGL_BLOCK("Render: Alpha Only");
    constexpr Program_Type program = Program_Type::Alpha_Only;
    set_uniform_i32x2(ctx, program, "size", output_size);
    set_uniform_f32(ctx, program, "invert_alpha", invert_alpha);
    run_2d(ctx, program, chain_of(ctx, output), 0, 0, output_size);
}

void do_assemble_sixpoints(Context& ctx, Texture_Name output, std::array<int32_t, 2> output_size, bool normal_map,
                           bool bbf) {
    const Capture_Data& capture = ctx.sim_ctx.capture_data;
    const Texture_Swap_Chain& chain = chain_of(ctx, output);
    // Unit 0 takes offset 1 and unit 5 takes offset 6, which leaves offset 0 free as the target;
    // the six views must be in place before this call.
    for (uint32_t unit = 0; unit < 6; ++unit) texture_chain_bind_texture(ctx, &chain, unit, unit + 1);
    texture_chain_bind_image(ctx, &chain, 0, 0);
    Program_Type program;
    // The normal map wins over the packing choice: bbf is not looked at when normal_map is true.
    // An intensity of 50 reaches the program as 0.5.
    if (normal_map) {
        program = Program_Type::Assemble_Normal;
        set_uniform_f32(ctx, program, "normal_intensity", capture.normal_intensity * 0.01f);
        set_uniform_bool(ctx, program, "normal_normalize", capture.normal_normalize);
    } else {
        program = bbf ? Program_Type::Assemble_SixPoints2 : Program_Type::Assemble_SixPoints1;
        set_uniform_f32(ctx, program, "six_points_exposure", capture.six_points_exposure);
        set_uniform_f32(ctx, program, "six_points_gamma", capture.six_points_gamma);
        set_uniform_f32(ctx, program, "six_points_blacks", capture.six_points_blacks);
        set_uniform_f32(ctx, program, "six_points_whites", capture.six_points_whites);
    }
    const auto n = extent(output_size);
    execute_compute(ctx, program, n[0], n[1], 1, true);
}

}  // namespace pyrelith_simulator
