// Bloom and the main post-process on llvmpipe: the bloom pyramid's sizes and
// contents, every tone-mapping curve against a CPU evaluation, the colour
// steps, alpha, and the checkerboard repair.

#include "image_fixture.hpp"

#include "pyrelith_simulator/render/bloom.hpp"
#include "pyrelith_simulator/render/postprocess.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace pyrelith_simulator {
namespace {
namespace postprocess_gpu_test {

using N = Texture_Name;
using V3 = std::array<double, 3>;

double luma(V3 c) { return 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]; }

template <class F>
V3 each(V3 x, F f) {
    return {f(x[0]), f(x[1]), f(x[2])};
}

// The tone-mapping operators, pre-scale included, in double precision.
V3 tonemap_reference(int mode, V3 c) {
    auto scaled = [&](double s) { return each(c, [&](double v) { return v * s; }); };
    switch (mode) {
        case 0: return each(scaled(0.1), [](double x) { return std::clamp(x, 0.0, 1.0); });
        case 1:
            return each(scaled(0.1), [](double x) {
                x = std::max(0.001, x);
                return std::clamp(x * (2.51 * x + 0.03) / (x * (2.43 * x + 0.59) + 0.14), 0.0, 1.0);
            });
        case 2:
            return each(scaled(0.4), [](double x) {
                x = std::max(0.001, x);
                return (x * (0.15 * x + 0.05) + 0.004) / (x * (0.15 * x + 0.5) + 0.06) - 0.02 / 0.3;
            });
        case 3:
            return each(scaled(0.2), [](double x) {
                x = std::max(0.001, x);
                return x / std::max(0.01, 1 + x);
            });
        case 4:
            return each(scaled(0.2), [](double x) {
                x = std::max(0.001, x);
                return x * (1 + x / 16) / std::max(0.01, 1 + x);
            });
        case 5: {
            V3 x = scaled(0.2);
            double l = luma(x);
            return each(x, [&](double v) {
                double t = v / (1 + v);
                return v / (1 + l) * (1 - t) + t * t;
            });
        }
        case 6: {
            auto f = [](double h) {
                double q = 1.425 * h + 0.05;
                return (h * q + 0.004) / (h * (q + 0.55) + 0.0491) - 0.0821;
            };
            double w = f(1.0);
            return each(scaled(0.03), [&](double x) { return f(2.5 * x) / w; });
        }
        case 7:
            return each(scaled(0.2), [](double x) {
                const double P = 1, a = 1, m = 0.4, l = 0.24, c = 1.33, b = 0;
                x = std::max(0.0, x);
                double l0 = (P - m) * l / a, S0 = m + l0, S1 = m + a * l0, C2 = a * P / (P - S1), CP = -C2 / P;
                double t = std::clamp(x / m, 0.0, 1.0);
                double w0 = 1 - t * t * (3 - 2 * t), w2 = x >= m + l0 ? 1 : 0, w1 = 1 - w0 - w2;
                double T = m * std::pow(x / m, c) + b, S = P - (P - S1) * std::exp(CP * (x - S0)), L = m + a * (x - m);
                return T * w0 + L * w1 + S * w2;
            });
        case 8:
            return each(scaled(0.1), [](double x) {
                const double a = 1.6, d = 0.977, hdrMax = 8, midIn = 0.18, midOut = 0.267;
                x = std::max(0.0, x);
                double den = (std::pow(hdrMax, a * d) - std::pow(midIn, a * d)) * midOut;
                double b = (-std::pow(midIn, a) + std::pow(hdrMax, a) * midOut) / den;
                double c = (std::pow(hdrMax, a * d) * std::pow(midIn, a) -
                            std::pow(hdrMax, a) * std::pow(midIn, a * d) * midOut) / den;
                return std::pow(x, a) / (std::pow(x, a * d) * b + c);
            });
        case 9: {
            const double in[3][3] = {{0.59719, 0.35458, 0.04823}, {0.07600, 0.90834, 0.01566}, {0.02840, 0.13383, 0.83777}};
            const double out[3][3] = {
                {1.60475, -0.53108, -0.07367}, {-0.10208, 1.10813, -0.00605}, {-0.00327, -0.07276, 1.07602}};
            V3 x = scaled(0.2), v{}, r{};
            for (int i = 0; i < 3; ++i) v[i] = in[i][0] * x[0] + in[i][1] * x[1] + in[i][2] * x[2];
            v = each(v, [](double t) {
                return (t * (t + 0.0245786) - 0.000090537) / (t * (0.983729 * t + 0.4329510) + 0.238081);
            });
            for (int i = 0; i < 3; ++i) r[i] = out[i][0] * v[0] + out[i][1] * v[1] + out[i][2] * v[2];
            return r;
        }
        default: return c;
    }
}

// Exposure, tone mapping and the colour steps after them.
V3 postprocess_reference(const Uniforms_Postprocess& u, V3 c) {
    c = each(c, [&](double v) { return v * u.exposure; });
    c = tonemap_reference(u.hdr_tonemapping_mode, c);
    double s = *std::max_element(c.begin(), c.end()) - *std::min_element(c.begin(), c.end());
    double vib = u.color_vibrance, sign = vib > 0 ? 1 : vib < 0 ? -1 : 0, l = luma(c);
    c = each(c, [&](double v) { return std::clamp(l + (v - l) * (1 + vib * (1 - sign * s)), 0.0, 1.0); });
    c = each(c, [&](double v) { return (v - 0.5) * (1 + u.contrast) + 0.5 + u.brightness; });
    l = luma(c);
    c = each(c, [&](double v) { return std::max(0.0, l + (v - l) * (u.saturation + 1)); });
    if (u.real_gamma > 0) c = each(c, [&](double v) { return std::pow(v, 1.0 / u.real_gamma); });
    return c;
}

struct PostGpu : pyr_test::Image_Test {
    void SetUp() override {
        Image_Test::SetUp();
        make_targets(64, 8);
        auto& u = ctx->sim_ctx.uniforms_postprocess;
        u = {};
        u.exposure = 1.0f;
    }
    std::vector<float> run(const std::vector<float>& input, bool volume_and_particles = false) {
        put(N::Render, 0, input);
        do_raymarch_postprocess(*ctx, chain(N::Render), 0, chain(N::Render_Final), volume_and_particles,
                                {float(width), float(height)}, {0.5f, 0.5f});
        return get(N::Render_Final, 0);
    }
    // A ramp from 0 to 25 along x with the channels apart; alpha of every
    // sign, including -0.
    std::vector<float> ramp() const {
        return image([](int x, int y) {
            float v = 25.0f * x / 63.0f;
            const float alphas[] = {0.5f, -0.25f, 0.0f, -0.0f, 1.0f, 3.0f, -2.0f, 0.75f};
            return std::array<float, 4>{v, v * 0.5f + 0.1f * y, v * 0.25f + 0.5f, alphas[y]};
        });
    }
};

TEST_F(PostGpu, ToneMappingCurvesMatchReference) {
    struct Case {
        int mode;
        float exposure, vibrance, contrast, brightness, saturation, gamma;
    };
    const Case cases[] = {
        {0, 1, 0, 0, 0, 0, 0},      {1, 1, 0, 0, 0, 0, 0},   {2, 1, 0, 0, 0, 0, 0},     {3, 1, 0, 0, 0, 0, 0},
        {4, 1, 0, 0, 0, 0, 0},      {5, 1, 0, 0, 0, 0, 0},   {6, 1, 0, 0, 0, 0, 0},     {7, 1, 0, 0, 0, 0, 0},
        {8, 1, 0, 0, 0, 0, 0},      {9, 1, 0, 0, 0, 0, 0},
        // Out of range: the colour passes the tone mapping unchanged.
        {10, 0.04f, 0, 0, 0, 0, 0}, {-1, 0.04f, 0, 0, 0, 0, 0},
        // The colour steps and gamma; gamma 0 or below is skipped.
        {3, 2, 0.5f, 0.2f, 0.05f, -0.3f, 2.2f}, {1, 1, -0.7f, -0.2f, -0.1f, 0.5f, 0.0f},
        {9, 0.5f, 0, 0, 0, 0, -1.0f},
    };
    const std::vector<float> input = ramp();
    for (const auto& c : cases) {
        auto& u = ctx->sim_ctx.uniforms_postprocess;
        u.hdr_tonemapping_mode = c.mode, u.exposure = c.exposure, u.color_vibrance = c.vibrance;
        u.contrast = c.contrast, u.brightness = c.brightness, u.saturation = c.saturation, u.real_gamma = c.gamma;
        const std::vector<float> out = run(input);
        double worst = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                V3 in{input[at(x, y, 0)], input[at(x, y, 1)], input[at(x, y, 2)]};
                V3 want = postprocess_reference(u, in);
                for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(out[at(x, y, k)] - want[k]));
                // The source alpha, bit for bit (-0 included).
                EXPECT_EQ(std::signbit(out[at(x, y, 3)]), std::signbit(input[at(x, y, 3)]));
                EXPECT_EQ(out[at(x, y, 3)], input[at(x, y, 3)]);
            }
        EXPECT_LT(worst, 1e-4) << "mode " << c.mode << " gamma " << c.gamma;
    }
}

TEST_F(PostGpu, LinearMapsFiveToHalfAndClampsAtTen) {
    const std::vector<float> input = image([](int x, int) {
        const float v[] = {0.0f, 5.0f, 10.0f, 40.0f};
        return std::array<float, 4>{v[x % 4], v[x % 4], v[x % 4], 1.0f};
    });
    const std::vector<float> out = run(input);
    const float want[] = {0.0f, 0.5f, 1.0f, 1.0f};
    for (int x = 0; x < 8; ++x) EXPECT_NEAR(out[at(x, 3, 1)], want[x % 4], 1e-6) << x;
}

TEST_F(PostGpu, NonFiniteInputNeverReachesTheImage) {
    const float nan = std::nanf(""), inf = INFINITY;
    const std::vector<float> input = image([&](int x, int) {
        return std::array<float, 4>{x % 2 ? nan : inf, -inf, 1.0f, x % 3 ? nan : 1.0f};
    });
    for (int mode : {0, 2, 6, 8, 11}) {
        ctx->sim_ctx.uniforms_postprocess.hdr_tonemapping_mode = mode;
        for (float v : run(input)) ASSERT_TRUE(std::isfinite(v)) << "mode " << mode;
    }
}

// Pixels of this frame's parity are rebuilt from their neighbours where
// they stand out; the others stay as they were.
TEST_F(PostGpu, CheckerboardRepairFollowsParity) {
    auto& u = ctx->sim_ctx.uniforms_postprocess;
    u.hdr_tonemapping_mode = 99;  // unchanged, so the output shows the repair itself
    u.checkerboard_rendering = true;
    const auto smooth = [](int x, int y) { return 0.2f + 0.01f * x + 0.02f * y; };
    // Every other pixel of one parity is a hole.
    const std::vector<float> input = image([&](int x, int y) {
        float v = (x + y) % 2 == 1 && x % 4 == 1 ? 0.0f : smooth(x, y);
        return std::array<float, 4>{v, v, v, 0.5f};
    });
    for (int oddness : {0, 1}) {
        u.frame_oddness = oddness;
        const std::vector<float> out = run(input);
        for (int y = 1; y < height - 1; ++y)
            for (int x = 1; x < width - 1; ++x) {
                const bool takes = (x + y + oddness) % 2 == 1;
                const float in = input[at(x, y)];
                if (!takes) {
                    EXPECT_NEAR(out[at(x, y)], in, 1e-6) << x << "," << y;
                } else if (in == 0.0f) {
                    // A hole differs from its neighbours more than their mean does: repaired.
                    EXPECT_NEAR(out[at(x, y)], smooth(x, y), 1e-5) << x << "," << y;
                }
                EXPECT_EQ(out[at(x, y, 3)], 0.5f);
            }
        // Holes sit on odd x + y only: in the other parity they stay.
        EXPECT_NEAR(out[at(1, 2)], oddness == 1 ? 0.0f : smooth(1, 2), 1e-5);
    }
    // With particles merged into the image nothing is repaired.
    u.frame_oddness = 0;
    const std::vector<float> out = run(input, true);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], input[i], 1e-6) << i;
}

struct BloomGpu : PostGpu {
    void SetUp() override {
        PostGpu::SetUp();
        ctx->sim_ctx.render_size = {64, 64};
        for (auto n : {N::Render_Final, N::Render}) texture_change_size(*ctx, n, 64, 64, 0);
        width = height = 64;
        resize_bloom_textures(*ctx);
    }
};

TEST_F(BloomGpu, ResizeFollowsRenderSize) {
    const int32_t want[] = {32, 16, 8, 4, 4, 4};
    for (int k = 0; k < 6; ++k) {
        auto s = chain(static_cast<N>(static_cast<int>(N::Render_Bloom0) + k)).size;
        EXPECT_EQ(s[0], want[k]);
        EXPECT_EQ(s[1], want[k]);
    }
    ctx->sim_ctx.render_size = {6, 20};
    resize_bloom_textures(*ctx);
    EXPECT_EQ(chain(N::Render_Bloom0).size, (std::array<int32_t, 3>{4, 10, 0}));
    EXPECT_EQ(chain(N::Render_Bloom5).size, (std::array<int32_t, 3>{4, 4, 0}));
    // Width 6: level 0 is never 3 wide, so the call goes on and finds nothing to change.
    resize_bloom_textures(*ctx);
    EXPECT_EQ(chain(N::Render_Bloom0).size, (std::array<int32_t, 3>{4, 10, 0}));
}

TEST_F(BloomGpu, ZeroIntensityLeavesLevelsAlone) {
    const std::vector<float> sentinel(32 * 32 * 4, 7.0f);
    put(N::Render_Bloom0, 0, sentinel);
    put(N::Render, 0, image([](int, int) { return std::array<float, 4>{1, 1, 1, 1}; }));
    for (float intensity : {0.0f, -1.0f, std::nanf("")}) {
        ctx->sim_ctx.uniforms_postprocess.bloom_intensity = intensity;
        do_bloom(*ctx, chain(N::Render), 0);
        EXPECT_EQ(get(N::Render_Bloom0, 0), sentinel) << intensity;
    }
}

// Level 0 averages one diagonal pair of each 2x2 block, chosen by the frame
// parity; a uniform level stays uniform through the normalised blur.
TEST_F(BloomGpu, SelectPicksDiagonalByParity) {
    ctx->sim_ctx.uniforms_postprocess.bloom_intensity = 1.0f;
    put(N::Render, 0, image([](int x, int y) {
        float v = (x + y) % 2 == 0 ? 2.0f : 0.5f;
        return std::array<float, 4>{v, v, v, v};
    }));
    for (int oddness : {0, 1}) {
        ctx->sim_ctx.frame_oddness = oddness;
        do_bloom(*ctx, chain(N::Render), 0);
        const float want = oddness == 0 ? 2.0f : 0.5f;
        for (int k = 0; k < 6; ++k) {
            auto level = get(static_cast<N>(static_cast<int>(N::Render_Bloom0) + k), 0);
            for (float v : level) ASSERT_NEAR(v, want, 1e-5) << "level " << k << " oddness " << oddness;
        }
    }
}

// A uniform image v with bloom radius 1: every level is v, the weights sum
// to 2.8, so the pass adds 2.8 x 0.2 x intensity x v before tone mapping.
TEST_F(BloomGpu, UniformImageGainsWeightedBloom) {
    auto& u = ctx->sim_ctx.uniforms_postprocess;
    u.hdr_tonemapping_mode = 99;
    u.bloom_intensity = 0.5f;
    u.bloom_radius = 1.0f;
    const std::vector<float> input = image([](int, int) { return std::array<float, 4>{0.25f, 0.5f, 0.125f, 0.6f}; });
    put(N::Render, 0, input);
    do_bloom(*ctx, chain(N::Render), 0);
    const std::vector<float> out = run(input);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            for (int k = 0; k < 3; ++k) ASSERT_NEAR(out[at(x, y, k)], input[at(x, y, k)] * 1.28f, 1e-4) << x << "," << y;
            ASSERT_EQ(out[at(x, y, 3)], 0.6f);
        }
    // Radius 0 drops the coarser levels: 0.1 + 0.2 x 0.5 = 0.2 of the image.
    u.bloom_radius = 0.0f;
    const std::vector<float> out0 = run(input);
    EXPECT_NEAR(out0[at(10, 10, 1)], 0.5f * (1 + 0.2f * 0.2f * 0.5f), 1e-4);
}

// Each bloom level is read as a cubic B-spline: texel k of a level of size s
// (its centre taken at k) reaches the pixel at uv with B(uv s - k) per axis,
// the edge texel repeating beyond the edge. One bright texel in level 1
// (16 x 16 under the 64 x 64 image) and one in the corner of level 0, the rest
// dark, radius 1: the image gains 0.2 x (0.2 L1 + 0.1 L0) of that.
TEST_F(BloomGpu, LevelsAreSampledWithTheCubicSpline) {
    auto& u = ctx->sim_ctx.uniforms_postprocess;
    u.hdr_tonemapping_mode = 99;
    u.bloom_intensity = 1.0f;
    u.bloom_radius = 1.0f;
    for (int k = 0; k < bloom_level_count; ++k) {
        const N level = static_cast<N>(static_cast<int>(N::Render_Bloom0) + k);
        const auto s = chain(level).size;
        std::vector<float> texels(static_cast<size_t>(s[0]) * s[1] * 4, 0.0f);
        if (k == 1) texels[4 * (5 * 16 + 7) + 1] = 10.0f;
        if (k == 0) texels[2] = 10.0f;
        put(level, 0, texels);
    }
    const std::vector<float> out = run(image([](int, int) { return std::array<float, 4>{0, 0, 0, 1}; }));
    const auto spline = [](float t) {
        t = std::abs(t);
        return t < 1.0f ? 2.0f / 3.0f - t * t + 0.5f * t * t * t : t < 2.0f ? (2.0f - t) * (2.0f - t) * (2.0f - t) / 6.0f : 0.0f;
    };
    // Level 0's corner texel stands in for the texels beyond the edge too.
    const auto corner = [&](float p) { return spline(p) + spline(p + 1.0f) + spline(p + 2.0f); };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const float u1 = (x + 0.5f) / 4.0f, v1 = (y + 0.5f) / 4.0f;
            const float u0 = (x + 0.5f) / 2.0f, v0 = (y + 0.5f) / 2.0f;
            ASSERT_NEAR(out[at(x, y, 0)], 0.0f, 1e-6f) << x << "," << y;
            ASSERT_NEAR(out[at(x, y, 1)], 0.2f * 0.2f * 10.0f * spline(u1 - 7) * spline(v1 - 5), 1e-4f) << x << "," << y;
            ASSERT_NEAR(out[at(x, y, 2)], 0.2f * 0.1f * 10.0f * corner(u0) * corner(v0), 1e-4f) << x << "," << y;
        }
}

// Every level is the 2 x 2 average of the level below (level 0: this frame's
// diagonal pair of the image) blurred by the normalised 7-tap kernel along x,
// then y, clamped at the edges: checked against that filter on the CPU for a
// varied image, at sizes whose small levels share one work group and whose
// large ones do not, odd level sizes and levels held at 4 texels included.
TEST_F(BloomGpu, LevelsAreTheBlurredAverageOfTheLevelBelow) {
    ctx->sim_ctx.uniforms_postprocess.bloom_intensity = 1.0f;
    ctx->sim_ctx.frame_oddness = 1;
    const float kernel[7] = {0.0205f, 0.0855f, 0.232f, 0.324f, 0.232f, 0.0855f, 0.0205f};
    struct Level {
        int w = 0, h = 0;
        std::vector<float> v;
        float at(int x, int y, int c) const {
            return v[(static_cast<size_t>(std::clamp(y, 0, h - 1)) * w + std::clamp(x, 0, w - 1)) * 4 + c];
        }
    };
    const auto blur = [&](const Level& in, int dx, int dy) {
        Level out{in.w, in.h, std::vector<float>(in.v.size())};
        for (int y = 0; y < in.h; ++y)
            for (int x = 0; x < in.w; ++x)
                for (int c = 0; c < 4; ++c) {
                    double sum = 0.0, total = 0.0;
                    for (int i = -3; i <= 3; ++i) {
                        sum += kernel[i + 3] * in.at(x + i * dx, y + i * dy, c);
                        total += kernel[i + 3];
                    }
                    out.v[(static_cast<size_t>(y) * in.w + x) * 4 + c] = static_cast<float>(sum / total);
                }
        return out;
    };
    for (const auto& size : {std::array<int, 2>{64, 64}, std::array<int, 2>{250, 198}}) {
        SCOPED_TRACE(size[0]);
        ctx->sim_ctx.render_size = {size[0], size[1]};
        texture_change_size(*ctx, N::Render, size[0], size[1], 0);
        resize_bloom_textures(*ctx);
        Level below{size[0], size[1], {}};
        for (int y = 0; y < below.h; ++y)
            for (int x = 0; x < below.w; ++x)
                for (int c = 0; c < 4; ++c)
                    below.v.push_back(1.0f + std::sin(0.37f * x + 1.3f * c) * std::cos(0.23f * y - 0.5f * c) +
                                      ((x * 7 + y * 3) % 5 == 0 ? 4.0f : 0.0f));
        put(N::Render, 0, below.v);
        do_bloom(*ctx, chain(N::Render), 0);
        for (int k = 0; k < bloom_level_count; ++k) {
            SCOPED_TRACE(k);
            const N name = static_cast<N>(static_cast<int>(N::Render_Bloom0) + k);
            Level selected{chain(name).size[0], chain(name).size[1], {}};
            for (int y = 0; y < selected.h; ++y)
                for (int x = 0; x < selected.w; ++x)
                    for (int c = 0; c < 4; ++c) {
                        const float c00 = below.at(2 * x, 2 * y, c), c10 = below.at(2 * x + 1, 2 * y, c);
                        const float c01 = below.at(2 * x, 2 * y + 1, c), c11 = below.at(2 * x + 1, 2 * y + 1, c);
                        // Parity 1 takes the anti-diagonal pair.
                        selected.v.push_back(k == 0 ? (c10 + c01) * 0.5f : (c00 + c10 + c01 + c11) * 0.25f);
                    }
            const Level want = blur(blur(selected, 1, 0), 0, 1);
            const std::vector<float> got = get(name, 0);
            ASSERT_EQ(got.size(), want.v.size());
            for (size_t i = 0; i < got.size(); ++i)
                ASSERT_NEAR(got[i], want.v[i], 1e-5f * (1.0f + std::abs(want.v[i]))) << "texel " << i / 4;
            below = {selected.w, selected.h, got};
        }
    }
}

// The program built for one state of the switches draws what the generic
// program draws, for every tone-mapping operator, out-of-range modes, the
// repair with and without merged particles, bloom on, off and at a NaN
// intensity, and gamma on and off.
TEST_F(BloomGpu, BuildsForOneStateDrawWhatTheGenericProgramDraws) {
    constexpr auto P = Program_Type::Raytrace_Postprocess;
    const std::vector<float> input = image([](int x, int y) {
        // Holes of one parity for the repair, values past the linear range.
        float v = (x + y) % 2 == 1 && x % 4 == 1 ? 0.0f : 0.3f + 0.2f * x + 0.05f * y;
        return std::array<float, 4>{v, 0.6f * v + 0.01f * y, 0.25f * v + 0.5f, (x % 3) - 1.0f};
    });
    put(N::Render, 0, input);
    ctx->sim_ctx.uniforms_postprocess.bloom_intensity = 1.0f;
    do_bloom(*ctx, chain(N::Render), 0);
    struct Case {
        int mode;
        bool checkerboard, particles;
        float bloom, gamma, vibrance;
    };
    const float nan = std::nanf("");
    const Case cases[] = {
        {0, false, false, 0, 0, 0},     {1, true, false, 0.5f, 2.2f, 0.3f}, {2, false, false, 1, 0, 0},
        {3, true, true, 0, 1.8f, 0},    {4, false, false, 0, 0, -0.4f},     {5, true, false, 2, 0, 0},
        {6, false, false, 0, 2.2f, 0},  {7, false, false, 0.5f, 0, 0},      {8, true, false, 0, -1, 0},
        {9, false, false, 0.3f, 0, 0},  {99, true, false, 1, 2.2f, 0},      {-1, false, false, -1, 0, 0},
        {2, false, false, nan, nan, 0},
    };
    auto& u = ctx->sim_ctx.uniforms_postprocess;
    u.bloom_radius = 0.7f;
    u.contrast = 0.1f;
    u.saturation = 0.2f;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " checkerboard " << c.checkerboard << " bloom "
                                        << c.bloom << " gamma " << c.gamma);
        u.hdr_tonemapping_mode = c.mode;
        u.checkerboard_rendering = c.checkerboard;
        u.frame_oddness = 1;
        u.bloom_intensity = c.bloom;
        u.real_gamma = c.gamma;
        u.color_vibrance = c.vibrance;
        ctx->options.specialised_programs = true;
        const std::vector<float> built = run(input, c.particles);
        EXPECT_EQ(std::get<Program_Compute>(ctx->programs[static_cast<size_t>(P)]).consts[0],
                  postprocess_state(u, c.particles));
        ctx->options.specialised_programs = false;
        const std::vector<float> generic = run(input, c.particles);
        EXPECT_EQ(std::get<Program_Compute>(ctx->programs[static_cast<size_t>(P)]).consts[0], -1);
        EXPECT_EQ(pyr_test::differ_beyond_last_bits(built, generic), 0);
    }
    ctx->options.specialised_programs = true;
}

// The coarser bloom levels are weighted by clamp(mix(1 - l / 2, 1, radius), 0, 1):
// at radius 0.5 levels 4 and 5 get 0, at 1/3 level 3 does too. Over radii
// where levels drop out, building only the levels the pass reads and the
// build of the pass that samples only those draws what all six levels and
// the generic program draw. Every level starts out holding a huge value, so
// a weighted level left unbuilt or unread would show.
TEST_F(BloomGpu, BuildsWithoutUnweightedLevelsDrawWhatTheGenericProgramDraws) {
    struct Radius {
        float radius;
        int levels;
    };
    const Radius radii[] = {{0.0f, 2},  {0.2f, 3}, {0.4f, 4}, {0.5f, 4},          {0.55f, 5},
                            {0.65f, 6}, {1.0f, 6}, {3.0f, 6}, {std::nanf(""), 6}, {-1.0f, 1}};
    for (const Radius& r : radii) EXPECT_EQ(bloom_levels_weighted(r.radius), r.levels) << r.radius;

    const std::vector<float> input = image([](int x, int y) {
        // A few bright spots over a faint ramp.
        const float v = (x % 23 == 5 && y % 17 == 3) ? 40.0f : 0.2f + 0.01f * x + 0.02f * y;
        return std::array<float, 4>{v, 0.5f * v, 0.25f, 1.0f};
    });
    constexpr auto P = Program_Type::Raytrace_Postprocess;
    auto& u = ctx->sim_ctx.uniforms_postprocess;
    u.bloom_intensity = 0.7f;
    const auto draw = [&](bool specialised) {
        for (int k = 0; k < bloom_level_count; ++k) {
            const N level = static_cast<N>(static_cast<int>(N::Render_Bloom0) + k);
            const auto s = chain(level).size;
            put(level, 0, std::vector<float>(static_cast<size_t>(s[0]) * s[1] * 4, 1e6f));
        }
        ctx->options.specialised_programs = specialised;
        put(N::Render, 0, input);
        do_bloom(*ctx, chain(N::Render), 0, postprocess_bloom_levels(*ctx));
        return run(input);
    };
    for (const Radius& r : radii) {
        SCOPED_TRACE(testing::Message() << "radius " << r.radius);
        u.bloom_radius = r.radius;
        const std::vector<float> built = draw(true);
        EXPECT_EQ((std::get<Program_Compute>(ctx->programs[static_cast<size_t>(P)]).consts[0] >> 7) & 7, r.levels);
        const std::vector<float> generic = draw(false);
        EXPECT_EQ(pyr_test::differ_beyond_last_bits(built, generic), 0);
    }
    ctx->options.specialised_programs = true;
}

}  // namespace postprocess_gpu_test
}  // namespace
}  // namespace pyrelith_simulator
