#pragma once
// The GPU particle pool: its particle record, the per-emitter GPU records,
// the pool reset, the accumulation grid, and the spawn phase of the solver
// step (how many particles each emitter adds, growing the pool, and the
// spawn dispatches). The particles themselves never cross to the CPU.

#include "pyrelith_simulator/gpu/context.hpp"
#include "pyrelith_simulator/gpu/types_structs.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace pyrelith_simulator {

// One particle slot (shaders/Common/GPU_particles.glinc, `GPU_particle`).
// "half2" words hold two half floats, x in the low 16 bits (pack_half2).
struct GPU_Particle {
    f32x3 position;  // world units
    uint32_t size_timeoffset;
    uint32_t velocity_xy;
    uint32_t velocityz_fuel;
    float current_lifetime;
    float lifetime;  // > 0 alive, -1 dead or discarded
    uint32_t color_xy, color_zw;
    uint32_t display_color_xy, display_color_zw;
    uint32_t packed_bounciness_sliding;  // gpu_particle_* bits below
    uint32_t smoke_flames;
    uint32_t temperature_velocityscale;
    uint32_t occlusion_displaysize;
    f32x3 previous_position;
    uint32_t mass_physics;
};

#define PYS_AT(f, off) static_assert(offsetof(GPU_Particle, f) == (off), "GPU_Particle." #f " must sit at byte " #off);
static_assert(sizeof(GPU_Particle) == 80 && alignof(GPU_Particle) == 4);
PYS_AT(position, 0) PYS_AT(size_timeoffset, 12) PYS_AT(velocity_xy, 16) PYS_AT(velocityz_fuel, 20)
PYS_AT(current_lifetime, 24) PYS_AT(lifetime, 28) PYS_AT(color_xy, 32) PYS_AT(color_zw, 36)
PYS_AT(display_color_xy, 40) PYS_AT(display_color_zw, 44) PYS_AT(packed_bounciness_sliding, 48)
PYS_AT(smoke_flames, 52) PYS_AT(temperature_velocityscale, 56) PYS_AT(occlusion_displaysize, 60)
PYS_AT(previous_position, 64) PYS_AT(mass_physics, 76)
#undef PYS_AT

inline constexpr int64_t gpu_particle_bytes = 80;
inline constexpr int64_t gpu_particle_emitter_bytes = 176;
inline constexpr int64_t gpu_particle_display_bytes = 48;
static_assert(sizeof(GPU_Particle_Emitter) == gpu_particle_emitter_bytes);

// Bits of GPU_Particle::packed_bounciness_sliding.
inline constexpr uint32_t gpu_particle_emitter_mask = 0xFFu;
inline constexpr uint32_t gpu_particle_active_bit = 1u << 13;
inline constexpr uint32_t gpu_particle_inject_bit = 1u << 14;
inline constexpr uint32_t gpu_particle_frozen_bit = 1u << 15;

// Emitter flag bits (Particles_Emitter_Data::flags, GPU_Particle_Emitter::flags).
enum Particles_Emitter_Flag : int32_t {
    particles_emitter_flag_render = 1,
    particles_emitter_flag_inject_light = 2,
    particles_emitter_flag_inject_occlusion = 4,
    particles_emitter_flag_injection = 8,
    particles_emitter_flag_tricubic = 16,
    particles_emitter_flag_lit = 32,
    particles_emitter_flag_emissive = 64,
    particles_emitter_flag_pause_until_unfreeze = 256,
    particles_emitter_flag_unfreeze_with_collision = 512,
    particles_emitter_flag_unfreeze_with_mask = 1024,
};

// Pool sizes.
inline constexpr int64_t gpu_particles_initial_pool_size = 131072;
inline constexpr int64_t gpu_particles_initial_block_size = 65536;
inline constexpr int64_t gpu_particles_max_pool_size = 26085938;
inline constexpr int64_t gpu_particles_initial_emitter_capacity = 8;
// The emitter index of a particle is 8 bits wide.
inline constexpr int64_t gpu_particles_max_emitters = 256;
// Emitters with gradient rows of their own (initial colour, colour over life).
inline constexpr size_t gpu_particles_gradient_emitters = 5;

// ---- Bookkeeping (CPU only, no GL) ---------------------------------------

// The particles one emitter adds this step: its rate's share of the step
// plus the carried fraction, plus the burst on the rising edge of its burst
// switch. Updates the carried fraction and the burst state.
int64_t emitter_spawn_count(const Particles_Emitter_Data& emitter, double& remaining, bool& burst_status);

// The largest pool the device's storage-block limit allows for the pool's
// biggest buffer ((block + pool) records); the fixed cap when there is no
// limit (0) or it is larger.
int64_t gpu_particles_pool_cap(int64_t max_storage_block_bytes);

// The pool size for `needed` slots: the next power of two, capped at `cap`,
// then raised to at least `block_size`.
int64_t gpu_particles_pool_size_for(int64_t needed, int64_t block_size, int64_t cap);

// The compaction block size of a pool of `pool_size` slots.
int64_t gpu_particles_block_size_for(int64_t pool_size);

// The emitter buffer's capacity for `emitters` records after one step: it
// doubles once per step while too small.
int64_t gpu_particles_emitter_capacity(int64_t capacity, int64_t emitters);

// What one spawn step decided, before any GL work.
struct GPU_Particles_Spawn_Plan {
    std::vector<int64_t> counts;  // particles per emitter, in emitter order
    std::vector<int64_t> dropped; // of those, the ones past the pool's last slot (never spawned)
    int64_t total = 0;            // T
    int64_t first_slot = 0;       // N - T, where the first emitter's range starts
    int64_t old_pool_size = 0;
    int64_t new_pool_size = 0;    // == old_pool_size when the pool keeps its size
    int64_t new_block_size = 0;
    int64_t emitter_capacity = 0;  // records the emitter buffer holds after the step
};

// Advances the counters of `p` and the carried fractions and burst states of
// `sim` for one step, and says what the GL side must do. Particles whose slot
// lies past the pool (at its largest) are counted per emitter in the plan and
// added to `p.dropped_particles`. `plan` is reused
// from step to step (no allocation once its vectors have grown).
void plan_GPU_particles_spawn(GPU_Particles_Context& p, Simulation_Context& sim, int64_t max_storage_block_bytes,
                              GPU_Particles_Spawn_Plan& plan);

// The GPU record of one emitter.
GPU_Particle_Emitter make_gpu_particle_emitter(const Particles_Emitter_Data& e);

// ---- GL work (main thread, context current) -------------------------------

// Resets the pool: counters to zero, the pool back to its start-up size when
// particles are on and it has grown, and every live slot dead.
void init_GPU_particles_pool(Context& ctx);

// Makes ssbo_accumulation match the grid size (12 bytes per voxel). A grid
// whose buffer would exceed the device's storage-block limit is refused with
// an error message: no buffer (handle 0, size 0) until the grid changes, so
// the particles deposit nothing rather than address past the block.
void adjust_accumulation_buffer(GPU_Particles_Context& p, Context& ctx);

// Rebuilds sim_ctx.gpu_particles_emitters_data and uploads it to
// ssbo_emitter (storage binding 0), cut to the buffer's room.
void update_per_emitter_parameters(Context& ctx);

// The spawn phase of the solver step ("Particles: Spawn").
void do_GPU_particles_spawn(Context& ctx);

}  // namespace pyrelith_simulator
