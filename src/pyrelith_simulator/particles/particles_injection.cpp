/*
 * Gathers particle values in a per-voxel accumulation buffer and, for ordinary injection, carries
 * them on into the simulation volumes. Both entry points first check whether an emitter asks for
 * the work, then begin_accumulation sizes, binds and clears the buffer, and a dispatch sized by
 * the particle pool fills it. do_inject_particles adds a pass over the volumes, while
 * do_inject_shadow_particles stops with the result in the buffer. As the buffer is shared, the
 * deposits of one must be used before the other begins.
 */
#include "pyrelith_simulator/gpu/context.hpp"
#include "pyrelith_simulator/gpu/shader.hpp"
#include "pyrelith_simulator/gpu/texture.hpp"
#include "pyrelith_simulator/particles/gpu_particles.hpp"
#include "pyrelith_simulator/particles/particles_passes.hpp"

#include "quorvax_profiler/profiler.hpp"

#include <epoxy/gl.h>

#include <algorithm>
#include <optional>

namespace pyrelith_simulator {

namespace {

using N = Texture_Name;

// Barriers after each injection dispatch: texture fetches, buffer updates,
// shader storage and query buffers.
constexpr GLbitfield injection_barrier_bits = 0xA208;

std::array<int32_t, 3> accumulation_size(const Simulation_Context& sim) {
    return {static_cast<int32_t>(sim.num_voxels[0]), static_cast<int32_t>(sim.num_voxels[1]),
            static_cast<int32_t>(sim.num_voxels[2])};
}

// The first factor is widened, so the whole product is computed in 64 bits: 2048 voxels along each
// axis make 8589934592, too many for 32 bits. A negative dimension counts as zero.
int64_t voxel_count(const std::array<int32_t, 3>& n) {
    return static_cast<int64_t>(std::max(n[0], 0)) * std::max(n[1], 0) * std::max(n[2], 0);
}

void bind_particle_buffers(const GPU_Particles_Context& p) {
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, p.ssbo);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, p.ssbo_accumulation);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, p.ssbo_emitter);
}

struct Accumulation {
    std::array<int32_t, 3> size;
    int64_t voxels;
};

// Both injections deposit into the same per-voxel accumulation buffer: size
// it for the grid, bind the particle buffers and clear it with the given
// program. Nothing to deposit (no particles, no buffer) gives no value.
std::optional<Accumulation> begin_accumulation(Context& ctx, Program_Type init_program) {
    const Simulation_Context& sim = ctx.sim_ctx;
    if (!sim.particles_data.has_particles) return std::nullopt;
    GPU_Particles_Context& p = ctx.gpu_particles_ctx;
    // Sizing comes before the handle is tested and bound, so that both steps use the buffer this
    // call leaves in the context.
    adjust_accumulation_buffer(p, ctx);
    if (p.ssbo_accumulation == 0 || p.pool_size <= 0) return std::nullopt;
    const std::array<int32_t, 3> n = accumulation_size(sim);
    const Accumulation acc{n, voxel_count(n)};
    bind_particle_buffers(p);
    set_uniform_i32(ctx, init_program, "voxel_count", static_cast<int32_t>(acc.voxels));
    execute_compute(ctx, init_program, static_cast<uint32_t>(acc.voxels), 1, 1, true);
    // Makes the cleared values visible to the deposit dispatch; without a barrier that pass could
    // add to stale contents.
    glMemoryBarrier(injection_barrier_bits);
    return acc;
}

}  // namespace

int32_t injection_upscale(Upscaler_Setting upscaling) {
    // Settings 0 to 3 map to factors 1 to 4, and a value outside that range gives 0. Factors 0 and
    // 1 both mean that the caller leaves out the upscaled volume.
    const auto u = static_cast<int64_t>(upscaling);
    return u >= 0 && u < 4 ? static_cast<int32_t>(u + 1) : 0;
}

void set_accumulation_update_uniforms(Context& ctx, Program_Type program, const std::array<int32_t, 3>& size) {
    // One set for the injection and the colour update, each declaring what it reads.
    const Shared_Uniforms shared;
    const Simulation_Context& sim = ctx.sim_ctx;
    const Grid_Box box = grid_box(sim);
    set_uniform_i32x3(ctx, program, "voxel_size", size);
    set_uniform_f32x3(ctx, program, "min_bounds", box.min_bounds);
    set_uniform_f32x3(ctx, program, "max_bounds", box.max_bounds);
    set_uniform_i32(ctx, program, "simulation_mode", static_cast<int32_t>(sim.simulation_mode));
    set_uniform_f32(ctx, program, "time_in_seconds", static_cast<float>(sim.simulation_time));
    set_uniform_i32(ctx, program, "particles_count", static_cast<int32_t>(ctx.gpu_particles_ctx.pool_size));
}

void do_inject_particles(Context& ctx) {
    const Simulation_Context& sim = ctx.sim_ctx;
    // One emitter with injection enabled is enough to run the passes for the whole pool.
    // fill_particle_emitter_data sets the field only for emitters directly connected to the
    // simulation.
    const bool any_injection = std::any_of(sim.particles_emitters_data.begin(), sim.particles_emitters_data.end(),
                                           [](const Particles_Emitter_Data& e) { return e.part_injection; });
    if (!any_injection) return;
    BEGIN_OPENGL_BLOCK("Particles: Inject values");
    const std::optional<Accumulation> acc = begin_accumulation(ctx, Program_Type::Particles_Injection_Init);
    // An empty result means there are no particles or no buffer, and the function ends before its
    // remaining dispatches.
    if (!acc) return;
    GPU_Particles_Context& p = ctx.gpu_particles_ctx;
    const std::array<int32_t, 3> n = acc->size;
    {
        constexpr Program_Type program = Program_Type::Particles_Injection_Update_Substeps;
        const Grid_Box box = grid_box(sim);
        set_uniform_i32x3(ctx, program, "voxel_size", n);
        set_uniform_f32x3(ctx, program, "min_bounds", box.min_bounds);
        set_uniform_f32x3(ctx, program, "max_bounds", box.max_bounds);
        set_uniform_i32(ctx, program, "simulation_mode", static_cast<int32_t>(sim.simulation_mode));
        set_uniform_u32(ctx, program, "pool_size", static_cast<uint32_t>(p.pool_size));
        texture_bind_texture(ctx, N::Curve_Array_Texture, 0, 0);
        // Sized by the whole pool, not by a count of live particles or by emitter.
        execute_compute(ctx, program, static_cast<uint32_t>(p.pool_size), 1, 1, true);
        // The next pass reads the accumulation buffer that this one writes, so the deposits must
        // be visible before it starts.
        glMemoryBarrier(injection_barrier_bits);
    }
    {
        constexpr Program_Type program = Program_Type::Particles_Injection_Inject;
        set_uniform_i32(ctx, program, "upscale", injection_upscale(sim.upscaling));
        set_uniform_i32(ctx, program, "simulation_mode", static_cast<int32_t>(sim.simulation_mode));
        set_uniform_i32x3(ctx, program, "voxel_size", n);
        const Texture_Binding volumes[] = {{N::Velocity, 0}, {N::Advection, 0}, {N::Advection_Upscaled, 0}};
        // Without upscaling the upscaled volume is neither read nor written.
        const bool upscaled = injection_upscale(sim.upscaling) > 1;
        // The same list is passed for both arguments, since the volumes are updated in place. The
        // upscaled one is last in the array, so shortening the span to 2 is enough to drop it.
        bind_textures(ctx, std::span(volumes, upscaled ? 3 : 2), std::span(volumes, upscaled ? 3 : 2));
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, p.ssbo_accumulation);
        // This pass runs over the volume's cells instead of over particles, so its size comes from
        // the velocity texture and not from the pool.
        const std::array<int32_t, 3> s = ctx.textures[static_cast<size_t>(N::Velocity)].size;
        execute_compute(ctx, program, static_cast<uint32_t>(s[0]), static_cast<uint32_t>(s[1]),
                        static_cast<uint32_t>(s[2]), true);
        glMemoryBarrier(injection_barrier_bits);
    }
}

void do_inject_shadow_particles(Context& ctx) {
    const Simulation_Context& sim = ctx.sim_ctx;
    // Tests the particle type as well as the switch, the same pairing the emitter fill applies, so
    // occlusion from unlit particles does not start the pass.
    const bool any_occlusion =
        std::any_of(sim.particles_emitters_data.begin(), sim.particles_emitters_data.end(),
                    [](const Particles_Emitter_Data& e) { return e.part_inject_occlusion && e.part_type == Particle_Type::Lit; });
    if (!any_occlusion) return;
    BEGIN_OPENGL_BLOCK("Particles: Inject shadows");
    const std::optional<Accumulation> acc = begin_accumulation(ctx, Program_Type::Particles_Shadow_Injection_Init);
    if (!acc) return;
    GPU_Particles_Context& p = ctx.gpu_particles_ctx;
    const std::array<int32_t, 3> n = acc->size;
    {
        constexpr Program_Type program = Program_Type::Particles_Shadow_Injection_Update;
        // Sets the grid bounds, time and pool size through the helper shared with the colour
        // update; the voxel count is not part of that set and is added separately.
        set_accumulation_update_uniforms(ctx, program, n);
        set_uniform_i32(ctx, program, "voxel_count", static_cast<int32_t>(acc->voxels));
        execute_compute(ctx, program, static_cast<uint32_t>(p.pool_size), 1, 1, true);
        // Nothing further is dispatched here, so the barrier serves whatever reads the deposited
        // occlusion afterwards.
        glMemoryBarrier(injection_barrier_bits);
    }
}

}  // namespace pyrelith_simulator
