/*
 * Drives one simulation frame and sizes the volume textures it works on. volume_texture_sizes
 * turns the grid and settings into one list of names and sizes, which resize_volume_textures
 * applies, volume_texture_bytes prices and fit_simulation_grid uses to shrink a request to the
 * memory budget. do_simulation resizes first, then resets if asked, animates and voxelizes the
 * models, steps the second and the main simulation, blends, masks and renders, and last undoes the
 * loop's display swap. A failed allocation is kept in the context as a text and holds all stepping
 * back until the grid or the upscaling changes.
 */
#include "pyrelith_simulator/frame/simulation_driver.hpp"

#include "pyrelith_simulator/gpu/shader.hpp"
#include "pyrelith_simulator/gpu/texture.hpp"
#include "pyrelith_simulator/models/models_gpu.hpp"
#include "pyrelith_simulator/particles/gpu_particles.hpp"
#include "pyrelith_simulator/setup/projection_recipe.hpp"
#include "qts/log.hpp"
#include "quorvax_profiler/profiler.hpp"

#include <epoxy/gl.h>
#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <cmath>

namespace pyrelith_simulator {

namespace {

using Size3 = std::array<int32_t, 3>;
// Size given to volumes the current settings do not need, so that their chains keep a small
// texture instead of a full grid.
constexpr Size3 small_volume{8, 8, 8};

// Integer division drops the remainder: a side of 100 divided by 16 gives 6, and a side below k
// gives 0.
Size3 divided(Size3 s, int32_t k) { return {s[0] / k, s[1] / k, s[2] / k}; }

bool is_volume_chain(const Texture_Swap_Chain& chain) { return chain.size[2] != 0 && chain.current_handle != 0; }

}  // namespace

std::vector<Volume_Size> volume_texture_sizes(const Simulation_Context& sim, const std::array<bool, 4>& models_uploaded) {
    std::vector<Volume_Size> out;
    volume_texture_sizes(sim, models_uploaded, out);
    return out;
}

void volume_texture_sizes(const Simulation_Context& sim, const std::array<bool, 4>& models_uploaded,
                          std::vector<Volume_Size>& out) {
    volume_texture_sizes(sim, sim.num_voxels, sim.upscaling, models_uploaded, out);
}

void volume_texture_sizes(const Simulation_Context& sim, const std::array<int64_t, 3>& voxels,
                          Upscaler_Setting upscaling, const std::array<bool, 4>& models_uploaded,
                          std::vector<Volume_Size>& out) {
    using T = Texture_Name;
    const Size3 n{static_cast<int32_t>(voxels[0]), static_cast<int32_t>(voxels[1]), static_cast<int32_t>(voxels[2])};
    out.clear();
    // Enough for the 59 entries added below, so that filling the list allocates at most once.
    out.reserve(64);
    auto add = [&out](T name, Size3 size) { out.push_back({name, size}); };

    // The order of the list matters to resize_volume_textures: Advection and Collision0 have to
    // come before Pressure_Accumulate, where it clears the new collision volume.
    add(T::Advection, n);
    add(T::Collision0, n);
    add(T::Collision1, divided(n, 2));
    add(T::Collision2, divided(n, 4));
    add(T::Collision3, divided(n, 8));
    add(T::Collision4, divided(n, 16));
    add(T::Workgroup_Mask_8, divided(n, 8));
    add(T::Workgroup_Mask_16, divided(n, 16));
    for (T t : {T::Velocity, T::Pressure, T::Divergence, T::Extra_Divergence}) add(t, n);
    add(T::X1, divided(n, 2));
    add(T::B1, divided(n, 2));
    add(T::X2, divided(n, 4));
    add(T::B2, divided(n, 4));
    add(T::X3, divided(n, 8));
    add(T::B3, divided(n, 8));
    add(T::X4, divided(n, 16));
    add(T::B4, divided(n, 16));
    add(T::Velocity_Coarse, divided(n, 4));
    add(T::Mip0, divided(n, 2));
    add(T::Mip0_Adv, divided(n, 2));
    add(T::Mip1, divided(n, 4));
    add(T::Mip2, divided(n, 8));
    add(T::Mip3, divided(n, 16));
    add(T::Mip2_Shadow, divided(n, 16));
    add(T::Shadow, n);
    add(T::SDF_Activity, divided(n, 8));
    add(T::Pressure_Accumulate, projection_pass_count(sim) >= 2 ? n : small_volume);

    const bool upscaled = upscaling != Upscaler_Setting::None;
    // The factor is the setting's numeric value plus one: at value 1 a side of 128 becomes 256,
    // and Mip_Adv_Upscale, at half of that, 128.
    const int32_t factor = static_cast<int32_t>(upscaling) + 1;
    const Size3 up{n[0] * factor, n[1] * factor, n[2] * factor};
    add(T::Mip_Adv_Upscale,
        upscaled ? Size3{static_cast<int32_t>(static_cast<uint32_t>(up[0]) >> 1),
                         static_cast<int32_t>(static_cast<uint32_t>(up[1]) >> 1),
                         static_cast<int32_t>(static_cast<uint32_t>(up[2]) >> 1)}
                 : small_volume);
    add(T::Advection_Upscaled, upscaled ? up : small_volume);

    const bool looping = sim.looping_mode == Simulation_Looping_Mode::Loop_Simulation;
    for (T t : {T::Velocity_Sync, T::Advection_Sync, T::Velocity_Cache, T::Advection_Cache})
        add(t, looping ? n : small_volume);
    // Blend chains are needed only when looping with Static_Blend, since Dynamic_Blend writes its
    // result back into the main chains.
    const bool blending = looping && sim.blending_mode == Blending_Mode::Static_Blend;
    add(T::Velocity_Blend, blending ? n : small_volume);
    add(T::Advection_Blend, blending ? n : small_volume);

    constexpr T sdf_velocity[4] = {T::Animation_SDF_Velocity0, T::Animation_SDF_Velocity1, T::Animation_SDF_Velocity2,
                                   T::Animation_SDF_Velocity3};
    constexpr T masks[4] = {T::Animation_Mask0, T::Animation_Mask1, T::Animation_Mask2, T::Animation_Mask3};
    bool any_model = false;
    for (int k = 0; k < 4; ++k) {
        add(sdf_velocity[k], models_uploaded[k] ? n : small_volume);
        add(masks[k], models_uploaded[k] ? n : small_volume);
        any_model = any_model || models_uploaded[k];
    }
    // The shared voxelization volumes are full size as soon as one of the four models is uploaded.
    // With none, m is 8 per side, so the divided masks below come to 1 or 0.
    const Size3 m = any_model ? n : small_volume;
    for (T t : {T::Animation_Mask, T::JFA, T::Voxelization_Mask_R, T::Voxelization_Mask_G, T::Voxelization_Mask_B,
                T::Voxelization_Mask_A, T::Voxelization_Dist_Tri})
        add(t, m);
    add(T::Auxiliary_8x8x8_Mask, divided(m, 8));
    add(T::Voxelization_16x16x16_Clear_Mask, divided(m, 16));
    add(T::Voxelization_8x8x8_Masked_Neighboring_Masks, divided(m, 8));
    add(T::Voxelization_16x16x16_Masked_Neighboring_Masks, divided(m, 16));
    add(T::JFA_8x8x8_Combined_Collision_Mask, divided(m, 8));
    add(T::JFA_16x16x16_Clear_Mask_Previous, divided(m, 16));
}

int64_t volume_texture_bytes(const Context& ctx, const std::array<int64_t, 3>& voxels, Upscaler_Setting upscaling) {
    std::array<bool, 4> uploaded{};
    for (int k = 0; k < 4; ++k) uploaded[k] = model_uploaded(ctx, k);
    std::vector<Volume_Size> sizes;
    volume_texture_sizes(ctx.sim_ctx, voxels, upscaling, uploaded, sizes);
    int64_t bytes = 0;
    for (const Volume_Size& v : sizes) {
        // Sizes come from the requested grid, but formats and texture counts from the chains as
        // they exist now, so a chain without a texture adds nothing.
        const Texture_Swap_Chain& c = ctx.textures[static_cast<size_t>(v.name)];
        if (c.current_handle == 0) continue;
        const auto textures = static_cast<int64_t>(chain_handles(c).size());
        // A chain of two textures at 8 bytes per texel and 128 voxels a side counts 8 * 2 *
        // 2097152 = 33554432 bytes. Sides of 0 count as 1.
        bytes += texel_bytes(c.format, c.type) * textures * std::max(v.size[0], 1) * std::max(v.size[1], 1) *
                 std::max(v.size[2], 1);
    }
    return bytes;
}

Grid_Fit fit_simulation_grid(const Context& ctx, std::array<int64_t, 3> voxels, Upscaler_Setting upscaling,
                             int64_t budget) {
    Grid_Fit out{voxels, {}};
    std::array<int64_t, 3>& v = out.voxels;
    const int64_t factor = std::clamp<int64_t>(static_cast<int64_t>(upscaling) + 1, 1, 4);
    if (std::ranges::any_of(v, [](int64_t n) { return n < 1; })) {
        // One axis below 1 raises all three to at least 32, so 0, 16, 64 becomes 32, 32, 64.
        for (int64_t& n : v) n = std::max<int64_t>(n, 32);
        out.reason = "a voxel count must be at least 1";
    }
    // The upscaled volume is the largest side the driver must take.
    const int64_t side = std::max<int64_t>(ctx.limits.max_3d_texture_size / factor, 1);
    if (std::ranges::any_of(v, [&](int64_t n) { return n > side; })) {
        for (int64_t& n : v) n = std::min(n, side);
        out.reason = factor > 1 ? fmt::format("the GPU's largest volume texture has {} voxels per side, {} with {}x "
                                              "upscaling",
                                              ctx.limits.max_3d_texture_size, side, factor)
                                : fmt::format("the GPU's largest volume texture has {} voxels per side",
                                              ctx.limits.max_3d_texture_size);
    }
    const int64_t needed = volume_texture_bytes(ctx, v, upscaling);
    if (needed == 0) return out;  // no chain made yet: nothing to measure
    // A negative budget asks for the memory to be measured here; a caller may pass its own figure
    // instead.
    if (budget < 0) budget = texture_memory_budget(ctx);
    if (needed <= budget) return out;
    const std::string side_reason = std::move(out.reason);
    // Smaller by the cube root of the excess, in steps of 32 voxels, then the
    // largest axis down by 32 until it fits (or every axis is at 32).
    const double scale = std::cbrt(static_cast<double>(std::max<int64_t>(budget, 0)) / static_cast<double>(needed));
    // If the textures need 8 times the budget, scale is 0.5 and 300 voxels become 150, rounded
    // down to 128. Axes of 32 or fewer are left alone.
    for (int64_t& n : v)
        if (n > 32) n = std::max<int64_t>(32, static_cast<int64_t>(static_cast<double>(n) * scale) / 32 * 32);
    // Volumes that do not shrink with the grid can leave the total above the budget. Each turn
    // takes the largest axis to the next lower multiple of 32, 128 to 96 or 100 to 96, so the loop
    // ends; with every axis at 32 or less the result may still exceed the budget.
    while (volume_texture_bytes(ctx, v, upscaling) > budget) {
        int64_t& largest = *std::ranges::max_element(v);
        if (largest <= 32) break;
        largest = std::max<int64_t>(32, (largest - 1) / 32 * 32);
    }
    constexpr double gib = 1024.0 * 1024.0 * 1024.0;
    out.reason = fmt::format("{}{}its textures need {:.1f} GiB and the GPU has {:.1f} GiB free", side_reason,
                             side_reason.empty() ? "" : "; at that size ", static_cast<double>(needed) / gib,
                             static_cast<double>(std::max<int64_t>(budget, 0)) / gib);
    return out;
}

// After a reset every mesh counts as animated before: its next update takes
// the matrix it had as the previous one instead of starting from rest.
void Simulation_Passes::mark_models_swapped(Context& ctx) {
    for (Model* model : ctx.sim_ctx.models) {
        if (!model) continue;
        for (Mesh& mesh : model->meshes) mesh.mats_swapped = true;
    }
}

// The namespace qualifier selects the free function; without it the member would call itself.
bool Simulation_Passes::model_uploaded(const Context& ctx, int k) { return pyrelith_simulator::model_uploaded(ctx, k); }

void Simulation_Passes::resize_volume_textures(Context& ctx) {
    std::array<bool, 4> uploaded{};
    for (int k = 0; k < 4; ++k) uploaded[k] = model_uploaded(ctx, k);
    bool advection_reallocated = false;
    volume_texture_sizes(ctx.sim_ctx, uploaded, volume_sizes_);
    for (const Volume_Size& v : volume_sizes_) {
        const bool changed = texture_change_size(ctx, v.name, v.size[0], v.size[1], v.size[2]);
        // Advection is the first entry, so its result is known before Pressure_Accumulate is
        // reached. By then Collision0 has its new size too; clearing it at Advection would hit the
        // texture about to be replaced.
        if (v.name == Texture_Name::Advection) advection_reallocated = changed;
        // A new grid starts free of colliders: 255 opens every corner.
        if (v.name == Texture_Name::Pressure_Accumulate && advection_reallocated) {
            const Texture_Swap_Chain& c = ctx.textures[static_cast<size_t>(Texture_Name::Collision0)];
            if (c.current_handle != 0) {
                const uint8_t open = 255;
                glClearTexImage(static_cast<GLuint>(c.current_handle), 0,
                                texture_format_table[static_cast<size_t>(c.format)],
                                texture_type_table[static_cast<size_t>(c.type)], &open);
            }
        }
    }
}

void Simulation_Passes::init_volumes(Context& ctx) {
    for (size_t i = 0; i < texture_name_count; ++i) {
        const auto name = static_cast<Texture_Name>(i);
        const Texture_Swap_Chain& chain = ctx.textures[i];
        if (!is_volume_chain(chain) || name == Texture_Name::Vector_Field || name == Texture_Name::Particle_System)
            continue;
        std::array<float, 4> value{0, 0, 0, 0};
        // The range tests rely on Collision0 to Collision4, and the four SDF velocity chains,
        // being consecutive in Texture_Name.
        if (name >= Texture_Name::Collision0 && name <= Texture_Name::Collision4) value = {255, 0, 0, 0};
        if (name >= Texture_Name::Animation_SDF_Velocity0 && name <= Texture_Name::Animation_SDF_Velocity3)
            value = {0, 0, 0, 17.0f};
        // Unsigned integer images need a shader with a matching image type, so they go through
        // Init_UInt with the value cast.
        const bool integer =
            chain.internal == Internal_Texture_Format::R8UI || chain.internal == Internal_Texture_Format::R32UI;
        const Program_Type program = integer ? Program_Type::Init_UInt : Program_Type::Init;
        if (integer)
            set_uniform_u32x4(ctx, program, {static_cast<uint32_t>(value[0]), static_cast<uint32_t>(value[1]),
                                             static_cast<uint32_t>(value[2]), static_cast<uint32_t>(value[3])});
        else
            set_uniform_f32x4(ctx, program, "init_value", value);
        texture_bind_image(ctx, name, 0, 0);
        execute_compute(ctx, program, static_cast<uint32_t>(chain.size[0]), static_cast<uint32_t>(chain.size[1]),
                        static_cast<uint32_t>(chain.size[2]), true);
    }
}

void Simulation_Passes::init_pools(Context& ctx) {
    if (ctx.sim_ctx.ssbo_vorticles != 0) init_vorticles(ctx);
    if (ctx.gpu_particles_ctx.ssbo != 0) init_GPU_particles_pool(ctx);
}

void Simulation_Passes::restore_loop_cache(Context& ctx) {
    // Returns to the last cycle boundary: the caches hold what do_loop_cache_and_blend gave the
    // main chains at the last loop reset, and slot 1 the snapshot the second simulation restarts
    // from.
    texture_copy3D(ctx, Texture_Name::Velocity_Cache, 0, Texture_Name::Velocity, 0);
    texture_copy3D(ctx, Texture_Name::Advection_Cache, 0, Texture_Name::Advection, 0);
    texture_copy3D(ctx, Texture_Name::Velocity_Sync, 1, Texture_Name::Velocity_Sync, 0);
    texture_copy3D(ctx, Texture_Name::Advection_Sync, 1, Texture_Name::Advection_Sync, 0);
}

void do_simulation(Context& ctx, Draw_Mode mode, double time, Simulation_Passes& passes) {
    Simulation_Context& sim = ctx.sim_ctx;
    {
        BEGIN_OPENGL_BLOCK("Simulator: Step");
        // The viewport statistics' "Sim Time" and "Sim Speed" read this
        // measurement: only frames that step or reset the simulation count,
        // or a paused project would show the cost of doing nothing as its
        // speed.
        std::optional<quorvax_profiler::Delayed_Gpu_Query_Scope> step_time;
        if (sim.should_step || sim.should_hard_reset || sim.should_soft_reset) step_time.emplace("Simulator: Step");
        // Wider than the timing test above: frames that are frozen or only rendered still animate
        // the models and make the mask.
        const bool work = sim.should_step || sim.is_frozen || sim.should_soft_reset || sim.should_hard_reset ||
                          mode != Draw_Mode::No_Render;

        // A grid the driver could not hold stops the simulation until the
        // grid changes; then it is tried again.
        const auto upscaling = static_cast<int64_t>(sim.upscaling);
        if (!ctx.allocation_error.empty() &&
            (sim.num_voxels != ctx.allocation_failed_grid || upscaling != ctx.allocation_failed_upscaling))
            ctx.allocation_error.clear();
        if (ctx.allocation_error.empty()) passes.resize_volume_textures(ctx);
        if (!ctx.allocation_error.empty()) {
            // Runs once per failing grid: later frames with the same grid and upscaling skip the
            // resize above and go straight to the return.
            if (sim.num_voxels != ctx.allocation_failed_grid || upscaling != ctx.allocation_failed_upscaling) {
                ctx.allocation_failed_grid = sim.num_voxels;
                ctx.allocation_failed_upscaling = upscaling;
                // What was allocated goes back: every volume at its smallest.
                const std::string error = ctx.allocation_error;
                // No model counts as uploaded here, and the small size replaces every listed
                // volume that has a texture; the saved text is put back afterwards in case these
                // calls change it.
                for (const Volume_Size& v : volume_texture_sizes(sim, {}))
                    if (ctx.textures[static_cast<size_t>(v.name)].current_handle != 0)
                        texture_change_size(ctx, v.name, small_volume[0], small_volume[1], small_volume[2]);
                ctx.allocation_error = error;
            }
            // Returning here skips both halves of the display swap, so the main chains stay in
            // place.
            reset_bind_caches(ctx);
            return;
        }

        // A hard reset wins when both flags are raised: it starts from initial values, while a
        // soft reset returns to the loop caches.
        if (sim.should_hard_reset) {
            qts::log_info("Hard reset state {} {}", sim.steps, sim.looped_progress_steps);
            {
                BEGIN_OPENGL_BLOCK("Sim: Init 3D Textures");
                passes.init_volumes(ctx);
            }
            passes.init_pools(ctx);
            // Empty, so the next render takes the sky as it is instead of
            // easing in from the previous run's.
            Texture_Swap_Chain& palette = ctx.textures[static_cast<size_t>(Texture_Name::Render_Sky_Palette)];
            if (palette.current_handle != 0) texture_chain_clear(&palette, 0);
            sim.diffusion_state = {};
            passes.mark_models_swapped(ctx);
        } else if (sim.should_soft_reset) {
            qts::log_info("Soft reset state {} {}", sim.steps, sim.looped_progress_steps);
            passes.restore_loop_cache(ctx);
            passes.mark_models_swapped(ctx);
        }

        // One stack depth serves all four operation lists, so it has to be the deepest of them.
        sim.sdf_stack_depth = std::max({sim.uniforms_distance_ops_max_depth, sim.uniforms_distance_ops_colliders_max_depth,
                                        sim.uniforms_distance_ops_particles_max_depth,
                                        sim.uniforms_distance_ops_masks_max_depth});

        // Models take their pose for this time before they are voxelized, and both come before the
        // solver steps, which would otherwise run against the previous frame's shapes.
        if (work) passes.animate_models(ctx, time);
        if (sim.should_step || sim.should_hard_reset) passes.voxelize_models(ctx);
        if (sim.should_step_loop) passes.loop_step(ctx);
        if (sim.should_step) passes.step(ctx);
        // Asked to stop inside the step (the run ends): nothing more of this
        // frame is worth its time.
        if (ctx.stopping) {
            // This return comes before loop_cache_and_blend, so there is no display swap left to
            // undo.
            reset_bind_caches(ctx);
            return;
        }
        // Called even when nothing steps, because loop_swap_back at the end is called as well and
        // the two have to pair up.
        passes.loop_cache_and_blend(ctx);
        if (work) passes.mask(ctx, sim.vol_connect, static_cast<float>(sim.simulation_time), 0.0f);
    }
    // The render pass keeps its targets at the viewport size before it opens
    // its own "Simulator: Render" scope.
    if (mode != Draw_Mode::No_Render) passes.render(ctx, mode);
    reset_bind_caches(ctx);
    // Runs after the render, and also when nothing was rendered, so the next frame's step finds
    // the simulated state in the main chains.
    passes.loop_swap_back(ctx);
    ctx.preparing_program.store(-1, std::memory_order_relaxed);
}

}  // namespace pyrelith_simulator
