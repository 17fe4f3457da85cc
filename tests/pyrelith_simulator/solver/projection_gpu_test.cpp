// The pressure projection on small grids, checked numerically: the stencil
// passes against CPU references, the solve by the divergence it leaves.

#include "gpu_fixture.hpp"
#include "volume_chains.hpp"

#include "pyrelith_simulator/gpu/texture.hpp"
#include "pyrelith_simulator/setup/projection_recipe.hpp"
#include "pyrelith_simulator/solver/collision_preparation.hpp"
#include "pyrelith_simulator/solver/projection.hpp"
#include "quorvax_profiler/profiler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <random>
#include <vector>

namespace pyrelith_simulator {
namespace {
namespace projection_gpu_test {

using F = Internal_Texture_Format;
using T = Texture_Name;
using P = Program_Type;
using Vec3 = std::array<float, 3>;

constexpr int N = 32;
constexpr float pi = std::numbers::pi_v<float>;

size_t at(int x, int y, int z, int n = N) { return static_cast<size_t>(x + n * (y + n * z)); }

// The values of the projection quality presets of the simulation node.
struct Preset {
    int64_t cycles, solve, sor, correction;
};
constexpr Preset fast{1, 24, 4, 2};
constexpr Preset balanced{2, 28, 8, 3};
constexpr Preset accurate{3, 32, 16, 4};
constexpr Preset extreme{4, 36, 32, 4};

struct Proj_Gpu : pyr_test::Simulator_Test {
    std::unique_ptr<pyr_test::Volume_Chains> chains;
    GLuint buffers[2] = {};

    void make(T name, F format, int size, int count, bool linear) {
        chains->make_zeroed(name, format, {size, size, size}, count, linear);
    }

    void SetUp() override {
        Simulator_Test::SetUp();
        chains = std::make_unique<pyr_test::Volume_Chains>(*ctx);
        chains->make_projection_volumes(N);
        const std::array<T, 5> collision{T::Collision0, T::Collision1, T::Collision2, T::Collision3, T::Collision4};
        for (int level = 0; level < 5; ++level) fill_u8(collision[level], 255);

        // What the collision preparation at the start of the projection reads:
        // no colliders here, so it leaves every voxel open.
        make(T::JFA_8x8x8_Combined_Collision_Mask, F::R8, N / 8, 1, true);
        for (size_t i = 0; i < 4; ++i) {
            chains->make(animation_sdf_velocity_textures[i], F::RGBA16F, {1, 1, 1}, 1, true);
            chains->make(animation_mask_textures[i], F::RGBA8, {1, 1, 1}, 1, true);
        }
        glCreateBuffers(2, buffers);
        glNamedBufferData(buffers[0], 32768, nullptr, GL_DYNAMIC_DRAW);
        glNamedBufferData(buffers[1], 65536, nullptr, GL_DYNAMIC_DRAW);

        Simulation_Context& s = ctx->sim_ctx;
        s.ssbo_distance_fields_collider = buffers[0];
        s.ssbo_particles = buffers[1];
        s.timestep = 100.0f;
        s.num_voxels = {N, N, N};
        s.projection_iterations = 1;
        s.smooth_omega = 1.2f, s.solve_omega = 1.7f, s.sor_omega = 1.8f;
        use_preset(balanced);
        s.hourglass_filter_strength = 0;
    }
    void TearDown() override {
        glDeleteBuffers(2, buffers);
        chains.reset();
        Simulator_Test::TearDown();
    }

    // One projection iteration without the collision preparation, so a test
    // can set the collider masks itself.
    void solve_with_own_masks() {
        do_divergence(*ctx, true, true);
        do_multigrid(*ctx);
        do_gradient(*ctx);
    }

    void use_preset(const Preset& p) {
        Simulation_Context& s = ctx->sim_ctx;
        s.multigrid_iterations = p.cycles, s.solve_iterations = p.solve, s.sor_iterations = p.sor;
        s.correction_iterations = p.correction;
    }

    Handle handle(T name, int64_t offset = 0) { return chain_handle_at(ctx->textures[static_cast<size_t>(name)], offset); }
    int size(T name) { return ctx->textures[static_cast<size_t>(name)].size[0]; }

    void fill_u8(T name, uint8_t v) {
        const int n = size(name);
        std::vector<uint8_t> data(static_cast<size_t>(n) * n * n, v);
        glTextureSubImage3D(static_cast<GLuint>(handle(name)), 0, 0, 0, 0, n, n, n, GL_RED_INTEGER, GL_UNSIGNED_BYTE,
                            data.data());
    }
    void fill_u32(T name, uint32_t v) {
        const int n = size(name);
        std::vector<uint32_t> data(static_cast<size_t>(n) * n * n, v);
        glTextureSubImage3D(static_cast<GLuint>(handle(name)), 0, 0, 0, 0, n, n, n, GL_RED_INTEGER, GL_UNSIGNED_INT,
                            data.data());
    }
    void upload_scalar(T name, const std::vector<float>& data, int64_t offset = 0) {
        const int n = size(name);
        glTextureSubImage3D(static_cast<GLuint>(handle(name, offset)), 0, 0, 0, 0, n, n, n, GL_RED, GL_FLOAT, data.data());
    }
    void upload_velocity(const std::function<Vec3(int, int, int)>& field) {
        std::vector<float> data(static_cast<size_t>(N) * N * N * 4);
        for (int z = 0; z < N; ++z)
            for (int y = 0; y < N; ++y)
                for (int x = 0; x < N; ++x) {
                    const Vec3 v = field(x, y, z);
                    for (size_t c = 0; c < 3; ++c) data[4 * at(x, y, z) + c] = v[c];
                }
        glTextureSubImage3D(static_cast<GLuint>(handle(T::Velocity)), 0, 0, 0, 0, N, N, N, GL_RGBA, GL_FLOAT, data.data());
    }
    std::vector<float> read(T name, int channels, int64_t offset = 0) {
        glFinish();
        const int n = size(name);
        std::vector<float> out(static_cast<size_t>(n) * n * n * static_cast<size_t>(channels));
        glGetTextureImage(static_cast<GLuint>(handle(name, offset)), 0, channels == 4 ? GL_RGBA : GL_RED, GL_FLOAT,
                          static_cast<GLsizei>(out.size() * sizeof(float)), out.data());
        return out;
    }

    // Root mean square of what the debugger shows as the remaining divergence.
    double divergence_rms() {
        do_divergence(*ctx, false, false);
        const std::vector<float> d = read(T::Divergence, 1);
        double sum = 0;
        for (float v : d) sum += double(v) * v;
        return std::sqrt(sum / double(d.size()));
    }
};

// A smooth field with both a gradient and a curl part.
Vec3 mixed_field(int x, int y, int z) {
    const float k = 2.0f * pi / N;
    const float fx = (x + 0.5f) * k, fy = (y + 0.5f) * k, fz = (z + 0.5f) * k;
    return {std::cos(fx) * std::sin(fy) + 0.3f * std::sin(fz), std::sin(fx) * std::cos(fy) * std::sin(0.5f * fz),
            0.5f * std::sin(fx + fy) * std::cos(fz) + 0.2f};
}

// A field whose components do not vary along their own axis: the node
// divergence of it vanishes exactly, whatever the values.
Vec3 curl_field(int x, int y, int z) {
    const float k = 2.0f * pi / N;
    return {std::sin(y * k) * std::cos(z * k), 0.7f * std::cos(x * k + 0.3f) * std::sin(2 * z * k),
            0.4f * std::sin(x * k) * std::sin(y * k) + 0.1f};
}

TEST_F(Proj_Gpu, BalancedPresetLeavesAtMostTwoPercentOfTheDivergence) {
    upload_velocity(mixed_field);
    const double before = divergence_rms();
    ASSERT_GT(before, 1e-2);
    do_projection(*ctx);
    const double balanced_after = divergence_rms();
    EXPECT_LE(balanced_after, 0.02 * before) << balanced_after / before;

    // Balanced reaches what half-float pressure and velocity resolve; one
    // V-cycle fewer leaves clearly more, and so do the bare cycles.
    auto remaining = [&](const Preset& p) {
        upload_velocity(mixed_field);
        use_preset(p);
        do_projection(*ctx);
        return divergence_rms();
    };
    EXPECT_GT(remaining(fast), 2 * balanced_after);
    const double one_cycle = remaining({1, 24, 0, 0}), two_cycles = remaining({2, 24, 0, 0});
    EXPECT_LT(two_cycles, 0.5 * one_cycle);
    EXPECT_LT(one_cycle, 0.2 * before);
}

// Uniform noise in [-1, 1): every wavelength down to the grid spacing.
Vec3 rough_field(int x, int y, int z) {
    uint32_t h = static_cast<uint32_t>(at(x, y, z)) * 2654435761u;
    auto next = [&h] {
        h ^= h >> 15, h *= 2246822519u, h ^= h >> 13, h *= 3266489917u, h ^= h >> 16;
        return static_cast<float>(h >> 8) / static_cast<float>(1u << 24) * 2.0f - 1.0f;
    };
    return {next(), next(), next()};
}

TEST_F(Proj_Gpu, PresetsOrderedByAccuracyAndNoneWorseThanBefore) {
    // What each preset left at 32³ while its extra V-cycles still ran on the
    // same half-float pressure (fraction of the divergence, smooth and rough
    // field): Accurate and Extreme bought nothing over Balanced. Balanced
    // and Fast must stay as they were; the cycles past the second now run as
    // passes of their own and must leave clearly less.
    struct Row {
        const char* name;
        Preset preset;
        double before_smooth, before_rough;
    };
    const Row rows[] = {
        {"Fast", fast, 0.0209, 0.1292},
        {"Balanced", balanced, 0.0068, 0.1089},
        {"Accurate", accurate, 0.0072, 0.0946},
        {"Extreme", extreme, 0.0073, 0.0946},
    };
    const std::function<Vec3(int, int, int)> fields[] = {mixed_field, rough_field};
    double left[std::size(rows)][2] = {};
    for (size_t r = 0; r < std::size(rows); ++r) {
        use_preset(rows[r].preset);
        for (size_t f = 0; f < 2; ++f) {
            upload_velocity(fields[f]);
            const double before = divergence_rms();
            ASSERT_GT(before, 1e-2);
            do_projection(*ctx);
            left[r][f] = divergence_rms() / before;
        }
        SCOPED_TRACE(rows[r].name);
        EXPECT_LE(left[r][0], rows[r].before_smooth);
        EXPECT_LE(left[r][1], rows[r].before_rough);
    }
    const size_t b = 1, a = 2, e = 3;
    for (size_t f = 0; f < 2; ++f) {
        SCOPED_TRACE(f == 0 ? "smooth" : "rough");
        EXPECT_LT(left[b][f], left[0][f]);
        EXPECT_LE(left[a][f], (f == 0 ? 0.2 : 0.6) * left[b][f]);
        EXPECT_LE(left[e][f], left[a][f]);
    }
    EXPECT_LE(left[e][1], 0.8 * left[a][1]);  // the third pass still takes out a fifth of the rough remainder
}

TEST_F(Proj_Gpu, TheTargetDivergenceOfTheInjectionRemains) {
    // Zero velocity and a target divergence in a ball: the projected velocity
    // takes that divergence on. The step at the ball's surface is where the
    // corner stencil of the cycles and the exact stencil differ most, so a few
    // percent remain.
    std::vector<float> extra(static_cast<size_t>(N) * N * N, 0.0f);
    for (int z = 0; z < N; ++z)
        for (int y = 0; y < N; ++y)
            for (int x = 0; x < N; ++x) {
                const float r2 = float((x - 16) * (x - 16) + (y - 16) * (y - 16) + (z - 16) * (z - 16));
                if (r2 < 25.0f) extra[at(x, y, z)] = 0.05f;
            }
    upload_scalar(T::Extra_Divergence, extra);
    const double before = divergence_rms();
    do_projection(*ctx);
    EXPECT_LE(divergence_rms(), 0.1 * before);
    // The velocity now points out of the ball.
    const std::vector<float> v = read(T::Velocity, 4);
    EXPECT_GT(v[4 * at(22, 16, 16)], 0.0f);
    EXPECT_LT(v[4 * at(10, 16, 16)], 0.0f);
}

TEST_F(Proj_Gpu, ACurlOnlyFieldIsLeftUnchanged) {
    upload_velocity(curl_field);
    const std::vector<float> before = read(T::Velocity, 4);
    do_projection(*ctx);
    const std::vector<float> after = read(T::Velocity, 4);
    double worst = 0;
    for (size_t i = 0; i < before.size(); ++i)
        if (i % 4 != 3) worst = std::max(worst, double(std::abs(after[i] - before[i])));
    EXPECT_LE(worst, 1.0 / 1024.0);
}

TEST_F(Proj_Gpu, ColliderPathWithEveryVoxelOpenMatchesThePlainPath) {
    // The collider path packs x and openness as halves; with nothing closed it
    // must solve the same system as the plain path.
    upload_velocity(mixed_field);
    solve_with_own_masks();
    const std::vector<float> plain = read(T::Velocity, 4);

    upload_velocity(mixed_field);
    fill_u32(T::Workgroup_Mask_16, 1);
    fill_u32(T::Workgroup_Mask_8, 1);
    ctx->sim_ctx.blocking_floor = true;  // coarse levels take the collider path on that wall
    solve_with_own_masks();
    const std::vector<float> collider = read(T::Velocity, 4);
    double worst = 0;
    for (size_t i = 0; i < plain.size(); ++i) worst = std::max(worst, double(std::abs(plain[i] - collider[i])));
    EXPECT_LE(worst, 2e-2);
}

TEST_F(Proj_Gpu, ClosedVoxelsKeepTheirVelocity) {
    // A closed block in the middle: its voxels are not corrected, and the
    // projection still removes most of the divergence around it.
    std::vector<uint8_t> mask(static_cast<size_t>(N) * N * N, 255);
    for (int z = 12; z < 20; ++z)
        for (int y = 12; y < 20; ++y)
            for (int x = 12; x < 20; ++x) mask[at(x, y, z)] = 0;
    glTextureSubImage3D(static_cast<GLuint>(handle(T::Collision0)), 0, 0, 0, 0, N, N, N, GL_RED_INTEGER, GL_UNSIGNED_BYTE,
                        mask.data());
    fill_u32(T::Workgroup_Mask_16, 1);
    fill_u32(T::Workgroup_Mask_8, 1);
    upload_velocity(mixed_field);
    const std::vector<float> before = read(T::Velocity, 4);
    const double div_before = divergence_rms();
    solve_with_own_masks();
    const std::vector<float> after = read(T::Velocity, 4);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(after[4 * at(15, 16, 17) + c], before[4 * at(15, 16, 17) + c]);
    EXPECT_LE(divergence_rms(), 0.1 * div_before);
}

TEST_F(Proj_Gpu, DivergenceGradientAndHourglassMatchCpuReferences) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    upload_velocity([&](int, int, int) { return Vec3{u(rng), u(rng), u(rng)}; });
    const std::vector<float> v = read(T::Velocity, 4);
    std::vector<float> extra(static_cast<size_t>(N) * N * N);
    for (float& e : extra) e = 0.25f * u(rng);
    upload_scalar(T::Extra_Divergence, extra);
    const std::vector<float> e = read(T::Extra_Divergence, 1);
    auto vel = [&](int x, int y, int z, int c) { return v[4 * at(x, y, z) + static_cast<size_t>(c)]; };

    // Divergence, with the pressure started at a ninth of it.
    do_divergence(*ctx, true, true);
    const std::vector<float> d = read(T::Divergence, 1), p0 = read(T::Pressure, 1);
    double worst_d = 0, worst_p = 0;
    for (int z = 0; z < N; ++z)
        for (int y = 0; y < N; ++y)
            for (int x = 0; x < N; ++x) {
                double ref = 0;
                if (x > 0 && y > 0 && z > 0) {
                    double sum = 0;
                    for (int k = 0; k < 8; ++k) {
                        const int cx = k & 1, cy = (k >> 1) & 1, cz = k >> 2;
                        const int vx = x - 1 + cx, vy = y - 1 + cy, vz = z - 1 + cz;
                        sum += (cx ? 1 : -1) * vel(vx, vy, vz, 0) + (cy ? 1 : -1) * vel(vx, vy, vz, 1) +
                               (cz ? 1 : -1) * vel(vx, vy, vz, 2);
                    }
                    ref = -0.25 * sum + e[at(x, y, z)];
                }
                worst_d = std::max(worst_d, std::abs(ref - d[at(x, y, z)]));
                worst_p = std::max(worst_p, std::abs(ref / 9.0 - p0[at(x, y, z)]));
            }
    EXPECT_LE(worst_d, 4e-3);
    EXPECT_LE(worst_p, 5e-4);

    // Gradient from that pressure, corners past the last voxel at 0.
    std::vector<float> p(static_cast<size_t>(N) * N * N);
    for (float& x : p) x = u(rng);
    upload_scalar(T::Pressure, p);
    const std::vector<float> pq = read(T::Pressure, 1);
    do_gradient(*ctx);
    const std::vector<float> g = read(T::Velocity, 4);
    auto pressure = [&](int x, int y, int z) { return x < N && y < N && z < N ? double(pq[at(x, y, z)]) : 0.0; };
    double worst_g = 0;
    for (int z = 0; z < N; ++z)
        for (int y = 0; y < N; ++y)
            for (int x = 0; x < N; ++x) {
                std::array<double, 3> grad{};
                for (int k = 0; k < 8; ++k) {
                    const int cx = k & 1, cy = (k >> 1) & 1, cz = k >> 2;
                    const double q = pressure(x + cx, y + cy, z + cz);
                    grad[0] += (cx ? q : -q) / 4, grad[1] += (cy ? q : -q) / 4, grad[2] += (cz ? q : -q) / 4;
                }
                for (int c = 0; c < 3; ++c)
                    worst_g = std::max(worst_g, std::abs(vel(x, y, z, c) - grad[static_cast<size_t>(c)] -
                                                         g[4 * at(x, y, z) + static_cast<size_t>(c)]));
                EXPECT_EQ(g[4 * at(x, y, z) + 3], 0.0f);
            }
    EXPECT_LE(worst_g, 4e-3);

    // Hourglass filter with neighbours clamped to the grid.
    const std::vector<float> h0 = g;
    do_hourglass_filter(*ctx, 0.75f);
    const std::vector<float> h = read(T::Velocity, 4);
    auto h0v = [&](int x, int y, int z, int c) {
        x = std::clamp(x, 0, N - 1), y = std::clamp(y, 0, N - 1), z = std::clamp(z, 0, N - 1);
        return double(h0[4 * at(x, y, z) + static_cast<size_t>(c)]);
    };
    double worst_h = 0;
    for (int z = 0; z < N; ++z)
        for (int y = 0; y < N; ++y)
            for (int x = 0; x < N; ++x)
                for (int c = 0; c < 3; ++c) {
                    double f = h0v(x + 1, y, z, c) + h0v(x - 1, y, z, c) + h0v(x, y + 1, z, c) + h0v(x, y - 1, z, c) +
                               h0v(x, y, z + 1, c) + h0v(x, y, z - 1, c);
                    double diag = 0;
                    for (int k = 0; k < 8; ++k)
                        diag += h0v(x + (k & 1 ? 1 : -1), y + (k & 2 ? 1 : -1), z + (k & 4 ? 1 : -1), c);
                    const double v0 = h0v(x, y, z, c);
                    const double ref = v0 - 0.75 * (16 * v0 - 4 * f + diag) / 32;
                    worst_h = std::max(worst_h, std::abs(ref - h[4 * at(x, y, z) + static_cast<size_t>(c)]));
                }
    EXPECT_LE(worst_h, 4e-3);
}

// The value nearest to x with 11 significant bits, as a half float holds it.
float to_half(float x) {
    int e = 0;
    const float m = std::frexp(x, &e);
    return std::ldexp(std::nearbyint(std::ldexp(m, 11)), e - 11);
}

// One over-relaxed corner sweep is Gauss-Seidel by z-parity over the whole
// grid: every even plane from the old odd planes, then every odd plane from
// the new even ones, across the work groups' borders as inside them, in
// blocks of 16 on the full grid and of 8 on the coarse one. The collider path
// holds the even values as half floats in between.
TEST_F(Proj_Gpu, CornerSorSweepIsGaussSeidelByPlaneParity) {
    struct Case {
        const char* name;
        int level;
        bool colliders;  // level 0: by the block mask; coarser: by a blocked floor
        float omega;
        bool open_grid = false;  // the programs for a grid with every voxel open
    };
    const Case cases[] = {{"plain", 0, false, 1.8f},
                          {"plain, unit weight", 0, false, 1.0f},
                          {"colliders", 0, true, 1.5f},
                          {"coarse, plain", 1, false, 1.7f},
                          {"coarse, colliders", 1, true, 1.7f},
                          {"open grid", 0, false, 1.8f, true},
                          {"coarse, open grid", 1, false, 1.7f, true}};
    const std::array<T, 2> xs{T::Pressure, T::X1}, bs{T::Divergence, T::B1}, os{T::Collision0, T::Collision1};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto l = static_cast<size_t>(c.level);
        const int n = N >> c.level;
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        std::vector<float> x0(static_cast<size_t>(n) * n * n), b0(x0.size());
        for (float& v : x0) v = u(rng);
        for (float& v : b0) v = 0.2f * u(rng);
        std::vector<uint8_t> open(x0.size(), 255);
        if (c.colliders)
            for (uint8_t& o : open) o = rng() % 5 == 0 ? 0 : 255;
        upload_scalar(xs[l], x0);
        upload_scalar(bs[l], b0);
        glTextureSubImage3D(static_cast<GLuint>(handle(os[l])), 0, 0, 0, 0, n, n, n, GL_RED_INTEGER, GL_UNSIGNED_BYTE,
                            open.data());
        fill_u32(T::Workgroup_Mask_16, c.colliders ? 1u : 0u);
        ctx->sim_ctx.blocking_floor = c.colliders && c.level > 0;
        ctx->every_voxel_open = c.open_grid;
        const std::vector<float> x = read(xs[l], 1), b = read(bs[l], 1);

        std::vector<float> ref(x);
        auto relax = [&](int px, int py, int pz) -> float {
            if (px == 0 || py == 0 || pz == 0) return 0.0f;
            float sum = 0.0f, weight = 0.0f;
            for (int k = 0; k < 8; ++k) {
                const int dx = (k & 1) * 2 - 1, dy = ((k >> 1) & 1) * 2 - 1, dz = (k >> 2) * 2 - 1;
                const size_t voxel = at(px + std::min(dx, 0), py + std::min(dy, 0), pz + std::min(dz, 0), n);
                const float o = open[voxel] == 255 ? 1.0f : 0.0f;
                const int qx = px + dx, qy = py + dy, qz = pz + dz;
                sum += o * (qx < n && qy < n && qz < n ? ref[at(qx, qy, qz, n)] : 0.0f);
                weight += o;
            }
            if (weight == 0.0f) return 0.0f;
            const float own = ref[at(px, py, pz, n)];
            return own + c.omega * ((4.0f * b[at(px, py, pz, n)] + sum) / weight - own);
        };
        for (int parity = 0; parity < 2; ++parity) {
            std::vector<float> next(ref);
            for (int z = parity; z < n; z += 2)
                for (int y = 0; y < n; ++y)
                    for (int xx = 0; xx < n; ++xx) {
                        const float r = relax(xx, y, z);
                        next[at(xx, y, z, n)] = parity == 0 && c.colliders ? to_half(r) : r;
                    }
            ref = next;
        }

        do_projection_iterate(*ctx, Program_Type::Iterate_Corner_Collision_SOR, xs[l], bs[l], os[l], c.level, c.omega, 1);
        const std::vector<float> out = read(xs[l], 1);
        double worst = 0;
        for (size_t i = 0; i < out.size(); ++i) worst = std::max(worst, double(std::abs(out[i] - ref[i])));
        // Half-float rounding of values of at most a few units.
        EXPECT_LE(worst, 2e-3);
    }
    ctx->sim_ctx.blocking_floor = false;
    ctx->every_voxel_open = false;
}

// With every voxel open (no collider, no blocked side) the vertex sweep, the
// residual and the gradient run programs of their own; they must write what the
// collider-aware programs write, bit for bit, borders and block seams
// included, on the full and a coarse level.
TEST_F(Proj_Gpu, OpenGridProgramsMatchTheColliderPrograms) {
    // The collision preparation decides whether the open programs may run.
    for (bool floor : {true, false}) {
        ctx->sim_ctx.blocking_floor = floor;
        do_prepare_collision(*ctx);
        EXPECT_EQ(ctx->every_voxel_open, !floor) << "blocked floor " << floor;
    }

    const std::array<T, 2> xs{T::Pressure, T::X1}, bs{T::Divergence, T::B1}, os{T::Collision0, T::Collision1};
    struct Case {
        const char* name;
        int levels;
        // Runs the pass on level l; returns what it wrote.
        std::function<std::vector<float>(int64_t l)> run;
    };
    const Case cases[] = {
        {"vertex sweeps", 2,
         [&](int64_t l) {
             const auto k = static_cast<size_t>(l);
             do_projection_iterate(*ctx, Program_Type::Iterate_Vertex_Collision, xs[k], bs[k], os[k], l, 0.5f, 2);
             return read(xs[k], 1);
         }},
        {"residual", 2,
         [&](int64_t l) {
             const auto k = static_cast<size_t>(l);
             do_projection_residual(*ctx, xs[k], bs[k], os[k], xs[k], l);
             return read(xs[k], 1, 1);
         }},
        {"gradient", 1,
         [&](int64_t) {
             do_gradient(*ctx);
             return read(T::Velocity, 4);
         }},
    };
    for (const Case& c : cases)
        for (int level = 0; level < c.levels; ++level) {
            SCOPED_TRACE(testing::Message() << c.name << ", level " << level);
            const auto l = static_cast<size_t>(level);
            const int n = N >> level;
            std::mt19937 rng(5);
            std::uniform_real_distribution<float> u(-1.0f, 1.0f);
            std::vector<float> x0(static_cast<size_t>(n) * n * n), b0(x0.size());
            for (float& v : x0) v = u(rng);
            for (float& v : b0) v = 0.2f * u(rng);
            auto run = [&](bool collider_program) {
                upload_scalar(xs[l], x0);
                upload_scalar(bs[l], b0);
                upload_velocity(mixed_field);
                fill_u32(T::Workgroup_Mask_16, collider_program ? 1u : 0u);
                fill_u32(T::Workgroup_Mask_8, collider_program ? 1u : 0u);
                // A blocked floor with the voxels left open only sends the
                // pass through the collider-aware program.
                ctx->sim_ctx.blocking_floor = collider_program;
                ctx->every_voxel_open = !collider_program;
                return c.run(level);
            };
            const std::vector<float> open = run(false), collider = run(true);
            EXPECT_NE(open, std::vector<float>(open.size(), 0.0f));
            EXPECT_EQ(open, collider);
        }
    ctx->sim_ctx.blocking_floor = false;
    ctx->every_voxel_open = false;
}

// With every voxel open the relaxation sweeps and the prolongation run as
// column walks: the over-relaxed corner sweep in two dispatches (even planes,
// then odd planes from the even values kept at full precision), the vertex
// sweep over quads of columns. They must write what the collider-aware
// programs write on their plain path, bit for bit: on the full grid (corner
// sweep in blocks of 16), a coarse level (blocks of 8) and a grid that is no
// multiple of the work group or the quad, with an odd number of planes, after
// the texture of even planes was made for a smaller grid.
TEST_F(Proj_Gpu, OpenGridColumnWalksMatchTheColliderPrograms) {
    const std::array<T, 3> xs{T::Pressure, T::X1, T::X2}, bs{T::Divergence, T::B1, T::B2},
        os{T::Collision0, T::Collision1, T::Collision2};
    std::array<int, 3> n{};
    auto read_level = [&](T name, int level, int64_t offset = 0) {
        glFinish();
        std::vector<float> out(static_cast<size_t>(n[0] >> level) * (n[1] >> level) * (n[2] >> level));
        glGetTextureImage(static_cast<GLuint>(handle(name, offset)), 0, GL_RED, GL_FLOAT,
                          static_cast<GLsizei>(out.size() * sizeof(float)), out.data());
        return out;
    };
    auto sweep = [&](P program, float omega) {
        return [&, program, omega](int64_t l) {
            const auto k = static_cast<size_t>(l);
            do_projection_iterate(*ctx, program, xs[k], bs[k], os[k], l, omega, 3);
            return read_level(xs[k], static_cast<int>(l));
        };
    };
    auto prolongation = [&](int64_t l) {
        const auto k = static_cast<size_t>(l);
        do_projection_prolongate(*ctx, xs[k + 1], xs[k], l + 1);
        return read_level(xs[k], static_cast<int>(l));
    };
    struct Case {
        const char* name;
        std::array<int, 3> grid;
        int level;
        std::function<std::vector<float>(int64_t)> run;
    };
    const std::array<int, 3> full{N, N, N}, odd{37, 29, 23};
    const Case cases[] = {
        {"corner sweeps, full grid", full, 0, sweep(P::Iterate_Corner_Collision_SOR, 1.8f)},
        {"corner sweeps, coarse level", full, 1, sweep(P::Iterate_Corner_Collision_SOR, 1.7f)},
        {"prolongation, full grid", full, 0, prolongation},
        {"prolongation, coarse level", full, 1, prolongation},
        {"corner sweeps, grid off the work group", odd, 0, sweep(P::Iterate_Corner_Collision_SOR, 1.2f)},
        {"vertex sweeps, grid off the work group", odd, 0, sweep(P::Iterate_Vertex_Collision, 0.5f)},
        {"prolongation, grid off the work group", odd, 0, prolongation},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.grid != n) {
            n = c.grid;
            for (size_t l = 0; l < xs.size(); ++l) {
                const std::array<int, 3> s{n[0] >> l, n[1] >> l, n[2] >> l};
                for (T name : {xs[l], bs[l], os[l]}) delete_texture_chain(&ctx->textures[static_cast<size_t>(name)]);
                chains->make_zeroed(xs[l], F::R16F, s, 2, true);
                chains->make_zeroed(bs[l], F::R16F, s, 1, true);
                chains->make_zeroed(os[l], F::R8UI, s, 1, false);
            }
            delete_texture_chain(&ctx->textures[static_cast<size_t>(T::Workgroup_Mask_16)]);
            chains->make_zeroed(T::Workgroup_Mask_16, F::R32UI, {(n[0] + 15) / 16, (n[1] + 15) / 16, (n[2] + 15) / 16},
                                1, false);
        }
        auto run = [&](bool open_grid) {
            std::mt19937 rng(3);
            std::uniform_real_distribution<float> u(-1.0f, 1.0f);
            for (size_t l = 0; l < xs.size(); ++l) {
                const std::array<int, 3> s{n[0] >> l, n[1] >> l, n[2] >> l};
                std::vector<float> data(static_cast<size_t>(s[0]) * s[1] * s[2]);
                for (auto [name, offset, scale] : {std::tuple{xs[l], 0, 1.0f}, {xs[l], 1, 1.0f}, {bs[l], 0, 0.2f}}) {
                    for (float& v : data) v = scale * u(rng);
                    glTextureSubImage3D(static_cast<GLuint>(handle(name, offset)), 0, 0, 0, 0, s[0], s[1], s[2], GL_RED,
                                        GL_FLOAT, data.data());
                }
            }
            ctx->every_voxel_open = open_grid;
            return c.run(c.level);
        };
        const std::vector<float> open = run(true), plain = run(false);
        EXPECT_NE(open, std::vector<float>(open.size(), 0.0f));
        EXPECT_EQ(open, plain);
    }
    ctx->every_voxel_open = false;
}

// A level that fits one work group takes all its open-grid sweeps in one
// dispatch; it must leave the bits and the chain position of the sweeps
// dispatched one by one, on a level filling the block and on one off it.
// Large right-hand sides drive values past the half range; the points of
// x < 3 are tiny, their values half subnormals.
TEST_F(Proj_Gpu, OpenGridSweepsInOneWorkGroupMatchTheSweepsByPlanes) {
    ctx->every_voxel_open = true;
    for (const std::array<int, 3> s : {std::array<int, 3>{16, 16, 16}, {9, 7, 5}}) {
        for (T name : {T::X2, T::B2}) delete_texture_chain(&ctx->textures[static_cast<size_t>(name)]);
        chains->make_zeroed(T::X2, F::R16F, s, 2, true);
        chains->make_zeroed(T::B2, F::R16F, s, 1, true);
        const size_t points = static_cast<size_t>(s[0]) * s[1] * s[2];
        auto read_bits = [&] {
            glFinish();
            std::vector<float> out(points);
            glGetTextureImage(static_cast<GLuint>(handle(T::X2, 0)), 0, GL_RED, GL_FLOAT,
                              static_cast<GLsizei>(out.size() * sizeof(float)), out.data());
            std::vector<uint32_t> bits(points);
            std::memcpy(bits.data(), out.data(), out.size() * sizeof(float));
            return bits;
        };
        for (int64_t iterations : {2, 3, 24}) {
            SCOPED_TRACE(testing::Message() << s[0] << "x" << s[1] << "x" << s[2] << ", " << iterations << " sweeps");
            auto run = [&](bool one_dispatch) {
                std::mt19937 rng(7);
                std::uniform_real_distribution<float> u(-1.0f, 1.0f);
                Texture_Swap_Chain& x = ctx->textures[static_cast<size_t>(T::X2)];
                x.current_index = 0;
                x.current_handle = handle(T::X2, 0);
                auto upload = [&](Handle h, auto scale) {
                    std::vector<float> data(points);
                    for (size_t k = 0; k < points; ++k) data[k] = (k % static_cast<size_t>(s[0]) < 3 ? 2.0e-5f : scale(k)) * u(rng);
                    glTextureSubImage3D(static_cast<GLuint>(h), 0, 0, 0, 0, s[0], s[1], s[2], GL_RED, GL_FLOAT,
                                        data.data());
                };
                for (int64_t offset : {0, 1}) upload(handle(T::X2, offset), [](size_t) { return 1.0f; });
                upload(handle(T::B2, 0), [](size_t k) { return k % 7 == 0 ? 3.0e4f : 0.3f; });
                if (one_dispatch) {
                    do_projection_iterate(*ctx, P::Iterate_Corner_Collision_SOR, T::X2, T::B2, T::Collision2, 2, 1.7f,
                                          iterations);
                } else {
                    for (int64_t it = 0; it < iterations; ++it)
                        do_projection_iterate(*ctx, P::Iterate_Corner_Collision_SOR, T::X2, T::B2, T::Collision2, 2,
                                              1.7f, 1);
                }
                return std::pair{read_bits(), x.current_index};
            };
            const auto grouped = run(true), by_planes = run(false);
            EXPECT_NE(by_planes.first, std::vector<uint32_t>(points, 0));
            EXPECT_EQ(grouped.second, by_planes.second);
            EXPECT_EQ(grouped.first, by_planes.first);
        }
    }
    ctx->every_voxel_open = false;
}

TEST_F(Proj_Gpu, RecipeThroughTheCoarseLevelsReducesTheDivergence) {
    upload_velocity(mixed_field);
    const double before = divergence_rms();
    testing::internal::CaptureStdout();
    ctx->sim_ctx.projection_recipe = parse_projection_iterations(
        "Projection:\n0 Corner 1 1.2\n1 Corner 2 1.2\n2 Corner 20 1.7\n1 Corner 2 1.2\n0 Corner 8 1.8\n0 Vertex 3 0.5\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    do_projection(*ctx);
    EXPECT_LE(divergence_rms(), 0.05 * before);
}

TEST_F(Proj_Gpu, AccumulatedPressureFollowsTheCurrentTextureAfterOddRotations) {
    // One Jacobi sweep per iteration rotates the pressure chain once, so the
    // solution of iteration 0 sits in the chain's second texture.
    ctx->sim_ctx.projection_recipe = parse_projection_iterations("Projection:\n0 Corner 1 0.5\nProjection:\n0 Corner 1 0.5\n");
    ASSERT_EQ(ctx->sim_ctx.projection_recipe.size(), 2u);
    upload_velocity(mixed_field);
    // The same two iterations by hand, reading each solution.
    std::vector<float> sum(static_cast<size_t>(N) * N * N, 0.0f);
    for (int p = 0; p < 2; ++p) {
        do_divergence(*ctx, true, true);
        do_multigrid_recipe(*ctx, ctx->sim_ctx.projection_recipe[static_cast<size_t>(p)]);
        do_gradient(*ctx);
        const std::vector<float> solution = read(T::Pressure, 1);
        for (size_t i = 0; i < sum.size(); ++i) sum[i] += solution[i];
    }
    // A stale texture where the accumulator would read position 0.
    upload_scalar(T::Pressure, std::vector<float>(sum.size(), 5.0f), 1);
    upload_scalar(T::Pressure, std::vector<float>(sum.size(), 5.0f), 0);

    upload_velocity(mixed_field);
    do_projection(*ctx);
    const std::vector<float> accumulated = read(T::Pressure, 1);
    double worst = 0, largest = 0;
    for (size_t i = 0; i < sum.size(); ++i) {
        worst = std::max(worst, double(std::abs(accumulated[i] - sum[i])));
        largest = std::max(largest, double(std::abs(sum[i])));
    }
    ASSERT_GT(largest, 1e-2);
    EXPECT_LE(worst, 2e-3 * largest + 1e-4);
}

TEST_F(Proj_Gpu, OneIterationLeavesTheChainsWhereTheyWere) {
    const Handle pressure0 = chain_handles(ctx->textures[static_cast<size_t>(T::Pressure)])[0];
    const Handle pressure1 = chain_handles(ctx->textures[static_cast<size_t>(T::Pressure)])[1];
    const Handle accumulate = handle(T::Pressure_Accumulate);
    upload_velocity(mixed_field);
    do_projection(*ctx);
    std::span<const Handle> now = chain_handles(ctx->textures[static_cast<size_t>(T::Pressure)]);
    EXPECT_EQ(now[0], pressure0);
    EXPECT_EQ(now[1], pressure1);
    EXPECT_EQ(handle(T::Pressure_Accumulate), accumulate);
}

TEST_F(Proj_Gpu, RecipeLevelScopesAlwaysBalance) {
    // Blocks that end below the top level, or step to a finer level first,
    // must leave exactly the debug groups that were open before them.
    namespace qp = quorvax_profiler;
    qp::Null_Gpu gpu;
    qp::init(qp::flag_bit(qp::DEBUG_GROUPS), qp::null_backend(gpu));
    const char* blocks[] = {
        "Projection:\n0 Corner 1 1.2\n1 Corner 1 1.2\n2 Corner 2 1.2\n",
        "Projection:\n1 Corner 1 1.2\n0 Corner 1 1.2\n",
        "Projection:\n0 Corner 1 0.5\n1 Vertex 1 1.5\n0 Vertex 1 0.5\n1 Corner 1 0.5\n",
        "Projection:\n4 Corner 1 1.2\n5 Corner 1 1.2\n6 Corner 1 1.2\n5 Corner 1 1.2\n",
    };
    testing::internal::CaptureStdout();
    for (const char* text : blocks) {
        const Projection_Recipe recipe = parse_projection_iterations(text);
        ASSERT_EQ(recipe.size(), 1u) << text;
        {
            BEGIN_OPENGL_BLOCK("Multigrid");
            do_multigrid_recipe(*ctx, recipe[0]);
            EXPECT_EQ(gpu.debug_groups, std::vector<std::string>{"Multigrid"}) << text;
        }
        EXPECT_TRUE(gpu.debug_groups.empty()) << text;
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_GT(gpu.debug_groups_pushed, 20u);
    qp::fini();
}

}  // namespace projection_gpu_test
}  // namespace
}  // namespace pyrelith_simulator
