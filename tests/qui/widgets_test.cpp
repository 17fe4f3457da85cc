// Drawing helpers, buttons, labels and the check box over the headless frame
// driver, checked through the decoded draw list.

#include "qui/interaction.hpp"
#include "qui/style.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"
#include "widget_fixture.hpp"

namespace {
namespace widgets_test {

using namespace qui::widget_result;
using namespace qui::widget_flags;
using namespace qui::window_flags;
using qui::Color_Id;
using qui::Rect;
using qui_renderer::Color;
using qui_renderer::Decoded_Primitive;
using qui_renderer::Prim_Kind;

using qui_test::add_icon;

// Exact in all four channels, so a colour that was merely faded through its alpha counts as
// different.
bool same(Color a, Color b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

using qui_test::glyphs;
using qui_test::icon_quads;

using Widget_Draw = qui_test::Widget_Test;

// The negative units in this test come out as plain pixels: a cell 100 wide with gaps of 4. The
// horizontal group takes one row of the window and the vertical group the next.
TEST_F(Widget_Draw, GroupsSplitTheCellEquallyWithTheRemainderLast) {
    std::vector<Rect> cols, rows;
    frame(
        [&](qui::Context& ctx) {
            qui::push_size(ctx, qui::Size_Id::Divider, qui::Unit(-4));
            qui::begin_hgroup(ctx, 3);
            for (int i = 0; i < 3; ++i) cols.push_back(qui::layout_next(ctx));
            qui::end_group(ctx);
            qui::begin_vgroup(ctx, 2);
            for (int i = 0; i < 2; ++i) rows.push_back(qui::layout_next(ctx));
            qui::end_group(ctx);
            qui::pop_size(ctx);
        },
        -100);
    ASSERT_EQ(cols.size(), 3u);
    EXPECT_EQ(cols[0].w, 30);
    EXPECT_EQ(cols[1].w, 30);
    // Two gaps leave 100 - 8 = 92 pixels. 92 / 3 is 30 with 2 over, and the last column takes
    // those 2, so the group ends flush with its cell.
    EXPECT_EQ(cols[2].w, 32);
    EXPECT_EQ(cols[1].x, cols[0].x + 34);
    EXPECT_EQ(cols[2].x + cols[2].w, cols[0].x + 100);
    EXPECT_EQ(rows[0].h, 10);
    // The row is 24 high: (24 - 4) / 2 = 10 for each half, and the second starts 10 + 4 below the
    // first.
    EXPECT_EQ(rows[1].y, rows[0].y + 14);
}

// Draws three texts at different heights in one frame: one cut to its rectangle, one allowed to
// run past it, and one centred and disabled. The return value is the width of the text as drawn.
TEST_F(Widget_Draw, TextIsShortenedToTheRectUnlessNoTruncateAndDimmedWhenDisabled) {
    const std::string text = "A rather long label that cannot fit";
    int32_t cut = 0, full = 0, centred_glyph_x = 0;
    frame([&](qui::Context& ctx) {
        const Color white{255, 255, 255, 255};
        cut = qui::draw_widget_text_color(ctx, {0, 0, 80, 24}, text, white, qui::Font_Id::Font, 0);
        full = qui::draw_widget_text_color(ctx, {0, 30, 80, 24}, text, white, qui::Font_Id::Font, NO_TRUNCATE);
        qui::draw_widget_text_color(ctx, {0, 60, 200, 24}, "i", white, qui::Font_Id::Font, ALIGN_CENTER | DISABLED);
    });
    // The text has to fit between the paddings on both sides; the extra pixel allows for rounding.
    EXPECT_LE(cut, 80 - 2 * d.ui().style.size(qui::Size_Id::Padding_X) + 1);
    EXPECT_GT(full, 150);
    const auto g = glyphs(prims());
    ASSERT_FALSE(g.empty());
    // Primitives come in drawing order, so the last glyph is the "i" of the third text. Its
    // rectangle runs from 0 to 200, which puts the middle at 100.
    const Decoded_Primitive& last = g.back();
    centred_glyph_x = int32_t(last.position.x + last.size.x / 2);
    EXPECT_NEAR(centred_glyph_x, 100, 3);
    // White was passed in, so the dim colour shows that DISABLED overrides the caller's colour.
    EXPECT_TRUE(same(last.color, d.ui().style.color(Color_Id::Text_Dim)));
    // Every glyph of the clipped line lies inside the 80-pixel rect's clip.
    for (const auto& p : g) {
        // The height picks out the first text, since the second starts at 30 and may run past 80.
        // The clip is tested first because a primitive need not have one.
        if (p.clip && p.position.y < 24) {
            EXPECT_LE(p.clip->x + p.clip->w, 80.5f);
        }
    }
}

// The three colours registered for an icon are those at rest, hovered and active, in that order.
// The same icon is drawn in each state, together with a name that isn't registered.
TEST_F(Widget_Draw, IconsAreTintedByStateAndUnknownNamesShowThePinkPlaceholder) {
    qui::Context& ui = d.ui();
    add_icon(ui, "qui_placeholder");
    add_icon(ui, "tinted", std::array{Color_Id::Text_Dim, Color_Id::Accent, Color_Id::Error}, "overlay");
    add_icon(ui, "overlay");
    const Rect r{100, 100, 30, 30};
    // Widget 7 is updated in each frame, while the icon is drawn for the id passed in. That lets a
    // call ask for id 0 with the pointer still over widget 7.
    const auto draw = [&](uint64_t id, qui::Widget_Flags flags) {
        d.frame([&](qui::Context& ctx) {
            qui::update_widget(ctx, 7, r, 0);
            qui::draw_widget_icon(ctx, id, r, "tinted", flags);
            qui::draw_widget_icon_color(ctx, {0, 0, 20, 20}, "no_such_icon", {1, 2, 3, 255});
        });
        return icon_quads(prims());
    };
    d.move(110, 110);
    auto q = draw(7, 0);
    ASSERT_EQ(q.size(), 3u);  // icon, its second layer, the placeholder
    EXPECT_TRUE(same(q[0].color, ui.style.color(Color_Id::Accent))) << "hover";
    EXPECT_TRUE(same(q[1].color, ui.style.color(Color_Id::Text))) << "a layer without colours uses Text";
    // The placeholder keeps its own pink and ignores the colour the caller asked for.
    EXPECT_TRUE(same(q[2].color, Color{255, 40, 127, 255}));
    // The icon is 10 wide in a rectangle of 30 that starts at 100: 100 + (30 - 10) / 2 = 110.
    EXPECT_EQ(q[0].position.x, 110.0f);  // centred at its own size
    d.press();
    q = draw(7, 0);
    EXPECT_TRUE(same(q[0].color, ui.style.color(Color_Id::Error))) << "active";
    d.release();
    q = draw(0, 0);
    EXPECT_TRUE(same(q[0].color, ui.style.color(Color_Id::Text_Dim))) << "id 0 is never hovered";
    q = draw(7, DISABLED);
    // The pointer is still over widget 7, so the locked colour wins over the hover colour.
    EXPECT_TRUE(same(q[0].color, ui.style.color(Color_Id::Dimmer))) << "locked";
}

// Follows the circle drawn after a press through its fade. It starts at alpha 10 on release and
// falls evenly to nothing in 0.25 s: after 0.1 s, 10 * (1 - 0.1 / 0.25) = 6 is left.
TEST_F(Widget_Draw, PressRippleGrowsWithHandCursorAndFadesQuarterSecondAfterRelease) {
    struct Case {
        qui::Widget_Flags flags;
        double after_release;
        int alpha;  // 0: no circle
    };
    const Rect r{50, 50, 100, 30};
    for (const Case c : {Case{HAND_CURSOR, 0.1, 6}, Case{0, 0.1, 6}, Case{HAND_CURSOR, 0.26, 0}, Case{0, 0.0, 10}}) {
        // A new driver for each case, so no press or ripple from the case before reaches this one.
        qui_test::Frame_Driver drv;
        const auto run = [&] {
            drv.frame([&](qui::Context& ctx) {
                qui::update_widget(ctx, 9, r, c.flags);
                qui::draw_widget_highlight(ctx, 9, r, c.flags | NO_BACKGROUND);
            });
        };
        drv.move(60, 60);
        run();
        drv.press();
        run();
        // The button is held for 0.05 s. This time counts for the radius but not for the fade,
        // which starts at the release.
        drv.advance(0.05);
        drv.release();
        run();
        drv.advance(c.after_release);
        run();
        const auto all = qui_renderer::decode_draw_list(drv.ui().draw_list());
        // The ripple is drawn as a rounded rectangle, so it is found by its kind and by full red
        // and green.
        std::vector<Decoded_Primitive> circles;
        for (const auto& p : all)
            if (p.kind == Prim_Kind::Rect_Rounded && p.color.r == 255 && p.color.g == 255) circles.push_back(p);
        if (c.alpha == 0) {
            EXPECT_TRUE(circles.empty()) << c.after_release;
            continue;
        }
        ASSERT_EQ(circles.size(), 1u) << c.flags << " " << c.after_release;
        EXPECT_NEAR(circles[0].color.a, c.alpha, 1);
        EXPECT_EQ(circles[0].position.x + circles[0].size.x / 2, 60.0f) << "centred on the press " << c.flags << " " << circles[0].position.x << " " << circles[0].size.x;
        const float radius = circles[0].size.x / 2;
        if (c.flags & HAND_CURSOR) {
            // The radius grows by three times the width of 100 per second, counted from the press:
            // 100 * (0.05 + 0.1) * 3 = 45.
            EXPECT_NEAR(radius, 100 * (0.05 + c.after_release) * 3, 1.5);  // grows from the press on
        } else {
            // Without the hand cursor the radius doesn't depend on time, and just the alpha
            // changes.
            EXPECT_EQ(radius, 100.0f);
        }
    }
}

// The clip reaches from -30 to 170. The band has to start at 0 and end at the clip's right edge,
// which makes it 170 wide and as high as the row.
TEST_F(Widget_Draw, RowBackgroundSpansTheVisibleWidth) {
    frame([&](qui::Context& ctx) {
        qui::push_clip_rect(ctx, {-30, 0, 200, 400}, false, SQUARE);
        qui::draw_row_background(ctx, Color_Id::Background3);
        qui::pop_clip(ctx);
    });
    const auto all = prims();
    const Color band = d.ui().style.color(Color_Id::Background3);
    // The checks in the loop run just for a matching rectangle, so without this flag a frame with
    // no band at all would pass.
    bool found = false;
    for (const auto& p : all)
        if (p.kind == Prim_Kind::Rect && same(p.color, band)) {
            found = true;
            EXPECT_EQ(p.position.x, 0.0f) << "a negative clip edge starts at 0";
            EXPECT_EQ(p.size.x, 170.0f);
            EXPECT_EQ(p.size.y, 24.0f);
        }
    EXPECT_TRUE(found);
}

// --- buttons, labels, check box ----------------------------------------------------

using Buttons = qui_test::Widget_Test;

// Each step runs hover, press, move and release in separate frames and compares the bits after the
// press and after the release. Letting go off the button ends the press without submitting.
TEST_F(Buttons, ResultBitsUnderPressReleaseAndDragOff) {
    struct Step {
        std::string name;
        int32_t release_x;  // where the pointer is when the button is released
        qui::Widget_Flags flags;
        qui::Widget_Result on_press, on_release;
    };
    const std::vector<Step> steps = {
        {"click", 50, 0, ACTIVATED, LEFT_CLICK | SUBMITTED | DEACTIVATED},
        {"drag off", 390, 0, ACTIVATED, DEACTIVATED},
        {"disabled", 50, DISABLED, 0, 0},
    };
    for (const Step& s : steps) {
        qui_test::Frame_Driver drv;
        qui::Widget_Result r = 0;
        const auto run = [&] {
            drv.frame([&](qui::Context& ctx) {
                qui::begin_window(ctx, "W", {0, 0}, {400, 300}, NO_TITLE | NO_MOVE);
                r = qui::button(ctx, "Save##toolbar", {}, s.flags);
                qui::end_window(ctx);
            });
        };
        drv.move(50, 35);
        run();
        drv.press();
        run();
        // The result is that of the latest frame. The mask names the bits under test, so others
        // such as a hover bit can't break the comparison.
        EXPECT_EQ(r & (ACTIVATED | LEFT_CLICK | SUBMITTED), s.on_press) << s.name;
        drv.move(s.release_x, 35);
        run();
        drv.release();
        run();
        EXPECT_EQ(r & (LEFT_CLICK | SUBMITTED | DEACTIVATED), s.on_release) << s.name;
    }
}

// Two hashes separate the shown text from the rest of the label. With three, the id comes from
// what follows the marker alone, so a translated text keeps the widget's identity.
TEST_F(Buttons, LabelsShowTheirTextUpToTheMarkerAndTripleHashIdsIgnoreTheText) {
    EXPECT_EQ(qui::label_text("Save##toolbar"), "Save");
    EXPECT_EQ(qui::label_text("Save###toolbar"), "Save");
    uint64_t a = 0, b = 0, c = 0;
    frame([&](qui::Context& ctx) {
        qui::button(ctx, "Save###toolbar");
        // Read straight after the button, because the next widget replaces it.
        a = ctx.last_id;
        qui::button(ctx, "Speichern###toolbar2");
        b = ctx.last_id;
        // Hashed inside the frame, while the seed is still that of the scope the buttons were
        // drawn in.
        c = qui::hash_label("toolbar2", qui::id_seed(ctx));
    });
    EXPECT_EQ(b, c);
    EXPECT_NE(a, b);
}

TEST_F(Buttons, DisabledButtonTextIsDimAndEnabledIsText) {
    Rect first{};
    frame([&](qui::Context& ctx) {
        qui::button(ctx, "On");
        first = ctx.last_rect;
        qui::button(ctx, "Off", {}, DISABLED);
    });

    // Glyphs come in drawing order: the first belongs to "On", the last to "Off".
    const auto g = glyphs(prims());
    ASSERT_GE(g.size(), 4u);
    EXPECT_TRUE(same(g.front().color, d.ui().style.color(Color_Id::Text)));
    EXPECT_TRUE(same(g.back().color, d.ui().style.color(Color_Id::Text_Dim)));
}

// Clicks an enabled check box, then draws and clicks a disabled one, which must neither change the
// value nor report anything.
TEST_F(Buttons, CheckBoxTogglesOnClickAndADisabledOneDimsOnlyItsBox) {
    // All three states get the same colour, so the pointer resting on the box can't change the
    // tint that is checked later.
    add_icon(d.ui(), "checkbox_true", std::array{Color_Id::Accent, Color_Id::Accent, Color_Id::Accent});
    add_icon(d.ui(), "checkbox_false", std::array{Color_Id::Icon1, Color_Id::Icon1, Color_Id::Icon1});
    bool value = false;
    qui::Widget_Result r = 0;
    std::vector<qui::Widget_Result> results;
    const auto body = [&](qui::Context& ctx) { results.push_back(qui::checkbox(ctx, "Loop", value)); };
    click_at(40, 35, body);
    // The click lands in the release frame: both bits together, value flipped once.
    r = results.back();
    EXPECT_EQ(r & (SUBMITTED | CHANGED), SUBMITTED | CHANGED);
    EXPECT_TRUE(value);
    // The frames before the release must not report a change, or a caller would act on the click
    // twice.
    for (size_t i = 0; i + 1 < results.size(); ++i) EXPECT_FALSE(results[i] & CHANGED);

    frame([&](qui::Context& ctx) { r = qui::checkbox(ctx, "Loop", value, DISABLED); });
    const auto all = prims();
    const auto q = icon_quads(all);
    ASSERT_EQ(q.size(), 1u);
    // The box is on, so its own colour would be the accent; the dim colour comes from the flag.
    EXPECT_TRUE(same(q[0].color, d.ui().style.color(Color_Id::Text_Dim)));
    const auto g = glyphs(all);
    ASSERT_FALSE(g.empty());
    EXPECT_TRUE(same(g[0].color, d.ui().style.color(Color_Id::Text))) << "the label is not dimmed";
    // Collects the bits of all three frames, on top of those from the disabled frame above. One
    // stray bit in any of them would fail the check for 0.
    click_at(40, 35, [&](qui::Context& ctx) { r |= qui::checkbox(ctx, "Loop", value, DISABLED); });
    EXPECT_TRUE(value);
    EXPECT_EQ(r, 0);
}

// A click flips the value in the release frame. One more frame is then drawn so that the draw list
// shows the button with its new state.
TEST_F(Buttons, IconToggleFlipsOnClickAndShowsTheSelectedBackgroundWhenOn) {
    add_icon(d.ui(), "eye_open");
    add_icon(d.ui(), "eye_closed");
    bool visible = false;
    qui::Widget_Result r = 0;
    const auto body = [&](qui::Context& ctx) { r = qui::icon_toggle_button(ctx, "##visible", visible, "eye_closed", "eye_open"); };
    click_at(40, 35, body);
    EXPECT_TRUE(visible);
    EXPECT_EQ(r & (SUBMITTED | CHANGED), SUBMITTED | CHANGED);
    frame(body);
    const Color selected = d.ui().style.color(Color_Id::Widget_Selected);
    bool filled = false;
    for (const auto& p : prims()) filled |= p.kind == Prim_Kind::Rect_Rounded && same(p.color, selected);
    EXPECT_TRUE(filled);
    EXPECT_EQ(icon_quads(prims()).size(), 1u) << "no text, one icon";
}

// Samples 40 frames 0.02 s apart, 0.8 s in all, and keeps the strongest fill seen.
TEST_F(Buttons, AttentionPulseStaysWithinTwelvePercentOfTheColourAlpha) {
    const int a = d.ui().style.color(Color_Id::Attention).a;
    int max_fill = 0;
    for (int i = 0; i < 40; ++i) {
        d.advance(0.02);
        frame([&](qui::Context& ctx) { qui::button_attention(ctx, "Update"); });
        for (const auto& p : prims())
            if (p.kind == Prim_Kind::Rect_Rounded && p.color.r == d.ui().style.color(Color_Id::Attention).r &&
                p.color.a < a * 0.2)
                max_fill = std::max<int>(max_fill, p.color.a);
    }
    EXPECT_LE(max_fill, int(a * 0.12));
    // The lower bound shows that the pulse is really drawn and comes close to its peak. With a
    // colour alpha of 255 the two bounds are 28 and 30.
    EXPECT_GE(max_fill, int(a * 0.11));
}

// The leader is a dashed line in the space the label leaves free. A cell of 200 has room for it
// beside a short name; in a cell of 60 the long name leaves none.
TEST_F(Buttons, DottedLabelLeaderOnlyWhenThereIsRoomAndTextNeverGrowsAZeroWidthCell) {
    const auto dashes = [&] {
        int n = 0;
        for (const auto& p : prims()) n += p.kind == Prim_Kind::Dashed_Line;
        return n;
    };
    frame([&](qui::Context& ctx) { qui::label_dotted(ctx, "Density"); }, -200);
    EXPECT_EQ(dashes(), 1);
    frame([&](qui::Context& ctx) { qui::label_dotted(ctx, "A name far too long for its cell"); }, -60);
    EXPECT_EQ(dashes(), 0);

    Rect after{};
    frame([&](qui::Context& ctx) {
        // A cell of width 0 leaves nowhere to wrap to, so the text must draw no glyph at all.
        qui::layout_push_next(ctx, {10, 10, 0, 24});
        qui::text(ctx, "Some words that would wrap", qui::Font_Id::Font);
        after = qui::layout_peek(ctx);
    });
    EXPECT_TRUE(glyphs(prims()).empty());
    Rect wrapped{};
    frame([&](qui::Context& ctx) {
        qui::text(ctx, "Some words that will wrap onto a few lines in a narrow column", qui::Font_Id::Font);
        wrapped = ctx.last_rect;
    }, -80);
    // In whole pixels, more than twice the line height less one means at least two full lines, so
    // the cell has grown with the wrapped text.
    EXPECT_GT(wrapped.h, 2 * qui::line_box_height(d.ui(), qui::Font_Id::Font) - 1);
}

}  // namespace widgets_test
}  // namespace
