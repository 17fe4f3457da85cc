/*
 * Marches the voxel volume into an image with a compute program, one tile at a time. Small
 * functions without side effects on the context settle the choices of a frame: the viewport's
 * program, the word of switches it is specialised for, the way occlusion is read, the step limit
 * and the tiles. do_raymarch_volume first prepares the occlusion input, then selects the program,
 * binds, sets uniforms and dispatches. The density copy and the occlusion volume live in the
 * context and outlast the call.
 */
#include "pyrelith_simulator/render/raymarch.hpp"

#include "quorvax_profiler/profiler.hpp"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>

namespace pyrelith_simulator {

// True when the camera axes or position hold a NaN or an infinity. One sum is enough for all
// twelve numbers, because neither can be added away: an infinity plus its opposite gives NaN.
// Finite values so large that their sum overflows count as bad too.
bool am_i_going_to_crash(const Simulation_Context* sim_ctx) {
    const Uniforms_Raymarch& u = sim_ctx->uniforms_raymarch;
    float sum = 0.0f;
    for (size_t axis = 0; axis < 3; ++axis) sum += u.cam_f[axis] + u.cam_r[axis] + u.cam_u[axis] + u.cam_pos[axis];
    return !std::isfinite(sum);
}

// Only a count of exactly 0 turns this off; a negative count passes as particles present.
bool raymarch_soit_active(const Simulation_Context& sim_ctx, int64_t compact_particle_count) {
    return sim_ctx.particles_data.has_particles &&
           sim_ctx.particles_data.main_rendering_mode == Main_Rendering_Mode::Hybrid_Experimental &&
           compact_particle_count != 0;
}

// Unlit mode is tested first, so soit_active has no effect in it. Every simulation mode other than
// Colored_Smoke gets a combustion program.
Program_Type viewport_raymarch_program(const Simulation_Context& sim_ctx, bool soit_active) {
    const bool smoke = sim_ctx.simulation_mode == Simulation_Mode::Colored_Smoke;
    if (sim_ctx.unlit_mode)
        return smoke ? Program_Type::Raytrace_Raymarch_Unlit_LW_Colored_Smoke
                     : Program_Type::Raytrace_Raymarch_Unlit_LW_Combustion;
    if (smoke)
        return soit_active ? Program_Type::Raytrace_Raymarch_LW_Colored_Smoke_SOIT
                           : Program_Type::Raytrace_Raymarch_LW_Colored_Smoke;
    return soit_active ? Program_Type::Raytrace_Raymarch_LW_Combustion_SOIT : Program_Type::Raytrace_Raymarch_LW_Combustion;
}

// Fire takes bits 0 to 2, smoke bits 3 and 4, and the single switches bits 5 to 11. Fire source 0
// with a gradient, smoke source 1 and ambient occlusion give 1 + 8 + 32 = 41. do_raymarch_volume
// adds raymarch_state_occlusion_taps on top, so a new switch here must not take that bit.
int64_t raymarch_state(const Uniforms_Raymarch& u, uint32_t gradient_flags) {
    // The colourings as volumetric_colors.glinc numbers them (VC_FIRE_*, VC_SMOKE_*).
    const bool fire_gradient = (gradient_flags & static_cast<uint32_t>(Uniforms_Gradients_Flags::FIRE)) != 0;
    const bool smoke_gradient = (gradient_flags & static_cast<uint32_t>(Uniforms_Gradients_Flags::SMOKE)) != 0;
    // 4 is what remains when nothing matches: a source outside 0 to 2, or source 2 without a fire
    // gradient.
    int64_t fire = 4;
    if (u.flames_coloring_source == 0) fire = fire_gradient ? 1 : 0;
    else if (u.flames_coloring_source == 1) fire = 2;
    else if (u.flames_coloring_source == 2 && fire_gradient) fire = 3;
    // 3 is the unmatched case here. Unlike fire, source 0 gives the same number with or without a
    // gradient.
    int64_t smoke = 3;
    if (u.smoke_coloring_source == 0) smoke = 0;
    else if (u.smoke_coloring_source == 1) smoke = 1;
    else if (u.smoke_coloring_source == 2 && smoke_gradient) smoke = 2;
    const bool tricubic = u.raymarch_tricubic || u.raymarch_tricubic_smoke;
    const bool voxel_cubic = u.raymarch_sharpening || tricubic;
    // Without sharpening, a tricubic intensity of 0.5 sets both the cubic and the linear bit, and
    // exactly 1 sets the cubic one alone. Sharpening drops the linear bit at any intensity, and
    // with neither option both bits are clear.
    const bool voxel_linear = !u.raymarch_sharpening && tricubic && u.raymarch_tricubic_intensity != 1.0f;
    const auto bit = [](bool on, int shift) { return on ? int64_t{1} << shift : int64_t{0}; };
    return fire | smoke << 3 | bit(u.ao_active, 5) | bit(u.raymarch_sharpening, 6) | bit(u.masking_active, 7) |
           bit(voxel_cubic, 8) | bit(voxel_linear, 9) | bit(u.raymarch_tricubic_shadows, 10) |
           bit(u.raymarch_tricubic_ambient, 11);
}

// A layer missing from the list falls to true, which at worst costs time. A layer that does show
// light must not be listed: the occlusion input would not be made, and the march could tap the one
// an earlier frame left.
bool raymarch_layer_reads_occlusion(Render_Layer layer) {
    switch (layer) {
        case Render_Layer::Motion_Vector:
        case Render_Layer::Temperature:
        case Render_Layer::Smoke_mask:
        case Render_Layer::Flames_mask:
        case Render_Layer::Derivative_Normal: return false;
        default: return true;
    }
}

// Texels added on each side of the density, from 1 to 16. At scaling 1 without dithering it is
// ceil(0.5 + 1.5) = 2; at scaling 0.5 with a dithering intensity of 1 it is ceil(0.5 + 2 / 0.5) =
// 5. A smaller scaling thus needs a wider margin.
int32_t raymarch_occlusion_margin(const Uniforms_Raymarch& u) {
    constexpr int32_t most = 16;
    const float scaling = u.scaling > 0.0f ? u.scaling : 1.0f;
    const float dither = u.raymarch_dithering ? std::abs(u.raymarch_dithering_intensity) : 0.0f;
    const float margin = std::ceil(0.5f + (1.5f + 0.5f * dither) / scaling);
    // Tested before the cast, as converting a NaN or a float beyond int32_t is undefined in C++. A
    // scaling of 0.01 reaches 151 and is held at 16.
    if (!std::isfinite(margin) || margin >= static_cast<float>(most)) return most;
    return std::max(1, static_cast<int32_t>(margin));
}

// Weighs the samples of the march against 24 times the texels to fill. For 1920 x 1080 pixels, 128
// voxels a side, scaling and step 1 and margin 2, the march takes about 265 million samples
// against 24 x 132 x 132 x 132, about 55 million, so the volume pays. At 256 x 256 pixels the
// march takes about 8 million and it does not.
bool raymarch_occlusion_volume_pays(uint64_t traced_pixels, std::array<int32_t, 3> voxels, float scaling,
                                    float step_len, int32_t margin) {
    const double box = scaling > 0.0f ? static_cast<double>(scaling) : 1.0;
    // The floor of 0.1 keeps a zero or negative step from dividing the estimate by zero or turning
    // it negative; a step that is not finite counts as 1.
    const double step = std::isfinite(step_len) ? std::max(static_cast<double>(step_len), 0.1) : 1.0;
    const int32_t longest = std::max({voxels[0], voxels[1], voxels[2]});
    // Takes every pixel to cross the longest side of the box, and works in doubles so that large
    // images cannot overflow the product.
    const double march = static_cast<double>(traced_pixels) * static_cast<double>(longest) * box / step;
    double texels = 1.0;
    for (int32_t v : voxels) texels *= static_cast<double>(std::max(v, 0) + 2 * margin);
    return march >= 24.0 * texels;
}

// Copies the density out of the voxels, then fills the volume from the copy. The camera axes enter
// the result, so the volume is filled again on each call even when its size has not changed.
void do_raymarch_occlusion_volume(Context& ctx, const Texture_Swap_Chain& voxels, Texture_Name name,
                                  int32_t margin) {
    BEGIN_OPENGL_BLOCK("Render: Raymarch Occlusion Volume");
    copy_first_channel(ctx, voxels, 1, name, ctx.raymarch_occlusion_density);
    const Texture_Swap_Chain& density = ctx.raymarch_occlusion_density;
    const Uniforms_Raymarch& u = ctx.sim_ctx.uniforms_raymarch;
    Texture_Swap_Chain& volume = ctx.raymarch_occlusion_volume;
    const std::array<int32_t, 3> size{density.size[0] + 2 * margin, density.size[1] + 2 * margin,
                                      density.size[2] + 2 * margin};
    // The margin is part of the size, so a change of scaling or dithering can force a new texture
    // just as a new grid can.
    if (volume.current_handle == 0 || volume.size[0] != size[0] || volume.size[1] != size[1] ||
        volume.size[2] != size[2]) {
        // Deleted first, because the assignment below overwrites the only handle kept here and the
        // texture would leak.
        if (volume.current_handle) delete_texture_chain(&volume);
        // Beyond the margin a tap meets the outermost sums (clamped), the
        // nearest the volume holds.
        volume = make_texture_chain(density.name, Internal_Texture_Format::R32F, size[0], size[1], size[2], true,
                                    Texture_Addressing_Mode::Clamp, false, Swap_Chain_Size::Single);
    }
    const Program_Type program = Program_Type::Raymarch_Occlusion_Volume;
    texture_chain_bind_texture(ctx, &density, 0, 0);
    texture_chain_bind_image(ctx, &volume, 0, 0);
    set_uniform_f32x3(ctx, program, "cam_r", u.cam_r);
    set_uniform_f32x3(ctx, program, "cam_u", u.cam_u);
    set_uniform_f32x3(ctx, program, "cam_f", u.cam_f);
    set_uniform_f32(ctx, program, "ao_radius", u.ao_radius);
    execute_compute(ctx, program, static_cast<uint32_t>(size[0]), static_cast<uint32_t>(size[1]),
                    static_cast<uint32_t>(size[2]), false);
    // Image writes are not visible to later texture taps by themselves; without this barrier the
    // march could read old sums.
    glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT);
}

// A grid of 128 voxels a side gives 38400 steps. The sum of the sides is never shorter than the
// diagonal of the box, so the limit leaves at least 100 steps for each voxel length of a straight
// path through it.
int32_t raymarch_max_step_count(std::array<int32_t, 3> voxel_size) {
    return 100 * (voxel_size[0] + voxel_size[1] + voxel_size[2]);
}

// Covers the image row by row without overlap, the last column and row cut to what remains. An
// image of 600 x 300 gives widths 256, 256 and 88 and heights 256 and 44, six tiles in all. An
// empty image gives none, so nothing is dispatched for it.
void raymarch_tiles(uint32_t width, uint32_t height, std::vector<Raymarch_Tile>& tiles) {
    constexpr uint32_t tile = 256;
    tiles.clear();
    if (width == 0 || height == 0) return;
    for (uint32_t y = 0; y < height; y += tile)
        for (uint32_t x = 0; x < width; x += tile)
            tiles.push_back({x, y, std::min(tile, width - x), std::min(tile, height - y)});
}

// Samples `output` at texture_offset and writes it at image_offset. The order of steps matters:
// the occlusion input is made first, as that work uses texture and image units itself, and
// uniforms are set only once the program is selected.
void do_raymarch_volume(Context& ctx, Program_Type program, Texture_Swap_Chain* output, int64_t texture_offset,
                        int64_t image_offset, int32_t column_shift, std::array<float, 2> image_size,
                        std::array<float, 2> camera_pixel_offset, float enforce_blank_alpha,
                        float composite_background, float invert_alpha, std::array<float, 4> default_background,
                        float sdf_alpha, float show_volumetric, bool show_masking, float volumetric_mask_rgb,
                        float volumetric_mask_a, bool six_points, bool enable_rendering, bool lowres,
                        bool volume_and_particles) {
    using N = Texture_Name;
    const Simulation_Context& sim = ctx.sim_ctx;
    const bool upscaled = sim.upscaling != Upscaler_Setting::None;
    const N voxels = upscaled ? N::Advection_Upscaled : N::Advection;

    // The occlusion reads the density from a copy that holds it alone: the
    // software rasteriser filters every channel of a tap, and one channel
    // instead of four makes those taps much cheaper. The values and the
    // filter are the voxel field's, so the taps read what they read from it.
    // The march takes one tap per sample of the occlusion volume made from
    // it where that costs less, else the twelve taps the volume holds the
    // sum of. The unlit programs take none, nor do the layers that show no
    // light.
    const bool occlusion = sim.uniforms_raymarch.ao_active &&
                           program != Program_Type::Raytrace_Raymarch_Unlit_LW_Combustion &&
                           program != Program_Type::Raytrace_Raymarch_Unlit_LW_Colored_Smoke &&
                           (program == Program_Type::Raymarch_Reference ||
                            raymarch_layer_reads_occlusion(sim.uniforms_raymarch.render_layer));
    using Form = Context_Options::Occlusion_Form;
    const auto rw = static_cast<uint32_t>(std::max<int64_t>(0, sim.render_size[0]));
    const auto rh = static_cast<uint32_t>(std::max<int64_t>(0, sim.render_size[1]));
    // The low-resolution pass has an eighth of each side and ignores column_shift; otherwise a
    // shift of 1 halves 1920 columns to 960. The clamp is needed because shifting a 32-bit value
    // by 32 or more, or by a negative count, is undefined.
    const uint32_t width = lowres ? rw / 8 : rw >> std::clamp(column_shift, 0, 31);
    const uint32_t height = lowres ? rh / 8 : rh;
    const auto& vs = ctx.textures[static_cast<size_t>(voxels)].size;
    const int32_t margin = raymarch_occlusion_margin(sim.uniforms_raymarch);
    const Form form = ctx.options.occlusion_form;
    // Direct taps need a specialised program, since the generic state of -1 cannot carry the extra
    // bit; the generic program is therefore given the volume. By_Cost chooses the taps where the
    // volume would not pay, and a form that is neither of the two named here means the volume.
    const bool occlusion_taps =
        ctx.options.specialised_programs &&
        (form == Form::Taps_Per_Sample ||
         (form == Form::By_Cost &&
          !raymarch_occlusion_volume_pays(uint64_t{width} * height, {vs[0], vs[1], vs[2]},
                                          sim.uniforms_raymarch.scaling, sim.uniforms_raymarch.raymarch_step_len,
                                          margin)));
    // Binds texture unit 0 and image unit 0 for its own dispatch, so it has to stay ahead of
    // bind_textures.
    if (occlusion && !occlusion_taps)
        do_raymarch_occlusion_volume(ctx, ctx.textures[static_cast<size_t>(voxels)], voxels, margin);

    BEGIN_OPENGL_BLOCK(lowres ? "Render: Raymarch Volume Lowres" : "Render: Raymarch Volume");
    if (occlusion && occlusion_taps)
        copy_first_channel(ctx, ctx.textures[static_cast<size_t>(voxels)], 1, voxels, ctx.raymarch_occlusion_density);
    // The place in the list is the texture unit, 0 to 12, so entries must not be reordered. Entry
    // 8 and the image entry are replaced by `output` further down.
    const Texture_Binding textures[] = {
        {voxels, 1},
        {N::Shadow, 0},
        {N::Velocity, 0},
        {N::Mip0, 0},
        {N::Mip1, 0},
        {upscaled ? N::Mip_Adv_Upscale : N::Mip0_Adv, 0},
        {N::Render_Accelerator, 0},
        {N::Gradient_Array_Texture, 0},
        {N::Render, 1},
        {N::Render_Particles_Occl, 0},
        {N::Render_Particles_Occl, 1},
        {N::Render_Particles_Occl, 2},
        {N::Render_Particles_Occl, 3},
    };
    const Texture_Binding images[] = {{N::Render, 0}};
    // The program built for this frame's switches, picked before any uniform
    // is set on it.
    const int64_t state[] = {
        ctx.options.specialised_programs
            ? raymarch_state(sim.uniforms_raymarch, sim.uniforms_gradients.gradient_flags) |
                  (occlusion_taps ? raymarch_state_occlusion_taps : 0)
            : -1};
    select_program_consts(ctx, program, state);
    bind_textures(ctx, textures, images);
    const Texture_Swap_Chain& occlusion_source =
        occlusion_taps ? ctx.raymarch_occlusion_density : ctx.raymarch_occlusion_volume;
    // Neither texture exists until a frame has needed it, hence the test. Unit 13 follows the 13
    // entries of the list.
    if (occlusion_source.current_handle) texture_chain_bind_texture(ctx, &occlusion_source, 13, 0);
    // Has to come after bind_textures, which would put Render back on this unit and on image unit
    // 0.
    texture_chain_bind_texture(ctx, output, 8, texture_offset);
    texture_chain_bind_image(ctx, output, 0, image_offset);

    set_uniform_u32(ctx, program, "gradient_flags", sim.uniforms_gradients.gradient_flags);
    do_update_uniforms_raymarch(ctx, program, sim.uniforms_raymarch);
    do_update_uniforms_colliders(ctx, program, sim.collision_uniforms);
    // The occlusion-only first pass of the particles must see every pixel.
    if (volume_and_particles && !enable_rendering) set_uniform_bool(ctx, program, "checkerboard_rendering", false);

    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, sim.ssbo_soit_volume);

    set_uniform_f32(ctx, program, "time_in_seconds", static_cast<float>(sim.simulation_time));
    // The sampling jitter moves on with every simulation step, so frames of
    // an animation do not repeat one grain pattern.
    set_uniform_i32(ctx, program, "jitter_frame", static_cast<int32_t>(sim.steps & 1023));
    set_uniform_bool(ctx, program, "render_volume",
                     sim.particles_data.main_rendering_mode != Main_Rendering_Mode::Particles_Experimental);
    set_uniform_f32(ctx, program, "enforce_blank_alpha", enforce_blank_alpha);
    set_uniform_f32(ctx, program, "composite_background", composite_background);
    set_uniform_f32(ctx, program, "invert_alpha", invert_alpha);
    set_uniform_f32x4(ctx, program, "default_background", default_background);
    set_uniform_f32(ctx, program, "sdf_alpha", sdf_alpha);
    set_uniform_f32(ctx, program, "show_volumetric", show_volumetric);
    set_uniform_f32(ctx, program, "volumetric_mask_rgb", volumetric_mask_rgb);
    set_uniform_f32(ctx, program, "volumetric_mask_a", volumetric_mask_a);
    set_uniform_bool(ctx, program, "show_masking", show_masking);
    set_uniform_bool(ctx, program, "enable_fxaa_export", sim.export_SDF_aa == SDF_Aa_Mode::FXAA);
    set_uniform_i32(ctx, program, "lighting_quality_multiplier", sim.lighting_quality_multiplier);
    // With a ground under the box the march reaches down to the floor: the
    // half voxel it would leave out lets the ground show through dense smoke.
    set_uniform_f32(ctx, program, "march_floor", ctx.shading_ctx.has_ground ? 0.0f : 0.5f);
    set_uniform_bool(ctx, program, "six_points_black_background",
                     six_points && sim.capture_data.six_points_black_background);

    const auto render_w = static_cast<float>(sim.render_size[0]);
    const auto render_h = static_cast<float>(sim.render_size[1]);
    if (lowres) {
        // The float size keeps its fraction and the integer one drops it: a width of 1900 gives
        // 237.5 and 237, the latter matching the width / 8 that is dispatched.
        const std::array<float, 2> low{image_size[0] * 0.125f, image_size[1] * 0.125f};
        set_uniform_f32x2(ctx, program, "image_size", low);
        set_uniform_i32x2(ctx, program, "image_size_soit",
                          {static_cast<int32_t>(low[0]), static_cast<int32_t>(low[1])});
    } else {
        // The float size is the caller's, which may differ from the render size that the integer
        // one is taken from.
        set_uniform_f32x2(ctx, program, "image_size", image_size);
        set_uniform_i32x2(ctx, program, "image_size_soit",
                          {static_cast<int32_t>(sim.render_size[0]), static_cast<int32_t>(sim.render_size[1])});
    }
    set_uniform_f32x2(ctx, program, "image_size_full", {render_w, render_h});
    set_uniform_f32x2(ctx, program, "camera_pixel_offset", camera_pixel_offset);
    set_uniform_bool(ctx, program, "lowres_soit", lowres);
    set_uniform_bool(ctx, program, "enable_rendering", enable_rendering);
    set_uniform_bool(ctx, program, "volume_and_particles", volume_and_particles);
    set_uniform_bool(ctx, program, "read_soit", volume_and_particles);

    set_uniform_i32(ctx, program, "max_step_count", raymarch_max_step_count({vs[0], vs[1], vs[2]}));

    // Kept between frames so the frame loop allocates nothing here.
    static std::vector<Raymarch_Tile> tiles;
    raymarch_tiles(width, height, tiles);
    use_program(ctx, program);  // built now if new, so its work-group size is known
    const auto* compute = std::get_if<Program_Compute>(&ctx.programs[static_cast<size_t>(program)]);
    // get_if gives null when the entry holds no compute program; 16 x 16 x 1 then stands in so
    // that the group counts can still be worked out.
    const std::array<uint32_t, 3> local_size = compute ? compute->local_size : std::array<uint32_t, 3>{16, 16, 1};
    for (const Raymarch_Tile& t : tiles) {
        // Invocation numbers restart at 0 in each dispatch, so the program needs the corner of the
        // tile to find its pixels.
        set_uniform_i32x2(ctx, program, "pixel_offset", {static_cast<int32_t>(t.x0), static_cast<int32_t>(t.y0)});
        const std::array<uint64_t, 3> groups = dispatch_group_counts({t.width, t.height, 1}, local_size);
        // Worked out for each tile, as the cut tiles at the right and bottom edges can have fewer
        // groups.
        set_uniform_u32(ctx, program, "group_spread_stride", work_group_spread_stride(groups[0] * groups[1]));
        execute_compute(ctx, program, t.width, t.height, 1, false);
    }
    // One barrier after the loop is enough, as the tiles do not overlap. It covers texture taps
    // only: a pass that reads the result through an image unit needs a barrier of its own.
    glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT);
}

}  // namespace pyrelith_simulator
