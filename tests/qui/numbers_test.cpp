// Sliders, drag numbers, number and integer boxes, the scale selector and
// the range slider over the headless frame driver.

#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/format.hpp"
#include "qui/widgets/numbers.hpp"
#include "qui/widgets/textbox.hpp"
#include "widget_fixture.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {
namespace numbers_test {

using namespace qui::widget_result;
using namespace qui::widget_flags;
using qui::Key;

class Numbers : public qui_test::Widget_Test {
protected:
    // Presses at `from`, moves through `to` (held) and releases.
    void drag(const std::function<void(qui::Context&)>& body, std::array<int32_t, 2> from,
              std::initializer_list<std::array<int32_t, 2>> to) {
        d.move(from[0], from[1]);
        frame(body);
        d.press();
        frame(body);
        for (const auto& p : to) {
            d.move(p[0], p[1]);
            frame(body);
        }
        d.release();
        frame(body);
    }
};

TEST(Number_Mapping, ExponentCurvesOnEachSideOfZero) {
    struct Case {
        double min, max, e, v, t;
    };
    for (const Case c : {Case{0, 100, 2, 25, 0.5}, Case{0, 100, 1, 30, 0.3}, Case{-10, 10, 2, 2.5, 0.75},
                         Case{-10, 10, 2, 0, 0.5}, Case{-10, 10, 2, -10, 0}, Case{-30, 10, 1, -15, 0.375},
                         Case{10, 20, 3, 20, 1}}) {
        EXPECT_NEAR(qui::slider_value_to_t(c.v, c.min, c.max, c.e), c.t, 1e-12) << c.min << ".." << c.max << " " << c.v;
        EXPECT_NEAR(qui::slider_t_to_value(c.t, c.min, c.max, c.e), c.v, 1e-9);
    }
}

TEST(Number_Mapping, BoundRuleLeavesUnusableBoundsAlone) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        double v, min, max;
        qui::Widget_Flags flags;
        double want;
    };
    for (const Case c : {Case{150, 0, 100, 0, 100}, Case{150, 0, 100, NO_MAX_CLAMP, 150}, Case{-5, 0, 100, 0, 0},
                         Case{-5, 0, 100, NO_MIN_CLAMP, -5}, Case{1e9, 3, 3, 0, 1e9}, Case{5, 10, 0, 0, 5},
                         Case{5, nan, 1, 0, 5}, Case{5, 0, inf, 0, 5}}) {
        EXPECT_EQ(qui::clamp_to_bounds(c.v, c.min, c.max, c.flags), c.want) << c.v << " in " << c.min << ".." << c.max;
    }
}

TEST_F(Numbers, SliderDragMovesTheNormalisedPositionByPixelsOverThreeHundred) {
    double v = 25;
    qui::Rect cell{};
    qui::Widget_Result r = 0;
    const auto body = [&](qui::Context& ctx) {
        r = qui::slider(ctx, "#value", v, "%", 0, 100, 2, "%.1f");
        cell = ctx.last_rect;
    };
    frame(body);
    frame(body);
    const int32_t x0 = cell.x + 40, y = cell.y + cell.h / 2;
    d.move(x0, y);
    frame(body);
    d.press();
    frame(body);
    d.move(x0 + 10, y);
    frame(body);
    EXPECT_TRUE(r & CHANGED);
    d.move(x0 + 30, y);
    frame(body);
    EXPECT_NEAR(std::sqrt(v / 100), 0.6, 1e-9) << "t went from 0.5 to 0.6";
    d.move(x0 + 400, y);
    frame(body);
    EXPECT_EQ(v, 100) << "dragging stops at the bound";
    d.release();
    frame(body);
    frame(body);
    EXPECT_EQ(d.ui().text_edit_state.id, 0u) << "a drag does not open typed entry";
}

TEST_F(Numbers, SliderClickOpensTypedEntryWhoseExpressionIsClampedUnlessLifted) {
    struct Case {
        std::u32string typed;
        qui::Widget_Flags flags;
        double want;
        bool stays_open;
    };
    int n = 0;
    for (const Case& c : {Case{U"150", 0, 100, false}, Case{U"150", NO_MAX_CLAMP, 150, false},
                          Case{U"2*3", 0, 6, false}, Case{U"smoke", 0, 40, true}}) {
        const std::string label = "#value" + std::to_string(n++);
        double v = 40;
        qui::Widget_Result r = 0;
        const auto body = [&](qui::Context& ctx) { r |= qui::slider(ctx, label, v, {}, 0, 100, 1, "%.0f", c.flags); };
        frame(body);
        click_at(100, 36, body);
        frame(body);
        const qui::Text_Edit_State& st = d.ui().text_edit_state;
        ASSERT_NE(st.id, 0u) << "typed entry open on the frame after the click";
        EXPECT_EQ(st.text, "40");
        d.type(c.typed);
        frame(body);
        r = 0;
        d.tap(Key::Return);
        frame(body);
        frame(body);
        EXPECT_EQ(v, c.want);
        EXPECT_EQ(st.id != 0, c.stays_open);
        EXPECT_EQ(st.error, c.stays_open);
        if (!c.stays_open) {
            EXPECT_TRUE(r & CHANGED);
        }
        d.tap(Key::Escape);
        frame(body);
        d.move(390, 390);
        frame(body);
        frame(body);
    }
}

// A value outside the bounds (read from a file, or set elsewhere) is shown
// as it is: drawing the slider, or opening its typed entry and leaving it
// untouched, never rewrites it (nor rounds it to the format); only what is
// typed or dragged is held to the bounds.
TEST_F(Numbers, SliderNeverRewritesAValueItOnlyShows) {
    struct Case {
        const char* what;
        double stored;
        std::u32string typed;  // empty: the entry is left untouched with Return
        double want;
    };
    int n = 0;
    for (const Case& c : {Case{"above the bounds, untouched", 500, U"", 500},
                          Case{"fraction the format rounds, untouched", 2.4, U"", 2.4},
                          Case{"typed inside", 500, U"50", 50}, Case{"typed above", 500, U"300", 100}}) {
        SCOPED_TRACE(c.what);
        const std::string label = "#kept" + std::to_string(n++);
        double v = c.stored;
        qui::Widget_Result r = 0;
        const auto body = [&](qui::Context& ctx) { r |= qui::slider(ctx, label, v, {}, 0, 100, 1, "%.0f"); };
        for (int i = 0; i < 3; ++i) frame(body);
        EXPECT_EQ(v, c.stored) << "drawn";
        EXPECT_FALSE(r & CHANGED);
        click_at(100, 36, body);
        frame(body);
        ASSERT_NE(d.ui().text_edit_state.id, 0u);
        EXPECT_EQ(v, c.stored) << "typed entry open";
        if (!c.typed.empty()) {
            d.type(c.typed);
            frame(body);
        }
        d.tap(Key::Return);
        frame(body);
        frame(body);
        EXPECT_EQ(v, c.want);
        d.move(390, 390);
        frame(body);
    }
}

TEST_F(Numbers, TypedEntryLeftForATextBoxDrawnEarlierIsStillStored) {
    std::string name = "plume";
    double v = 40;
    qui::Rect box{};
    const auto body = [&](qui::Context& ctx) {
        box = qui::layout_peek(ctx);
        qui::textbox(ctx, name, {});  // drawn before the slider
        qui::slider(ctx, "#value", v, {}, 0, 100, 1, "%.0f");
    };
    frame(body);
    click_at(100, 36 + 24 + d.ui().style.size(qui::Size_Id::Spacing_Y), body);
    frame(body);
    ASSERT_NE(d.ui().text_edit_state.id, 0u);
    d.type(U"75");
    frame(body);
    click_at(box.x + 20, box.y + 5, body);
    EXPECT_EQ(v, 75);
    EXPECT_EQ(d.ui().text_edit_state.lasting_text, &name) << "the text box edits now";
}

TEST_F(Numbers, SliderWithInvertedOrNonFiniteBoundsKeepsItsValueAndDoesNotDrag) {
    for (const auto& [lo, hi] : {std::pair{10.0, 0.0}, std::pair{0.0, std::numeric_limits<double>::infinity()}}) {
        double v = 5;
        qui::Rect cell{};
        const auto body = [&](qui::Context& ctx) {
            qui::slider(ctx, "#value", v, {}, lo, hi, 1, "%.1f");
            cell = ctx.last_rect;
        };
        frame(body);
        drag(body, {cell.x + 50, cell.y + 5}, {{cell.x + 150, cell.y + 5}});
        EXPECT_EQ(v, 5) << lo << ".." << hi;
    }
}

TEST_F(Numbers, DragNumberWithStepZeroMovesOneUnitPerPixel) {
    double v = 1;
    qui::Rect cell{};
    const auto body = [&](qui::Context& ctx) {
        qui::drag_number(ctx, "#n", v, {}, 0, 0, 0);
        cell = ctx.last_rect;
    };
    frame(body);
    drag(body, {cell.x + 50, cell.y + 5}, {{cell.x + 60, cell.y + 5}, {cell.x + 63, cell.y + 5}});
    EXPECT_EQ(v, 14);
}

TEST_F(Numbers, NumberBoxReportsAChangeOnlyOnTheFrameItsValueChanges) {
    double v = 2;
    std::vector<qui::Widget_Result> results;
    const auto body = [&](qui::Context& ctx) { results.push_back(qui::number_box_f64(ctx, "#n", v, {}, 0, 10, "%g")); };
    frame(body);
    click_at(100, 36, body);
    frame(body);
    ASSERT_NE(d.ui().text_edit_state.id, 0u);
    d.type(U"7");
    frame(body);
    results.clear();
    d.tap(Key::Return);
    frame(body);
    frame(body);
    frame(body);
    EXPECT_EQ(v, 7);
    int changed_frames = 0;
    for (qui::Widget_Result r : results) changed_frames += (r & (SUBMITTED | CHANGED)) == (SUBMITTED | CHANGED);
    EXPECT_EQ(changed_frames, 1);
}

TEST(Integer_Text, ParsesSignsBasesSeparatorsAndRefusesOverflow) {
    struct Case {
        const char* text;
        bool ok;
        __int128 value;
    };
    const __int128 max128 = (__int128)(((unsigned __int128)1 << 127) - 1);
    const std::vector<Case> cases = {
        {"0x1F", true, 31}, {"-0b101", true, -5}, {"1_000", true, 1000}, {"12a", false, 0}, {"", false, 0},
        {"+7", true, 7}, {"0z10", true, 12}, {"0o17", true, 15}, {"0d09", true, 9}, {"0XFF", false, 0},
        {"0x", false, 0}, {"-", false, 0}, {"0xff", true, 255}, {"___", false, 0},
        {"170141183460469231731687303715884105727", true, max128},
        {"-170141183460469231731687303715884105728", true, -max128 - 1},
        {"170141183460469231731687303715884105728", false, 0},
        {"99999999999999999999999999999999999999999999999999", false, 0},
    };
    for (const Case& c : cases) {
        const qui::Parsed_Integer p = qui::parse_integer_text(c.text);
        EXPECT_EQ(p.ok, c.ok) << c.text;
        if (c.ok) {
            EXPECT_TRUE(p.value == c.value) << c.text;
        }
    }
}

// Types `text` into an integer box bound to `value` and presses Return.
template <class T>
T type_into_integer_box(qui_test::Widget_Test& t, qui_test::Frame_Driver& d, T start, T min, T max,
                        const std::u32string& text, const std::function<void(const std::function<void(qui::Context&)>&)>& frame) {
    T value = start;
    const auto body = [&](qui::Context& ctx) { qui::integer_box(ctx, "#i", value, min, max); };
    frame(body);
    d.move(100, 36);
    frame(body);
    d.click();
    frame(body);
    frame(body);
    d.type(text);
    frame(body);
    d.tap(Key::Return);
    frame(body);
    frame(body);
    (void)t;
    return value;
}

TEST_F(Numbers, IntegerBoxesClampTypedNumbersToTheFieldInsteadOfWrapping) {
    const auto run = [&](const std::function<void(qui::Context&)>& body) { frame(body); };
    EXPECT_EQ(type_into_integer_box<int32_t>(*this, d, 1, 0, 0, U"5000000000", run), 2147483647);
    EXPECT_EQ(type_into_integer_box<int32_t>(*this, d, 1, 0, 0, U"-5000000000", run), -2147483647 - 1);
    EXPECT_EQ(type_into_integer_box<int8_t>(*this, d, 1, 0, 0, U"-300", run), -128);
    EXPECT_EQ(type_into_integer_box<int16_t>(*this, d, 1, 0, 0, U"0x7fff", run), 32767);
    EXPECT_EQ(type_into_integer_box<int64_t>(*this, d, 1, 0, 0, U"-0b101", run), -5);
    EXPECT_EQ(type_into_integer_box<int64_t>(*this, d, 1, 0, 10, U"99", run), 10) << "the box's own bounds";
    EXPECT_EQ(type_into_integer_box<uint8_t>(*this, d, 1, 0, 0, U"-1", run), 0);
    EXPECT_EQ(type_into_integer_box<int32_t>(*this, d, 3, 0, 0, U"12a", run), 3) << "a refused text keeps the value";
    d.tap(Key::Escape);
    run([](qui::Context&) {});

    // The next box starts from its own value (not the text refused above),
    // and leaving it unchanged shows the value again in the same frame.
    int32_t frames = 240;
    const auto body = [&](qui::Context& ctx) { qui::integer_box(ctx, "#frames", frames, 1, 1000); };
    run(body);
    d.move(100, 36);
    run(body);
    d.click();
    run(body);
    run(body);
    const uint64_t box = qui::hash_label("#frames", qui::hash_label("Widgets", qui::fnv1a64_offset_basis));
    ASSERT_EQ(d.ui().text_edit_state.id, box);
    EXPECT_EQ(d.ui().text_edit_state.text, "240");
    d.tap(Key::Escape);
    run(body);
    EXPECT_EQ(d.ui().text_edit_state.id, 0u) << "the text refused in the box before does not follow";
    EXPECT_EQ(frames, 240);
}

TEST_F(Numbers, ScaleSelectorStepsByTheThresholdTable) {
    struct Case {
        double start;
        bool plus;
        double want;
    };
    for (const Case c : {Case{100, false, 90}, Case{100, true, 125}, Case{0.05, true, 0.06}, Case{0.001, true, 0.006},
                         Case{0.0005, true, 0.0005}, Case{0.0005, false, 0.0005}, Case{250, false, 200}}) {
        double v = c.start;
        qui::Rect cell{};
        const auto body = [&](qui::Context& ctx) {
            cell = qui::layout_peek(ctx);
            qui::scale_selector(ctx, "#scale", v, 0, 1000);
        };
        frame(body);
        frame(body);
        const int32_t x = c.plus ? cell.x + cell.w - 8 : cell.x + 8;
        click_at(x, cell.y + cell.h / 2, body);
        EXPECT_NEAR(v, c.want, 1e-12) << c.start << (c.plus ? " +" : " -");
    }
}

TEST_F(Numbers, RangeHandleWithCtrlMirrorsTheOtherEnd) {
    std::array<double, 2> values{0.4, 0.6};
    const qui::Rect track{0, 100, 100, 20}, range{40, 100, 20, 20};
    const auto body = [&](qui::Context& ctx) { qui::range_handle(ctx, 77, track, range, values, 0); };
    d.move(36, 115);
    d.frame(body);
    d.key_down(Key::Left_Ctrl);
    d.press();
    d.frame(body);
    d.move(26, 115);
    d.frame(body);
    EXPECT_NEAR(values[0], 0.3, 1e-12);
    EXPECT_NEAR(values[1], 0.7, 1e-12);
    d.release();
    d.key_up(Key::Left_Ctrl);
    d.frame(body);
}

// "%f" cells show the decimals one drag step needs over the bounds (one
// pixel of a 300-pixel drag), six when the bounds give no step.
TEST(Number_Mapping, StepDecimalsShowOneDragStep) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double min, max;
        int32_t decimals;
    } cases[] = {
        {0, 1, 3},    {0, 100, 1},  {-200, 200, 0}, {0, 1e6, 0},     {-10, 10, 2},       {0, 1e-9, 6},
        {5, 5, 6},    {nan, 1, 6},  {2, 1, 6},      {0, 30, 1},      {0, 300, 0},        {-1e308, 1e308, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qui::step_decimals(c.min, c.max), c.decimals) << c.min << ".." << c.max;
}

// The glyphs of the frame, each with the clip it was drawn under.
std::vector<qui_renderer::Decoded_Primitive> clipped_glyphs(qui_test::Frame_Driver& d) {
    return qui_test::glyphs(qui_renderer::decode_draw_list(d.ui().draw_list()));
}

TEST_F(Numbers, SliderCellsShowTheStepsDecimalsAndFewerWhenNarrow) {
    double value = 2.5701713;
    const qui_renderer::Font* font = qui::style_font(d.ui(), qui::Font_Id::Font);
    const int32_t pad = d.ui().style.size(qui::Size_Id::Padding_X);
    // A cell just wide enough for each text shows it; one pixel less, the
    // next shorter one. Bounds 0..10: a drag step is 0.033, two decimals.
    const std::string_view texts[] = {"2.57", "2.6", "3"};
    for (size_t i = 0; i < 3; ++i) {
        const int32_t width = qui::text_width_font(texts[i], font) + 2 * pad;
        frame([&](qui::Context& ctx) { qui::slider(ctx, "#value", value, {}, 0, 10, 1, "%f"); }, width);
        EXPECT_EQ(clipped_glyphs(d).size(), texts[i].size()) << texts[i];
        if (i + 1 < 3) {
            frame([&](qui::Context& ctx) { qui::slider(ctx, "#value", value, {}, 0, 10, 1, "%f"); }, width - 1);
            EXPECT_EQ(clipped_glyphs(d).size(), texts[i + 1].size()) << texts[i];
        }
    }
    EXPECT_EQ(value, 2.5701713) << "drawing never rounds the value";
}

// A power mapping moves finer near one end and coarser near the other; its
// cells show the decimals of the mean step over the bounds, wherever the
// value lies, as a straight mapping over the same bounds does.
TEST_F(Numbers, PowerSlidersShowTheDecimalsOfTheirBounds) {
    struct Case {
        double value, min, max, exponent;
        std::string_view text;
    } cases[] = {
        {50, 0, 100, 4, "50.0"},   {0.004, 0, 100, 4, "0.0"}, {99.96, 0, 100, 0.25, "100.0"},
        {0.5, 0, 1, 2, "0.500"},   {0, -2, 2, 3, "0.00"},     {50000, 0, 50000, 4, "50000"},
    };
    for (const Case& c : cases) {
        double v = c.value;
        frame([&](qui::Context& ctx) { qui::slider(ctx, "#value", v, {}, c.min, c.max, c.exponent, "%f"); }, 300);
        EXPECT_EQ(clipped_glyphs(d).size(), c.text.size()) << c.text;
        EXPECT_EQ(v, c.value);
    }
}

// The range slider's texts never run through a clip ("max" cut to "nax"):
// at every width each glyph lies inside the clip it was drawn with; where
// they do not fit, decimals go, then the words, then the right texts.
TEST_F(Numbers, RangeSliderTextsFitTheirCellAtEveryWidth) {
    std::array<double, 2> values{12.34567, 87.6543};
    size_t widest = 0, narrowest = SIZE_MAX;
    for (int32_t width = 30; width <= 360; width += 7) {
        frame([&](qui::Context& ctx) { qui::range_slider(ctx, "#range", values, "%", 0, 100, 1, "%f"); }, width);
        const auto glyphs = clipped_glyphs(d);
        for (const auto& g : glyphs) {
            ASSERT_TRUE(g.clip);
            EXPECT_GE(g.position.x, g.clip->x - 1) << width;
            EXPECT_LE(g.position.x + g.size.x, g.clip->x + g.clip->w + 1) << width;
        }
        const size_t inked = size_t(std::count_if(glyphs.begin(), glyphs.end(), [](const auto& g) { return g.size.x > 0; }));
        widest = std::max(widest, inked);
        narrowest = std::min(narrowest, inked);
    }
    // "12.3 % min" and "max 87.7 %" at the widest (blanks not counted).
    EXPECT_EQ(widest, 16u);
    EXPECT_LT(narrowest, 8u);
}

TEST_F(Numbers, RangeSliderBodyDragKeepsTheWidthAndTypedEndsAreOrdered) {
    std::array<double, 2> values{20, 60};
    qui::Rect cell{};
    const auto body = [&](qui::Context& ctx) {
        qui::range_slider(ctx, "#range", values, {}, 0, 100, 1, "%.0f");
        cell = ctx.last_rect;
    };
    frame(body);
    frame(body);
    const int32_t x = cell.x + int32_t(cell.w * 0.4), y = cell.y + 3;
    d.move(x, y);
    frame(body);
    d.press();
    frame(body);
    d.move(x + cell.w, y);
    frame(body);
    EXPECT_NEAR(values[0], 60, 1e-9);
    EXPECT_NEAR(values[1], 100, 1e-9);
    d.release();
    frame(body);

    // Whole range: no body drag.
    values = {0, 100};
    frame(body);
    d.move(x, y);
    frame(body);
    d.press();
    frame(body);
    d.move(x - 100, y);
    frame(body);
    EXPECT_EQ(values, (std::array<double, 2>{0, 100}));
    d.release();
    frame(body);

    // A click without drag on the left half types the low end.
    values = {20, 60};
    frame(body);
    click_at(cell.x + 20, y, body);
    frame(body);
    ASSERT_NE(d.ui().text_edit_state.id, 0u);
    d.type(U"90");
    frame(body);
    d.tap(Key::Return);
    frame(body);
    frame(body);
    EXPECT_EQ(values, (std::array<double, 2>{60, 90}));
}

// Counts are grouped in thousands where they are shown ("%'.0f"), whatever
// the process's locale, while typed entry starts from plain digits (a typed
// "," reads as a decimal comma). A value and its unit wider than the box
// give way in the unit, which goes whole: the value shows alone, and ends
// in "..." only in a box too narrow for it by itself. The unit is never cut,
// and the value never shortened beside it (". f" said nothing of "0 f").
TEST_F(Numbers, GroupedNumbersTypePlainDigitsAndTheirUnitGivesWayToTheValue) {
    struct Case {
        const char* format;
        double value;
        const char* shown;
    };
    const Case cases[] = {{"%'.0f", 0, "0"},
                          {"%'.0f", 999, "999"},
                          {"%'.0f", 1000, "1,000"},
                          {"%'.0f", 15000000, "15,000,000"},
                          {"%'.0f", -1234567, "-1,234,567"},
                          {"%'.1f", 1234.5, "1,234.5"},
                          {"%.0f", 15000000, "15000000"}};
    for (const Case& c : cases) {
        qui::Frame_Text text;
        text.append("at ").format_number(c.format, c.value);
        EXPECT_EQ(text.view(), std::string("at ") + c.shown) << c.format << " " << c.value;
    }

    double v = 15000000;
    const auto body = [&](qui::Context& ctx) { qui::number_box_f64(ctx, "#n", v, "frames", 0, 1e9, "%'.0f"); };
    frame(body);
    click_at(100, 36, body);
    frame(body);
    ASSERT_NE(d.ui().text_edit_state.id, 0u);
    EXPECT_EQ(d.ui().text_edit_state.number_edit_text, "15000000");
    d.tap(Key::Return);
    frame(body);
    frame(body);
    EXPECT_EQ(v, 15000000) << "left as it began: unchanged";
    d.move(0, 300);
    frame(body);

    const qui_renderer::Font* font = qui::style_font(d.ui(), qui::Font_Id::Font);
    const int32_t whole = qui::text_width_font("15,000,000", font) + qui::text_width_font(" ", font) +
                          qui::text_width_font("frames", font) + 2 * d.ui().style.size(qui::Size_Id::Padding_X);
    const qui_renderer::Glyph_Data* dot =
        qui_renderer::find_or_create_glyph_from_rune(*qui::style_font(d.ui(), qui::Font_Id::Font), U'.');
    const qui_renderer::Color text = d.ui().style.color(qui::Color_Id::Text);
    const qui_renderer::Color unit = d.ui().style.color(qui::Color_Id::Text_Dim);
    const int32_t grouped = qui::text_width_font("15,000,000", font);
    const int32_t value_only = grouped + 2 * d.ui().style.size(qui::Size_Id::Padding_X);
    const int32_t digits = qui::text_width_font("15000000", font);
    struct Width {
        int32_t width;
        size_t value_glyphs, unit_glyphs, dots;
    };
    // The ten digits and separators, the six letters of "frames": the unit
    // goes first, then the padding, then the separators (eight digits); a
    // value shortened only then keeps some digits before its three dots.
    for (const Width& c : {Width{whole, 10, 6, 0}, Width{whole - 1, 10, 0, 0}, Width{value_only, 10, 0, 0},
                           Width{value_only - 1, 10, 0, 0}, Width{grouped, 10, 0, 0}, Width{grouped - 1, 8, 0, 0},
                           Width{digits, 8, 0, 0}, Width{digits - 1, 0, 0, 3}}) {
        const int32_t width = c.width;
        frame(body, width);
        size_t value_glyphs = 0, unit_glyphs = 0, dots = 0;
        for (const qui_renderer::Decoded_Primitive& g : clipped_glyphs(d)) {
            if (g.size.x <= 0) continue;  // a blank
            value_glyphs += g.color == text;
            dots += g.color == text && g.uv0.x == dot->uv0[0] && g.uv0.y == dot->uv0[1];
            unit_glyphs += g.color == unit;
            ASSERT_TRUE(g.clip);
            EXPECT_LE(g.position.x + g.size.x, g.clip->x + g.clip->w) << "cut by its clip in a box " << width << " wide";
        }
        EXPECT_EQ(unit_glyphs, c.unit_glyphs) << "\"frames\" whole or not at all in a box " << width << " wide";
        EXPECT_EQ(dots, c.dots) << "a box " << width << " wide";
        if (c.dots == 0) {
            EXPECT_EQ(value_glyphs, c.value_glyphs) << "every digit and separator in a box " << width << " wide";
        } else {
            EXPECT_GT(value_glyphs, dots + 1) << "digits before the dots in a box " << width << " wide";
        }
    }
}

}  // namespace numbers_test
}  // namespace
