// Vorticity confinement and vorticles on llvmpipe, checked against small CPU
// references of the same discrete operators.

#include "vort_test_volumes.hpp"

#include "pyrelith_simulator/solver/vorticity.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace pyrelith_simulator {
namespace {
namespace vorticity_gpu_test {

using pyr_test::Vec4;
using pyr_test::Volume;
using N = Texture_Name;

// Runs the vorticity step, the vorticle pool and the glyph drawing on the GPU and compares what
// they leave in textures and buffers with double-precision formulas evaluated here. A test builds
// a Volume, puts it in the Velocity chain, sets strengths in ctx->sim_ctx, calls do_vorticity and
// downloads the result. curl_at feeds fine_confinement, while vorticle_velocity covers the
// injected swirl. Vort supplies the grid, neutral settings and pool, and Vort_Render adds a small
// render target. The pool must be reset or written before a step with vorticles active. Several
// tests also demand a minimum effect, so a step that does nothing fails.
struct V3 {
    double x = 0, y = 0, z = 0;
    V3 operator+(V3 o) const { return {x + o.x, y + o.y, z + o.z}; }
    V3 operator-(V3 o) const { return {x - o.x, y - o.y, z - o.z}; }
    V3 operator*(double s) const { return {x * s, y * s, z * s}; }
    double dot(V3 o) const { return x * o.x + y * o.y + z * o.z; }
    V3 cross(V3 o) const { return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x}; }
    double length() const { return std::sqrt(dot(*this)); }
};
V3 xyz(const Vec4& t) { return {t[0], t[1], t[2]}; }

// The curl by 2 x 2 x 2 differencing over the cell ending at i; 0 on the low faces.
V3 curl_at(const Volume& u, int x, int y, int z) {
    // The cell reaches back to x - 1, y - 1 and z - 1, which do not exist on a low face.
    if (x == 0 || y == 0 || z == 0) return {};
    V3 dx, dy, dz;
    for (int c = 0; c < 2; ++c)
        for (int b = 0; b < 2; ++b)
            for (int a = 0; a < 2; ++a) {
                // The corners run from i - 1 to i, so the result belongs to the point half a voxel
                // below i on each axis. fine_confinement relies on this offset.
                const V3 v = xyz(u.at(x - 1 + a, y - 1 + b, z - 1 + c));
                dx = dx + v * (a ? 1.0 : -1.0);
                dy = dy + v * (b ? 1.0 : -1.0);
                dz = dz + v * (c ? 1.0 : -1.0);
            }
    // Each difference sums four corner pairs, so a quarter gives the mean slope. With u.y = x the
    // pairs add up to 4, dx.y becomes 1 and the curl is {0, 0, 1}.
    dx = dx * 0.25, dy = dy * 0.25, dz = dz * 0.25;
    return {dy.z - dz.y, dz.x - dx.z, dx.y - dy.x};
}

// The fine confinement velocity change at p for unit strength and mask; the
// ramp as the program receives it (beyond 1000: none).
V3 fine_confinement(const Volume& u, int x, int y, int z, double ramp) {
    const auto& n = u.n;
    // The outermost layer receives no confinement; MaskAndOuterLayerKeepTheirVelocity checks the
    // same rule on the GPU result.
    if (x == 0 || y == 0 || z == 0 || x == n[0] - 1 || y == n[1] - 1 || z == n[2] - 1) return {};
    V3 mean, grad;
    double mean_mag = 0;
    for (int c = 0; c < 2; ++c)
        for (int b = 0; b < 2; ++b)
            for (int a = 0; a < 2; ++a) {
                // Keeps the index within 1..n - 1, where curl_at has a whole cell behind it.
                auto clamp = [](int v, int hi) { return std::min(std::max(v, 1), hi - 1); };
                // The curls at x and x + 1 sit at x - 0.5 and x + 0.5, so the eight samples
                // surround the voxel and both their mean and their gradient are centred on it.
                const V3 w = curl_at(u, clamp(x + a, n[0]), clamp(y + b, n[1]), clamp(z + c, n[2]));
                const double m = w.length();
                mean = mean + w;
                mean_mag += m;
                // Differences the magnitude of the curl, not the curl itself: the gradient points
                // towards stronger swirl.
                grad = grad + V3{a ? m : -m, b ? m : -m, c ? m : -m};
            }
    mean = mean * 0.125;
    grad = grad * 0.25;
    // The small term keeps the division finite where the curl is uniform or zero; the direction
    // then comes out as zero.
    V3 dir = grad * (1.0 / (grad.length() + 1e-6));
    // Weak swirl is damped by the cube of its mean magnitude times the ramp, capped at 1. With
    // ramp 0.5 a mean magnitude of 1 gives 0.5 cubed, 0.125, and from 2 upwards the full strength
    // remains.
    if (ramp <= 1000) dir = dir * std::pow(std::min(mean_mag / 8 * ramp, 1.0), 3);
    return dir.cross(mean);
}

// Swirl around a circle of radius R about the z axis through c (a vortex ring).
Volume vortex_ring(std::array<int, 3> n, V3 c, double R, double sigma) {
    // The velocity lies in the plane through the z axis and the voxel. It turns around the
    // circle's core as (-dz, dr) and fades with a Gaussian of width sigma, so it is zero on the
    // core itself.
    Volume v(n);
    v.fill([&](int x, int y, int z) {
        const V3 p = V3{double(x), double(y), double(z)} - c;
        const double rho = std::hypot(p.x, p.y);
        const double dr = rho - R, dz = p.z;
        const double g = std::exp(-(dr * dr + dz * dz) / (sigma * sigma));
        const double ur = -dz * g, uz = dr * g;
        // On the z axis the radial direction is undefined, so it is taken as zero there instead of
        // dividing by zero.
        const double ex = rho > 0 ? p.x / rho : 0, ey = rho > 0 ? p.y / rho : 0;
        return Vec4{float(ur * ex), float(ur * ey), float(uz), 0};
    });
    return v;
}

// Fixture with the volumes, settings and vorticle buffer that do_vorticity works on. n must match
// the size of the current textures, since the tests loop over it and size their volumes by it.
struct Vort : pyr_test::Simulator_Test {
    std::array<int, 3> n{20, 20, 20};
    GLuint pool = 0;

    // Makes the chains and puts the settings back to neutral, so a test that wants another size
    // has to call this before it changes strengths, ranges or the ramp.
    void make_grid(std::array<int, 3> size) {
        n = size;
        pyr_test::make_volume_chain(*ctx, N::Velocity, n, Swap_Chain_Size::Double);
        // One coarse voxel stands for 4 x 4 x 4 fine ones. The division rounds down, so 37 x 29 x
        // 21 gives 9 x 7 x 5 and the remainder has no coarse voxel of its own.
        pyr_test::make_volume_chain(*ctx, N::Velocity_Coarse, {n[0] / 4, n[1] / 4, n[2] / 4}, Swap_Chain_Size::Double,
                                    Texture_Addressing_Mode::Border);
        pyr_test::make_volume_chain(*ctx, N::Advection, n, Swap_Chain_Size::Double, Texture_Addressing_Mode::Border);
        // Zero smoke and temperature lie well inside the wide ranges set below, so the mask leaves
        // the whole grid open.
        pyr_test::upload(*ctx, N::Advection, 0, Volume(n));
        Simulation_Context& s = ctx->sim_ctx;
        s.num_voxels = {n[0], n[1], n[2]};
        s.advection_uniforms.sim.dt = 1.0f / 60.0f;
        // The settings in the solver's units (fractions; the ramp as its
        // reciprocal).
        s.vorticity_constant = 1;  // mask 1 everywhere
        s.vorticity_temperature_range = {-1e6f, 1e6f};
        s.vorticity_smoke_range = {-1e4f, 1e4f};
        s.vorticity_ramp = INFINITY;  // no ramp
    }
    void SetUp() override {
        Simulator_Test::SetUp();
        make_grid(n);
        glCreateBuffers(1, &pool);
        // Reserves 512 records without initial contents. The 512 here, the pool size below and the
        // vectors in read_pool and the tests have to stay equal.
        glNamedBufferData(pool, 512 * sizeof(Vorticle), nullptr, GL_DYNAMIC_DRAW);
        ctx->sim_ctx.ssbo_vorticles = pool;
        ctx->sim_ctx.vorticles_pool_size = 512;
    }
    // GPU objects go first and the base last, because the chains are reached through ctx.
    void TearDown() override {
        glDeleteBuffers(1, &pool);
        for (auto& chain : ctx->textures)
            if (chain.current_handle != 0) delete_texture_chain(&chain);
        Simulator_Test::TearDown();
    }
    std::vector<Vorticle> read_pool() {
        std::vector<Vorticle> v(512);
        // The records are written by shaders; without the barrier the read below could return
        // older contents.
        glMemoryBarrier(GL_ALL_BARRIER_BITS);
        glGetNamedBufferSubData(pool, 0, static_cast<GLsizeiptr>(v.size() * sizeof(Vorticle)), v.data());
        return v;
    }
    void write_pool(const std::vector<Vorticle>& v) {
        // The buffer is not resized, so v may hold at most 512 records; a longer one makes GL
        // reject the whole write.
        glNamedBufferSubData(pool, 0, static_cast<GLsizeiptr>(v.size() * sizeof(Vorticle)), v.data());
    }
};

TEST_F(Vort, ConfinementStrengthensARingsSwirlAsTheReferenceDoes) {
    // Vorticity ramp settings: 0 switches the ramp off, 2 damps weak swirl.
    for (const float ramp_setting : {0.0f, 2.0f}) {
        SCOPED_TRACE(ramp_setting);
        // The reference gets a huge finite ramp for setting 0, which its test against 1000 reads
        // as no ramp, while the program gets 1 / 0, infinity. Setting 2 gives 0.5 to both.
        const double ramp = ramp_setting == 0 ? 1e30 : 1.0 / ramp_setting;
        // The reference starts from the volume that store returns, not from the double-precision
        // ring.
        const Volume u = pyr_test::store(*ctx, N::Velocity, 0, vortex_ring(n, {9.5, 9.5, 9.5}, 5, 2));
        ctx->sim_ctx.vorticity = 1;
        ctx->sim_ctx.vorticity_ramp = 1.0f / ramp_setting;
        do_vorticity(*ctx);
        const Volume out = pyr_test::download(*ctx, N::Velocity, 0);

        // A first pass finds the largest expected change, because the tolerance in the second pass
        // scales with it. At a largest change of 0.1 the allowed error is 0.002 + 0.002 = 0.004.
        double max_change = 0, along = 0, total = 0;
        for (int z = 0; z < n[2]; ++z)
            for (int y = 0; y < n[1]; ++y)
                for (int x = 0; x < n[0]; ++x)
                    max_change = std::max(max_change, fine_confinement(u, x, y, z, ramp).length());
        // Guards against an empty comparison: with hardly any expected change, a step that does
        // nothing would pass the bound below.
        ASSERT_GT(max_change, 0.01);
        for (int z = 0; z < n[2]; ++z)
            for (int y = 0; y < n[1]; ++y)
                for (int x = 0; x < n[0]; ++x) {
                    const V3 want = fine_confinement(u, x, y, z, ramp);
                    const V3 got = xyz(out.at(x, y, z)) - xyz(u.at(x, y, z));
                    // Half-float vorticity in shared memory and half-float storage.
                    ASSERT_LT((got - want).length(), 0.02 * max_change + 2e-3) << x << " " << y << " " << z;
                    ASSERT_EQ(out.at(x, y, z)[3], 0.0f);
                    // along / total is the cosine between change and velocity, weighted by their
                    // lengths. The limit of 0.5 below corresponds to 60 degrees.
                    along += got.dot(xyz(u.at(x, y, z)));
                    total += got.length() * xyz(u.at(x, y, z)).length();
                }
        // The change points along the existing swirl.
        EXPECT_GT(along, 0.5 * total);
    }
}

TEST_F(Vort, ConfinementAddsNoNetMomentumToASymmetricVortex) {
    // With 16 voxels per side the axis at 7.5 is the exact middle of 0..15, so each voxel has a
    // mirror partner whose change should cancel its own.
    make_grid({16, 16, 16});
    Volume tube(n);
    tube.fill([](int x, int y, int) {
        const double dx = x - 7.5, dy = y - 7.5, g = std::exp(-(dx * dx + dy * dy) / 6.25);
        return Vec4{float(-dy * g), float(dx * g), 0, 0};
    });
    const Volume u = pyr_test::store(*ctx, N::Velocity, 0, tube);
    ctx->sim_ctx.vorticity = 1;
    do_vorticity(*ctx);
    const Volume out = pyr_test::download(*ctx, N::Velocity, 0);
    V3 net;
    double magnitude = 0;
    for (size_t i = 0; i < u.texels.size(); ++i) {
        const V3 d = xyz(out.texels[i]) - xyz(u.texels[i]);
        // net adds the changes as vectors and magnitude adds their lengths; a balanced force
        // leaves the first tiny against the second.
        net = net + d;
        magnitude += d.length();
    }
    // The limit below is relative, so it means something only if there was a real change.
    ASSERT_GT(magnitude, 1.0);
    EXPECT_LT(net.length(), 1e-3 * magnitude);
}

TEST_F(Vort, MaskAndOuterLayerKeepTheirVelocity) {
    const Volume u = pyr_test::store(*ctx, N::Velocity, 0, vortex_ring(n, {9.5, 9.5, 9.5}, 5, 2));
    // Smoke 0.5 on the low x half; the smoke range (in percent) admits only up to 0.3.
    Volume smoke(n);
    // The mask edge at x = 10 cuts through the middle of the ring, so there is swirl on both sides
    // of it.
    smoke.fill([](int x, int, int) { return Vec4{x < 10 ? 0.5f : 0.0f, 0, 0, 0}; });
    pyr_test::upload(*ctx, N::Advection, 0, smoke);
    Simulation_Context& s = ctx->sim_ctx;
    s.vorticity = 1;
    s.vorticity_constant = 100;
    s.vorticity_smoke_range = {0, 30 * 0.01f};
    do_vorticity(*ctx);
    const Volume out = pyr_test::download(*ctx, N::Velocity, 0);
    bool changed = false;
    for (int z = 0; z < n[2]; ++z)
        for (int y = 0; y < n[1]; ++y)
            for (int x = 0; x < n[0]; ++x) {
                const bool outer = x == 0 || y == 0 || z == 0 || x == n[0] - 1 || y == n[1] - 1 || z == n[2] - 1;
                if (x < 10 || outer) {
                    // Compared exactly, not within a tolerance: an excluded voxel has to keep its
                    // stored value. The fourth component is not compared here.
                    for (int c = 0; c < 3; ++c) ASSERT_EQ(out.at(x, y, z)[c], u.at(x, y, z)[c]) << x << " " << y << " " << z;
                } else if ((xyz(out.at(x, y, z)) - xyz(u.at(x, y, z))).length() > 1e-3) {
                    // At least one open voxel must move, otherwise disabling the whole step would
                    // satisfy the test.
                    changed = true;
                }
            }
    EXPECT_TRUE(changed);
}

TEST_F(Vort, LargeScaleConfinementReducesByBlocks) {
    // A ring on a shear flow: block means that differ, and swirl at the coarse scale.
    Volume field = vortex_ring(n, {9.5, 9.5, 9.5}, 6, 3);
    // The callback reads the same volume that it fills, which works because each voxel depends on
    // its own old value alone.
    field.fill([&](int x, int y, int z) {
        Vec4 t = field.at(x, y, z);
        // The shear separates the blocks along y: the rows 0..3 average 0.05 * 1.5 = 0.075 and the
        // rows 4..7 average 0.275.
        t[0] += 0.05f * y;
        return t;
    });
    const Volume stored = pyr_test::store(*ctx, N::Velocity, 0, field);
    ctx->sim_ctx.large_vorticity = 1;  // the fine strength stays 0
    do_vorticity(*ctx);
    const Volume coarse = pyr_test::download(*ctx, N::Velocity_Coarse, 0);
    for (int z = 0; z < coarse.n[2]; ++z)
        for (int y = 0; y < coarse.n[1]; ++y)
            for (int x = 0; x < coarse.n[0]; ++x) {
                V3 mean;
                for (int c = 0; c < 4; ++c)
                    for (int b = 0; b < 4; ++b)
                        for (int a = 0; a < 4; ++a) mean = mean + xyz(stored.at(4 * x + a, 4 * y + b, 4 * z + c));
                // A block holds 4 * 4 * 4 = 64 voxels, and 20 divides by 4, so the blocks tile the
                // grid without a remainder.
                mean = mean * (1.0 / 64);
                ASSERT_LT((xyz(coarse.at(x, y, z)) - mean).length(), 0.01 * (1 + mean.length())) << x << y << z;
                EXPECT_EQ(coarse.at(x, y, z)[3], 0.0f);
            }
    // The coarse term alone moves interior voxels.
    const Volume out = pyr_test::download(*ctx, N::Velocity, 0);
    double change = 0;
    for (size_t i = 0; i < out.texels.size(); ++i) change += (xyz(out.texels[i]) - xyz(stored.texels[i])).length();
    EXPECT_GT(change, 1e-3);
}

// The column programs write the per-voxel programs' bits: both vorticity
// fields and the confined velocity, for each set of terms, with and without
// the ramp, on a grid that is no multiple of the work group or the column on
// any axis. Still air holds zeros of both signs (where an off term's zero
// decides the sign), the mask leaves some voxels alone (their w survives).
TEST_F(Vort, ColumnWalksWriteTheVoxelProgramsBits) {
    for (N name : {N::Velocity, N::Velocity_Coarse, N::Advection}) delete_texture_chain(&ctx->textures[size_t(name)]);
    make_grid({37, 29, 21});
    Volume field = vortex_ring(n, {20.5, 14.5, 10.5}, 6, 3);
    field.fill([&](int x, int y, int z) {
        Vec4 t = field.at(x, y, z);
        // Still air in the low x part mixes +0 and -0 in a different pattern per component. The
        // two compare equal as floats, so a wrong sign shows up only in the bits.
        if (x < 8) return Vec4{(x + y) % 2 ? -0.0f : 0.0f, (y + z) % 3 ? -0.0f : 0.0f, z % 2 ? -0.0f : 0.0f, 0.25f};
        return Vec4{t[0] + 0.05f * float(y), t[1], t[2], 0.25f};
    });
    Volume smoke(n);
    // Voxels with x + y above 50 carry smoke 0.5, outside the range up to 0.3 set below; the
    // others at 0.1 are inside it.
    smoke.fill([](int x, int y, int) { return Vec4{x + y > 50 ? 0.5f : 0.1f, 300.0f, 0, 0}; });
    struct Case {
        float vorticity, large, ramp;
    };
    // Fine term alone, coarse term alone, then both together, each without and with a ramp.
    const Case cases[] = {{100, 0, 0}, {60, 0, 2}, {0, 100, 0}, {0, 70, 0.5f}, {50, 80, 0}, {30, 90, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "vorticity " << c.vorticity << ", large " << c.large << ", ramp " << c.ramp);
        Simulation_Context& s = ctx->sim_ctx;
        s.vorticity = c.vorticity * 0.01f;
        s.large_vorticity = c.large * 0.01f;
        // Ramp 0 becomes infinity, the same value that make_grid sets for no ramp.
        s.vorticity_ramp = 1.0f / c.ramp;
        s.vorticity_smoke_range = {0, 30 * 0.01f};
        // Uploads both inputs afresh, because the step overwrites the velocity and the second walk
        // must start from the same state as the first.
        auto run = [&](Vorticity_Walk walk) {
            pyr_test::upload(*ctx, N::Velocity, 0, field);
            pyr_test::upload(*ctx, N::Advection, 0, smoke);
            do_vorticity(*ctx, walk);
            std::vector<uint32_t> bits;
            // Offset 1 is the other volume of a double chain, so intermediate fields are compared
            // along with the final velocity at offset 0.
            for (auto [name, offset] : {std::pair{N::Velocity, 0}, {N::Velocity, 1}, {N::Velocity_Coarse, 1}})
                for (const Vec4& t : pyr_test::download(*ctx, name, offset).texels)
                    for (float f : t) bits.push_back(std::bit_cast<uint32_t>(f));
            return bits;
        };
        const std::vector<uint32_t> voxel = run(Vorticity_Walk::Voxel), column = run(Vorticity_Walk::Column);
        ASSERT_EQ(voxel.size(), column.size());
        size_t differing = 0, first = 0;
        // The counter is raised only on a mismatch, so first keeps the earliest one. Four words
        // make a texel: word 10 is component 2 of texel 2.
        for (size_t i = 0; i < voxel.size(); ++i)
            if (voxel[i] != column[i] && differing++ == 0) first = i;
        EXPECT_EQ(differing, 0u) << "first at word " << first << ": " << voxel[first] << " against " << column[first];
    }
}

TEST_F(Vort, VorticlesRespawnAfterAReset) {
    Simulation_Context& s = ctx->sim_ctx;
    s.vorticles_active = true;
    s.vorticles_count = 100;
    s.vorticles_min_size = 2, s.vorticles_max_size = 4;
    s.vorticles_min_life = 1, s.vorticles_max_life = 2;
    s.vorticles_min_velocity = 1, s.vorticles_max_velocity = 1;
    s.vorticles_spawn_position_type = 0;  // fill the volume
    s.vorticles_spawn_rotation_type = 1;  // the shape's frame
    s.vorticles_damping = 1;
    pyr_test::upload(*ctx, N::Velocity, 0, Volume(n));

    init_vorticles(*ctx);
    for (const Vorticle& v : read_pool()) {
        // A reset record has run its full life (age 1) and has no size, which makes the next
        // update replace it.
        ASSERT_EQ(v.lifetime, -1.0f);
        ASSERT_EQ(v.current_lifetime, 1.0f);
        ASSERT_EQ(v.size, 0.0f);
    }

    // Checks the whole pool although vorticles_count is 100: spawning is not limited by the count.
    auto expect_fresh = [&](const std::vector<Vorticle>& pool) {
        for (size_t i = 0; i < pool.size(); ++i) {
            const Vorticle& v = pool[i];
            ASSERT_EQ(v.current_lifetime, 0.0f) << i;
            ASSERT_GE(v.lifetime, 1.0f) << i;
            ASSERT_LE(v.lifetime, 2.0f) << i;
            ASSERT_GE(v.size, 2.0f) << i;
            ASSERT_LE(v.size, 4.0f) << i;
            for (int c = 0; c < 3; ++c) {
                ASSERT_GE(v.position[c], 0.0f) << i;
                ASSERT_LE(v.position[c], float(n[c])) << i;
            }
            ASSERT_NEAR(std::hypot(v.rotation_axis[0], v.rotation_axis[1], v.rotation_axis[2]), 1.0, 1e-4) << i;
            // The configured speed of 1 is divided by the size, so larger vorticles turn more
            // slowly: size 2 gives 1 / 2.01, about 0.498.
            ASSERT_NEAR(v.rotation_velocity, 1.0 / (v.size + 0.01), 1e-5) << i;
        }
    };
    s.frameID = 7;
    do_vorticity(*ctx);
    const std::vector<Vorticle> first = read_pool();
    expect_fresh(first);

    // Live records age by one frame at 60 per second and stay in place in still
    // air; a record whose age is not a number is spawned anew.
    const float nan = std::nanf("");
    // Overwrites one field of record 3 and leaves its neighbours as the GPU wrote them.
    glNamedBufferSubData(pool, 3 * sizeof(Vorticle) + offsetof(Vorticle, current_lifetime), sizeof nan, &nan);
    do_vorticity(*ctx);
    const std::vector<Vorticle> aged = read_pool();
    EXPECT_EQ(aged[3].current_lifetime, 0.0f);
    for (size_t i = 0; i < aged.size(); ++i) {
        if (i == 3) continue;
        // The age is a fraction of the lifetime, so a record living 2 seconds gains 1 / 120 per
        // step. With lifetimes of at least 1 none of these can expire after a single step.
        ASSERT_NEAR(aged[i].current_lifetime, (1.0 / 60) / first[i].lifetime, 1e-6) << i;
        ASSERT_EQ(aged[i].position, first[i].position) << i;
    }

    // A reset empties the pool and the next update spawns every record anew,
    // from the frame's own random numbers.
    init_vorticles(*ctx);
    s.frameID = 8;
    do_vorticity(*ctx);
    const std::vector<Vorticle> again = read_pool();
    expect_fresh(again);
    size_t moved = 0;
    // Counts the records whose position differs from the first spawn; more than 500 of 512 allows
    // for a few chance matches.
    for (size_t i = 0; i < again.size(); ++i) moved += again[i].position != first[i].position;
    EXPECT_GT(moved, 500u);
}

// The velocity one vorticle adds at voxel g, as the injection computes it.
V3 vorticle_velocity(const Vorticle& v, double ramp, int x, int y, int z) {
    const V3 pos{v.position[0], v.position[1], v.position[2]};
    const V3 axis{v.rotation_axis[0], v.rotation_axis[1], v.rotation_axis[2]};
    // Voxel centres lie at half-integer positions here, unlike in vortex_ring, which places them
    // on whole numbers.
    const V3 offset = V3{x + 0.5, y + 0.5, z + 0.5} - pos;
    const double d = offset.length();
    if (d >= v.size) return {};
    // Falls from 1 at the centre to almost 0 at the rim; the 0.001 keeps the base above zero. For
    // size 5, distance 2.5 and ramp 1.5 this is about 0.5 to the power 1.5, or 0.35.
    const double weight = std::pow(1 - d / (v.size + 0.001), ramp);
    // Fades in over the first sixth of life and out over the last: age 0.1 gives 0.6, ages from
    // 1/6 to 5/6 give 1, and ages 0 and 1 give 0.
    const double life = std::clamp((0.5 - std::abs(v.current_lifetime - 0.5)) * 6, 0.0, 1.0);
    const double intensity = std::min(1.0, axis.length()) * life;
    // The small offsets keep the cross product from vanishing for a voxel on the axis, where the
    // normalisation below would divide by zero.
    V3 spin = (axis + V3{1e-4, 1e-4, 1e-4}).cross(offset + V3{1e-4, 1e-4, 1e-4});
    spin = spin * (1.0 / spin.length());
    // The push uses the axis unnormalised and intensity contains its length again, so an axis of
    // length 0.8 with push 0.5 gives 0.5 * 0.8 * 0.8 = 0.32 at full weight.
    return (axis * v.push_velocity + spin * v.rotation_velocity) * (intensity * weight);
}

TEST_F(Vort, VorticlesStirTheVelocityAroundThem) {
    Simulation_Context& s = ctx->sim_ctx;
    s.vorticles_active = true;
    s.vorticles_count = 2;
    s.vorticles_ramp = 1.5f;
    s.vorticles_damping = 1;  // keep the axis
    s.vorticles_advection = 0;
    Volume still(n);
    // The uniform wind shows that vorticles add to the existing velocity instead of replacing it.
    still.fill([](int, int, int) { return Vec4{0.25f, 0, 0, 0}; });
    pyr_test::upload(*ctx, N::Velocity, 0, still);

    // The filler records have size 0 and so reach no voxel.
    std::vector<Vorticle> pool(512, Vorticle{{0, 0, 0}, 0, {0, 0, 0}, 0, 1, 0.5f, 0, 0});
    // Two vorticles overlapping across a block boundary, and one beyond the count.
    pool[0] = Vorticle{{7.5f, 9.0f, 10.0f}, 5.0f, {0, 0, 0.8f}, 3.0f, 1e9f, 0.5f, 0, 0.5f};
    pool[1] = Vorticle{{11.0f, 9.0f, 10.0f}, 4.0f, {0.6f, 0, 0.8f}, -2.0f, 1e9f, 0.5f, 0, 0};
    // Its spin of 50 would break the tolerance clearly if the count of 2 were ignored.
    pool[2] = Vorticle{{10.0f, 10.0f, 10.0f}, 6.0f, {1, 0, 0}, 50.0f, 1e9f, 0.5f, 0, 0};
    write_pool(pool);
    do_vorticity(*ctx);
    const Volume out = pyr_test::download(*ctx, N::Velocity, 0);

    double max_change = 0;
    for (int z = 0; z < n[2]; ++z)
        for (int y = 0; y < n[1]; ++y)
            for (int x = 0; x < n[0]; ++x) {
                const V3 want = V3{0.25, 0, 0} + vorticle_velocity(pool[0], 1.5, x, y, z) +
                                vorticle_velocity(pool[1], 1.5, x, y, z);
                const V3 got = xyz(out.at(x, y, z));
                max_change = std::max(max_change, (want - V3{0.25, 0, 0}).length());
                ASSERT_LT((got - want).length(), 4e-3 * (1 + want.length())) << x << " " << y << " " << z;
            }
    EXPECT_GT(max_change, 0.5);
}

// Contributions of several hundred voxels per step keep their value: whole
// units of 256 and the remainder are summed apart.
TEST_F(Vort, StrongVorticlesAddTheirFullVelocity) {
    Simulation_Context& s = ctx->sim_ctx;
    s.vorticles_active = true;
    s.vorticles_count = 1;
    s.vorticles_ramp = 1;
    s.vorticles_damping = 1;
    pyr_test::upload(*ctx, N::Velocity, 0, Volume(n));
    std::vector<Vorticle> pool(512, Vorticle{{0, 0, 0}, 0, {0, 0, 0}, 0, 1, 0.5f, 0, 0});
    // Spin 900 and push -300 on an axis of length about 0.996 give close to 808 next to the
    // centre, well past one unit of 256, and the negative push brings in the opposite sign.
    pool[0] = Vorticle{{10, 10, 10}, 6.0f, {0.3f, 0, 0.95f}, 900.0f, 1e9f, 0.5f, 0, -300.0f};
    write_pool(pool);
    do_vorticity(*ctx);
    const Volume out = pyr_test::download(*ctx, N::Velocity, 0);
    double largest = 0;
    for (int z = 0; z < n[2]; ++z)
        for (int y = 0; y < n[1]; ++y)
            for (int x = 0; x < n[0]; ++x) {
                const V3 want = vorticle_velocity(pool[0], 1, x, y, z);
                // Makes sure that the reference really reaches large values, so the split sum is
                // exercised.
                largest = std::max(largest, want.length());
                ASSERT_LT((xyz(out.at(x, y, z)) - want).length(), 4e-3 * (1 + want.length()))
                    << x << " " << y << " " << z;
            }
    EXPECT_GT(largest, 400.0);
}

// The debug glyphs: an orthographic view down z onto a vorticle whose axis is
// z, so its disc faces the camera.
struct Vort_Render : Vort {
    // The view spans 64 world units, from -32 to 32, so one pixel covers one unit.
    static constexpr int side = 64;
    GLuint framebuffer = 0, depth = 0, vao = 0;

    void SetUp() override {
        Vort::SetUp();
        auto& opaque = ctx->textures[size_t(N::Render_Opaque)];
        opaque = make_texture_chain(N::Render_Opaque, Internal_Texture_Format::RGBA32F, side, side, 0, false,
                                    Texture_Addressing_Mode::Clamp, false, Swap_Chain_Size::Single);
        glCreateFramebuffers(1, &framebuffer);
        glCreateRenderbuffers(1, &depth);
        glNamedRenderbufferStorage(depth, GL_DEPTH_COMPONENT24, side, side);
        glCreateVertexArrays(1, &vao);
        ctx->framebuffer = framebuffer;
        ctx->depthbuffer = depth;
        ctx->vao = vao;
        Simulation_Context& s = ctx->sim_ctx;
        // With unit voxels and no grid offset a record's position is also its world position,
        // which at_world relies on.
        s.voxel_size = 1;
        s.num_voxels = {0, 0, 0};
        s.zero_position_in_units = {0, 0, 0};
        s.cam_pos = {0, 0, 100};
        // clip = world / 32 (depth flipped so nearer is smaller)
        s.pvm_mat = {1 / 32.f, 0, 0, 0, 0, 1 / 32.f, 0, 0, 0, 0, -1 / 256.f, 0, 0, 0, 0, 1};
        s.model_mat = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        std::vector<Vorticle> pool(512, Vorticle{});
        pool[0] = Vorticle{{0, 0, 0}, 16, {0, 0, 2}, 1, 1, 0.5f, 0, 0};
        pool[1] = Vorticle{{-20, 0, 0}, 8, {0, 0, 1}, 1, 1, 0.5f, 0, 0};
        write_pool(pool);
    }
    void TearDown() override {
        // Returns blending and depth testing to their GL default of off, whatever the drawing left
        // enabled.
        glDisable(GL_BLEND);
        glDisable(GL_DEPTH_TEST);
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteRenderbuffers(1, &depth);
        glDeleteVertexArrays(1, &vao);
        Vort::TearDown();
    }
    std::vector<Vec4> image() {
        std::vector<Vec4> px(side * side);
        glFinish();
        glGetTextureImage(static_cast<GLuint>(ctx->textures[size_t(N::Render_Opaque)].current_handle), 0, GL_RGBA,
                          GL_FLOAT, static_cast<GLsizei>(px.size() * sizeof(Vec4)), px.data());
        return px;
    }
    static Vec4 at_world(const std::vector<Vec4>& px, float x, float y) {
        // Maps -32..32 to pixels 0..64, so x and y must stay below 32. World (-20, 0) is column 12
        // of row 32, index 12 + 64 * 32 = 2060.
        const int i = static_cast<int>((x / 32 * 0.5f + 0.5f) * side), j = static_cast<int>((y / 32 * 0.5f + 0.5f) * side);
        return px[static_cast<size_t>(i + side * j)];
    }
};

TEST_F(Vort_Render, GlyphsShowOnlyTheCountedVorticles) {
    ctx->sim_ctx.vorticles_count = 1;
    // The flag tells the drawing whether the target was already cleared this frame; a false value
    // makes it clear first and set the flag.
    bool cleared = false;
    do_render_vorticles(*ctx, cleared);
    EXPECT_TRUE(cleared);
    std::vector<Vec4> px = image();
    // Pixel centres lie at half units, so (0.5, 0.5) samples a centre exactly.
    const Vec4 centre = at_world(px, 0.5f, 0.5f);
    EXPECT_FLOAT_EQ(centre[0], 4.0f);
    EXPECT_FLOAT_EQ(centre[1], 4.0f);  // the disc, not an axis strip
    EXPECT_GT(centre[3], 99.0f);       // distance from the camera in voxels
    EXPECT_LT(centre[3], 102.0f);
    EXPECT_EQ(at_world(px, -20, 0), (Vec4{0, 0, 0, 0}));  // record 1 is beyond the count
    // This corner is about 39.6 from the origin, outside the first glyph's size of 16, and shows
    // the clear colour.
    EXPECT_EQ(at_world(px, 28, 28), (Vec4{0, 0, 0, 0}));

    // With the count raised the second glyph appears; a target cleared
    // earlier this frame keeps what it holds.
    const Vec4 background{1, 2, 3, 4};
    glClearTexImage(static_cast<GLuint>(ctx->textures[size_t(N::Render_Opaque)].current_handle), 0, GL_RGBA,
                    GL_FLOAT, background.data());
    // The first draw left its depths behind; resetting them to the far value keeps them from
    // hiding the second draw.
    glClearNamedFramebufferfv(framebuffer, GL_DEPTH, 0, std::array<float, 1>{1.0f}.data());
    ctx->sim_ctx.vorticles_count = 2;
    do_render_vorticles(*ctx, cleared);
    px = image();
    EXPECT_FLOAT_EQ(at_world(px, -20.5f, 0.5f)[0], 4.0f);
    EXPECT_EQ(at_world(px, 28, 28), background);

    // No vorticles: all 512 instances are drawn and none shows.
    ctx->sim_ctx.vorticles_count = 0;
    // Clearing must happen again here, since the background and both glyphs are still in the
    // target.
    cleared = false;
    do_render_vorticles(*ctx, cleared);
    for (const Vec4& p : image()) ASSERT_EQ(p, (Vec4{0, 0, 0, 0}));
}

}  // namespace vorticity_gpu_test
}  // namespace
}  // namespace pyrelith_simulator
