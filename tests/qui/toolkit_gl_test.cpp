// The first frame's textures on llvmpipe: whole toolkit frames through the
// frame step and the GL backend, read back from an offscreen framebuffer.
// Any GL error reported through the debug output fails the test.

#include "qui/composite/gradient_preview.hpp"
#include "qui/icons.hpp"
#include "qui/sdl/first_frame.hpp"
#include "qui/layout.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/numbers.hpp"
#include "qui/window.hpp"
#include "toolkit_gl_fixture.hpp"

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <filesystem>
#include <functional>

namespace {
namespace toolkit_gl_test {

constexpr int W = 320, H = 240;

using qui_test::Pixel;

class Toolkit_Gl : public qui_test::Toolkit_Gl_Fixture<W, H> {};

TEST_F(Toolkit_Gl, ATintedIconReadsBackItsTint) {
    ui_->style.scale = 2.5;  // the 250 % image at its own size
    const qui_renderer::Color accent = ui_->style.color(qui::Color_Id::Accent);
    EXPECT_EQ(accent, (qui_renderer::Color{0x00, 0x78, 0xd7, 0xff}));
    bool found = false;
    frame([&](qui::Context& ctx) { found = qui::draw_icon(ctx, "checkbox_true", {100, 100, 35, 35}, accent); },
          "qui_checkbox_true_accent.png");
    ASSERT_NE(sdl_.icons_texture, nullptr);
    ASSERT_NE(sdl_.shadow_texture, nullptr);
    EXPECT_TRUE(found);
    // The filled box in the accent colour, the check cut out of it showing
    // the background, and nothing outside the icon.
    const Pixel box = at(100 + 17, 100 + 5);
    EXPECT_NEAR(box.r, 0x00, 2);
    EXPECT_NEAR(box.g, 0x78, 2);
    EXPECT_NEAR(box.b, 0xd7, 2);
    const qui_renderer::Color bg = ui_->style.color(qui::Color_Id::Background);
    const Pixel check = at(100 + 15, 100 + 24);
    EXPECT_NEAR(check.r, bg.r, 2);
    EXPECT_NEAR(check.b, bg.b, 2);
    const Pixel outside = at(95, 95);
    EXPECT_NEAR(outside.b, bg.b, 1);

    // A missing name draws the placeholder (white outline at its edge; the
    // same 12 x 12 image at both scales).
    frame([&](qui::Context& ctx) { found = qui::draw_icon(ctx, "no_such_icon", {100, 100, 30, 30}, {255, 255, 255, 255}); },
          "qui_placeholder_icon.png");
    EXPECT_FALSE(found);
    const Pixel edge = at(100 + 9, 100 + 15);  // left edge of the 12 x 12 placeholder, centred
    EXPECT_GT(edge.sum(), 600);
}

TEST_F(Toolkit_Gl, TheWindowShadowFallsOffOutward) {
    const qui::Rect r{100, 80, 120, 80};
    frame(
        [&](qui::Context& ctx) {
            if (qui::begin_window(ctx, "Shadowed", {r.x, r.y}, {r.w, r.h}, qui::NO_TITLE)) qui::end_window(ctx);
        },
        "qui_window_shadow.png");
    const Pixel bg = at(5, 5);
    const int y = r.y + r.h / 2;
    EXPECT_LT(at(r.x - 1, y).sum(), bg.sum() - 15) << "dark next to the window";
    EXPECT_EQ(at(r.x - 40, y).sum(), bg.sum()) << "gone at the shadow's outer edge";
    for (int x = r.x - 2; x > r.x - 40; --x) EXPECT_GE(at(x, y).sum(), at(x + 1, y).sum()) << x;
    // Below the window too, and the corner pieces join the edges.
    EXPECT_LT(at(r.x + r.w / 2, r.y + r.h).sum(), bg.sum() - 15);
    for (int yy = r.y + r.h + 1; yy < r.y + r.h + 35; ++yy)
        EXPECT_GE(at(r.x + r.w / 2, yy).sum(), at(r.x + r.w / 2, yy - 1).sum()) << yy;
    EXPECT_LT(at(r.x - 2, r.y + r.h + 1).sum(), bg.sum());
}

TEST_F(Toolkit_Gl, ASliderFillsByItsMappingAndADisabledCheckBoxIsDimmed) {
    const qui::Rect cell{20, 20, 200, 24}, box_cell{20, 60, 200, 24};
    double density = 25;  // exponent 2 over 0..100: half way
    bool loop = true;
    frame(
        [&](qui::Context& ctx) {
            qui::push_layout(ctx, cell);
            qui::slider(ctx, "#density", density, "%", 0, 100, 2, "%.0f", qui::SQUARE);
            qui::pop_layout(ctx);
            qui::push_layout(ctx, box_cell);
            qui::checkbox(ctx, "Loop", loop, qui::DISABLED);
            qui::pop_layout(ctx);
        },
        "qui_slider_and_checkbox.png");
    // The fill ends at int(t x width) = 100 pixels; both parts are flat.
    const int y = cell.y + 3;
    const auto same = [](Pixel a, Pixel b) { return std::abs(a.sum() - b.sum()) <= 3; };
    EXPECT_TRUE(same(at(cell.x + 2, y), at(cell.x + 99, y)));
    EXPECT_TRUE(same(at(cell.x + 101, y), at(cell.x + 198, y)));
    EXPECT_GT(at(cell.x + 99, y).sum(), at(cell.x + 101, y).sum() + 20) << "the fill is the highlight colour";

    // The box icon is tinted through Accent, which a disabled box pushes as
    // Text_Dim: grey instead of blue.
    const qui::Icon_Lookup icon = qui::get_icon_texture_data(*ui_, "checkbox_true");
    ASSERT_TRUE(icon.found);
    const int32_t box = ui_->style.size(qui::Size_Id::Checkbox_Size);
    const int ix = box_cell.x + 1 + box / 2, iy = box_cell.y + box_cell.h / 2 - icon.size[1] / 2 + 2;
    EXPECT_LT(std::abs(at(ix, iy).b - at(ix, iy).r), 12);
    EXPECT_GT(at(ix, iy).sum(), 3 * 80);
    frame(
        [&](qui::Context& ctx) {
            qui::push_layout(ctx, box_cell);
            qui::checkbox(ctx, "Loop", loop);
            qui::pop_layout(ctx);
        },
        "qui_checkbox_enabled.png");
    EXPECT_GT(at(ix, iy).b - at(ix, iy).r, 100) << "enabled: the accent blue";
}

TEST_F(Toolkit_Gl, AGradientStripSamplesItsOwnRow) {
    // Two opaque ramps baked into neighbouring rows; each strip shows its own
    // end colours, nothing of the other row.
    color_gradient::Color_Gradient red_blue, green_white;
    red_blue.keys = {{{1, 0, 0, 1}, 0}, {{0, 0, 1, 1}, 1}};
    green_white.keys = {{{0, 1, 0, 1}, 0}, {{1, 1, 1, 1}, 1}};
    const qui::Rect a{20, 20, 200, 20}, b{20, 60, 200, 20};
    int32_t rows[2] = {-1, -1};
    frame(
        [&](qui::Context& ctx) {
            for (int i = 0; i < 2; ++i) {
                const auto cached = qui_color_gradient::get_texture_from_cache(ctx, i == 0 ? red_blue : green_white);
                rows[i] = cached.row;
                qui_color_gradient::draw_gradient_texture(ctx, i == 0 ? a : b, cached.texture, cached.row);
            }
        },
        "qui_gradient_strips.png");
    EXPECT_EQ(rows[0] + 1, rows[1]);
    struct Probe {
        int x, y;
        int r, g, b;
    };
    const Probe probes[] = {{a.x + 2, a.y + 10, 255, 0, 0},     {a.x + a.w - 3, a.y + 10, 0, 0, 255},
                            {b.x + 2, b.y + 10, 0, 255, 0},     {b.x + b.w - 3, b.y + 10, 255, 255, 255}};
    for (const Probe& p : probes) {
        const Pixel px = at(p.x, p.y);
        EXPECT_NEAR(px.r, p.r, 6) << p.x << "," << p.y;
        EXPECT_NEAR(px.g, p.g, 6) << p.x << "," << p.y;
        EXPECT_NEAR(px.b, p.b, 6) << p.x << "," << p.y;
    }
}

}  // namespace toolkit_gl_test
}  // namespace
