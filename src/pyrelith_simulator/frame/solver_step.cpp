#include "pyrelith_simulator/frame/solver_step.hpp"

#include "pyrelith_simulator/frame/looping.hpp"
#include "pyrelith_simulator/gpu/context.hpp"
#include "pyrelith_simulator/models/models_gpu.hpp"
#include "pyrelith_simulator/particles/gpu_particles.hpp"
#include "pyrelith_simulator/particles/particles_passes.hpp"
#include "pyrelith_simulator/render/viewport_render.hpp"
#include "pyrelith_simulator/solver/advection.hpp"
#include "pyrelith_simulator/solver/diffusion.hpp"
#include "pyrelith_simulator/solver/masking.hpp"
#include "pyrelith_simulator/solver/projection.hpp"
#include "pyrelith_simulator/solver/vorticity.hpp"
#include "pyrelith_simulator/solver/voxelization.hpp"
#include "quorvax_profiler/profiler.hpp"

#include <algorithm>

namespace pyrelith_simulator {

// The host keeps its window responsive between the long phases; when it
// asks the step to stop (the run ends), the step returns at once.
void do_step(Context& ctx) {
    const Simulation_Context& sim = ctx.sim_ctx;

    if (!yield_to_host(ctx) || !yield_to_host(ctx)) return;
    do_advect(ctx, static_cast<float>(sim.simulation_time));
    if (!yield_to_host(ctx)) return;

    // "Particles: Inject values" when an emitter injects; empty without particles.
    do_inject_particles(ctx);

    if (!yield_to_host(ctx)) return;
    do_diffusion(ctx);
    if (!yield_to_host(ctx)) return;

    do_vorticity(ctx);

    if (!yield_to_host(ctx)) return;
    do_projection(ctx);
    if (ctx.stopping) return;

    if (sim.particles_data.has_particles) {
        BEGIN_OPENGL_BLOCK("Sim: Update particles step");
        do_particles_cycle_bookkeeping(ctx);
        do_GPU_particles_spawn(ctx);
        if (!yield_to_host(ctx)) return;
        do_particles_compaction(ctx);
        do_GPU_particles_physics(ctx);
        yield_to_host(ctx);
    }
}

// The imported models' fields, before the step that reads them.
// Model vertices go to world space, with their velocities, before the
// voxelisation reads them.
void Solver_Passes::animate_models(Context& ctx, double time) {
    do_update_animations(ctx, time);
    do_transform_models(ctx);
}

void Solver_Passes::voxelize_models(Context& ctx) { do_voxelize_models(ctx); }

void Solver_Passes::loop_step(Context& ctx) { do_loop_step(ctx, *this); }

void Solver_Passes::step(Context& ctx) { do_step(ctx); }

void Solver_Passes::loop_cache_and_blend(Context& ctx) { do_loop_cache_and_blend(ctx); }

void Solver_Passes::mask(Context& ctx, bool full, float time_in_seconds, float density_boost) {
    do_mask(ctx, full, time_in_seconds, density_boost);
}

void Solver_Passes::render(Context& ctx, Draw_Mode mode) { do_render(ctx, mode); }

void Solver_Passes::loop_swap_back(Context& ctx) { do_loop_swap_back(ctx); }

}  // namespace pyrelith_simulator
