#pragma once
// One solver step and the passes the frame driver runs on the GPU.
//
// A step is a fixed sequence of phases, each under its own profiling scope:
// advection with emission, particle values injected into the grid,
// diffusion, vorticity and vorticles, the pressure projection, and the
// particle update. A phase with nothing to do under the current settings is
// skipped whole; the step itself keeps no state between calls.

#include "pyrelith_simulator/frame/simulation_driver.hpp"

namespace pyrelith_simulator {

struct Context;

// Advances the simulation held in the context's volumes by one step.
void do_step(Context& ctx);

// The driver's passes backed by the solver, looping, masking and render passes.
class Solver_Passes : public Simulation_Passes {
public:
    void animate_models(Context& ctx, double time) override;
    void voxelize_models(Context& ctx) override;
    void loop_step(Context& ctx) override;
    void step(Context& ctx) override;
    void loop_cache_and_blend(Context& ctx) override;
    void mask(Context& ctx, bool full, float time_in_seconds, float density_boost) override;
    void render(Context& ctx, Draw_Mode mode) override;
    void loop_swap_back(Context& ctx) override;
};

}  // namespace pyrelith_simulator
