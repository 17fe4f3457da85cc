// The advection pass on the GPU: back-tracing against exact shifts and a CPU
// reference of the cubic resampler in both of its tap frames (relative to the
// work group, from the traced texture coordinate), collider extrapolation,
// chain rotations and scope labels.

#include "gpu_fixture.hpp"

#include "pyrelith_simulator/solver/advection.hpp"

#include "quorvax_profiler/profiler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace pyrelith_simulator {
namespace {
namespace advection_gpu_test {

using T = Texture_Name;
using Field = std::vector<f32x4>;

size_t at(int x, int y, int z, int s) { return static_cast<size_t>(x + s * (y + s * z)); }

struct Advect_Gpu : pyr_test::Simulator_Test {
    int n = 32;  // simulation grid
    int up = 1;  // upscale factor of Advection_Upscaled
    std::vector<T> made;

    void make(T name, Internal_Texture_Format f, int size, bool linear, Texture_Addressing_Mode a, int count) {
        ctx->textures[static_cast<size_t>(name)] =
            make_texture_chain(name, f, size, size, size, linear, a, false, static_cast<Swap_Chain_Size>(count));
        made.push_back(name);
    }

    // The chains the pass touches, with the formats the context gives them;
    // three textures per rotating chain so that rotation counts up to 2 show.
    void make_chains(int grid, Upscaler_Setting upscaling) {
        using F = Internal_Texture_Format;
        using A = Texture_Addressing_Mode;
        n = grid;
        up = upscale_factor_int(upscaling);
        make(T::Velocity, F::RGBA16F, n, true, A::Clamp, 3);
        make(T::Advection, F::RGBA16F, n, true, A::Border, 3);
        make(T::Advection_Upscaled, F::RGBA16F, n * up, true, A::Border, 3);
        make(T::Collision0, F::R8UI, n, false, A::Clamp, 1);
        make(T::Workgroup_Mask_8, F::R32UI, (n + 7) / 8, false, A::Clamp, 1);
        make(T::Extra_Divergence, F::R16F, n, true, A::Clamp, 1);
        make(T::Vector_Field, F::RGBA32F, 1, true, A::Border, 1);
        for (T t : animation_sdf_velocity_textures) make(t, F::RGBA16F, 8, true, A::Clamp, 1);
        for (T t : animation_mask_textures) make(t, F::RGBA8, 8, true, A::Border, 1);
        std::vector<uint8_t> open(static_cast<size_t>(n * n * n), 255);
        set_collision(open);

        Simulation_Context& s = ctx->sim_ctx;
        s.upscaling = upscaling;
        s.fast_upscaler = false;
        s.voxel_size = 1.0f;
        s.collision_fudge = 1.0f;
        s.simulation_mode = Simulation_Mode::Combustion;
        s.advection_uniforms.sim.num_voxels = {n, n, n};
        s.advection_uniforms.sim.dt = 0.01f;  // a velocity of 1 moves content one voxel
        // Without an injection tier the pass is advection alone.
        s.uniforms_distance_ops_max_depth = 22;
    }

    void TearDown() override {
        for (T t : made) delete_texture_chain(&ctx->textures[static_cast<size_t>(t)]);
        Simulator_Test::TearDown();
    }

    GLuint handle(T name, int64_t offset = 0) {
        return static_cast<GLuint>(chain_handle_at(ctx->textures[static_cast<size_t>(name)], offset));
    }
    int size_of(T name) { return ctx->textures[static_cast<size_t>(name)].size[0]; }

    // Uploads floats (stored as half floats) and returns what the texture holds.
    Field put(T name, const Field& f) {
        int s = size_of(name);
        glTextureSubImage3D(handle(name), 0, 0, 0, 0, s, s, s, GL_RGBA, GL_FLOAT, f.data());
        return get(name);
    }
    Field get(T name) {
        int s = size_of(name);
        Field out(static_cast<size_t>(s * s * s));
        glGetTextureImage(handle(name), 0, GL_RGBA, GL_FLOAT, static_cast<GLsizei>(out.size() * sizeof(f32x4)),
                          out.data());
        return out;
    }
    void set_collision(const std::vector<uint8_t>& c) {
        glTextureSubImage3D(handle(T::Collision0), 0, 0, 0, 0, n, n, n, GL_RED_INTEGER, GL_UNSIGNED_BYTE, c.data());
    }
    void set_block_mask(const std::vector<uint32_t>& m) {
        int b = n / 8;
        glTextureSubImage3D(handle(T::Workgroup_Mask_8), 0, 0, 0, 0, b, b, b, GL_RED_INTEGER, GL_UNSIGNED_INT,
                            m.data());
    }
    void set_modes(Advection_Mode voxel, Advection_Mode velocity, Advection_Accuracy order) {
        ctx->sim_ctx.voxel_advection_mode = voxel;
        ctx->sim_ctx.velocity_advection_mode = velocity;
        ctx->sim_ctx.advection_accuracy = order;
    }
    Field uniform_velocity(f32x3 v) {
        return Field(static_cast<size_t>(n * n * n), f32x4{v[0], v[1], v[2], 0.0f});
    }

    // Velocity with gentle work groups (x below n / 2) beside fast ones, so
    // that both tap frames are taken, and random data on both grids.
    struct Mixed_Flow {
        Field velocity, data, upscaled;
    };
    Mixed_Flow mixed_flow(unsigned seed, float lowest, float highest) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f), value(lowest, highest);
        Mixed_Flow f{Field(static_cast<size_t>(n * n * n)), Field(static_cast<size_t>(n * n * n)),
                     Field(static_cast<size_t>(n * up * n * up * n * up))};
        for (int z = 0; z < n; ++z)
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x) {
                    const float speed = x < n / 2 ? 1.5f : 8.0f;
                    f.velocity[at(x, y, z, n)] = {speed * unit(rng), 1.5f * unit(rng), 1.5f * unit(rng), 0};
                }
        for (auto& d : f.data) d = {value(rng), value(rng), value(rng), value(rng)};
        for (auto& d : f.upscaled) d = {value(rng), value(rng), value(rng), value(rng)};
        return f;
    }
    // One pass over the flow: velocity, data and upscaled data afterwards.
    std::array<Field, 3> advect(const Mixed_Flow& f) {
        put(T::Velocity, f.velocity);
        put(T::Advection, f.data);
        put(T::Advection_Upscaled, f.upscaled);
        do_advect(*ctx, 0.0f);
        return std::array{get(T::Velocity), get(T::Advection), get(T::Advection_Upscaled)};
    }
};

// A smooth blob in every channel (different heights so that channels stay
// apart), centred at c voxels, radius about r voxels.
Field blob(int s, double c, double r) {
    Field f(static_cast<size_t>(s * s * s));
    for (int z = 0; z < s; ++z)
        for (int y = 0; y < s; ++y)
            for (int x = 0; x < s; ++x) {
                double d2 = (x - c) * (x - c) + (y - c) * (y - c) + (z - c) * (z - c);
                auto g = static_cast<float>(std::exp(-d2 / (r * r)));
                f[at(x, y, z, s)] = {g, 2 * g, 0.5f * g, 0.25f * g};
            }
    return f;
}

struct Mode_Case {
    Advection_Mode voxel, velocity;
    Advection_Accuracy order;
};
std::vector<Mode_Case> all_modes() {
    std::vector<Mode_Case> v;
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b)
            for (int o = 0; o < 3; ++o)
                v.push_back({static_cast<Advection_Mode>(a), static_cast<Advection_Mode>(b),
                             static_cast<Advection_Accuracy>(o)});
    return v;
}
std::string describe(const Mode_Case& m) {
    return std::string(program_type_name(advection_program(m.voxel, m.velocity, m.order)));
}

// A still field keeps its data: the linear variants exactly, the cubic ones
// exactly too except that negative values are raised to 0 in the cubic
// channels (smoke and flames).
TEST_F(Advect_Gpu, ZeroVelocityReproducesTheData) {
    make_chains(32, Upscaler_Setting::None);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> value(-0.5f, 2.0f);
    Field data(static_cast<size_t>(n * n * n));
    for (auto& d : data) d = {value(rng), value(rng), value(rng), value(rng)};
    for (const Mode_Case& m : all_modes()) {
        SCOPED_TRACE(describe(m));
        set_modes(m.voxel, m.velocity, m.order);
        const Field in = put(T::Advection, data);
        put(T::Velocity, uniform_velocity({0, 0, 0}));
        do_advect(*ctx, 0.0f);
        const Field out = get(T::Advection);
        const Field vel = get(T::Velocity);
        size_t bad = 0;
        for (size_t k = 0; k < in.size(); ++k) {
            f32x4 expect = in[k];
            if (m.voxel == Advection_Mode::Cubic) {
                expect[0] = std::max(expect[0], 0.0f);
                expect[3] = std::max(expect[3], 0.0f);
            }
            if (out[k] != expect || vel[k] != f32x4{0, 0, 0, 0}) ++bad;
        }
        EXPECT_EQ(bad, 0u);
    }
}

// One voxel per step moves content by exactly one voxel in every variant;
// the velocity field itself stays uniform inside the grid.
TEST_F(Advect_Gpu, OneVoxelPerStepShiftsExactly) {
    make_chains(32, Upscaler_Setting::None);
    const Field start = blob(n, 14.0, 3.0);
    for (const Mode_Case& m : all_modes()) {
        SCOPED_TRACE(describe(m));
        set_modes(m.voxel, m.velocity, m.order);
        const Field in = put(T::Advection, start);
        put(T::Velocity, uniform_velocity({1, 0, -1}));
        do_advect(*ctx, 0.0f);
        const Field out = get(T::Advection);
        const Field vel = get(T::Velocity);
        float worst = 0, worst_velocity = 0;
        for (int z = 0; z < n; ++z)
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x) {
                    f32x4 expect{};
                    if (x >= 1 && z + 1 < n) expect = in[at(x - 1, y, z + 1, n)];
                    for (size_t c = 0; c < 4; ++c)
                        worst = std::max(worst, std::abs(out[at(x, y, z, n)][c] - expect[c]));
                    if (x >= 1 && z + 1 < n) {
                        const f32x4& v = vel[at(x, y, z, n)];
                        worst_velocity = std::max({worst_velocity, std::abs(v[0] - 1), std::abs(v[1]),
                                                   std::abs(v[2] + 1), std::abs(v[3])});
                    }
                }
        EXPECT_EQ(worst, 0.0f);
        EXPECT_EQ(worst_velocity, 0.0f);
    }
}

// Half a voxel per step: the blob's centroid moves by half a voxel and its
// mass is kept (the blob stays clear of the borders).
TEST_F(Advect_Gpu, HalfVoxelKeepsCentroidAndMass) {
    make_chains(32, Upscaler_Setting::None);
    const Field start = blob(n, 15.5, 3.0);
    for (const Mode_Case& m : all_modes()) {
        SCOPED_TRACE(describe(m));
        set_modes(m.voxel, m.velocity, m.order);
        const Field in = put(T::Advection, start);
        put(T::Velocity, uniform_velocity({0.5f, 0, 0}));
        do_advect(*ctx, 0.0f);
        const Field out = get(T::Advection);
        for (size_t c = 0; c < 4; ++c) {
            double mass_in = 0, mass_out = 0, moment_in = 0, moment_out = 0;
            for (int z = 0; z < n; ++z)
                for (int y = 0; y < n; ++y)
                    for (int x = 0; x < n; ++x) {
                        mass_in += in[at(x, y, z, n)][c];
                        mass_out += out[at(x, y, z, n)][c];
                        moment_in += x * double(in[at(x, y, z, n)][c]);
                        moment_out += x * double(out[at(x, y, z, n)][c]);
                    }
            EXPECT_NEAR(mass_out / mass_in, 1.0, 1e-3) << "channel " << c;
            EXPECT_NEAR(moment_out / mass_out - moment_in / mass_in, 0.5, 0.01) << "channel " << c;
        }
    }
}

// ---- CPU reference of the cubic variant (first order, no upscaling) -----

struct Reference {
    const Field& velocity;
    const Field& data;
    int n;
    bool limit_velocity, limit_voxels;

    static std::array<double, 4> weights(double t) {
        return {-t * (t - 1) * (t - 2) / 6, (t - 2) * (t - 1) * (t + 1) / 2, -(t - 2) * t * (t + 1) / 2,
                (t - 1) * t * (t + 1) / 6};
    }
    f32x4 tap(const Field& f, int x, int y, int z, bool clamp) const {
        if (clamp) {
            x = std::clamp(x, 0, n - 1), y = std::clamp(y, 0, n - 1), z = std::clamp(z, 0, n - 1);
        } else if (x < 0 || y < 0 || z < 0 || x >= n || y >= n || z >= n) {
            return {};
        }
        return f[at(x, y, z, n)];
    }
    // Cubic value and the range of the 8 inner taps at texel coordinate q.
    void cubic(const Field& f, const std::array<double, 3>& q, bool clamp, std::array<double, 4>& out,
               std::array<double, 4>& lo, std::array<double, 4>& hi) const {
        int s[3];
        std::array<double, 4> w[3];
        for (int a = 0; a < 3; ++a) {
            s[a] = static_cast<int>(std::floor(q[a]));
            w[a] = weights(q[a] - s[a]);
        }
        out = {}, lo = {1e30, 1e30, 1e30, 1e30}, hi = {-1e30, -1e30, -1e30, -1e30};
        for (int z = 0; z < 4; ++z)
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x) {
                    f32x4 v = tap(f, s[0] + x - 1, s[1] + y - 1, s[2] + z - 1, clamp);
                    bool inner = x >= 1 && x <= 2 && y >= 1 && y <= 2 && z >= 1 && z <= 2;
                    for (size_t c = 0; c < 4; ++c) {
                        out[c] += w[0][x] * w[1][y] * w[2][z] * v[c];
                        if (inner) lo[c] = std::min(lo[c], double(v[c])), hi[c] = std::max(hi[c], double(v[c]));
                    }
                }
    }
    double trilinear(const Field& f, const std::array<double, 3>& q, size_t c) const {
        int s[3];
        double t[3];
        for (int a = 0; a < 3; ++a) s[a] = static_cast<int>(std::floor(q[a])), t[a] = q[a] - s[a];
        double r = 0;
        for (int z = 0; z < 2; ++z)
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 2; ++x)
                    r += (x ? t[0] : 1 - t[0]) * (y ? t[1] : 1 - t[1]) * (z ? t[2] : 1 - t[2]) *
                         tap(f, s[0] + x, s[1] + y, s[2] + z, false)[c];
        return r;
    }
    double out_of_bounds(const std::array<double, 3>& p) const {
        double q[3], len = 0, mx = -1e30;
        for (int a = 0; a < 3; ++a) {
            q[a] = n * (std::abs(p[a] - 0.5) - 0.5) + 0.5;
            len += std::max(q[a], 0.0) * std::max(q[a], 0.0);
            mx = std::max(mx, q[a]);
        }
        double d = std::sqrt(len) + std::min(mx, 0.0);
        double c = std::clamp((d - 3.5) / -3.5, 0.0, 1.0);
        return c * c * (3 - 2 * c);
    }
    // New velocity and voxel data of voxel (x, y, z); dt * 100 = 1.
    void at_voxel(int x, int y, int z, f32x4& v_out, f32x4& d_out) const {
        const f32x4& v = velocity[at(x, y, z, n)];
        std::array<double, 3> q{x - double(v[0]), y - double(v[1]), z - double(v[2])};
        std::array<double, 3> p{(q[0] + 0.5) / n, (q[1] + 0.5) / n, (q[2] + 0.5) / n};
        std::array<double, 4> c, lo, hi;
        cubic(velocity, q, true, c, lo, hi);
        double f = out_of_bounds(p);
        for (size_t a = 0; a < 3; ++a)
            v_out[a] = static_cast<float>((limit_velocity ? std::clamp(c[a], lo[a], hi[a]) : c[a]) * f);
        v_out[3] = 0;
        cubic(data, q, false, c, lo, hi);
        for (size_t a : {size_t(0), size_t(3)})
            d_out[a] = static_cast<float>(limit_voxels ? std::clamp(c[a], 0.0, std::max(hi[a], 0.0))
                                                       : std::max(c[a], 0.0));
        d_out[1] = static_cast<float>(trilinear(data, q, 1));
        d_out[2] = static_cast<float>(trilinear(data, q, 2));
    }
};

// How many work groups place their taps relative to the group's origin (a
// traced region of at most 4092 texels).
int groups_on_the_fast_path(const Field& velocity, int n) {
    int fast = 0;
    for (int gz = 0; gz < n; gz += 8)
        for (int gy = 0; gy < n; gy += 8)
            for (int gx = 0; gx < n; gx += 8) {
                int lo[3] = {10000, 10000, 10000}, hi[3] = {-10000, -10000, -10000};
                for (int z = 0; z < 8; ++z)
                    for (int y = 0; y < 8; ++y)
                        for (int x = 0; x < 8; ++x) {
                            const f32x4& v = velocity[at(gx + x, gy + y, gz + z, n)];
                            int local[3] = {x, y, z};
                            for (int a = 0; a < 3; ++a) {
                                int s = static_cast<int>(std::floor(local[a] - double(v[a])));
                                lo[a] = std::min(lo[a], s), hi[a] = std::max(hi[a], s);
                            }
                        }
                int texels = 1;
                for (int a = 0; a < 3; ++a) texels *= hi[a] - lo[a] + 4;
                fast += texels <= 4092;
            }
    return fast;
}

// The cubic variant matches a CPU reference whether a work group places its
// taps relative to its origin (a gentle flow) or from the traced texture
// coordinate (a flow too fast for its region), with and without limiting.
TEST_F(Advect_Gpu, CubicTapFramesMatchTheReference) {
    GLint invocations = 0;
    glGetIntegerv(GL_MAX_COMPUTE_WORK_GROUP_INVOCATIONS, &invocations);
    ASSERT_GE(invocations, 512);
    make_chains(32, Upscaler_Setting::None);
    set_modes(Advection_Mode::Cubic, Advection_Mode::Cubic, Advection_Accuracy::First_Order);
    const int groups = (n / 8) * (n / 8) * (n / 8);
    struct Case {
        float speed_x;  // largest velocity along x, in voxels per step
        bool limit;
        bool fast;      // every group in its own frame, else none
    };
    const Case cases[] = {{1.5f, false, true}, {1.5f, true, true}, {8.0f, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "speed " << c.speed_x << " limit " << c.limit);
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f), value(0.0f, 1.0f);
        Field velocity(static_cast<size_t>(n * n * n)), data(velocity.size());
        for (auto& v : velocity) v = {c.speed_x * unit(rng), 1.5f * unit(rng), 1.5f * unit(rng), 0};
        for (auto& d : data) d = {value(rng), value(rng), value(rng), value(rng)};
        velocity = put(T::Velocity, velocity);
        data = put(T::Advection, data);
        ASSERT_EQ(groups_on_the_fast_path(velocity, n), c.fast ? groups : 0);
        ctx->sim_ctx.voxel_limiting = ctx->sim_ctx.velocity_limiting = c.limit;

        do_advect(*ctx, 0.0f);
        const Field out = get(T::Advection);
        const Field vel = get(T::Velocity);
        const Reference ref{velocity, data, n, c.limit, c.limit};
        float worst_v = 0, worst_d = 0;
        for (int z = 0; z < n; ++z)
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x) {
                    f32x4 rv, rd;
                    ref.at_voxel(x, y, z, rv, rd);
                    for (size_t a = 0; a < 4; ++a) {
                        // Half-float storage: relative 2^-11 plus filtering error.
                        worst_v = std::max(worst_v, std::abs(vel[at(x, y, z, n)][a] - rv[a]) /
                                                        (1.0f + std::abs(rv[a])));
                        worst_d = std::max(worst_d, std::abs(out[at(x, y, z, n)][a] - rd[a]) /
                                                        (1.0f + std::abs(rd[a])));
                    }
                }
        EXPECT_LT(worst_v, 1.5e-3f);
        EXPECT_LT(worst_d, 1.5e-3f);
    }
}

// Flows so fast that a work group's traced region spans thousands of texels
// on every axis: its texel count overflows 32 bits (18,004^3 wraps to a
// negative number, 2048^3 to 0), which must not pass for a small region.
// Every group places its taps from the traced coordinate and, like the
// reference, finds the grid far behind: no data and no velocity.
TEST_F(Advect_Gpu, CubicTracesThousandsOfVoxelsAwayLeaveTheGroupFrame) {
    make_chains(16, Upscaler_Setting::None);
    const float speeds[] = {
        60000.0f,  // traces clamped at 9000 voxels either way: 18,004 texels per axis
        1018.5f,   // starts from -1019 to 1025 per axis: 2048 texels
    };
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    Field data(static_cast<size_t>(n * n * n));
    for (auto& d : data) d = {value(rng), value(rng), value(rng), value(rng)};
    for (float speed : speeds) {
        for (const Mode_Case& m : all_modes()) {
            if (m.voxel != Advection_Mode::Cubic && m.velocity != Advection_Mode::Cubic) continue;
            SCOPED_TRACE(testing::Message() << describe(m) << " speed " << speed);
            set_modes(m.voxel, m.velocity, m.order);
            // Neighbours move in opposite directions along every axis.
            Field velocity(data.size());
            for (int z = 0; z < n; ++z)
                for (int y = 0; y < n; ++y)
                    for (int x = 0; x < n; ++x)
                        velocity[at(x, y, z, n)] = {x % 2 ? -speed : speed, y % 2 ? -speed : speed,
                                                    z % 2 ? -speed : speed, 0};
            velocity = put(T::Velocity, velocity);
            const Field in = put(T::Advection, data);
            do_advect(*ctx, 0.0f);
            const Field out = get(T::Advection);
            const Field vel = get(T::Velocity);
            float worst_v = 0, worst_d = 0;
            for (size_t k = 0; k < out.size(); ++k)
                for (size_t a = 0; a < 4; ++a) {
                    worst_v = std::max(worst_v, std::isfinite(vel[k][a]) ? std::abs(vel[k][a]) : INFINITY);
                    worst_d = std::max(worst_d, std::isfinite(out[k][a]) ? std::abs(out[k][a]) : INFINITY);
                }
            EXPECT_EQ(worst_v, 0.0f);
            EXPECT_EQ(worst_d, 0.0f);
        }
    }
}

// The trace-bounds pass gives every work group the range of its voxels' tap
// starts (six minima: x, y, z, -x, -y, -z), counting only the voxels inside
// the grid, on a grid that ends inside its last work group on every axis.
// Velocities in quarter voxels make every trace and its floor exact.
TEST_F(Advect_Gpu, TraceBoundsCoverEachGroupsVoxelsInsideTheGrid) {
    make_chains(20, Upscaler_Setting::None);
    set_modes(Advection_Mode::Cubic, Advection_Mode::Cubic, Advection_Accuracy::First_Order);
    std::mt19937 rng(13);
    std::uniform_int_distribution<int> quarters(-12, 12);
    Field velocity(static_cast<size_t>(n * n * n));
    for (auto& v : velocity)
        v = {0.25f * static_cast<float>(quarters(rng)), 0.25f * static_cast<float>(quarters(rng)),
             0.25f * static_cast<float>(quarters(rng)), 0};
    put(T::Velocity, velocity);
    put(T::Advection, Field(velocity.size(), f32x4{}));
    do_advect(*ctx, 0.0f);

    const int g = (n + 7) / 8;
    std::vector<int32_t> bounds(static_cast<size_t>(6 * g * g * g));
    glGetNamedBufferSubData(ctx->sim_ctx.ssbo_advect_group_bounds, 0,
                            static_cast<GLsizeiptr>(bounds.size() * sizeof(int32_t)), bounds.data());
    for (int gz = 0; gz < g; ++gz)
        for (int gy = 0; gy < g; ++gy)
            for (int gx = 0; gx < g; ++gx) {
                std::array<int32_t, 6> expect;
                expect.fill(std::numeric_limits<int32_t>::max());
                for (int z = gz * 8; z < std::min(n, gz * 8 + 8); ++z)
                    for (int y = gy * 8; y < std::min(n, gy * 8 + 8); ++y)
                        for (int x = gx * 8; x < std::min(n, gx * 8 + 8); ++x) {
                            const f32x4& v = velocity[at(x, y, z, n)];
                            const int local[3] = {x - gx * 8, y - gy * 8, z - gz * 8};
                            for (size_t a = 0; a < 3; ++a) {
                                const auto start = static_cast<int32_t>(std::floor(local[a] - v[a]));
                                expect[a] = std::min(expect[a], start);
                                expect[a + 3] = std::min(expect[a + 3], -start);
                            }
                        }
                const size_t k = static_cast<size_t>(6 * (gx + g * (gy + g * gz)));
                for (size_t a = 0; a < 6; ++a)
                    EXPECT_EQ(bounds[k + a], expect[a]) << "group " << gx << " " << gy << " " << gz << " word " << a;
            }
}

// The cubic variants learn each work group's tap frame from a buffer of
// trace bounds that holds a slab of work-group layers at a time. Advected in
// one-layer slabs, a flow with gentle and fast groups side by side (both
// frames) gives the bits of one slab over the whole grid, on the simulation
// grid and the upscaled one.
TEST_F(Advect_Gpu, CubicAdvectionInSlabsMatchesOneSlab) {
    make_chains(32, Upscaler_Setting::X2);
    set_modes(Advection_Mode::Cubic, Advection_Mode::Cubic, Advection_Accuracy::Second_Order);
    const Mixed_Flow flow = mixed_flow(3, 0.0f, 1.0f);
    const int groups = (n / 8) * (n / 8) * (n / 8);
    const int fast = groups_on_the_fast_path(put(T::Velocity, flow.velocity), n);
    ASSERT_GT(fast, 0);
    ASSERT_LT(fast, groups);

    auto run = [&](int64_t buffer_bytes) {
        ctx->options.max_buffer_bytes = buffer_bytes;
        return advect(flow);
    };
    const auto whole = run(0);
    // One layer of work groups: 4 x 4 on the grid, 8 x 8 upscaled, 24 bytes each.
    const auto layers = run(24 * 4 * 4);
    for (size_t f = 0; f < whole.size(); ++f)
        for (size_t k = 0; k < whole[f].size(); ++k) ASSERT_EQ(layers[f][k], whole[f][k]) << "field " << f << " " << k;
}

// The combustion variants of the programs with cubic voxel resampling write
// exactly the bits of the programs they stand for: on the simulation grid and
// the upscaled one, with either velocity mode and every trace order, with
// limiting and without, on grids that end inside their last work groups, with
// gentle and fast groups side by side (both tap frames) and data below 0.
TEST_F(Advect_Gpu, CombustionVariantsWriteTheFullProgramsBits) {
    make_chains(20, Upscaler_Setting::X2);
    ASSERT_EQ(ctx->sim_ctx.simulation_mode, Simulation_Mode::Combustion);
    const Mixed_Flow flow = mixed_flow(17, -0.5f, 2.0f);
    for (const Mode_Case& m : all_modes()) {
        if (m.voxel != Advection_Mode::Cubic) continue;
        // Limiting on for the first and fourth order.
        const bool limit = m.order != Advection_Accuracy::Second_Order;
        {
            SCOPED_TRACE(testing::Message() << describe(m) << " limit " << limit);
            set_modes(m.voxel, m.velocity, m.order);
            ctx->sim_ctx.voxel_limiting = ctx->sim_ctx.velocity_limiting = limit;
            const auto variant = advect(flow);
            // The full programs run in the variants' places.
            std::vector<std::pair<Program_Type, Program_Type>> swapped;
            for (const Program_Type p : {advection_program(m.voxel, m.velocity, m.order),
                                         advection_program_upscaled(m.voxel, m.velocity, m.order)}) {
                const Program_Type v = advection_program_for_mode(p, Simulation_Mode::Combustion);
                ASSERT_NE(v, p);
                use_program(*ctx, p);
                use_program(*ctx, v);
                std::swap(ctx->programs[static_cast<size_t>(p)], ctx->programs[static_cast<size_t>(v)]);
                swapped.emplace_back(p, v);
            }
            const auto full = advect(flow);
            for (const auto& [p, v] : swapped)
                std::swap(ctx->programs[static_cast<size_t>(p)], ctx->programs[static_cast<size_t>(v)]);
            for (size_t f = 0; f < full.size(); ++f)
                ASSERT_EQ(std::memcmp(variant[f].data(), full[f].data(), full[f].size() * sizeof(f32x4)), 0)
                    << "field " << f;
        }
    }
}

// A velocity that is not a finite number (a NaN voxel, or a value past the
// half-float range stored as infinity) is not carried on: every variant
// writes finite velocity and data, and voxels whose trace stays clear of the
// poisoned ones shift as usual.
TEST_F(Advect_Gpu, NonFiniteVelocityIsNotCarriedOn) {
    make_chains(32, Upscaler_Setting::None);
    const Field start = blob(n, 14.0, 3.0);
    Field velocity = uniform_velocity({1, 0, -1});
    velocity[at(20, 20, 20, n)] = {NAN, 0, 0, 0};
    velocity[at(8, 20, 20, n)] = {INFINITY, -INFINITY, 0, 0};
    for (const Mode_Case& m : all_modes()) {
        SCOPED_TRACE(describe(m));
        set_modes(m.voxel, m.velocity, m.order);
        const Field in = put(T::Advection, start);
        put(T::Velocity, velocity);
        do_advect(*ctx, 0.0f);
        const Field out = get(T::Advection);
        const Field vel = get(T::Velocity);
        size_t not_finite = 0;
        float worst = 0;
        for (int z = 0; z < n; ++z)
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x) {
                    for (size_t c = 0; c < 4; ++c)
                        not_finite += !std::isfinite(out[at(x, y, z, n)][c]) + !std::isfinite(vel[at(x, y, z, n)][c]);
                    // Far from both poisoned voxels (cubic taps and the
                    // higher-order traces reach a few voxels).
                    if (y > 12 || x < 1 || z + 1 >= n) continue;
                    const f32x4 expect = in[at(x - 1, y, z + 1, n)];
                    for (size_t c = 0; c < 4; ++c) worst = std::max(worst, std::abs(out[at(x, y, z, n)][c] - expect[c]));
                }
        EXPECT_EQ(not_finite, 0u);
        EXPECT_EQ(worst, 0.0f);
    }
}

// The collider extrapolation on the CPU: in the blocks `blocks` marks (one
// entry per 8^3 block of the simulation grid), a voxel of the s^3 data grid
// whose simulation voxel (v / up) is not fully open takes the sum of its open
// neighbours over 27 (fudge 0) or over their number (1); the rest is kept.
// Counts the voxels filled.
Field extrapolated(const Field& in, const std::vector<uint8_t>& open, const std::vector<uint32_t>& blocks, int s,
                   int up, float fudge, int* filled) {
    const int n = s / up;
    auto is_open = [&](int x, int y, int z) { return open[at(x / up, y / up, z / up, n)] == 255; };
    Field out = in;
    *filled = 0;
    for (int z = 0; z < s; ++z)
        for (int y = 0; y < s; ++y)
            for (int x = 0; x < s; ++x) {
                if (blocks[at(x / up / 8, y / up / 8, z / up / 8, n / 8)] == 0 || is_open(x, y, z)) continue;
                std::array<double, 4> sum{};
                double w = 0;
                for (int dz = -1; dz <= 1; ++dz)
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx) {
                            int a = x + dx, b = y + dy, c = z + dz;
                            if (a < 0 || b < 0 || c < 0 || a >= s || b >= s || c >= s || !is_open(a, b, c)) continue;
                            w += 1;
                            for (size_t k = 0; k < 4; ++k) sum[k] += in[at(a, b, c, s)][k];
                        }
                const double div = fudge == 0 ? 27.0 : std::max(0.001, w);
                for (size_t k = 0; k < 4; ++k) out[at(x, y, z, s)][k] = static_cast<float>(sum[k] / div);
                ++*filled;
            }
    return out;
}

float worst_difference(const Field& a, const Field& b) {
    float worst = 0;
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t k = 0; k < 4; ++k) worst = std::max(worst, std::abs(a[i][k] - b[i][k]));
    return worst;
}

Field random_field(size_t count, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    Field data(count);
    for (auto& d : data) d = {value(rng), value(rng), value(rng), value(rng)};
    return data;
}

// Voxels touching a collider take the sum of their open neighbours, divided
// by 27 ("u_fudge" 0) or by the number of open neighbours (1). Blocks the
// 8^3 mask marks free and fully open voxels keep their data.
TEST_F(Advect_Gpu, ExtrapolationFillsColliderVoxels) {
    make_chains(32, Upscaler_Setting::None);
    set_modes(Advection_Mode::Linear, Advection_Mode::Linear, Advection_Accuracy::First_Order);
    std::vector<uint8_t> open(static_cast<size_t>(n * n * n), 255);
    for (int z = 10; z <= 12; ++z)
        for (int y = 10; y <= 12; ++y)
            for (int x = 10; x <= 12; ++x) open[at(x, y, z, n)] = 0;
    open[at(0, 0, 0, n)] = 0x0f;    // at the grid's corner: outside neighbours are closed
    open[at(26, 26, 26, n)] = 0;    // in a block the mask marks free: kept
    set_collision(open);
    std::vector<uint32_t> blocks(static_cast<size_t>((n / 8) * (n / 8) * (n / 8)), 0);
    blocks[at(1, 1, 1, n / 8)] = 1;
    blocks[at(0, 0, 0, n / 8)] = 1;
    set_block_mask(blocks);
    const Field data = random_field(static_cast<size_t>(n * n * n), 3);

    for (float fudge : {0.0f, 1.0f}) {
        SCOPED_TRACE(fudge);
        ctx->sim_ctx.collision_fudge = fudge;
        const Field in = put(T::Advection, data);
        put(T::Velocity, uniform_velocity({0, 0, 0}));
        do_advect(*ctx, 0.0f);
        int filled = 0;
        const Field expect = extrapolated(in, open, blocks, n, 1, fudge, &filled);
        EXPECT_EQ(filled, 28);
        EXPECT_LT(worst_difference(get(T::Advection), expect), 1e-3f);
    }
    // The centre of the closed cube has no open neighbour: 0 either way.
    EXPECT_EQ(get(T::Advection)[at(11, 11, 11, n)], (f32x4{0, 0, 0, 0}));
}

// Thousands of marked blocks (the upscaled grid at four times 32^3, every
// block marked) run as several rows of listed work groups; the marks of the
// simulation grid's blocks cover the upscaled blocks inside them, and a
// second step lists the blocks anew (here none).
TEST_F(Advect_Gpu, ExtrapolationListsEveryMarkedBlock) {
    make_chains(32, Upscaler_Setting::X4);
    set_modes(Advection_Mode::Linear, Advection_Mode::Linear, Advection_Accuracy::First_Order);
    ctx->sim_ctx.fast_upscaler = true;
    ctx->sim_ctx.collision_fudge = 1.0f;
    std::vector<uint8_t> open(static_cast<size_t>(n * n * n), 255);
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                if ((x * 7 + y * 13 + z * 5) % 23 == 0) open[at(x, y, z, n)] = static_cast<uint8_t>(x % 2 ? 0 : 0x3c);
    set_collision(open);
    const int s = n * up;
    const Field in = put(T::Advection_Upscaled, random_field(static_cast<size_t>(s * s * s), 5));
    put(T::Velocity, uniform_velocity({0, 0, 0}));
    for (bool marked : {true, false}) {
        SCOPED_TRACE(marked);
        const std::vector<uint32_t> blocks(static_cast<size_t>((n / 8) * (n / 8) * (n / 8)), marked ? 1u : 0u);
        set_block_mask(blocks);
        if (!marked) put(T::Advection_Upscaled, in);
        do_advect(*ctx, 0.0f);
        int filled = 0;
        const Field expect = extrapolated(in, open, blocks, s, up, 1.0f, &filled);
        EXPECT_EQ(filled > 0, marked);
        EXPECT_LT(worst_difference(get(T::Advection_Upscaled), expect), 1e-3f);
    }
}

// Velocity and the data turn once (the extrapolation works in place), the
// upscaled data not at all with the fast upscaler (extrapolation only) and
// once without; with the fast upscaler the upscaled extrapolation reads the
// simulation grid's masks.
TEST_F(Advect_Gpu, ChainRotationsAndUpscaledPasses) {
    make_chains(16, Upscaler_Setting::X2);
    set_modes(Advection_Mode::Linear, Advection_Mode::Linear, Advection_Accuracy::First_Order);
    struct Case {
        Upscaler_Setting upscaling;
        bool fast_upscaler;
        int64_t depth;
        int64_t upscaled_turns;
    };
    const Case cases[] = {{Upscaler_Setting::None, false, 0, 0},
                          {Upscaler_Setting::X2, false, 0, 1},
                          {Upscaler_Setting::X2, true, 0, 0},
                          {Upscaler_Setting::X2, false, 22, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.upscaling) << " fast " << c.fast_upscaler << " depth " << c.depth);
        ctx->sim_ctx.upscaling = c.upscaling;
        ctx->sim_ctx.fast_upscaler = c.fast_upscaler;
        ctx->sim_ctx.uniforms_distance_ops_max_depth = c.depth;
        auto index = [&](T t) { return ctx->textures[static_cast<size_t>(t)].current_index; };
        const int64_t v0 = index(T::Velocity), a0 = index(T::Advection), u0 = index(T::Advection_Upscaled);
        do_advect(*ctx, 0.0f);
        EXPECT_EQ((index(T::Velocity) - v0 + 3) % 3, 1);
        EXPECT_EQ((index(T::Advection) - a0 + 3) % 3, 1);
        EXPECT_EQ((index(T::Advection_Upscaled) - u0 + 3) % 3, c.upscaled_turns);
    }

    // Upscaled extrapolation: sim voxel (5,5,5) closed covers upscaled voxels
    // 10..11; each of those has 8 closed neighbours out of 27.
    ctx->sim_ctx.upscaling = Upscaler_Setting::X2;
    ctx->sim_ctx.fast_upscaler = true;
    ctx->sim_ctx.uniforms_distance_ops_max_depth = 22;
    ctx->sim_ctx.collision_fudge = 0.0f;
    std::vector<uint8_t> open(static_cast<size_t>(n * n * n), 255);
    open[at(5, 5, 5, n)] = 0;
    set_collision(open);
    std::vector<uint32_t> blocks(static_cast<size_t>(8), 0);
    blocks[0] = 1;
    set_block_mask(blocks);
    const int s = n * up;
    put(T::Advection_Upscaled, Field(static_cast<size_t>(s * s * s), f32x4{1, 1, 1, 1}));
    put(T::Velocity, uniform_velocity({0, 0, 0}));
    do_advect(*ctx, 0.0f);
    const Field out = get(T::Advection_Upscaled);
    int filled = 0;
    for (int z = 0; z < s; ++z)
        for (int y = 0; y < s; ++y)
            for (int x = 0; x < s; ++x) {
                bool closed = x / 2 == 5 && y / 2 == 5 && z / 2 == 5;
                float expect = closed ? 19.0f / 27.0f : 1.0f;
                EXPECT_NEAR(out[at(x, y, z, s)][0], expect, 1e-3f) << x << " " << y << " " << z;
                filled += closed;
            }
    EXPECT_EQ(filled, 8);
}

// With upscaling on, the upscaled data moves by the upscale factor times the
// simulation-grid displacement.
TEST_F(Advect_Gpu, UpscaledDataShiftsByTheFactor) {
    make_chains(16, Upscaler_Setting::X2);
    const int s = n * up;
    const Field start = blob(s, 14.0, 4.0);
    for (const Mode_Case& m : {Mode_Case{Advection_Mode::Linear, Advection_Mode::Linear, Advection_Accuracy::First_Order},
                               Mode_Case{Advection_Mode::Cubic, Advection_Mode::Cubic, Advection_Accuracy::Fourth_Order},
                               Mode_Case{Advection_Mode::Cubic, Advection_Mode::Linear, Advection_Accuracy::Second_Order}}) {
        SCOPED_TRACE(describe(m));
        set_modes(m.voxel, m.velocity, m.order);
        const Field in = put(T::Advection_Upscaled, start);
        put(T::Velocity, uniform_velocity({0, 1, 0}));
        do_advect(*ctx, 0.0f);
        const Field out = get(T::Advection_Upscaled);
        float worst = 0;
        for (int z = 0; z < s; ++z)
            for (int y = 0; y < s; ++y)
                for (int x = 0; x < s; ++x) {
                    f32x4 expect = y >= 2 ? in[at(x, y - 2, z, s)] : f32x4{};
                    for (size_t c = 0; c < 4; ++c)
                        worst = std::max(worst, std::abs(out[at(x, y, z, s)][c] - expect[c]));
                }
        EXPECT_LT(worst, 1e-3f);
    }
}

// A step whose emitter stacks are too deep for any injection program leaves
// no extra divergence behind from an earlier step.
TEST_F(Advect_Gpu, SkippedInjectionClearsExtraDivergence) {
    make_chains(16, Upscaler_Setting::None);
    std::vector<float> half(static_cast<size_t>(n * n * n), 0.5f);
    glTextureSubImage3D(handle(T::Extra_Divergence), 0, 0, 0, 0, n, n, n, GL_RED, GL_FLOAT, half.data());
    ctx->sim_ctx.uniforms_distance_ops_max_depth = 22;
    do_advect(*ctx, 0.0f);
    std::vector<float> out(half.size(), 1.0f);
    glGetTextureImage(handle(T::Extra_Divergence), 0, GL_RED, GL_FLOAT, static_cast<GLsizei>(out.size() * 4),
                      out.data());
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }));
}

// The pass's profiling scopes, nested as the frame profiler shows them.
TEST_F(Advect_Gpu, ScopeLabels) {
    namespace qp = quorvax_profiler;
    make_chains(16, Upscaler_Setting::X2);
    qp::Null_Gpu gpu;
    qp::init(qp::flag_bit(qp::RECORDING), qp::null_backend(gpu));
    auto scopes = [&] {
        const uint32_t active = qp::g_table.active.load();
        const uint32_t before = qp::g_table.counter.load() & ~qp::counter_buffer_bit;
        do_advect(*ctx, 0.0f);
        const uint32_t after = qp::g_table.counter.load() & ~qp::counter_buffer_bit;
        std::string s;
        for (uint32_t k = before; k < after; ++k) {
            const qp::Event& e = qp::g_table.events[active][k];
            if (e.kind == qp::Event_Kind::Begin_OpenGL_Block) s += std::string(e.name()) + "{";
            if (e.kind == qp::Event_Kind::End_OpenGL_Block) s += "}";
        }
        return s;
    };
    ctx->sim_ctx.uniforms_distance_ops_max_depth = 0;
    EXPECT_EQ(scopes(),
              "Sim: Advection{Extrapolate Collider Voxel Data{}Extrapolate UpscaledCollider Voxel Data{}"
              "Sim: Only Advection{Sim: Advect Only Forwards{}Sim: Only Advect Upscale{}}"
              "Sim: Non Advection{Sim: Non Advect Forwards{Inject Beyond Emitters' Reach{}}Sim: Non Advect Upscale{}}}");
    ctx->sim_ctx.upscaling = Upscaler_Setting::None;
    ctx->sim_ctx.uniforms_distance_ops_max_depth = 22;
    EXPECT_EQ(scopes(),
              "Sim: Advection{Extrapolate Collider Voxel Data{}"
              "Sim: Only Advection{Sim: Advect Only Forwards{}}Sim: Non Advection{}}");
    qp::fini();
}

}  // namespace advection_gpu_test
}  // namespace
}  // namespace pyrelith_simulator
