// Colour conversion, markers, component rows, the picker window and the
// swatch buttons over the headless frame driver.

#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/style.hpp"
#include "qui/widgets/colorpicker.hpp"
#include "widget_fixture.hpp"

#include <cmath>
#include <limits>

namespace {
namespace color_widgets_test {

using namespace qui::widget_result;
using namespace qui::widget_flags;
using qui::Rect;
using qui::Rgba;
using qui_renderer::Color;
using qui_renderer::Prim_Kind;
using qui_test::of_kind;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Compares component by component within 1e-9, enough for rounding in the conversions but far
// finer than a colour byte's step of 1/255. The label and index in the message tell which of
// several calls failed.
void expect_near3(std::array<double, 3> a, std::array<double, 3> b, const char* what) {
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], 1e-9) << what << " component " << i;
}

TEST(Color_Conversion, HsvToRgbAndBack) {
    // With saturation 0 the hue has no effect, so all three components equal the value, 0.4.
    expect_near3(qui::hsv_to_rgb(0.3, 0, 0.4), {0.4, 0.4, 0.4}, "grey");
    expect_near3(qui::hsv_to_rgb(0, 1, 1), {1, 0, 0}, "red");
    expect_near3(qui::hsv_to_rgb(1.0 / 3, 1, 1), {0, 1, 0}, "green");
    expect_near3(qui::hsv_to_rgb(2.0 / 3, 1, 1), {0, 0, 1}, "blue");
    expect_near3(qui::hsv_to_rgb(-0.25, 0.7, 0.9), qui::hsv_to_rgb(0.75, 0.7, 0.9), "negative hue wraps");
    expect_near3(qui::rgb_to_hsv(0, 0, 0), {0, 0, 0}, "black");
    expect_near3(qui::rgb_to_hsv(1, 1, 0), {1.0 / 6, 1, 1}, "red sector on a tie");
    expect_near3(qui::rgb_to_hsv(0, 1, 1), {0.5, 1, 1}, "green sector on a tie");
    for (double r : {0.0, 0.2, 0.9})
        for (double g : {0.1, 0.5, 1.0})
            for (double b : {0.05, 0.7}) {
                // The loops give 18 colours, none of them grey, so each has a defined hue. The
                // comparison is made in RGB, where the result does not depend on how a hue is
                // written.
                const auto hsv = qui::rgb_to_hsv(r, g, b);
                expect_near3(qui::hsv_to_rgb(hsv[0], hsv[1], hsv[2]), {r, g, b}, "round trip");
            }
}

TEST(Color_Conversion, BytesAreTruncatedAndClampedAndNanIsZero) {
    // 0.5 * 255 is 127.5, which truncates to 127. The huge values and NaN need handling before the
    // cast, since converting a double outside the integer's range is undefined in C++.
    const std::pair<double, uint8_t> cases[] = {{0, 0},    {0.5, 127}, {1, 255},  {1.5, 255},
                                                {-0.2, 0}, {nan, 0},   {1e300, 255}, {-1e300, 0}};
    for (auto [c, byte] : cases) EXPECT_EQ(qui::color_byte(c), byte) << c;
}

TEST(Color_Conversion, HexTextForms) {
    const std::pair<const char*, bool> cases[] = {{"ff8000", true}, {"  ff8000\t", true}, {"#FF8000", true},
                                                  {"xff8000", true}, {"#ff80", false},   {"", false}};
    for (auto [text, ok] : cases) {
        // Starts from a recognisable colour, so that the refused texts can be shown to leave the
        // output untouched.
        std::array<double, 3> rgb{0.1, 0.2, 0.3};
        EXPECT_EQ(qui::parse_color_hex(text, rgb), ok) << text;
        if (ok) expect_near3(rgb, {1, 128.0 / 255, 0}, text);
        else expect_near3(rgb, {0.1, 0.2, 0.3}, text);
    }
    std::array<double, 3> rgb{};
    // The pairs are read separately: "GG" gives 0, "0a" gives 10 and "00" gives 0, so one bad pair
    // does not spoil the others.
    qui::parse_color_hex("#GG0a00", rgb);
    expect_near3(rgb, {0, 10.0 / 255, 0}, "a pair starting with a non-digit reads 0");
}

using Color_Rows = qui_test::Widget_Test;

TEST_F(Color_Rows, MarkerRingsAndIBeamSizes) {
    frame([](qui::Context& ctx) { qui::draw_picker_circle(ctx, {10, 20, 30, 255}, 50, 60, 1.5); });
    auto circles = of_kind(prims(), Prim_Kind::Circle);
    // In drawing order: a disc in the colour out to 1.5, a white disc one unit smaller, and a
    // translucent grey ring over the band from 0.5 to 1.5 between their edges.
    ASSERT_EQ(circles.size(), 3u);
    EXPECT_EQ(circles[0].inner_radius, 0.0f);
    EXPECT_EQ(circles[0].outer_radius, 1.5f);
    EXPECT_EQ(circles[1].color, (Color{255, 255, 255, 255}));
    EXPECT_EQ(circles[1].inner_radius, 0.0f);
    EXPECT_EQ(circles[1].outer_radius, 0.5f);
    EXPECT_EQ(circles[2].color, (Color{50, 50, 50, 155}));
    EXPECT_EQ(circles[2].inner_radius, 0.5f);
    EXPECT_EQ(circles[2].outer_radius, 1.5f);

    // A radius of 0 draws nothing at all, not three empty circles.
    frame([](qui::Context& ctx) { qui::draw_picker_circle(ctx, {}, 0, 0, 0); });
    EXPECT_TRUE(of_kind(prims(), Prim_Kind::Circle).empty());

    d.ui().style.scale = 1.6;
    frame([](qui::Context& ctx) { qui::draw_ibeam(ctx, {100, 50, 80, 10}, 0); });
    const Color text = d.ui().style.color(qui::Color_Id::Text);
    // Keeps only rectangles in the text colour, which leaves the stem first and then the two caps.
    std::vector<qui_renderer::Decoded_Primitive> beam;
    for (const auto& p : of_kind(prims(), Prim_Kind::Rect))
        if (p.color == text) beam.push_back(p);
    ASSERT_EQ(beam.size(), 3u);
    // Value 0 lies on the rectangle's left edge, x = 100; a stem 2 wide that starts at 99 is
    // centred there. The last cap sits at y = 60, the bottom edge (50 + 10).
    EXPECT_EQ(beam[0].position.x, 99.0f) << "the stem centred on the left edge";
    EXPECT_EQ(beam[0].size.x, 2.0f);
    EXPECT_EQ(beam[1].size.x, 6.0f);
    EXPECT_EQ(beam[1].size.y, 2.0f);
    EXPECT_EQ(beam[2].position.y, 60.0f);
}

TEST_F(Color_Rows, BarDragsClampAndHsvNeverGoesBelowAThousandth) {
    Rgba rgba{0.5, 0.5, 0.5, 1};
    std::array<double, 3> hsv{0.5, 0.5, 0.5};
    qui::Widget_Result hsv_result = 0;
    Rect bars[2];
    // Each row leaves its bar in last_rect, so it has to be read before the next row overwrites
    // it. The last argument picks the component: both rows edit index 1, green and saturation.
    const auto body = [&](qui::Context& ctx) {
        const qui::Unit cols[] = {qui::Unit(8), qui::Unit(50), qui::Unit(0)};
        qui::layout(ctx, cols, {}, true);
        qui::rgba_row(ctx, "G", rgba, 1);
        bars[0] = ctx.last_rect;
        hsv_result = qui::hsv_row(ctx, "S", hsv, 1);
        bars[1] = ctx.last_rect;
    };
    // The bar positions used below come from these frames, so they must run before the first drag.
    frame(body);
    frame(body);
    // Press on a bar, drag to x and keep the button down.
    const auto grab_and_drag = [&](Rect bar, int32_t x) {
        // Move, press and drag each get a frame of their own, so the widget sees them one after
        // the other. The button is left down on return; the caller releases it.
        d.move(bar.x + 10, bar.y + 5);
        frame(body);
        d.press();
        frame(body);
        d.move(x, bar.y + 5);
        frame(body);
    };
    grab_and_drag(bars[0], bars[0].x - 50);
    EXPECT_EQ(rgba[1], 0.0);
    // The button is still down from the first drag, so moving past the right end swings the same
    // bar from 0 to 1 without a new press.
    d.move(bars[0].x + bars[0].w + 50, bars[0].y + 5);
    frame(body);
    EXPECT_EQ(rgba[1], 1.0);
    d.release();
    frame(body);

    grab_and_drag(bars[1], bars[1].x - 50);
    EXPECT_EQ(hsv[1], 0.001);
    EXPECT_TRUE(hsv_result & CHANGED) << "changed in every dragged frame";
    d.release();
    frame(body);
    // The floor also holds after the release; the frame that ends the drag must not write a 0.
    EXPECT_EQ(hsv[1], 0.001);

    hsv[0] = 0;
    frame(body);
    hsv_result = 0;
    std::array<double, 3> h{0, 0.5, 0.5};
    // No button is down here, so drawing the row is enough to lift the hue from 0 to 0.001.
    frame([&](qui::Context& ctx) { qui::hsv_row(ctx, "H", h, 0); });
    EXPECT_EQ(h[0], 0.001) << "a hue of 0 is written as 0.001";
}

// --- picker window and buttons --------------------------------------------------------

class Picker : public qui_test::Widget_Test {
protected:
    // Draws one frame and returns what the button reported in it. The swatch is read straight
    // after the call, because last_rect belongs to the last widget drawn. The state pointer is
    // null until the first draw().
    qui::Widget_Result draw() {
        qui::Widget_Result r = 0;
        frame([&](qui::Context& ctx) {
            r = qui::color_picker_button(ctx, "Smoke colour", rgb, &presets);
            swatch = ctx.last_rect;
            state = &qui::color_picker_state(ctx);
        });
        return r;
    }
    // Clicks the swatch and lets the window settle.
    void open() {
        // The click needs the swatch's position, which is known only once a frame has drawn it.
        draw();
        draw();
        d.move(swatch.x + 10, swatch.y + 5);
        draw();
        d.click();
        draw();
        draw();
        // Taken from the state and not from the mouse, because a picker that has been open before
        // comes back at its last place. Tests that aim at parts of the window, or use centre(),
        // must call open() first.
        window = state->window_rect;
    }
    // The wheel's centre and ring radii in window coordinates.
    std::array<double, 2> centre() {
        const int32_t title = d.ui().style.size(qui::Size_Id::Title_Height);
        // 135 is half of the 270 window width, and 85 half of the 170 that the tests below allow
        // for the wheel's height under the title.
        return {double(window.x + 135), double(window.y + title + 85)};
    }
    std::array<double, 3> rgb{0.2, 0.4, 0.6};
    qui::Color_Presets presets;
    Rect swatch, window;
    qui::Color_Picker_State* state = nullptr;
};

TEST_F(Picker, OpensAtTheMouseReportsNothingUnchangedAndThreeOnClose) {
    draw();
    draw();
    // The same offset into the swatch that open() clicks, so this is where the window's corner
    // should appear.
    const int32_t mx = swatch.x + 10, my = swatch.y + 5;
    open();
    EXPECT_EQ(window.x, mx);
    EXPECT_EQ(window.y, my);
    EXPECT_GE(window.w, 270);
    EXPECT_EQ(draw(), 0) << "shown, unchanged";
    EXPECT_EQ(rgb, (std::array<double, 3>{0.2, 0.4, 0.6}));

    // A press outside the window closes it: 3, and the colour becomes recent.
    d.move(window.x + window.w + 20, window.y + window.h + 20);
    draw();
    d.press();
    // The press alone closes the window; the release that follows must report nothing more.
    EXPECT_EQ(draw(), SUBMITTED | CHANGED);
    d.release();
    EXPECT_EQ(draw(), 0);
    ASSERT_EQ(presets.recent.size(), 1u);
    // The picker edits three components, so the recent entry gets an alpha of 1.
    EXPECT_EQ(presets.recent[0], (Rgba{0.2, 0.4, 0.6, 1}));
}

TEST_F(Picker, RecentColoursMoveUpInsteadOfRepeatingAndKeepNine) {
    // Fills the list with reds from 0.0 to 0.8, oldest first; new entries go to the back.
    for (int i = 0; i < 9; ++i) presets.recent.push_back({i / 10.0, 0, 0, 1});
    const auto close_with = [&](std::array<double, 3> colour) {
        rgb = colour;
        open();
        d.move(window.x + window.w + 20, window.y + window.h + 20);
        draw();
        d.click();
        draw();
        draw();
    };
    // Half a 1/256 step from the entry 0.3 counts as the same colour. That entry gives way to the
    // new one at the back, so the size stays nine and the oldest, 0.0, survives.
    close_with({0.3 + 0.5 / 256, 0, 0});
    ASSERT_EQ(presets.recent.size(), 9u);
    EXPECT_NEAR(presets.recent.back()[0], 0.3 + 0.5 / 256, 1e-12) << "the near entry moved to the newest place";
    EXPECT_EQ(presets.recent.front()[0], 0.0);
    // Green matches no entry, so it makes a tenth, and the 0.0 at the front is dropped to get back
    // to nine.
    close_with({0, 1, 0});
    ASSERT_EQ(presets.recent.size(), 9u);
    EXPECT_EQ(presets.recent.front()[0], 0.1) << "the oldest dropped";
    EXPECT_EQ(presets.recent.back(), (Rgba{0, 1, 0, 1}));
}

TEST_F(Picker, HdrColoursAreEditedNormalisedAndScaledBack) {
    rgb = {2.0, 1.0, 0.5};
    open();
    draw();
    // Open frames without an edit must leave the colour exactly as it was; dividing by the
    // intensity and multiplying back on each frame could let it drift.
    EXPECT_EQ(rgb, (std::array<double, 3>{2.0, 1.0, 0.5}));
    // The hexadecimal field (right end of the row under the wheel): the
    // typed colour is taken at the colour's intensity, 2.
    const int32_t title = d.ui().style.size(qui::Size_Id::Title_Height);
    const int32_t col_x = window.x + 18, col_y = window.y + title + 170 + 8 + 18;
    d.move(col_x + 170, col_y + 11);
    draw();
    d.click();
    draw();
    // The field gets its frames after the click before the text is typed into it.
    draw();
    d.type(U"CC6633");
    draw();
    // Return commits the text. CC, 66 and 33 are 204, 102 and 51, or 0.8, 0.4 and 0.2 of 255;
    // times the intensity 2 that makes 1.6, 0.8 and 0.4.
    d.tap(qui::Key::Return);
    EXPECT_TRUE(draw() & CHANGED);
    draw();
    expect_near3(rgb, {1.6, 0.8, 0.4}, "scaled back by the intensity");
}

TEST_F(Picker, HsvRowsEditTheValueAtTheColoursIntensity) {
    rgb = {2.0, 1.0, 0.5};
    open();
    const qui::Style& st = d.ui().style;
    const int32_t title = st.size(qui::Size_Id::Title_Height), h = st.size(qui::Size_Id::Height);
    const int32_t gap = st.size(qui::Size_Id::Spacing_Y);
    // Mirrors the picker's layout: an 18 margin on either side, so 270 - 36 = 234 for the column,
    // and the first row below the 170 high wheel. A change to that layout has to be repeated here,
    // or the clicks miss.
    const int32_t col_x = window.x + 18, col_y = window.y + title + 170 + gap + 18, col_w = 270 - 36;
    const int32_t mode_y = col_y + h + gap;
    d.move(col_x + col_w * 3 / 4, mode_y + h / 2);  // "HSV"
    draw();
    d.click();
    draw();
    draw();
    EXPECT_EQ(state->mode, qui::Color_Picker_Mode::HSV);
    // The value bar (third row): drag to 80 % of its width.
    const int32_t bar_x = col_x + 8 + 50 + 2 * st.size(qui::Size_Id::Spacing_X), bar_w = col_x + col_w - bar_x;
    // Three rows below the mode switch, after hue and saturation; the half height aims at the
    // row's middle.
    const int32_t v_y = mode_y + 3 * (h + gap) + h / 2;
    d.move(bar_x + bar_w / 2, v_y);
    draw();
    d.press();
    draw();
    d.move(bar_x + bar_w * 4 / 5, v_y);
    EXPECT_TRUE(draw() & CHANGED);
    // Held still for a few frames: the colour stays where the bar is.
    draw();
    // The intensity must stay at 2 for the whole drag. Taken afresh from the edited colour it
    // would be 1.6, and a bar held at 0.8 would give 1.28 next and go on darkening.
    draw();
    d.release();
    draw();
    draw();
    expect_near3(rgb, {1.6, 0.8, 0.4}, "value 0.8 at intensity 2");
}

TEST_F(Picker, RingDragFromBlackKeepsTheHue) {
    // Black carries no hue of its own: with a value of 0, each hue converts to the same black. The
    // press therefore has to lift saturation and value slightly, or the chosen hue would be lost
    // on the way through RGB.
    rgb = {0, 0, 0};
    open();
    const auto c = centre();
    // Straight below the centre, in the ring band: hue 0.75.
    d.move(int32_t(c[0]), int32_t(c[1] + 68));
    draw();
    d.press();
    draw();
    d.release();
    draw();
    EXPECT_GT(rgb[0] + rgb[1] + rgb[2], 0.0) << "saturation and value at least 0.0001";
    const auto hsv = qui::rgb_to_hsv(rgb[0], rgb[1], rgb[2]);
    EXPECT_NEAR(hsv[0], 0.75, 1e-3);
}

TEST_F(Picker, PressBetweenTriangleAndRingAwayFromTheMarkerDoesNothing) {
    // Red has hue 0, which puts the triangle's hue vertex and the ring's marker to the right of
    // the centre, so a point 57 to the left is far from both.
    rgb = {1, 0, 0};
    open();
    const auto c = centre();
    // Opposite the hue vertex, just inside the ring: outside the triangle.
    d.move(int32_t(c[0] - 57), int32_t(c[1]));
    draw();
    d.press();
    EXPECT_FALSE(draw() & CHANGED);
    d.release();
    draw();
    EXPECT_EQ(rgb, (std::array<double, 3>{1, 0, 0}));
}

TEST_F(Picker, EyedropperTurnsBlackWhileHeldAndAsksTheCaptureOnce) {
    // Static, so that the lambda can count without a capture and still convert to a plain function
    // pointer. It is set to 0 again because a static keeps its value if the test is repeated in
    // one process.
    static int asked = 0;
    asked = 0;
    d.ui().io.capture_global_click = [](void*) {
        ++asked;
        return qui::Capture_Click_Result{true, {}, {}};
    };
    open();
    const int32_t title = d.ui().style.size(qui::Size_Id::Title_Height);
    // Rebuilds the reset button's place: a 32 square centred in the title bar's height. The
    // eyedropper is reached just left of it.
    const Rect reset{window.x + window.w - 24 - title, window.y + (title - 32) / 2, 32, 32};
    d.move(reset.x - 24 + 10, reset.y + 16);
    draw();
    d.press();
    draw();
    // Six units from the press, which starts the drag.
    d.move(reset.x - 24 + 4, reset.y + 16);  // past the drag protection
    draw();
    draw();
    EXPECT_EQ(rgb, (std::array<double, 3>{0, 0, 0}));
    d.release();
    draw();
    // The button was held over several frames, yet the capture is asked a single time.
    EXPECT_EQ(asked, 1);
    // Reset brings back the colour of the opening frame.
    d.move(reset.x + 16, reset.y + 16);
    draw();
    d.click();
    draw();
    draw();
    EXPECT_EQ(rgb, (std::array<double, 3>{0.2, 0.4, 0.6}));
}

TEST_F(Picker, SavedSwatchesChooseRemoveAndAdd) {
    presets.saved = {{1, 0, 0, 1}, {0, 0, 1, 0.5}};
    presets.show_saved = 1;
    open();
    draw();
    // The swatches are found by their colour.
    const auto swatch_at = [&](Color c) -> std::optional<std::array<int32_t, 2>> {
        for (const auto& p : of_kind(prims(), Prim_Kind::Rect))
            if (p.color == c && p.size.x == p.size.y)
                return std::array<int32_t, 2>{int32_t(p.position.x + p.size.x / 2), int32_t(p.position.y + p.size.y / 2)};
        return std::nullopt;
    };
    // The saved alpha 0.5 truncates to 127, and the search needs the exact byte.
    const auto red = swatch_at({255, 0, 0, 255}), blue = swatch_at({0, 0, 255, 127});
    ASSERT_TRUE(red && blue);
    d.move((*red)[0], (*red)[1]);
    draw();
    d.click();
    EXPECT_TRUE(draw() & CHANGED);
    EXPECT_EQ(rgb, (std::array<double, 3>{1, 0, 0}));

    // A right click opens "Remove" at the mouse.
    d.move((*blue)[0], (*blue)[1]);
    draw();
    d.click(qui::Mouse_Button::Right);
    draw();
    draw();
    // A little right of and below the menu's corner, which lands on its "Remove" entry.
    d.move((*blue)[0] + 10, (*blue)[1] + 8);
    draw();
    d.click();
    EXPECT_FALSE(draw() & SUBMITTED) << "a press in the menu over the picker keeps it open";
    draw();
    ASSERT_EQ(presets.saved.size(), 1u);
    EXPECT_EQ(presets.saved[0], (Rgba{1, 0, 0, 1}));

    // The add button follows the swatches: it appends the current colour.
    d.move((*red)[0] + d.ui().style.size(qui::Size_Id::Height) + 4, (*red)[1]);
    draw();
    d.click();
    draw();
    draw();
    ASSERT_EQ(presets.saved.size(), 2u);
    EXPECT_EQ(presets.saved[1], (Rgba{1, 0, 0, 1}));
    // Colours become recent when the window closes, so choosing and adding swatches must leave
    // this list alone.
    EXPECT_TRUE(presets.recent.empty()) << "the window is still open";
}

TEST_F(Color_Rows, TwoButtonsOpenTheirOwnWindowsAtTheSamePlace) {
    std::array<double, 3> a{1, 0, 0}, b{0, 0, 1};
    Rect ra, rb;
    // Both buttons share the context's single picker state, so the test checks that opening one
    // does not write to the other's colour.
    const auto body = [&](qui::Context& ctx) {
        qui::color_picker_button(ctx, "A", a, nullptr);
        ra = ctx.last_rect;
        qui::color_picker_button(ctx, "B", b, nullptr);
        rb = ctx.last_rect;
    };
    frame(body);
    frame(body);
    const Rect swatch_a = ra;
    click_at(ra.x + 5, ra.y + 5, body);
    frame(body);
    const Rect first = qui::color_picker_state(d.ui()).window_rect;
    EXPECT_EQ(first.x, swatch_a.x + 5);
    // The open window is drawn within the button's call, yet last_rect must still name the swatch,
    // or layout code after the button would follow the window.
    EXPECT_EQ(ra, swatch_a) << "the last rectangle is the swatch";
    // Close it with a press outside both, then open B.
    click_at(395, 395, body);
    click_at(rb.x + 5, rb.y + 5, body);
    frame(body);
    const Rect second = qui::color_picker_state(d.ui()).window_rect;
    EXPECT_EQ(second, first) << "every picker opens where the last one was left";
    // Opening, closing and opening again edits nothing, so both colours must be exactly as they
    // began.
    EXPECT_EQ(a, (std::array<double, 3>{1, 0, 0}));
    EXPECT_EQ(b, (std::array<double, 3>{0, 0, 1}));
}

TEST_F(Color_Rows, RgbaSwatchShowsOpaqueLeftAndTheAlphaOverACheckerboardRight) {
    Rgba c{1, 0.5, 0, 0};
    Rect cell;
    frame([&](qui::Context& ctx) {
        qui::color_picker_button4(ctx, "Fire", c, nullptr);
        cell = ctx.last_rect;
    });
    const auto all = prims();
    // The frame holds many primitives, so each flag is raised by a single match. The left half is
    // cell.w / 2 wide and the right one starts at that same offset, so they meet even when the
    // width is odd.
    bool left = false, right_clear = false;
    for (const auto& p : all) {
        if (p.kind == Prim_Kind::Rect_Rounded && p.color == (Color{255, 127, 0, 255}))
            left = left || (p.position.x == float(cell.x) && p.size.x == float(cell.w / 2));
        if (p.kind == Prim_Kind::Rect && p.color == (Color{255, 127, 0, 0}))
            right_clear = right_clear || p.position.x == float(cell.x + cell.w / 2);
    }
    EXPECT_TRUE(left);
    EXPECT_TRUE(right_clear) << "alpha 0 over the checkerboard";
    EXPECT_FALSE(of_kind(all, Prim_Kind::Line_AA).empty()) << "the black separator";

    // NaN and -0.2 become 0, while 1.5 and 2 become 1, so the right half is drawn as {0, 255, 0,
    // 255}.
    c = {nan, 1.5, -0.2, 2};
    frame([&](qui::Context& ctx) { qui::color_picker_button4(ctx, "Fire", c, nullptr); });
    bool clamped = false;
    for (const auto& p : of_kind(prims(), Prim_Kind::Rect)) clamped = clamped || p.color == (Color{0, 255, 0, 255});
    EXPECT_TRUE(clamped) << "hostile components clamp, NaN to 0";
}

}  // namespace color_widgets_test
}  // namespace
