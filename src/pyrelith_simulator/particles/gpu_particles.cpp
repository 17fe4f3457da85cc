/*
 * Decides on the CPU how many particles each emitter adds in a solver step, then grows the GPU
 * buffers to fit and dispatches the spawn shader once per emitter with something to add.
 * do_GPU_particles_spawn drives this: plan_GPU_particles_spawn advances the shared counters in
 * GPU_Particles_Context and fills a plan, the emitter and pool buffers are resized from that plan,
 * and the dispatches follow. The order matters, because the plan overwrites the sizes in the
 * context and the GL steps need both old and new values. Pool reset, accumulation buffer sizing
 * and the upload of per-emitter records are separate entry points working on the same context.
 */
#include "pyrelith_simulator/particles/gpu_particles.hpp"

#include "pyrelith_simulator/gpu/shader.hpp"
#include "pyrelith_simulator/gpu/texture.hpp"
#include "pyrelith_simulator/models/models_gpu.hpp"

#include "qts/log.hpp"
#include "quorvax_profiler/profiler.hpp"

#include <epoxy/gl.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>

namespace pyrelith_simulator {

namespace {

// A particle count from a floating-point value that may be anything the
// user typed: NaN counts as 0, and the value is held to the largest pool so
// the integer conversion is always defined.
int64_t bounded_count(double v) {
    // The test has to come before the clamp: std::clamp would hand a NaN back unchanged, and
    // converting that to an integer is undefined.
    if (std::isnan(v)) return 0;
    const auto bound = static_cast<double>(gpu_particles_max_pool_size);
    // The lower bound is the negative maximum, not zero, so an input of -5 comes back as -5 and
    // callers must cope with negative counts.
    return static_cast<int64_t>(std::clamp(v, -bound, bound));
}

// The buffers whose size follows the pool and block sizes.
void respecify_pool_companions(const Context& ctx, const GPU_Particles_Context& p) {
    // The first three buffers scale with the pool and the last with the block size, so both fields
    // must hold their new values before this is called. At 131072 slots and a block of 65536,
    // ssbo_display takes 6291456 bytes and ssbo_compact 262144.
    respecify_storage_buffer(ctx, p.ssbo_limited, p.pool_size * 8, "ssbo_limited");
    respecify_storage_buffer(ctx, p.ssbo_display, p.pool_size * gpu_particle_display_bytes, "ssbo_display");
    respecify_storage_buffer(ctx, p.ssbo_indices, p.pool_size * 4 + 1024, "ssbo_indices");
    respecify_storage_buffer(ctx, p.ssbo_indices2, 1024, "ssbo_indices2");
    respecify_storage_buffer(ctx, p.ssbo_compact, p.compact_actual_block_size * 4, "ssbo_compact");
}

float percent(float v) { return v * 0.01f; }

// Mid value and relative spread of a (min, max) range; `epsilon` replaces a
// mid value that is not positive.
std::array<float, 2> mid_and_spread(float lo, float hi, float epsilon) {
    // The pair lets a range be rebuilt as mid * (1 ± spread): (2, 6) gives mid 4 and spread 0.5,
    // which spans 2 to 6 again. The replacement of a non-positive mid also keeps the division
    // below from dividing by zero; (0, 0) gives {epsilon, 0}.
    float mid = (lo + hi) * 0.5f;
    if (mid <= 0) mid = epsilon;
    return {mid, (hi - lo) * 0.5f / mid};
}

// A reciprocal that stays finite for a zero setting.
float safe_inverse(float v) { return v != 0 ? 1.0f / v : 0.0f; }

// Everything that differs between emitters travels as uniforms, so this must run again before each
// emitter's dispatch. `start` and `count` describe the emitter's slot range, and `first_id` is the
// id belonging to slot `start`.
void set_spawn_uniforms(Context& ctx, Program_Type prog, const Particles_Emitter_Data& e, int64_t index,
                        int64_t count, int64_t start, uint64_t first_id) {
    const Simulation_Context& s = ctx.sim_ctx;
    const GPU_Particles_Context& p = ctx.gpu_particles_ctx;
    const auto f = [&](std::string_view name, float v) { set_uniform_f32(ctx, prog, name, v); };
    // Integer uniforms are narrowed to 32 bits here, so values passed through `i` have to fit. The
    // 64-bit particle ids and the running spawn counter go through unsigned uniforms instead.
    const auto i = [&](std::string_view name, int64_t v) { set_uniform_i32(ctx, prog, name, static_cast<int32_t>(v)); };
    const auto v3 = [&](std::string_view name, const f32x3& v) { set_uniform_f32x3(ctx, prog, name, v); };
    const auto v4 = [&](std::string_view name, const f32x4& v) { set_uniform_f32x4(ctx, prog, name, v); };

    set_uniform_u32(ctx, prog, "gradient_flags", s.uniforms_gradients.gradient_flags);
    i("pool_size", p.pool_size);
    v3("spawn_position", e.position);
    v3("spawn_previous_position", e.previous_position);
    v3("spawn_penultimate_position", e.penultimate_position);
    v4("spawn_rotation", e.rotation_q);
    v4("spawn_previous_rotation", e.previous_rotation_q);
    v4("spawn_penultimate_rotation", e.penultimate_rotation_q);
    f("units_scale", s.voxel_size * 100.0f);
    f("time_in_seconds", static_cast<float>(s.simulation_time));
    i("emission_count", count);
    i("new_particles_emission_start", start);
    // The end is inclusive: start 1000 with count 30 gives 1000 to 1029. A count of 0 gives an end
    // one below the start, which is an empty range.
    i("new_particles_emission_end", start + count - 1);
    // The random generator's stream position wraps like the unsigned
    // arithmetic it feeds.
    set_uniform_u32(ctx, prog, "new_particles_infinite", static_cast<uint32_t>(p.compact_infinite_new_particle_counter));
    // The 64-bit id is split into two 32-bit words, low and high, so ids keep counting past
    // 4294967295.
    set_uniform_u32(ctx, prog, "first_id_low", static_cast<uint32_t>(first_id));
    set_uniform_u32(ctx, prog, "first_id_high", static_cast<uint32_t>(first_id >> 32));
    i("emitter_index", index);
    i("emitter_seed", e.seed);
    i("start_shapes", e.start_shape);
    i("num_shapes", e.num_shapes);
    f32x3 lo{}, hi{};
    for (size_t a = 0; a < 3; ++a) {
        // The grid's corners are expressed relative to the zero position. With 100 voxels of size
        // 0.5 and a zero position of 25, the axis runs from -25 to 25.
        lo[a] = -s.zero_position_in_units[a];
        hi[a] = static_cast<float>(s.num_voxels[a]) * s.voxel_size - s.zero_position_in_units[a];
    }
    v3("min_bounds", lo);
    v3("max_bounds", hi);
    f("to_voxel_scale", safe_inverse(s.voxel_size));
    // Held to at least 1, the same way as the divisor of the dispatch size in
    // do_GPU_particles_spawn, so shader and dispatch agree on the group size.
    i("part_trail_group", std::max<int64_t>(s.particles_data.part_trail_group, 1));

    f("particles_alpha", percent(e.particles_alpha));
    f("clumped_size", percent(e.part_style_clumped_size));
    f("particles_fading_probability", percent(e.particles_fading_probability));
    f("particles_time_rnd", percent(e.particles_time_rnd));
    f("particles_inv_cycle_duration", safe_inverse(e.particles_cycle_duration));
    f("particles_inv_noise_frequency", safe_inverse(e.particles_noise_frequency));

    i("emission_style", static_cast<int64_t>(e.part_emission_style));
    i("emission_cond", static_cast<int64_t>(e.part_emission_cond));
    i("emission_type", static_cast<int64_t>(e.part_emission_type));
    f("reference_velocity", static_cast<float>(e.part_emission_velocity_ref));
    // The clamp runs on the 64-bit value, before the narrowing to int32, so a huge setting cannot
    // wrap into an unrelated mask. -1 passes through unchanged.
    i("polygons_emission_mask", std::clamp<int64_t>(e.part_polygons_emission_mask, -1, 1 << 20));
    i("entangled_count", e.part_style_entangled_count);
    i("clumped_count", e.part_style_clumped_count);
    v3("emission_box_size", e.part_emission_box_size);
    f("emission_box_bevel", e.part_emission_box_bevel);
    v3("emission_ellipsoid_size", e.part_emission_ellipsoid_size);
    f("emission_sphere_radius", e.part_emission_sphere_radius);
    f("emission_cylinder_radius", e.part_emission_cylinder_radius);
    f("emission_cylinder_height", e.part_emission_cylinder_height);
    f("emission_tube_thickness", e.part_emission_tube_thickness);
    f("emission_spiral_radius", e.part_emission_spiral_radius);
    f("emission_spiral_revolutions", e.part_emission_spiral_revolutions);
    f("emission_spiral_height", e.part_emission_spiral_height);
    f("emission_spiral_pinching", e.part_emission_spiral_pinching);
    f("emission_torus_minor_radius", e.part_emission_torus_minor_radius);
    f("emission_torus_major_radius", e.part_emission_torus_major_radius);
    set_uniform_bool(ctx, prog, "emission_surface", e.part_emission_surface);
    f("emission_jitter", e.part_emission_jitter);
    set_uniform_bool(ctx, prog, "inject_components", e.part_injection);
    set_uniform_bool(ctx, prog, "emit_frozen", e.part_emission_frozen);

    v4("particles_initial_color", e.particles_initial_color);
    i("particles_initial_color_type", static_cast<int64_t>(e.particles_initial_color_type));
    i("particles_initial_temperature_type", static_cast<int64_t>(e.particles_initial_temperature_type));
    f("particles_max_speed", e.particles_max_speed);
    f("particles_noise_speed", e.particles_noise_speed);
    i("part_initial_velocity_type", static_cast<int64_t>(e.part_initial_velocity_type));
    v3("part_cone_direction", e.part_cone_direction);
    set_uniform_bool(ctx, prog, "part_cone_inherited", e.part_cone_inherited);
    v3("pos_force_offset", e.pos_force_offset);
    v3("part_min_speed", e.part_min_speed);
    v3("part_max_speed", e.part_max_speed);
    set_uniform_bool(ctx, prog, "part_extreme_speed", e.part_extreme_speed);
    f("part_cone_spread", e.part_cone_spread);
    f("part_cone_filled", e.part_cone_filled);
    f("part_cone_rounding", e.part_cone_rounding);
    f("part_emit_min", e.part_emit_min);
    f("part_emit_max", e.part_emit_max);
    f("part_speed_scale", e.part_speed_scale);
    f("part_inject_smoke", e.part_inject_smoke);
    f("part_inject_flames", e.part_inject_flames);
    i("part_inject_temperature_ramp", e.part_inject_temperature_ramp);
    f("part_inject_temperature_min", e.part_inject_temperature_min);
    f("part_inject_temperature_max", e.part_inject_temperature_max);
    f("part_inject_fuel", e.part_inject_fuel);
    f("part_inject_velocity", e.part_inject_velocity);
    f("particles_velocity_transfer", e.particles_velocity_transfer);
    f("particles_force_rnd_coherent", e.particles_force_rnd_coherent);
    f("particles_bounciness_min", e.particles_bounciness_min);
    f("particles_bounciness_max", e.particles_bounciness_max);
    f("particles_friction_min", e.particles_friction_min);
    f("particles_friction_max", e.particles_friction_max);
    f("particles_occlusion", e.particles_occlusion);

    constexpr float epsilon = 0.0001f;
    const auto size = mid_and_spread(e.particles_min_size, e.particles_max_size, epsilon);
    const auto mass = mid_and_spread(e.particles_min_mass, e.particles_max_mass, epsilon);
    const auto physics = mid_and_spread(e.particles_min_physics, e.particles_max_physics, epsilon);
    // Lifetime has its own fallback of about 1/60 rather than 0.0001, so a range of (0, 0) yields
    // a lifetime of one sixtieth.
    const auto life = mid_and_spread(e.particles_min_lifetime, e.particles_max_lifetime, 0.016666668f);
    f("particles_size", size[0]);
    f("particles_size_rnd", size[1]);
    f("particles_mass", mass[0]);
    f("particles_mass_rnd", mass[1]);
    f("particles_physics", physics[0]);
    f("particles_physics_rnd", physics[1]);
    f("particles_lifetime", life[0]);
    f("particles_lifetime_rnd", life[1]);
}

// The spawn program for the particle shape stack's depth; None when it is
// too deep for every variant.
std::optional<Program_Type> spawn_program(int64_t depth) {
    // Each variant is chosen by tier, not by exact depth. An empty result makes
    // do_GPU_particles_spawn return before any dispatch.
    switch (shape_stack_tier(depth)) {
        case 2: return Program_Type::Particles_Spawn_2;
        case 4: return Program_Type::Particles_Spawn_4;
        case 8: return Program_Type::Particles_Spawn_8;
        case 16: return Program_Type::Particles_Spawn_16;
        default: return std::nullopt;
    }
}

// The ids buffer holds one 8-byte id per record of the pool buffer.
int64_t ids_bytes(int64_t records) { return records * 8; }

// Moves the live pool into a buffer of the new size through ssbo_tmp: two
// GPU copies, the CPU never touches a record. The ids follow the same way.
void resize_pool(Context& ctx, int64_t old_pool) {
    // Expects pool_size and compact_actual_block_size to hold the new values already, while
    // `old_pool` is the slot count from before the plan. Only the first `old_pool` records are
    // carried over; the block's extra room behind the pool is not.
    GPU_Particles_Context& p = ctx.gpu_particles_ctx;
    const auto copy = [&](uint32_t from, uint32_t to) {
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, from);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, to);
        set_uniform_u32(ctx, Program_Type::Copy_Part, "count", static_cast<uint32_t>(old_pool));
        execute_compute(ctx, Program_Type::Copy_Part, static_cast<uint32_t>(old_pool), 1, 1, true);
    };
    // The staging buffer must be sized before the first copy writes to it. The records then stay
    // there while ssbo is respecified between the two copies.
    respecify_storage_buffer(ctx, p.ssbo_tmp, (old_pool + p.compact_actual_block_size) * gpu_particle_bytes, "ssbo_tmp");
    copy(p.ssbo, p.ssbo_tmp);
    respecify_storage_buffer(ctx, p.ssbo, (p.compact_actual_block_size + p.pool_size) * gpu_particle_bytes, "ssbo");
    copy(p.ssbo_tmp, p.ssbo);
    if (p.ssbo_ids != 0) {
        const auto bytes = static_cast<GLsizeiptr>(ids_bytes(old_pool));
        // The spawn shader has the ids buffer bound as storage, so its writes must be made visible
        // before glCopyNamedBufferSubData reads them. Without the barrier the copy could pick up
        // stale ids.
        glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT | GL_SHADER_STORAGE_BARRIER_BIT);
        respecify_storage_buffer(ctx, p.ssbo_tmp, bytes, "ssbo_tmp");
        glCopyNamedBufferSubData(p.ssbo_ids, p.ssbo_tmp, 0, 0, bytes);
        // The ids buffer gets the same record count as ssbo, block plus pool, so an index valid in
        // one is valid in the other.
        respecify_storage_buffer(ctx, p.ssbo_ids, ids_bytes(p.compact_actual_block_size + p.pool_size), "ssbo_ids");
        glCopyNamedBufferSubData(p.ssbo_tmp, p.ssbo_ids, 0, 0, bytes);
    }
    // Shrinks the staging buffer to 4 bytes, since otherwise a second pool-sized allocation would
    // stay around between resizes.
    respecify_storage_buffer(ctx, p.ssbo_tmp, 4, "ssbo_tmp");
    respecify_pool_companions(ctx, p);
}

void upload_gradient_rows(Context& ctx, const std::vector<Particles_Emitter_Data>& emitters) {
    Texture_Swap_Chain& chain = ctx.textures[static_cast<size_t>(Texture_Name::Gradient_Array_Texture)];
    // A zero handle means there is no texture to write to yet, so the upload is skipped.
    if (chain.current_handle == 0) return;
    const size_t n = std::min<size_t>(emitters.size(), gpu_particles_gradient_emitters);
    for (size_t i = 0; i < n; ++i) {
        const Particles_Emitter_Data& e = emitters[i];
        // The row number equals the bit that plan_GPU_particles_spawn sets in gradient_flags:
        // initial colour for emitter i uses 7 + i, colour over life 2 + i. For five emitters that
        // gives rows 7 to 11 and 2 to 6, which do not overlap. Change the offsets in both places
        // together.
        if (e.has_initial_color_gradient)
            texture_chain_update_data(ctx, &chain, static_cast<int64_t>(7 + i), color_gradient_samples, 1, 1,
                                      e.initial_color_gradient_data.colors.data());
        if (e.has_color_over_life_gradient)
            texture_chain_update_data(ctx, &chain, static_cast<int64_t>(2 + i), color_gradient_samples, 1, 1,
                                      e.color_over_life_gradient_data.colors.data());
    }
}

}  // namespace

// ---- Bookkeeping ----------------------------------------------------------

int64_t emitter_spawn_count(const Particles_Emitter_Data& emitter, double& remaining, bool& burst_status) {
    // The rate is per second and a step counts as 1/60 of one. A rate of 90 adds 1.5 per step, so
    // starting from a carry of 0 the counts alternate 1, 2, 1, 2. An inactive emitter adds nothing
    // but keeps its carried fraction.
    double r = remaining + (emitter.part_emitter_active ? static_cast<double>(emitter.part_emission_rate) / 60.0 : 0.0);
    // A NaN or infinity would otherwise be written to `remaining` and spoil each later step;
    // resetting to 0 lets the emitter recover once its rate is finite again.
    if (!std::isfinite(r)) r = 0;
    const auto bound = static_cast<double>(gpu_particles_max_pool_size);
    r = std::clamp(r, -bound, bound);
    // Floor rather than truncation keeps the carry in [0, 1) for negative values too: -0.5 splits
    // into a count of -1 and a carry of 0.5.
    const double whole = std::floor(r);
    int64_t count = static_cast<int64_t>(whole);
    remaining = r - whole;
    // The burst fires only on the step where the switch goes from off to on, and it does so even
    // when the emitter is inactive. Fractions of the burst size are cut, not carried, so 2.9 adds
    // 2.
    if (emitter.part_emitter_burst && !burst_status) count += bounded_count(std::trunc(emitter.part_emission_burst_size));
    burst_status = emitter.part_emitter_burst;
    return count;
}

int64_t gpu_particles_pool_cap(int64_t max_storage_block_bytes) {
    if (max_storage_block_bytes <= 0) return gpu_particles_max_pool_size;
    // The pool buffer holds block + pool records; the block is a 64th of the
    // pool but at least the initial block.
    const int64_t records = max_storage_block_bytes / gpu_particle_bytes;
    // This first guess assumes the minimum block of 65536, which holds up to 4194304 slots. A
    // limit of 128 MiB gives 1677721 records and so a pool of 1612185.
    int64_t pool = records - gpu_particles_initial_block_size;
    // Past that point the block grows with the pool, so the pool gets 64 of 65 parts and the loops
    // below correct the rounding. At 1 GiB there are 13421772 records; the guess is 13215283, its
    // block is 206488, and one more slot still fits, giving 13215284.
    if (pool > 64 * gpu_particles_initial_block_size) pool = records * 64 / 65;
    while (pool > 0 && pool + gpu_particles_block_size_for(pool) > records) --pool;
    while (pool + 1 + gpu_particles_block_size_for(pool + 1) <= records) ++pool;
    // A limit too small for even the minimum block leaves a non-positive pool, which becomes 1
    // here.
    return std::clamp<int64_t>(pool, 1, gpu_particles_max_pool_size);
}

int64_t gpu_particles_pool_size_for(int64_t needed, int64_t block_size, int64_t cap) {
    int64_t pool = cap;
    // The maximum with 1 comes before the unsigned cast, because a negative `needed` would turn
    // into an enormous number. 200000 slots give 262144, or the cap if that is smaller.
    if (needed < cap) pool = static_cast<int64_t>(std::bit_ceil(static_cast<uint64_t>(std::max<int64_t>(needed, 1))));
    // The block size is applied last and wins over the cap, so the result can exceed `cap` when
    // the cap is below one block.
    return std::max(std::min(pool, cap), block_size);
}

int64_t gpu_particles_block_size_for(int64_t pool_size) {
    // The block stays at 65536 until the pool passes 4194304 slots; a pool of 8388608 gets a block
    // of 131072.
    return std::max<int64_t>(pool_size / 64, gpu_particles_initial_block_size);
}

int64_t gpu_particles_emitter_capacity(int64_t capacity, int64_t emitters) {
    capacity = std::max<int64_t>(capacity, 1);
    // Only one doubling happens per call. From a capacity of 8 with 20 emitters, the steps give
    // 16, then 32, and then no change.
    return emitters > capacity ? capacity * 2 : capacity;
}

void plan_GPU_particles_spawn(GPU_Particles_Context& p, Simulation_Context& sim, int64_t max_storage_block_bytes,
                              GPU_Particles_Spawn_Plan& plan) {
    // Touches no GL state, but changes `p` and `sim` as well as the plan, so it must run exactly
    // once per step: a second call would advance the carries, burst states and counters again.
    const std::vector<Particles_Emitter_Data>& emitters = sim.particles_emitters_data;
    const size_t n = emitters.size();
    plan.counts.resize(n);
    // These drops are for the current step and start from zero, while p.dropped_particles below
    // keeps a running sum. The per-emitter state in `p` and `sim` is grown here but not cut, so an
    // emitter that later takes over an index continues with the state stored there.
    plan.dropped.assign(n, 0);
    if (p.dropped_particles.size() < n) p.dropped_particles.resize(n, 0);
    plan.emitter_capacity = p.emitter_cnt = gpu_particles_emitter_capacity(p.emitter_cnt, static_cast<int64_t>(n));
    if (sim.particles_emitters_remaining.size() < n) sim.particles_emitters_remaining.resize(n, 0.0);
    if (p.burst_status.size() < n) p.burst_status.resize(n, false);

    uint32_t& flags = sim.uniforms_gradients.gradient_flags;
    int64_t total = 0;
    for (size_t i = 0; i < n; ++i) {
        const Particles_Emitter_Data& e = emitters[i];
        if (i < gpu_particles_gradient_emitters) {
            const uint32_t initial = 1u << (7 + i), over_life = 1u << (2 + i);
            // Bits are cleared as well as set, so an emitter that loses its gradient stops using
            // its row. The other bits of gradient_flags are left alone.
            flags = e.has_initial_color_gradient ? flags | initial : flags & ~initial;
            flags = e.has_color_over_life_gradient ? flags | over_life : flags & ~over_life;
        }
        // emitter_spawn_count updates the state through a bool reference, so it works on a local
        // that is stored back afterwards.
        bool burst = p.burst_status[i];
        plan.counts[i] = emitter_spawn_count(e, sim.particles_emitters_remaining[i], burst);
        p.burst_status[i] = burst;
        total += plan.counts[i];
    }
    plan.total = total;
    p.compact_new_particles += total;
    p.compact_particle_count += total;
    p.compact_infinite_new_particle_counter += total;
    const int64_t N = p.compact_new_particles;
    // The counter already includes this step, so the new slots are the last `total` ones. With
    // 1000 before and counts of 30 and 20, N is 1050 and the ranges are 1000 to 1029 and 1030 to
    // 1049.
    plan.first_slot = N - total;

    // Saved before the size changes below, as resize_pool needs the old count to know how many
    // records to copy.
    plan.old_pool_size = p.pool_size;
    // Room is asked for two more steps of the same size, so a steady emission does not outgrow the
    // pool at once. With N = 130000 and total = 1000 the need is 132000, which moves a pool of
    // 131072 to 262144.
    const int64_t pool = gpu_particles_pool_size_for(N + 2 * std::max<int64_t>(total, 0), p.compact_actual_block_size,
                                                     gpu_particles_pool_cap(max_storage_block_bytes));
    if (pool != p.pool_size) {
        // Block and pool size change together, because the buffer sizes are computed from both.
        p.compact_actual_block_size = gpu_particles_block_size_for(pool);
        p.pool_size = pool;
        p.compact_resize_happened = true;
    }
    plan.new_pool_size = p.pool_size;
    plan.new_block_size = p.compact_actual_block_size;

    // The spawn dispatch covers the pool's slots: an emitter's range past its
    // end is never spawned.
    int64_t start = plan.first_slot;
    for (size_t i = 0; i < n; ++i) {
        const int64_t end = start + plan.counts[i];
        // Counts the part of the range at or beyond pool_size. For a pool of 100, slots 90 to 119
        // lose 20; a range starting at 110 with 30 particles loses all 30; a range ending inside
        // the pool gives a negative difference, held to 0.
        plan.dropped[i] = std::max<int64_t>(0, end - std::max(start, p.pool_size));
        p.dropped_particles[i] += plan.dropped[i];
        start = end;
    }
}

GPU_Particle_Emitter make_gpu_particle_emitter(const Particles_Emitter_Data& e) {
    // Value initialisation zeroes the record first, so a field without an assignment below is
    // uploaded as 0 rather than as stray memory.
    GPU_Particle_Emitter g{};
    const bool camera_aligned = e.particles_render_type == Particle_Render_Type::Camera_Aligned ||
                                e.particles_render_type == Particle_Render_Type::Camera_Aligned_Fixed_Size;
    const bool fixed = e.particles_render_type == Particle_Render_Type::Camera_Aligned_Fixed_Size ||
                       e.particles_render_type == Particle_Render_Type::Velocity_Aligned_Fixed_Size;
    // Settings wrapped in percent() are stored as fractions, so 50 becomes 0.5; the others are
    // copied in the units they have.
    g.fading_rate = percent(e.particles_fading_rate);
    g.velocity_scale = percent(e.particles_velocity_scale);
    g.alpha_att = percent(e.particles_alpha_att);
    g.particles_occlusion = percent(e.particles_occlusion);
    // Offset by one, so a setting of 0 gives 1 and a setting of 50 gives 1.5.
    g.roundness = percent(e.particles_roundness) + 1.0f;
    // 0 is reserved for the camera-aligned types, which ignore the blur setting; the others send
    // their enum value shifted up by one.
    g.blur_type = camera_aligned ? 0 : static_cast<int32_t>(e.particles_blur_type) + 1;
    g.velocity_limit = e.particles_velocity_limit;
    g.sharpness = percent(e.particles_sharpness);
    g.tightness_att = 0;
    g.fixed_size = fixed ? 1.0f : 0.0f;
    g.particles_color_filter_type = static_cast<int32_t>(e.particles_color_filter_type);
    g.part_smoke_fading_rate = percent(e.part_smoke_fading_rate);
    g.particles_filter_min = e.particles_filter_min;
    g.particles_filter_max = e.particles_filter_max;
    g.part_flames_fading_rate = percent(e.part_flames_fading_rate);
    g.part_temperature_fading_rate = percent(e.part_temperature_fading_rate);
    g.part_fuel_fading_rate = percent(e.part_fuel_fading_rate);
    g.part_velocity_fading_rate = percent(e.part_velocity_fading_rate);
    g.part_bounce_randomization = percent(e.part_bounce_randomization);
    g.part_tightness = percent(e.part_tightness);
    g.particles_modulation_color = e.particles_modulation_color;
    g.part_display_scale = e.part_display_scale;
    g.part_gravity_intensity = e.part_gravity_intensity;
    g.part_velocity_damping = percent(e.part_velocity_damping);
    g.color_att = percent(e.particles_color_att);
    g.part_colliders_repulsion_distance = e.part_colliders_repulsion_distance;
    g.part_colliders_repulsion_intensity = e.part_colliders_repulsion_intensity;
    g.part_blend_type = static_cast<int32_t>(e.part_blend_type);
    g.flags = e.flags;
    g.part_bound_type = static_cast<int32_t>(e.part_bound_type);
    g.part_ground_type = static_cast<int32_t>(e.part_ground_type);
    g.particles_color_boost = percent(e.particles_color_boost);
    g.curve_fade_id = e.part_curve_fade;
    g.size_curve = e.particles_size_curve;
    g.start_shape = e.start_shape;
    g.num_shapes = e.num_shapes;
    g.seed = e.seed;
    g.part_unfreeze_min_simulation_force = e.part_unfreeze_min_simulation_force;
    g.part_unfreeze_min_particles_force = e.part_unfreeze_min_particles_force;
    return g;
}

// ---- GL work --------------------------------------------------------------

void init_GPU_particles_pool(Context& ctx) {
    GPU_Particles_Context& p = ctx.gpu_particles_ctx;
    if (ctx.sim_ctx.particles_data.has_particles && p.pool_size != gpu_particles_initial_pool_size) {
        p.pool_size = gpu_particles_initial_pool_size;
        // The block size goes back with the pool: a block sized for a large
        // pool would let the compaction address past the smaller buffers.
        p.compact_actual_block_size = gpu_particles_initial_block_size;
        // 20971520 bytes hold 262144 records of 80 bytes, more than the 196608 that the initial
        // pool and block need together. The ids buffer below is sized from the same number and
        // must follow if it changes.
        respecify_storage_buffer(ctx, p.ssbo, 20971520, "ssbo");
        if (p.ssbo_ids != 0) respecify_storage_buffer(ctx, p.ssbo_ids, ids_bytes(20971520 / gpu_particle_bytes), "ssbo_ids");
        respecify_pool_companions(ctx, p);
    }
    // Runs whether or not the buffers were resized, and after the resize so that it works on the
    // new ones.
    clear_particle_pool(ctx);
}

void adjust_accumulation_buffer(GPU_Particles_Context& p, Context& ctx) {
    const i64x3& n = ctx.sim_ctx.num_voxels;
    const std::array<int32_t, 3> size{static_cast<int32_t>(n[0]), static_cast<int32_t>(n[1]),
                                      static_cast<int32_t>(n[2])};
    if (size == p.ssbo_accumulation_size && p.ssbo_accumulation != 0) return;
    // A size that was already refused returns early, so the error is logged once per grid size and
    // not on each call.
    if (p.ssbo_accumulation_refused == size) return;
    // The old buffer is released before the limit check, so a refused grid ends up with handle 0
    // rather than a buffer of the wrong size.
    if (p.ssbo_accumulation != 0) glDeleteBuffers(1, &p.ssbo_accumulation);
    p.ssbo_accumulation = 0;
    // The product is formed in 64 bits, since 2048 voxels per side already exceed the int32 range.
    // Negative sizes count as 0.
    const int64_t voxels = std::max<int64_t>(size[0], 0) * std::max<int64_t>(size[1], 0) * std::max<int64_t>(size[2], 0);
    const int64_t bytes = voxels * 12;
    const int64_t limit = ctx.limits.max_storage_block_bytes;
    // A limit of 0 means none is known, and the check is skipped. A grid of 256 voxels per side
    // needs 201326592 bytes, which is 192 MiB, and is refused under a limit of 128 MiB.
    if (limit > 0 && bytes > limit) {
        p.ssbo_accumulation_size = {};
        p.ssbo_accumulation_refused = size;
        constexpr double mib = 1024.0 * 1024.0;
        qts::log_error("The grid of {}x{}x{} voxels is too large for particles on this device: their accumulation "
                       "buffer would need {:.0f} MiB, more than the {:.0f} MiB of one storage block. Particles do not "
                       "reach the grid until it is made smaller.",
                       size[0], size[1], size[2], static_cast<double>(bytes) / mib, static_cast<double>(limit) / mib);
        return;
    }
    p.ssbo_accumulation_refused.reset();
    p.ssbo_accumulation_size = size;
    p.ssbo_accumulation = make_storage_buffer(ctx, bytes, "ssbo_accumulation");
    qts::log_info("ssbo accumulation recreated : {}", voxels * 3);
}

void update_per_emitter_parameters(Context& ctx) {
    Simulation_Context& s = ctx.sim_ctx;
    if (!s.particles_data.has_particles) return;
    s.gpu_particles_emitters_data.clear();
    for (const Particles_Emitter_Data& e : s.particles_emitters_data)
        s.gpu_particles_emitters_data.push_back(make_gpu_particle_emitter(e));
    // Cut to the buffer's room: the spawn phase grows the buffer first, but a
    // render before the first step may see more emitters than it holds.
    upload_storage_records(0, ctx.gpu_particles_ctx.ssbo_emitter, s.gpu_particles_emitters_data.data(),
                           s.gpu_particles_emitters_data.size(), sizeof(GPU_Particle_Emitter));
}

void do_GPU_particles_spawn(Context& ctx) {
    BEGIN_OPENGL_BLOCK("Particles: Spawn");
    Simulation_Context& s = ctx.sim_ctx;
    GPU_Particles_Context& p = ctx.gpu_particles_ctx;
    static GPU_Particles_Spawn_Plan plan;  // reused: no allocation per step once grown

    // Read before the plan, which overwrites emitter_cnt; the comparison afterwards shows whether
    // the buffers must be respecified.
    const int64_t old_capacity = p.emitter_cnt;
    plan_GPU_particles_spawn(p, s, ctx.limits.max_storage_block_bytes, plan);
    // The emitter buffers grow before the records are uploaded, so the
    // upload and the programs' reads stay inside them.
    if (p.emitter_cnt != old_capacity) {
        respecify_storage_buffer(ctx, p.ssbo_emitter, p.emitter_cnt * gpu_particle_emitter_bytes, "ssbo_emitter");
        respecify_storage_buffer(ctx, p.ssbo_counters_emission, p.emitter_cnt * 4, "ssbo_counters_emission");
    }
    update_per_emitter_parameters(ctx);
    upload_gradient_rows(ctx, s.particles_emitters_data);
    // The plan has already put the new size into the context, so the buffers must catch up before
    // a dispatch uses pool_size. Doing it ahead of the early return below keeps the two in step
    // even when nothing is spawned.
    if (plan.new_pool_size != plan.old_pool_size) resize_pool(ctx, plan.old_pool_size);

    const std::optional<Program_Type> prog = spawn_program(s.uniforms_distance_ops_particles_max_depth);
    if (!prog) return;
    // Divides the number of work groups, so it must not be 0. A pool of 131072 with a trail group
    // of 4 dispatches 32768 groups.
    const int64_t group = std::max<int64_t>(s.particles_data.part_trail_group, 1);
    int64_t start = plan.first_slot;
    // The step's newcomers take the ids after every particle spawned before,
    // in slot order.
    const auto first_id = static_cast<uint64_t>(p.compact_infinite_new_particle_counter - plan.total);
    for (size_t i = 0; i < plan.counts.size(); ++i) {
        const Particles_Emitter_Data& e = s.particles_emitters_data[i];
        const int64_t count = plan.counts[i];
        // The id offset equals the slot offset within the step. If 5000 particles were spawned
        // earlier and the first emitter adds 30, the second starts at id 5030.
        set_spawn_uniforms(ctx, *prog, e, static_cast<int64_t>(i), count, start,
                           first_id + static_cast<uint64_t>(start - plan.first_slot));
        texture_bind_texture(ctx, Texture_Name::Velocity, 0, 0);
        texture_bind_texture(ctx, Texture_Name::Gradient_Array_Texture, 1, 0);
        texture_bind_texture(ctx, Texture_Name::Curve_Array_Texture, 2, 0);
        // The four animation slots fill texture units 3 to 6 with velocity and 7 to 10 with masks,
        // following the three units bound above.
        for (uint32_t k = 0; k < 4; ++k) {
            texture_bind_texture(ctx, animation_sdf_velocity_textures[k], 3 + k, 0);
            texture_bind_texture(ctx, animation_mask_textures[k], 7 + k, 0);
        }
        // A polygon emitter spawns on the triangles of its imported model;
        // without one (no slot, not uploaded, no vertices) it has no
        // triangles and discards its particles.
        const int64_t slot = e.part_polygons_model_index;
        const std::optional<Transformed_Model> model =
            slot >= 0 && slot < max_models ? transformed_model(ctx, static_cast<int>(slot)) : std::nullopt;
        // Offsets and counts are in triangles, three vertices each, so a first vertex of 300
        // becomes triangle 100. Without a model both are 0.
        set_uniform_i32(ctx, *prog, "triangle_offset", model ? static_cast<int32_t>(model->first_vertex / 3) : 0);
        set_uniform_i32(ctx, *prog, "triangle_count", model ? static_cast<int32_t>(model->vertex_count / 3) : 0);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 3, s.ssbo_transformed_vertices);
        // Binding points 0 and 1 have to be set again here, because the emitter upload uses 0 and
        // the pool copies use both.
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, p.ssbo);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, s.ssbo_distance_fields_particles);
        if (!s.uniforms_distance_ops_particles.empty())
            upload_storage_records(1, s.ssbo_distance_fields_particles, s.uniforms_distance_ops_particles.data(),
                                   s.uniforms_distance_ops_particles.size(), sizeof(Distance_Op));
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, s.ssbo_particles);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 4, p.ssbo_ids);
        // Emitters past the emitter buffer's room (it doubles once per step)
        // wait for a later step rather than read past it.
        if (count > 0 && static_cast<int64_t>(i) < std::min(p.emitter_cnt, gpu_particles_max_emitters))
            execute_compute(ctx, *prog, static_cast<uint32_t>(p.pool_size / group), 1, 1, true);
        // Advances even when the emitter was not dispatched, so later emitters keep the slots and
        // ids that the plan gave them.
        start += count;
    }
}

}  // namespace pyrelith_simulator
