/*
 * Uploads force records to the GPU, runs the force kernel for one sample position at a time, and
 * checks the returned vector and divergence against hand-worked numbers or a CPU noise reference.
 * Small builders fill a record whose parameter slots change meaning with the force type, and tests
 * then override weighting, chaos or shape fields. The fixture's evaluation helper uploads the list
 * before each dispatch and sums it from record 0; the range test dispatches directly to choose
 * another start. Results hold the force in the first three components and the divergence in the
 * fourth.
 */
#include "sdf_kernel_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pyrelith_simulator {
namespace {
namespace forces_gpu_test {

using pyr_test::bits_to_float;
using pyr_test::make_op;

// Sine and cosine of 45 degrees, the half angle of a quarter turn. Quaternions here are x, y, z,
// w, so {0, 0, s45, s45} turns by 90 degrees about z.
constexpr float s45 = 0.70710678f;
// The forces sit away from the origin, so a kernel that confused world position with the offset
// from the force would give different results.
constexpr std::array<float, 3> centre{10, 10, 10};
constexpr int mode_forces = 4;

// A force with constant weight 1, open thresholds and no falloff.
Force make_force(int32_t type, std::array<float, 12> params = {}, std::array<float, 4> rot = {0, 0, 0, 1},
                 float scale = 0.5f) {
    // Zero initialisation matters: it leaves curl, chaos intensity and the limiting shape count
    // off until a test sets them.
    Force f{};
    f.rot = rot;
    f.pos = {centre[0], centre[1], centre[2]};
    // For point, line and toroidal forces the scale comes back as the divergence, which is why 0.5
    // recurs as the fourth expected component.
    f.scale = scale;
    f.type = type;
    f.params = params;
    // Pairs in order: smoke and temperature weights, velocity and constant weights, smoke range,
    // temperature range. The limits of 1e4 lie within what a half float can hold.
    f.weighting_params = {pack_half2(0, 0), pack_half2(0, 1), pack_half2(-1e4f, 1e4f), pack_half2(-1e4f, 1e4f)};
    return f;
}

// Falloff fields of point, line and toroidal forces.
Force with_falloff(Force f, float inner, float outer, float inverse_exponent, float width, float bound) {
    // The expected factor is inner + (outer - inner) * t^inverse_exponent, with t = (distance -
    // bound) / width clamped to 0..1. For 1, 0, 1, 4, 1 at distance 3, t is 0.5 and strength 2
    // becomes 1. Slots 0 to 2 and 8 are kept, so strengths and lengths survive. Do not apply this
    // to noise or vector field forces, which store other values in these slots.
    f.params[3] = inner;
    f.params[4] = outer;
    f.params[5] = inverse_exponent;
    f.params[6] = width;
    f.params[7] = bound;
    return f;
}
// Equal inner and outer values make the factor 1 at every distance, which isolates direction and
// strength from falloff.
Force flat(Force f) { return with_falloff(f, 1, 1, 1, 1, 0); }

struct ForcesGpu : pyr_test::Sdf_Kernel_Test {
    // Offsets are relative to the common centre. The input mask carries smoke, temperature and
    // speed, in that order, for the weighting terms.
    std::array<float, 4> eval(const std::vector<Force>& forces, std::array<float, 3> offset,
                              std::array<float, 3> input_mask = {0, 0, 0}, float time = 0) {
        set_forces(forces);
        return run1(mode_forces, {centre[0] + offset[0], centre[1] + offset[1], centre[2] + offset[2], 0}, 0,
                    static_cast<int>(forces.size()), input_mask, time)
            .r0;
    }
};

void expect_near4(const std::array<float, 4>& got, const std::array<float, 4>& expect, float tol, const char* what) {
    // A tolerance of 0 demands equality, used where the result must be exactly zero. A NaN
    // component fails at any tolerance.
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], expect[k], tol) << what << " component " << k;
}

// Point, line and toroidal forces: directions, falloff and the divergence
// that the falloff scales along with the force.
TEST_F(ForcesGpu, PointLineAndToroidalForces) {
    // The three strengths act along the line's local z axis, around it and away from it. A
    // negative length means infinite, and length 0 collapses the line to a point.
    auto line = [](std::array<float, 3> strengths, float length, std::array<float, 4> rot = {0, 0, 0, 1}) {
        Force f = make_force(1, {strengths[0], strengths[1], strengths[2]}, rot);
        f.params[8] = length;
        return f;
    };
    auto torus = [](std::array<float, 3> strengths) {
        Force f = make_force(4, {strengths[0], strengths[1], strengths[2]});
        // Ring radius 5 about the local z axis, so the offset {5, 0, 1} lies one voxel directly
        // above the ring.
        f.params[8] = 5;
        return f;
    };
    struct Case {
        const char* what;
        Force f;
        std::array<float, 3> offset;
        std::array<float, 4> expect;
    };
    // Falloff is measured from the nearest part of the shape, not from the force's centre. At {5,
    // 0, 2} the torus is 2 away, so t = 2 / 4 and both the force and its divergence halve. The
    // capped line of length 10 gives nothing at z = 100, where the infinite one still acts. The
    // turn about x carries local z to world -y.
    const Case cases[] = {
        {"point pushes away", flat(make_force(0, {2})), {3, 0, 0}, {2, 0, 0, 0.5f}},
        {"point at its centre", flat(make_force(0, {2})), {0, 0, 0}, {0, 0, 0, 0.5f}},
        {"point falloff midway", with_falloff(make_force(0, {2}), 1, 0, 1, 4, 1), {0, 3, 0}, {0, 1, 0, 0.25f}},
        {"point falloff within the bound", with_falloff(make_force(0, {2}), 1, 0, 1, 4, 1), {0.5f, 0, 0}, {2, 0, 0, 0.5f}},
        {"point falloff past the width", with_falloff(make_force(0, {2}), 1, 0, 1, 4, 1), {6, 0, 0}, {0, 0, 0, 0}},
        {"point falloff, square root", with_falloff(make_force(0, {2}), 1, 0, 0.5f, 4, 0), {1, 0, 0}, {1, 0, 0, 0.25f}},
        {"infinite line pushes along z", with_falloff(line({1, 0, 0}, -1), 1, 0, 1, 4, 0), {2, 0, 100}, {0, 0, 0.5f, 0.25f}},
        {"capped line ends", with_falloff(line({1, 0, 0}, 10), 1, 0, 1, 4, 0), {2, 0, 100}, {0, 0, 0, 0}},
        {"capped line within its length", with_falloff(line({1, 0, 0}, 10), 1, 0, 1, 4, 0), {2, 0, 3}, {0, 0, 0.5f, 0.25f}},
        {"line of no length is round", with_falloff(line({1, 0, 0}, 0), 1, 0, 1, 4, 0), {0, 0, 2}, {0, 0, 0.5f, 0.25f}},
        {"line twists", flat(line({0, 1, 0}, -1)), {2, 0, 0}, {0, 1, 0, 0.5f}},
        {"line repels", flat(line({0, 0, 1}, -1)), {2, 0, 0}, {1, 0, 0, 0.5f}},
        {"line turned about x", flat(line({1, 0, 0}, -1, {s45, 0, 0, s45})), {2, 0, 0}, {0, -1, 0, 0.5f}},
        {"torus twists", flat(torus({1, 0, 0})), {5, 0, 1}, {0, 1, 0, 0.5f}},
        {"torus pushes", flat(torus({0, 1, 0})), {5, 0, 1}, {1, 0, 0, 0.5f}},
        {"torus repels", flat(torus({0, 0, 1})), {5, 0, 1}, {0, 0, 1, 0.5f}},
        {"torus on its axis", flat(torus({1, 1, 1})), {0, 0, 0}, {0, 0, 0, 0.5f}},
        {"torus falloff from the ring", with_falloff(torus({0, 0, 1}), 1, 0, 1, 4, 0), {5, 0, 2}, {0, 0, 0.5f, 0.25f}},
    };
    for (const auto& c : cases) expect_near4(eval({c.f}, c.offset), c.expect, 1e-5f, c.what);
}

// The weighting: smoke, temperature, speed and constant terms, and the
// thresholds that zero the force and its divergence.
TEST_F(ForcesGpu, Weighting) {
    auto weighted = [](std::array<float, 2> smoke_temperature, std::array<float, 2> velocity_constant,
                       std::array<float, 2> smoke_range, std::array<float, 2> temperature_range) {
        Force f = flat(make_force(0, {2}));
        f.weighting_params = {pack_half2(smoke_temperature[0], smoke_temperature[1]),
                              pack_half2(velocity_constant[0], velocity_constant[1]),
                              pack_half2(smoke_range[0], smoke_range[1]),
                              pack_half2(temperature_range[0], temperature_range[1])};
        return f;
    };
    struct Case {
        const char* what;
        Force f;
        std::array<float, 3> input;
        float weight;
    };
    // The expected values correspond to smoke times 4 and temperature divided by 4000 before
    // weights and ranges apply. Smoke 0.5 with weight 0.5 gives 0.5 * 4 * 0.5 = 1; temperature
    // 1000 with weight 2 gives 0.25 * 2 = 0.5. Likewise temperature 100 becomes 0.025, below the
    // lower limit 0.1, while 1000 becomes 0.25 and passes.
    const Case cases[] = {
        {"smoke below its range", weighted({0, 0}, {0, 1}, {0.1f, 1}, {-1e4f, 1e4f}), {0.01f, 0, 0}, 0},
        {"smoke within its range", weighted({0, 0}, {0, 1}, {0.1f, 1}, {-1e4f, 1e4f}), {0.1f, 0, 0}, 1},
        {"smoke above its range", weighted({0, 0}, {0, 1}, {0.1f, 1}, {-1e4f, 1e4f}), {1, 0, 0}, 0},
        {"temperature below its range", weighted({0, 0}, {0, 1}, {-1e4f, 1e4f}, {0.1f, 0.5f}), {0, 100, 0}, 0},
        {"temperature within its range", weighted({0, 0}, {0, 1}, {-1e4f, 1e4f}, {0.1f, 0.5f}), {0, 1000, 0}, 1},
        {"smoke weight", weighted({0.5f, 0}, {0, 0}, {-1e4f, 1e4f}, {-1e4f, 1e4f}), {0.5f, 0, 0}, 1},
        {"temperature weight", weighted({0, 2}, {0, 0}, {-1e4f, 1e4f}, {-1e4f, 1e4f}), {0, 1000, 0}, 0.5f},
        {"velocity weight", weighted({0, 0}, {1, 0}, {-1e4f, 1e4f}, {-1e4f, 1e4f}), {0, 0, 0.5f}, 0.5f},
        {"negative weight is none", weighted({0, 0}, {0, -1}, {-1e4f, 1e4f}, {-1e4f, 1e4f}), {0, 0, 0}, 0},
    };
    for (const auto& c : cases) {
        // The sample lies along +x, so the weight alone scales strength 2 and divergence 0.5.
        expect_near4(eval({c.f}, {3, 0, 0}, c.input), {2 * c.weight, 0, 0, 0.5f * c.weight}, 1e-3f, c.what);
    }
}

// A limiting shape: outside it the force gives nothing, not even divergence.
TEST_F(ForcesGpu, LimitingShape) {
    // Record 0 stays outside the force's shape range, which starts at 1. Only the sphere of radius
    // 2 limits the force, excluding distance 3 and admitting distance 1.
    set_ops({make_op(1, {1, 1, 1}), make_op(0, {2}, centre)});
    Force f = flat(make_force(0, {2}));
    f.start_shapes = 1;
    f.num_shapes = 1;
    expect_near4(eval({f}, {3, 0, 0}), {0, 0, 0, 0}, 0, "outside");
    expect_near4(eval({f}, {0, 1, 0}), {0, 2, 0, 0.5f}, 1e-5f, "inside");
    // A count of zero means no limit, even though the start index still points at the sphere.
    f.num_shapes = 0;
    expect_near4(eval({f}, {3, 0, 0}), {2, 0, 0, 0.5f}, 1e-5f, "unlimited");
}

// Noise forces: bias alone without octaves, octaves of the simplex noise (or
// its curl) against the CPU, animation blending between seeds, and no chaos.
TEST_F(ForcesGpu, NoiseForces) {
    auto noise = [](uint32_t seed, uint32_t octaves, float amplitude, std::array<float, 3> bias, float speed = 0) {
        // The octave count takes the top 8 bits and the seed the lower 24, so a seed must stay
        // below 2^24. The packed integer travels as raw float bits, not as a converted number.
        Force f = make_force(2, {bits_to_float((octaves << 24) | seed), 2, 0.5f, amplitude, bias[0], bias[1], bias[2], speed},
                             {0, 0, s45, s45}, 4);
        return f;
    };
    // The bias is in world axes: despite the quarter turn, {1, 2, 3} at weight 0.5 yields {0.5, 1,
    // 1.5}. Noise adds no divergence although the scale is 4.
    Force bias_only = noise(9, 0, 1, {1, 2, 3});
    bias_only.weighting_params[1] = pack_half2(0, 0.5f);
    expect_near4(eval({bias_only}, {1, 2, 3}), {0.5f, 1, 1.5f, 0}, 1e-6f, "bias times weight");
    bias_only.chaos_params = {0.3f, 1, 100, 4};
    expect_near4(eval({bias_only}, {1, 2, 3}), {0.5f, 1, 1.5f, 0}, 1e-6f, "chaos is ignored");
    bias_only.weighting_params[1] = pack_half2(0, 0);
    expect_near4(eval({bias_only}, {1, 2, 3}), {0, 0, 0, 0}, 0, "no weight, no noise");

    // CPU: p = rot^-1 (offset / scale), octave k at frequency 0.5 * 2^k, amplitude halving.
    const std::array<float, 3> offset{3.1f, -1.7f, 2.2f};
    const std::array<double, 3> local{-1.7 / 4, -3.1 / 4, 2.2 / 4};  // a quarter turn back about z
    // Octave count, amplitude 1.5 and the bias of 0.25 are fixed in here and must match the
    // records built below. The octaves use frequencies 0.5, 1 and 2 with amplitudes 1.5, 0.75 and
    // 0.375.
    auto cpu = [&](uint32_t seed, bool curl) {
        std::array<double, 3> sum{};
        double frequency = 0.5, amplitude = 1.5;
        for (int o = 0; o < 3; ++o) {
            auto n = pyr_test::cpu_simplex_triple({local[0] * frequency, local[1] * frequency, local[2] * frequency}, seed);
            for (int k = 0; k < 3; ++k) sum[k] += amplitude * (curl ? n[1][k] / 7 : n[0][k]);
            frequency *= 2;
            amplitude *= 0.5;
        }
        // The turn maps (x, y) to (-y, x). Adding the bias afterwards keeps it unrotated, as in
        // the bias-only check.
        return std::array<double, 3>{-sum[1] + 0.25, sum[0], sum[2]};  // rotated forward, plus bias
    };
    Force plain = noise(42, 3, 1.5f, {0.25f, 0, 0});
    auto got = eval({plain}, offset);
    auto expect = cpu(42, false);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], expect[k], 1e-4) << "simplex " << k;
    EXPECT_EQ(got[3], 0.0f);

    Force curl = plain;
    curl.curl_noise = 1;
    got = eval({curl}, offset);
    expect = cpu(42, true);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], expect[k], 5e-4) << "curl " << k;

    // Animated: at t = 2.25 a quarter of the way from seed + 2 * 16807 to the next.
    Force animated = noise(42, 3, 1.5f, {0.25f, 0, 0}, 1.5f);
    got = eval({animated}, offset, {0, 0, 0}, 1.5f);
    // Time 1.5 times speed 1.5 gives 2.25: the whole part picks the two seeds and the fraction
    // blends them. Both references include the bias, so blending leaves it at 0.25.
    auto a = cpu(42 + 2 * 16807, false), b = cpu(42 + 3 * 16807, false);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], a[k] + (b[k] - a[k]) * 0.25, 1e-4) << "animated " << k;
}

// Chaos scales the force (never the divergence) by a factor in [0, 2] from
// the value noise; zero intensity changes nothing.
TEST_F(ForcesGpu, Chaos) {
    Force f = flat(make_force(0, {2}));
    f.chaos_params = {0.37f, 0.5f, 0, 3};
    expect_near4(eval({f}, {3, 0, 0}), {2, 0, 0, 0.5f}, 1e-6f, "no intensity");
    const float time = 1.25f;
    for (float intensity : {0.4f, 100.0f}) {
        f.chaos_params[2] = intensity;
        for (std::array<float, 3> offset : {std::array<float, 3>{3, 0, 0}, {0, 4, 0}, {1, 2, 2}, {-2, 0, 0.5f}}) {
            std::array<float, 3> pos{centre[0] + offset[0], centre[1] + offset[1], centre[2] + offset[2]};
            // The noise is sampled at the absolute position, not the offset from the force; the
            // fourth coordinate here is 3 + 1 + 1.25 * 0.5 = 4.625.
            float n = pyr_test::cpu_noise_in4D_out1D({0.37f * pos[0], 0.37f * pos[1], 0.37f * pos[2], 3 + 1 + time * 0.5f});
            // With noise 0.5, intensity 0.4 gives a factor of 1.1, while intensity 100 gives 26
            // and is clamped to 2. The two intensities thus cover the linear part and the limits.
            float factor = std::clamp(1 + 0.5f * n * intensity, 0.0f, 2.0f);
            float d = std::sqrt(offset[0] * offset[0] + offset[1] * offset[1] + offset[2] * offset[2]);
            auto got = eval({f}, offset, {0, 0, 0}, time);
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], 2 * offset[k] / d * factor, 1e-4) << intensity;
            EXPECT_EQ(got[3], 0.5f) << "divergence untouched";
        }
    }
}

// A vector field is sampled over the force's box (size times scale,
// centred on the force, turned with it) and scaled by its strength.
TEST_F(ForcesGpu, VectorField) {
    // Two texels along x: (1, 0, 0) then (3, 0, 0); the same in y and z.
    const float texels[8][4] = {{1, 0, 0, 0}, {3, 0, 0, 0}, {1, 0, 0, 0}, {3, 0, 0, 0},
                                {1, 0, 0, 0}, {3, 0, 0, 0}, {1, 0, 0, 0}, {3, 0, 0, 0}};
    GLuint tex = 0;
    glCreateTextures(GL_TEXTURE_3D, 1, &tex);
    glTextureStorage3D(tex, 1, GL_RGBA32F, 2, 2, 2);
    glTextureSubImage3D(tex, 0, 0, 0, 0, 2, 2, 2, GL_RGBA, GL_FLOAT, texels);
    // Linear filtering is what makes the centre sample the mean of the two texels.
    glTextureParameteri(tex, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTextureParameteri(tex, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    for (GLenum wrap : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R}) glTextureParameteri(tex, wrap, GL_CLAMP_TO_EDGE);
    // The texture has to stay bound to this unit for all the evaluations below.
    glBindTextureUnit(0, tex);
    // Box 8 x 8 x 8 voxels (size 4 times scale 2), turned a quarter about z:
    // the field's x runs along world y.
    Force f = make_force(3, {0.5f, 4, 4, 4}, {0, 0, s45, s45}, 2);
    // Texel centres lie a quarter of the 8-voxel box from each end, at -2 and +2 from the middle.
    // Strength 0.5 turns 1, the mean 2 and 3 into 0.5, 1 and 1.5.
    expect_near4(eval({f}, {0, 0, 0}), {0, 1, 0, 0}, 1e-4f, "centre: halfway between the texels");
    expect_near4(eval({f}, {0, 2, 0}), {0, 1.5f, 0, 0}, 1e-4f, "second texel centre");
    expect_near4(eval({f}, {0, -2, 0}), {0, 0.5f, 0, 0}, 1e-4f, "first texel centre");
    f.weighting_params[1] = pack_half2(0, 0.5f);
    expect_near4(eval({f}, {0, 2, 0}), {0, 0.75f, 0, 0}, 1e-4f, "weighted");
    glDeleteTextures(1, &tex);
}

// Forces of a range add up; records outside the range are not read.
TEST_F(ForcesGpu, SumOverARange) {
    // Record 0 is strong enough to be obvious if it leaked into the sum. Records 1 and 2 give 2 +
    // 3 = 5 and divergences 0.5 + 0.25 = 0.75.
    std::vector<Force> forces = {flat(make_force(0, {100})), flat(make_force(0, {2})), flat(make_force(0, {3}, {0, 0, 0, 1}, 0.25f))};
    set_forces(forces);
    auto r = run1(mode_forces, {centre[0] + 3, centre[1], centre[2], 0}, 1, 2).r0;
    expect_near4(r, {5, 0, 0, 0.75f}, 1e-5f, "records 1 and 2");
    r = run1(mode_forces, {centre[0] + 3, centre[1], centre[2], 0}, 1, 0).r0;
    expect_near4(r, {0, 0, 0, 0}, 0, "empty range");
}

// Degenerate falloffs and noise scales never give NaN.
TEST_F(ForcesGpu, DegenerateFalloffsStayFinite) {
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<Force> cases = {
        with_falloff(make_force(0, {2}), 1, 0, 1, 0, 1),    // zero width
        with_falloff(make_force(0, {2}), 1, 0, 0, 4, 0),    // zero exponent
        with_falloff(make_force(0, {2}), 1, 0, inf, 4, 0),  // infinite exponent (custom exponent 0)
        with_falloff(make_force(1, {1, 1, 1}), 1, 0, 1, 0, 0),
        with_falloff(make_force(4, {1, 1, 1}), 1, 0, 1, 0, 0),
        make_force(2, {bits_to_float((2u << 24) | 5), 2, 0.5f, 1}, {0, 0, 0, 1}, 0),  // zero noise scale
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // The offsets include the force's centre, where distance is zero and no direction exists,
        // and a point on the z axis shared by the line and the torus. Slot 8 is left at zero, so
        // line length and ring radius are degenerate too.
        for (std::array<float, 3> offset : {std::array<float, 3>{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}) {
            auto r = eval({cases[i]}, offset, {0, 0, 0});
            for (float v : r) EXPECT_TRUE(std::isfinite(v)) << "case " << i;
        }
    }
    // A zero width is a hard edge at the inner bound.
    expect_near4(eval({cases[0]}, {0.5f, 0, 0}), {2, 0, 0, 0.5f}, 1e-5f, "inside the edge");
    // The bound is 1, so 1.5 already takes the outer value 0, which also removes the divergence.
    expect_near4(eval({cases[0]}, {1.5f, 0, 0}), {0, 0, 0, 0}, 1e-5f, "outside the edge");
}

}  // namespace forces_gpu_test
}  // namespace
}  // namespace pyrelith_simulator
