// The physics pass on llvmpipe: motion with the simulated velocity, the
// box behaviours and the end of life, checked on a few particles.

#include "particles_pool_fixture.hpp"
#include "volume_chains.hpp"

#include "pyrelith_simulator/gpu/types_structs.hpp"
#include "pyrelith_simulator/particles/particles_passes.hpp"

#include <gtest/gtest.h>

namespace pyrelith_simulator {
namespace {
namespace particles_physics_test {

using pyr_test::Particle_Words;
using F = Internal_Texture_Format;

// A live particle at `position` (world units) with zero velocity, mass 1
// and the given physics factor, born in an earlier step.
Particle_Words particle_at(std::array<float, 3> position, float physics, float current_lifetime = 0.5f,
                           float lifetime = 10.0f) {
    Particle_Words p;
    for (size_t a = 0; a < 3; ++a) {
        p.set(a, position[a]);
        p.set(16 + a, position[a]);
    }
    p.w[3] = pack_half2(0.01f, -1.0f);
    p.set(6, current_lifetime);
    p.set(7, lifetime);
    p.w[8] = pack_half2(1.0f, 1.0f);
    p.w[9] = pack_half2(1.0f, 1.0f);
    p.w[19] = pack_half2(1.0f, physics);
    return p;
}

struct PPhysGpu : pyr_test::Particle_Pool_Test {
    std::unique_ptr<pyr_test::Volume_Chains> chains;
    GPU_Particle_Emitter emitter{};

    void SetUp() override {
        Particle_Pool_Test::SetUp();
        chains = std::make_unique<pyr_test::Volume_Chains>(*ctx);
        chains->make(Texture_Name::Velocity, F::RGBA16F, {16, 16, 16}, 1, true);
        chains->make_model_placeholders();
        chains->make(Texture_Name::Vector_Field, F::RGBA16F, {1, 1, 1}, 1, true);
        make_curve_rows(*chains);
        Simulation_Context& sim = ctx->sim_ctx;
        sim.num_voxels = {16, 16, 16};
        sim.voxel_size = 0.1f;  // the box runs from 0 to 1.6 on every axis
        sim.zero_position_in_units = {0, 0, 0};
        sim.timestep = 60;
        sim.cam_pos = {-20, 8, 8};
        sim.particles_data.has_particles = true;
        sim.particles_data.part_trail_group = 1;
        sim.particles_data.part_simulation_connected = 1.0f;
        emitter.curve_fade_id = -1;
        emitter.size_curve = -1;
        make_pool(256, 65536);
        ctx->gpu_particles_ctx.ssbo_emitter = make_storage_buffer(*ctx, 8 * 176, "ssbo_emitter");
    }
    void TearDown() override {
        chains.reset();
        Particle_Pool_Test::TearDown();
    }
    void fill_velocity(std::array<float, 3> u) {
        std::vector<float> v(16 * 16 * 16 * 4);
        for (size_t i = 0; i < v.size(); i += 4) v[i] = u[0], v[i + 1] = u[1], v[i + 2] = u[2], v[i + 3] = 0;
        chains->put_rgba(Texture_Name::Velocity, 0, v);
    }
    void step() {
        ctx->sim_ctx.gpu_particles_emitters_data = {emitter};
        do_GPU_particles_physics(*ctx);
    }
};

TEST_F(PPhysGpu, ParticleInUniformFlowMovesByVelocityTimesStep) {
    // Units of the grid's velocity are voxels; the particle takes them up
    // scaled to world units per second (voxel size x 100).
    const std::array<float, 3> u{0.3f, -0.2f, 0.1f};
    fill_velocity(u);
    std::vector<Particle_Words> pool(256);
    for (auto& r : pool) r.set(7, -1.0f);
    pool[0] = particle_at({0.8f, 0.8f, 0.8f}, 0.0f);
    write_records(pool);

    step();  // the particle had no velocity: it stays and takes up the flow's
    auto after = read_records(1);
    EXPECT_FLOAT_EQ(after[0].f(0), 0.8f);
    // The field and the particle's velocity are both half floats: the taken-up
    // velocity is the field's in world units (x 10) within a half's step.
    const auto vxy = unpack_half2(after[0].w[4]);
    const std::array<float, 3> taken{vxy[0], vxy[1], unpack_half2(after[0].w[5])[0]};
    for (size_t a = 0; a < 3; ++a) EXPECT_NEAR(taken[a], u[a] * 10.0f, 0.005f) << a;

    step();
    after = read_records(1);
    const float dt = 1.0f / 60.0f;
    for (size_t a = 0; a < 3; ++a) EXPECT_NEAR(after[0].f(a), 0.8f + taken[a] * dt, 1e-6f) << a;
    // The previous position is where the step started.
    EXPECT_NEAR(after[0].f(16), 0.8f, 1e-6f);
    EXPECT_NEAR(after[0].f(6), 0.5f + 2 * dt, 1e-5f);
}

TEST_F(PPhysGpu, StillParticleWithZeroTimestepKeepsItsPlace) {
    ctx->sim_ctx.timestep = 0;
    fill_velocity({1, 1, 1});
    std::vector<Particle_Words> pool(256);
    for (auto& r : pool) r.set(7, -1.0f);
    pool[0] = particle_at({0.8f, 0.8f, 0.8f}, 0.0f);
    write_records(pool);
    step();
    step();
    const auto after = read_records(1);
    for (size_t a = 0; a < 3; ++a) EXPECT_FLOAT_EQ(after[0].f(a), 0.8f);
    EXPECT_FLOAT_EQ(after[0].f(6), 0.5f);
}

TEST_F(PPhysGpu, OutOfBoxBehavioursAndEndOfLife) {
    enum { IGNORE = 0, KILL = 1, STOP = 2, BOUNCE = 3 };
    struct Case {
        const char* what;
        int bound, ground;
        std::array<float, 3> position;
        float current_lifetime;
        bool dead;
        std::array<float, 3> expected;  // when alive
    };
    const Case cases[] = {
        {"side, ignore", IGNORE, KILL, {1.7f, 0.8f, 0.8f}, 0.5f, false, {1.7f, 0.8f, 0.8f}},
        {"side, kill", KILL, IGNORE, {1.7f, 0.8f, 0.8f}, 0.5f, true, {}},
        {"side, stop clamps", STOP, IGNORE, {1.7f, 0.8f, 0.8f}, 0.5f, false, {1.6f, 0.8f, 0.8f}},
        {"side, stop, born now", STOP, IGNORE, {1.7f, 0.8f, 0.8f}, 0.0f, true, {}},
        {"side, bounce, born now", BOUNCE, IGNORE, {1.7f, 0.8f, 0.8f}, 0.0f, true, {}},
        {"below, ground stop", KILL, STOP, {0.8f, 0.8f, -0.1f}, 0.5f, false, {0.8f, 0.8f, 0.0f}},
        {"below, ground kill", IGNORE, KILL, {0.8f, 0.8f, -0.1f}, 0.5f, true, {}},
        {"inside, life ends", KILL, KILL, {0.8f, 0.8f, 0.8f}, 9.999f, true, {}},
    };
    std::vector<Particle_Words> pool(256);
    for (auto& r : pool) r.set(7, -1.0f);
    std::vector<GPU_Particle_Emitter> emitters;
    for (size_t i = 0; i < std::size(cases); ++i) {
        GPU_Particle_Emitter e = emitter;
        e.part_bound_type = cases[i].bound;
        e.part_ground_type = cases[i].ground;
        emitters.push_back(e);
        pool[i] = particle_at(cases[i].position, 1.0f, cases[i].current_lifetime);
        pool[i].w[12] = static_cast<uint32_t>(i);  // emitter index
    }
    write_records(pool);
    ctx->sim_ctx.gpu_particles_emitters_data = emitters;
    do_GPU_particles_physics(*ctx);
    const auto after = read_records(std::size(cases));
    const auto keys = read_buffer<int32_t>(ctx->gpu_particles_ctx.ssbo_limited, 256);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(after[i].lifetime() <= 0.0f, cases[i].dead);
        if (!cases[i].dead) {
            for (size_t a = 0; a < 3; ++a) EXPECT_NEAR(after[i].f(a), cases[i].expected[a], 1e-5f);
        }
        EXPECT_GE(keys[i], 1);
        EXPECT_LE(keys[i], 255);
    }
    EXPECT_EQ(keys[std::size(cases)], -1);  // a dead slot
}

}  // namespace particles_physics_test
}  // namespace
}  // namespace pyrelith_simulator
