// The noise preview programs on llvmpipe: every texel the rows' programs
// write is checked against a CPU evaluation of the simulator's own noise
// functions with the parameters the rows pass; the Volume node's four rows
// keep four images. The previews are left as PNGs for a look.

#include "frame_driver.hpp"
#include "gpu_fixture.hpp"
#include "sdf_kernel_fixture.hpp"

#include "main/editor/node_details/tags/small_rows.hpp"
#include "nodes/node_forces.hpp"
#include "nodes/node_shapes.hpp"
#include "nodes/node_volume.hpp"
#include "pyrelith_simulator/gpu/texture.hpp"
#include "qui/layout.hpp"
#include "qui/renderer/backend.hpp"
#include "editor/node_details/tags/gl_texture_backend.hpp"
#include "qui/window.hpp"
#include "support/xvfb.hpp"

#include <stb/stb_image_write.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {
namespace small_rows_gpu_test {

namespace ps = pyrelith_simulator;
using namespace pyrelith;
using namespace pyrelith::node_details;
using F = ps::Internal_Texture_Format;
using A = ps::Texture_Addressing_Mode;

// ---------------------------------------------------------------- CPU noise

using V3 = std::array<float, 3>;

// Floor, not truncation, keeps the fraction positive for negative input: -0.25 gives 0.75.
// expect_force relies on this for the blend weight when the animation time is negative.
float fract(float x) { return x - std::floor(x); }
float mixf(float a, float b, float t) { return a * (1.0f - t) + b * t; }

// 4-D value noise in [-1, 1]: smooth in x, y, z, linear in w (the
// simulator's own CPU reference).
float value_noise(float x, float y, float z, float w) { return pyr_test::cpu_noise_in4D_out1D({x, y, z, w}); }

using pyr_test::cpu_pcg4d3;

// The three-channel simplex noise of the noise force (no curl).
V3 simplex_triple(V3 v, uint32_t offset) {
    // Skews the point onto a cubic grid with a third of its coordinate sum, takes the cell there,
    // and unskews with a sixth. For v = (1, 1, 1) the sum is 1, b0 is (2, 2, 2), bs is 1, so base
    // is (1, 1, 1) and the offset tf is zero.
    const float sum = (v[0] + v[1] + v[2]) / 3.0f;
    V3 b0, base, tf, g, h, a1, a2;
    for (int i = 0; i < 3; ++i) b0[i] = std::floor(v[i] + sum);
    const float bs = (b0[0] + b0[1] + b0[2]) / 6.0f;
    for (int i = 0; i < 3; ++i) {
        base[i] = b0[i] - bs;
        tf[i] = v[i] - base[i];
    }
    // Ranks the three offsets to choose which tetrahedron of the cell holds the point. For tf =
    // (0.5, 0.3, 0.1) the comparisons give (1, 1, 1), the flip makes g = (1, 1, 0) and h becomes
    // (1, 0, 0). The minimum (1, 0, 0) then steps along the largest axis first, and the maximum
    // (1, 1, 0) adds the second largest.
    g = {tf[1] <= tf[0] ? 1.0f : 0.0f, tf[2] <= tf[1] ? 1.0f : 0.0f, tf[2] <= tf[0] ? 1.0f : 0.0f};
    g[2] = 1.0f - g[2];
    h = {1.0f - g[2], 1.0f - g[0], 1.0f - g[1]};
    for (int i = 0; i < 3; ++i) {
        a1[i] = std::min(g[i], h[i]) - 1.0f / 6.0f;
        a2[i] = std::max(g[i], h[i]) - 1.0f / 3.0f;
    }
    V3 corners[4];
    for (int i = 0; i < 3; ++i) {
        corners[0][i] = base[i];
        corners[1][i] = base[i] + a1[i];
        corners[2][i] = base[i] + a2[i];
        // The far corner is one step on all three axes, less three sixths for the unskew, which
        // leaves 0.5 on each.
        corners[3][i] = base[i] + 0.5f;
    }
    const float norm = 1024.0f / 375.0f;
    V3 channels{0, 0, 0};
    for (const V3& c : corners) {
        const V3 f{v[0] - c[0], v[1] - c[1], v[2] - c[2]};
        std::array<uint32_t, 4> q;
        // Unskewed corners lie on multiples of one sixth, so six times a corner is a whole number
        // apart from rounding error, and adding 0.5 before the floor absorbs that error. The cast
        // goes through int32_t because converting a negative float straight to unsigned is
        // undefined, while the signed to unsigned step wraps.
        for (int i = 0; i < 3; ++i) q[size_t(i)] = uint32_t(int32_t(std::floor(6.0f * c[i] + 0.5f)));
        q[3] = offset;
        const auto hash = cpu_pcg4d3(q);
        // The weight falls to zero once the squared distance to the corner reaches 0.5. The clamp
        // keeps farther corners from contributing a negative cube.
        const float s = std::clamp(2.0f * (f[0] * f[0] + f[1] * f[1] + f[2] * f[2]), 0.0f, 1.0f);
        const float t = 1.0f - s;
        const float weight = norm * t * t * t;
        for (int k = 0; k < 3; ++k) {
            const uint32_t bits = hash[size_t(k)];
            // Three bits of the hash word choose the signs of a gradient (±1, ±1, ±1). Each output
            // channel uses its own hash word, so one hash per corner serves all three channels.
            const V3 gk{(bits & 0x8000u) ? 1.0f : -1.0f, (bits & 0x4000u) ? 1.0f : -1.0f,
                        (bits & 0x2000u) ? 1.0f : -1.0f};
            channels[size_t(k)] += weight * (gk[0] * f[0] + gk[1] * f[1] + gk[2] * f[2]);
        }
    }
    return channels;
}

// The first index is the column, so turn applied to (1, 0, 0) returns its first row of
// initialisers, (0, 0.8, 0.6). Reading m as rows would apply the inverse rotation.
V3 mat_mul(const float m[3][3], V3 p) {  // columns m[0..2]
    return {m[0][0] * p[0] + m[1][0] * p[1] + m[2][0] * p[2], m[0][1] * p[0] + m[1][1] * p[1] + m[2][1] * p[2],
            m[0][2] * p[0] + m[1][2] * p[1] + m[2][2] * p[2]};
}
// A pure rotation: the columns have unit length and are perpendicular, so turning the point
// between octaves changes the direction of the lattice but not the scale of the noise.
constexpr float turn[3][3] = {{0.0f, 0.8f, 0.6f}, {-0.8f, 0.36f, -0.48f}, {-0.6f, -0.48f, 0.64f}};

// Clamps before scaling so that the cast cannot overflow, then rounds to nearest with halves going
// up: 0.5 becomes 127.5 and is stored as 128.
uint8_t unorm(float c) { return uint8_t(std::lround(std::clamp(c, 0.0f, 1.0f) * 255.0f)); }

// Expected RGB of a texel for each program, from the ten parameters.
std::array<uint8_t, 3> expect_volume(int x, int y, const std::array<double, 10>& p, float time) {
    // A size of zero gives a factor of zero instead of a division by zero. Each octave then
    // samples a single point of space and the image is flat.
    const float size = p[7] != 0 ? 1.0f / float(p[7]) : 0.0f;
    // Uses the bare texel index, without the half-texel offset that expect_shape and expect_force
    // add.
    V3 q{float(x), float(y), float(p[5])};
    float frequency = 1, amplitude = float(p[4]), phase = 1, n = 1;
    for (int o = 0; o < int(p[1]); ++o) {
        q = mat_mul(turn, q);
        // Here the frequency scales the time coordinate as well as the position, so finer octaves
        // also change faster. expect_shape scales the position only.
        const float v = value_noise(q[0] * frequency * size, q[1] * frequency * size, q[2] * frequency * size,
                                    (float(p[0]) + time * phase) * float(p[6]) * frequency);
        // Octaves multiply rather than add. With v in [-1, 1] and an amplitude of 1, the first
        // factor lies in [0, 2].
        n *= 1.0f + v * amplitude;
        amplitude *= float(p[3]);
        frequency *= float(p[2]);
        phase -= 0.01f;
        // The shift is added after the turn and carries into the next octave, so both accumulate.
        // Moving either out of this order samples a different field.
        q = {q[0] + 10.0f, q[1] - 8.0f, q[2] + 6.0f};
    }
    // The neutral product 1 lands on mid grey: 1 * 0.5 is stored as 128, which is also the whole
    // image when there are no octaves.
    const uint8_t c = unorm(n * 0.5f);
    return {c, c, c};
}

std::array<uint8_t, 3> expect_shape(int x, int y, const std::array<double, 10>& p, float time) {
    // The sign of the scale is dropped and its size kept at 0.0001 or more, because the next line
    // divides by it.
    const float scale = std::max(std::abs(float(p[7])), 0.0001f);
    // Samples at texel centres, 64 texels to a unit before scaling. The 256 by 64 image therefore
    // spans 4 by 1 units at scale 1, and 8 by 2 at scale 0.5.
    V3 q{(float(x) + 0.5f) / 64.0f / scale, (float(y) + 0.5f) / 64.0f / scale, float(p[8]) / scale};
    float a = float(p[4]), frequency = 1, phase = 1, d = 0;
    const float t = time * float(p[6]);
    for (int o = 0; o < int(p[1]); ++o) {
        q = mat_mul(turn, q);
        d += a * value_noise(frequency * q[0], frequency * q[1], frequency * q[2], float(p[0]) + t * phase);
        frequency *= float(p[2]);
        a *= float(p[3]);
        // Each octave runs slightly slower than the one before, the third at 0.98 of the speed, so
        // the octaves drift apart over time.
        phase -= 0.01f;
    }
    // The position was divided by the scale, so the sum with its bias is multiplied back to give a
    // distance in the unscaled space.
    d = (d + float(p[5])) * scale;
    // Distance zero is mid grey, and positive distances are darker. With p[9] = 1 the picture is
    // black from 0.25 upwards and white from -0.25 downwards.
    const uint8_t c = unorm(0.5f - 2.0f * d * float(p[9]));
    return {c, c, c};
}

std::array<uint8_t, 3> expect_force(int x, int y, const std::array<double, 10>& p, float time) {
    // Unlike the shape, a negative scale is not mirrored: it ends up at 0.0001.
    const float scale = std::max(0.0001f, float(p[9]));
    const V3 q{(float(x) + 0.5f) / 48.0f / scale, (float(y) + 0.5f) / 48.0f / scale, 0.0f};
    const auto seed = uint32_t(p[0]);
    float frequency = 0.5f, amplitude = float(p[4]);
    const float t = time * float(p[8]);
    // The whole part of the time chooses a pair of neighbouring fields and the fraction blends
    // them. At t = 1.4 the offsets are seed + 16807 and seed + 33614, weighted 0.6 and 0.4. As t
    // passes 2 the second field becomes the first, so the animation has no jump. Unsigned
    // arithmetic lets large or negative steps wrap.
    const uint32_t step0 = seed + 16807u * uint32_t(int32_t(std::floor(t)));
    V3 sum{0, 0, 0};
    for (int o = 0; o < int(p[1]); ++o) {
        const V3 x3{q[0] * frequency, q[1] * frequency, q[2] * frequency};
        V3 n;
        if (p[8] != 0) {
            const V3 a = simplex_triple(x3, step0), b = simplex_triple(x3, step0 + 16807u);
            for (int k = 0; k < 3; ++k) n[size_t(k)] = mixf(a[size_t(k)], b[size_t(k)], fract(t));
        } else {
            // Equals the blend at fraction zero, at half the cost, since a speed of zero leaves t
            // at 0.
            n = simplex_triple(x3, seed);
        }
        for (int k = 0; k < 3; ++k) sum[size_t(k)] += amplitude * n[size_t(k)];
        frequency *= float(p[2]);
        amplitude *= float(p[3]);
    }
    // Maps each force component from [-1, 1] to a colour channel, with its own bias added before
    // the mapping.
    return {unorm(0.5f + 0.5f * (sum[0] + float(p[5]))), unorm(0.5f + 0.5f * (sum[1] + float(p[6]))),
            unorm(0.5f + 0.5f * (sum[2] + float(p[7])))};
}

// ---------------------------------------------------------------- fixture

using main_test::gl_destroys;
using main_test::gl_texture_backend;
using main_test::gl_textures;

// texels() sizes its buffer and check() walks the image with these, so they must equal the size of
// the preview textures.
constexpr int32_t W = 256, H = 64;

// Runs the real preview rows in a GL context and compares what they drew with the CPU functions
// above. A test draws through frame(), then hands check() an index into gl_textures and the
// expected colour per texel, using the time that frame() returned.
struct Noise_Preview_Gpu : pyr_test::Simulator_Test {
    void SetUp() override {
        Simulator_Test::SetUp();
        auto& c = ctx->textures[size_t(ps::Texture_Name::Curve_Array_Texture)];
        c = ps::make_texture_chain(ps::Texture_Name::Curve_Array_Texture, F::RGBA32F, 4, 2, 0, false, A::Clamp, true,
                                   ps::Swap_Chain_Size::Single);
        // The list outlives a single test, and the tests count its entries and index from 0, so it
        // must start empty.
        gl_textures.clear();
        driver = std::make_unique<qui_test::Frame_Driver>();
        driver->ui().renderer.backend = &gl_texture_backend();
    }
    void TearDown() override {
        // Undoes SetUp in reverse: the driver goes first, then the curve texture, and the base
        // class last because the deletion still needs ctx.
        driver.reset();
        ps::delete_texture_chain(&ctx->textures[size_t(ps::Texture_Name::Curve_Array_Texture)]);
        Simulator_Test::TearDown();
    }
    // One frame drawing the rows; the preview time the frame used.
    float frame(const std::function<void(qui::Context&)>& rows) {
        float time = 0;
        driver->frame([&](qui::Context& ui) {
            if (!qui::begin_window(ui, "Previews", {0, 0}, {900, 700}, qui::NO_TITLE | qui::NO_MOVE)) return;
            qui::layout(ui, {qui::Unit(0)}, {qui::Unit(qui::Size_Id::Height)}, true);
            // Taken from the clock of this very frame, so the CPU evaluation sees the same time as
            // the program. It stays 0 if the window does not open, and then no rows are drawn
            // either.
            time = float(noise_preview_time(ui.current_time));
            rows(ui);
            qui::end_window(ui);
        });
        glFinish();
        return time;
    }
    std::vector<uint8_t> texels(size_t i) {
        std::vector<uint8_t> out(size_t(W) * H * 4, 0);
        // Passing the buffer size makes GL report an error instead of writing past the end if the
        // texture is larger than W by H. The index must be below gl_textures.size(), which the
        // tests assert first.
        glGetTextureImage(gl_textures[i]->name, 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(out.size()), out.data());
        return out;
    }
    // Every texel against the CPU evaluation; the image is saved as shown
    // (texel row 0 at the bottom).
    void check(size_t texture, const std::string& name,
               const std::function<std::array<uint8_t, 3>(int, int)>& expected) {
        const std::vector<uint8_t> t = texels(texture);
        const std::string png = pyr_test::artifact_dir() + "/noise_preview_" + name + ".png";
        // Starting at the last row with a negative stride writes the rows from bottom to top.
        stbi_write_png(png.c_str(), W, H, 4, t.data() + size_t(H - 1) * W * 4, -W * 4);
        int wrong = 0, lo = 255, hi = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const uint8_t* p = &t[(size_t(y) * W + size_t(x)) * 4];
                const auto e = expected(x, y);
                for (int k = 0; k < 3; ++k) {
                    // A difference of up to 2 out of 255 is accepted as rounding between the two
                    // evaluations. Every mismatch is counted, but only the first five are printed,
                    // so a broken program does not flood the log.
                    if (std::abs(int(p[k]) - int(e[size_t(k)])) > 2 && wrong++ < 5)
                        ADD_FAILURE() << name << " texel " << x << "," << y << " channel " << k << ": "
                                      << int(p[k]) << " expected " << int(e[size_t(k)]);
                    lo = std::min(lo, int(p[k]));
                    hi = std::max(hi, int(p[k]));
                }
                EXPECT_EQ(p[3], 255);
            }
        EXPECT_EQ(wrong, 0) << name;
        // A preview a user can read: not flat, not all clipped.
        EXPECT_GT(hi - lo, 60) << name;
    }
    std::unique_ptr<qui_test::Frame_Driver> driver;
};

TEST_F(Noise_Preview_Gpu, ShapeNoisePreviewMatchesTheShapesNoise) {
    nodes::Node_Shape_Noise n{};
    n.seed = {7};
    n.octaves = {4};
    n.lacunarity = 2;
    n.gain = 0.5;
    n.amplitude = 1;
    n.bias = 0.1;
    n.animation_speed = 0.3;
    n.scale = 0.5;
    driver->ui().current_time = 2003.5;  // previews run at 3.5 s
    const float time = frame([&](qui::Context& ui) { shape_noise_preview(ui, ctx.get(), n); });
    ASSERT_EQ(gl_textures.size(), 1u);
    // The expected image uses the same ten parameters as the row, so this test checks the noise
    // formula. Whether a node's fields land in the right slots is checked separately, in
    // small_rows_test.cpp.
    const auto p = shape_noise_preview_params(n);
    check(0, "shape", [&](int x, int y) { return expect_shape(x, y, p, time); });
}

TEST_F(Noise_Preview_Gpu, ForceNoisePreviewMatchesTheForcesNoise) {
    nodes::Node_Force_Noise n{};
    n.seed = {3};
    n.octaves = {3};
    n.lacunarity = 2;
    n.gain = 0.5;
    n.amplitude = 1.2;
    n.bias = {0.1, -0.2, 0};
    n.animation_speed = 0.4;
    n.scale = 1;
    const float time = frame([&](qui::Context& ui) { force_noise_preview(ui, ctx.get(), n); });
    ASSERT_EQ(gl_textures.size(), 1u);
    const auto p = force_noise_preview_params(n);
    check(0, "force", [&](int x, int y) { return expect_force(x, y, p, time); });

    // Without animation the seed alone picks the field.
    n.animation_speed = 0;
    const float still = frame([&](qui::Context& ui) { force_noise_preview(ui, ctx.get(), n); });
    const auto q = force_noise_preview_params(n);
    // Reads entry 0 again, so it relies on the second frame having redrawn the row's existing
    // texture. With p[8] at zero, expect_force takes its single-field branch.
    check(0, "force_still", [&](int x, int y) { return expect_force(x, y, q, still); });
}

TEST_F(Noise_Preview_Gpu, FourVolumeRowsKeepFourImagesOfTheirOwnModulations) {
    std::array<nodes::Node_Volume_Modulation, 4> m{};
    // Gives each row different settings so that a mix-up shows: row 0 has seed 1, 2 octaves, no
    // motion and size 12, while row 3 has seed 34, 3 octaves, speed 0.6 and size 30.
    for (size_t i = 0; i < 4; ++i) {
        m[i].noise_seed = {double(11 * i + 1)};
        m[i].noise_octaves = {double(2 + i % 2)};
        m[i].noise_lacunarity = 2;
        m[i].noise_gain = 0.5;
        m[i].noise_speed = 0.2 * double(i);
        m[i].noise_size = 12 + 6 * double(i);
    }
    const float time = frame([&](qui::Context& ui) {
        for (int64_t i = 0; i < 4; ++i) noise_preview(ui, ctx.get(), i, m[size_t(i)]);
    });
    ASSERT_EQ(gl_textures.size(), 4u) << "each row keeps its own texture";
    // Entry i must belong to row i, which holds because the rows are drawn in order and each
    // creates its texture on first use.
    for (size_t i = 0; i < 4; ++i) {
        const auto p = volume_noise_preview_params(int64_t(i), m[i]);
        check(i, "volume_" + std::to_string(i), [&](int x, int y) { return expect_volume(x, y, p, time); });
    }
    EXPECT_NE(texels(0), texels(3));
    // The next frame reuses the four textures.
    frame([&](qui::Context& ui) {
        for (int64_t i = 0; i < 4; ++i) noise_preview(ui, ctx.get(), i, m[size_t(i)]);
    });
    EXPECT_EQ(gl_textures.size(), 4u);
    // GL keeps an error flag until it is read, so this also catches errors raised earlier in the
    // test.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

}  // namespace small_rows_gpu_test
}  // namespace
