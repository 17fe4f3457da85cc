// Diffusion: variance bookkeeping across steps, the split into passes that
// keeps every kernel inside the compiled family, and the blur itself checked
// for mass and spread on the GPU.

#include "gpu_fixture.hpp"
#include "volume_chains.hpp"

#include "pyrelith_simulator/solver/diffusion.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

namespace pyrelith_simulator {
namespace {
namespace diffusion_gpu_test {

Simulation_Context unit_sim() {
    Simulation_Context s{};
    s.timestep = 1.0f;
    s.voxel_size = 1.0f;
    s.simulation_mode = Simulation_Mode::Combustion;
    return s;
}

TEST(DiffusionBookkeeping, SmallIncrementsAccumulateUntilDue) {
    Simulation_Context s = unit_sim();
    s.advection_uniforms.sim.smoke_diffusion = std::sqrt(0.02f);
    for (int step = 0; step < 3; ++step) {
        EXPECT_EQ(diffusion_accumulate(s).voxel[0], 0.0f) << step;
    }
    EXPECT_NEAR(diffusion_accumulate(s).voxel[0], 0.08f, 1e-6f);
    EXPECT_EQ(s.diffusion_state.cumulative_smoke_variance, 0.0f);
    EXPECT_EQ(diffusion_accumulate(s).voxel[0], 0.0f);
}

TEST(DiffusionBookkeeping, IncrementScalesCapsAndFollowsTheMode) {
    Simulation_Context s = unit_sim();
    s.timestep = 2.0f, s.voxel_size = 0.5f;
    auto& u = s.advection_uniforms.sim;
    u.smoke_diffusion = 1.0f;        // 1 / 2 / 0.25 = 2
    u.temperature_diffusion = 20.0f;  // 800, capped at 160
    u.color_diffusion = 0.5f;         // 0.5
    u.force_diffusion = 0.1f;         // 0.02: not due yet
    Diffusion_Due d = diffusion_accumulate(s);
    EXPECT_FLOAT_EQ(d.voxel[0], 2.0f);
    EXPECT_FLOAT_EQ(d.voxel[1], 160.0f);
    EXPECT_EQ(d.voxel[2], 0.0f);
    EXPECT_EQ(d.velocity, 0.0f);
    EXPECT_FLOAT_EQ(s.diffusion_state.cumulative_viscosity_variance, 0.02f);

    s.simulation_mode = Simulation_Mode::Colored_Smoke;
    d = diffusion_accumulate(s);
    EXPECT_FLOAT_EQ(d.voxel[0], 2.0f);
    for (size_t c = 1; c < 4; ++c) EXPECT_FLOAT_EQ(d.voxel[c], 0.5f) << c;
    // Temperature still accumulates and resets in coloured smoke.
    EXPECT_EQ(s.diffusion_state.cumulative_temperature_variance, 0.0f);

    // A zero step rate adds nothing instead of poisoning the accumulators.
    s.timestep = 0.0f;
    u.smoke_diffusion = 0.0f;
    d = diffusion_accumulate(s);
    EXPECT_EQ(d.voxel[0], 0.0f);
    EXPECT_FALSE(std::isnan(s.diffusion_state.cumulative_smoke_variance));
}

// Every variance up to the cap splits into passes whose kernel is one of the
// compiled half-sizes 4 .. 40 and wide enough for 4 sigma.
TEST(DiffusionBookkeeping, PassesNeverNeedAKernelOutsideTheFamily) {
    struct Case {
        float variance;
        int32_t passes, half_size;
    };
    const Case cases[] = {
        {1.0f, 1, 4}, {4.0f, 1, 8}, {80.0f, 1, 36}, {100.0f, 1, 40},
        {110.0f, 2, 32}, {120.9f, 2, 32}, {160.0f, 2, 36},
    };
    for (const auto& c : cases) {
        int32_t n = diffusion_pass_count(c.variance);
        EXPECT_EQ(n, c.passes) << c.variance;
        EXPECT_EQ(diffusion_kernel_half_size(std::sqrt(c.variance / static_cast<float>(n))), c.half_size) << c.variance;
    }
    EXPECT_EQ(diffusion_pass_count(0.0f), 0);
    for (float v = 0.0625f; v <= 160.0f; v += 0.37f) {
        int32_t n = diffusion_pass_count(v);
        float sigma = std::sqrt(v / static_cast<float>(n));
        int32_t k = diffusion_kernel_half_size(sigma);
        EXPECT_LE(k, 40) << v;
        EXPECT_GE(static_cast<float>(k), 4.0f * sigma) << v;
        EXPECT_EQ(k % 4, 0);
    }
}

// A Gaussian blob in the middle of the grid, per channel.
std::vector<float> blob(std::array<int32_t, 3> n, float sigma, std::array<float, 4> scale) {
    std::vector<float> v(4 * static_cast<size_t>(n[0] * n[1] * n[2]));
    const float c[3] = {n[0] / 2.0f, n[1] / 2.0f, n[2] / 2.0f};
    size_t i = 0;
    for (int z = 0; z < n[2]; ++z)
        for (int y = 0; y < n[1]; ++y)
            for (int x = 0; x < n[0]; ++x, i += 4) {
                float r2 = (x + 0.5f - c[0]) * (x + 0.5f - c[0]) + (y + 0.5f - c[1]) * (y + 0.5f - c[1]) +
                           (z + 0.5f - c[2]) * (z + 0.5f - c[2]);
                float g = std::exp(-r2 / (2 * sigma * sigma));
                for (size_t k = 0; k < 4; ++k) v[i + k] = scale[k] * g;
            }
    return v;
}

struct Moments {
    double mass = 0;
    std::array<double, 3> variance{};
};

// Mass and the variance along each axis of one channel.
Moments moments(const std::vector<float>& v, std::array<int32_t, 3> n, size_t channel) {
    Moments m;
    std::array<double, 3> first{}, second{};
    size_t i = 0;
    for (int z = 0; z < n[2]; ++z)
        for (int y = 0; y < n[1]; ++y)
            for (int x = 0; x < n[0]; ++x, i += 4) {
                double w = v[i + channel];
                m.mass += w;
                const double p[3] = {x + 0.5, y + 0.5, z + 0.5};
                for (size_t a = 0; a < 3; ++a) {
                    first[a] += w * p[a];
                    second[a] += w * p[a] * p[a];
                }
            }
    for (size_t a = 0; a < 3; ++a) {
        double mean = first[a] / m.mass;
        m.variance[a] = second[a] / m.mass - mean * mean;
    }
    return m;
}

struct DiffusionGpu : pyr_test::Simulator_Test {
    std::unique_ptr<pyr_test::Volume_Chains> chains;
    void SetUp() override {
        Simulator_Test::SetUp();
        chains = std::make_unique<pyr_test::Volume_Chains>(*ctx);
        ctx->sim_ctx.timestep = 1.0f;
        ctx->sim_ctx.voxel_size = 1.0f;
        ctx->sim_ctx.simulation_mode = Simulation_Mode::Combustion;
        ctx->sim_ctx.upscaling = Upscaler_Setting::None;
    }
    void TearDown() override {
        chains.reset();
        Simulator_Test::TearDown();
    }
};

// All thirty kernels of both walks build and link within the device's
// shared memory.
TEST_F(DiffusionGpu, EveryKernelFitsTheDevice) {
    GLint shared = 0;
    glGetIntegerv(GL_MAX_COMPUTE_SHARED_MEMORY_SIZE, &shared);
    ASSERT_GE(shared, 32768);
    for (auto walk : {Diffusion_Walk::Texel, Diffusion_Walk::Line})
        for (size_t axis = 0; axis < 3; ++axis)
            for (int32_t k = 4; k <= 40; k += 4) ensure_program(*ctx, diffusion_program(walk, axis, k));
}

// The line walks write the per-texel passes' bits on every axis, for every
// kernel half-size, on grids that are no multiple of the line or the
// work group on any axis (one axis shorter than a line, one longer than a
// work group), with zeros, negative zeros and large values in the input.
TEST_F(DiffusionGpu, LineWalksWriteThePerTexelPassesBits) {
    // Every half-size, with a variance per component.
    struct Kernel_Case {
        std::array<float, 4> variance;
        int32_t half_size;
    };
    std::vector<Kernel_Case> kernels;
    for (int32_t k = 4; k <= 40; k += 4) {
        const float v = static_cast<float>(k * k) / 16.0f;  // 4 sigma = k
        kernels.push_back({{v, 0.5f * v, 0.0f, 0.3f * v}, k});
    }
    const std::array<int32_t, 3> grids[] = {{37, 29, 27}, {70, 5, 19}};
    for (const auto& n : grids) {
        pyr_test::Volume_Chains grid(*ctx);
        grid.make(Texture_Name::Advection, Internal_Texture_Format::RGBA16F, n, 2);
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> u(-2.0f, 2.0f);
        std::vector<float> input(4 * static_cast<size_t>(n[0] * n[1] * n[2]));
        for (size_t i = 0; i < input.size(); ++i) {
            const float special[] = {0.0f, -0.0f, 1000.0f, -3000.0f};
            input[i] = i % 7 == 3 ? special[(i / 7) % 4] : u(rng);
        }
        grid.put_rgba(Texture_Name::Advection, 0, input);
        for (const auto& k : kernels) {
            const Diffusion_Kernel kernel = diffusion_kernel(k.variance);
            ASSERT_EQ(kernel.half_size, k.half_size);
            for (size_t axis = 0; axis < 3; ++axis) {
                SCOPED_TRACE(testing::Message() << "grid " << n[0] << "x" << n[1] << "x" << n[2] << ", half-size "
                                                << k.half_size << ", axis " << axis);
                auto run = [&](Diffusion_Walk walk) {
                    glClearTexImage(grid.handle(Texture_Name::Advection, 1), 0, GL_RGBA, GL_FLOAT, nullptr);
                    diffusion_axis_pass(*ctx, diffusion_program(walk, axis, k.half_size), Texture_Name::Advection,
                                        axis, kernel);
                    std::vector<uint32_t> bits;
                    for (float v : grid.get_rgba(Texture_Name::Advection, 1)) bits.push_back(std::bit_cast<uint32_t>(v));
                    return bits;
                };
                const std::vector<uint32_t> texel = run(Diffusion_Walk::Texel), line = run(Diffusion_Walk::Line);
                ASSERT_NE(texel, std::vector<uint32_t>(texel.size(), 0u));
                size_t differing = 0, first = 0;
                for (size_t i = 0; i < texel.size(); ++i)
                    if (texel[i] != line[i] && differing++ == 0) first = i;
                EXPECT_EQ(differing, 0u) << "first at texel " << first / 4 << " channel " << first % 4;
            }
        }
    }
}

// Each voxel channel keeps its mass and spreads by its own variance; a channel
// without diffusion is left as it was; velocity is not touched.
TEST_F(DiffusionGpu, VoxelChannelsKeepMassAndSpreadByTheirVariance) {
    const std::array<int32_t, 3> n{32, 32, 32};
    chains->make(Texture_Name::Advection, Internal_Texture_Format::RGBA16F, n, 2);
    chains->make(Texture_Name::Velocity, Internal_Texture_Format::RGBA16F, n, 2);
    chains->make(Texture_Name::Advection_Upscaled, Internal_Texture_Format::RGBA16F, n, 2);
    const std::vector<float> before = blob(n, 1.5f, {1.0f, 2.0f, 0.5f, 4.0f});
    chains->put_rgba(Texture_Name::Advection, 0, before);
    chains->put_rgba(Texture_Name::Velocity, 0, before);
    auto& u = ctx->sim_ctx.advection_uniforms.sim;
    const std::array<float, 4> applied{4.0f, 9.0f, 0.0f, 1.0f};
    u.smoke_diffusion = 2.0f, u.temperature_diffusion = 3.0f, u.fuel_diffusion = 0.0f, u.flames_diffusion = 1.0f;
    const Handle velocity_before = ctx->textures[static_cast<size_t>(Texture_Name::Velocity)].current_handle;

    do_diffusion(*ctx);

    const std::vector<float> after = chains->get_rgba(Texture_Name::Advection);
    for (size_t c = 0; c < 4; ++c) {
        SCOPED_TRACE(c);
        Moments a = moments(before, n, c), b = moments(after, n, c);
        EXPECT_NEAR(b.mass, a.mass, 2e-3 * a.mass);
        for (size_t axis = 0; axis < 3; ++axis) {
            double grown = b.variance[axis] - a.variance[axis];
            if (applied[c] == 0.0f)
                EXPECT_NEAR(grown, 0.0, 0.01);
            else
                EXPECT_NEAR(grown, applied[c], 0.02 * applied[c]) << "axis " << axis;
        }
    }
    EXPECT_EQ(ctx->textures[static_cast<size_t>(Texture_Name::Velocity)].current_handle, velocity_before);
}

// A viscosity variance beyond what one kernel reaches runs as several passes
// and still applies the whole variance.
TEST_F(DiffusionGpu, LargeVelocityVarianceSplitsIntoPasses) {
    const std::array<int32_t, 3> n{96, 96, 96};
    chains->make(Texture_Name::Velocity, Internal_Texture_Format::RGBA16F, n, 2);
    chains->make(Texture_Name::Advection, Internal_Texture_Format::RGBA16F, {8, 8, 8}, 2);
    // Amplitudes well above the half-float subnormal range, where the wide tails would be flushed.
    const std::vector<float> before = blob(n, 1.5f, {1000.0f, -1000.0f, 2000.0f, 0.0f});
    chains->put_rgba(Texture_Name::Velocity, 0, before);
    const float variance = 110.0f;  // two passes of 55
    ctx->sim_ctx.advection_uniforms.sim.force_diffusion = std::sqrt(variance);
    do_diffusion(*ctx);
    EXPECT_EQ(ctx->sim_ctx.diffusion_state.cumulative_viscosity_variance, 0.0f);
    const std::vector<float> after = chains->get_rgba(Texture_Name::Velocity);
    for (size_t c = 0; c < 3; ++c) {
        SCOPED_TRACE(c);
        Moments a = moments(before, n, c), b = moments(after, n, c);
        // Six half-float stores; the device may round them toward zero (about
        // 0.05 % each), so allow a little more than for one pass.
        EXPECT_NEAR(b.mass, a.mass, 5e-3 * std::abs(a.mass));
        for (size_t axis = 0; axis < 3; ++axis)
            EXPECT_NEAR(b.variance[axis] - a.variance[axis], variance, 0.02 * variance) << "axis " << axis;
    }
}

// Material at the border leaves the grid rather than piling up there, and
// with the slow upscaler the upscaled field is blurred by the variance times
// the factor squared.
TEST_F(DiffusionGpu, BordersLeakAndUpscaledFieldGetsScaledVariance) {
    const std::array<int32_t, 3> n{16, 16, 16}, up{32, 32, 32};
    chains->make(Texture_Name::Velocity, Internal_Texture_Format::RGBA16F, n, 2);
    chains->make(Texture_Name::Advection, Internal_Texture_Format::RGBA16F, n, 2);
    chains->make(Texture_Name::Advection_Upscaled, Internal_Texture_Format::RGBA16F, up, 2);
    std::vector<float> ones(4 * 16 * 16 * 16, 1.0f);
    chains->put_rgba(Texture_Name::Advection, 0, ones);
    const std::vector<float> before_up = blob(up, 1.5f, {1.0f, 1.0f, 1.0f, 1.0f});
    chains->put_rgba(Texture_Name::Advection_Upscaled, 0, before_up);
    ctx->sim_ctx.upscaling = Upscaler_Setting::X2;
    ctx->sim_ctx.fast_upscaler = false;
    auto& u = ctx->sim_ctx.advection_uniforms.sim;
    u.smoke_diffusion = u.temperature_diffusion = u.fuel_diffusion = u.flames_diffusion = 1.0f;
    do_diffusion(*ctx);

    const std::vector<float> after = chains->get_rgba(Texture_Name::Advection);
    const size_t corner = 0, centre = 4 * (8 + 16 * 8 + 256 * 8);
    EXPECT_NEAR(after[centre], 1.0f, 2e-3f);
    EXPECT_LT(after[corner], 0.7f);
    Moments a = moments(before_up, up, 0), b = moments(chains->get_rgba(Texture_Name::Advection_Upscaled), up, 0);
    EXPECT_NEAR(b.variance[0] - a.variance[0], 4.0, 0.08);
}

}  // namespace diffusion_gpu_test
}  // namespace
}  // namespace pyrelith_simulator
