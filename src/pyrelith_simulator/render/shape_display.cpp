/*
 * Picks the programs for the two passes that draw the signed-distance shapes and runs them. The
 * pre-pass writes coarse distances into Render_Accelerator and the main pass samples them while it
 * marches one ray per pixel, so the pre-pass has to run first. Both passes send the same uniforms
 * and buffers through one helper, which reads the live collider and emitter blocks of the
 * simulation context. Before marching, both ask whether a shape is shown; if not, the pre-pass
 * does no work and the main pass runs a plain background program instead.
 */
#include "pyrelith_simulator/render/shape_display.hpp"

#include "pyrelith_simulator/gpu/uniform_types.hpp"
#include "quorvax_profiler/profiler.hpp"

#include <epoxy/gl.h>

#include <algorithm>

namespace pyrelith_simulator {

// One program evaluates both stacks, so the deeper one decides: depths of 3 and 7 give 7.
int64_t shape_display_depth(const Simulation_Context& sim) {
    return std::max(sim.uniforms_distance_ops_max_depth, sim.uniforms_distance_ops_colliders_max_depth);
}

// A tier other than 2, 4, 8 or 16 ends in nullopt, which do_preraymarch_sdf takes as a reason to
// dispatch nothing.
std::optional<Program_Type> shape_display_pre_program(const Simulation_Context& sim) {
    switch (shape_stack_tier(shape_display_depth(sim))) {
        case 2: return Program_Type::Raytrace_Pre_Raymarch_SDF_2;
        case 4: return Program_Type::Raytrace_Pre_Raymarch_SDF_4;
        case 8: return Program_Type::Raytrace_Pre_Raymarch_SDF_8;
        case 16: return Program_Type::Raytrace_Pre_Raymarch_SDF_16;
        default: return std::nullopt;
    }
}

// A level outside 0 to 3 is refused here, because the offset computed at the end would otherwise
// land on a program of another tier.
std::optional<Program_Type> shape_display_program(const Simulation_Context& sim, int level) {
    if (level < 0 || level > 3) return std::nullopt;
    int tier_index = 0;
    // Turns the tier into a row number for the offset below. Tier 8 at level 1 gives 4 * 2 + 1 = 9
    // programs past Raytrace_Raymarch_SDF_L0_2. This holds only while the enum keeps these sixteen
    // programs together, tier by tier and level by level.
    switch (shape_stack_tier(shape_display_depth(sim))) {
        case 2: tier_index = 0; break;
        case 4: tier_index = 1; break;
        case 8: tier_index = 2; break;
        case 16: tier_index = 3; break;
        default: return std::nullopt;
    }
    // Four levels per tier, in level order.
    return static_cast<Program_Type>(static_cast<int>(Program_Type::Raytrace_Raymarch_SDF_L0_2) + 4 * tier_index + level);
}

// The tests run from cheap to costly: the global switch overrides everything, one force is enough,
// and only then are the flags of colliders and emitters searched for a first shown one.
bool shapes_displayed(const Simulation_Context& sim) {
    if (!sim.uniforms_raymarch.show_shapes) return false;
    if (!sim.uniforms_forces.empty()) return true;
    // The clamp keeps the loop within the fixed limit: a negative count gives no iterations, and
    // one that is too large stops at max_uniform_colliders. The emitters below are treated the
    // same way.
    const int colliders = std::clamp(sim.collision_uniforms.colliderCount, 0, max_uniform_colliders);
    for (int i = 0; i < colliders; ++i)
        if (has_flag(sim.collision_uniforms.collider[static_cast<size_t>(i)].flags, Advect_Collider_Flags::SHOW_COLLIDER))
            return true;
    const int emitters = std::clamp(sim.advection_uniforms_limited.emitterCount, 0, max_uniform_emitters);
    for (int n = 0; n < emitters; ++n)
        if (has_flag(sim.advection_uniforms_limited.emitter[static_cast<size_t>(n)].flags,
                     Advect_Emitter_Flags::SHOW_EMITTER))
            return true;
    return false;
}

// The division rounds down before the minimum applies: 1921 x 10 gives 480 x 4, since 10 / 4 = 2
// is raised to 4.
std::array<int32_t, 2> shape_accelerator_size(std::array<int32_t, 2> render_size) {
    return {std::max(render_size[0] / 4, 4), std::max(render_size[1] / 4, 4)};
}

namespace {

const Texture_Swap_Chain& chain(const Context& ctx, Texture_Name name) {
    return ctx.textures[static_cast<size_t>(name)];
}

// The shape, particle and force lists both passes read, refilled from the
// simulation context (empty lists leave their buffers as they are).
void upload_shape_buffers(const Simulation_Context& sim) {
    upload_shape_records(sim);
    upload_storage_records(3, sim.ssbo_forces, sim.uniforms_forces.data(), sim.uniforms_forces.size(), sizeof(Force));
}

// Reads the collider, emitter and force data as they stand in the context at the time of the call,
// so a change meant for one pass has to be made before calling this and undone afterwards.
void set_shape_uniforms(Context& ctx, Program_Type program) {
    const Simulation_Context& sim = ctx.sim_ctx;
    do_update_uniforms_raymarch(ctx, program, sim.uniforms_raymarch);
    do_update_uniforms_shapes(ctx, program, sim.collision_uniforms, sim.advection_uniforms_limited);
    upload_shape_buffers(sim);
    set_uniform_f32(ctx, program, "time_in_seconds", static_cast<float>(sim.simulation_time));
    set_uniform_i32(ctx, program, "forceCount", static_cast<int32_t>(sim.uniforms_forces.size()));
    // The shader gets the size of the field in use: with an upscaler on, that is the upscaled
    // field's voxel count and not the simulation's.
    const Texture_Name volume =
        sim.upscaling != Upscaler_Setting::None ? Texture_Name::Advection_Upscaled : Texture_Name::Advection;
    const auto& v = chain(ctx, volume).size;
    set_uniform_f32x3(ctx, program, "volume_size",
                      {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])});
    set_uniform_f32x2(ctx, program, "camera_pixel_offset", {0.5f, 0.5f});
}

}  // namespace

void do_preraymarch_sdf(Context& ctx) {
    BEGIN_OPENGL_BLOCK("Render: Viewport Pre Raymarch SDF");
    const Simulation_Context& sim = ctx.sim_ctx;
    const std::array<int32_t, 2> render{static_cast<int32_t>(sim.render_size[0]), static_cast<int32_t>(sim.render_size[1])};
    const auto& acc = chain(ctx, Texture_Name::Render_Accelerator);
    if (acc.size[0] != render[0] / 4 || acc.size[1] != render[1] / 4) {
        const auto s = shape_accelerator_size(render);
        texture_change_size(ctx, Texture_Name::Render_Accelerator, s[0], s[1], 0);
    }
    for (uint32_t i = 0; i < 4; ++i) {
        texture_bind_texture(ctx, animation_sdf_velocity_textures[i], i, 0);
        texture_bind_texture(ctx, animation_mask_textures[i], 4 + i, 0);
    }
    // Written at offset 1, the offset at which do_raymarch_sdf samples it; the two have to change
    // together.
    texture_bind_image(ctx, Texture_Name::Render_Accelerator, 0, 1);
    // Too deep a stack ends the pass without telling the caller. A caller that must report it
    // checks shape_display_program, which returns nullopt for the same tiers, as
    // render_sixpoint_image does.
    const auto program = shape_display_pre_program(sim);
    if (!program) return;
    // Only the display reads the coarse distances, and it does not run
    // its shape march when nothing is shown.
    if (!shapes_displayed(sim)) return;
    set_shape_uniforms(ctx, *program);
    // The dispatch follows the accelerator's own size, read after any resize above: a 1920 x 1080
    // render sends 480 x 270 coarse rays.
    const auto& size = chain(ctx, Texture_Name::Render_Accelerator).size;
    set_uniform_f32x2(ctx, *program, "image_size", {static_cast<float>(size[0]), static_cast<float>(size[1])});
    execute_compute(ctx, *program, static_cast<uint32_t>(size[0]), static_cast<uint32_t>(size[1]), 1, true);
}

void do_raymarch_sdf(Context& ctx, Program_Type program, Texture_Name output, int64_t background_offset,
                     int64_t output_offset, const Raymarch_SDF_Options& options) {
    BEGIN_OPENGL_BLOCK("Render: Raymarch SDF");
    Simulation_Context& sim = ctx.sim_ctx;
    // With no background given, the same chain is read at one offset and written at another;
    // render_sixpoint_image, for example, reads at 1 and writes at 0.
    const Texture_Binding background = options.background.name == Texture_Name::Invalid
                                           ? Texture_Binding{output, background_offset}
                                           : options.background;
    if (!shapes_displayed(sim)) {
        // Every column, in a checkerboard frame too: the shape image then
        // keeps no shape of an earlier frame in the columns this frame does
        // not draw, and the viewport knows it holds no shape edge at all.
        constexpr Program_Type copy = Program_Type::Raytrace_Raymarch_SDF_Background;
        texture_bind_texture(ctx, Texture_Name::Render_Opaque, 12, 0);
        texture_bind_texture(ctx, background.name, 3, background.offset);
        texture_bind_image(ctx, output, 0, output_offset);
        set_uniform_bool(ctx, copy, "mix_geometry", options.mix_geometry);
        set_uniform_bool(ctx, copy, "checkerboard_rendering", false);
        set_uniform_i32(ctx, copy, "frame_oddness", sim.uniforms_raymarch.frame_oddness);
        set_uniform_f32x2(ctx, copy, "image_size",
                          {static_cast<float>(sim.render_size[0]), static_cast<float>(sim.render_size[1])});
        execute_compute(ctx, copy, static_cast<uint32_t>(sim.render_size[0]), static_cast<uint32_t>(sim.render_size[1]),
                        1, true);
        return;
    }
    texture_bind_texture(ctx, Texture_Name::Shadow, 0, 0);
    texture_bind_texture(ctx, Texture_Name::Mip0, 1, 0);
    texture_bind_texture(ctx, Texture_Name::Render_Accelerator, 2, 1);
    // The shape textures sit four units higher than in the pre-pass, because units 0 to 3 hold the
    // shadow, the mip, the accelerator and the background here.
    for (uint32_t i = 0; i < 4; ++i) {
        texture_bind_texture(ctx, animation_sdf_velocity_textures[i], 4 + i, 0);
        texture_bind_texture(ctx, animation_mask_textures[i], 8 + i, 0);
    }
    texture_bind_texture(ctx, Texture_Name::Render_Opaque, 12, 0);
    texture_bind_texture(ctx, background.name, 3, background.offset);
    texture_bind_image(ctx, output, 0, output_offset);

    // Neutral shapes: every shape white and unlit for this pass only.
    const Uniforms_Colliders saved_colliders = sim.collision_uniforms;
    // Both blocks are copied whole, so the restore at the end brings back every albedo and
    // emission changed in between.
    const Uniforms_Advect_Limited saved_emitters = sim.advection_uniforms_limited;
    if (options.neutral_shapes) {
        // Every slot is changed, used or not, so the counts do not matter here.
        for (auto& c : sim.collision_uniforms.collider) {
            c.collider_albedo = {1, 1, 1};
            c.collider_emissive = {0, 0, 0};
        }
        for (auto& e : sim.advection_uniforms_limited.emitter) {
            e.emitter_albedo = {1, 1, 1};
            e.emitter_emissive = {0, 0, 0};
        }
    }
    // Has to follow the whitening above, since it uploads the blocks that were just edited.
    set_shape_uniforms(ctx, program);
    set_uniform_bool(ctx, program, "use_accelerator", true);
    set_uniform_bool(ctx, program, "mix_geometry", options.mix_geometry);
    set_uniform_f32(ctx, program, "render_scattering", options.render_scattering);
    set_uniform_f32(ctx, program, "render_emissive", options.render_emissive);
    set_uniform_f32(ctx, program, "lighting_quality_multiplier", static_cast<float>(sim.lighting_quality_multiplier));
    set_uniform_f32x2(ctx, program, "image_size",
                      {static_cast<float>(sim.render_size[0]), static_cast<float>(sim.render_size[1])});
    uint32_t width = static_cast<uint32_t>(sim.render_size[0]);
    // Half the columns are dispatched for a checkerboard, 960 for a width of 1920, while
    // image_size above keeps the full width.
    if (options.checkerboard) width >>= 1;
    execute_compute(ctx, program, width, static_cast<uint32_t>(sim.render_size[1]), 1, true);
    // Puts the real colours back before later passes read the blocks. An early return added
    // between the whitening and this point would leave the shapes white for the rest of the frame.
    if (options.neutral_shapes) {
        sim.collision_uniforms = saved_colliders;
        sim.advection_uniforms_limited = saved_emitters;
    }
}

}  // namespace pyrelith_simulator
