/*
 * Runs the qui::draw_* helpers inside a frame and checks the primitives that come out in sorted
 * drawing order. The helpers take their scale from the context's style and their depth from the
 * top of its window stack, so the tests set these before drawing. Link curves and text widths are
 * computed without a frame, the widths through a replaceable global measuring function.
 */
#include "frame_driver.hpp"
#include "qui/draw.hpp"
#include "qui/renderer/decode.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {
namespace draw_test {

using namespace qui_renderer;
using qui::Rect;

const Color grey{100, 100, 100, 255};

// The primitives one frame drew, in drawing order.
std::vector<Decoded_Primitive> draw_frame(qui_test::Frame_Driver& d, const std::function<void(qui::Context&)>& fn,
                                          std::vector<Draw_Command>* commands = nullptr) {
    std::vector<Decoded_Primitive> out;
    d.frame(fn);
    out = decode_draw_list(d.ui().draw_list(), true);
    if (commands) *commands = d.ui().draw_list().commands;
    return out;
}

TEST(DrawHelpers, BorderCoversEachEdgePixelOnce) {
    for (double scale : {1.0, 2.0}) {
        qui_test::Frame_Driver d;
        d.ui().style.scale = scale;
        const auto prims = draw_frame(d, [](qui::Context& ctx) { qui::draw_border(ctx, {3, 4, 10, 10}, grey); });
        ASSERT_EQ(prims.size(), 4u);
        // Counts how often each pixel is filled. A corner shared by two sides would count 2, and
        // with a translucent colour it would blend twice and stand out.
        int cover[20][20] = {};
        for (const auto& p : prims)
            for (int y = int(p.position.y); y < int(p.position.y + p.size.y); ++y)
                for (int x = int(p.position.x); x < int(p.position.x + p.size.x); ++x) ++cover[y][x];
        const int t = int(scale);
        int covered = 0;
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x) {
                const bool inside = x >= 3 && x < 13 && y >= 4 && y < 14;
                const bool interior = x >= 3 + t && x < 13 - t && y >= 4 + t && y < 14 - t;
                EXPECT_EQ(cover[y][x], inside && !interior ? 1 : 0) << x << "," << y;
                covered += cover[y][x];
            }
        // The rectangle itself does not grow with the scale, only the edge does: at scale 2 it is
        // 100 - 6 × 6 = 64.
        EXPECT_EQ(covered, 100 - (10 - 2 * t) * (10 - 2 * t));  // 36 at scale 1
    }
}

TEST(DrawHelpers, PrimitivesLandAtTheWindowsDepth) {
    qui_test::Frame_Driver d;
    qui::Window w;
    w.z_index = 7;
    std::vector<Draw_Command> commands;
    const auto prims = draw_frame(
        d,
        [&](qui::Context& ctx) {
            ctx.window_stack.push_back(&w);
            qui::draw_rect(ctx, {0, 0, 5, 5}, grey);
            ctx.window_stack.pop_back();
            qui::draw_rect_rounded(ctx, {0, 0, 20, 10}, grey, 4, All_Corners);
        },
        &commands);
    ASSERT_EQ(prims.size(), 2u);
    EXPECT_EQ(prims[0].kind, Prim_Kind::Rect_Rounded);  // depth 0 sorts first
    // The radius is stored relative to half the shorter side: 4 / 10 × 2 = 0.8, which makes 204 of
    // 255.
    EXPECT_EQ(prims[0].rounding, uint8_t(4.0f / 10 * 2 * 255));
    EXPECT_EQ(prims[1].kind, Prim_Kind::Rect);
}

TEST(DrawHelpers, LinesFollowTheScale) {
    qui_test::Frame_Driver d;
    d.ui().style.scale = 2.0;
    const auto prims = draw_frame(d, [](qui::Context& ctx) {
        qui::draw_line_aa(ctx, {0, 0}, {10, 0}, grey);
        qui::draw_line_dashed(ctx, {0, 0}, {10, 0}, grey, 3, 2);
        qui::draw_border_dashed(ctx, {0, 0, 20, 20}, grey);
        qui::draw_border_rounded(ctx, {0, 0, 20, 20}, grey, 0, All_Corners);
    });
    // One line, one dashed line, four sides of the dashed border and one rounded outline, at index
    // 6.
    ASSERT_EQ(prims.size(), 7u);
    EXPECT_EQ(prims[0].thickness, 2.0f);
    EXPECT_EQ(prims[1].thickness, 2.0f);
    EXPECT_EQ(prims[1].dash, 6.0f);
    EXPECT_EQ(prims[1].gap, 4.0f);
    EXPECT_EQ(prims[2].dash, 8.0f);  // dashed border: 4 scaled, gap = thickness
    EXPECT_EQ(prims[2].gap, 2.0f);
    EXPECT_EQ(prims[4].from, (Vec2{0, 2}));
    EXPECT_EQ(prims[6].kind, Prim_Kind::Rect_Rounded_Outline);  // radius below 2 becomes 1 pixel
    EXPECT_EQ(prims[6].rounding, uint8_t(1.0f / 20 * 2 * 255));
}

TEST(DrawHelpers, LinkCurveTangents) {
    auto ctx = qui::create_context();
    // `t` is how far each control point lies from its end of the link, inwards along x; both keep
    // the height of their end.
    struct Case {
        qui::Point a, b;
        int32_t t;
    };
    const Case cases[] = {
        {{0, 0}, {300, 0}, 0},        // same height: straight
        {{0, 0}, {300, 100}, 30},     // 100 pixels down: full vertical tangent
        {{200, 0}, {0, 150}, 84},     // backwards: 2.8 × 1 × 30
        {{0, 0}, {400, 50}, 15},
    };
    // The height difference counts up to 100 pixels: 50 gives half of 30, so 15, while 150 gives
    // no more than 30 before the backwards factor.
    for (const Case& c : cases) {
        const auto [c1, c2] = qui::calculate_smooth_horizontal_line(*ctx, c.a, c.b);
        EXPECT_EQ(c1, (qui::Point{c.a[0] + c.t, c.a[1]}));
        EXPECT_EQ(c2, (qui::Point{c.b[0] - c.t, c.b[1]}));
    }
}

TEST(DrawHelpers, TranslucentLinksAreDrawnDarkAndOpaque) {
    qui_test::Frame_Driver d;
    const auto prims = draw_frame(d, [](qui::Context& ctx) {
        qui::draw_smooth_horizontal_line(ctx, {0, 0}, {100, 40}, {200, 100, 51, 128}, 2);
        qui::draw_smooth_horizontal_line(ctx, {0, 0}, {100, 40}, {200, 100, 51, 0}, 2);
    });
    // Only the first link appears, as 32 curve segments; the one with alpha 0 draws nothing. Its
    // colour is multiplied by 128 / 255 and rounded: 200 becomes 100, 100 becomes 50 and 51
    // becomes 26.
    ASSERT_EQ(prims.size(), 32u);
    EXPECT_EQ(prims[0].color, (Color{100, 50, 26, 255}));
    EXPECT_EQ(prims[0].thickness, 2.0f);
}

// Fixed widths make the sums exact: four characters are 4 × 7.25 = 29, and the break's 3.5 brings
// the widest line to 32.5, rounded up to 33.
double fake_width(std::string_view text, const Font*, qui_renderer::Line_Measure*) { return text == "\n" ? 3.5 : 7.25 * double(text.size()); }

TEST(DrawHelpers, TextWidthOfMultipleLines) {
    qui::string_width_proc = fake_width;
    EXPECT_EQ(qui::text_width_font("abcd", nullptr), 29);
    // Whole pixels covering the widest line and the line break's advance.
    EXPECT_EQ(qui::text_width_font("ab\nabcd\nx", nullptr), 33);
    // The measuring function is global, so it must be cleared or later tests would measure with
    // the fake one. Without a function the width is 0.
    qui::string_width_proc = nullptr;
    EXPECT_EQ(qui::text_width_font("abcd", nullptr), 0);
}

}  // namespace draw_test
}  // namespace
