/*
 * Runs the distance-field shader code on the GPU and compares what it returns with values worked
 * out by hand or by CPU versions of the same noise. A test uploads records with set_ops, plus
 * particles, a collider range or textures where needed, then calls run or run1 with a mode number
 * that picks the kernel routine. Modes 0 to 2 evaluate single primitives, modifiers and blends, 3,
 * 5 and 6 walk whole programs on a stack, and 7 to 9 sample noise. Results come back as two
 * four-component vectors, r0 and r1, whose meaning depends on the mode. Uploaded state stays until
 * it is replaced, so it has to be set before the run that reads it.
 */
#include "sdf_kernel_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <span>

namespace pyrelith_simulator {
namespace {
namespace sdf_gpu_test {

using pyr_test::bits_to_float;
using pyr_test::make_op;

// A record, a point and the distance expected there.
struct Distance_Case {
    // Only labels a failure; the record and the point decide the outcome.
    const char* what;
    Distance_Op op;
    std::array<float, 3> p;
    float expect;
};

// Adds a table check to the shared kernel fixture, for tests that only need one record and one
// distance per row.
struct SdfGpu : pyr_test::Sdf_Kernel_Test {
    // Evaluates each case's record alone, within tol (relative past 1).
    void check_distances(std::span<const Distance_Case> cases, float tol) {
        for (const auto& c : cases) {
            set_ops({c.op});
            auto r = run1(0, {c.p[0], c.p[1], c.p[2], 0});
            // Past 1 the tolerance scales with the expected value. At the 1e9 of an empty result,
            // 1e-4 allows an error of 1e5, where an absolute 1e-4 would be finer than a float can
            // hold.
            EXPECT_NEAR(r.r0[0], c.expect, tol * std::max(1.0f, std::abs(c.expect))) << c.what;
            // The second component is the weight of the shape. It is 1 for these records;
            // VoxelisedMeshes shows a mask lowering it to 0.25.
            EXPECT_EQ(r.r0[1], 1.0f) << c.what;
        }
    }
};

constexpr float s45 = 0.70710678f;  // sin and cos of 45 degrees: a quarter turn about z is (0, 0, s45, s45)

// Every primitive against distances worked out by hand: inside, outside,
// across edges and caps, with rotation and scale, and degenerate sizes.
TEST_F(SdfGpu, PrimitivesMatchTheirAnalyticDistances) {
    const float spiral_far = 7.0f;
    // Box sizes are full lengths: {4, 6, 8} reaches 2, 3 and 4 from the centre, so the corner case
    // is off by (3, 4, 0) and gives 5. A quarter turn about z swaps the x and y reach, and 5 - 3 =
    // 2. Scale multiplies the size: radius 3 at scale 2 gives 10 - 6 = 4. The cone has radius 1.5
    // at mid height, and its side leans by 1 in 6, so the distance at right angles is 1.5 * 6 /
    // sqrt(37) = 9 / sqrt(37).
    const Distance_Case cases[] = {
        {"sphere outside", make_op(0, {3}, {10, 10, 10}), {15, 10, 10}, 2},
        {"sphere centre", make_op(0, {3}, {10, 10, 10}), {10, 10, 10}, -3},
        {"sphere scaled", make_op(0, {3}, {0, 0, 0}, {0, 0, 0, 1}, 2), {10, 0, 0}, 4},
        {"box face", make_op(1, {4, 6, 8}), {5, 0, 0}, 3},
        {"box centre", make_op(1, {4, 6, 8}), {0, 0, 0}, -2},
        {"box corner", make_op(1, {4, 6, 8}), {5, 7, 4}, 5},
        {"box turned", make_op(1, {4, 6, 8}, {0, 0, 0}, {0, 0, s45, s45}), {5, 0, 0}, 2},
        {"box moved and turned", make_op(1, {4, 6, 8}, {10, 0, 0}, {0, 0, s45, s45}), {10, 6, 0}, 4},
        {"rounded box", make_op(2, {4, 4, 4, 0.5f}), {5, 0, 0}, 5 - (4 - 0.5f * std::sqrt(2.0f)) / 2 - 0.5f},
        {"capsule tip", make_op(3, {4, 1}), {0, 0, 5}, 2},
        {"capsule side", make_op(3, {4, 1}), {3, 0, 1}, 2},
        {"capsule of no length", make_op(3, {0, 1}), {0, 0, 3}, 2},
        {"torus ring", make_op(4, {4, 1}), {4, 0, 0}, -1},
        {"torus hole", make_op(4, {4, 1}), {0, 0, 0}, 3},
        {"torus above", make_op(4, {4, 1}), {4, 0, 3}, 2},
        {"cylinder side", make_op(5, {2, 3}), {5, 0, 0}, 3},
        {"cylinder cap", make_op(5, {2, 3}), {0, 0, 5}, 2},
        {"cylinder edge", make_op(5, {2, 3}), {5, 0, 7}, 5},
        {"cylinder inside", make_op(5, {2, 3}), {0, 0, 0}, -2},
        {"rounded cylinder", make_op(6, {2, 3, 0, 0.5f}), {5, 0, 0}, 3},
        {"open tube: hollow", make_op(7, {3, 4, 0, 1}), {0, 0, 0}, 2},
        {"open tube: wall", make_op(7, {3, 4, 0, 1}), {2.5f, 0, 0}, -0.5f},
        {"open tube: end open", make_op(7, {3, 4, 0, 1}), {0, 0, 3}, 2},
        {"capped tube: end closed", make_op(7, {3, 4, 3, 1}), {0, 0, 3}, -1},
        {"capped tube: hollow", make_op(7, {3, 4, 3, 1}), {0, 0, 0}, 1},
        {"tube capped at +z only", make_op(7, {3, 4, 2, 1}), {0, 0, -3.5f}, 2},
        {"cone above", make_op(8, {2, 1, 3}), {0, 0, 5}, 2},
        {"cone below", make_op(8, {2, 1, 3}), {0, 0, -5}, 2},
        {"cone inside", make_op(8, {2, 1, 3}), {0, 0, 0}, -9 / std::sqrt(37.0f)},
        {"cone of no height", make_op(8, {1, 1, 0}), {0, 0, 2}, 2},
        {"rounded cone bottom", make_op(9, {2, 1, 4}), {0, 0, -5}, 3},
        {"rounded cone top", make_op(9, {2, 1, 4}), {0, 0, 8}, 3},
        {"rounded cone, one sphere holds the other", make_op(9, {3, 1, 1}), {0, 0, -5}, 2},
        {"rounded cone of no height", make_op(9, {2, 1, 0}), {5, 0, 0}, 3},
        {"ellipsoid axis", make_op(10, {2, 3, 4}), {5, 0, 0}, 3},
        {"ellipsoid centre", make_op(10, {2, 3, 4}), {0, 0, 0}, -2},
        {"ellipsoid of zero radii", make_op(10, {0, 0, 0}), {0, 0, 0}, -1e-6f},
        {"hemisphere dome", make_op(11, {3}), {0, 0, 5}, 2},
        {"hemisphere flat side", make_op(11, {3}), {0, 0, -2}, 2},
        {"hemisphere inside", make_op(11, {3}), {0, 0, 1}, -1},
        {"spiral, quarter turn", make_op(12, {5, 1, 10, 0}), {5, 0, 2.5f}, -0.5f},
        {"spiral, three quarters", make_op(12, {5, 1, 10, 0}), {-5, 0, 7.5f}, -0.5f},
        {"spiral, second turn", make_op(12, {5, 2, 10, 0}), {5, 0, 6.25f}, -0.5f},
        {"spiral pinched", make_op(12, {5, 1, 10, 1}), {3.75f, 0, 2.5f}, -0.5f},
        {"spiral axis", make_op(12, {5, 1, 10, 0}), {0, 0, 0}, spiral_far},
        {"noise without octaves is its bias", make_op(15, {bits_to_float(1234), 2, 0.5f, 1, 2.5f}), {3, 4, 5}, 2.5f},
        {"burst cylinder", make_op(21, {2, 1}), {0, 0, 3}, 2},
        {"burst ring: wall", make_op(22, {4, 1, 1}), {3.5f, 0, 0}, -0.5f},
        {"burst ring: hole", make_op(22, {4, 1, 1}), {0, 0, 0}, 3},
        {"burst hollow sphere: shell", make_op(23, {4, 0, 1}), {3.5f, 0, 0}, -0.5f},
        {"burst hollow sphere: hollow", make_op(23, {4, 0, 1}), {0, 0, 0}, 3},
        {"burst spike", make_op(24, {4, 1}), {0, 0, 0.2f}, -1},
        {"an unknown code is nothing", make_op(18), {0, 0, 0}, 1e9f},
    };
    check_distances(cases, 1e-4f);
}

// Bursts push outwards from their centre inside the shape (a spike along its
// axis), rotated with the shape, and nothing outside.
TEST_F(SdfGpu, BurstsPushInsideOnly) {
    set_ops({make_op(20, {3, 0, 0, 0, 2}, {0, 0, 0}, {0, 0, s45, s45})});
    auto in = run1(0, {1, 0, 0, 0});
    EXPECT_NEAR(in.r0[0], -2, 1e-5);
    // The push is the speed of 2 times the offset over its length plus 1e-4, which keeps the
    // centre itself finite: 2 * 1 / 1.0001. It points along +x in spite of the record's quarter
    // turn, so the direction has been turned back out of the shape's own axes.
    EXPECT_NEAR(in.r1[0], 2 / 1.0001f, 1e-4);
    EXPECT_NEAR(in.r1[1], 0, 1e-4);
    auto out = run1(0, {5, 0, 0, 0});
    EXPECT_NEAR(out.r0[0], 2, 1e-5);
    // Compared exactly: outside the shape the push is zero, not merely small.
    EXPECT_EQ(out.r1, (std::array<float, 4>{0, 0, 0, 0}));

    // A spike turned a quarter about x points along -y.
    set_ops({make_op(24, {4, 1, 0, 0, 2}, {0, 0, 0}, {s45, 0, 0, s45})});
    auto spike = run1(0, {0, -1, 0, 0});
    EXPECT_LT(spike.r0[0], 0);
    EXPECT_NEAR(spike.r1[0], 0, 1e-5);
    // Full speed, without the 1.0001 seen for the sphere, because a spike pushes along its axis
    // and not along an offset from the centre.
    EXPECT_NEAR(spike.r1[1], -2, 1e-5);
    EXPECT_NEAR(spike.r1[2], 0, 1e-5);
}

// A traced sphere in an emission program covers the path from its previous
// position, minus the sphere it was at before: capsule for one radius, cone
// between two radii.
TEST_F(SdfGpu, TracedSpheresSweepTheirPath) {
    // The sphere moves from the origin to x = 10. The second parameter carries the kind of sweep
    // as raw integer bits (0 none, 1 cone, 2 capsule) and the third the radius at the previous
    // position, so both must be filled in for a sweep.
    auto traced = [](uint32_t word, float r, float previous_r) {
        auto op = make_op(0, {r, bits_to_float(word), previous_r}, {10, 0, 0});
        op.previous_pos = {0, 0, 0};
        return op;
    };
    // At the origin the capsule alone would give -1, but the sphere that was there before is cut
    // out, which turns the result into +1. Midway along the cone the radius is halfway between 1
    // and 2, hence -1.5.
    const Distance_Case cases[] = {
        {"still sphere", traced(0, 1, 1), {5, 0, 0}, 4},
        {"capsule sweep, midway", traced(2, 1, 1), {5, 0.5f, 0}, -0.5f},
        {"capsule sweep, previous sphere removed", traced(2, 1, 1), {0, 0, 0}, 1},
        {"capsule sweep, current sphere", traced(2, 1, 1), {10, 0, 0}, -1},
        {"cone sweep, midway radius", traced(1, 2, 1), {5, 0, 0}, -1.5f},
    };
    // Wider than for plain primitives. Measured at right angles to a side that widens by 1 in 10,
    // the cone's midway distance is 1.4925 instead of 1.5, and both are accepted.
    check_distances(cases, 0.02f);
}

// A noise shape sums rotated octaves of the 4-D value noise.
TEST_F(SdfGpu, NoiseShapeFollowsTheValueNoise) {
    const uint32_t seed = 77, octaves = 2;
    // The octave count sits in the top byte and the seed in the 24 bits below, passed as float
    // bits so that no conversion rounds them. The 1.5 and 0.25 return in the CPU loop as the first
    // amplitude and the bias.
    auto op = make_op(15, {bits_to_float((octaves << 24) | seed), 2, 0.5f, 1.5f, 0.25f, 0.5f});
    set_ops({op});
    const float time = 3;
    const std::array<float, 3> p{1.3f, -2.7f, 4.1f};
    auto r = run1(0, {p[0], p[1], p[2], 0}, 0, 0, {0, 0, 0}, time);
    // CPU: q = M q per octave, frequency x2, amplitude x0.5, phase -0.01.
    std::array<double, 3> q{p[0], p[1], p[2]};
    // Each row has length 1 (0.64 + 0.1296 + 0.2304 for the second), so turning the point never
    // changes its scale; only f does.
    const double m[3][3] = {{0, -0.8, -0.6}, {0.8, 0.36, -0.48}, {0.6, -0.48, 0.64}};  // rows
    double d = 0, a = 1.5, f = 1, phase = 1;
    for (uint32_t o = 0; o < octaves; ++o) {
        std::array<double, 3> n{};
        // The new point goes to n first because each row needs all three old coordinates. The turn
        // comes before the first sample and builds up over the octaves.
        for (int i = 0; i < 3; ++i) n[i] = m[i][0] * q[0] + m[i][1] * q[1] + m[i][2] * q[2];
        q = n;
        // The seed shifts the fourth coordinate together with time: 77 + 3 * 0.5 = 78.5 for the
        // first octave, and slightly less, 78.485, for the second.
        d += a * pyr_test::cpu_noise_in4D_out1D({float(f * q[0]), float(f * q[1]), float(f * q[2]),
                                                 float(seed + time * 0.5 * phase)});
        f *= 2;
        a *= 0.5;
        phase -= 0.01;
    }
    // The bias is added once, after the sum, and isn't scaled by any amplitude.
    EXPECT_NEAR(r.r0[0], d + 0.25, 1e-4);
}

// Particle shapes read the shared particle list in voxel space: spheres,
// capsules along the velocity, impacts; the speed they impart fades over one
// voxel outside each particle.
TEST_F(SdfGpu, ParticleShapes) {
    // Only the first particle has a velocity and an impact size. The second is larger but at rest,
    // so a nonzero speed in a result must come from the first.
    Particle_GPU a{}, b{};
    a.position = {5, 5, 5};
    a.size = 1;
    a.velocity = {1, 0, 0};
    a.rotational_speed = {0, 0, 0, 1};
    a.impact_position = {0, 0, 0};
    a.impact_size = 1;
    b.position = {10, 5, 5};
    b.size = 2;
    b.rotational_speed = {0, 0, 0, 1};
    set_particles({a, b});
    auto particles = [](int type, int first, int count) {
        auto op = make_op(type, {30, 0, 0, 0, 0, 0.5f, 2});
        // One word holds the range: the first particle in the upper 16 bits, the count in the
        // lower 16. A count above 65535 would spill into the start index.
        op.particles_info = (first << 16) + count;
        return op;
    };
    struct Case {
        const char* what;
        Distance_Op op;
        std::array<float, 3> p;
        float expect;
        float speed_x;
    };
    // The imparted speed of 0.5 is the particle's velocity of 1 times the 0.5 in the record. At x
    // = 3 a plain sphere would be 2 - 1 = 1 away; the capsule reaches that far back along the
    // velocity and gives -1. An empty range gives the same 1e9 as an empty program.
    const Case cases[] = {
        {"spheres", particles(13, 0, 2), {5, 5, 5}, -1, 0.5f},
        {"spheres, second only", particles(13, 1, 1), {5, 5, 5}, 3, 0},
        {"spheres, far", particles(13, 0, 2), {0, 5, 5}, 4, 0},
        {"capsules along the velocity", particles(14, 0, 2), {3, 5, 5}, -1, 0.5f},
        {"impacts of sized particles only", particles(17, 0, 2), {3, 0, 0}, 2, 0},
        {"no particles", particles(13, 0, 0), {0, 0, 0}, 1e9f, 0},
    };
    for (const auto& c : cases) {
        set_ops({c.op});
        auto r = run1(0, {c.p[0], c.p[1], c.p[2], 0});
        // Relative past 1, so that the 1e9 of the empty range can be compared too.
        EXPECT_NEAR(r.r0[0], c.expect, 1e-4f * std::max(1.0f, std::abs(c.expect))) << c.what;
        EXPECT_NEAR(r.r1[0], c.speed_x, 1e-5) << c.what;
    }
}

TEST_F(SdfGpu, ModifiersRewriteTheTopEntry) {
    // Mode 1 starts with v already on the stack, handed over in the fourth component of the point,
    // and returns the entry after the modifier has run.
    struct Case {
        const char* what;
        Distance_Op op;
        std::array<float, 3> p;
        float v;
        float expect;
    };
    const float f = 50 * 0.01f;
    // Invert negates before it offsets: -2 - 0.5 = -2.5. The burst element has radius 1 around x =
    // 10. At 10.5 the point is inside and its own distance, 0.5 - 1 = -0.5, replaces the 5; from
    // the origin it is outside and the 5 stays.
    const Case cases[] = {
        {"rounding", make_op(100, {1}), {0, 0, 0}, 2, 1},
        {"golf ball", make_op(101, {0, 50, 0.3f}), {1, 2, 3}, 2,
         2 + std::abs(std::sin(f * 1) * std::sin(f * 2) * std::sin(f * 3)) * 0.3f},
        {"invert", make_op(102, {0, 0, 0, 0.5f}), {0, 0, 0}, 2, -2.5f},
        {"shell", make_op(103, {0, 0, 0, 1, 0.5f}), {0, 0, 0}, 2, 0.5f},
        {"burst element inside", make_op(110, {1, 0, 0, 0, 3}, {10, 0, 0}), {10.5f, 0, 0}, 5, -0.5f},
        {"burst element outside", make_op(110, {1, 0, 0, 0, 3}, {10, 0, 0}), {0, 0, 0}, 5, 5},
    };
    for (const auto& c : cases) {
        set_ops({c.op});
        auto r = run1(1, {c.p[0], c.p[1], c.p[2], c.v});
        EXPECT_NEAR(r.r0[0], c.expect, 1e-5) << c.what;
    }
    set_ops({make_op(110, {1, 0, 0, 0, 3}, {10, 0, 0})});
    // The entry below is -4, deeper than the element's -0.5, yet the push must still appear: speed
    // 3 times 0.5 / (0.5 + 1e-4).
    EXPECT_NEAR(run1(1, {10.5f, 0, 0, -4}).r1[0], 3 * 0.5f / 0.5001f, 1e-4) << "inside speed kept under a deeper top";
}

// Every blend, including the smooth ones at zero smoothness, and which input
// supplies the shape.
TEST_F(SdfGpu, BlendsAndTheirWinners) {
    // Mode 2 takes the two inputs through the first two components of the point. The winner is 0
    // for the lower entry and 1 for the upper one, which is what the collider walk needs to know
    // whose motion to report.
    struct Case {
        const char* what;
        Distance_Op op;
        float lower, upper, expect;
        int winner;
    };
    // Smooth union with k = 2 subtracts (k - 0.5)^2 / (4k) = 2.25 / 8 from the smaller input, and
    // smooth intersection adds it to the larger. Subtraction fits max(lower, 3 + bias - upper): -2
    // and 4 give max(-2, -1) = -1, and a bias of 1 gives 0. Its smooth form with k = 1 adds 0.8^2
    // / 4 = 0.16. Add leaves the surface alone and shifts by up to half its strength, 4 / 2 = 2,
    // on either side. Morph at 0.25 between 0 and 4 gives 1.
    const Case cases[] = {
        {"union, lower wins", make_op(200), 1, 2, 1, 0},
        {"union, upper wins", make_op(200), 3, -1, -1, 1},
        {"smooth union", make_op(201, {2}), 1, 1.5f, 1 - 2.25f / 8, 0},
        {"smooth union, no smoothness", make_op(201, {0}), 1, 1, 1, 1},
        {"smooth union, negative smoothness", make_op(201, {-1}), 1, 1.5f, 1, 0},
        {"subtraction keeps", make_op(202), 1, 5, 1, 0},
        {"subtraction carves", make_op(202), -2, 4, -1, 0},
        {"subtraction with bias", make_op(202, {0, 0, 0, 1}), -2, 4, 0, 0},
        {"smooth subtraction, sharp", make_op(203, {0}), 1, 5, 1, 0},
        {"smooth subtraction", make_op(203, {1}), 0, 3.2f, 0.16f, 0},
        {"intersection, upper when lower is less", make_op(204), 1, 2, 2, 1},
        {"intersection, lower otherwise", make_op(204), 2, 1, 2, 0},
        {"smooth intersection", make_op(205, {2}), 1, 1.5f, 1.5f + 2.25f / 8, 1},
        {"smooth intersection, no smoothness", make_op(205, {0}), 1, 1.5f, 1.5f, 1},
        {"add at the surface", make_op(206, {2, 0, 4, 0}), 1, 0, 1, 1},
        {"add deep inside", make_op(206, {2, 0, 4, 0}), 1, -5, 3, 1},
        {"add with no range, inside", make_op(206, {0, 0, 4, 0}), 1, -1, 3, 1},
        {"add with no range, outside", make_op(206, {0, 0, 4, 0}), 1, 1, -1, 1},
        {"morph", make_op(207, {0, 0, 0, 0.25f}), 0, 4, 1, 0},
    };
    for (const auto& c : cases) {
        set_ops({c.op});
        auto r = run1(2, {c.lower, c.upper, 0, 0});
        // Zero and negative smoothness would enter a division, so each blend is checked for a
        // finite result as well.
        EXPECT_TRUE(std::isfinite(r.r0[0])) << c.what;
        EXPECT_NEAR(r.r0[0], c.expect, 1e-5) << c.what;
        EXPECT_EQ(r.r0[1], static_cast<float>(c.winner)) << c.what;
    }
}

// The walk over a range: primitives push, modifiers rewrite, blends combine,
// and the bottom entry is the answer; nothing at all is far outside. Both
// the mask walker and the force-mask walker run the same program.
TEST_F(SdfGpu, StackWalks) {
    // Radius 2 at the origin, radius 2 at x = 3 and radius 1 at y = 6: far enough apart that each
    // case has a clear winner.
    const auto a = make_op(0, {2});
    const auto b = make_op(0, {2}, {3, 0, 0});
    const auto c = make_op(0, {1}, {0, 6, 0});
    struct Case {
        const char* what;
        std::vector<Distance_Op> ops;
        int first, count;
        std::array<float, 3> p;
        float expect;
    };
    // In "three deep" the point is the centre of c: the union of b and c gives -1, and the
    // intersection with a, 4 away, gives 4. A blend that finds one entry and a modifier that finds
    // none leave the stack as it is. Ten pushes of the same sphere followed by two unions still
    // answer 3, so running out of stack must not disturb the bottom entry.
    const Case cases[] = {
        {"empty range", {a}, 0, 0, {0, 0, 0}, 1e9f},
        {"one primitive", {a}, 0, 1, {5, 0, 0}, 3},
        {"range inside a longer list", {a, b, make_op(200)}, 1, 1, {0, 0, 0}, 1},
        {"union", {a, b, make_op(200)}, 0, 3, {6, 0, 0}, 1},
        {"modifier on the top", {a, make_op(100, {1})}, 0, 2, {5, 0, 0}, 2},
        {"three deep", {a, b, c, make_op(200), make_op(204)}, 0, 5, {0, 6, 0}, 4},
        {"subtraction order", {a, b, make_op(202, {0, 0, 0, -3})}, 0, 3, {0, 0, 0}, -1},
        {"blend short of inputs", {a, make_op(200)}, 0, 2, {5, 0, 0}, 3},
        {"modifier on an empty stack", {make_op(100, {1}), a}, 0, 2, {5, 0, 0}, 3},
        {"more entries than the tier holds",
         {a, a, a, a, a, a, a, a, a, a, make_op(200), make_op(200)}, 0, 12, {5, 0, 0}, 3},
    };
    for (const auto& k : cases) {
        set_ops(k.ops);
        // Start and count pick the part of the list that is walked; records outside it have to
        // stay without effect.
        auto r = run1(3, {k.p[0], k.p[1], k.p[2], 0}, k.first, k.count);
        EXPECT_NEAR(r.r0[0], k.expect, 1e-5f * std::max(1.0f, k.expect)) << k.what;
        // The walkers' answers come back side by side and are compared exactly, since they run the
        // same program.
        EXPECT_EQ(r.r0[1], r.r0[0]) << k.what;
        EXPECT_EQ(r.r1[0], r.r0[0]) << k.what;
    }
}

// Voxelised meshes are read from their texture set without transformation:
// the distance less the emission thickness, the stored velocity, and the
// mask channel's weight, which pushes a weak mask far out in a walk.
TEST_F(SdfGpu, VoxelisedMeshes) {
    GLuint model = constant_texture(2, {0.5f, -1, 2, 3});  // set 1
    GLuint mask = constant_texture(6, {0, 0, 0.25f, 0});   // set 1
    // Channel and texture set travel as integer bits inside float parameters. The position,
    // rotation and scale are far from neutral on purpose: if any were applied, the stored velocity
    // or distance would change. A channel of -1 means no mask.
    auto mesh = [](int channel) {
        return make_op(16, {0.2f, 0.4f, 1, bits_to_float(static_cast<uint32_t>(channel)), bits_to_float(1)}, {50, 50, 50},
                       {0, 0, s45, s45}, 3);
    };
    set_ops({mesh(-1)});
    auto whole = run1(0, {0.5f, 0.5f, 0.5f, 0});
    // The texture's fourth component holds the distance, 3, and the thickness of 1 comes off it.
    EXPECT_NEAR(whole.r0[0], 2, 1e-6);
    EXPECT_EQ(whole.r0[1], 1.0f);
    EXPECT_EQ(whole.r1, (std::array<float, 4>{0.5f, -1, 2, 0}));
    EXPECT_NEAR(run1(3, {0.5f, 0.5f, 0.5f, 0}, 0, 1).r0[0], 2, 1e-6);

    set_ops({mesh(2)});
    auto masked = run1(0, {0.5f, 0.5f, 0.5f, 0});
    EXPECT_NEAR(masked.r0[0], 2, 1e-6);
    EXPECT_EQ(masked.r0[1], 0.25f);
    // The walk adds 1000 times the missing weight: (1 - 0.25) * 1000 = 750. The single evaluation
    // above returns distance and weight apart, so only a walk shows this.
    EXPECT_NEAR(run1(3, {0.5f, 0.5f, 0.5f, 0}, 0, 1).r0[0], 2 + 750, 1e-3);
    // The textures belong to this test, so it deletes their names itself.
    glDeleteTextures(1, &model);
    glDeleteTextures(1, &mask);
}

// Collider stacks keep the index of the shape that supplies the distance
// through blends, hand back that shape's speed and motion, and give a unit
// gradient.
TEST_F(SdfGpu, ColliderWalkTracksTheClosestShape) {
    // Of the two spheres only the second moves, one unit along +x since the previous position,
    // which is the velocity of 1 expected below.
    auto still = make_op(0, {2}, {20, 0, 0});
    auto moving = make_op(0, {2}, {0, 0, 0});
    moving.previous_pos = {-1, 0, 0};
    moving.is_moving = 1;
    // Unrelated records first: the collider's range starts at 2.
    set_ops({make_op(1, {1, 1, 1}), make_op(1, {1, 1, 1}), still, moving, make_op(200)});
    // First record and count. Shape numbers in the results count from the start of this range, so
    // the still sphere is 0 and the moving one 1, although they are records 2 and 3.
    set_collider(2, 3);
    struct Case {
        const char* what;
        std::array<float, 3> p;
        float distance, shape, velocity_x, gradient_x;
    };
    const Case cases[] = {
        {"near the moving sphere", {4, 0, 0}, 2, 1, 1, 1},
        {"near the still sphere", {17, 0, 0}, 1, 0, 0, -1},
    };
    for (const auto& c : cases) {
        auto r = run1(5, {c.p[0], c.p[1], c.p[2], 0});
        // The stack holds half floats, which are about 0.001 apart between 1 and 2 and coarser
        // above, so the tolerance is wider than elsewhere.
        EXPECT_NEAR(r.r0[0], c.distance, 2e-3) << c.what;  // half-float stack
        EXPECT_EQ(r.r0[1], c.shape) << c.what;
        EXPECT_EQ(r.r0[2], 1.0f) << c.what;
        EXPECT_NEAR(r.r1[0], c.velocity_x, 1e-5) << c.what;
        // The distance is repeated next to the velocity, so a reader of r1 alone has both.
        EXPECT_NEAR(r.r1[3], r.r0[0], 1e-6) << c.what;
        EXPECT_NEAR(r.r0[3], c.gradient_x, 1e-3) << c.what;
    }
    // With no shapes the distance is 1e9 and the shape number -1, so callers have to test the
    // number before using it as an index.
    set_collider(2, 0);
    auto empty = run1(5, {0, 0, 0, 0});
    EXPECT_EQ(empty.r0[0], 1e9f);
    EXPECT_EQ(empty.r0[1], -1.0f);
    EXPECT_EQ(empty.r1, (std::array<float, 4>{0, 0, 0, 1e9f}));
    EXPECT_EQ(empty.r0[3], 0.0f) << "flat distance, no gradient";

    // A far distance (here an unknown code's 1e9) does not overflow a half
    // float to infinity: a morph taken wholly to the other input stays finite.
    set_ops({make_op(18), make_op(0, {2}), make_op(207, {0, 0, 0, 1})});
    // The unknown record puts 1e9 on the stack, far above the half-float maximum of 65504. Stored
    // as infinity and multiplied by the morph's weight of 0, it would become NaN instead of the
    // sphere's 5 - 2 = 3.
    set_collider(0, 3);
    auto far = run1(5, {5, 0, 0, 0});
    EXPECT_NEAR(far.r0[0], 3, 2e-3);
    EXPECT_EQ(far.r0[1], 1.0f);
}

// With the stack in work-group shared memory, neighbouring invocations keep
// their own entries.
TEST_F(SdfGpu, ColliderWalkInSharedMemory) {
    auto still = make_op(0, {2}, {20, 0, 0});
    auto moving = make_op(0, {2}, {0, 0, 0});
    moving.previous_pos = {-1, 0, 0};
    moving.is_moving = 1;
    // The box meets the moving sphere first, and the union then brings in the still one, so three
    // entries are on the stack at once.
    set_ops({still, moving, make_op(1, {4, 4, 4}), make_op(204), make_op(200)});
    set_collider(0, 5);
    std::vector<std::array<float, 4>> points;
    // Ten points from x = -1 to 21.5 go into one run, so different invocations hold different
    // stack contents at the same time.
    for (int i = 0; i < 10; ++i) points.push_back({i * 2.5f - 1, 0.5f, 0, 0});
    auto expected = run(5, points);
    // Only the program changes; the records and the collider range uploaded above are used again.
    program = shared_stack;
    auto shared = run(5, points);
    for (size_t i = 0; i < points.size(); ++i) {
        // Exact equality: where the stack lives must not change a single bit, and entries leaking
        // between invocations would show up here.
        EXPECT_EQ(shared[i].r0[0], expected[i].r0[0]) << i;
        EXPECT_EQ(shared[i].r0[1], expected[i].r0[1]) << i;
        EXPECT_EQ(shared[i].r1, expected[i].r1) << i;
    }
    // At x = -1 the sphere gives about -0.88 and the box -1, so the intersection's larger value,
    // and with it the shape number, is the sphere's.
    EXPECT_EQ(expected[0].r0[1], 1.0f) << "the moving sphere wins through the intersection";
    EXPECT_EQ(expected[9].r0[1], 0.0f);
}

// The particle-emitter walker: code 400 closes one stack and starts another.
TEST_F(SdfGpu, ParticleMaskFoldsIndependentStacks) {
    const auto a = make_op(0, {2});
    const auto b = make_op(0, {2}, {10, 0, 0});
    // Works as a separator: the finished stack's result is kept as a running minimum, and the next
    // stack starts empty.
    const auto fold = make_op(400);
    struct Case {
        const char* what;
        std::vector<Distance_Op> ops;
        std::array<float, 3> p;
        float expect;
    };
    // The last stack counts with or without a closing fold, and a fold with nothing before it adds
    // nothing. In the last case the intersection gives max(7, -1) = 7; were it not confined to its
    // own stack, the -1 of b could win.
    const Case cases[] = {
        {"two stacks", {a, fold, b}, {9, 0, 0}, -1},
        {"two stacks, first closer", {a, fold, b, fold}, {1, 0, 0}, -1},
        {"fold on an empty stack", {fold, b}, {9, 0, 0}, -1},
        {"nothing", {fold}, {0, 0, 0}, 1e9f},
        {"intersection inside one stack", {a, b, make_op(204), fold, a}, {9, 0, 0}, 7},
    };
    for (const auto& c : cases) {
        set_ops(c.ops);
        // The range is the whole list, because folds are records too and have to be counted.
        auto r = run1(6, {c.p[0], c.p[1], c.p[2], 0}, 0, static_cast<int>(c.ops.size()));
        EXPECT_NEAR(r.r0[0], c.expect, 1e-5f * std::max(1.0f, c.expect)) << c.what;
    }
}

// Degenerate records never put NaN into a stack: zero smoothness, zero
// sizes, zero scale, points on axes and centres.
TEST_F(SdfGpu, DegenerateInputsStayFinite) {
    std::vector<Distance_Op> ops = {
        make_op(0, {0}),           make_op(1, {0, 0, 0}),       make_op(2, {0, 0, 0, 0}), make_op(3, {0, 0}),
        make_op(4, {0, 0}),        make_op(5, {0, 0}),          make_op(6, {0, 0, 0, 0}), make_op(7, {0, 0, 0, 0}),
        make_op(8, {0, 0, 0}),     make_op(9, {0, 0, 0}),       make_op(10, {0, 0, 0}),   make_op(11, {0}),
        make_op(12, {0, 0, 0, 0}), make_op(15, {0}, {0, 0, 0}, {0, 0, 0, 1}, 0),
        make_op(20, {0}),          make_op(21, {0, 0}),         make_op(22, {0, 0, 0}),   make_op(23, {0, 0, 0}),
        make_op(24, {0, 0}),
    };
    // The centre, one point on each of two axes and one off them all. The first three are where
    // normalising an offset or a radius would divide by zero.
    const std::vector<std::array<float, 4>> points = {{0, 0, 0, 0}, {0, 0, 1, 0}, {1, 0, 0, 0}, {-1, -1, -1, 0}};
    for (const auto& op : ops) {
        set_ops({op});
        for (const auto& r : run(0, points)) {
            for (float v : r.r0) EXPECT_TRUE(std::isfinite(v)) << "type " << op.type;
            for (float v : r.r1) EXPECT_TRUE(std::isfinite(v)) << "type " << op.type;
        }
    }
    // The blends that take a smoothness or a range, here zero. The input pairs include equal
    // values, where the difference is zero too.
    for (int type : {201, 203, 205, 206}) {
        set_ops({make_op(type, {0})});
        for (auto lu : {std::array<float, 4>{0, 0, 0, 0}, {1, 1, 0, 0}, {-1, 1, 0, 0}}) {
            EXPECT_TRUE(std::isfinite(run1(2, lu).r0[0])) << "blend " << type;
        }
    }
}

// The integer hashes match the CPU bit for bit (negative lattice
// coordinates included), the value noise to float rounding.
TEST_F(SdfGpu, NoiseHashesMatchTheCpu) {
    // A fixed seed, so that a failure can be repeated with the same points.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> coord(-40, 40);
    std::vector<std::array<float, 4>> points = {{0, 0, 0, 0}, {-0.5f, 1.5f, -2.25f, 3}, {1, 2, 3, 4}};
    for (int i = 0; i < 60; ++i) points.push_back({coord(rng), coord(rng), coord(rng), coord(rng)});
    auto out = run(7, points);
    for (size_t i = 0; i < points.size(); ++i) {
        std::array<uint32_t, 4> bits;
        // The hashes work on the raw bits of the coordinates, so both sides have to receive the
        // same patterns and not converted numbers.
        for (int k = 0; k < 4; ++k) bits[k] = std::bit_cast<uint32_t>(points[i][k]);
        auto h = pyr_test::cpu_pcg4d3(bits);
        // Hash values come back through float components. They are compared as integers because
        // some patterns are NaN, which never equals itself, and because a comparison as floats
        // would treat +0 and -0 as the same.
        for (int k = 0; k < 3; ++k) EXPECT_EQ(std::bit_cast<uint32_t>(out[i].r0[k]), h[k]) << i;
        EXPECT_EQ(std::bit_cast<uint32_t>(out[i].r1[0]), pyr_test::cpu_noise_hash4(bits)) << i;
        float n = std::bit_cast<float>(std::bit_cast<uint32_t>(out[i].r1[1]));
        EXPECT_NEAR(n, pyr_test::cpu_noise_in4D_out1D(points[i]), 2e-6) << i;
        EXPECT_GE(n, -1.0f);
        EXPECT_LE(n, 1.0f);
    }
}

// Value noise is continuous across lattice cells and exact at lattice points.
TEST_F(SdfGpu, ValueNoiseIsContinuous) {
    std::vector<std::array<float, 4>> points;
    // Two points 2e-4 apart on either side of the lattice plane x = 3. The next pair crosses a
    // plane in z and one in the fourth coordinate at the same time.
    for (float e : {-1e-4f, 1e-4f}) points.push_back({3 + e, -2.5f, 0.5f, 1.5f});
    for (float e : {-1e-4f, 1e-4f}) points.push_back({0.25f, 0.5f, -1 + e, 7 + e});
    auto out = run(7, points);
    auto value = [&](int i) { return std::bit_cast<float>(std::bit_cast<uint32_t>(out[i].r1[1])); };
    EXPECT_NEAR(value(0), value(1), 1e-3);
    EXPECT_NEAR(value(2), value(3), 1e-3);
    auto lattice = run1(7, {2, -3, 5, 1});
    // At a lattice point nothing is interpolated, so the value is the point's hash mapped from 0
    // .. 2^32 - 1 onto -1 .. 1. The coordinate -3 enters as its wrapped unsigned value,
    // 4294967293.
    float expect = 2 * static_cast<float>(pyr_test::cpu_noise_hash4({2, static_cast<uint32_t>(-3), 5, 1})) /
                       static_cast<float>(4294967295u) -
                   1;
    EXPECT_NEAR(std::bit_cast<float>(std::bit_cast<uint32_t>(lattice.r1[1])), expect, 1e-6);
}

// The three-channel simplex noise and its curl against a double-precision
// CPU version, and the curl is free of divergence.
TEST_F(SdfGpu, SimplexNoiseAndCurl) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> coord(-10, 10);
    std::vector<std::array<float, 4>> points;
    // The seed travels as a float. The largest, 39 * 16807 = 655473, is below 2^24, so it arrives
    // exactly and the CPU version gets the same integer.
    for (int i = 0; i < 40; ++i) points.push_back({coord(rng), coord(rng), coord(rng), float(i * 16807)});
    auto out = run(8, points);
    double largest = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        auto cpu = pyr_test::cpu_simplex_triple({points[i][0], points[i][1], points[i][2]},
                                                static_cast<uint32_t>(points[i][3]));
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(out[i].r0[k], cpu[0][k], 2e-4) << i;
            // Ten times the tolerance of the noise itself, since the curl is made of derivatives,
            // which magnify rounding.
            EXPECT_NEAR(out[i].r1[k], cpu[1][k], 2e-3) << i;
            largest = std::max(largest, std::abs(cpu[0][k]));
        }
    }
    // Without this, two versions that both return zero would pass.
    EXPECT_GT(largest, 0.2) << "the noise is not flat";

    // Divergence of the curl by central differences.
    const float h = 1e-3f;
    const std::array<float, 3> c{1.37f, -0.42f, 2.81f};
    std::vector<std::array<float, 4>> probes;
    for (int a = 0; a < 3; ++a) {
        // For axis a the probe at -h gets index 2a and the one at +h index 2a + 1; the differences
        // below depend on this order.
        for (float s : {-h, h}) {
            auto q = c;
            q[a] += s;
            probes.push_back({q[0], q[1], q[2], 5});
        }
    }
    auto curl = run(8, probes);
    double div = 0, terms = 0;
    for (int a = 0; a < 3; ++a) {
        // Only the a component along axis a enters the divergence. Dividing by 2h = 0.002
        // magnifies float rounding some 500 times, so an exact zero can't be expected.
        double t = (curl[2 * a + 1].r1[a] - curl[2 * a].r1[a]) / (2 * h);
        div += t;
        terms += std::abs(t);
    }
    EXPECT_GT(terms, 0.1);
    // The sum is measured against the size of its terms: it has to cancel to about one percent of
    // them. The check before it makes sure there is something to cancel.
    EXPECT_LT(std::abs(div), 1e-3 + 0.01 * terms);
}

// The slow 1-D curves stay in [0, 1] and move continuously; the vector noise
// stays in [-1, 1].
TEST_F(SdfGpu, SmoothCurves) {
    std::vector<std::array<float, 4>> points;
    // Each coordinate advances at its own small rate, so neighbouring samples are close and the
    // three curves are read at different places.
    for (int i = 0; i < 200; ++i) points.push_back({i * 0.05f - 3, i * 0.11f, -i * 0.07f, 0});
    auto out = run(9, points);
    for (size_t i = 0; i < out.size(); ++i) {
        for (int k = 0; k < 3; ++k) {
            EXPECT_GE(out[i].r0[k], 0.0f);
            EXPECT_LE(out[i].r0[k], 1.0f);
            EXPECT_GE(out[i].r1[k], -1.0f);
            EXPECT_LE(out[i].r1[k], 1.0f);
            // The first sample has no predecessor. A jump of 0.2 within a step this small would
            // mean a break in the curve; the vector noise in r1 is held only to its range.
            if (i > 0) {
                EXPECT_LT(std::abs(out[i].r0[k] - out[i - 1].r0[k]), 0.2f) << i;
            }
        }
    }
}

}  // namespace sdf_gpu_test
}  // namespace
}  // namespace pyrelith_simulator
