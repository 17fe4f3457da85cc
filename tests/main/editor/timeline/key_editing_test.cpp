// Editing keys on the timeline with the mouse and the keyboard: selection,
// drags in time and their scaling, the wheel and pan, and the timeline's
// commands, each checked against the times, values and selection the
// gestures must leave.

#include "keys_fixture.hpp"

#include "main/editor/timeline/key_clipboard.hpp"
#include "qui/composite/status_bar.hpp"
#include "qui/shortcuts.hpp"

#include <optional>
#include <string>

namespace timeline_keys_test {
namespace {

using qui::Key;
using qui::Mouse_Button;

// ---------------------------------------------------------------- the script table

struct Step {
    // Press and Release carry no data and act where the mouse already is. Down and Up read only
    // `key`, the Over steps only `a`.
    enum Kind { Over_Key, Over_Time, Move, Press, Release, Down, Up } kind;
    int32_t a = 0, b = 0;  // key index (Over_Key), pixels (Move), seconds x 1000 (Over_Time)
    Key key = Key::Invalid;
};
// The index counts the keys as they stood before the first step, so it still names the same key
// after a drag has changed its time.
Step over_key(int32_t i) { return {Step::Over_Key, i}; }
// Whole milliseconds let a time fit the integer field: 2.2 s is stored as 2200 and divided by
// 1000.0 on replay. Anything finer than a millisecond would be rounded away.
Step over_time(double t) { return {Step::Over_Time, int32_t(std::lround(t * 1000))}; }
// Relative to the current mouse position, so successive moves add up.
Step move(int32_t dx, int32_t dy = 0) { return {Step::Move, dx, dy}; }
Step press() { return {Step::Press}; }
Step release() { return {Step::Release}; }
Step down(Key k) { return {Step::Down, 0, 0, k}; }
Step up(Key k) { return {Step::Up, 0, 0, k}; }

// List `start` in ascending order, as every case does, so that a step's key index matches the
// lane's order. `selected` must ascend too, because it is compared with a list built in lane
// order.
struct Script_Case {
    const char* what;
    std::vector<double> start;  // key times on the level lane
    std::vector<Step> steps;
    std::vector<double> expect;  // key times afterwards, in time order
    std::vector<int> selected;   // indices (into `expect`) selected afterwards
};

// Pixels per second 140, scroll 0: one second is 140 pixels. A drag first
// moves 10 pixels to leave the drag protection (which moves nothing), then
// the moves that count.
TEST_F(Keys_Test, KeyEditingScripts) {
    const Key ctrl = Key::Left_Ctrl, shift = Key::Left_Shift, alt = Key::Left_Alt;
    // Of the two moves in a plain drag only the second counts: 70 pixels / 140 = 0.5 s, so 1 and 2
    // become 1.5 and 2.5. In the stop at 0 the same 0.5 s is cut to the 0.25 s the earliest key
    // has left, and the other key moves by that much as well, 1 to 0.75. The rubber band runs from
    // x 70 to x 308 and from 8 pixels above the row's middle to 12 below, so it covers the keys at
    // x 140 and 280 but not the one at 420.
    const std::vector<Script_Case> cases = {
        {"a click selects the key alone",
         {1, 2, 3}, {over_key(1), press(), release()}, {1, 2, 3}, {1}},
        {"Ctrl+click adds and removes",
         {1, 2, 3},
         {over_key(0), press(), release(), down(ctrl), over_key(2), press(), release(), over_key(0), press(),
          release(), up(ctrl)},
         {1, 2, 3}, {2}},
        {"a drag right moves every selected key by the same time",
         {1, 2, 3},
         {over_key(0), press(), release(), down(ctrl), over_key(1), press(), release(), up(ctrl), over_key(1),
          press(), move(10), move(70), release()},
         {1.5, 2.5, 3}, {0, 1}},
        {"a drag left stops when the earliest selected key reaches 0",
         {0.25, 1, 3},
         {over_key(0), press(), release(), down(ctrl), over_key(1), press(), release(), up(ctrl), over_key(1),
          press(), move(-10), move(-70), release()},
         {0, 0.75, 3}, {0, 1}},
        {"a drag left from 0 moves nothing",
         {0, 1, 3},
         {over_key(0), press(), release(), down(ctrl), over_key(1), press(), release(), up(ctrl), over_key(1),
          press(), move(-10), move(-70), release()},
         {0, 1, 3}, {0, 1}},
        // Pivot at 1 s (x 140), the pressed key at 2 s (x 280); after the
        // protection the mouse is at 290, then 318: D = 318 - 140 = 178,
        // factor 178 / 150 about the pivot.
        {"Shift+Alt scales about the earliest selected key",
         {1, 2, 4},
         {over_key(0), press(), release(), down(ctrl), over_key(1), press(), release(), up(ctrl), down(shift),
          down(alt), over_key(1), press(), move(10), move(28), release(), up(alt), up(shift)},
         {1, 1 + 178.0 / 150.0, 4}, {0, 1}},
        // Pivot at 1 s (x 140), pressed key at 1.2 s (x 168): after the
        // protection the mouse is at 178, then 183; D = 43 counts as 60.
        {"the scaling distance is never below 60 pixels",
         {1, 1.2, 4},
         {over_key(0), press(), release(), down(ctrl), over_key(1), press(), release(), up(ctrl), down(shift),
          down(alt), over_key(1), press(), move(10), move(5), release(), up(alt), up(shift)},
         {1, 1 + 0.2 * 60.0 / 55.0, 4}, {0, 1}},
        // The scaling latches at the press: letting Alt go keeps scaling.
        {"a scaling drag keeps scaling when the keys are let go",
         {1, 2, 4},
         {over_key(0), press(), release(), down(ctrl), over_key(1), press(), release(), up(ctrl), down(shift),
          down(alt), over_key(1), press(), move(10), up(alt), up(shift), move(28), release()},
         {1, 1 + 178.0 / 150.0, 4}, {0, 1}},
        {"Ctrl+Shift drags never change times",
         {1, 2, 3},
         {over_key(0), press(), release(), down(ctrl), over_key(1), press(), release(), down(shift), over_key(1),
          press(), move(10), move(70), release(), up(shift), up(ctrl)},
         {1, 2, 3}, {0, 1}},
        {"the rubber band selects the keys it covers",
         {1, 2, 3},
         {over_time(0.5), move(0, -8), press(), over_time(2.2), move(0, 12), release()},
         {1, 2, 3}, {0, 1}},
        {"a click on empty space clears the selection",
         {1, 2, 3},
         {over_key(0), press(), release(), over_time(1.5), press(), release()},
         {1, 2, 3}, {}},
    };
    // All cases run on one fixture, so each first puts back the keys, selection, scroll and zoom
    // that the previous case left behind. The pixel sums in the table hold only at scroll 0 and
    // 140 pixels per second.
    for (const Script_Case& c : cases) {
        SCOPED_TRACE(c.what);
        graph::Lane& l = lane(node, K_Level);
        curve::clear_keys_array(l.keys);
        tc().selection.selected.clear();
        tc().scroll_x = 0;
        tc().pixels_per_second = 140;
        for (double t : c.start) key_at(node, K_Level, 0, t, 0.5);
        rows = {{node, K_Level, 0}};
        frame();
        // Keys are addressed by their place at the start of the script.
        std::vector<curve::Key*> by_start;
        for (const auto& k : l.keys) by_start.push_back(k.get());
        for (const Step& s : c.steps) {
            switch (s.kind) {
                // The centre is looked up when the step runs, so it is the key's present place and
                // not the one it started at.
                case Step::Over_Key: d.move(key_centre(0, by_start[size_t(s.a)])[0], key_centre(0, by_start[size_t(s.a)])[1]); break;
                case Step::Over_Time: d.move(time_x(s.a / 1000.0), row_rect(0).y + height() / 2); break;
                case Step::Move: d.move(d.ui().io.mouse_pos[0] + s.a, d.ui().io.mouse_pos[1] + s.b); break;
                case Step::Press: d.press(); break;
                case Step::Release: d.release(); break;
                case Step::Down: d.key_down(s.key); break;
                case Step::Up: d.key_up(s.key); break;
            }
            // Each step gets its own frame, so a press, a move and a release are never merged into
            // one input state.
            frame();
        }
        frame();
        // This must stop the test on a mismatch, because the loop below indexes the lane's keys by
        // the expected count.
        ASSERT_EQ(l.keys.size(), c.expect.size());
        // Comparing in lane order also checks that the lane is still sorted by time after the
        // drag.
        for (size_t i = 0; i < c.expect.size(); ++i) EXPECT_NEAR(l.keys[i]->position, c.expect[i], 1e-9) << i;
        std::vector<int> got;
        for (size_t i = 0; i < l.keys.size(); ++i)
            if (selected(l.keys[i].get())) got.push_back(int(i));
        EXPECT_EQ(got, c.selected);
        EXPECT_FALSE(tc().scaling_keys) << "the scaling ends with the drag";
    }
}

// The scale step of a Shift+Alt drag: the pivot stays, the distance counts
// as at least 60 pixels, and a mouse that came from the pivot or left of it
// (a move right by the whole distance or more) scales nothing.
TEST(Key_Scale, FactorAboutThePivot) {
    struct Case {
        double distance, dx;
        double expect;  // the key at 2 s with the pivot at 1 s
    };
    // The factor is distance / (distance - dx), with the distance raised to 60 before dx is taken
    // off: {43, 5} gives 60 / 55, not 43 / 38. When dx reaches the distance the divisor is 0 or
    // negative, as in {60, 60} and {60, 100}, and the key must stay at 2. A negative dx shrinks:
    // {100, -20} gives 100 / 120.
    const Case cases[] = {
        {178, 28, 1 + 178.0 / 150.0}, {100, -20, 1 + 100.0 / 120.0}, {43, 5, 1 + 60.0 / 55.0},
        {60, 60, 2},                  {60, 100, 2},                  {80, 80, 2},
        {200, 1e300, 2},
    };
    for (const Case& c : cases) {
        curve::Key pivot, other;
        pivot.position = 1;
        other.position = 2;
        // The pivot is passed second on purpose: it must be found by its time, not by its place in
        // the array.
        curve::Key* keys[] = {&other, &pivot};
        pyrelith::timeline_scale_keys(keys, c.distance, c.dx);
        // Compared exactly, since the pivot may not drift even by a rounding error.
        EXPECT_EQ(pivot.position, 1) << c.distance << " " << c.dx;
        EXPECT_NEAR(other.position, c.expect, 1e-12) << c.distance << " " << c.dx;
    }
}

// A click on a key moves the play position there (never before 0) unless
// the project plays.
TEST_F(Keys_Test, ClickOnKeySeeks) {
    // Level is ten times the lane's value, so 0.8 here must show up as 8 once the graph has been
    // evaluated at the key.
    curve::Key* k = key_at(node, K_Level, 0, 1.5, 0.8);
    rows = {{node, K_Level, 0}};
    frame();
    click_at(key_centre(0, k));
    EXPECT_DOUBLE_EQ(project().play_position, 1.5);
    EXPECT_DOUBLE_EQ(node->level, 8) << "the graph was evaluated at the key";

    // A position away from the key's 1.5 s, so that an unwanted seek would be noticed.
    project().play_position = 0.25;
    project().playing = true;
    click_at(key_centre(0, k));
    EXPECT_DOUBLE_EQ(project().play_position, 0.25) << "playing: no seek";
    project().playing = false;

    // A key before 0 (typed there) seeks to 0; the view's left margin shows it.
    tc().scroll_x = -d.ui().style.size(qui::Size_Id::Padding_X);
    // At 140 pixels per second this lies 2.8 pixels left of time 0, inside the margin that the
    // negative scroll has opened up.
    k->position = -0.02;
    frame();
    // Without this check the click could land outside the keys area, and the test would no longer
    // be about clicking a key.
    ASSERT_GT(key_centre(0, k)[0], keys.x);
    click_at(key_centre(0, k));
    EXPECT_DOUBLE_EQ(project().play_position, 0);

    // A key whose time is not a number (a damaged file) seeks to 0: the
    // play position stays a time.
    project().play_position = 0.5;
    k->position = NAN;
    frame();
    click_at(key_centre(0, k));
    // NaN equals nothing, so this fails if the key's time got through unchanged. Starting from 0.5
    // shows that the click really set the 0.
    EXPECT_EQ(project().play_position, 0);
}

// ---------------------------------------------------------------- wheel, pan, follow, clamps

TEST_F(Keys_Test, WheelZoomKeepsTheTimeUnderTheMouse) {
    rows = {};
    frame();
    const double padding = d.ui().style.size(qui::Size_Id::Padding_X);
    struct Case {
        int32_t dy;
        bool curve_mode;
        bool ctrl;
        bool zooms;
    };
    // On the timeline the wheel zooms only with Ctrl, on the curve editor also without it. The
    // large negative steps matter because 1 + dy / 300 is 0 at -300 and negative beyond it; used
    // as a plain factor it would give a zero or negative zoom.
    const Case cases[] = {
        {60, false, true, true},   {-60, false, true, true}, {60, false, false, false},
        {60, true, false, true},   {-300, false, true, true}, {-1000, false, true, true},
        {-100000, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "dy " << c.dy << " curve " << c.curve_mode << " ctrl " << c.ctrl);
        tc().curve_editor_mode = c.curve_mode;
        tc().pixels_per_second = 140;
        tc().scroll_x = 200;
        const int32_t mx = keys.x + 300;
        move_to({mx, area.y + area.h / 2});
        // With scroll 200 the mouse is 500 pixels past time 0, about 3.57 s. Zooming in by 60
        // takes the scale from 140 to 168, so that time moves to 600 pixels and the scroll must
        // become 300 to keep it under the mouse.
        const double before = pyrelith::timeline_time_at_x(d.ui(), tc(), keys, mx);
        if (c.ctrl) d.key_down(Key::Left_Ctrl);
        // Lets the mouse position and Ctrl take effect before the wheel turns.
        frame();
        wheel = {0, c.dy};
        frame();
        if (c.ctrl) d.key_up(Key::Left_Ctrl);
        frame();
        ASSERT_TRUE(std::isfinite(tc().pixels_per_second));
        EXPECT_GE(tc().pixels_per_second, 1);
        EXPECT_GE(tc().scroll_x, -padding);
        if (!c.zooms) {
            EXPECT_EQ(tc().pixels_per_second, 140);
            continue;
        }
        EXPECT_NE(tc().pixels_per_second, 140);
        if (c.dy > 0) {
            // For a step of 60: 140 * 1.2 = 168.
            EXPECT_NEAR(tc().pixels_per_second, 140 * (c.dy / 300.0 + 1), 1e-9);
        } else {
            EXPECT_LT(tc().pixels_per_second, 140) << "zooming out never flips into zooming in";
        }
        // Once the scroll is held at the left margin, the time under the mouse can't be kept. Near
        // 1 pixel per second it would take a scroll of about -296, so the check applies only away
        // from the limit.
        if (tc().scroll_x > -padding) {
            EXPECT_NEAR(pyrelith::timeline_time_at_x(d.ui(), tc(), keys, mx), before, 1e-9);
        }
    }
    // The last case left the curve editor on.
    tc().curve_editor_mode = false;

    // The horizontal wheel scrolls.
    tc().pixels_per_second = 140;
    tc().scroll_x = 200;
    wheel = {30, 0};
    frame();
    // A positive horizontal step lowers the scroll: 200 - 30.
    EXPECT_EQ(tc().scroll_x, 170);
}

TEST_F(Keys_Test, PanFollowAndClamps) {
    rows = {};
    frame();
    const double padding = d.ui().style.size(qui::Size_Id::Padding_X);
    tc().scroll_x = 100;
    move_to({keys.x + 200, area.y + 50});
    d.press(Mouse_Button::Middle);
    frame();
    EXPECT_TRUE(tc().panning);
    move_by(-30, 0);
    // The content follows the mouse: moving it 30 pixels left raises the scroll by 30.
    EXPECT_EQ(tc().scroll_x, 130);
    move_by(200, 0);
    // Unlimited, the scroll would be 130 - 200 = -70.
    EXPECT_EQ(tc().scroll_x, -padding) << "never scrolled before -Padding_X";
    d.release(Mouse_Button::Middle);
    frame();
    EXPECT_FALSE(tc().panning);
    // A pan that was still running would raise the scroll by 50 here and leave the limit.
    move_by(-50, 0);
    EXPECT_EQ(tc().scroll_x, -padding) << "the pan ended with the button";

    // Following the playhead overrides the wheel's scrolling every frame.
    app->editor.follow_playhead = true;
    project().playing = true;
    project().play_position = 10;
    // Given in the same frame as the follow, so the expected scroll below must show no trace of
    // the 40 pixels.
    wheel = {40, 0};
    frame();
    // The playhead at 10 s is 1400 pixels from time 0; taking off half the width puts it in the
    // middle of the keys area.
    EXPECT_EQ(tc().scroll_x, 10 * 140 - std::floor(keys.w / 2));
    app->editor.follow_playhead = false;
    project().playing = false;

    // Values outside the allowed range are written directly into the context. One frame must bring
    // them back: the zoom to its lower limit of 1, the NaN scroll to the left margin.
    tc().pixels_per_second = 0.25;
    tc().scroll_x = std::nan("");
    frame();
    EXPECT_EQ(tc().pixels_per_second, 1);
    EXPECT_EQ(tc().scroll_x, -padding);
}

// ---------------------------------------------------------------- commands

TEST_F(Keys_Test, KeyCommandsOnlyWhileTheLanesAreActive) {
    curve::Key* a = key_at(node, K_Level, 0, 0.5, 0.2);
    key_at(node, K_Level, 0, 1.0, 0.4);
    rows = {{node, K_Level, 0}};
    frame();
    click_at(key_centre(0, a));
    // With no active panel the lanes must neither run the command nor use it up.
    d.ui().io.shortcuts.active_panel = nullptr;
    perform("delete");
    frame();
    EXPECT_EQ(lane(node, K_Level).keys.size(), 2u) << "another panel is active";
    EXPECT_TRUE(pending("delete")) << "left for the active panel's owner";
    frame();
    frame();
    frame();
    activate();
    click_at(key_centre(0, a));
    perform("delete");
    frame();
    EXPECT_EQ(times(node, K_Level), (std::vector<double>{1.0}));
    EXPECT_FALSE(pending("delete"));
    // The selection holds key pointers, so the deleted key's pointer must leave it along with the
    // key.
    EXPECT_TRUE(tc().selection.selected.empty());
}

TEST_F(Keys_Test, OnlyTheFirstKeyCommandOfAFrameRuns) {
    curve::Key* a = key_at(node, K_Level, 0, 0.5, 0.2);
    rows = {{node, K_Level, 0}};
    frame();
    activate();
    click_at(key_centre(0, a));
    // The mouse position decides where the paste lands, here at 3 s.
    move_to({time_x(3), row_rect(0).y + 4});
    // Queued before copy, yet copy must run first: the lanes' own order of commands decides, not
    // the order in which they were performed.
    perform("paste");
    perform("copy");
    frame();
    EXPECT_EQ(lane(node, K_Level).keys.size(), 1u) << "paste waits: copy comes first";
    EXPECT_EQ(qui::get_clipboard(d.ui()).type, pyrelith::copied_keys_clipboard_type);
    EXPECT_TRUE(pending("paste"));
    frame();
    EXPECT_EQ(times(node, K_Level), (std::vector<double>{0.5, 3.0})) << "the paste runs in the next frame";
}

TEST_F(Keys_Test, CutThenPasteAtTheMouse) {
    curve::Key* a = key_at(node, K_Level, 0, 0.5, 0.2);
    curve::Key* b = key_at(node, K_Level, 0, 1.25, 0.4);
    // Never selected, so it must survive the cut and stay unselected after the paste.
    key_at(node, K_Level, 0, 4, 0.9);
    rows = {{node, K_Level, 0}};
    frame();
    activate();
    click_at(key_centre(0, a));
    d.key_down(Key::Left_Ctrl);
    click_at(key_centre(0, b));
    d.key_up(Key::Left_Ctrl);
    frame();
    perform("cut");
    frame();
    EXPECT_EQ(times(node, K_Level), (std::vector<double>{4}));

    // The mouse sits on whole pixels. At 140 pixels per second 2 s is exactly 280, so the pasted
    // times can be compared without a tolerance.
    move_to({time_x(2), row_rect(0).y + 4});
    perform("paste");
    frame();
    // The earliest cut key lands at the mouse and the others keep their distance from it: 1.25 -
    // 0.5 = 0.75, hence 2 and 2.75.
    EXPECT_EQ(times(node, K_Level), (std::vector<double>{2, 2.75, 4}));
    const auto& l = lane(node, K_Level).keys;
    EXPECT_DOUBLE_EQ(l[0]->value, 0.2);
    EXPECT_DOUBLE_EQ(l[1]->value, 0.4);
    EXPECT_TRUE(selected(l[0].get()) && selected(l[1].get()) && !selected(l[2].get()));
    // A frame drops selected keys that are no longer drawn, so the pasted keys are checked again
    // after one has been drawn with them in it.
    frame();
    EXPECT_TRUE(selected(l[0].get()) && selected(l[1].get())) << "the pasted keys register when drawn";
}

TEST_F(Keys_Test, PasteFromADeletedNodeOnlyClearsTheSelection) {
    Node_Keyed* other = add_keyed();
    curve::Key* gone = key_at(other, K_Level, 0, 1, 0.5);
    curve::Key* stay = key_at(node, K_Level, 0, 2, 0.5);
    rows = {{other, K_Level, 0}, {node, K_Level, 0}};
    frame();
    activate();
    click_at(key_centre(0, gone));
    perform("copy");
    frame();
    // The graph's list must let go of the node before it is deleted, or it would keep a dangling
    // pointer.
    std::erase(graph().nodes, other);
    graph::delete_node(other);
    // The rows name their node by pointer too, so the deleted node's row must go before the next
    // frame reads them.
    rows = {{node, K_Level, 0}};
    frame();
    // Something has to be selected, or the cleared selection at the end would prove nothing.
    click_at(key_centre(0, stay));
    ASSERT_TRUE(selected(stay));
    perform("paste");
    frame();
    // The copied key must not end up on the node under the mouse just because its own node is
    // gone.
    EXPECT_EQ(times(node, K_Level), (std::vector<double>{2}));
    EXPECT_TRUE(tc().selection.selected.empty());
}

TEST_F(Keys_Test, SelectAllKeepsOnlyTheKeysStillDrawn) {
    key_at(node, K_Level, 0, 1, 0.5);
    key_at(node, K_Offset, 1, 2, 0.5);
    key_at(node, K_Active, 0, 3, 1);
    rows = {{node, K_Level, 0}, {node, K_Offset, 1}, {node, K_Active, 0}};
    frame();
    activate();
    perform("select-all");
    frame();
    EXPECT_EQ(tc().selection.selected.size(), 3u);
    rows = {{node, K_Level, 0}};  // the other rows are collapsed
    frame();
    EXPECT_EQ(tc().selection.selected.size(), 1u);
    EXPECT_TRUE(selected(lane(node, K_Level).keys[0].get()));
}

// "search" hands over to the panel's search box.
TEST_F(Keys_Test, SearchPerformsTheTimelineSearch) {
    frame();
    activate();
    perform("search");
    frame();
    // The lanes use up "search" and queue "search-timeline" in the same frame.
    EXPECT_FALSE(pending("search"));
    EXPECT_TRUE(pending("search-timeline"));
}

TEST_F(Keys_Test, GoToKeyAmongTheShownKeys) {
    key_at(node, K_Level, 0, 1, 0.1);
    key_at(node, K_Level, 0, 2, 0.9);
    key_at(node, K_Offset, 0, 1.5, 0.5);  // not shown: its row is not listed
    rows = {{node, K_Level, 0}};
    frame();
    struct Case {
        double from;
        const char* command;
        double to;
    };
    // The search is strict: from 1 the next key is 2, and from 2 there is none, so the position
    // stays. The hidden key at 1.5 is skipped both ways, as 1.9 goes back to 1. From -2 no key
    // lies before, but the position is still raised to 0.
    const Case cases[] = {
        {0.5, "go-to-next-key", 1},  {1, "go-to-next-key", 2},       {2, "go-to-next-key", 2},
        {3, "go-to-next-key", 3},    {1.9, "go-to-previous-key", 1}, {1, "go-to-previous-key", 1},
        {-2, "go-to-previous-key", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.command << " from " << c.from);
        project().play_position = c.from;
        // No value on this lane gives a negative level, so a leftover -1 shows that the graph was
        // not evaluated.
        node->level = -1;
        perform(c.command);
        frame();
        EXPECT_DOUBLE_EQ(project().play_position, c.to);
        // The expected level is worked out from the lane itself, at whatever position the command
        // left. At the key at 1 s that is 0.1 * 10 = 1.
        const double expect = curve::get_key_value_at_position(lane(node, K_Level).keys, curve::Key_Loop_Mode::None,
                                                               project().play_position, 0) * 10;
        EXPECT_NEAR(node->level, expect, 1e-9) << "the graph is evaluated, also without a key to go to";
    }
}

// The lanes area applies a queued delete after the go-to-key read the
// frame's shown keys; neither touches a freed key (checked under ASan).
TEST_F(Keys_Test, DeleteAndGoToKeyInOneFrame) {
    curve::Key* a = key_at(node, K_Level, 0, 1, 0.1);
    key_at(node, K_Level, 0, 2, 0.9);
    rows = {{node, K_Level, 0}};
    frame();
    activate();
    click_at(key_centre(0, a));
    // The click moved the play position to the key at 1 s; it must go back before the key for the
    // next-key command to have a target.
    project().play_position = 0;
    perform("delete");
    perform("go-to-next-key");
    // Fits the view to the very key that the delete removes in this frame.
    perform("fit-timeline-view-to-selected");
    frame();
    EXPECT_DOUBLE_EQ(project().play_position, 1) << "the key was still shown when the command ran";
    EXPECT_EQ(times(node, K_Level), (std::vector<double>{2}));
    perform("go-to-previous-key");
    frame();
    EXPECT_DOUBLE_EQ(project().play_position, 1) << "nothing before it now";
}

TEST_F(Keys_Test, ViewAndModeCommands) {
    frame();
    pyrelith::Timeline_Context& t = tc();
    // The toggles are checked against these starting values, so the test does not depend on the
    // defaults.
    const bool units = app->preferences.use_frame_units, sync = app->preferences.sync_timeline_to_sim;
    const bool loop = project().settings.loop;
    // Every value differs from its reset value, so each reset or untouched field can be told
    // apart.
    auto scramble = [&] { t.scroll_x = 55, t.scroll_y = 0.3, t.pixels_per_second = 33, t.zoom_y = 4; };

    scramble();
    perform("reset-curve-editor-zoom");
    frame();
    // This reset is vertical only: the time scroll and zoom keep their scrambled values.
    EXPECT_EQ(t.scroll_x, 55);
    EXPECT_EQ(t.pixels_per_second, 33);
    EXPECT_EQ(t.scroll_y, 0);
    EXPECT_EQ(t.zoom_y, 1);

    scramble();
    perform("reset-timeline-zoom");
    frame();
    EXPECT_EQ(t.scroll_x, 0);
    EXPECT_EQ(t.pixels_per_second, 140);
    EXPECT_EQ(t.scroll_y, 0);
    EXPECT_EQ(t.zoom_y, 1);

    // Not tied to the active panel: another panel is active.
    d.ui().io.shortcuts.active_panel = nullptr;
    for (const char* c : {"toggle-curve-editor", "toggle-timeline-frame-units", "toggle-loop", "toggle-timeline-sync"})
        perform(c);
    // All four take effect in this one frame, unlike the key commands, of which one runs per
    // frame.
    frame();
    EXPECT_TRUE(t.curve_editor_mode);
    EXPECT_EQ(app->preferences.use_frame_units, !units);
    EXPECT_EQ(project().settings.loop, !loop);
    EXPECT_EQ(app->preferences.sync_timeline_to_sim, !sync);
    for (const char* c : {"toggle-curve-editor", "toggle-timeline-frame-units", "toggle-loop", "toggle-timeline-sync"})
        EXPECT_FALSE(pending(c)) << c;
}

TEST_F(Keys_Test, FitViewToKeys) {
    const qui::Style& st = d.ui().style;
    const int32_t h2 = st.size(qui::Size_Id::Height) / 2, bar = st.size(qui::Size_Id::Scrollbar_Size),
                  padding = st.size(qui::Size_Id::Padding_X);
    curve::Key* a = key_at(node, K_Level, 0, 1, 0.25);
    curve::Key* b = key_at(node, K_Level, 0, 3, 0.75);
    key_at(node, K_Offset, 2, 0.5, 0.5);  // fit-to-all takes every lane of the graph
    rows = {{node, K_Level, 0}};
    frame();

    perform("fit-timeline-view-to-all");
    frame();
    // The usable width leaves half a row height free at each end and room for the scrollbar. The
    // span is 2.5 s, from the key at 0.5 s on the lane that is not listed to the one at 3 s.
    double pps = (keys.w - 2.0 * h2 - bar) / (3 - 0.5);
    EXPECT_NEAR(tc().pixels_per_second, pps, 1e-9);
    // The earliest key sits half a row height from the left edge, unless that would scroll past
    // the left margin.
    EXPECT_NEAR(tc().scroll_x, std::max(pps * 0.5 - h2, -double(padding)), 1e-9);
    EXPECT_EQ(tc().zoom_y, 1) << "values are fitted only on the curve editor";

    click_at(key_centre(0, a));
    d.key_down(Key::Left_Ctrl);
    click_at(key_centre(0, b));
    d.key_up(Key::Left_Ctrl);
    tc().curve_editor_mode = true;
    rows = {{node, K_Level, 0}};
    lane(node, K_Level).visible = true;
    frame();
    perform("fit-timeline-view-to-selected");
    frame();
    // Only the two selected keys count now, so the span is 2 s and the key at 0.5 s is left out.
    pps = (keys.w - 2.0 * h2 - bar) / (3 - 1);
    EXPECT_NEAR(tc().pixels_per_second, pps, 1e-9);
    EXPECT_NEAR(tc().scroll_x, pps * 1 - h2, 1e-9);
    // The values run from 0.25 to 0.75: the lowest becomes the scroll, and the zoom is 1 / 0.5 =
    // 2.
    EXPECT_NEAR(tc().scroll_y, 0.25, 1e-12);
    EXPECT_NEAR(tc().zoom_y, 2, 1e-12);

    // A zero span leaves its axis alone: one shared time, then one value.
    tc().curve_editor_mode = false;
    for (auto* k : {a, b}) k->position = 2;
    // Recognizable values, so that an axis the fit must leave alone can be checked exactly.
    tc().scroll_x = 10, tc().pixels_per_second = 50, tc().scroll_y = 0.1, tc().zoom_y = 3;
    perform("fit-timeline-view-to-all");
    frame();
    EXPECT_NEAR(tc().pixels_per_second, (keys.w - 2.0 * h2 - bar) / (2 - 0.5), 1e-9) << "0.5 s and 2 s still span";
    // With this key gone both remaining keys are at 2 s. Dividing the width by that zero span
    // would give an infinite zoom.
    lane(node, K_Offset, 2).keys.clear();
    tc().pixels_per_second = 50;
    tc().scroll_x = 10;
    perform("fit-timeline-view-to-all");
    frame();
    EXPECT_EQ(tc().pixels_per_second, 50);
    EXPECT_EQ(tc().scroll_x, 10);
    tc().curve_editor_mode = true;
    // The times differ again, 1 s and 2 s, so the horizontal fit has a span while the vertical one
    // has none.
    a->position = 1, a->value = 0.5, b->value = 0.5;
    perform("fit-timeline-view-to-all");
    frame();
    EXPECT_EQ(tc().zoom_y, 3) << "one shared value: no vertical fit";
    EXPECT_EQ(tc().scroll_y, 0.1);
    EXPECT_TRUE(std::isfinite(tc().pixels_per_second));
}

// ---------------------------------------------------------------- menu and hints

TEST_F(Keys_Test, EmptySpaceMenuPerformsPasteAndSelectAll) {
    key_at(node, K_Level, 0, 1, 0.5);
    rows = {{node, K_Level, 0}};
    frame();
    // Three rows below the only listed one, so the click meets no key.
    click_at({time_x(2), row_rect(0).y + height() * 3}, Mouse_Button::Right);
    auto menu = open_popup();
    ASSERT_TRUE(menu);
    frame();
    // An entry's id is its label hashed with the popup's own id, so it can be worked out without
    // knowing the menu's layout.
    const uint64_t entry = qui::hash_label(qui::get_command_label(d.ui(), "select-all"), menu->first);
    const qui::Window& w = *menu->second;
    std::optional<std::array<int32_t, 2>> at;
    // Walks down the middle of the menu in small steps until the entry is hovered. The loop ends
    // before another move, so the mouse is still on the entry for the press below.
    for (int32_t y = w.rect.y + 2; y < w.rect.y + w.rect.h && !at; y += 3) {
        move_to({w.rect.x + w.rect.w / 2, y});
        if (d.ui().hover_id == entry) at = d.ui().io.mouse_pos;
    }
    ASSERT_TRUE(at) << "the menu lists \"select-all\" by its label";
    d.press();
    frame();
    d.release();
    frame();
    // The menu only performs the command; this further frame gives the lanes the chance to run it.
    frame();
    EXPECT_EQ(tc().selection.selected.size(), 1u);
}

TEST_F(Keys_Test, StatusBarHints) {
    curve::Key* k = key_at(node, K_Level, 0, 1, 0.5);
    rows = {{node, K_Level, 0}};
    frame();
    // Joins each item's gesture and action into one string, so that a single comparison checks the
    // texts, their number and their order.
    auto hints = [&] {
        std::vector<std::string> out;
        const auto& bar = app->editor.status_bar;
        for (size_t i = 0; i < bar.size(); ++i) out.push_back(std::string(bar[i].label) + "|" + std::string(bar[i].text));
        return out;
    };
    move_to({time_x(3), row_rect(0).y + 4});
    EXPECT_EQ(hints(), (std::vector<std::string>{"Shift+Click|Create New Key", "Ctrl+Click|Select Multiple",
                                                 "Ctrl+MouseWheel|Zoom Horizontally", "MiddleClick|Pan"}));
    move_to(key_centre(0, k));
    frame();
    EXPECT_EQ(hints(), (std::vector<std::string>{"Shift+Click|Move Horizontally", "Ctrl+Shift+Click|Move Vertically",
                                                 "Shift+Alt+Click|Scale Horizontally",
                                                 "Ctrl+MouseWheel|Zoom Horizontally", "MiddleClick|Pan"}));
    tc().curve_editor_mode = true;
    // The bottom left corner of the keys area, away from the key. Only the last hint is checked,
    // the one the curve editor adds.
    move_to({keys.x + 3, area.y + area.h - 3});
    EXPECT_EQ(hints().back(), "Ctrl+Shift+MouseWheel|Zoom Vertically");
    move_to({keys.x - 30, area.y + 20});
    EXPECT_TRUE(hints().empty()) << "only over the keys area";
}

}  // namespace
}  // namespace timeline_keys_test

#include "qui/renderer/decode.hpp"

namespace timeline_keys_test {
namespace {

// The main window's status bar draws a hint's gesture and what it does as
// two words apart, not run together.
TEST_F(Keys_Test, StatusBarSeparatesGestureFromAction) {
    // The qualified name picks the main window's frame from the base class, as the status bar
    // belongs to that window.
    Main_Window_Test::frame();
    // Returns the left and right edge of each glyph in the bottom 24 pixels of the 800 pixel high
    // window, leaving out icons, shadows and anything from x 600 on. Sorting by left edge makes
    // the result independent of the order of drawing.
    auto glyph_xs = [&] {
        std::vector<std::pair<float, float>> xs;
        for (const auto& p : qui_renderer::decode_draw_list(d.ui().draw_list()))
            if (p.kind == qui_renderer::Prim_Kind::Rect_Textured &&
                p.texture != qui_renderer::Texture_Id(qui::Texture_Id::Icons) &&
                p.texture != qui_renderer::Texture_Id(qui::Texture_Id::Shadow) && p.position.y >= 800 - 24 &&
                p.position.x < 600)
                xs.push_back({p.position.x, p.position.x + p.size.x});
        std::sort(xs.begin(), xs.end());
        return xs;
    };
    d.frame([&](qui::Context& ctx) {
        // Added inside the frame, ahead of the window's own code, so that the status bar finds the
        // item when it draws.
        qui_status_bar::add_item(&app->editor.status_bar, "Ctrl+Click", "Select");
        pyrelith::ui_main(ctx, *app);
    });
    const auto xs = glyph_xs();
    // The gesture has 10 glyphs and the action 6. The indices below rely on this count, so the
    // test must stop here if it falls short.
    ASSERT_GE(xs.size(), 16u);  // "Ctrl+Click" then "Select"
    // Glyph 9 is the last letter of the gesture, glyph 10 the first of the action.
    const float gap = xs[10].first - xs[9].second;
    // Starting at 0 means that glyphs which overlap, with a negative gap, count as having none.
    float widest = 0;
    for (size_t i = 1; i < 10; ++i) widest = std::max(widest, xs[i].first - xs[i - 1].second);
    EXPECT_GT(gap, widest + 2) << "the gap after the gesture is wider than any gap inside it";
}

}  // namespace
}  // namespace timeline_keys_test
