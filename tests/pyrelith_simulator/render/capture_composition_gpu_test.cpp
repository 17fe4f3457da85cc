// The 2-D composition steps of capture renders on llvmpipe, each against a
// CPU evaluation of its formula on small images: motion-vector border
// growth, the shadow composition, the straight-alpha chain, alpha only, the
// raw copy and the six-point assembly.

#include "image_fixture.hpp"

#include "pyrelith_simulator/render/capture_composition.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace pyrelith_simulator {
namespace {
namespace capture_composition_gpu_test {

using N = Texture_Name;
using Image = std::vector<float>;
// The tests do their work in this one texture chain; the number passed to put and get selects an
// image in it by offset.
constexpr N out = N::Render_Extra;

// Fixture for the composition steps: put loads an input, a do_ function runs the step, get reads
// the result back and expect_near holds it against the CPU image. The size is 16 x 12 throughout,
// and as the sides differ, exchanged axes change the result.
struct Compose : pyr_test::Image_Test {
    void SetUp() override {
        Image_Test::SetUp();
        width = 16, height = 12;
        ctx->sim_ctx.render_size = {width, height};
        // Offsets 0 to 6 are used below, 0 for composed results and 1 to 6 for the six directions,
        // so seven images have to exist.
        make(out, width, height, 7, false);
        // Starts from default settings, so a test assigns just the fields its step depends on.
        ctx->sim_ctx.capture_data = {};
    }
    std::array<int32_t, 2> size() const { return {width, height}; }
    // Offsets 1 to 6 (the six-point direction images) filled with v.
    void put_six(float v) {
        // Leaves offset 0 alone, where the assembled result is read.
        for (int d = 1; d <= 6; ++d) put(out, d, Image(size_t(width) * height * 4, v));
    }
    std::array<float, 4> px(const Image& v, int x, int y) const {
        return {v[at(x, y, 0)], v[at(x, y, 1)], v[at(x, y, 2)], v[at(x, y, 3)]};
    }
    // The tolerance is absolute up to a magnitude of 1 and relative above it: with tol 1e-5 a
    // wanted 4 may be off by 4e-5, a wanted 0.01 by 1e-5. A failed ASSERT leaves this helper only;
    // the calling test runs on.
    void expect_near(const Image& got, const Image& want, float tol, const char* what) const {
        ASSERT_EQ(got.size(), want.size());
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int k = 0; k < 4; ++k) {
                    const float g = got[at(x, y, k)], w = want[at(x, y, k)];
                    ASSERT_TRUE(std::isfinite(g)) << what << " " << x << "," << y << " ch " << k;
                    ASSERT_NEAR(g, w, tol * std::max(1.0f, std::abs(w))) << what << " " << x << "," << y << " ch " << k;
                }
    }
};

// ---------------------------------------------------------------- motion vectors

std::array<float, 4> motion_texel(std::array<float, 4> t) {
    // Broken channels are zeroed one by one and before the sum is taken, so a NaN in red neither
    // discards a valid green nor spoils the test for an empty texel.
    for (float& v : t)
        if (!std::isfinite(v)) v = 0.0f;
    // An unwritten texel (0, 0, 0, 0) would decode to the vector (-1, -1, -1). It becomes 0.5
    // instead, which decodes to no motion, with coverage 0.
    if (t[0] + t[1] + t[2] + t[3] == 0.0f) return {0.5f, 0.5f, 0.5f, 0.0f};
    return t;
}

// One outer pass: a box average of the vectors weighted by their coverage, mixed with the pixel's
// own vector. The radius gives R = int(3 * r + 0.5), so 0.16 gives 0 (1 x 1), 0.5 gives 2 (5 x 5),
// and a negative radius is raised to 0.
Image cpu_expand(const Image& in, int w, int h, float r_o) {
    const int R = std::max(int(3 * r_o + 0.5f), 0);
    Image o(in.size());
    auto texel = [&](int x, int y) {
        const size_t i = (size_t(y) * w + x) * 4;
        return motion_texel({in[i], in[i + 1], in[i + 2], in[i + 3]});
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double sum[3] = {0, 0, 0}, ws = 0;
            for (int dy = -R; dy <= R; ++dy)
                for (int dx = -R; dx <= R; ++dx) {
                    // The lower bound is 1, not 0, so neighbours are not taken from the first row
                    // or column; texels at the bound count several times instead. Even with R = 0,
                    // pixel (9, 0) samples (9, 1), and its own coverage is lost.
                    auto s = texel(std::clamp(x + dx, 1, w - 1), std::clamp(y + dy, 1, h - 1));
                    // Channels store a vector component as 0.5 * v + 0.5, so they are decoded to
                    // [-1, 1] before weighting. Uncovered texels add nothing here or to ws and
                    // therefore cannot dilute the direction.
                    for (int k = 0; k < 3; ++k) sum[k] += (2.0 * s[k] - 1) * s[3];
                    ws += s[3];
                }
            // c is the mean coverage over the whole window, 0 to 1, while the vector average
            // divides by ws alone.
            const double n = (2 * R + 1) * (2 * R + 1), c = ws / n;
            auto own = texel(x, y);
            const size_t i = (size_t(y) * w + x) * 4;
            for (int k = 0; k < 3; ++k) {
                // With no coverage in the window the average is taken as zero motion, which avoids
                // 0 / 0 and encodes as 0.5.
                const double avg = ws > 0 ? sum[k] / ws : 0.0, me = 2.0 * own[k] - 1;
                // The fourth power keeps the own vector only where the window is almost full: c =
                // 1 gives t = 0, while c = 0.5 already gives t = 0.9375, nearly all average.
                const double t = 1 - c * c * c * c;
                o[i + k] = float(0.5 * (me + (avg - me) * t) + 0.5);
            }
            // The fourth root lifts thin coverage so that it survives later passes: one covered
            // texel in a 5 x 5 window has c = 0.04 and is stored as about 0.447.
            o[i + 3] = float(std::pow(c, 0.25));
        }
    return o;
}

// Weight 1 at distance 0, falling smoothly to 0 at distance edge. For edge 2.2 a distance of 1
// gives t = 0.545 and a weight of about 0.57.
double smooth_falloff(double edge, double k) {
    const double t = std::clamp(1.0 - k / edge, 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// The inner pass: a smooth blur of the vectors that ignores their coverage and writes alpha 1. Its
// input is the image left by the four outer passes.
Image cpu_expand2(const Image& in, int w, int h, float r_i) {
    const double r = std::max(r_i, 0.0f);
    const int R = int(3 * r + 0.5);
    // R is at most 3 * r + 0.5, so the outermost texel still lies inside edge and has a weight
    // above 0. For r = 0 this leaves a single texel of weight 1.
    const double edge = 3 * r + 1;
    Image o(in.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double sum[3] = {0, 0, 0}, ws = 0;
            for (int dy = -R; dy <= R; ++dy)
                for (int dx = -R; dx <= R; ++dx) {
                    const int qx = x + dx, qy = y + dy;
                    const double f = smooth_falloff(edge, std::abs(dx)) * smooth_falloff(edge, std::abs(dy));
                    // Unlike the outer pass, texels outside the image are skipped instead of
                    // clamped to the border.
                    if (qx >= 0 && qy >= 0 && qx < w && qy < h) {
                        const size_t i = (size_t(qy) * w + qx) * 4;
                        auto s = motion_texel({in[i], in[i + 1], in[i + 2], in[i + 3]});
                        for (int k = 0; k < 3; ++k) sum[k] += (2.0 * s[k] - 1) * f;
                    }
                    // The weight counts even for texels outside the image, which pulls border
                    // vectors towards no motion. For radius 0.4 a corner pixel has only about 54 %
                    // of the weight inside.
                    ws += f;
                }
            const size_t i = (size_t(y) * w + x) * 4;
            for (int k = 0; k < 3; ++k) o[i + k] = float(0.5 * sum[k] / ws + 0.5);
            o[i + 3] = 1.0f;
        }
    return o;
}

TEST_F(Compose, ExpandBordersMatchesReference) {
    // A few covered pixels (one of them in the never-read first row) in an
    // unwritten (all-zero) image.
    const Image input = image([](int x, int y) -> std::array<float, 4> {
        if (x == 4 && y == 3) return {0.9f, 0.2f, 0.6f, 1.0f};
        if (x == 5 && y == 4) return {0.7f, 0.5f, 0.1f, 0.5f};
        if (x == 9 && y == 0) return {0.1f, 0.9f, 0.5f, 1.0f};
        return {0, 0, 0, 0};
    });
    struct Radii { float outer, inner; };
    // The outer windows are 1, 5, 7 and 1 texels wide and the inner ones 1, 3, 9 and 1; the last
    // pair shows that negative radii act like 0.
    for (Radii r : {Radii{0.1f, 0.1f}, Radii{0.5f, 0.4f}, Radii{1.0f, 1.2f}, Radii{-1.0f, -1.0f}}) {
        SCOPED_TRACE(testing::Message() << "radii " << r.outer << " " << r.inner);
        ctx->sim_ctx.capture_data.outer_blur_radius = r.outer;
        ctx->sim_ctx.capture_data.inner_blur_radius = r.inner;
        put(out, 1, input);
        // Cleared each round so that the inner result of the previous radii cannot be mistaken for
        // this one.
        put(out, 2, Image(input.size(), 0.0f));
        do_expand_borders(*ctx, out, size());
        Image a = input;
        // Each pass feeds the next. The step leaves the fourth outer result at offset 1 and the
        // inner pass over it at offset 2.
        for (int pass = 0; pass < 4; ++pass) a = cpu_expand(a, width, height, r.outer);
        expect_near(get(out, 1), a, 2e-5f, "four outer passes");
        expect_near(get(out, 2), cpu_expand2(a, width, height, r.inner), 2e-5f, "inner pass");
    }
}

TEST_F(Compose, ExpandBordersWindowsAndEmptyCoverage) {
    const Image input = image([](int x, int y) -> std::array<float, 4> {
        if (x == 3 && y == 3) return {1.0f, 0.0f, 0.75f, 1.0f};
        return {0, 0, 0, 0};
    });
    // Radii below 1/6 give a 1 x 1 window: nothing spreads, the covered
    // pixel keeps its vector and the rest is the neutral vector uncovered.
    ctx->sim_ctx.capture_data.outer_blur_radius = 0.16f;
    ctx->sim_ctx.capture_data.inner_blur_radius = 0.16f;
    put(out, 1, input);
    do_expand_borders(*ctx, out, size());
    Image g = get(out, 1);
    // Exact equality is possible because 1, 0 and 0.75 survive decoding to [-1, 1] and encoding
    // back without rounding.
    EXPECT_EQ(px(g, 3, 3), (std::array<float, 4>{1.0f, 0.0f, 0.75f, 1.0f}));
    EXPECT_EQ(px(g, 4, 3), (std::array<float, 4>{0.5f, 0.5f, 0.5f, 0.0f}));

    // With a window of 5 x 5 (R = 2) the vector spreads up to 8 pixels in
    // four passes with falling coverage; further away the window never held
    // coverage and the pixel is the neutral vector with coverage 0, not NaN.
    ctx->sim_ctx.capture_data.outer_blur_radius = 0.5f;
    put(out, 1, input);
    do_expand_borders(*ctx, out, size());
    g = get(out, 1);
    // At 2 pixels per pass, (5, 3) is reached in the first pass and (8, 3), 5 pixels away, in the
    // third. (15, 11) is 12 columns from the source, more than four passes can cover.
    const auto near = px(g, 5, 3), farther = px(g, 8, 3), beyond = px(g, 15, 11);
    EXPECT_GT(near[3], farther[3]);
    EXPECT_GT(farther[3], 0.0f);
    EXPECT_GT(near[0], 0.9f);   // x keeps its sign and most of its size
    EXPECT_LT(near[1], 0.1f);
    EXPECT_EQ(beyond, (std::array<float, 4>{0.5f, 0.5f, 0.5f, 0.0f}));
}

// ---------------------------------------------------------------- shadow composition

TEST_F(Compose, ComposeShadowRgbMatchesReference) {
    const Image colour = image([](int x, int y) -> std::array<float, 4> {
        return {x / 15.0f, y / 11.0f, 0.3f, 0.5f};
    });
    // Occlusion per pixel: grey shadow terms, coloured ones, none.
    const Image occlusion = image([](int x, int y) -> std::array<float, 4> {
        // The square roots of the coloured case are 0.9, 0.4 and 0.2, so t is 0.75. The last case
        // gives 0.2, 0.6 and 0.8 with t = 0.8, equal to its blue term, so its colour is not
        // lifted.
        switch ((x + 3 * y) % 4) {
            case 0: return {0.25f, 0.25f, 0.25f, 1};
            case 1: return {0.81f, 0.16f, 0.04f, 1};
            case 2: return {0, 0, 0, 1};
            default: return {0.04f, 0.36f, 0.64f, 0};
        }
    });
    // Offset 0 is both the colour input and the destination; offset 1 holds the occlusion.
    put(out, 0, colour);
    put(out, 1, occlusion);
    do_compose_shadow_rgb_image(*ctx, out);
    Image want(colour.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double o[3], c[3];
            for (int k = 0; k < 3; ++k) o[k] = std::sqrt(occlusion[at(x, y, k)]), c[k] = colour[at(x, y, k)];
            const double t = 0.5 * (o[0] + o[1] + o[2]);
            // t = 0 is excluded because of the division. Otherwise the colour moves towards white
            // by 1 - o[2] / t: roots of 0.9, 0.4 and 0.2 give 1 - 0.2 / 0.75, about 0.73.
            if (t != o[2] && t != 0)
                for (double& v : c) v += (1 - v) * (1 - o[2] / t);
            // t also blends the lifted colour over white, and alpha is written as 1 whatever the
            // inputs held.
            for (int k = 0; k < 3; ++k) want[at(x, y, k)] = float(c[k] * t + (1 - t));
            want[at(x, y, 3)] = 1.0f;
        }
    expect_near(get(out, 0), want, 1e-5f, "composed");
    // No occlusion at all: the pixel turns white.
    EXPECT_EQ(px(get(out, 0), 2, 0), (std::array<float, 4>{1, 1, 1, 1}));
}

// ---------------------------------------------------------------- straight alpha

float smoothstep(float e0, float e1, float x) {
    // Clamped cubic step: 0 up to e0, 1 from e1 on, 0.5 halfway between.
    const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

// Reference for the whole chain, in an order that matters: colours are made linear and divided by
// alpha, faint fringes take their neighbours' colour, empty pixels get the background, colour
// bleeds into them, and only then is the gamma put back. Averaging thus happens on linear values.
Image cpu_straight_alpha(Image img, int w, int h, bool hdr, int mode, std::array<float, 3> bg) {
    auto idx = [&](int x, int y) { return (size_t(y) * w + x) * 4; };
    // Unmultiply.
    for (size_t i = 0; i < img.size(); i += 4) {
        double c[3] = {img[i], img[i + 1], img[i + 2]}, a = img[i + 3];
        // Without hdr the colours are gamma encoded. Negative values are cut to 0 first, since pow
        // of a negative base with exponent 2.2 is NaN.
        if (!hdr)
            for (double& v : c) v = std::pow(std::max(v, 0.0), 2.2);
        // With hdr the mode is ignored, so {hdr, mode 2} has to give the same image as {hdr, mode
        // 0}.
        const int m = hdr ? 0 : mode;
        // Emission counts as coverage: mode 1 raises alpha to the largest linear channel, mode 2
        // to a weighted brightness. Neither ever lowers it.
        if (m == 1) a = std::max({a, c[0], c[1], c[2]});
        if (m == 2) a = std::max(a, 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]);
        // Zero alpha gives black here instead of a division by zero; the background is filled in
        // later.
        for (int k = 0; k < 3; ++k) img[i + k] = float(a > 0 ? c[k] / a : 0.0);
        img[i + 3] = float(a);
    }
    // Defringe.
    for (int pass = 0; pass < 4; ++pass) {
        // Reads come from img and writes go to o, so a pass does not depend on the scan order.
        Image o = img;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const size_t i = idx(x, y);
                const float a = img[i + 3];
                if (a >= 1.0f / 65536) continue;
                // The colour tested is the unmultiplied one. A texel of 1e-10 with alpha 1e-6 is
                // 1e-4 with hdr and stays, but about 1e-16 after gamma decoding, and is then
                // cleared together with its alpha.
                if (a < 1e-8f || (img[i] < 1e-8f && img[i + 1] < 1e-8f && img[i + 2] < 1e-8f)) {
                    std::fill_n(o.begin() + long(i), 4, 0.0f);
                    continue;
                }
                double s[3] = {0, 0, 0}, ws = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const size_t j = idx(std::clamp(x + dx, 0, w - 1), std::clamp(y + dy, 0, h - 1));
                        // Weights are 3 for the centre, 2 for edge neighbours and 1 for corners,
                        // each times alpha. An opaque edge neighbour therefore outweighs a centre
                        // of alpha 4e-6 by far and sets its colour.
                        const double f = 3 - std::abs(dx) - std::abs(dy);
                        for (int k = 0; k < 3; ++k) s[k] += f * img[j + k] * img[j + 3];
                        ws += f * img[j + 3];
                    }
                if (ws < 1e-8) continue;
                for (int k = 0; k < 3; ++k) o[i + k] = float(s[k] / ws);
            }
        img = o;
    }
    // Fill background.
    for (size_t i = 0; i < img.size(); i += 4) {
        // Alpha up to 1e-8 takes the background fully and alpha from 1e-7 on keeps its colour.
        // Alpha itself is not changed.
        const float t = smoothstep(1e-8f, 1e-7f, img[i + 3]);
        for (int k = 0; k < 3; ++k) img[i + k] = bg[size_t(k)] + (img[i + k] - bg[size_t(k)]) * t;
    }
    // Solidify.
    auto mirror = [](int i, int n) { return std::clamp(i < 0 ? -i : (i >= n ? 2 * n - 2 - i : i), 0, n - 1); };
    // Colour travels one pixel per pass, so 32 passes can cross the whole 16 pixel width. Pixels
    // with coverage stay fixed and act as sources.
    for (int pass = 0; pass < 32; ++pass) {
        Image o = img;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const size_t i = idx(x, y);
                if (img[i + 3] >= 1e-8f) continue;
                // The image is mirrored about its border pixels: index -1 reads 1, and 16 in a row
                // of 16 reads 14.
                for (int k = 0; k < 3; ++k)
                    o[i + k] = 0.25f * (img[idx(mirror(x - 1, w), y) + k] + img[idx(mirror(x + 1, w), y) + k] +
                                        img[idx(x, mirror(y - 1, h)) + k] + img[idx(x, mirror(y + 1, h)) + k]);
            }
        img = o;
    }
    if (!hdr)
        for (size_t i = 0; i < img.size(); i += 4)
            for (int k = 0; k < 3; ++k) img[i + k] = float(std::pow(std::max(img[i + k], 0.0f), 1 / 2.2));
    return img;
}

TEST_F(Compose, StraightAlphaChainMatchesReference) {
    // Premultiplied colour: an opaque-ish disc, a faint fringe ring with
    // alphas in the defringe range, cleared pixels, and a transparent
    // border region the colour must bleed into.
    const Image input = image([](int x, int y) -> std::array<float, 4> {
        const float d = std::hypot(x - 6.0f, y - 5.0f);
        const float r = 0.2f + 0.05f * float(x % 3), g = 0.6f - 0.03f * float(y % 4), b = 0.4f;
        if (d < 3.0f) {
            const float a = 1.0f - 0.2f * float((x + y) % 3);
            return {r * a, g * a, b * a, a};
        }
        if (d < 4.0f) {
            // Both alphas are below 1/65536, about 1.5e-5, the limit under which the defringe
            // looks at a pixel.
            const float a = (x + y) % 2 ? 4e-6f : 2e-6f;
            return {r * a * 0.5f, g * a * 0.5f, b * a * 0.5f, a};
        }
        if (x == 14 && y == 2) return {0.3f, 0.2f, 0.9f, 0.0f};  // emission without alpha
        if (x == 13 && y == 9) return {1e-10f, 1e-10f, 1e-10f, 1e-6f};  // dark: cleared
        return {0, 0, 0, 0};
    });
    const std::array<float, 3> bg{0.1f, 0.7f, 0.3f};
    struct Case { bool hdr; int mode; };
    for (Case c : {Case{false, 0}, Case{false, 1}, Case{false, 2}, Case{true, 0}, Case{true, 2}}) {
        SCOPED_TRACE(testing::Message() << "hdr " << c.hdr << " mode " << c.mode);
        // Reloaded for each case because the step overwrites its input.
        put(out, 0, input);
        do_straight_alpha(*ctx, out, c.hdr, uint8_t(c.mode), bg, size());
        // The result is read from offset 0, so the step must leave the chain's current index
        // there.
        ASSERT_EQ(chain(out).current_index, 0);
        const Image got = get(out, 0);
        expect_near(got, cpu_straight_alpha(input, width, height, c.hdr, c.mode, bg), 2e-4f, "straight alpha");
        // An opaque pixel keeps its (unmultiplied) colour and its alpha.
        const auto centre = px(got, 6, 6);
        EXPECT_EQ(centre[3], 1.0f);
        // At (6, 6) alpha is 1, as 12 % 3 is 0, and green is 0.6 - 0.03 * 2 = 0.54; the gamma
        // round trip must return it.
        EXPECT_NEAR(centre[1], 0.54f, 1e-4);
    }
    // Emission folds into alpha only without hdr.
    put(out, 0, input);
    do_straight_alpha(*ctx, out, true, 1, bg, size());
    EXPECT_EQ(px(get(out, 0), 14, 2)[3], 0.0f);
    put(out, 0, input);
    do_straight_alpha(*ctx, out, false, 1, bg, size());
    // Alpha was 0 and becomes the largest linear channel, 0.9 to the power 2.2, about 0.79.
    EXPECT_NEAR(px(get(out, 0), 14, 2)[3], std::pow(0.9f, 2.2f), 1e-5);
}

TEST_F(Compose, TransparentImageBecomesBackground) {
    const Image clear(size_t(width) * height * 4, 0.0f);
    const std::array<float, 3> bg{0.25f, 0.5f, 1.0f};
    for (bool hdr : {false, true}) {
        put(out, 0, clear);
        do_straight_alpha(*ctx, out, hdr, 2, bg, size());
        const Image got = get(out, 0);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int k = 0; k < 3; ++k) {
                    // The background is given in linear values, so without hdr it comes out
                    // encoded: 0.25 is read back as about 0.53.
                    const float want = hdr ? bg[size_t(k)] : std::pow(bg[size_t(k)], 1 / 2.2f);
                    ASSERT_NEAR(got[at(x, y, k)], want, 1e-5) << hdr << " " << x << "," << y;
                    ASSERT_EQ(got[at(x, y, 3)], 0.0f);
                }
    }
}

TEST_F(Compose, SolidifyBleedsAndMirrors) {
    // Opaque red left column, opaque blue right column, transparent between:
    // after 32 passes the middle holds a blend whose red falls off from the
    // left, and the transparent corner column mirrors its inner neighbour.
    const Image input = image([&](int x, int) -> std::array<float, 4> {
        // Columns are uniform, so the vertical neighbours equal the pixel and each pass reduces to
        // a quarter of the left, a quarter of the right and half of the old value.
        if (x == 1) return {1, 0, 0, 1};
        if (x == width - 1) return {0, 0, 1, 1};
        return {0, 0, 0, 0};
    });
    // A black background means that any red or blue found in between has bled in from the two
    // columns.
    const std::array<float, 3> bg{0, 0, 0};
    put(out, 0, input);
    do_straight_alpha(*ctx, out, true, 0, bg, size());
    const Image got = get(out, 0);
    expect_near(got, cpu_straight_alpha(input, width, height, true, 0, bg), 1e-5f, "solidify");
    for (int y = 0; y < height; ++y) {
        EXPECT_EQ(px(got, 1, y), (std::array<float, 4>{1, 0, 0, 1}));
        // Column 0 reads column 1 twice (its mirror and its neighbour).
        EXPECT_GT(got[at(0, y, 0)], got[at(2, y, 0)]);
        // Solidify moves colour only; the pixel stays transparent.
        EXPECT_EQ(got[at(0, y, 3)], 0.0f);
        // Red needs 13 passes to get from column 1 to column 14, so after 32 it is present in all
        // of them and the strict comparison holds.
        for (int x = 2; x < width - 2; ++x) EXPECT_GT(got[at(x, y, 0)], got[at(x + 1, y, 0)]);
        EXPECT_GT(got[at(width - 2, y, 2)], 0.4f);
    }
}

// ---------------------------------------------------------------- alpha only and copy

TEST_F(Compose, AlphaOnlyAndCopyRespectTheOutputSize) {
    const Image input = image([&](int x, int y) -> std::array<float, 4> {
        return {0.3f, 0.6f, 0.9f, float(x + y * width) / float(width * height)};
    });
    // invert is a blend factor, not a switch: at 0.25 an alpha of 0 becomes 0.25 and an alpha of 1
    // becomes 0.75.
    for (float invert : {0.0f, 1.0f, 0.25f}) {
        put(out, 0, input);
        // An output of 10 x 8 inside the 16 x 12 image; pixels beyond it must keep their input
        // exactly.
        do_alpha_only(*ctx, out, invert, {10, 8});
        const Image got = get(out, 0);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const float a = input[at(x, y, 3)];
                if (x >= 10 || y >= 8) {
                    ASSERT_EQ(px(got, x, y), px(input, x, y)) << "outside the output size";
                    continue;
                }
                const float v = a + (1 - 2 * a) * invert;
                for (int k = 0; k < 3; ++k) ASSERT_NEAR(got[at(x, y, k)], v, 1e-6) << invert;
                ASSERT_EQ(got[at(x, y, 3)], 1.0f);
            }
    }

    put(out, 0, Image(input.size(), 0.0f));
    put(out, 2, input);
    do_capture_copy(*ctx, out, 2, size());
    // A raw copy has no arithmetic, so equality is exact.
    EXPECT_EQ(get(out, 0), input);
}

TEST_F(Compose, NonFiniteInputsAreWrittenAsZero) {
    const float nan = std::nanf(""), inf = INFINITY;
    // Opaque grey with one NaN texel and one infinite texel.
    const Image input = image([&](int x, int y) -> std::array<float, 4> {
        // Green stays finite here, which shows that channels are repaired singly and the texel is
        // not dropped as a whole.
        if (x == 5 && y == 5) return {nan, 0.5f, nan, nan};
        if (x == 9 && y == 4) return {inf, 0.5f, 0.5f, 1.0f};
        return {0.5f, 0.5f, 0.5f, 1.0f};
    });
    auto all_finite = [&](const Image& v) { return std::all_of(v.begin(), v.end(), [](float f) { return std::isfinite(f); }); };

    ctx->sim_ctx.capture_data.outer_blur_radius = 0.5f;
    ctx->sim_ctx.capture_data.inner_blur_radius = 0.5f;
    put(out, 1, input);
    do_expand_borders(*ctx, out, size());
    const Image grown = get(out, 2);
    EXPECT_TRUE(all_finite(grown));
    // Broken channels read as 0: the finite ones around them are unchanged.
    EXPECT_NEAR(grown[at(6, 5, 1)], 0.5f, 1e-6);
    // Green is 0.5, no motion, in all texels, so every weighting of them gives 0.5 unless a broken
    // channel leaks into it.
    EXPECT_NEAR(grown[at(8, 4, 1)], 0.5f, 1e-6);

    const std::array<float, 3> bg{0.2f, 0.2f, 0.2f};
    for (bool hdr : {false, true}) {
        put(out, 0, input);
        do_straight_alpha(*ctx, out, hdr, 0, bg, size());
        const Image straight = get(out, 0);
        EXPECT_TRUE(all_finite(straight)) << hdr;
        // Opaque pixels are left out of both the defringe and the solidify step, so the broken
        // texel next to them cannot reach their colour.
        EXPECT_NEAR(straight[at(4, 5, 0)], 0.5f, 1e-5) << "an opaque neighbour is untouched";
    }
    put(out, 0, input);
    do_alpha_only(*ctx, out, 0.0f, size());
    // The NaN alpha reads as 0, which without inversion is written as black with alpha 1.
    EXPECT_EQ(px(get(out, 0), 5, 5), (std::array<float, 4>{0, 0, 0, 1}));

    put_six(nan);
    do_assemble_sixpoints(*ctx, out, size(), false, false);
    EXPECT_TRUE(all_finite(get(out, 0)));
    do_assemble_sixpoints(*ctx, out, size(), true, false);
    EXPECT_TRUE(all_finite(get(out, 0)));
}

// ---------------------------------------------------------------- six-point assembly

double cpu_whites_blacks(double v, double whites, double blacks) {
    // The last line divides by v, so black returns early.
    if (v == 0) return 0;
    const double x = v;
    // Evaluates a polynomial whose first coefficient belongs to the power first: {a, b} with first
    // 1 is a * x + b * x * x.
    auto poly = [x](std::initializer_list<double> c, int first) {
        double s = 0, p = std::pow(x, first);
        for (double k : c) s += k * p, p *= x;
        return s;
    };
    double p = std::min(poly({5.336778471840789E-03, 6.664243592410049E-01, 3.023761372137289E+00,
                              -6.994413182098681E+00, 3.293987131616894E+00},
                             1),
                        1 - v);
    double n = std::max(poly({-1.881032803339283E-01, 2.812945435181010E+00, -1.495096839176419E+01,
                              3.349416467551858E+01, -3.433024909629221E+01, 1.314308200442166E+01},
                             1),
                        -v);
    // p is capped at 1 - v and n is not below -v, so whites of 1 cannot push v above 1 and whites
    // of -1 cannot push it below 0.
    const double r = whites >= 0 ? v + p * whites : v - n * whites;
    p = std::min(poly({8.376727344831676E-01, -3.418495999327269E+00, 8.078054837335609E+00, -1.209938703324099E+01,
                       9.520315785756406E+00, -2.919340722745241E+00},
                      1),
                 1 - v);
    // Up to 0.23 the drop is the whole value, so blacks of -1 turn such dark tones fully black.
    n = v <= 0.23 ? -v
                  : poly({5.088652898054800E-01, -9.767371127415029E+00, 4.910705739925203E+01, -1.212150899746360E+02,
                          1.606205314047741E+02, -1.085660871669277E+02, 2.931582214601388E+01},
                         0);
    n = std::max(n, -v);
    // Blacks act as a factor on the whites result, the changed v over v. With both settings 0 this
    // is v * v / v, so v returns unchanged.
    return blacks >= 0 ? r * (p * blacks + v) / v : r * (v - n * blacks) / v;
}

double cpu_exposure_gamma(double b, double exposure, double gamma) {
    // Exposure 0 gives 0.009 rather than 0, so mid values are raised slightly even then. Exposure
    // 1 gives 0.98, below 1, which keeps the divisor 1 - amt at b = 0 above zero.
    const double amt = 0.009 + (0.98 - 0.009) * exposure;
    double res;
    if (amt < 0)
        res = std::min(b * (amt + 1) / (1 - 0.9 * (b + (0 - b) * (amt + 1))), 1.0);
    else
        res = std::max(1 - (1 - (b + (1 - b) * amt)) / (1 + (std::pow(std::max(b, 0.0), 1 / 0.7) - 1) * amt), 0.0);
    // This is 1 - gamma. Gamma 0 gives exponent 1, gamma 1 gives 0, raised to 0.001, and gamma -1
    // gives log(0.5) / log(0.9332), about 10.03, cut to 10.
    double t = 2 * (1 - (gamma + 1) / 2);
    if (t >= 1) t = std::log(0.5) / std::log(0.5 * (1 - (t - 1)) + 0.9332 * (t - 1));
    return std::pow(std::max(res, 0.0), std::clamp(t, 0.001, 10.0));
}

struct Assemble : Compose {
    // Offsets 1..6 (right, left, up, down, forward, back): channel r of
    // direction d at pixel (x, y) from f(d, x, y).
    void put_directions(const std::function<float(int, int, int)>& f) {
        // The light value is in red only; green and blue hold a constant 0.5, so reading the wrong
        // channel changes the result.
        for (int d = 0; d < 6; ++d)
            put(out, d + 1, image([&](int x, int y) -> std::array<float, 4> { return {f(d, x, y), 0.5f, 0.5f, 1}; }));
    }
};

TEST_F(Assemble, SixPointsPackDirectionsThroughCurves) {
    // Every pixel a different light value, v = 0 included.
    auto value = [](int d, int x, int y) { return (x == 0 && y == 0) ? 0.0f : float((x + y * 16 + d * 7) % 192) / 191.0f; };
    // Neighbouring directions are shifted by 7 of the 192 levels, so a swapped direction does not
    // match the reference.
    put_directions(value);
    struct Setting { float exposure, gamma, blacks, whites; };
    auto& cd = ctx->sim_ctx.capture_data;
    for (Setting s : {Setting{0, 0, 0, 0}, Setting{0.3f, 0.4f, 0.5f, 0.6f}, Setting{-0.5f, -0.5f, -0.7f, -0.4f},
                      Setting{0.9f, 0.8f, 1.0f, -1.0f}}) {
        for (bool bbf : {false, true}) {
            SCOPED_TRACE(testing::Message() << "exposure " << s.exposure << " gamma " << s.gamma << " blacks "
                                            << s.blacks << " whites " << s.whites << " bbf " << bbf);
            cd.six_points_exposure = s.exposure, cd.six_points_gamma = s.gamma;
            cd.six_points_blacks = s.blacks, cd.six_points_whites = s.whites;
            // Filled with -1 so that a pixel the step fails to write cannot pass.
            put(out, 0, Image(size_t(width) * height * 4, -1.0f));
            do_assemble_sixpoints(*ctx, out, size(), false, bbf);
            Image want(size_t(width) * height * 4);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    for (int k = 0; k < 3; ++k) {
                        // Red, green and blue take directions 0, 1, 2 (right, left, up) without
                        // bbf and 3, 4, 5 (down, forward, back) with it.
                        const double v = value((bbf ? 3 : 0) + k, x, y);
                        const double c = cpu_exposure_gamma(cpu_whites_blacks(v, s.whites, s.blacks), s.exposure,
                                                            s.gamma);
                        want[at(x, y, k)] = std::isfinite(c) ? float(c) : 0.0f;
                    }
                    want[at(x, y, 3)] = 1.0f;
                }
            expect_near(get(out, 0), want, 2e-3f, "assembled");
        }
    }
    // Unlit stays black whatever the curves (W(0) is 0, not 0 / 0).
    EXPECT_EQ(px(get(out, 0), 0, 0), (std::array<float, 4>{0, 0, 0, 1}));
}

TEST_F(Assemble, CurvesAtKnownPoints) {
    // Neutral whites and blacks leave v unchanged; the exposure curve maps 0
    // to 0 and 1 to 1 and raises mid values; gamma 0 keeps exponent 1.
    for (double v : {0.0, 0.1, 0.23, 0.5, 0.9, 1.0}) EXPECT_NEAR(cpu_whites_blacks(v, 0, 0), v, 1e-12);
    EXPECT_NEAR(cpu_exposure_gamma(0, 0, 0), 0, 1e-12);
    EXPECT_NEAR(cpu_exposure_gamma(1, 0, 0), 1, 1e-12);
    EXPECT_GT(cpu_exposure_gamma(0.5, 0, 0), 0.5);
    // Gamma -1 reaches the upper limit of the exponent, hence the power of exactly 10.
    EXPECT_NEAR(cpu_exposure_gamma(0.5, 0, -1), std::pow(cpu_exposure_gamma(0.5, 0, 0), 10.0), 1e-3);
    // The GPU agrees at those points.
    auto& cd = ctx->sim_ctx.capture_data;
    cd.six_points_exposure = 0, cd.six_points_gamma = 0, cd.six_points_blacks = 0, cd.six_points_whites = 0;
    // A ramp from 0 to 1 across the 16 columns, the same in each direction and row, so one row and
    // one channel are enough to compare.
    put_directions([](int, int x, int) { return float(x) / 15.0f; });
    do_assemble_sixpoints(*ctx, out, size(), false, false);
    const Image got = get(out, 0);
    for (int x = 0; x < width; ++x)
        EXPECT_NEAR(got[at(x, 3, 0)], cpu_exposure_gamma(x / 15.0, 0, 0), 1e-4) << x;
}

TEST_F(Assemble, NormalMap) {
    auto& cd = ctx->sim_ctx.capture_data;
    // Intensity is a percentage: 100 applies the full tilt, 60 moves the flat normal only 0.6 of
    // the way.
    cd.normal_intensity = 100.0f;
    // Unlit: the flat normal, with and without normalisation.
    put_directions([](int, int, int) { return 0.0f; });
    for (bool normalize : {false, true}) {
        cd.normal_normalize = normalize;
        do_assemble_sixpoints(*ctx, out, size(), true, false);
        const Image got = get(out, 0);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) ASSERT_EQ(px(got, x, y), (std::array<float, 4>{0.5f, 0.5f, 1.0f, 1.0f}));
    }
    // Lit: against the formula.
    auto value = [](int d, int x, int y) { return float((x * 3 + y * 5 + d * 11) % 17) / 10.0f; };
    // Values run up to 1.6, above 1, so the clamp on the strongest light takes part in the
    // comparison.
    put_directions(value);
    for (float intensity : {100.0f, 60.0f}) {
        for (bool normalize : {false, true}) {
            cd.normal_intensity = intensity, cd.normal_normalize = normalize;
            do_assemble_sixpoints(*ctx, out, size(), true, false);
            Image want(size_t(width) * height * 4);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    float v[6];
                    for (int d = 0; d < 6; ++d) v[d] = value(d, x, y);
                    auto half = [](float f) { return std::clamp(f / 2, 0.0f, 1.0f); };
                    // Opposite lights are subtracted: right 1.0 and left 0.4 give red 0.5 + 0.5 -
                    // 0.2 = 0.8. Blue uses the forward light alone; the back light counts only in
                    // the maximum below.
                    float rgb[3] = {0.5f + half(v[0]) - half(v[1]), 0.5f + half(v[2]) - half(v[3]), 0.5f + half(v[4])};
                    const float m = *std::max_element(v, v + 6);
                    // The strongest of the six lights scales the tilt, so dim pixels fade to the
                    // flat normal and unlit ones equal it.
                    const float t = std::clamp(m, 0.0f, 1.0f) * intensity * 0.01f;
                    const float flat[3] = {0.5f, 0.5f, 1.0f};
                    for (int k = 0; k < 3; ++k) rgb[k] = flat[k] + (rgb[k] - flat[k]) * t;
                    if (normalize) {
                        const float nx = 2 * (rgb[0] - 0.5f), ny = 2 * (rgb[1] - 0.5f);
                        // Blue is rebuilt to give a unit vector: red 0.8 and green 0.5 mean nx =
                        // 0.6, ny = 0, so blue is 0.5 + 0.5 * 0.8 = 0.9. The clamp keeps the root
                        // real when nx and ny are together longer than 1.
                        rgb[2] = 0.5f + 0.5f * std::sqrt(1 - std::clamp(nx * nx + ny * ny, 0.0f, 1.0f));
                    }
                    for (int k = 0; k < 3; ++k) want[at(x, y, k)] = rgb[k];
                    want[at(x, y, 3)] = 1.0f;
                }
            expect_near(get(out, 0), want, 1e-5f, "normal map");
        }
    }
}

}  // namespace capture_composition_gpu_test
}  // namespace
}  // namespace pyrelith_simulator
