// The Timeline panel in the main window over the headless frame driver: the
// play-position box and the unit label in seconds and frames, the transport
// buttons and what their commands do, the loop region's drags, the scroll
// bar, the key order after a pass; and the playhead's scrub, markers and
// shading over a keys area of the test's choosing. Texts are read from what
// the frame measures for drawing, shapes from the decoded draw list.

#include "main/editor/editor_panels.hpp"
#include "drawn_text.hpp"
#include "main_window_fixture.hpp"

#include "graph/node.hpp"
#include "main/editor/timeline/timeline.hpp"
#include "main/project/project.hpp"
#include "nodes/node_render.hpp"
#include "nodes/node_simulation.hpp"
#include "qui/draw.hpp"
#include "qui/layout.hpp"
#include "qui/renderer/decode.hpp"
#include "qui/renderer/font.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <limits>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace {
namespace timeline_panel_test {

using Looping = nodes::Simulation_Looping_Mode;
using qui::Rect;
using qui_renderer::Color;

// Every text a frame measures: widgets measure what they draw.
struct Text_Spy {
    // The list is static because the width procedure is a plain function pointer with no place for
    // an object. It grows with each measured text until a caller clears it, so a test that asks
    // about one particular frame must clear it just before running that frame.
    static inline std::vector<std::string> seen;
    // Holds the procedure that was installed before the spy. SetUp saves it and TearDown puts it
    // back, so the spy stays in place for one test at a time.
    static inline qui::String_Width_Proc original = nullptr;
    // Copies the text into the list, because the view may not outlive the call, then hands the
    // measuring on to the saved procedure so that the layout under test keeps its real widths.
    // With no saved procedure the width is 0 and the line measure is left untouched.
    static double proc(std::string_view text, const qui_renderer::Font* font, qui_renderer::Line_Measure* line) {
        seen.emplace_back(text);
        return original ? original(text, font, line) : 0.0;
    }
};

// Scales the alpha and rounds to nearest, so 255 at 0.2 gives 51. The tests compare colours
// exactly, which means this rounding has to agree with the panel's own. The factor must stay
// between 0 and 1, or the result no longer fits the byte.
Color alpha_times(Color c, double f) {
    c.a = uint8_t(std::lround(c.a * f));
    return c;
}

// Fixture for the tests that run the whole main window. Input is queued on the driver and takes
// effect when a frame runs, and both the spied texts and the draw list describe frames already
// run. So a test changes state, runs a frame, and then reads.
class Timeline_Panel : public main_test::Main_Window_Test {
protected:
    // The base set-up comes first because it creates the app and context that the rest uses. The
    // graph is emptied and the loop settings are fixed before the frame, so the first layout a
    // test sees does not depend on the default project.
    void SetUp() override {
        Main_Window_Test::SetUp();
        Text_Spy::original = qui::string_width_proc;
        qui::string_width_proc = &Text_Spy::proc;
        clear_graph();
        project().settings.loop = false;
        project().settings.loop_region = {1, 2};
        frame();
        ASSERT_TRUE(anchor("timeline/reset")) << "the timeline shows in the default layout";
    }
    // The saved procedure goes back before the base class takes the window down, so nothing that
    // runs later is measured through the spy.
    void TearDown() override {
        qui::string_width_proc = Text_Spy::original;
        Main_Window_Test::TearDown();
    }

    pyrelith::Project& project() { return *app->session.project; }
    pyrelith::Timeline_Context& tc() { return app->editor.panels->timeline; }
    double scale() { return d.ui().style.scale; }
    int32_t size(qui::Size_Id id) { return d.ui().style.size(id); }
    Color color(qui::Color_Id id) { return d.ui().style.color(id); }

    // Walks a copy of the node list, since erasing from the list being walked would invalidate the
    // loop. A node is unlinked before it is deleted, so the graph holds no pointer to a freed
    // node. Pointers that a test kept from add_simulation dangle after this call.
    void clear_graph() {
        for (graph::Node* n : std::vector<graph::Node*>(project().graph->nodes)) {
            std::erase(project().graph->nodes, n);
            graph::delete_node(n);
        }
    }
    // Adds a Simulation node that is switched on and not disabled, with the rate taken as it is,
    // zero and negative included. The graph holds the node and clear_graph deletes it, so callers
    // must not keep the pointer beyond that.
    nodes::Node_Simulation* add_simulation(double rate, Looping mode = Looping::No_Looping) {
        auto* sim = static_cast<nodes::Node_Simulation*>(add("Node_Simulation"));
        sim->on = true;
        sim->disabled = false;
        sim->timestep = rate;
        sim->looping_mode = mode;
        return sim;
    }

    // One frame of the main window; the texts it measured.
    const std::vector<std::string>& texts() {
        // The result refers to the spy's live list, not to a copy. Later frames append to it and
        // the next call empties it, so a caller that compares two passes has to copy the first.
        Text_Spy::seen.clear();
        frame();
        return Text_Spy::seen;
    }
    // Matches a whole measured text, not a part of one: "90" is not found in "90.3" or "1,090".
    // Checks on a piece of a longer line have to search the strings themselves.
    static bool has(const std::vector<std::string>& texts, std::string_view t) {
        return std::find(texts.begin(), texts.end(), t) != texts.end();
    }

    // Returns a copy of the rectangle, which stays readable after later frames have moved the
    // widget. A name without an anchor gives nullopt, and the callers that dereference at once
    // rely on the widget being shown.
    std::optional<Rect> anchor(std::string_view name) {
        const Rect* r = app->editor.tour_anchors.find(name);
        return r ? std::optional<Rect>(*r) : std::nullopt;
    }
    // Move, press and release get a frame of their own, so the widget is first hovered, then
    // pressed, then released. The last frame has already handled the release, and callers can read
    // the effect on return.
    void click_at(int32_t x, int32_t y, qui::Mouse_Button b = qui::Mouse_Button::Left) {
        d.move(x, y);
        frame();
        d.press(b);
        frame();
        d.release(b);
        frame();
    }
    // The play-position box: right of the 48-wide unit label.
    std::array<int32_t, 2> play_box_point() {
        const Rect a = *anchor("timeline/play_position");
        // The anchor spans label and box together. Taking 60 scaled units off its width leaves the
        // label's share: at scale 1 an anchor 108 wide gives 48. The point then lies one spacing
        // and 32 scaled units further right, inside the box at half its height.
        const int32_t label_w = a.w - int32_t(std::lround(60 * scale()));
        return {a.x + label_w + size(qui::Size_Id::Spacing_X) + int32_t(std::lround(32 * scale())), a.y + a.h / 2};
    }
    // Types `text` into the play-position box and commits it.
    void type_play_position(std::u32string text) {
        const auto p = play_box_point();
        click_at(p[0], p[1]);
        frame();
        // A failed ASSERT returns from this helper alone, so the calling test still goes on to its
        // own expectations. It also requires the helper to return void.
        ASSERT_NE(d.ui().text_edit_state.id, 0u) << "the box takes typed text";
        d.type(std::move(text));
        frame();
        // Return commits the edit once a frame has handled it. Another frame follows before the
        // caller reads the project, so the value is read after the box has been shown again with
        // it.
        d.tap(qui::Key::Return);
        frame();
        frame();
    }

    // Decodes the last frame's draw list afresh on each call and runs no frame itself. After a
    // change to the project, a frame has to run before this shows it.
    std::vector<qui_renderer::Decoded_Primitive> drawn() { return qui_renderer::decode_draw_list(d.ui().draw_list()); }
    // The texts the last frame drew, read back from their glyphs: the
    // glyphs under one clip on one line, left to right (blanks draw nothing).
    std::vector<std::string> drawn_texts() {
        std::map<std::pair<float, float>, char32_t> runes;
        const qui_renderer::Font* font = d.ui().style.fonts[size_t(qui::Font_Id::Font)];
        for (const auto& f : font->library->fonts)
            for (const auto& g : f->glyphs) runes.emplace(std::pair{g->uv0[0], g->uv0[1]}, g->ch);
        std::map<std::tuple<float, float, float, float, float>, std::vector<std::pair<float, char>>> lines;
        for (const auto& p : drawn()) {
            if (p.kind != qui_renderer::Prim_Kind::Rect_Textured || !p.clip) continue;
            const auto it = runes.find({p.uv0.x, p.uv0.y});
            if (it == runes.end() || it->second >= 0x80) continue;
            const float line = std::round((p.position.y + p.size.y / 2) / 8);
            lines[{p.clip->x, p.clip->y, p.clip->w, p.clip->h, line}].emplace_back(p.position.x, char(it->second));
        }
        std::vector<std::string> out;
        for (auto& [key, chars] : lines) {
            std::sort(chars.begin(), chars.end());
            std::string t;
            for (const auto& [x, c] : chars) t += c;
            out.push_back(std::move(t));
        }
        return out;
    }
    // Drops the fractions of position and size, so edges are compared as whole pixels.
    static Rect rect_of(const qui_renderer::Decoded_Primitive& p) {
        return {int32_t(p.position.x), int32_t(p.position.y), int32_t(p.size.x), int32_t(p.size.y)};
    }
    // The filled loop bar on the ruler, if drawn.
    std::optional<Rect> loop_bar() {
        // Finds the bar by its exact fill, the accent colour at a fifth of its alpha, within 80
        // pixels below the reset button's top. The first match wins. A loop drawn in another
        // colour, such as the one owned by a Simulation node, is not found here.
        const Color fill = alpha_times(color(qui::Color_Id::Accent), 0.2);
        const Rect ruler_box_top = *anchor("timeline/reset");
        for (const auto& p : drawn())
            if (p.kind == qui_renderer::Prim_Kind::Rect && p.color == fill && p.position.y < ruler_box_top.y + 80)
                return rect_of(p);
        return std::nullopt;
    }
};

// ---------------------------------------------------------------- time box and unit label

TEST_F(Timeline_Panel, FramesAndSecondsFollowTheSoleSimulationsRate) {
    // The two directions treat low rates differently. At rate 0.5, 1.5 s is 0.75 frames and shows
    // as 1, but a typed 7 is divided by max(0.5, 1) and stores 7 s. At rate -4 the product is -6,
    // and the box is still expected to show 0. At rate 1 the tie 1.5 rounds up to 2.
    struct Case {
        double rate;
        double at;                // seconds
        const char* shown;        // frames in the box
        const char* typed;        // frames typed
        double stored;            // seconds after typing
    };
    // frames = round(seconds x rate); seconds = frames / max(rate, 1).
    const Case cases[] = {
        {60, 1.5, "90", "120", 2.0},
        {1, 1.5, "2", "7", 7.0},
        {0.5, 1.5, "1", "7", 7.0},
        {0, 1.5, "0", "7", 7.0},
        {-4, 1.5, "0", "7", 7.0},
    };
    app->preferences.use_frame_units = true;
    for (const Case& c : cases) {
        // The previous case's node has to go first: with two Simulation nodes the panel falls back
        // to seconds and the frame counts would not appear.
        clear_graph();
        add_simulation(c.rate);
        project().play_position = c.at;
        // These checks must come before the typing below, whose frames append to the same list.
        const auto& t = texts();
        EXPECT_TRUE(has(t, c.shown)) << "rate " << c.rate;
        // The unit may be spelt out or shortened to fit its place, so either form passes.
        EXPECT_TRUE(has(t, "frames") || has(t, "f")) << "rate " << c.rate;
        EXPECT_TRUE(has(t, "1.500")) << "the unit label shows the seconds; rate " << c.rate;
        EXPECT_EQ(project().play_position, c.at) << "showing writes nothing; rate " << c.rate;
        // Widens the digits one character at a time, which is enough for the plain ASCII in the
        // table.
        type_play_position(std::u32string(c.typed, c.typed + std::strlen(c.typed)));
        EXPECT_DOUBLE_EQ(project().play_position, c.stored) << "rate " << c.rate;
    }
}

TEST_F(Timeline_Panel, TheTimeBoxWritesOnlyWhenTheShownValueChanges) {
    app->preferences.use_frame_units = true;
    add_simulation(60);
    // 1.5031 s is frame 90.186, shown as 90.
    const double at = 1.5031;
    // All three inputs round to frame 90. Writing that count back would store 90 / 60 = 1.5 and
    // lose the 0.0031 s, and comparing the bits catches even the smallest such change. The
    // position is set again for each input so that one failure does not spoil the next.
    for (const char32_t* typed : {U"90", U"90.3", U"89.6"}) {
        project().play_position = at;
        type_play_position(typed);
        EXPECT_EQ(std::bit_cast<uint64_t>(project().play_position), std::bit_cast<uint64_t>(at))
            << "a frame count that rounds to the shown one leaves the seconds as they were";
    }
    // One frame further is a real change, and the stored time becomes 91 / 60 s, with the old
    // fraction of a frame gone.
    project().play_position = at;
    type_play_position(U"91");
    EXPECT_DOUBLE_EQ(project().play_position, 91.0 / 60);

    // Past what the box takes typed (1,000,000 frames) the stored time is
    // shown as it is, and showing it changes nothing; a typed count is
    // held to the range.
    project().play_position = 20000;  // 1,200,000 frames
    // Several frames run because a box that wrote its limited value back while merely being shown
    // would bring 20000 s down to 1,000,000 / 60, about 16,667 s.
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_EQ(project().play_position, 20000);
    EXPECT_TRUE(has(texts(), "1,200,000")) << "grouped in thousands";
    // Typing takes the other path: 1,500,000 is cut to 1,000,000 frames before it is converted to
    // seconds.
    type_play_position(U"1500000");
    EXPECT_DOUBLE_EQ(project().play_position, 1000000.0 / 60);

    // Seconds: the same typed text leaves the value alone.
    app->preferences.use_frame_units = false;
    project().play_position = 1.25;
    type_play_position(U"1.25");
    EXPECT_EQ(std::bit_cast<uint64_t>(project().play_position), std::bit_cast<uint64_t>(1.25));
}

// At 60 frames a second 1.5 s is frame 90, so the two units give different texts and it can be
// told which of them the box shows and which the label.
TEST_F(Timeline_Panel, UnitLabelAndBoxShowTheOtherUnits) {
    add_simulation(60);
    project().play_position = 1.5;
    // The glyphs drawn in the play-position label's cell, left of its box:
    // the number and its unit, one quad each.
    const auto label_glyphs = [&] {
        const std::optional<Rect> cell = anchor("timeline/play_position");
        size_t n = 0;
        if (!cell) return n;
        // The box takes the last 60 scaled units of the cell, so this is the label's right edge. A
        // glyph counts only if it lies wholly inside the label, so a unit that spilled into the
        // box would make the count too small.
        const float right = float(cell->x + cell->w) - float(std::lround(60 * d.ui().style.scale));
        for (const auto& p : drawn())
            if (p.kind == qui_renderer::Prim_Kind::Rect_Textured && p.position.x >= float(cell->x) &&
                p.position.x + p.size.x <= right && p.position.y >= float(cell->y) &&
                p.position.y + p.size.y <= float(cell->y + cell->h))
                ++n;
        return n;
    };
    app->preferences.use_frame_units = true;
    // Copied on purpose, because the next call to texts() empties the list it returns. The glyph
    // count below reads the draw list of this same frame, so no other frame may run in between.
    const std::vector<std::string> on = texts();
    EXPECT_TRUE(has(on, "90"));
    EXPECT_TRUE(has(on, "1.500"));
    // One quad is expected for each character: six for "1.500s", and three for "90f" further down.
    EXPECT_EQ(label_glyphs(), std::string_view("1.500s").size()) << "the label in seconds, with its unit";
    app->preferences.use_frame_units = false;
    const std::vector<std::string> off = texts();
    EXPECT_TRUE(has(off, "1.500")) << "the box in seconds";
    EXPECT_TRUE(has(off, "seconds") || has(off, "s"));
    EXPECT_TRUE(has(off, "90")) << "the label in frames";
    EXPECT_EQ(label_glyphs(), std::string_view("90f").size()) << "the label in frames, with its unit";
}

TEST_F(Timeline_Panel, WithoutOneSimulationEverythingIsInSeconds) {
    app->preferences.use_frame_units = true;
    project().play_position = 1.5;
    // None and two are the counts on either side of the sole Simulation node. The nodes added here
    // ask for a loop themselves, which shows that the region of a node that is not the sole one is
    // ignored as well.
    for (int sims : {0, 2}) {
        clear_graph();
        for (int i = 0; i < sims; ++i) add_simulation(60, Looping::Loop_Simulation);
        const auto& t = texts();
        EXPECT_FALSE(has(t, "90")) << sims << " simulation nodes";
        EXPECT_FALSE(has(t, "frames")) << sims;
        EXPECT_TRUE(has(t, "1.500")) << sims;
        EXPECT_FALSE(loop_bar()) << "no loop region while the project's loop is off; " << sims;
        project().settings.loop = true;
        // The bar is read from the last draw list, so the changed setting needs a frame before it
        // can be seen.
        frame();
        EXPECT_TRUE(loop_bar()) << sims;
        project().settings.loop = false;
    }
}

// The decimals shrink as the number grows: three below 100, two from 100, one from 1000 and none
// from 10000. The cases sit on those limits, with 99.9 just under the first. Whole texts are
// compared, so one digit too many fails as well.
TEST_F(Timeline_Panel, AdaptivePrecisionFollowsThePlayPosition) {
    app->preferences.use_frame_units = false;
    const std::pair<double, const char*> cases[] = {
        {99.9, "99.900"}, {100, "100.00"}, {1000, "1000.0"}, {10000, "10000"}, {0, "0.000"}};
    for (const auto& [at, shown] : cases) {
        project().play_position = at;
        EXPECT_TRUE(has(texts(), shown)) << at;
    }
}

// ---------------------------------------------------------------- transport

TEST_F(Timeline_Panel, ResetButtonResetsOrHardResetsByItsModifiers) {
    struct Case {
        std::vector<qui::Key> held;
        int64_t request;
    };
    // The requests are compared by their stored numbers. Shift alone gives 2, while no modifier
    // and Ctrl with Shift both give 1, so adding Ctrl cancels what Shift does.
    const Case cases[] = {{{}, 1}, {{qui::Key::Left_Shift}, 2}, {{qui::Key::Left_Ctrl, qui::Key::Left_Shift}, 1}};
    for (const Case& c : cases) {
        project().play_position = 3;
        // Cleared for each case, or a request left by the case before could pass for this one's.
        app->session.simulation_request = {};
        // The modifiers go down before the click and come up after it, so they are held in the
        // frames that see the press and the release.
        for (qui::Key k : c.held) d.key_down(k);
        const Rect r = *anchor("timeline/reset");
        click_at(r.x + r.w / 2, r.y + r.h / 2);
        for (qui::Key k : c.held) d.key_up(k);
        frame();
        EXPECT_EQ(int64_t(app->session.simulation_request), c.request) << c.held.size() << " modifiers";
        EXPECT_EQ(project().play_position, 0);
    }
}

// The first two clicks prove that the button flips the flag in both directions. Without them, a
// flag that stays false on the Export tab could just as well mean that the click missed.
TEST_F(Timeline_Panel, PlayPauseIsInertOnTheExportTab) {
    const Rect r = *anchor("timeline/play_pause");
    project().playing = false;
    click_at(r.x + r.w / 2, r.y + r.h / 2);
    EXPECT_TRUE(project().playing);
    click_at(r.x + r.w / 2, r.y + r.h / 2);
    EXPECT_FALSE(project().playing);
    perform("switch-tab-to-export");
    frame();
    // The anchor is read again because the button may sit elsewhere once the tab has changed.
    const Rect r2 = *anchor("timeline/play_pause");
    click_at(r2.x + r2.w / 2, r2.y + r2.h / 2);
    EXPECT_FALSE(project().playing);
}

TEST_F(Timeline_Panel, StepButtonAdvancesOneFrameFromPause) {
    add_simulation(30);
    project().playing = false;
    project().play_position = 0;
    // The transport cell is split into five equal columns and the step button is the last. With a
    // cell 126 wide a column is 25, and the click lands 4 * 25 + 12 = 112 pixels from the cell's
    // left edge.
    const Rect cell = *anchor("timeline/transport_controls");
    const int32_t col = cell.w / 5;
    click_at(cell.x + 4 * col + col / 2, cell.y + cell.h / 2);
    // 3 is the stored number of the step request. The position moves by one frame of the
    // Simulation node's own rate, 1/30 s here, and the project stays paused.
    EXPECT_EQ(int64_t(app->session.simulation_request), 3);
    EXPECT_FALSE(project().playing);
    EXPECT_NEAR(project().play_position, 1.0 / 30, 1e-12) << "one frame of the simulation's rate";
}

// The command asks for the focus, and frames have to run before the box holds it, so two go by
// before anything is typed. No Return follows: the search text must change with the typing itself.
TEST_F(Timeline_Panel, SearchCommandFocusesTheSearchBox) {
    perform("search-timeline");
    frame();
    frame();
    d.type(U"dens");
    frame();
    EXPECT_EQ(tc().search_text, "dens") << "the text updates while typing";
}

TEST_F(Timeline_Panel, TogglesFlipTheirFlags) {
    // The four toggles right of the search box, 104 wide at the row's end.
    const Rect reset = *anchor("timeline/reset");
    // The first toggle is the one with an anchor that the test reads. The other three are reached
    // from it in steps of one button width and one divider, so a change in their order or spacing
    // has to be followed here.
    const Rect curve = *anchor("timeline/toggle_curve_editor");
    EXPECT_GT(curve.y, reset.y) << "second row";
    // These two are preferences whose defaults do not matter to the test, so it compares with the
    // value from before. The other two flags are expected to be true after one click and therefore
    // have to start out false.
    const bool before_autokey = app->preferences.timeline_autokey;
    const bool before_sync = app->preferences.sync_timeline_to_sim;
    click_at(curve.x + curve.w / 2, curve.y + curve.h / 2);
    EXPECT_TRUE(tc().curve_editor_mode);
    const int32_t step = curve.w + size(qui::Size_Id::Divider);
    click_at(curve.x + step + curve.w / 2, curve.y + curve.h / 2);
    EXPECT_NE(app->preferences.timeline_autokey, before_autokey);
    click_at(curve.x + 2 * step + curve.w / 2, curve.y + curve.h / 2);
    EXPECT_NE(app->preferences.sync_timeline_to_sim, before_sync);
    click_at(curve.x + 3 * step + curve.w / 2, curve.y + curve.h / 2);
    EXPECT_TRUE(app->editor.follow_playhead);
}

// ---------------------------------------------------------------- loop region

class Loop_Region : public Timeline_Panel {
protected:
    // Sets the zoom and the scroll so that pixels and times convert without rounding. A
    // sixty-fourth of a second is 2 pixels, for example, which lets the drags below be checked for
    // exact results.
    void SetUp() override {
        Timeline_Panel::SetUp();
        // Binary-exact times: 128 pixels per second at scale 1.
        tc().pixels_per_second = 128 / scale();
        // A scroll of minus the padding puts time 0 one padding to the right of the lanes' left
        // edge, which leaves room to grab a handle that sits at 0.
        tc().scroll_x = -size(qui::Size_Id::Padding_X);
        // The helpers below dereference the bar without a check, so the loop has to be on and
        // drawn before any of them is used.
        project().settings.loop = true;
        frame();
    }
    // Ruler x of time t: the bar's left edge is x(start).
    int32_t x_of(double t) {
        // Measures from the bar as last drawn, so a frame must have run since the region was
        // changed. With a region starting at 1, time 1.5 lies 64 pixels right of the bar's left
        // edge.
        const Rect bar = *loop_bar();
        const double start = project().settings.loop_region[0];
        return bar.x + int32_t(std::lround((t - start) * 128));
    }
    int32_t bar_y() { return loop_bar()->y + 2; }
    double start() { return project().settings.loop_region[0]; }
    double end() { return project().settings.loop_region[1]; }
    // Whether the loop's shading over the lanes marks ruler x `x`.
    bool lanes_mark(int32_t x) {
        // Looks below the ruler's bar for a rectangle in the accent colour at 0.3 alpha. A mark is
        // centred on its time, and halving its width in whole pixels can be off by one, hence the
        // tolerance.
        const Rect bar = *loop_bar();
        const Color mark = alpha_times(color(qui::Color_Id::Accent), 0.3);
        for (const auto& p : drawn())
            if (p.kind == qui_renderer::Prim_Kind::Rect && p.color == mark && p.position.y > bar.y + bar.h &&
                std::abs(rect_of(p).x + rect_of(p).w / 2 - x) <= 1)
                return true;
        return false;
    }
};

TEST_F(Loop_Region, HandlesAndWholeRegionDrags) {
    // Where the press lands decides what is dragged: near an end it takes that handle, further in
    // it takes the whole region. The moves are measured from the press, at 128 pixels for a
    // second.
    struct Case {
        const char* what;
        std::array<double, 2> region;
        double grab;                  // time pressed
        std::vector<double> moves;    // pixels from the press
        std::array<double, 2> expect;
    };
    // When a handle crosses the other end, the two swap roles. Pulling the start of {1, 2} by 192
    // pixels puts it at 2.5, so the region becomes {2, 2.5}, and at 256 pixels it is {2, 3}. In
    // the tie case the region is 4 pixels wide and pressed 2 pixels from either end. In the last
    // case the press is 1 pixel from the start and 7 from the end.
    const Case cases[] = {
        {"start handle", {1, 2}, 1, {-64}, {0.5, 2}},
        {"end handle", {1, 2}, 2, {64}, {1, 2.5}},
        {"start stops at 0", {1, 2}, 1, {-400}, {0, 2}},
        {"start past the end becomes the end", {1, 2}, 1, {192, 256}, {2, 3}},
        {"end past the start becomes the start", {1, 2}, 2, {-192}, {0.5, 1}},
        {"whole region keeps its length", {1, 2}, 1.5, {64}, {1.5, 2.5}},
        {"whole region stops at 0", {1, 2}, 1.5, {-400}, {0, 1}},
        {"exact tie takes the end", {1, 1.03125}, 1.015625, {128}, {1, 2.03125}},
        {"nearer handle wins", {1, 1.0625}, 1.0078125, {-64}, {0.5, 1.0625}},
    };
    for (const Case& c : cases) {
        project().settings.loop_region = c.region;
        frame();
        // Pixel positions are worked out before the press. The bar moves during the drag, and x_of
        // would then measure from its new place.
        const int32_t x0 = x_of(c.grab);
        std::vector<int32_t> xs;
        for (double m : c.moves) xs.push_back(x0 + int32_t(m));
        const int32_t y = bar_y();
        d.move(x0, y);
        frame();
        d.press();
        frame();
        for (int32_t x : xs) {
            d.move(x, y);
            frame();
            // The order has to hold during the drag as well, not just after the release, since the
            // project's settings are written while the handle moves.
            EXPECT_LE(0, start()) << c.what;
            EXPECT_LE(start(), end()) << c.what;
        }
        d.release();
        frame();
        EXPECT_DOUBLE_EQ(start(), c.expect[0]) << c.what;
        EXPECT_DOUBLE_EQ(end(), c.expect[1]) << c.what;
    }
}

// The loop region on the ruler and its shading over the lanes mark the same
// times: the ruler shares the keys area's time axis.
TEST_F(Loop_Region, RulerAndLanesShareOneTimeAxis) {
    project().settings.loop_region = {1, 2};
    frame();
    const Rect bar = *loop_bar();
    EXPECT_TRUE(lanes_mark(bar.x)) << "start at x " << bar.x;
    EXPECT_TRUE(lanes_mark(x_of(2))) << "end at x " << x_of(2);
}

// The dividers right of the names and under the transport can be dragged:
// the ruler moves with them, and the lanes below follow the name column's
// new width, so ruler and lanes still share one time axis. A double click
// puts the name column back.
TEST_F(Loop_Region, DraggedDividersMoveTheRulerAndTheLanesTogether) {
    project().settings.loop_region = {1, 2};
    frame();
    const Rect before = *loop_bar();
    const Rect panel = tc().panel_rect;
    // The column's default width and the header's height in unscaled units, turned into pixels.
    // The name divider is gripped at half the header's height, and the lower one halfway across
    // the names.
    const int32_t names = int32_t(std::lround(316 * scale())), header = int32_t(std::lround(68 * scale()));
    // A frame follows the release and then one more, so the positions read afterwards come from a
    // layout that already uses the new sizes.
    const auto drag = [&](int32_t x, int32_t y, int32_t dx, int32_t dy) {
        d.move(x, y);
        frame();
        d.press();
        frame();
        d.move(x + dx, y + dy);
        frame();
        d.release();
        frame();
        frame();
    };
    drag(panel.x + names, panel.y + header / 2, 100, 0);
    // The stored width is in unscaled units, so it is multiplied by the scale before it is
    // compared with pixels.
    EXPECT_NEAR(tc().name_column_width * scale(), names + 100, 0.5);
    drag(panel.x + names / 2, panel.y + header, 0, 20);
    const Rect after = *loop_bar();
    EXPECT_EQ(after.x, before.x + 100);
    EXPECT_EQ(after.y, before.y + 20);
    EXPECT_TRUE(lanes_mark(after.x)) << "start at x " << after.x;
    EXPECT_TRUE(lanes_mark(x_of(2))) << "end at x " << x_of(2);

    // Narrower than the transport's row it does not go.
    drag(panel.x + names + 100, panel.y + header / 2, -300, 0);
    // The drag asks for 200 pixels less than the default width, yet the ruler returns to where it
    // first was. The default is therefore also the narrowest width in this layout.
    EXPECT_EQ(loop_bar()->x, before.x);
    // The column is widened once more so that the double click has something to undo.
    drag(panel.x + names, panel.y + header / 2, 50, 0);
    d.move(panel.x + names + 50, panel.y + header / 2);
    frame();
    // The click count is set by hand to mark the coming click as the second of a pair. It goes
    // back to 0 afterwards so that later clicks do not count as double.
    d.ui().io.click_count = 2;
    d.click();
    frame();
    d.ui().io.click_count = 0;
    frame();
    EXPECT_NEAR(tc().name_column_width, 316, 1);
}

// The name column's divider goes on as the line beside the lanes, and all
// of it can be grabbed: below the header row the pointer over it shows the
// resize cursor, and a drag there (slanting across the rows) widens the
// column as one in the header does, without moving a row.
TEST_F(Timeline_Panel, DividerBesideTheLanesDragsTheNameColumn) {
    graph::Node* first = add("Node_Render");
    graph::Node* second = add("Node_Render");
    frame();
    frame();
    const Rect panel = tc().panel_rect;
    const int32_t names = int32_t(std::lround(316 * scale())), header = int32_t(std::lround(68 * scale()));
    const int32_t h = size(qui::Size_Id::Height), div = size(qui::Size_Id::Divider);
    // Rows from the top of the lanes: each Render node's own row, then its
    // frame region's.
    const int32_t lanes_y = panel.y + header + div;
    ASSERT_GT(panel.h, header + 5 * h) << "room for the four rows below the header";
    // Rows 0 and 1 belong to the first node and rows 2 and 3 to the second, in both cases the
    // node's row followed by its frame region.
    const auto row_center = [&](int row) { return lanes_y + row * h + h / 2; };
    // The divider-coloured line that starts at the lanes' top and runs down
    // past y (the main window's own splits start higher up).
    const auto divider_drawn_at = [&](int32_t y) {
        // The colour alone would match other dividers too, so the width, a top edge exactly at the
        // lanes' top and a place inside the panel narrow it down. If the line does not reach down
        // to y the result stays empty.
        std::optional<int32_t> x;
        for (const auto& p : drawn())
            if (p.kind == qui_renderer::Prim_Kind::Rect && p.color == color(qui::Color_Id::Divider)) {
                const Rect r = rect_of(p);
                if (r.w == div && r.y == lanes_y && y < r.y + r.h && r.x > panel.x && r.x < panel.x + panel.w) x = r.x;
            }
        return x;
    };
    ASSERT_EQ(divider_drawn_at(row_center(0)), panel.x + names) << "the line beside the lanes";

    // Tries the first row, the last row and a spot 4 pixels above the panel's bottom edge, so the
    // grip is checked along the whole line and not just beside a single row. The second half makes
    // sure that it does not spread 20 pixels into the names.
    for (const int32_t y : {row_center(0), row_center(3), panel.y + panel.h - 4}) {
        d.move(panel.x + names, y);
        frame();
        EXPECT_EQ(d.ui().io.mouse_cursor, qui::Mouse_Cursor::Horizontal_Resize) << "over the divider at y " << y;
        d.move(panel.x + names - 20, y);
        frame();
        EXPECT_NE(d.ui().io.mouse_cursor, qui::Mouse_Cursor::Horizontal_Resize) << "left of it at y " << y;
    }

    // Pressed just left of the line, over the end of the first node's row.
    d.move(panel.x + names - 2, row_center(0));
    frame();
    d.press();
    frame();
    // The pointer leaves the row it was pressed on and ends over the last one. If the rows had
    // taken the press, this path could have reordered the nodes or started a selection box.
    d.move(panel.x + names + 40, row_center(1));
    frame();
    d.move(panel.x + names + 88, row_center(3) + h / 4);
    frame();
    EXPECT_EQ(d.ui().io.mouse_cursor, qui::Mouse_Cursor::Horizontal_Resize) << "while dragged";
    d.release();
    frame();
    frame();
    // The column grows by the pointer's travel, from 2 pixels left of the line to 88 right of it,
    // which makes 90. Jumping to the pointer would have given 88.
    EXPECT_NEAR(tc().name_column_width * scale(), names + 90, 0.5);
    EXPECT_EQ(divider_drawn_at(row_center(2)), panel.x + names + 90) << "the line follows";
    const std::vector<graph::Node*>& nodes = project().graph->nodes;
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0], first) << "the rows keep their order";
    EXPECT_EQ(nodes[1], second);
    EXPECT_FALSE(tc().selection.box_active) << "no rubber band started";
}

// A frame region longer than a time box can take typed (5000 frames at a
// stride of 3000: 15,000,000 frames) shows its stored length, grouped in
// thousands and followed by its whole unit inside the box, and looking at it
// changes nothing. The box grows with the name column; in the narrowest
// column the unit gives way to the number, which shows whole.
TEST_F(Timeline_Panel, DurationBoxShowsARegionPastWhatCanBeTyped) {
    add_simulation(60);
    app->preferences.use_frame_units = true;
    auto* render = static_cast<nodes::Node_Render*>(add("Node_Render"));
    // The region's length is the number of frames times the stride, 5000 * 3000 = 15,000,000,
    // fifteen times the most that a time box accepts when typed.
    render->first_frame.value = 0;
    render->unbounded_num_frames.value = 5000;
    render->stride_frames.value = 3000;
    frame();
    EXPECT_FALSE(has(texts(), "1,000,000")) << "not the most a box takes typed";
    const Color text = color(qui::Color_Id::Text), dim = color(qui::Color_Id::Text_Dim);
    // The box's number and unit as drawn: the number's clip is the box.
    struct Shown {
        main_test::Drawn_Run value, unit;  // no unit: an empty run
    };
    // Runs a frame and takes the first run in the text colour that starts with "15,". The unit is
    // a dim run to its right, on the same line and starting inside the number's clip. Without such
    // a run the unit comes back empty, and without the number there is no result at all.
    const auto shown = [&]() -> std::optional<Shown> {
        frame();
        const std::vector<main_test::Drawn_Run> runs = main_test::drawn_text(d.ui());
        for (const main_test::Drawn_Run& v : runs) {
            if (!(v.color == text) || v.text.rfind("15,", 0) != 0) continue;
            for (const main_test::Drawn_Run& u : runs)
                if (u.color == dim && u.box.x0 > v.box.x1 && u.box.y0 < v.box.y1 && u.box.y1 > v.box.y0 &&
                    u.box.x0 < v.clip_box().x1)
                    return Shown{v, u};
            return Shown{v, {}};
        }
        return std::nullopt;
    };
    // The number must lie within its clip on both sides. A missing unit is accepted, but one that
    // is drawn has to be a whole word and end inside both the box and its own clip.
    const auto expect_whole = [&](const Shown& s, const std::string& when) {
        const main_test::Box box = s.value.clip_box();
        EXPECT_GE(s.value.box.x0, box.x0) << when;
        EXPECT_LE(s.value.box.x1, box.x1) << when;
        if (s.unit.glyphs.empty()) return;
        EXPECT_TRUE(s.unit.text == "f" || s.unit.text == "frames") << when << ": the unit \"" << s.unit.text << "\"";
        EXPECT_LE(s.unit.box.x1, box.x1) << when << ": the unit \"" << s.unit.text << "\" ends past the box";
        EXPECT_LE(s.unit.box.x1, s.unit.clip_box().x1) << when << ": the unit is cut";
    };
    const Rect panel = tc().panel_rect;
    const int32_t names = int32_t(std::lround(316 * scale())), header = int32_t(std::lround(68 * scale()));
    // The first argument is where the divider stands now, measured from the panel's left edge. The
    // caller has to keep track of it from one drag to the next.
    const auto drag_names = [&](int32_t from, int32_t dx) {
        d.move(panel.x + from, panel.y + header / 2);
        frame();
        d.press();
        frame();
        d.move(panel.x + from + dx, panel.y + header / 2);
        frame();
        d.release();
        frame();
    };

    std::optional<Shown> s = shown();
    ASSERT_TRUE(s) << "the number and its unit";
    EXPECT_EQ(s->value.text, "15,000,000") << "5000 frames x 3000, every digit";
    EXPECT_FALSE(s->unit.glyphs.empty()) << "the unit beside it";
    expect_whole(*s, "the default name column");
    // Kept as a number because the next call to shown() replaces the result it was read from.
    const float default_w = s->value.clip_box().x1 - s->value.clip_box().x0;
    EXPECT_GT(default_w, 80 * scale()) << "the box takes the room the column has";

    drag_names(names, 200);
    s = shown();
    ASSERT_TRUE(s);
    EXPECT_NEAR(s->value.clip_box().x1 - s->value.clip_box().x0, default_w + 200, 1) << "the box grows with the column";
    EXPECT_EQ(s->value.text, "15,000,000");
    EXPECT_EQ(s->unit.text, "frames") << "spelt out where it fits";
    expect_whole(*s, "a wide name column");

    // The distance is far more than the column can give up, so the divider stops at the column's
    // least width whatever that is.
    drag_names(names + 200, -1000);
    s = shown();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->value.text, "15,000,000") << "the unit went first";
    expect_whole(*s, "the narrowest name column");

    // Three widths have been laid out and drawn by now. A box that wrote back the value it could
    // hold would have changed one of these fields.
    EXPECT_EQ(render->unbounded_num_frames.value, 5000);
    EXPECT_EQ(render->stride_frames.value, 3000);
    EXPECT_EQ(render->first_frame.value, 0);
}

// The settings themselves are corrected, not just the drawing: after one frame {3, 1} is stored as
// {1, 3}. A start below 0 is raised to 0 in the same way.
TEST_F(Loop_Region, ReversedRegionIsNormalisedEveryFrame) {
    project().settings.loop_region = {3, 1};
    frame();
    EXPECT_EQ(start(), 1);
    EXPECT_EQ(end(), 3);
    project().settings.loop_region = {-2, -1};
    frame();
    EXPECT_EQ(start(), 0);
}

// Three pixels are 3/128 s, which puts the end at 2.0234375 s. At 60 frames a second that is
// 121.40625, so the tooltip names frame 121 while the stored time keeps its fraction.
TEST_F(Loop_Region, HandleRestsBetweenFramesAndTheTooltipRoundsIt) {
    add_simulation(60);
    frame();
    const int32_t x0 = x_of(2);
    const int32_t y = bar_y();
    d.move(x0, y);
    frame();
    d.press();
    frame();
    d.move(x0 + 3, y);  // 3/128 s: 1.40625 frames
    // Emptied just before the frame that draws the moved handle, so an earlier tooltip cannot
    // satisfy the search.
    Text_Spy::seen.clear();
    frame();
    EXPECT_DOUBLE_EQ(end(), 2 + 3.0 / 128) << "not snapped to a frame";
    char expected[64];
    std::snprintf(expected, sizeof expected, "End: %f s (%d f)", 2 + 3.0 / 128, 121);
    bool found = false;
    // Searches inside the measured texts, so the check still holds if the tooltip puts more on the
    // same line.
    for (const std::string& t : Text_Spy::seen) found |= t.find(expected) != std::string::npos;
    EXPECT_TRUE(found) << expected;
    d.release();
    frame();
}

// Without a sole Simulation node there is no rate from which to count frames. 32 pixels are a
// quarter of a second at this zoom, so a dragged start goes from 1 to 1.25 and a dragged end from
// 2 to 2.25.
TEST_F(Loop_Region, WithoutTheSimulationTheTooltipsCarryNoFrames) {
    struct Case {
        double grab;
        std::vector<const char*> lines;
    };
    // Start handle, end handle, whole region (two lines); 32 pixels right each.
    const Case cases[] = {
        {1, {"Start: 1.250000 s"}}, {2, {"End: 2.250000 s"}}, {1.5, {"Start: 1.250000 s", "End: 2.250000 s"}}};
    for (const Case& c : cases) {
        project().settings.loop_region = {1, 2};
        frame();
        const int32_t x0 = x_of(c.grab), y = bar_y();
        d.move(x0, y);
        frame();
        d.press();
        frame();
        d.move(x0 + 32, y);
        Text_Spy::seen.clear();
        frame();
        bool frames = false;
        // The closing " f)" is the part of a tooltip that carries a frame count, so finding it in
        // any text means that frames were shown.
        for (const std::string& t : Text_Spy::seen) frames |= t.find(" f)") != std::string::npos;
        for (const char* line : c.lines) EXPECT_TRUE(has(Text_Spy::seen, line)) << line;
        EXPECT_FALSE(frames) << c.lines[0];
        d.release();
        frame();
    }
}

// The project's own loop is off, so a region on the ruler can come from the node alone. A looping
// node shows one in its own colour. A repeating node shows none, and the last check rules out the
// accent-coloured bar as well.
TEST_F(Loop_Region, SimulationOwnedLoopShowsInItsColourAndRepeatDoesNot) {
    project().settings.loop = false;
    add_simulation(60, Looping::Loop_Simulation);
    frame();
    const Color sim_fill = alpha_times(color(qui::Color_Id::Node_Simulation), 0.2);
    bool sim_coloured = false;
    for (const auto& p : drawn()) sim_coloured |= p.kind == qui_renderer::Prim_Kind::Rect && p.color == sim_fill;
    EXPECT_TRUE(sim_coloured) << "the region in the Simulation node colour";
    clear_graph();
    add_simulation(60, Looping::Repeat_Simulation);
    frame();
    bool any = false;
    for (const auto& p : drawn()) any |= p.kind == qui_renderer::Prim_Kind::Rect && p.color == sim_fill;
    EXPECT_FALSE(any);
    EXPECT_FALSE(loop_bar());
}

TEST_F(Loop_Region, EditLoopRegionWindowKeepsStartBeforeEnd) {
    project().settings.loop_region = {1, 2};
    frame();
    const Rect bar = *loop_bar();
    click_at(bar.x + bar.w / 2, bar.y + 2, qui::Mouse_Button::Right);
    frame();  // sized to its entry
    const auto menu = open_popup();
    ASSERT_TRUE(menu) << "the region's menu";
    const qui::Rect m = menu->second->rect;
    // Half an item's height below the menu's top is the middle of its first entry.
    click_at(m.x + m.w / 2, m.y + size(qui::Size_Id::Menu_Item_Height) / 2);
    // The window opened at the pointer; its two boxes are found by the
    // text cursor they show.
    qui::Window* window = nullptr;
    // The window is recognised by its left edge, which sits where the menu entry was clicked. The
    // popup flag keeps the menu itself from matching.
    for (auto& [id, w] : d.ui().window_state)
        if (w && w->open && !w->popup && w->rect.x == m.x + m.w / 2) window = w;
    ASSERT_TRUE(window) << "\"Edit Loop Region\" is open";
    std::vector<int32_t> box_rows;
    frame();
    const Rect r = window->rect;
    bool in_box = false;
    for (int32_t y = r.y; y < r.y + r.h; y += 2) {
        d.move(r.x + r.w - 30, y);
        frame();
        const bool beam = d.ui().io.mouse_cursor == qui::Mouse_Cursor::I_Beam;
        if (beam && !in_box) box_rows.push_back(y + 4);
        in_box = beam;
    }
    ASSERT_EQ(box_rows.size(), 2u) << "\"Left\" and \"Right\"";
    // A start typed past the end is swapped with it when the window ends.
    click_at(r.x + r.w - 30, box_rows[0]);
    frame();
    ASSERT_NE(d.ui().text_edit_state.id, 0u);
    d.type(U"5");
    frame();
    d.tap(qui::Key::Return);
    // Already at the end of the frame that took the typed start.
    for (int i = 0; i < 2; ++i) frame([&](qui::Context&) { EXPECT_LE(start(), end()) << "frame " << i; });
    // The typed 5 replaced the start 1 and lay past the end 2, so the pair {5, 2} was turned round
    // to {2, 5}.
    EXPECT_EQ(start(), 2);
    EXPECT_EQ(end(), 5);
}

TEST_F(Timeline_Panel, LoopMenuSwitchesTheSimulationsLooping) {
    const Rect transport = *anchor("timeline/transport_controls");
    const int32_t sx = size(qui::Size_Id::Spacing_X);
    // Walks along the transport row to the narrow arrow that opens the loop menu, adding up the
    // widths and gaps before it and then 3 units more to land on it. A change to that row's widths
    // has to be made here too.
    const int32_t arrow_x = transport.x + int32_t(std::lround(126 * scale())) + sx + int32_t(std::lround(25 * scale())) +
                            sx + int32_t(std::lround(3 * scale()));
    const int32_t row_h = size(qui::Size_Id::Menu_Item_Height), divider = size(qui::Size_Id::Divider);
    // Rows: 0 "Timeline", 1 "Loop", a divider's gap, 2 "Simulation", 3 "Loop##sim", 4 "Repeat", 5 "Time Controls".
    const auto choose = [&](int row) {
        click_at(arrow_x, transport.y + transport.h / 2);
        frame();  // sized to its entries
        const auto menu = open_popup();
        ASSERT_TRUE(menu);
        const qui::Rect m = menu->second->rect;
        // Aims at the middle of the chosen row. Rows from 2 on lie one divider lower, because the
        // gap comes after "Loop".
        click_at(m.x + m.w / 2, m.y + row * row_h + (row >= 2 ? divider : 0) + row_h / 2);
    };
    choose(1);
    EXPECT_TRUE(project().settings.loop) << "\"Loop\" flips the project's loop";
    choose(1);
    EXPECT_FALSE(project().settings.loop);

    // Without the sole Simulation node there is no Simulation section.
    click_at(arrow_x, transport.y + transport.h / 2);
    EXPECT_TRUE(open_popup());
    const std::vector<std::string> without = texts();
    EXPECT_TRUE(has(without, "Loop"));
    EXPECT_FALSE(has(without, "Repeat"));
    EXPECT_FALSE(has(without, "Time Controls"));
    // Closes the menu and clicks away from the panel, so the next choose() starts with no popup
    // open.
    d.tap(qui::Key::Escape);
    click_at(5, 5);

    nodes::Node_Simulation* sim = add_simulation(60, Looping::Repeat_Simulation);
    frame();
    // The two entries exclude each other: choosing the mode that is not set replaces the other
    // one, and choosing the set mode turns looping off. The steps below go through both kinds of
    // change for both entries.
    choose(3);
    EXPECT_EQ(sim->looping_mode, Looping::Loop_Simulation) << "\"Loop##sim\" on a repeating node";
    choose(4);
    EXPECT_EQ(sim->looping_mode, Looping::Repeat_Simulation);
    choose(4);
    EXPECT_EQ(sim->looping_mode, Looping::No_Looping) << "\"Repeat\" on a repeating node";
    choose(3);
    EXPECT_EQ(sim->looping_mode, Looping::Loop_Simulation);
    choose(3);
    EXPECT_EQ(sim->looping_mode, Looping::No_Looping);

    // Known numbers make the raising visible: the counter goes from 7 to 8 and the node takes the
    // new value in place of its 3. With active node id 0 the node is not the active one
    // beforehand.
    project().graph->z_counter = 7;
    sim->z_index = 3;
    project().graph->active_node_id = 0;
    // The text must be missing at this point, or finding it at the end would say nothing about the
    // menu entry.
    EXPECT_FALSE(has(texts(), "Looping Mode"));
    choose(5);
    EXPECT_EQ(project().graph->active_node_id, sim->id) << "\"Time Controls\"";
    EXPECT_EQ(sim->z_index, 8);
    EXPECT_EQ(project().graph->z_counter, 8);
    // Node Details shows the node at its "Time Control" tab.
    EXPECT_TRUE(has(texts(), "Looping Mode"));
}

// ---------------------------------------------------------------- scroll bar and key order

TEST_F(Timeline_Panel, ScrollThumbFillsTheBarWithoutKeys) {
    const Color track = color(qui::Color_Id::Widget), thumb = color(qui::Color_Id::Widget_Highlight);
    const Rect reset = *anchor("timeline/reset");
    // The track is the first rectangle in the widget colour that is wider than 200 pixels, right
    // of the buttons and near the panel's top. The thumb is looked for only after the track, at
    // the same height, so this depends on the track being drawn first.
    const auto bar = [&]() -> std::pair<std::optional<Rect>, std::optional<Rect>> {
        std::optional<Rect> tr, th;
        const auto prims = drawn();
        for (const auto& p : prims) {
            if (p.kind != qui_renderer::Prim_Kind::Rect || p.position.x < reset.x + 300 || p.position.y > reset.y + 30)
                continue;
            if (p.color == track && !tr && p.size.x > 200) tr = rect_of(p);
            if (p.color == thumb && tr && !th && p.position.y == tr->y) th = rect_of(p);
        }
        return {tr, th};
    };
    tc().scroll_x = -size(qui::Size_Id::Padding_X);
    frame();
    auto [tr, th] = bar();
    ASSERT_TRUE(tr && th);
    EXPECT_EQ(th->x, tr->x);
    EXPECT_EQ(th->w, tr->w) << "no keys: the thumb fills the bar";

    // A key far out makes the content wider than the view.
    graph::Node* n = add_simulation(60);
    // At time 100 the key lies far outside the view, and the thumb shrinks to show how small a
    // part of the content is visible.
    auto key = std::make_unique<curve::Key>();
    key->position = 100;
    n->parameter_automation[0].lanes[0].keys.push_back(std::move(key));
    frame();
    auto [tr2, th2] = bar();
    ASSERT_TRUE(tr2 && th2);
    EXPECT_LT(th2->w, tr2->w / 4);
    // Dragging the bar moves the view by the pointer's travel.
    const double before = tc().scroll_x;
    d.move(tr2->x + 5, tr2->y + tr2->h / 2);
    frame();
    d.press();
    frame();
    d.move(tr2->x + 45, tr2->y + tr2->h / 2);
    frame();
    d.release();
    frame();
    // The pointer went from 5 to 45, and those 40 pixels are added to the scroll as they are, not
    // enlarged by the ratio of content to bar.
    EXPECT_DOUBLE_EQ(tc().scroll_x, before + 40);
}

// Sorting has to cope with times that are not numbers. Comparing such a time gives false both
// ways, so a plain less-than is no valid order for a list that contains one, and the result could
// be anything.
TEST_F(Timeline_Panel, EveryLanesKeysAreInTimeOrderAfterAPass) {
    graph::Node* n = add_simulation(60);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> times[] = {{3, 1, 2}, {5, 0.5}, {1}, {nan, 2, nan, 1}};
    for (size_t lane = 0; lane < 4; ++lane)
        for (double t : times[lane]) {
            auto k = std::make_unique<curve::Key>();
            k->position = t;
            n->parameter_automation[2].lanes[lane].keys.push_back(std::move(k));
        }
    frame();
    // A key moved past its neighbour, as a drag leaves it.
    n->parameter_automation[2].lanes[0].keys[2]->position = 0.25;
    // After the first pass lane 0 held 1, 2, 3, so index 2 was the key at 3. Moved to 0.25, it has
    // to come first after this frame.
    frame();
    // A time that is not a number sorts last.
    const std::vector<double> expect[] = {{0.25, 1, 2}, {0.5, 5}, {1}, {1, 2, -1, -1}};
    for (size_t lane = 0; lane < 4; ++lane) {
        // Times that are not numbers are turned into -1 before comparing, because they do not
        // equal even themselves and the lists would then always differ.
        std::vector<double> got;
        for (const auto& k : n->parameter_automation[2].lanes[lane].keys)
            got.push_back(std::isnan(k->position) ? -1 : k->position);
        EXPECT_EQ(got, expect[lane]) << "lane " << lane;
    }
}

// ---------------------------------------------------------------- the whole panel, lanes area included

TEST_F(Timeline_Panel, UnitLabelSwitchesBetweenFramesAndSeconds) {
    add_simulation(60);
    app->preferences.use_frame_units = true;
    frame();
    const Rect a = *anchor("timeline/play_position");
    // 10 pixels from the cell's left edge is on the label and well clear of the box, which would
    // take the click as the start of an edit.
    click_at(a.x + 10, a.y + a.h / 2);
    EXPECT_FALSE(app->preferences.use_frame_units) << "a left click performs the toggle";
    // The right-click menu offers the other unit.
    click_at(a.x + 10, a.y + a.h / 2, qui::Mouse_Button::Right);
    frame();
    const auto menu = open_popup();
    ASSERT_TRUE(menu);
    EXPECT_TRUE(has(texts(), "Use Frames"));
    const qui::Rect m = menu->second->rect;
    // The click at the menu's middle relies on the menu having this one entry.
    click_at(m.x + m.w / 2, m.y + m.h / 2);
    EXPECT_TRUE(app->preferences.use_frame_units);
}

TEST_F(Timeline_Panel, PressOnTheRulerScrubsAndResumes) {
    project().playing = true;
    project().play_position = 3;
    frame();
    const Rect panel = tc().panel_rect;
    const int32_t d_ = size(qui::Size_Id::Divider), pad_x = size(qui::Size_Id::Padding_X);
    const int32_t box_x = panel.x + int32_t(std::lround(pyrelith::timeline_name_column_width * scale())) + d_;
    const int32_t ruler_y = panel.y + int32_t(std::lround(68 * scale())) - size(qui::Size_Id::Padding_Y) - 4;
    // Time 0 sits some padding to the right of the lanes' left edge, and 140 scaled pixels further
    // is about one second at the initial zoom. The exact padding does not matter here, hence the
    // wide tolerance on the first position.
    const int32_t x = box_x + 2 * pad_x + int32_t(std::lround(140 * scale()));
    d.move(x, ruler_y);
    frame();
    d.press();
    frame();
    EXPECT_FALSE(project().playing) << "paused while scrubbing";
    EXPECT_FALSE(tc().ruler_pressed) << "the playhead took the press";
    EXPECT_NEAR(project().play_position, 1.0, 0.1) << "about one second at 140 pixels per second";
    const double first = project().play_position;
    // The pointer also moves 30 pixels down, off the ruler, yet the scrub goes on and the time
    // follows the horizontal travel alone.
    d.move(x + int32_t(std::lround(70 * scale())), ruler_y + 30);
    frame();
    EXPECT_DOUBLE_EQ(project().play_position, first + 0.5) << "70 pixels further is half a second later";
    d.release();
    frame();
    EXPECT_TRUE(project().playing) << "resumed";
}

TEST_F(Timeline_Panel, PlayheadMarksStayInsideThePanel) {
    project().play_position = 0.5;
    project().settings.loop = true;
    frame();
    const Rect panel = tc().panel_rect;
    const Color accent = color(qui::Color_Id::Accent);
    int marks = 0;
    for (const auto& p : drawn()) {
        // The vertical lines are drawn far taller than any panel and cut to size by their clip.
        // Their height tells them apart from everything else, and it is the clip that has to be
        // checked against the panel, not the rectangle.
        if (p.kind != qui_renderer::Prim_Kind::Rect || p.size.y < 100000) continue;
        ++marks;
        ASSERT_TRUE(p.clip);
        EXPECT_GE(p.clip->y, panel.y);
        EXPECT_LE(p.clip->y + p.clip->h, panel.y + panel.h) << "not over the panels below";
        if (p.color == accent) {
            EXPECT_LT(p.clip->y, panel.y + int32_t(std::lround(68 * scale()))) << "up into the ruler";
        }
    }
    EXPECT_GE(marks, 3) << "the playhead and the two loop lines";
}

// ---------------------------------------------------------------- playhead over a keys area

class Playhead : public Timeline_Panel {
protected:
    const Rect keys{400, 300, 600, 200};
    // One frame that runs the playhead alone over the fixed keys area, without the rest of the
    // main window. The view is built inside the frame, so it picks up what the test changed since
    // the last pass. The spied texts are cleared first and belong to this pass only.
    void pass() {
        Text_Spy::seen.clear();
        d.frame([&](qui::Context& ctx) {
            pyrelith::Timeline_View view = pyrelith::build_timeline_view(*app);
            pyrelith::ui_timeline_playhead(ctx, view, keys);
        });
    }
    // Truncates toward zero, so that the result can be compared with the drawn pixels. With no
    // scroll, 100 pixels per second and a scale of 1, time 2.5 falls on 400 + 250 = 650.
    int32_t x_of(double t) {
        return keys.x + int32_t(std::trunc(t * tc().pixels_per_second * scale() - tc().scroll_x));
    }
    // The handle is a square of 12 units whose top lies half its height and one padding above the
    // keys. Its centre therefore ends up one padding above the keys' top.
    std::array<int32_t, 2> handle_center() {
        const int32_t h = std::max(1, int32_t(std::lround(12 * scale())));
        return {x_of(project().play_position), keys.y - h / 2 - size(qui::Size_Id::Padding_Y) + h / 2};
    }
    // These values are set after the base set-up because its frame lays out the real panel and
    // would overwrite the panel's rectangle.
    void SetUp() override {
        Timeline_Panel::SetUp();
        tc().scroll_x = 0;
        tc().pixels_per_second = 100;
        tc().panel_rect = {0, 0, 1280, 800};
    }
    // Vertical marks drawn at x from the keys' top in a colour.
    bool mark_at(int32_t x, Color c) {
        // A mark is centred on its time, so its left edge is half a divider to the left. Its top
        // has to be exactly the keys' top, which keeps lines that start elsewhere from matching.
        const int32_t w = size(qui::Size_Id::Divider);
        for (const auto& p : qui_renderer::decode_draw_list(d.ui().draw_list()))
            if (p.kind == qui_renderer::Prim_Kind::Rect && p.color == c && int32_t(p.position.x) == x - w / 2 &&
                int32_t(p.position.y) == keys.y)
                return true;
        return false;
    }
};

TEST_F(Playhead, ScrubPausesFollowsThePointerAndResumes) {
    for (bool was_playing : {true, false}) {
        project().play_position = 1;
        project().playing = was_playing;
        pass();
        const auto c = handle_center();
        d.move(c[0], c[1]);
        pass();
        d.press();
        pass();
        EXPECT_FALSE(project().playing) << "paused while scrubbing";
        // The pointer leaves the handle by 40 pixels, and the scrub holds on and takes the time
        // from the horizontal position alone.
        d.move(x_of(2.5), c[1] + 40);
        pass();
        EXPECT_DOUBLE_EQ(project().play_position, 2.5);
        d.move(keys.x - 300, c[1]);
        pass();
        EXPECT_EQ(project().play_position, 0) << "never before time 0";
        d.release();
        pass();
        EXPECT_EQ(project().playing, was_playing);
        // Scrubbing past the left edge also scrolls the view, and x_of depends on the scroll, so
        // the second round needs it back at 0.
        tc().scroll_x = 0;
    }
}

TEST_F(Playhead, ScrubLeftOfTheLanesScrollsBackToTheStart) {
    tc().scroll_x = 35;
    project().play_position = 1;
    pass();
    const auto c = handle_center();
    d.move(c[0], c[1]);
    pass();
    d.press();
    pass();
    d.move(keys.x - 50, c[1]);
    const double pad = size(qui::Size_Id::Padding_X);
    std::vector<double> seen;
    // The pointer rests while the passes run, so the scrolling goes on by itself with each frame
    // as long as the button is held.
    for (int i = 0; i < 8; ++i) {
        pass();
        seen.push_back(tc().scroll_x);
    }
    d.release();
    pass();
    // 10 pixels a frame until -Padding_X.
    std::vector<double> expect;
    // From 35 the steps are 25, 15, 5, -5 and then the padding's limit, where the scroll stays for
    // the remaining passes if the padding is between 5 and 15.
    for (double s = 35; expect.size() < 8;) {
        s = std::max(s - 10, -pad);
        expect.push_back(s);
    }
    EXPECT_EQ(seen, expect);
}

TEST_F(Playhead, PressOnTheRulerStartsAScrub) {
    project().playing = true;
    project().play_position = 0;
    d.move(x_of(1.25), keys.y - 60);
    d.press();
    // The flag is set by hand because the ruler, which would report the press, is not part of this
    // pass. The playhead clears the flag as it takes the press over, then pauses and jumps to the
    // pointer's time.
    tc().ruler_pressed = true;
    pass();
    EXPECT_FALSE(tc().ruler_pressed);
    EXPECT_FALSE(project().playing);
    EXPECT_DOUBLE_EQ(project().play_position, 1.25);
    d.release();
    pass();
    EXPECT_TRUE(project().playing);
}

TEST_F(Playhead, ScrubTooltipShowsSecondsAndFrames) {
    add_simulation(30);
    project().play_position = 1.5;
    pass();
    const auto c = handle_center();
    d.move(c[0], c[1]);
    pass();
    d.press();
    pass();
    // The texts are cleared at the start of a pass, so the checks below see the tooltip of this
    // second held pass. 1.5 s at 30 frames a second is frame 45, and number and unit are measured
    // as separate texts.
    pass();
    EXPECT_TRUE(has(Text_Spy::seen, "1.500000"));
    EXPECT_TRUE(has(Text_Spy::seen, "45"));
    EXPECT_TRUE(has(Text_Spy::seen, "f"));
    d.release();
    pass();
}

TEST_F(Playhead, LoopShadingAndRepeatMarker) {
    project().settings.loop_region = {1, 2};
    // The three colours tell the sources apart: accent for the project's loop, the Simulation
    // node's colour for a loop it owns, and attention for the repeat marker. They are compared
    // exactly, alpha included.
    const Color accent30 = alpha_times(color(qui::Color_Id::Accent), 0.3);
    const Color sim30 = alpha_times(color(qui::Color_Id::Node_Simulation), 0.3);
    const Color attention70 = alpha_times(color(qui::Color_Id::Attention), 0.7);

    project().settings.loop = true;
    pass();
    EXPECT_TRUE(mark_at(x_of(1), accent30));
    EXPECT_TRUE(mark_at(x_of(2), accent30));

    project().settings.loop = false;
    add_simulation(60, Looping::Loop_Simulation);
    pass();
    EXPECT_TRUE(mark_at(x_of(1), sim30)) << "a simulation-owned loop";
    add_simulation(60, Looping::Loop_Simulation);
    pass();
    EXPECT_FALSE(mark_at(x_of(1), sim30)) << "two simulations: none is the sole one";
    EXPECT_FALSE(mark_at(x_of(1), accent30));

    clear_graph();
    nodes::Node_Simulation* sim = add_simulation(60, Looping::Repeat_Simulation);
    sim->repeat_frames.value = 90;
    pass();
    EXPECT_TRUE(mark_at(x_of(1.5), attention70)) << "the repeat frame 90 at 60 per second";
    // Its handle sits left of the line in the ruler band; a drag sets the frame.
    const int32_t b = std::max(1, int32_t(std::lround(20 * scale())));
    // The handle is 20 units square and ends at the line, so its middle is half of that to the
    // left. At scale 1 the line for 1.5 s is at 550, and the press lands at 540, 289.
    const int32_t hx = x_of(1.5) - b / 2, hy = keys.y - std::max(1, int32_t(std::lround(21 * scale()))) + b / 2;
    d.move(hx, hy);
    pass();
    d.press();
    pass();
    d.move(x_of(2.25), hy);
    pass();
    d.release();
    pass();
    // The frame comes from where the pointer is, not from how far it went: 2.25 s * 60 = 135. The
    // press was 10 pixels left of the line at scale 1, so counting the travel would have given 0.1
    // s more, frame 141.
    EXPECT_EQ(sim->repeat_frames.value, 135);

    // A rate of 0 counts a frame a second: no division by zero.
    sim->timestep = 0;
    // With the rate taken as at least 1, frame 2 lies at 2 s.
    sim->repeat_frames.value = 2;
    pass();
    EXPECT_TRUE(mark_at(x_of(2), attention70));
}

// The snapshot is replaced as a whole by the current selection. The stale 99 shows that ids are
// not merely added to it.
TEST_F(Playhead, SelectionSnapshotIsTakenAtTheEnd) {
    tc().selection.selected.insert(11);
    tc().selection.selected.insert(7);
    tc().selection_snapshot.insert(99);
    pass();
    EXPECT_TRUE(tc().selection_snapshot.contains(7));
    EXPECT_TRUE(tc().selection_snapshot.contains(11));
    EXPECT_FALSE(tc().selection_snapshot.contains(99));
}

}  // namespace timeline_panel_test
}  // namespace
