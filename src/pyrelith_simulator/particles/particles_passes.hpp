#pragma once
// The GPU passes over the particle pool that run after spawning: compaction
// (squeezing dead trail groups out of the pool, one block per step), physics
// (integrating live particles and writing their camera-distance sort keys),
// injection of particle values into the grid, and at render time the shadow
// injection, the particle lighting and the merge of the particle layer with
// the ray-marched image.

#include "pyrelith_simulator/gpu/shader_programs.hpp"
#include "pyrelith_simulator/gpu/texture.hpp"
#include "pyrelith_simulator/gpu/types_enums.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace pyrelith_simulator {

struct Context;
struct GPU_Particles_Context;
struct Simulation_Context;

// ---- Compaction ----

// One block of the pool to compact: block number `id` of the running cycle
// (0 restarts the survivor total), records start .. start + count - 1.
struct Compaction_Block {
    int64_t id = 0;
    int64_t start = 0;
    int64_t count = 0;
    bool operator==(const Compaction_Block&) const = default;
};

// True when the compaction's work-group scan can use subgroup arithmetic:
// the device offers it and one subgroup is wide enough to reduce over all
// subgroups of a 256-thread work group. Otherwise the scan runs in shared
// memory (same result).
bool compaction_uses_subgroups(int64_t subgroup_size, bool subgroup_arithmetic);

// The end-of-cycle bookkeeping at the start of the particle update: once a
// multi-block cycle is complete, the survivors counted by the GPU become the
// particle count and the spawner's first free slot. `counter_word1` is the
// running total of groups the compaction wrote.
void compaction_cycle_bookkeeping(GPU_Particles_Context& p, uint32_t counter_word1);

// Picks the block to compact this step for trail groups of `trail_group`
// records and advances the cycle (a new cycle when the group size changed,
// the pool was resized or reset, or the last one ended).
Compaction_Block next_compaction_block(GPU_Particles_Context& p, int64_t trail_group);

// Compacts records start .. start + list_capacity - 1 of the pool as block
// `id` of the cycle: four dispatches, no CPU read-back.
void compact_part(Context& ctx, int64_t id, int64_t start, int64_t list_capacity);

// The step's compaction: bookkeeping reads the counters of the previous
// cycle (after waiting on the fence of the last compaction), then one block.
void do_particles_cycle_bookkeeping(Context& ctx);
void do_particles_compaction(Context& ctx);

// ---- Physics ----

// The program variant for a stack depth: _2, _4, _8, _16 for depths below
// 3, 5, 9 and 22; nullopt at 22 or more (the pass does nothing).
std::optional<Program_Type> particles_physics_program(int64_t depth);
std::optional<Program_Type> particles_lighting_program(int64_t depth);

// The grid box in world units: centre = E / 2 - zero position, bounds =
// centre -/+ E / 2, E = num_voxels x voxel_size.
struct Grid_Box {
    std::array<float, 3> min_bounds{};
    std::array<float, 3> max_bounds{};
};
Grid_Box grid_box(const Simulation_Context& sim);

// Camera values of the distance keys: the camera in world units relative to
// the grid, and the range of distances mapped onto keys 1 .. 255.
struct Distance_Key_Range {
    std::array<float, 3> camera_position{};
    float min_dist = 0;
    float inv_range_dist = 0;
};
Distance_Key_Range distance_key_range(const Simulation_Context& sim);

// "Particles: Physics": integrates every live trail group.
void do_GPU_particles_physics(Context& ctx);

// ---- Injection into the grid ----

// The "upscale" factor of the take-up: 1 for no upscaling to 4 for X4;
// 0 for a stored value out of range.
int32_t injection_upscale(Upscaler_Setting upscaling);

// "Particles: Inject values": when an emitter injects, deposits particle
// motion and values into the accumulation grid and adds them to the
// velocity and voxel data.
void do_inject_particles(Context& ctx);

// "Particles: Inject shadows": lit particles' occlusion into the
// accumulation grid for the volume lighting.
void do_inject_shadow_particles(Context& ctx);

// The uniforms every per-particle update of the accumulation grid reads:
// "voxel_size" (the grid, `size`), "min_bounds" and "max_bounds" (the grid
// box), "simulation_mode", "time_in_seconds" and "particles_count" (the pool).
void set_accumulation_update_uniforms(Context& ctx, Program_Type program, const std::array<int32_t, 3>& size);

// ---- Lighting and merge ----

// "Particles: Lighting": lit display colours and sort keys per particle.
void do_GPU_particles_lighting(Context& ctx, Capture_Type capture_type);

// Composites the particle layer with the ray-marched image of `source`
// into `target` (over the fluid, or over fluid and background). Over the
// background the alpha also gets `enforce_blank_alpha` added, the value the
// volume would have added had it composited the background itself: a
// volume ray-marched before its background is drawn must keep its own alpha
// for the background to show through.
void do_GPU_particles_merge(Context& ctx, bool over_fluid, Texture_Name source, Texture_Name target,
                            int64_t source_offset, int64_t target_offset, float enforce_blank_alpha = 0.0f);

}  // namespace pyrelith_simulator
