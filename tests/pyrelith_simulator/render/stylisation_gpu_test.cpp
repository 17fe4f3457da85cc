// The stylisation filters on llvmpipe: each style changes a small test image
// as its filter's formula says (CPU evaluations for the texel filters, exact
// values on images whose flow field is known for the flow-guided family).

#include "image_fixture.hpp"

#include "pyrelith_simulator/render/stylisation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace pyrelith_simulator {
namespace {
namespace stylisation_gpu_test {

using N = Texture_Name;
using RS = Rendering_Style;

// Each test fills in the settings its filter reads, may replace input, and calls run(). The filter
// works in place on Render_Final, with Render_Extra as its second chain, so the result is read
// back from the image the input was put into.
struct StyleGpu : pyr_test::Image_Test {
    std::vector<float> input;
    void SetUp() override {
        Image_Test::SetUp();
        make_targets(16, 16);
        auto& u = ctx->sim_ctx.uniforms_postprocess_secondary;
        // Cleared so that a test starts from zeroed settings and depends only on the ones it sets
        // itself.
        u = {};
        input = image([](int x, int y) {
            // A hash of the pixel position gives repeatable noise: unsigned arithmetic wraps, and
            // the three low bytes become colours in 0..1. Alpha alternates between 0.75 and -0.5
            // in a checkerboard, so a filter that reads its magnitude sees an edge at every pixel,
            // and one that should pass it through must keep the sign.
            uint32_t h = static_cast<uint32_t>(x * 73856093u) ^ static_cast<uint32_t>(y * 19349663u);
            h = (h ^ (h >> 13)) * 1274126177u;
            return std::array<float, 4>{float(h & 255u) / 255.0f, float((h >> 8) & 255u) / 255.0f,
                                        float((h >> 16) & 255u) / 255.0f, (x + y) % 2 ? 0.75f : -0.5f};
        });
    }
    Uniforms_Postprocess_Secondary& u() { return ctx->sim_ctx.uniforms_postprocess_secondary; }
    // The input is uploaded again on every call because the previous run has overwritten
    // Render_Final; without that, a loop over styles would filter its own output. Render_Extra is
    // left as the filter wrote it, which lets a test look at intermediate results.
    std::vector<float> run(RS style) {
        u().rendering_style = static_cast<int32_t>(style);
        put(N::Render_Final, 1, input);
        do_raymarch_postprocess_extra(*ctx, chain(N::Render_Final), chain(N::Render_Extra));
        return get(N::Render_Final, 1);
    }
    // Reads outside the image repeat the border texel, so in(-1, 5, k) equals in(0, 5, k). The
    // expected values near the border rely on the shader sampling the same way.
    float in(int x, int y, int k) const {
        return input[at(std::clamp(x, 0, width - 1), std::clamp(y, 0, height - 1), k)];
    }
};

TEST_F(StyleGpu, UnfilteredStylesLeaveImage) {
    // The style is set directly rather than through run(), since some of these numbers are outside
    // any sensible range. 258 would turn into 2 if it were cut to eight bits.
    for (int32_t style : {0, 1, 10, -3, 258}) {
        u().rendering_style = style;
        put(N::Render_Final, 1, input);
        do_raymarch_postprocess_extra(*ctx, chain(N::Render_Final), chain(N::Render_Extra));
        EXPECT_EQ(get(N::Render_Final, 1), input) << style;
    }
}

TEST_F(StyleGpu, EdgeDetectMatchesSobelAndFreiChen) {
    u().edge_detect_color = {1.0f, 0.5f, 0.0f};
    u().edge_detect_ramp = 0.7f;
    u().edge_detect_base = 0.4f;
    const double k = 1 / (2 * std::sqrt(2.0)), r2 = std::sqrt(2.0);
    // The nine Frei-Chen masks, one per row, stored row by row to match j * 3 + i below. The first
    // four respond to edges, the next four to lines and the last to the mean. Each has unit length
    // (the first: 4/8 + 2 * 2/8 = 1), which makes the squared responses comparable.
    const double fc[9][9] = {{k, r2 * k, k, 0, 0, 0, -k, -r2 * k, -k},
                             {k, 0, -k, r2 * k, 0, -r2 * k, k, 0, -k},
                             {0, -k, r2 * k, k, 0, -k, -r2 * k, k, 0},
                             {r2 * k, -k, 0, -k, 0, k, 0, k, -r2 * k},
                             {0, .5, 0, -.5, 0, -.5, 0, .5, 0},
                             {-.5, 0, .5, 0, 0, 0, .5, 0, -.5},
                             {1. / 6, -2. / 6, 1. / 6, -2. / 6, 4. / 6, -2. / 6, 1. / 6, -2. / 6, 1. / 6},
                             {-2. / 6, 1. / 6, -2. / 6, 1. / 6, 4. / 6, 1. / 6, -2. / 6, 1. / 6, -2. / 6},
                             {1. / 3, 1. / 3, 1. / 3, 1. / 3, 1. / 3, 1. / 3, 1. / 3, 1. / 3, 1. / 3}};
    for (int style = 0; style < 4; ++style) {
        u().edge_detect_style = style;
        const std::vector<float> out = run(RS::Edge_detect_filter);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                double I[3][3];  // [row][column]
                for (int j = 0; j < 3; ++j)
                    for (int i = 0; i < 3; ++i) {
                        const int sx = x + i - 1, sy = y + j - 1;
                        // Odd styles find edges in the magnitude of alpha, even ones in the length
                        // of the colour vector.
                        I[j][i] = style % 2 ? std::abs(in(sx, sy, 3))
                                            : std::hypot(in(sx, sy, 0), in(sx, sy, 1), in(sx, sy, 2));
                    }
                double g;
                // Styles 0 and 1 use Sobel, 2 and 3 Frei-Chen.
                if (style < 2) {
                    double gx = I[0][2] + 2 * I[1][2] + I[2][2] - I[0][0] - 2 * I[1][0] - I[2][0];
                    double gy = I[2][0] + 2 * I[2][1] + I[2][2] - I[0][0] - 2 * I[0][1] - I[0][2];
                    g = std::hypot(gx, gy);
                    // Squeezes the unbounded gradient into 0..1: a length of 1 gives 0.5, a length
                    // of 3 gives 0.75.
                    g /= std::max(0.01, 1 + g);
                } else {
                    double M = 0, S = 0;
                    for (int m = 0; m < 9; ++m) {
                        double d = 0;
                        for (int j = 0; j < 3; ++j)
                            for (int i = 0; i < 3; ++i) d += fc[m][j * 3 + i] * I[j][i];
                        if (m < 4) M += d * d;
                        S += d * d;
                    }
                    // The share of the neighbourhood's energy that lies in the edge masks, so at
                    // most 1. An all-zero neighbourhood has S = 0 and counts as no edge instead of
                    // dividing by zero.
                    g = S > 0 ? std::sqrt(M / S) : 0;
                }
                const double amount = std::pow(g, 0.7);
                for (int c = 0; c < 3; ++c) {
                    const double base = 0.4 * in(x, y, c);
                    // Blends from the darkened pixel to the edge colour. For a channel of 0.5, an
                    // edge colour of 1 and an amount of 0.5: 0.2 + (1 - 0.2) * 0.5 = 0.6.
                    ASSERT_NEAR(out[at(x, y, c)], base + (u().edge_detect_color[c] - base) * amount, 2e-4)
                        << "style " << style << " at " << x << "," << y;
                }
                ASSERT_EQ(out[at(x, y, 3)], in(x, y, 3));
            }
    }
}

TEST_F(StyleGpu, KuwaharaTakesLeastVariedQuadrant) {
    u().kuwahara_intensity = 0.8f;
    u().post_proc_extra_AKF_radius = 2.6f;  // radius 2: quadrants of 3 x 3
    const std::vector<float> out = run(RS::Kuwahara);
    // Every quadrant includes the pixel itself, and neighbouring quadrants share its row or
    // column.
    const int sx[4] = {-1, 1, 1, -1}, sy[4] = {-1, -1, 1, 1};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double best = 100, mean_best[3] = {0, 0, 0};
            for (int q = 0; q < 4; ++q) {
                double sum[3] = {}, sq[3] = {};
                for (int j = 0; j <= 2; ++j)
                    for (int i = 0; i <= 2; ++i)
                        for (int c = 0; c < 3; ++c) {
                            double v = std::clamp(in(x + sx[q] * i, y + sy[q] * j, c), 0.0f, 10.0f);
                            sum[c] += v, sq[c] += v * v;
                        }
                double var = 0, mean[3];
                // Variance as the mean of squares minus the squared mean, summed over the
                // channels; abs absorbs a result that rounding pushes just below zero.
                for (int c = 0; c < 3; ++c) mean[c] = sum[c] / 9, var += std::abs(sq[c] / 9 - mean[c] * mean[c]);
                // The strict comparison keeps the earlier quadrant on a tie. The starting value of
                // 100 is far above any variance that colours in 0..1 can reach.
                if (var < best) best = var, std::copy(mean, mean + 3, mean_best);
            }
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR(out[at(x, y, c)], in(x, y, c) + (mean_best[c] - in(x, y, c)) * 0.8, 1e-5) << x << "," << y;
            ASSERT_EQ(out[at(x, y, 3)], in(x, y, 3));
        }
}

TEST_F(StyleGpu, ChromaticAberrationBendsTowardCorners) {
    u().chromatic_abb_iterations = 12;
    u().chromatic_abb_distort = 0.0f;
    // No distortion: every sample lands on the pixel itself.
    std::vector<float> out = run(RS::Chromatic_abberation);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], input[i], 1e-5) << i;
    // Distortion pulls corner pixels toward the centre; the image changes there.
    u().chromatic_abb_distort = 1.0f;
    out = run(RS::Chromatic_abberation);
    EXPECT_GT(std::abs(out[at(0, 0, 0)] - input[at(0, 0, 0)]) + std::abs(out[at(15, 15, 1)] - input[at(15, 15, 1)]),
              0.01f);
    // No iterations divide by nothing: the image passes unchanged.
    u().chromatic_abb_iterations = 0;
    EXPECT_EQ(run(RS::Chromatic_abberation), input);
}

// An image that varies only along x has its flow along y: the line integral
// walks straight down its column. The walk reads at texel corners, so each
// pixel becomes the mean of its column and the one before.
TEST_F(StyleGpu, LineIntegralFollowsFlow) {
    input = image([](int x, int) {
        const float v = 0.05f * x;
        return std::array<float, 4>{v, 0.5f * v, 1.0f - v, 1.0f};
    });
    u().post_proc_extra_GAU_sigma = 1.0f;
    u().post_proc_extra_LIC_sigma = 3.0f;
    const std::vector<float> out = run(RS::Colored_thin_strokes);
    // Read after the run, while Render_Extra still holds the flow field. Its direction is known
    // only up to sign, hence the abs on the second component below.
    const std::vector<float> flow = get(N::Render_Extra, 1);
    // Column 0 has no column before it, so it is left out. At x = 4 the mean of columns 3 and 4 is
    // (0.15 + 0.2) / 2 = 0.175, which is 0.05 * 3.5.
    for (int y = 0; y < height; ++y)
        for (int x = 1; x < width; ++x) {
            ASSERT_NEAR(flow[at(x, y, 0)], 0.0f, 1e-6);
            ASSERT_NEAR(std::abs(flow[at(x, y, 1)]), 1.0f, 1e-6);
            ASSERT_NEAR(out[at(x, y, 0)], 0.05f * (x - 0.5f), 1e-5) << x << "," << y;
            ASSERT_NEAR(out[at(x, y, 2)], 1.0f - 0.05f * (x - 0.5f), 1e-5) << x << "," << y;
        }
}

// On a flat image both Gaussians see the same value and the flow smoothing
// keeps it, so every style of the difference-of-Gaussians family yields a
// closed-form value.
TEST_F(StyleGpu, DifferenceOfGaussiansOnFlatImage) {
    input = image([](int, int) { return std::array<float, 4>{0.5f, 0.5f, 0.5f, 1.0f}; });
    auto& s = u();
    s.post_proc_extra_GAU_sigma = 1.0f;
    s.post_proc_extra_P_FDOG_sigma_e = 1.0f, s.post_proc_extra_P_FDOG_sigma_r = 1.6f;
    s.post_proc_extra_FDOG_sigma_m = 2.0f, s.post_proc_extra_FDOG_phi = 1.0f;
    s.post_proc_extra_P_FXDOG_sigma = 1.0f, s.post_proc_extra_P_FXDOG_k = 1.6f, s.post_proc_extra_P_FXDOG_p = 20.0f;
    s.post_proc_extra_FXDOG_sigma_m = 2.0f, s.post_proc_extra_FXDOG_contrast = 0.01f;
    s.post_proc_extra_FXDOG_luminosity = 0.5f;
    s.post_proc_extra_AKF_radius = 4.0f, s.post_proc_extra_AKF_anisotropy = 0.5f, s.post_proc_extra_AKF_sharpness = 0.5f;
    const auto smooth = [](double e0, double e1, double x) {
        double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
        return t * t * (3 - 2 * t);
    };
    // D = 100 (0.5 - tau 0.5) and D = 100 x 0.5 with epsilon 75.
    const double fxdog = 1 + std::tanh(0.01 * (50.0 - 75.0));
    struct Case {
        RS style;
        float tau;
        double want;
    };
    // With tau 0.99, D is 0.5, above zero, and the result is 1. With 1.02, D is -1, so t = 0.25,
    // the smooth step gives 0.15625 and the result is 0.3125. The extended form gives 1 +
    // tanh(-0.25), about 0.755.
    const Case cases[] = {
        {RS::High_contrast_strokes, 0.99f, 1.0},
        {RS::High_contrast_strokes, 1.02f, 2 * smooth(-2, 2, 100 * (0.5 - 1.02 * 0.5))},
        {RS::Thick_strokes, 0, fxdog},
        // The anisotropic Kuwahara of a flat image is that image, darkened by the edges.
        {RS::Colored_thick_strokes, 0, 0.5 * fxdog},
        {RS::Anisotropic_Kuwahara, 0, 0.5},
    };
    for (const auto& c : cases) {
        s.post_proc_extra_P_FDOG_tau = c.tau;
        const std::vector<float> out = run(c.style);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                for (int k = 0; k < 3; ++k)
                    ASSERT_NEAR(out[at(x, y, k)], c.want, 1e-4)
                        << "style " << static_cast<int>(c.style) << " at " << x << "," << y;
                ASSERT_NEAR(out[at(x, y, 3)], 1.0f, 1e-5);
            }
    }
}

// Anisotropic Kuwahara keeps a hard edge hard and flattens noise within
// each side.
TEST_F(StyleGpu, AnisotropicKuwaharaSmoothsWithinRegions) {
    input = image([](int x, int y) {
        // The noise takes five levels from -0.08 to 0.08, so the left side stays within 0.12..0.28
        // and the right within 0.72..0.88.
        const float n = 0.04f * static_cast<float>((x * 7 + y * 13) % 5 - 2);
        const float v = (x < 8 ? 0.2f : 0.8f) + n;
        return std::array<float, 4>{v, v, v, 1.0f};
    });
    u().post_proc_extra_GAU_sigma = 1.0f;
    u().post_proc_extra_AKF_radius = 4.0f;
    u().post_proc_extra_AKF_anisotropy = 0.5f;
    u().post_proc_extra_AKF_sharpness = 0.3f;
    const std::vector<float> out = run(RS::Anisotropic_Kuwahara);
    // Range of values over the middle rows, away from the top and bottom borders. The column
    // ranges passed in also keep clear of the step at x = 8. The input spread there is 0.16, so
    // the filter must bring it below 0.08.
    auto spread = [&](const std::vector<float>& img, int x0, int x1) {
        float lo = 1e9f, hi = -1e9f;
        for (int y = 4; y < 12; ++y)
            for (int x = x0; x < x1; ++x) lo = std::min(lo, img[at(x, y)]), hi = std::max(hi, img[at(x, y)]);
        return hi - lo;
    };
    EXPECT_LT(spread(out, 1, 5), 0.5f * spread(input, 1, 5));
    EXPECT_LT(spread(out, 11, 15), 0.5f * spread(input, 11, 15));
    for (int y = 4; y < 12; ++y) {
        // A radius of 4 reaches across the step from columns 5 and 10, so a plain blur would mix
        // the two sides here. The limits sit just outside each side's noise range.
        EXPECT_LT(out[at(5, y)], 0.35f) << y;
        EXPECT_GT(out[at(10, y)], 0.65f) << y;
    }
    // A second run with the same sharpness reuses the blurred sector table.
    EXPECT_EQ(run(RS::Anisotropic_Kuwahara), out);
}

}  // namespace stylisation_gpu_test
}  // namespace
}  // namespace pyrelith_simulator
