/*
 * Dispatches the compute passes that turn the marched image into the finished one: a main pass, a
 * shape anti-aliasing pass and a secondary pass. The main and secondary passes pack their settings
 * into a word of switches that selects a specialised program, or use -1 for the generic one. The
 * main pass can also absorb the secondary one: it then carries the secondary word above its own
 * and uploads both uniform blocks.
 */
#include "pyrelith_simulator/render/postprocess.hpp"

#include "pyrelith_simulator/render/bloom.hpp"

#include "pyrelith_simulator/gpu/shader.hpp"
#include "pyrelith_simulator/gpu/uniform_types.hpp"
#include "quorvax_profiler/profiler.hpp"

#include <algorithm>
#include <cmath>

namespace pyrelith_simulator {

namespace {

// The order matters: entry k is bound to image unit 1 + k, so the first level sits on unit 1 and
// the last on unit 6.
constexpr std::array<Texture_Name, 6> bloom_chains{Texture_Name::Render_Bloom0, Texture_Name::Render_Bloom1,
                                                   Texture_Name::Render_Bloom2, Texture_Name::Render_Bloom3,
                                                   Texture_Name::Render_Bloom4, Texture_Name::Render_Bloom5};

// The render size as dispatch counts (one layer of work groups); a negative
// size dispatches nothing.
std::array<uint32_t, 2> render_extent(const Simulation_Context& sim) {
    // The clamp comes before the cast, as -1 cast to uint32_t would wrap to 4294967295.
    return {static_cast<uint32_t>(std::max<int64_t>(0, sim.render_size[0])),
            static_cast<uint32_t>(std::max<int64_t>(0, sim.render_size[1]))};
}

// A size that divides: positive and finite, else 1.
float positive_or_one(float v) { return std::isfinite(v) && v > 0.0f ? v : 1.0f; }

}  // namespace

// Bits 0 to 3 hold the mode, bit 4 the checkerboard repair, bit 5 bloom, bit 6 gamma, and the
// level count starts at bit 7. Mode 3 with gamma and six bloom levels gives 3 + 32 + 64 + 768 =
// 867. The count has to stay below 8, because a folded secondary pass uses bit 10 and up.
int64_t postprocess_state(const Uniforms_Postprocess& u, bool volume_and_particles) {
    const int64_t mode = u.hdr_tonemapping_mode >= 0 && u.hdr_tonemapping_mode <= 9 ? u.hdr_tonemapping_mode : 15;
    const auto bit = [](bool on, int shift) { return on ? int64_t{1} << shift : int64_t{0}; };
    const bool bloom = u.bloom_intensity > 0.0f;
    // Zero without bloom, so that a change of radius selects no other program while bloom is off.
    const int64_t levels = bloom ? bloom_levels_weighted(u.bloom_radius) : 0;
    return mode | bit(u.checkerboard_rendering && !volume_and_particles, 4) | bit(bloom, 5) | bit(u.real_gamma > 0.0f, 6) |
           levels << 7;
}

// Bits 0 to 3 are the switches in the order below and the remap style starts at bit 4. RGB at 32,
// hue, saturation and value at 64 each, a vignette and remap style 2 give 2 + 8 + 32 = 42: the HSV
// sum of 192 is not below its limit. The sum is taken unsigned because signed overflow is
// undefined in C++.
int64_t postprocess_secondary_state(const Uniforms_Postprocess_Secondary& u) {
    // The program adds the three levels in 32-bit ints; so does this sum.
    const auto hsv_levels = static_cast<int32_t>(static_cast<uint32_t>(u.quantization_Hue) +
                                                 static_cast<uint32_t>(u.quantization_Value) +
                                                 static_cast<uint32_t>(u.quantization_Saturation));
    const int64_t remap = u.remap_style == 1 || u.remap_style == 2 ? u.remap_style : 0;
    const auto bit = [](bool on, int shift) { return on ? int64_t{1} << shift : int64_t{0}; };
    return bit(u.rendering_style == static_cast<int32_t>(Rendering_Style::Pixelized), 0) |
           bit(u.quantization_RGB < 64, 1) | bit(hsv_levels < 192, 2) | bit(u.vignette_intensity > 0.0f, 3) |
           remap << 4;
}

namespace {

// The secondary pass's block, its divisors held at 1 or more.
Uniforms_Postprocess_Secondary secondary_block(const Simulation_Context& sim) {
    Uniforms_Postprocess_Secondary block = sim.uniforms_postprocess_secondary;
    block.pixel_size = std::max(1, block.pixel_size);
    block.remap_dither_size = std::max(1, block.remap_dither_size);
    return block;
}

}  // namespace

// A fold needs a specialised program: the generic state of -1 has every bit set already, so fold
// bits would be lost in it. The main pass repeats this test, so a fold asked for where none is
// possible is left out.
bool secondary_postprocess_folds(const Context& ctx) {
    const Uniforms_Postprocess_Secondary& u = ctx.sim_ctx.uniforms_postprocess_secondary;
    // The stylisation filters run for the styles after Realistic up to the last
    // one (an out-of-range number runs none); Pixelized is among them.
    const bool filtered =
        u.rendering_style > 0 && u.rendering_style <= static_cast<int32_t>(Rendering_Style::Colored_thick_strokes);
    return ctx.options.specialised_programs && !filtered && (postprocess_secondary_state(u) & 1) == 0;
}

int postprocess_bloom_levels(const Context& ctx) {
    return ctx.options.specialised_programs ? bloom_levels_weighted(ctx.sim_ctx.uniforms_postprocess.bloom_radius)
                                            : bloom_level_count;
}

void do_raymarch_postprocess(Context& ctx, const Texture_Swap_Chain& source, int64_t source_offset,
                             const Texture_Swap_Chain& destination, bool volume_and_particles,
                             std::array<float, 2> image_size, std::array<float, 2> camera_pixel_offset,
                             Secondary_Postprocess_Fold secondary) {
    constexpr Program_Type program = Program_Type::Raytrace_Postprocess;
    BEGIN_OPENGL_BLOCK("Render: Raymarch Postprocess");
    // The program built for this frame's switches, picked before any uniform
    // is set on it.
    const bool fold = secondary.apply && secondary_postprocess_folds(ctx);
    const Uniforms_Postprocess_Secondary block = secondary_block(ctx.sim_ctx);
    int64_t state[] = {ctx.options.specialised_programs
                           ? postprocess_state(ctx.sim_ctx.uniforms_postprocess, volume_and_particles)
                           : -1};
    // Bit 10 marks the fold and the secondary word starts at bit 11: a secondary state of 42 adds
    // 1024 + 86016. The state is not -1 here, since a fold implies specialised programs.
    if (fold) state[0] |= int64_t{1} << 10 | postprocess_secondary_state(block) << 11;
    select_program_consts(ctx, program, state);
    do_update_uniforms_postprocess(ctx, program, ctx.sim_ctx.uniforms_postprocess);
    if (fold) {
        upload_uniforms(ctx, program, block);
        set_uniform_bool(ctx, program, "reset_alpha", secondary.reset_alpha);
        texture_bind_texture(ctx, Texture_Name::Gradient_Array_Texture, 1, 0);
    }
    // All six levels are bound, however many the program weights; image unit 0 is left to the
    // destination.
    for (uint32_t k = 0; k < bloom_chains.size(); ++k) texture_bind_image_read_only(ctx, bloom_chains[k], 1 + k, 0);
    texture_chain_bind_texture(ctx, &source, 0, source_offset);
    texture_chain_bind_image(ctx, &destination, 0, 0);
    // The bloom lookup divides by the image size: an empty size would turn
    // every bloomed pixel into NaN.
    set_uniform_f32x2(ctx, program, "image_size", {positive_or_one(image_size[0]), positive_or_one(image_size[1])});
    set_uniform_f32x2(ctx, program, "camera_pixel_offset", camera_pixel_offset);
    set_uniform_bool(ctx, program, "volume_and_particles", volume_and_particles);
    auto n = render_extent(ctx.sim_ctx);
    execute_compute(ctx, program, n[0], n[1], 1, true);
}

// Samples and writes the same chain, so the two offsets must name different textures: OpenGL
// leaves reading a texel that the same dispatch writes undefined.
void do_raymarch_sdf_postprocess(Context& ctx, const Texture_Swap_Chain& chain, int64_t source_offset,
                                 int64_t destination_offset, bool enable_fxaa_export, bool force_fxaa_always) {
    constexpr Program_Type program = Program_Type::Raytrace_Postprocess_FXAA;
    BEGIN_OPENGL_BLOCK("Render: Raymarch SDF FXAA Postprocess");
    texture_chain_bind_texture(ctx, &chain, 0, source_offset);
    texture_bind_texture(ctx, Texture_Name::Render, 1, 1);
    texture_bind_texture(ctx, Texture_Name::Render_Opaque, 2, 0);
    texture_chain_bind_image(ctx, &chain, 0, destination_offset);
    set_uniform_bool(ctx, program, "enable_fxaa", ctx.sim_ctx.viewport_SDF_aa == SDF_Aa_Mode::FXAA);
    set_uniform_bool(ctx, program, "enable_fxaa_export", enable_fxaa_export);
    set_uniform_bool(ctx, program, "force_fxaa_always", force_fxaa_always);
    set_uniform_f32(ctx, program, "upscale", 1.0f);
    auto n = render_extent(ctx.sim_ctx);
    execute_compute(ctx, program, n[0], n[1], 1, true);
}

// Reads offset 1 while the main pass writes offset 0, so an image the main pass left in this chain
// must have moved to offset 1 before this call.
void do_raymarch_postprocess_secondary(Context& ctx, const Texture_Swap_Chain& chain, bool reset_alpha) {
    constexpr Program_Type program = Program_Type::Raytrace_Postprocess_Sec;
    BEGIN_OPENGL_BLOCK("Render: Raymarch Secondary Postprocess");
    // Pixel and pattern sizes divide in the program: below 1 they count as 1.
    const Uniforms_Postprocess_Secondary block = secondary_block(ctx.sim_ctx);
    const int64_t state[] = {ctx.options.specialised_programs ? postprocess_secondary_state(block) : -1};
    select_program_consts(ctx, program, state);
    upload_uniforms(ctx, program, block);
    texture_chain_bind_texture(ctx, &chain, 0, 1);
    texture_bind_texture(ctx, Texture_Name::Gradient_Array_Texture, 1, 0);
    texture_chain_bind_image(ctx, &chain, 0, 0);
    set_uniform_bool(ctx, program, "reset_alpha", reset_alpha);
    auto n = render_extent(ctx.sim_ctx);
    execute_compute(ctx, program, n[0], n[1], 1, true);
}

}  // namespace pyrelith_simulator
