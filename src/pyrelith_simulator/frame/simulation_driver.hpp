#pragma once
// The simulator's frame driver: once per frame it keeps the volumes at the
// grid's size, performs a requested reset, runs at most one solver step with
// the looping around it, masks the voxel field and renders by draw mode.
// What to do is decided by the set-up; the driver only acts.
//
// The passes themselves (advection, projection, masking, rendering, model
// animation, looping) live behind `Simulation_Passes`, so the order and the
// conditions of their calls are the driver's alone.

#include "pyrelith_simulator/gpu/context.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace pyrelith_simulator {

// One volume chain and the size the grid asks of it.
struct Volume_Size {
    Texture_Name name;
    std::array<int32_t, 3> size;
};

class Simulation_Passes {
public:
    virtual ~Simulation_Passes() = default;

    // Whether model slot k holds a model uploaded to the GPU.
    virtual bool model_uploaded(const Context& ctx, int k);

    // Volume housekeeping the driver performs on the GPU itself.
    virtual void resize_volume_textures(Context& ctx);
    virtual void init_volumes(Context& ctx);        // hard reset: every 3-D chain to its initial value
    virtual void init_pools(Context& ctx);          // hard reset: particle pool and vorticles
    virtual void restore_loop_cache(Context& ctx);  // soft reset: the state at the last loop restart
    virtual void mark_models_swapped(Context& ctx);  // after either reset: rebuild model matrices

    // Passes built elsewhere.
    virtual void animate_models(Context&, double /*time*/) {}
    virtual void voxelize_models(Context&) {}
    virtual void loop_step(Context&) {}
    virtual void step(Context&) {}
    virtual void loop_cache_and_blend(Context&) {}
    virtual void mask(Context&, bool /*full*/, float /*time_in_seconds*/, float /*density_boost*/) {}
    virtual void render(Context&, Draw_Mode) {}
    virtual void loop_swap_back(Context&) {}

private:
    std::vector<Volume_Size> volume_sizes_;  // reused by every frame's resize
};

// The sizes every volume chain must have, in the order they are applied.
// Chains the current settings do not use stay at 8 x 8 x 8. The second form
// refills `out`, so a caller that keeps it allocates once.
std::vector<Volume_Size> volume_texture_sizes(const Simulation_Context& sim, const std::array<bool, 4>& models_uploaded);
void volume_texture_sizes(const Simulation_Context& sim, const std::array<bool, 4>& models_uploaded,
                          std::vector<Volume_Size>& out);
// The same for a grid and upscaling of the caller's (the rest of the
// settings as the context holds them). Every axis must be below 2^31 / 4.
void volume_texture_sizes(const Simulation_Context& sim, const std::array<int64_t, 3>& voxels,
                          Upscaler_Setting upscaling, const std::array<bool, 4>& models_uploaded,
                          std::vector<Volume_Size>& out);

// Bytes the volume chains take at this grid: every chain at its size times
// its texel size and length, the models as uploaded now.
int64_t volume_texture_bytes(const Context& ctx, const std::array<int64_t, 3>& voxels, Upscaler_Setting upscaling);

// A grid the device can hold: every axis at least 1 (32 where it was not),
// the upscaled volume within the device's 3-D texture side, and the volume
// chains within `budget` bytes (below 0: texture_memory_budget, asked only
// when chains exist), reduced in steps of 32 voxels. `reason` says what did
// not fit; empty when the grid fits as asked.
struct Grid_Fit {
    std::array<int64_t, 3> voxels{};
    std::string reason;
};
Grid_Fit fit_simulation_grid(const Context& ctx, std::array<int64_t, 3> voxels, Upscaler_Setting upscaling,
                             int64_t budget = -1);

// One frame. `time` is the play position in seconds (the model animation
// reads it; every pass takes its clock from `simulation_time`).
void do_simulation(Context& ctx, Draw_Mode mode, double time, Simulation_Passes& passes);

}  // namespace pyrelith_simulator
