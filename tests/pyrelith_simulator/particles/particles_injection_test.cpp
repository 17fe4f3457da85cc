// Particle values into the grid and particle occlusion into the shadow
// block on llvmpipe: what is deposited is what the grid takes up, voxels
// without deposits stay exactly as they were, and only points inside the
// grid on all three axes count.

#include "particles_pool_fixture.hpp"

#include "pyrelith_simulator/gpu/types_structs.hpp"
#include "pyrelith_simulator/particles/gpu_particles.hpp"
#include "pyrelith_simulator/particles/particles_passes.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace pyrelith_simulator {
namespace {
namespace particles_injection_test {

using pyr_test::Particle_Words;
using F = Internal_Texture_Format;

constexpr uint32_t injection_bit = 0x4000, frozen_bit = 0x8000;

// A particle that injects `smoke`, `fuel` and `flames` at `position`, resting
// (previous position equal), display size 0.2 (full scale).
Particle_Words injecting(std::array<float, 3> position, float smoke, float fuel = 0, float flames = 0,
                         float temperature = 0) {
    Particle_Words p;
    for (size_t a = 0; a < 3; ++a) {
        p.set(a, position[a]);
        p.set(16 + a, position[a]);
    }
    p.set(6, 0.1f);
    p.set(7, 10.0f);
    p.w[5] = pack_half2(0.0f, fuel);
    p.w[8] = pack_half2(1.0f, 0.5f);
    p.w[9] = pack_half2(0.25f, 1.0f);
    p.w[10] = pack_half2(1.0f, 1.0f);
    p.w[11] = pack_half2(1.0f, 0.5f);
    p.w[12] = injection_bit;
    p.w[13] = pack_half2(smoke, flames);
    p.w[14] = pack_half2(temperature, 1.0f);
    p.w[15] = pack_half2(0.8f, 0.2f);
    return p;
}

struct PInjectGpu : pyr_test::Particle_Pool_Test {
    std::unique_ptr<pyr_test::Volume_Chains> chains;
    static constexpr int n = 16;

    void SetUp() override {
        Particle_Pool_Test::SetUp();
        chains = std::make_unique<pyr_test::Volume_Chains>(*ctx);
        chains->make(Texture_Name::Velocity, F::RGBA16F, {n, n, n}, 1, true);
        chains->make(Texture_Name::Advection, F::RGBA16F, {n, n, n}, 1, true);
        chains->make(Texture_Name::Advection_Upscaled, F::RGBA16F, {2 * n, 2 * n, 2 * n}, 1, true);
        pyr_test::make_curve_rows(*chains);
        for (Texture_Name t : {Texture_Name::Velocity, Texture_Name::Advection})
            chains->put_rgba(t, 0, std::vector<float>(n * n * n * 4, 0.25f));
        chains->put_rgba(Texture_Name::Advection_Upscaled, 0, std::vector<float>(8 * n * n * n * 4, 0.25f));

        Simulation_Context& sim = ctx->sim_ctx;
        sim.num_voxels = {n, n, n};
        sim.voxel_size = 0.1f;  // the box runs from 0 to 1.6
        sim.particles_data.has_particles = true;
        sim.particles_emitters_data.resize(1);
        sim.particles_emitters_data[0].part_injection = true;
        sim.particles_emitters_data[0].part_inject_occlusion = true;
        sim.particles_emitters_data[0].part_type = Particle_Type::Lit;
        make_pool(256, 65536);
        GPU_Particle_Emitter e{};
        e.curve_fade_id = -1;
        e.size_curve = -1;
        ctx->gpu_particles_ctx.ssbo_emitter = make_storage_buffer(*ctx, 8 * 176, "ssbo_emitter");
        glNamedBufferSubData(ctx->gpu_particles_ctx.ssbo_emitter, 0, sizeof e, &e);
    }
    void TearDown() override {
        chains.reset();
        Particle_Pool_Test::TearDown();
    }
    void write_pool(const std::vector<Particle_Words>& live) {
        std::vector<Particle_Words> pool(256);
        for (auto& r : pool) r.set(7, -1.0f);
        std::copy(live.begin(), live.end(), pool.begin());
        write_records(pool);
    }
    static size_t at(int x, int y, int z, int size = n) { return 4 * (static_cast<size_t>(z) * size * size + y * size + x); }
};

TEST_F(PInjectGpu, TakenUpAmountsMatchTheDeposits) {
    // Voxel centres at (i + 0.5) / 16 of the box: voxel 4 holds x = 0.45.
    write_pool({injecting({0.45f, 0.45f, 0.45f}, 0.5f, 0.3f, 0.2f, 1600.0f),
                injecting({1.05f, 0.45f, 0.45f}, 0.125f), injecting({0.45f, 1.05f, 1.05f}, 0.0f)});
    do_inject_particles(*ctx);
    const auto data = chains->get_rgba(Texture_Name::Advection);
    const auto velocity = chains->get_rgba(Texture_Name::Velocity);

    // Fourth-root bytes keep a few percent of the amount.
    const size_t a = at(4, 4, 4), b = at(10, 4, 4);
    EXPECT_NEAR(data[a] - 0.25f, 0.5f, 0.5f * 0.03f);
    EXPECT_NEAR(data[a + 2] - 0.25f, 0.3f, 0.3f * 0.03f);
    EXPECT_NEAR(data[a + 3] - 0.25f, 0.2f, 0.2f * 0.03f);
    // The larger temperature wins; its byte is taken up as stored (the
    // fourth root of T / 8000, not raised back).
    EXPECT_NEAR(data[a + 1], 8000.0f * std::pow(0.2f, 0.25f), 8000.0f / 127.0f);
    EXPECT_NEAR(data[b] - 0.25f, 0.125f, 0.125f * 0.03f);
    double total = 0;
    for (size_t i = 0; i < data.size(); i += 4) total += data[i] - 0.25;
    EXPECT_NEAR(total, 0.625, 0.625 * 0.03);
    // Resting particles push nothing; voxels without deposits are untouched.
    EXPECT_NEAR(velocity[a], 0.25f, 1e-3f);
    EXPECT_EQ(data[at(0, 0, 0)], 0.25f);
    EXPECT_EQ(velocity[at(15, 15, 15)], 0.25f);
    // Without upscaling the upscaled volume stays as it was.
    EXPECT_EQ(chains->get_rgba(Texture_Name::Advection_Upscaled)[at(8, 8, 8, 2 * n)], 0.25f);
}

TEST_F(PInjectGpu, OnlyInjectingLiveUnfrozenParticlesInsideTheGridCount) {
    auto frozen = injecting({0.45f, 0.45f, 0.45f}, 0.5f);
    frozen.w[12] |= frozen_bit;
    auto silent = injecting({0.45f, 0.45f, 0.45f}, 0.5f);
    silent.w[12] = 0;
    auto dead = injecting({0.45f, 0.45f, 0.45f}, 0.5f);
    dead.set(7, -1.0f);
    // Outside on two axes, inside on one: it must not smear into the border.
    auto outside = injecting({0.45f, 2.0f, -0.3f}, 0.5f);
    write_pool({frozen, silent, dead, outside});
    do_inject_particles(*ctx);
    const auto data = chains->get_rgba(Texture_Name::Advection);
    for (size_t i = 0; i < data.size(); i += 4) ASSERT_EQ(data[i], 0.25f) << i / 4;
}

TEST_F(PInjectGpu, MovingParticlePushesAlongItsPathAndUpscaledVolumeFollows) {
    ctx->sim_ctx.upscaling = Upscaler_Setting::X2;
    auto mover = injecting({0.65f, 0.45f, 0.45f}, 0.5f);
    mover.set(16, 0.45f);  // came from voxel 4 to voxel 6: sampled twice, at voxels 6 and 5
    write_pool({mover});
    do_inject_particles(*ctx);
    const auto velocity = chains->get_rgba(Texture_Name::Velocity);
    const auto data = chains->get_rgba(Texture_Name::Advection);
    EXPECT_EQ(data[at(4, 4, 4)], 0.25f);
    for (int x : {5, 6}) {
        EXPECT_GT(velocity[at(x, 4, 4)], 0.25f) << x;
        EXPECT_GT(data[at(x, 4, 4)], 0.25f) << x;
    }
    EXPECT_NEAR(velocity[at(5, 4, 4) + 1], 0.25f, 1e-3f);
    const auto up = chains->get_rgba(Texture_Name::Advection_Upscaled);
    EXPECT_GT(up[at(12, 8, 8, 2 * n)], 0.25f);
    EXPECT_GT(up[at(13, 9, 9, 2 * n)], 0.25f);
    EXPECT_EQ(up[at(0, 0, 0, 2 * n)], 0.25f);
}

TEST_F(PInjectGpu, ShadowInjectionWritesOcclusionOfLiveParticlesInsideTheGrid) {
    write_pool({injecting({0.45f, 0.45f, 0.45f}, 0.0f), injecting({0.45f, 2.0f, -0.3f}, 0.0f)});
    do_inject_shadow_particles(*ctx);
    const size_t voxels = n * n * n;
    const auto words = read_buffer<uint32_t>(ctx->gpu_particles_ctx.ssbo_accumulation, 3 * voxels);
    uint64_t written = 0;
    for (size_t v = 0; v < voxels; ++v) written += words[2 * voxels + v] != 0;
    EXPECT_EQ(written, 1u);
    // 65536 x |alpha 0.5| x occlusion 0.8
    const uint32_t occlusion = words[2 * voxels + 4 + 4 * n + 4 * n * n];
    EXPECT_NEAR(occlusion, 26214u, 16u);

    // Without an emitter that injects occlusion from lit particles nothing runs.
    ctx->sim_ctx.particles_emitters_data[0].part_type = Particle_Type::Emissive;
    write_pool({});
    do_inject_shadow_particles(*ctx);
    EXPECT_EQ(read_buffer<uint32_t>(ctx->gpu_particles_ctx.ssbo_accumulation, 3 * voxels)[2 * voxels + 4 + 4 * n + 4 * n * n],
              occlusion);
}

}  // namespace particles_injection_test
}  // namespace
}  // namespace pyrelith_simulator
