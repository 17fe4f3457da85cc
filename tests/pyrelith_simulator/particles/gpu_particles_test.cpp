// The particle pool's bookkeeping (spawn counts, slot ranges, pool and
// emitter-buffer growth) and the GPU emitter record, without a GPU.

#include "pyrelith_simulator/particles/gpu_particles.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace pyrelith_simulator {
namespace {
namespace gpu_particles_test {

Particles_Emitter_Data emitter(float rate, bool active = true, float burst_size = 0, bool burst = false) {
    Particles_Emitter_Data e{};
    e.part_emission_rate = rate;
    e.part_emitter_active = active;
    e.part_emission_burst_size = burst_size;
    e.part_emitter_burst = burst;
    return e;
}

struct Count_Case {
    const char* what;
    float rate;
    bool active;
    float burst_size;
    std::vector<bool> burst;  // the burst switch per step
    std::vector<int64_t> counts;
};

TEST(PPool, SpawnCountsPerStep) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<Count_Case> cases = {
        {"1.5 per step", 90, true, 0, {0, 0, 0, 0}, {1, 2, 1, 2}},
        {"every other step", 30, true, 0, {0, 0, 0, 0}, {0, 1, 0, 1}},
        {"inactive emitter", 90, false, 0, {0, 0, 0}, {0, 0, 0}},
        {"burst on its rising edge only", 0, true, 10, {0, 1, 1, 0, 1}, {0, 10, 0, 0, 10}},
        {"burst size truncated", 0, true, 3.9f, {1}, {3}},
        {"burst of an inactive emitter still fires", 0, false, 4, {1}, {4}},
        {"rate and burst add", 60, true, 5, {0, 1}, {1, 6}},
        {"NaN rate spawns nothing", nan, true, nan, {1, 1}, {0, 0}},
        {"infinite rate spawns nothing", inf, true, 0, {0}, {0}},
        {"huge rate held to the largest pool", 1e30f, true, 0, {0}, {gpu_particles_max_pool_size}},
    };
    for (const Count_Case& c : cases) {
        double remaining = 0;
        bool burst_status = false;
        std::vector<int64_t> got;
        for (bool b : c.burst) {
            Particles_Emitter_Data e = emitter(c.rate, c.active, c.burst_size, b);
            got.push_back(emitter_spawn_count(e, remaining, burst_status));
            EXPECT_EQ(burst_status, b) << c.what;
        }
        EXPECT_EQ(got, c.counts) << c.what;
        EXPECT_TRUE(remaining >= 0 && remaining < 1) << c.what;
    }
}

struct Spawn_Step : ::testing::Test {
    GPU_Particles_Context p;
    Simulation_Context sim{};
    GPU_Particles_Spawn_Plan plan;
    void SetUp() override {
        p.pool_size = gpu_particles_initial_pool_size;
        p.compact_actual_block_size = gpu_particles_initial_block_size;
        p.emitter_cnt = gpu_particles_initial_emitter_capacity;
    }
};
using PPoolPlan = Spawn_Step;

TEST_F(PPoolPlan, EmittersTakeConsecutiveSlotRanges) {
    // Two emitters of 3 and 5 particles with 1000 slots in use afterwards.
    p.compact_new_particles = 992;
    sim.particles_emitters_data = {emitter(180), emitter(300)};
    plan_GPU_particles_spawn(p, sim, 0, plan);
    EXPECT_EQ(plan.counts, (std::vector<int64_t>{3, 5}));
    EXPECT_EQ(plan.total, 8);
    EXPECT_EQ(p.compact_new_particles, 1000);
    EXPECT_EQ(plan.first_slot, 992);  // 992-994 and 995-999
    EXPECT_EQ(p.compact_particle_count, 8);
    EXPECT_EQ(p.compact_infinite_new_particle_counter, 8);
    // The fractions and burst states grew with the emitters.
    EXPECT_EQ(sim.particles_emitters_remaining.size(), 2u);
    EXPECT_EQ(p.burst_status.size(), 2u);
}

TEST_F(PPoolPlan, EmitterBufferDoublesOncePerStep) {
    sim.particles_emitters_data.assign(17, emitter(0));
    plan_GPU_particles_spawn(p, sim, 0, plan);
    EXPECT_EQ(p.emitter_cnt, 16);
    plan_GPU_particles_spawn(p, sim, 0, plan);
    EXPECT_EQ(p.emitter_cnt, 32);
    plan_GPU_particles_spawn(p, sim, 0, plan);
    EXPECT_EQ(p.emitter_cnt, 32);
    sim.particles_emitters_data.resize(2);  // it never shrinks
    plan_GPU_particles_spawn(p, sim, 0, plan);
    EXPECT_EQ(p.emitter_cnt, 32);
    // Carried state of removed emitters is kept for the next one at that index.
    EXPECT_EQ(p.burst_status.size(), 17u);
}

TEST_F(PPoolPlan, PoolFollowsTheSlotsInUse) {
    // Nothing in use: the pool shrinks to one block.
    sim.particles_emitters_data = {emitter(0)};
    plan_GPU_particles_spawn(p, sim, 0, plan);
    EXPECT_EQ(plan.old_pool_size, gpu_particles_initial_pool_size);
    EXPECT_EQ(p.pool_size, 65536);
    EXPECT_TRUE(p.compact_resize_happened);

    // 100,000 in use and 60,000 more: room for twice the newcomers on top,
    // the next power of two above 280,000.
    p.compact_resize_happened = false;
    p.compact_new_particles = 100000;
    sim.particles_emitters_data = {emitter(0, true, 60000, true)};
    plan_GPU_particles_spawn(p, sim, 0, plan);
    EXPECT_EQ(p.compact_new_particles, 160000);
    EXPECT_EQ(p.pool_size, 524288);
    EXPECT_EQ(p.compact_actual_block_size, 65536);
    EXPECT_TRUE(p.compact_resize_happened);

    // No newcomers: back to the power of two above the slots in use, and
    // unchanged after that.
    plan_GPU_particles_spawn(p, sim, 0, plan);
    EXPECT_EQ(p.pool_size, 262144);
    p.compact_resize_happened = false;
    plan_GPU_particles_spawn(p, sim, 0, plan);
    EXPECT_EQ(plan.new_pool_size, plan.old_pool_size);
    EXPECT_FALSE(p.compact_resize_happened);
}

// A burst larger than the largest pool: the slots past the pool's end are
// counted per emitter as dropped (and added up across steps), those that fit
// are not.
TEST_F(PPoolPlan, ParticlesPastTheLargestPoolAreCountedPerEmitter) {
    constexpr int64_t limit = 134217728;  // 128 MiB storage blocks
    const int64_t cap = gpu_particles_pool_cap(limit);
    sim.particles_emitters_data = {emitter(600), emitter(0, true, 3'000'000, true), emitter(600)};
    plan_GPU_particles_spawn(p, sim, limit, plan);
    ASSERT_EQ(p.pool_size, cap);
    EXPECT_EQ(plan.counts, (std::vector<int64_t>{10, 3'000'000, 10}));
    EXPECT_EQ(plan.dropped, (std::vector<int64_t>{0, 3'000'010 - cap, 10}));
    EXPECT_EQ(p.dropped_particles, plan.dropped);

    // The pool stays full: the next step's newcomers are dropped too.
    plan_GPU_particles_spawn(p, sim, limit, plan);
    EXPECT_EQ(plan.dropped, (std::vector<int64_t>{10, 0, 10}));
    EXPECT_EQ(p.dropped_particles, (std::vector<int64_t>{10, 3'000'010 - cap, 20}));

    // Within the pool nothing is dropped.
    GPU_Particles_Context fresh;
    fresh.pool_size = gpu_particles_initial_pool_size;
    fresh.compact_actual_block_size = gpu_particles_initial_block_size;
    fresh.emitter_cnt = gpu_particles_initial_emitter_capacity;
    sim.particles_emitters_data = {emitter(600), emitter(0, true, 1'000'000, true)};
    sim.particles_emitters_remaining.clear();
    plan_GPU_particles_spawn(fresh, sim, limit, plan);
    EXPECT_EQ(plan.dropped, (std::vector<int64_t>{0, 0}));
}

TEST(PPool, PoolSizeCaps) {
    // The fixed cap, not a power of two, and the block raised with it.
    EXPECT_EQ(gpu_particles_pool_size_for(40'000'000, 65536, gpu_particles_pool_cap(0)), gpu_particles_max_pool_size);
    EXPECT_EQ(gpu_particles_block_size_for(gpu_particles_max_pool_size), gpu_particles_max_pool_size / 64);
    EXPECT_EQ(gpu_particles_pool_size_for(5, 65536, gpu_particles_max_pool_size), 65536);
    EXPECT_EQ(gpu_particles_pool_size_for(70000, 65536, gpu_particles_max_pool_size), 131072);
    EXPECT_EQ(gpu_particles_pool_size_for(0, 65536, gpu_particles_max_pool_size), 65536);

    // A device with 128 MiB storage blocks: the pool buffer of block + pool
    // records must fit, the largest pool that does is used.
    for (int64_t limit : {int64_t{134217728}, int64_t{1000000000}, int64_t{20971520}}) {
        const int64_t cap = gpu_particles_pool_cap(limit);
        const int64_t pool = gpu_particles_pool_size_for(40'000'000, 65536, cap);
        const int64_t block = gpu_particles_block_size_for(pool);
        EXPECT_LE((pool + block) * gpu_particle_bytes, limit) << limit;
        EXPECT_GT((pool + 1 + gpu_particles_block_size_for(pool + 1)) * gpu_particle_bytes, limit) << limit;
    }
    EXPECT_EQ(gpu_particles_pool_cap(int64_t{1} << 40), gpu_particles_max_pool_size);

    // The emission pool: 320 MiB where the device allows it, else its limit.
    EXPECT_EQ(gpu_particles_emission_pool_entries(0), 20971520);
    EXPECT_EQ(gpu_particles_emission_pool_entries(int64_t{1} << 31), 20971520);
    EXPECT_EQ(gpu_particles_emission_pool_entries(134217728) * 16, 134217728);
}

TEST(PPool, GpuEmitterRecord) {
    Particles_Emitter_Data e{};
    e.particles_roundness = 0;
    e.particles_blur_type = Particle_Blur_Type::Uniform;
    e.particles_render_type = Particle_Render_Type::Velocity_Aligned;
    e.particles_fading_rate = 50;
    e.part_curve_fade = 7;
    e.particles_size_curve = 9;
    e.flags = 33;
    e.particles_modulation_color = {0.1f, 0.2f, 0.3f, 0.4f};
    GPU_Particle_Emitter g = make_gpu_particle_emitter(e);
    EXPECT_EQ(g.roundness, 1.0f);  // a linear sprite falloff
    EXPECT_EQ(g.blur_type, 1);
    EXPECT_EQ(g.fixed_size, 0.0f);
    EXPECT_FLOAT_EQ(g.fading_rate, 0.5f);
    EXPECT_EQ(g.curve_fade_id, 7);
    EXPECT_EQ(g.size_curve, 9);
    EXPECT_EQ(g.flags, 33);
    EXPECT_EQ(g.particles_modulation_color, e.particles_modulation_color);
    EXPECT_EQ(g.tightness_att, 0.0f);
    EXPECT_EQ(g.dummy2 + g.dummy3, 0.0f);

    const struct {
        Particle_Render_Type type;
        int32_t blur;
        float fixed;
    } render_cases[] = {
        {Particle_Render_Type::Camera_Aligned, 0, 0},
        {Particle_Render_Type::Camera_Aligned_Fixed_Size, 0, 1},
        {Particle_Render_Type::Velocity_Aligned, 4, 0},
        {Particle_Render_Type::Velocity_Aligned_Fixed_Size, 4, 1},
    };
    e.particles_blur_type = Particle_Blur_Type::Reverse_Assymmetric;
    for (const auto& c : render_cases) {
        e.particles_render_type = c.type;
        g = make_gpu_particle_emitter(e);
        EXPECT_EQ(g.blur_type, c.blur) << static_cast<int>(c.type);
        EXPECT_EQ(g.fixed_size, c.fixed) << static_cast<int>(c.type);
    }
}

}  // namespace gpu_particles_test
}  // namespace
}  // namespace pyrelith_simulator
