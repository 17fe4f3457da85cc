// The secondary post-process (pixelation, quantisation, dithering, vignette,
// remap) and the shape anti-aliasing pass on llvmpipe, on small images.

#include "image_fixture.hpp"

#include "pyrelith_simulator/render/postprocess.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace pyrelith_simulator {
namespace {
namespace post_secondary_gpu_test {

using N = Texture_Name;

constexpr float bayer4[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
constexpr float bayer2[2][2] = {{0, 2}, {3, 1}};

struct PostSecondary : pyr_test::Image_Test {
    std::vector<float> input;
    void SetUp() override {
        Image_Test::SetUp();
        make_targets(24, 20);
        auto& u = ctx->sim_ctx.uniforms_postprocess_secondary;
        u = {};
        u.quantization_RGB = u.quantization_Hue = u.quantization_Value = u.quantization_Saturation = 64;
        u.pixel_size = 1;
        u.remap_dither_size = 4;
        input = image([](int x, int y) {
            return std::array<float, 4>{x / 23.0f, y / 19.0f, 0.5f + 0.4f * std::sin(float(x * y)),
                                        (x + y) % 3 == 0 ? -0.5f : 0.8f};
        });
    }
    std::vector<float> run(bool reset_alpha = false) {
        put(N::Render_Final, 1, input);
        do_raymarch_postprocess_secondary(*ctx, chain(N::Render_Final), reset_alpha);
        return get(N::Render_Final, 0);
    }
    // Layer 34 of the gradient array, 256 colours from f(i).
    template <class F>
    void set_remap_layer(F&& f) {
        std::vector<float> layer(256 * 4);
        for (int i = 0; i < 256; ++i) {
            std::array<float, 4> c = f(i);
            std::copy(c.begin(), c.end(), layer.begin() + i * 4);
        }
        glTextureSubImage2D(handle(N::Gradient_Array_Texture, 0), 0, 0, 34, 256, 1, GL_RGBA, GL_FLOAT, layer.data());
    }
    // For the tables of effect states: a smooth remap ramp (a last-bit
    // difference in the lookup position stays a last-bit difference in the
    // colour) and the dithering, vignette and remap settings the rows leave.
    void use_effect_settings() {
        set_remap_layer([](int i) {
            return std::array<float, 4>{i / 255.0f, 1 - i / 255.0f, 0.5f + 0.4f * std::sin(i / 40.0f), 1.0f};
        });
        auto& u = ctx->sim_ctx.uniforms_postprocess_secondary;
        u.tonemap_dithering = 0.1f;
        u.quantization_dithering = 0.5f;
        u.vignette_width = 4;
        u.vignette_roundness = 0.5f;
        u.remap_ramp = 1.2f;
        u.remap_dither_intensity = 0.5f;
        u.remap_dither_type = 2;
    }
    // One row of such a table: the quantisation levels, vignette and remap.
    void use_effects(int rgb, int hue, int value, int saturation, float vignette, int remap) {
        auto& u = ctx->sim_ctx.uniforms_postprocess_secondary;
        u.quantization_RGB = rgb;
        u.quantization_Hue = hue;
        u.quantization_Value = value;
        u.quantization_Saturation = saturation;
        u.vignette_intensity = vignette;
        u.remap_style = remap;
    }
};

TEST_F(PostSecondary, NeutralSettingsCopyTheImage) {
    EXPECT_EQ(run(), input);
    const std::vector<float> opaque = run(true);
    for (size_t i = 0; i < opaque.size(); ++i) ASSERT_EQ(opaque[i], i % 4 == 3 ? 1.0f : input[i]) << i;
}

TEST_F(PostSecondary, PixelizedReadsBlockCorners) {
    auto& u = ctx->sim_ctx.uniforms_postprocess_secondary;
    u.rendering_style = 1;
    u.pixel_size = 4;
    u.tonemap_dithering = 0.5f;  // skipped for blocks larger than a pixel
    const std::vector<float> out = run();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int sx = std::min((x + 2) / 4 * 4, width - 1), sy = std::min((y + 2) / 4 * 4, height - 1);
            for (int k = 0; k < 4; ++k) ASSERT_EQ(out[at(x, y, k)], input[at(sx, sy, k)]) << x << "," << y;
        }
    // A pixel size of 0 counts as 1: the image is read pixel for pixel.
    u.pixel_size = 0;
    u.tonemap_dithering = 0;
    EXPECT_EQ(run(), input);
}

TEST_F(PostSecondary, QuantisationAndDithering) {
    auto& u = ctx->sim_ctx.uniforms_postprocess_secondary;
    u.quantization_RGB = 2;
    std::vector<float> out = run();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int k = 0; k < 3; ++k) {
                const float v = out[at(x, y, k)];
                ASSERT_TRUE(v == 0.0f || v == 0.5f || v == 1.0f) << v;
                ASSERT_EQ(v, std::floor(input[at(x, y, k)] * 2 + 0.5f) / 2) << x << "," << y;
            }

    // Ordered dithering moves the rounding point by the Bayer value.
    u.quantization_RGB = 4;
    u.quantization_dithering = 1.0f;
    u.dither_type = 1;
    out = run();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const float d = bayer4[x % 4][y % 4] / 16.0f;
            ASSERT_NEAR(out[at(x, y, 0)], std::floor(input[at(x, y, 0)] * 4 + 0.5f + (d - 0.5f)) / 4, 1e-6);
        }

    // Value quantisation on greys: two levels.
    u = {};
    u.quantization_RGB = u.quantization_Hue = u.quantization_Saturation = 64;
    u.quantization_Value = 2;
    u.pixel_size = 1;
    input = image([](int x, int) {
        const float v = x / 23.0f;
        return std::array<float, 4>{v, v, v, 1.0f};
    });
    out = run();
    for (int x = 0; x < width; ++x)
        EXPECT_NEAR(out[at(x, 5, 1)], std::floor(x / 23.0f * 2 + 0.5f) / 2, 1e-5) << x;
}

TEST_F(PostSecondary, ToneMapDitherAddsBayerToAllChannels) {
    ctx->sim_ctx.uniforms_postprocess_secondary.tonemap_dithering = 0.02f;
    const std::vector<float> out = run();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int k = 0; k < 4; ++k)
                ASSERT_NEAR(out[at(x, y, k)], input[at(x, y, k)] + bayer4[x % 4][y % 4] / 16.0f * 0.02f * 100 / 256,
                            1e-6);
}

TEST_F(PostSecondary, VignetteDarkensTowardCorners) {
    auto& u = ctx->sim_ctx.uniforms_postprocess_secondary;
    input = image([](int, int) { return std::array<float, 4>{1, 1, 1, 1}; });
    u.vignette_intensity = 1.0f;
    u.vignette_width = 6;
    u.vignette_offset = 0;
    u.vignette_roundness = 0.5f;
    const std::vector<float> out = run();
    // CPU evaluation of the vignette factor.
    const double W = width, H = height, mh = std::min(W, H) / 2;
    const double nw = u.vignette_width / mh, no = 0.0, radius = (1 - nw) * u.vignette_roundness;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double ox = std::clamp(std::abs(x - W / 2) / mh - std::max(0.0, W - H) / 2 / mh, 0.0, 1.0);
            double oy = std::clamp(std::abs(y - H / 2) / mh - std::max(0.0, H - W) / 2 / mh, 0.0, 1.0);
            double mx = std::max(0.0, ox + radius - (1 - nw)), my = std::max(0.0, oy + radius - (1 - nw));
            double ramp = 1 - (std::clamp((std::hypot(mx, my) - radius) / nw, no, 1 + no) - no);
            double s = std::clamp(ramp, 0.0, 1.0);
            ASSERT_NEAR(out[at(x, y, 0)], s * s * (3 - 2 * s), 1e-5) << x << "," << y;
        }
    EXPECT_EQ(out[at(12, 10, 0)], 1.0f);
    EXPECT_LT(out[at(0, 0, 0)], 0.05f);
    // Zero width: a hard edge, never NaN.
    u.vignette_width = 0;
    for (float v : run()) ASSERT_TRUE(std::isfinite(v));
}

// Greyscale to colour ramp: a mid grey moved by the pattern value e reads
// the ramp r = i / 255, so e can be read back from the output.
TEST_F(PostSecondary, RemapDitherPatterns) {
    auto& u = ctx->sim_ctx.uniforms_postprocess_secondary;
    set_remap_layer([](int i) { return std::array<float, 4>{i / 255.0f, 0.25f, 0.75f, 1.0f}; });
    input = image([](int, int) { return std::array<float, 4>{0.5f, 0.5f, 0.5f, 1.0f}; });
    u.remap_style = 1;
    u.remap_ramp = 1.0f;
    u.remap_dither_intensity = 1.0f;
    const auto pattern = [](int type, uint32_t x, uint32_t y, uint32_t s) -> double {
        const double fs = s;
        switch (type) {
            case 1: return bayer2[x % 2][y % 2] / 4.0;
            case 2: return bayer4[x % 4][y % 4] / 16.0;
            case 3: return std::abs((y % s) / fs - 0.5);
            case 4: return std::abs((x % s) / fs - 0.5);
            case 5: return std::abs(((x + y) % s) / fs - 0.5);
            case 6: return std::abs(((x + s - y) % s) / fs - 0.5);
            case 7: return std::abs(std::max(((x + y) % s) / fs, ((x + s - y) % s) / fs) - 0.5);
            case 8: {
                uint32_t k = (x / s) % 2;
                double qx = double(x % s) - fs / 2, qy = double((k * s / 2 + y) % s) - fs / 2;
                return 1 - 2 * std::hypot(qx, qy) / fs;
            }
            default: return 0.0;
        }
    };
    for (int size : {4, 5, 0}) {
        u.remap_dither_size = size;
        for (int type = 0; type <= 8; ++type) {
            u.remap_dither_type = type;
            const std::vector<float> out = run();
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    const double e = pattern(type, x, y, static_cast<uint32_t>(std::max(size, 1)));
                    const double L = std::clamp(0.5 + 0.15 * (e - 0.5), 0.0, 1.0);
                    const double want = std::clamp(L * 256 - 0.5, 0.0, 255.0) / 255;
                    ASSERT_NEAR(out[at(x, y, 0)], want, 2e-4) << "type " << type << " size " << size << " at " << x
                                                              << "," << y;
                    ASSERT_NEAR(out[at(x, y, 1)], 0.25f, 1e-6);
                }
        }
    }
}

TEST_F(PostSecondary, PaletteTakesNearestColour) {
    auto& u = ctx->sim_ctx.uniforms_postprocess_secondary;
    u.remap_style = 2;
    set_remap_layer([](int) { return std::array<float, 4>{0, 0, 0, 1}; });
    for (size_t i = 0; i < input.size(); ++i)
        if (i % 4 != 3) input[i] = std::clamp(input[i], 0.0f, 1.0f);
    std::vector<float> out = run();
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], i % 4 == 3 ? input[i] : 0.0f) << i;

    // Black, pure red and white (linear values): each pixel takes the nearest.
    set_remap_layer([](int i) {
        return i < 85 ? std::array<float, 4>{0, 0, 0, 1}
                      : i < 170 ? std::array<float, 4>{1, 0, 0, 1} : std::array<float, 4>{1, 1, 1, 1};
    });
    input = image([](int x, int) {
        const std::array<float, 4> c[] = {{0.1f, 0.1f, 0.1f, 1}, {0.9f, 0.2f, 0.1f, 1}, {0.9f, 0.95f, 0.9f, 1}};
        return c[x % 3];
    });
    out = run();
    const float want[3][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 1}};
    for (int x = 0; x < 6; ++x)
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[at(x, 3, k)], want[x % 3][k], 1e-6) << x;
}

struct PostFxaa : pyr_test::Image_Test {
    void SetUp() override {
        Image_Test::SetUp();
        make_targets(32, 32);
        ctx->sim_ctx.viewport_SDF_aa = SDF_Aa_Mode::FXAA;
        no_shapes();
    }
    void no_shapes() { put(N::Render, 1, image([](int, int) { return std::array<float, 4>{0, 0, 0, 1e9f}; })); }
    std::vector<float> run(const std::vector<float>& in, bool export_mode = false, bool force = false) {
        put(N::Render_Final, 0, in);
        do_raymarch_sdf_postprocess(*ctx, chain(N::Render_Final), 0, 1, export_mode, force);
        return get(N::Render_Final, 1);
    }
    // A hard diagonal edge: white where x > y, black elsewhere (a staircase,
    // what FXAA is for; a straight axis-aligned edge is not aliased).
    std::vector<float> edge(float alpha = 1.0f) const {
        return image([=](int x, int y) {
            float v = x > y ? 1.0f : 0.0f;
            return std::array<float, 4>{v, v, v, alpha};
        });
    }
    static std::vector<float> with_abs_alpha(std::vector<float> v) {
        for (size_t i = 3; i < v.size(); i += 4) v[i] = std::abs(v[i]);
        return v;
    }
};

TEST_F(PostFxaa, CopiesWithAbsoluteAlphaWhereNotSmoothing) {
    const std::vector<float> in = edge(-0.5f);
    // FXAA off in the viewport settings: a copy, whatever the other flags say.
    ctx->sim_ctx.viewport_SDF_aa = SDF_Aa_Mode::None;
    EXPECT_EQ(run(in, true, true), with_abs_alpha(in));
    // On, but no shape anywhere in the viewport: nothing to smooth.
    ctx->sim_ctx.viewport_SDF_aa = SDF_Aa_Mode::FXAA;
    EXPECT_EQ(run(in), with_abs_alpha(in));
}

TEST_F(PostFxaa, FlatImageStaysFlat) {
    const std::vector<float> in = image([](int, int) { return std::array<float, 4>{0.3f, 0.6f, 0.2f, 1.0f}; });
    EXPECT_EQ(run(in, false, true), in);
}

// Pixels two or more away from the staircase keep their value; next to it
// FXAA blends, staying within the two sides' values.
void expect_softened_near_diagonal(const std::vector<float>& in, const std::vector<float>& out, int width,
                                   bool (*selected)(int x, int y)) {
    int changed = 0, candidates = 0;
    for (int y = 0; y < width; ++y)
        for (int x = 0; x < width; ++x) {
            const size_t i = (static_cast<size_t>(y) * width + x) * 4;
            ASSERT_GE(out[i], 0.0f);
            ASSERT_LE(out[i], 1.0f);
            if (std::abs(x - y) >= 2 || !selected(x, y)) {
                ASSERT_EQ(out[i], in[i]) << x << "," << y;
                continue;
            }
            if (x < 2 || y < 2 || x > width - 3 || y > width - 3) continue;
            ++candidates;
            if (out[i] != in[i]) ++changed;
        }
    EXPECT_GT(changed, candidates / 2) << changed << " of " << candidates;
}

TEST_F(PostFxaa, SoftensHardEdge) {
    const std::vector<float> in = edge();
    const std::vector<float> out = run(in, false, true);
    expect_softened_near_diagonal(in, out, width, [](int, int) { return true; });
    for (size_t i = 3; i < out.size(); i += 4) ASSERT_EQ(out[i], 1.0f);
}

TEST_F(PostFxaa, ShapeSilhouetteSelectsPixels) {
    // A shape covers x > y (hit at distance 5), nothing elsewhere: pixels
    // whose five samples mix both are smoothed.
    put(N::Render, 1, image([](int x, int y) {
        return x > y ? std::array<float, 4>{1, 1, 1, 5} : std::array<float, 4>{0, 0, 0, 1e9f};
    }));
    const std::vector<float> in = edge();
    expect_softened_near_diagonal(in, run(in), width, [](int, int) { return true; });

    // Export: only pixels whose alpha has its sign bit set are smoothed (-0 too).
    no_shapes();
    std::vector<float> marked = edge();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (x == y || x == y + 1) marked[at(x, y, 3)] = (x + y) % 4 < 2 ? -0.0f : -1.0f;
    const std::vector<float> exported = run(marked, true);
    expect_softened_near_diagonal(edge(), exported, width, [](int x, int y) { return x == y || x == y + 1; });
    for (size_t i = 3; i < exported.size(); i += 4) ASSERT_FALSE(std::signbit(exported[i])) << i;
}

// The program built for one state of the switches draws what the generic
// program draws: each effect alone, remap styles that name nothing, and a
// mix of them.
TEST_F(PostSecondary, BuildsForOneStateDrawWhatTheGenericProgramDraws) {
    constexpr auto P = Program_Type::Raytrace_Postprocess_Sec;
    use_effect_settings();
    struct Case {
        const char* name;
        int style, pixel, rgb, hue, value, saturation;
        float vignette;
        int remap;
    };
    const Case cases[] = {
        {"neutral", 0, 1, 64, 64, 64, 64, 0, 0},    {"pixelized", 1, 3, 64, 64, 64, 64, 0, 0},
        {"rgb", 0, 1, 4, 64, 64, 64, 0, 0},         {"hsv", 0, 1, 64, 6, 64, 3, 0, 0},
        {"vignette", 0, 1, 64, 64, 64, 64, 0.8f, 0}, {"ramp", 0, 1, 64, 64, 64, 64, 0, 1},
        {"palette", 0, 1, 64, 64, 64, 64, 0, 2},    {"unknown remap", 0, 1, 64, 64, 64, 64, 0, 5},
        {"all", 1, 2, 8, 5, 4, 3, 0.5f, 1},         {"negative remap", 0, 1, 2, 64, 64, 64, -1, -3},
    };
    auto& u = ctx->sim_ctx.uniforms_postprocess_secondary;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        u.rendering_style = c.style;
        u.pixel_size = c.pixel;
        use_effects(c.rgb, c.hue, c.value, c.saturation, c.vignette, c.remap);
        ctx->options.specialised_programs = true;
        const std::vector<float> built = run();
        EXPECT_EQ(std::get<Program_Compute>(ctx->programs[static_cast<size_t>(P)]).consts[0],
                  postprocess_secondary_state(u));
        ctx->options.specialised_programs = false;
        const std::vector<float> generic = run();
        EXPECT_EQ(std::get<Program_Compute>(ctx->programs[static_cast<size_t>(P)]).consts[0], -1);
        EXPECT_EQ(pyr_test::differ_beyond_last_bits(built, generic), 0);
    }
    ctx->options.specialised_programs = true;
}

// The main pass with the secondary pass folded in writes what the main pass,
// the copy and the secondary pass write, for each secondary effect the fold
// takes and with and without opaque alpha; pixelation and the stylisation
// filters, which read other pixels, and the generic programs never fold.
TEST_F(PostSecondary, MainPassWithTheSecondaryFoldedDrawsWhatTheTwoPassesDraw) {
    use_effect_settings();
    auto& post = ctx->sim_ctx.uniforms_postprocess;
    post = {};
    post.hdr_tonemapping_mode = 2;
    post.exposure = 1.3f;
    post.contrast = 0.1f;
    post.saturation = 0.2f;
    post.real_gamma = 2.2f;
    // HDR input with negative and out-of-range alpha.
    put(N::Render, 0, image([](int x, int y) {
        return std::array<float, 4>{x / 5.0f, y / 7.0f, 0.5f + 2.0f * std::sin(float(x * y)), (x + y) % 3 == 0 ? -0.5f : 1.5f};
    }));
    const std::array<float, 2> size{static_cast<float>(width), static_cast<float>(height)};
    const auto two_passes = [&](bool reset_alpha) {
        do_raymarch_postprocess(*ctx, chain(N::Render), 0, chain(N::Render_Final), false, size, {0.5f, 0.5f});
        glMemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT);
        glCopyImageSubData(handle(N::Render_Final, 0), GL_TEXTURE_2D, 0, 0, 0, 0, handle(N::Render_Final, 1),
                           GL_TEXTURE_2D, 0, 0, 0, 0, width, height, 1);
        glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT);
        do_raymarch_postprocess_secondary(*ctx, chain(N::Render_Final), reset_alpha);
        return get(N::Render_Final, 0);
    };
    const auto folded = [&](bool reset_alpha) {
        put(N::Render_Final, 0, std::vector<float>(input.size(), -7.0f));
        do_raymarch_postprocess(*ctx, chain(N::Render), 0, chain(N::Render_Final), false, size, {0.5f, 0.5f},
                                {true, reset_alpha});
        return get(N::Render_Final, 0);
    };
    struct Case {
        const char* name;
        int rgb, hue, value, saturation;
        float vignette;
        int remap;
    };
    const Case cases[] = {
        {"neutral", 64, 64, 64, 64, 0, 0}, {"rgb", 4, 64, 64, 64, 0, 0},       {"hsv", 64, 6, 64, 3, 0, 0},
        {"vignette", 64, 64, 64, 64, 0.8f, 0}, {"ramp", 64, 64, 64, 64, 0, 1}, {"palette", 64, 64, 64, 64, 0, 2},
        {"all", 8, 5, 4, 3, 0.5f, 1},
    };
    auto& u = ctx->sim_ctx.uniforms_postprocess_secondary;
    u.dither_type = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        use_effects(c.rgb, c.hue, c.value, c.saturation, c.vignette, c.remap);
        ASSERT_TRUE(secondary_postprocess_folds(*ctx));
        for (bool reset_alpha : {false, true}) {
            const std::vector<float> want = two_passes(reset_alpha);
            EXPECT_EQ(pyr_test::differ_beyond_last_bits(folded(reset_alpha), want), 0) << reset_alpha;
        }
    }
    for (int style : {1, 2, 4, 9}) {
        u.rendering_style = style;
        EXPECT_FALSE(secondary_postprocess_folds(*ctx)) << style;
    }
    u.rendering_style = 0;
    ctx->options.specialised_programs = false;
    EXPECT_FALSE(secondary_postprocess_folds(*ctx));
    ctx->options.specialised_programs = true;
}

}  // namespace post_secondary_gpu_test
}  // namespace
}  // namespace pyrelith_simulator
