/*
 * Checks style overrides, whole-style scaling, the mapping from flags to corners and clip
 * intersection against exact numbers. A push changes the live style at once and a pop brings back
 * the value it replaced, so reads between the calls show the order of the stack. The clip test
 * runs inside one driven frame and compares the context's clip stack with what the draw list
 * decodes to, since both must agree.
 */
#include "frame_driver.hpp"
#include "qui/interaction.hpp"
#include "qui/renderer/decode.hpp"
#include "qui/style.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {
namespace style_test {

using namespace qui_renderer;
using qui::Rect;
using qui::Size_Id;
using qui::Unit;

TEST(Style, SizeStackScalesAndRestores) {
    auto ctx = qui::create_context();
    // Setting the field alone leaves the size table unscaled: Padding_X is back at 8 after the
    // last pop, while Unit(12) becomes 12 * 1.5 = 18.
    ctx->style.scale = 1.5;
    EXPECT_EQ(qui::push_size(*ctx, Size_Id::Padding_X, Unit(12)), 18);
    EXPECT_EQ(qui::push_size(*ctx, Size_Id::Padding_X, Size_Id::Title_Padding_X), 16);
    EXPECT_EQ(qui::push_size(*ctx, Size_Id::Spacing_Y, Unit(-5)), 5);
    // One stack serves every size id, so this undoes Spacing_Y and then the second Padding_X,
    // leaving the first push's 18.
    qui::pop_size(*ctx, 2);
    EXPECT_EQ(ctx->style.size(Size_Id::Padding_X), 18);
    EXPECT_EQ(ctx->style.size(Size_Id::Spacing_Y), 8);
    qui::pop_size(*ctx);
    EXPECT_EQ(ctx->style.size(Size_Id::Padding_X), 8);
    EXPECT_TRUE(ctx->size_stack.empty());

    qui::push_color(*ctx, qui::Color_Id::Text, {1, 2, 3, 4});
    qui::push_color(*ctx, qui::Color_Id::Text, {5, 6, 7, 8});
    qui::pop_color(*ctx);
    EXPECT_EQ(ctx->style.color(qui::Color_Id::Text), (Color{1, 2, 3, 4}));
    qui::pop_color(*ctx);
    EXPECT_EQ(ctx->style.color(qui::Color_Id::Text), qui::default_style().color(qui::Color_Id::Text));

    // Only the pointer's value is compared; it points to no real font, so nothing may draw text
    // while it is pushed.
    auto* font = reinterpret_cast<Font*>(ctx.get());
    qui::push_font(*ctx, qui::Font_Id::Font, font);
    EXPECT_EQ(ctx->style.fonts[0], font);
    qui::pop_font(*ctx);
    EXPECT_EQ(ctx->style.fonts[0], nullptr);
}

TEST(Style, ScaleStyle) {
    qui::Style s = qui::default_style();
    qui::scale_style(s, 1.0);
    for (size_t i = 0; i < qui::size_id_count; ++i)
        EXPECT_EQ(s.sizes[i], std::max(1, qui::default_style().sizes[i])) << i;
    EXPECT_EQ(s.size(Size_Id::Param_Width2), 1);
    qui::scale_style(s, 1.5);
    EXPECT_DOUBLE_EQ(s.scale, 1.5);
    EXPECT_EQ(s.size(Size_Id::Height), 33);
    EXPECT_EQ(s.size(Size_Id::Scrollbar_Size), 26);  // 25.5 rounds away from zero
    EXPECT_EQ(s.font_sizes[size_t(qui::Font_Id::Font_Small)], 17);
}

TEST(Style, CornersFromFlags) {
    struct Case {
        uint64_t flags;
        Rounded_Corners corners;
    };
    // Sides do not add up: right (6) wins over left (9), and left and bottom (12) each win over
    // top (3). A named side also overrides SQUARE, and no side at all means all four corners.
    const Case cases[] = {
        {0, 15},
        {qui::ROUND_RIGHT | qui::ROUND_LEFT, 6},
        {qui::ROUND_LEFT | qui::ROUND_TOP, 9},
        {qui::ROUND_BOTTOM | qui::ROUND_TOP, 12},
        {qui::ROUND_TOP, 3},
        {qui::SQUARE, 0},
        {qui::SQUARE | qui::ROUND_TOP, 3},
        {qui::LARGE_RADIUS, 15},
    };
    for (const Case& c : cases) EXPECT_EQ(qui::corners_from_flags(c.flags), c.corners) << std::hex << c.flags;
}

TEST(Style, ClipIntersectionDropsCutCornersAndFollowsTheRenderer) {
    qui_test::Frame_Driver d;
    d.move(5, 5);
    d.frame([](qui::Context& ctx) {
        qui::push_clip_rect(ctx, {10, 10, 100, 100}, false, 0);
        qui::push_clip_rect(ctx, {0, 20, 50, 50}, true, 0);  // sticks out left
        // x runs from max(0, 10) to min(50, 110), giving width 40; y keeps 20 to 70.
        EXPECT_EQ(ctx.clip_stack.back(), (Rect{10, 20, 40, 50}));
        const auto& dl = ctx.draw_list();
        ASSERT_EQ(dl.clip_rect_stack.size(), 2u);
        const auto inner = decode_clip(dl, current_clip_word(dl));
        ASSERT_TRUE(inner);
        EXPECT_TRUE(inner->rounded);
        EXPECT_EQ(inner->corners, Top_Right | Bottom_Right);
        // Rounding is a byte fraction of half the 40-wide side: 4 / 20 = 0.2, stored as 51.
        EXPECT_EQ(inner->rounding, uint8_t(4.0f * 2 / 40 * 255));
        EXPECT_EQ((std::array<float, 4>{inner->x, inner->y, inner->w, inner->h}),
                  (std::array<float, 4>{10, 20, 40, 50}));
        qui::pop_clip(ctx);

        // Entirely outside: zero width, nothing inside is under the mouse.
        qui::push_clip_rect(ctx, {200, 200, 30, 30}, true, qui::SQUARE);
        EXPECT_EQ(ctx.clip_stack.back().w, 0);
        // The rectangle contains the pointer at (5, 5), so only clipping can make this false.
        EXPECT_FALSE(qui::is_mouse_over(ctx, {0, 0, 1000, 1000}));
        const auto outside = decode_clip(dl, current_clip_word(dl));
        ASSERT_TRUE(outside);
        EXPECT_FALSE(outside->rounded);
        EXPECT_EQ(outside->w, 0);
        qui::pop_clip(ctx);

        // Far edges past the 32-bit range (content scrolled or sized from a
        // hostile value): what lies inside the outer clip stays.
        constexpr int32_t most = std::numeric_limits<int32_t>::max();
        qui::push_clip_rect(ctx, {50, 60, most, most}, true, 0);
        // 50 + most overflows int32_t; the far edges must still clamp to 110, leaving 60 by 50.
        EXPECT_EQ(ctx.clip_stack.back(), (Rect{50, 60, 60, 50}));
        qui::pop_clip(ctx);
        qui::push_clip_rect(ctx, {most - 10, 0, 20, 20}, true, 0);
        EXPECT_EQ(ctx.clip_stack.back().w, 0);
        qui::pop_clip(ctx);
        qui::pop_clip(ctx);
        EXPECT_TRUE(ctx.clip_stack.empty());
        EXPECT_TRUE(dl.clip_rect_stack.empty());
    });
}

}  // namespace style_test
}  // namespace
