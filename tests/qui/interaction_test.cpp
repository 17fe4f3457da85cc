/*
 * Plays mouse and keyboard input to the toolkit frame by frame and checks which element gets
 * hover, activation, clicks and focus, and what a frame leaves behind. Input is set on a
 * Frame_Driver between frames; the next frame draws the elements through update_widget, whose
 * result bits tell what changed for them. Hover, the active id and the stacks live in the driver's
 * Context and carry over, so many tests draw one frame after a move to settle hover before they
 * press. Other tests look at panels, windows, clipping, scrolling and layout within the same frame
 * cycle.
 */
#include "frame_driver.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/style.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {
namespace interaction_test {

using namespace qui::widget_result;
using qui::Mouse_Button;
using qui::Rect;
using qui_test::Frame_Driver;

// Rects are x, y, width, height. The point (20, 20) used below lies in A alone, (80, 30) in both A
// and B.
const Rect A{10, 10, 100, 30};
const Rect B{50, 20, 100, 30};  // overlaps A around (60..110, 20..40)

// One widget to draw. Its place in the vector is its drawing order, which decides who wins where
// rects overlap.
struct Element {
    uint64_t id;
    Rect rect;
    qui::Widget_Flags flags = 0;
};

// Runs one frame drawing the elements in order; returns their results.
std::map<uint64_t, qui::Widget_Result> run(Frame_Driver& d, std::vector<Element> elements) {
    // Keyed by id, so of several elements with one id only the last result is kept.
    std::map<uint64_t, qui::Widget_Result> out;
    d.frame([&](qui::Context& ctx) {
        for (const Element& e : elements) out[e.id] = qui::update_widget(ctx, e.id, e.rect, e.flags);
    });
    return out;
}

// Follows one overlap through hover, press and release, so that the element holding hover is also
// the one that gets the activation and the click.
TEST(Interaction, LaterElementWinsHoverAndClickUnlessTheEarlierHasPriority) {
    struct Case {
        qui::Widget_Flags flags_a, flags_b;
        uint64_t winner;
    };
    // With equal priority, whether none or both have it, the later B wins; A keeps hover only when
    // it alone has priority.
    for (const Case& c : {Case{0, 0, 2}, Case{qui::HOVER_PRIORITY, 0, 1}, Case{qui::HOVER_PRIORITY, qui::HOVER_PRIORITY, 2}}) {
        Frame_Driver d;
        const std::vector<Element> els = {{1, A, c.flags_a}, {2, B, c.flags_b}};
        d.move(80, 30);
        run(d, els);
        EXPECT_EQ(d.ui().hover_id, c.winner);
        auto r = run(d, els);  // steady state: only the holder reports anything
        // HOVERED is reported when hover changes, not while it lasts, so the result is 0 here;
        // hover_id is where the lasting state is read.
        EXPECT_EQ(r[c.winner], 0);
        // The ids are 1 and 2, so 3 minus the winner is the loser.
        EXPECT_EQ(r[3 - c.winner], 0);
        EXPECT_EQ(d.ui().hover_id, c.winner);
        d.press();
        r = run(d, els);
        EXPECT_TRUE(r[c.winner] & ACTIVATED);
        EXPECT_FALSE(r[3 - c.winner] & ACTIVATED);
        d.release();
        r = run(d, els);
        EXPECT_EQ(r[c.winner] & (LEFT_CLICK | DEACTIVATED), LEFT_CLICK | DEACTIVATED);
        EXPECT_FALSE(r[3 - c.winner] & LEFT_CLICK);
    }
}

// The press fixes which element is active, but whether it was a click is decided at the release,
// by where the pointer is then. DEACTIVATED comes either way.
TEST(Interaction, PressMoveOffReleaseDoesNotClickButComingBackDoes) {
    for (bool come_back : {false, true}) {
        Frame_Driver d;
        const std::vector<Element> els = {{1, A}};
        d.move(20, 20);
        run(d, els);
        d.press();
        EXPECT_TRUE(run(d, els)[1] & ACTIVATED);
        d.move(300, 300);
        auto r = run(d, els);
        EXPECT_TRUE(r[1] & UNHOVERED);
        EXPECT_EQ(d.ui().active_id, 1u);  // still held
        if (come_back) {
            d.move(20, 20);
            // A frame of its own lets the element regain hover before the release arrives.
            run(d, els);
        }
        d.release();
        r = run(d, els);
        EXPECT_TRUE(r[1] & DEACTIVATED);
        EXPECT_EQ((r[1] & LEFT_CLICK) != 0, come_back);
    }
}

TEST(Interaction, RightClickActivatesAndClicksOnRelease) {
    Frame_Driver d;
    const std::vector<Element> els = {{1, A}};
    d.move(20, 20);
    run(d, els);
    d.press(Mouse_Button::Right);
    EXPECT_TRUE(run(d, els)[1] & ACTIVATED);
    d.release(Mouse_Button::Right);
    const auto r = run(d, els);
    // LEFT_CLICK is in the mask to show that it is absent: the right button must not count as a
    // left click.
    EXPECT_EQ(r.at(1) & (DEACTIVATED | RIGHT_CLICK | LEFT_CLICK), DEACTIVATED | RIGHT_CLICK);
}

TEST(Interaction, PressAndReleaseInOneFrameOverAHoveredElementClicks) {
    Frame_Driver d;
    const std::vector<Element> els = {{1, A}};
    d.move(20, 20);
    // Hover has to be settled first; the next frame then gets both the press and the release and
    // must still report a click.
    run(d, els);
    d.click();
    EXPECT_TRUE(run(d, els)[1] & LEFT_CLICK);
}

// A fast click, a slow frame or a pen: the pointer leaves one element and is
// pressed on another within one frame. The element it left is never pressed
// or clicked. One drawn after the old holder takes the press at once; one
// drawn before it cannot take hover from it in that frame (the SDL layer
// therefore delivers such a press one frame after the move, see
// Sdl_Events.AMovedPressWaitsOneFrame).
TEST(Interaction, MoveAndPressInOneFrameNeverGoToTheElementLeft) {
    // Shares no point with A, so (320, 20) can hit only this element.
    const Rect far_away{300, 10, 100, 30};
    for (bool target_first : {false, true}) {
        for (bool release_too : {false, true}) {
            Frame_Driver d;
            const std::vector<Element> els = target_first ? std::vector<Element>{{2, far_away}, {1, A}}
                                                          : std::vector<Element>{{1, A}, {2, far_away}};
            d.move(20, 20);
            run(d, els);
            ASSERT_EQ(d.ui().hover_id, 1u);
            d.move(320, 20);
            // No frame is run between the move and the press, so element 1 still holds hover when
            // the next frame begins.
            d.press();
            if (release_too) d.release();
            auto r = run(d, els);
            SCOPED_TRACE(testing::Message() << "target first " << target_first << ", release " << release_too);
            EXPECT_FALSE(r[1] & (ACTIVATED | LEFT_CLICK));
            EXPECT_NE(d.ui().active_id, 1u);
            // Drawn first, the target gets nothing in this frame, so the checks for a successful
            // press do not apply.
            if (target_first) continue;
            EXPECT_TRUE(r[2] & ACTIVATED);
            EXPECT_EQ((r[2] & LEFT_CLICK) != 0, release_too);
            EXPECT_EQ(d.ui().hover_id, 2u);
            // With the button still down, element 2 stays active and its click comes with the
            // release, one frame later.
            if (!release_too) {
                EXPECT_EQ(d.ui().active_id, 2u);
                d.release();
                r = run(d, els);
                EXPECT_TRUE(r[2] & LEFT_CLICK);
                EXPECT_FALSE(r[1] & LEFT_CLICK);
            }
        }
    }
}

// Two widgets with one id share hover and activation; the frame reports each
// such id once (three widgets with one id are one report).
TEST(Interaction, DuplicateIdsAreReportedOncePerIdAndFrame) {
    Frame_Driver d;
    pyr_test::Log_Capture log;
    const Rect C{10, 60, 100, 30}, D{10, 100, 100, 30};
    run(d, {{1, A}, {2, B}, {3, C}});
    EXPECT_FALSE(log.has("Two widgets"));
    // Id 7 is drawn three times and id 9 twice, giving one report each. The repeated id 0 gives
    // none, so the total is two.
    run(d, {{1, A}, {7, B}, {7, C}, {7, D}, {9, A}, {9, B}, {0, C}, {0, D}});
    EXPECT_EQ(log.count("Two widgets"), 2u);
    EXPECT_TRUE(log.has("id 0x7 "));
    EXPECT_TRUE(log.has("id 0x9 "));
    run(d, {{7, B}, {7, C}});
    EXPECT_EQ(log.count("Two widgets"), 3u);  // again in the next frame
}

// A push left open at the end of a frame is reported and undone, so later
// frames start from clean stacks and the style's values.
TEST(Interaction, UnbalancedPushesAreReportedAndReset) {
    Frame_Driver d;
    pyr_test::Log_Capture log;
    // Taken before the pushes, to compare with the style after the reset.
    const int32_t padding = d.ui().style.size(qui::Size_Id::Padding_X);
    const auto text = d.ui().style.color(qui::Color_Id::Text);
    d.frame([](qui::Context& ctx) {
        qui::push_id_string(ctx, "row");
        qui::push_clip_rect(ctx, {0, 0, 50, 50}, false, 0);
        qui::push_size(ctx, qui::Size_Id::Padding_X, qui::Unit(30));
        // The same size is pushed twice on purpose: undoing just the top push would leave the
        // first pushed value instead of the style's own.
        qui::push_size(ctx, qui::Size_Id::Padding_X, qui::Unit(40));
        qui::push_color(ctx, qui::Color_Id::Text, {1, 2, 3, 255});
        qui::push_layout(ctx, {0, 0, 100, 100});
    });
    ASSERT_EQ(log.count("pushes not popped"), 1u);
    // One message covers all the stacks, with the number of open pushes on each; the two Padding_X
    // pushes count as two.
    EXPECT_TRUE(log.has("id 1, clip 1, layout 1, size 2, color 1"));
    qui::Context& ui = d.ui();
    EXPECT_TRUE(ui.id_stack.empty());
    EXPECT_TRUE(ui.clip_stack.empty());
    EXPECT_TRUE(ui.layout_stack.empty());
    EXPECT_TRUE(ui.size_stack.empty());
    EXPECT_TRUE(ui.color_stack.empty());
    EXPECT_EQ(ui.style.size(qui::Size_Id::Padding_X), padding);
    EXPECT_EQ(ui.style.color(qui::Color_Id::Text), text);
    // A balanced frame says nothing.
    d.frame([](qui::Context& ctx) {
        qui::push_id_string(ctx, "row");
        qui::pop_id(ctx);
    });
    // The count is still the one from the first frame.
    EXPECT_EQ(log.count("pushes not popped"), 1u);
}

// With KEEP_FOCUS the release of the button does not end activation. The element stays active
// through idle frames with the pointer elsewhere, until one of the two ways out is taken.
TEST(Interaction, KeepFocusStaysActiveUntilAClickElsewhereOrEscape) {
    for (int release_by : {0, 1}) {
        Frame_Driver d;
        const std::vector<Element> els = {{1, A, qui::KEEP_FOCUS | qui::ESCAPE_RELEASES}};
        d.move(20, 20);
        run(d, els);
        d.click();
        run(d, els);
        d.move(400, 400);
        run(d, els);
        run(d, els);
        EXPECT_EQ(d.ui().active_id, 1u);
        // The pointer is at (400, 400), outside A, so this click lands elsewhere.
        if (release_by == 0)
            d.click();
        else
            d.tap(qui::Key::Escape);
        run(d, els);
        EXPECT_EQ(d.ui().active_id, 0u);
    }
}

// The distance is taken from the press position, not from the last frame: 20 to 24 is 4 pixels and
// hides HELD, 20 to 25 is 5 and shows it, though the last step was a single pixel.
TEST(Interaction, DragProtectionHidesHeldUntilTheMouseMovesFivePixels) {
    Frame_Driver d;
    const std::vector<Element> els = {{1, A}};
    d.move(20, 20);
    run(d, els);
    d.press();
    EXPECT_FALSE(run(d, els)[1] & HELD);
    d.move(24, 20);
    EXPECT_FALSE(run(d, els)[1] & HELD);
    d.move(25, 20);
    EXPECT_TRUE(run(d, els)[1] & HELD);
}

TEST(Interaction, AnElementNotDrawnLosesHoverAndActive) {
    Frame_Driver d;
    d.move(20, 20);
    run(d, {{1, A}});
    d.press();
    run(d, {{1, A}});
    EXPECT_EQ(d.ui().active_id, 1u);
    EXPECT_EQ(d.ui().hover_id, 1u);
    // A frame without the element must drop its state, or an id that is no longer drawn would go
    // on holding the mouse. The priority goes back to -1 along with the hover id.
    run(d, {});
    EXPECT_EQ(d.ui().active_id, 0u);
    EXPECT_EQ(d.ui().hover_id, 0u);
    EXPECT_EQ(d.ui().hover_priority, -1);
}

// Both elements cover the same rect, so the disabled one would be hovered too if it took part.
TEST(Interaction, DisabledElementsTakeNoPartAndDoNotCount) {
    Frame_Driver d;
    d.move(20, 20);
    std::map<uint64_t, qui::Widget_Result> r;
    d.frame([&](qui::Context& ctx) {
        r[1] = qui::update_widget(ctx, 1, A, qui::DISABLED);
        // The counter stands at -1 until a widget counts; the disabled one leaves it there and the
        // first enabled one brings it to 0.
        EXPECT_EQ(ctx.widget_counter, -1);
        r[2] = qui::update_widget(ctx, 2, A, qui::HAND_CURSOR);
        EXPECT_EQ(ctx.widget_counter, 0);
        EXPECT_EQ(ctx.io.mouse_cursor, qui::Mouse_Cursor::Hand);
    });
    EXPECT_EQ(r[1], 0);
    EXPECT_TRUE(r[2] & HOVERED);
}

// A panel of focusable fields numbered from 2, as panels number them.
struct Focus_Panel {
    // Kept between runs, because a focus move that wraps around is finished in a later frame.
    qui::Panel panel;
    // Draws the fields as rows 30 apart and 22 high, with ids from 100 up, and returns their
    // results in drawing order. The default skip_index of -1 matches no field.
    std::vector<std::pair<uint64_t, qui::Widget_Result>> run(Frame_Driver& d, int fields, int skip_index = -1) {
        std::vector<std::pair<uint64_t, qui::Widget_Result>> out;
        d.frame([&](qui::Context& ctx) {
            // update_widget is given no panel, so the panel has to be on the stack while its
            // fields are drawn.
            ctx.panel_stack.push_back(&panel);
            qui::panel_focus_begin(ctx, panel);
            for (int i = 0; i < fields; ++i) {
                const uint64_t id = 100 + uint64_t(i);
                qui::Widget_Flags f = qui::KEEP_FOCUS;
                // Added to KEEP_FOCUS rather than replacing it, so the field can still hold focus.
                if (i == skip_index) f |= qui::NO_TAB_FOCUS;
                out.push_back({id, qui::update_widget(ctx, id, {0, 30 * i, 100, 22}, f)});
            }
            qui::panel_focus_end(panel);
            ctx.panel_stack.pop_back();
        });
        return out;
    }
};

TEST(Interaction, TabMovesFocusAndWrapsAtThePanelEnds) {
    Frame_Driver d;
    Focus_Panel p;
    // The point lies in the first field, which covers y 0 to 22, so the click below gives focus to
    // id 100.
    d.move(10, 10);
    p.run(d, 3);
    d.click();
    p.run(d, 3);
    EXPECT_EQ(d.ui().active_id, 100u);
    d.move(500, 500);  // focus stays while the mouse is elsewhere

    struct Step {
        bool shift;
        uint64_t expect;
    };
    // Forward through the three fields and around, then back around.
    for (const Step& s : {Step{false, 101}, Step{false, 102}, Step{false, 100}, Step{true, 102}, Step{true, 101}}) {
        if (s.shift) d.key_down(qui::Key::Left_Shift);
        d.tap(qui::Key::Tab);
        // Shift is up again before the frame runs, yet still counts in it: the release of a
        // modifier takes effect at the end of the frame.
        if (s.shift) d.key_up(qui::Key::Left_Shift);
        // Forward, the next field takes focus in the same frame; around the
        // panel's end it takes it in the next frame, nothing being active
        // in between.
        auto r = p.run(d, 3);
        // After Tab the press position is far off screen and no longer at the earlier click, which
        // was on field 100.
        EXPECT_EQ(d.ui().io.mouse_pressed_pos, (std::array<int32_t, 2>{-1000000, -1000000}));
        // All bits set means that focus is on its way but no field has it yet, unlike 0, where
        // nothing is active. One more frame completes the wrap.
        if (d.ui().active_id == ~uint64_t(0)) r = p.run(d, 3);
        EXPECT_EQ(d.ui().active_id, s.expect);
        // Exactly the field that received focus reports ACTIVATED, in the frame in which it
        // arrived.
        for (const auto& [id, res] : r) EXPECT_EQ((res & ACTIVATED) != 0, id == s.expect) << id;
        // A further frame without input must not move focus again.
        p.run(d, 3);
        EXPECT_EQ(d.ui().active_id, s.expect);
    }
}

TEST(Interaction, NoTabFocusElementsKeepFocusButAreSkipped) {
    Frame_Driver d;
    Focus_Panel p;
    d.move(10, 10);
    p.run(d, 3, 1);
    d.click();
    p.run(d, 3, 1);
    // Tab leaves field 100, passes over the flagged 101 and ends at 102. The second frame allows
    // for focus that arrives late.
    d.tap(qui::Key::Tab);
    p.run(d, 3, 1);
    p.run(d, 3, 1);
    EXPECT_EQ(d.ui().active_id, 102u);
}

// A field below the view of a panel that scrolls is scrolled into it; in a
// panel that cannot scroll there it is not drawn, and no stop for Tab.
TEST(Interaction, FocusArrivingScrollsTheFieldIntoView) {
    for (const bool scrolls : {true, false}) {
        SCOPED_TRACE(scrolls ? "the panel scrolls" : "the panel cannot scroll");
        Frame_Driver d;
        qui::Panel panel;
        // Fields are numbered from 2, so this asks for the first one.
        panel.pending_focus = 2;
        panel.overflows = {false, scrolls};
        d.frame([&](qui::Context& ctx) {
            ctx.panel_stack.push_back(&panel);
            // The view ends at y 100 while the field covers 150 to 172, so it is wholly out of
            // sight.
            ctx.clip_stack.push_back({0, 0, 200, 100});
            qui::panel_focus_begin(ctx, panel);
            qui::update_widget(ctx, 7, {0, 150, 100, 22}, qui::KEEP_FOCUS);
            ctx.clip_stack.pop_back();
            ctx.panel_stack.pop_back();
        });
        EXPECT_EQ(panel.scroll_target[1], scrolls ? 72 : 0);  // 150 + 22 - 100
        // Once the field takes focus the request is cleared; otherwise it stays open and active_id
        // keeps the value for focus still on its way.
        EXPECT_EQ(panel.pending_focus, scrolls ? 0 : 2);
        EXPECT_EQ(d.ui().active_id, scrolls ? 7u : ~uint64_t(0));
    }
}

TEST(Interaction, MouseOverNeedsTheHoverWindowAndTheClip) {
    Frame_Driver d;
    qui::Window w1, w2;
    d.move(20, 20);
    d.frame([&](qui::Context& ctx) {
        EXPECT_TRUE(qui::is_mouse_over(ctx, A));  // no window: the screen is the hover window
        // A rect holds its left and top edge but not its right and bottom one: zero width holds
        // nothing, and one pixel at the pointer holds it.
        EXPECT_FALSE(qui::is_mouse_over(ctx, {20, 20, 0, 5}));
        EXPECT_TRUE(qui::is_mouse_over(ctx, {20, 20, 1, 1}));
        EXPECT_FALSE(qui::is_mouse_over(ctx, {10, 10, 10, 10}));  // x + w is outside
        ctx.clip_stack.push_back({0, 0, 15, 15});
        // The pointer at (20, 20) is in A but outside the clip, which ends at 15.
        EXPECT_FALSE(qui::is_mouse_over(ctx, A));
        ctx.clip_stack.pop_back();
        ctx.window_stack.push_back(&w1);
        // w1 is being drawn but is not the hover window, so the mouse is not over anything in it.
        EXPECT_FALSE(qui::is_mouse_over(ctx, A));
        ctx.window_stack.pop_back();
        // Takes effect in the next frame, where it has become hover_window.
        ctx.pending_hover_window = &w2;
    });
    d.frame([&](qui::Context& ctx) {
        EXPECT_EQ(ctx.hover_window, &w2);
        ctx.window_stack.push_back(&w2);
        EXPECT_TRUE(qui::is_mouse_over(ctx, A));
        ctx.window_stack.pop_back();
        ctx.pending_hover_window = &w2;
    });
}

TEST(Interaction, EmulatedWheelStaysWithThePressedElement) {
    Frame_Driver d;
    d.ui().io.use_scroll_wheel_emulation = true;
    d.move(20, 20);
    // Left and Middle held together set up the emulated wheel, which is tied to the press
    // position.
    d.press(Mouse_Button::Left);
    d.press(Mouse_Button::Middle);
    d.frame();
    d.move(300, 300);
    d.frame([](qui::Context& ctx) {
        EXPECT_TRUE(qui::is_mouse_wheel_zoom_target(ctx, A));  // where the press was
        EXPECT_FALSE(qui::is_mouse_over(ctx, A));
    });
    // Letting go of Middle ends this although Left is still down; the pointer at (300, 300) counts
    // again, and it is outside A.
    d.release(Mouse_Button::Middle);
    d.frame([](qui::Context& ctx) { EXPECT_FALSE(qui::is_mouse_wheel_zoom_target(ctx, A)); });
}

TEST(Interaction, APressRaisesTheHoveredWindowAtTheFrameEnd) {
    Frame_Driver d;
    qui::Window low, top, fixed;
    d.ui().top_z_index = 5;
    // A negative z_index keeps a window out of the raising, as the fixed one shows.
    low.z_index = 2, top.z_index = 5, fixed.z_index = -1;
    for (qui::Window* w : {&low, &fixed}) {
        const int32_t before = w->z_index;
        d.press();
        d.frame([&](qui::Context& ctx) { ctx.pending_hover_window = w; });
        d.release();
        d.frame();
        if (w == &low) {
            // The raised window gets top_z_index + 1, here 5 + 1 = 6, and the top follows it. This
            // puts it above the window that still has 5.
            EXPECT_EQ(low.z_index, 6);
            EXPECT_EQ(d.ui().top_z_index, 6);
        } else {
            EXPECT_EQ(fixed.z_index, before);
        }
    }
}

TEST(Interaction, WheelScrollGoesToTheTargetPanelUnlessCtrlOrAlt) {
    // Key::Invalid stands for no key held.
    for (qui::Key held : {qui::Key::Invalid, qui::Key::Left_Ctrl, qui::Key::Left_Alt}) {
        Frame_Driver d;
        qui::Panel panel;
        if (held != qui::Key::Invalid) d.key_down(held);
        d.frame([&](qui::Context& ctx) {
            ctx.io.scroll_delta = {0, -40};
            ctx.scroll_target = &panel;
        });
        // The delta is subtracted from the target when the frame ends: 0 - (-40) = 40. With Ctrl
        // or Alt held the panel does not move.
        EXPECT_EQ(panel.scroll_target[1], held == qui::Key::Invalid ? 40 : 0);
    }
}

// A row near enough to the clip is left for the widget to take with layout_next. A row too far
// away is consumed by the check itself, since its widget will not be drawn.
TEST(Interaction, CheckNextWidgetNotClippedKeepsTheRowOrConsumesIt) {
    Frame_Driver d;
    d.frame([&](qui::Context& ctx) {
        qui::push_layout(ctx, {0, 0, 200, 1000});
        ctx.clip_stack.push_back({0, 0, 200, 40});
        // Rows at y 0, 30, 60, 90: the third starts 20 below the clip.
        EXPECT_TRUE(qui::check_next_widget_not_clipped(ctx, 0, 0));
        EXPECT_EQ(qui::layout_next(ctx).y, 0);  // the same cell again
        EXPECT_TRUE(qui::check_next_widget_not_clipped(ctx, 0, 0));
        qui::layout_next(ctx);
        EXPECT_TRUE(qui::check_next_widget_not_clipped(ctx, 0, 25));   // within the margin
        qui::layout_next(ctx);
        EXPECT_FALSE(qui::check_next_widget_not_clipped(ctx, 0, 25));  // row at 90, too far
        // The row at 90 is 22 high and so ends at 112; without it the content would seem shorter
        // than it is, and the next row would not start at 120.
        EXPECT_EQ(ctx.layout_stack.back().max[1], 112);  // the skipped row still counts
        EXPECT_EQ(qui::layout_next(ctx).y, 120);
        ctx.clip_stack.pop_back();
        qui::pop_layout(ctx);
    });
}

TEST(Interaction, ResetInputClearsTheFrameAndKeepsWhatIsHeld) {
    Frame_Driver d;
    qui::Io& io = d.ui().io;
    d.key_down(qui::Key::Left_Ctrl);
    d.key_down(qui::Key::A);
    d.type(U"a");
    d.press();
    // Inside the frame the input is still visible; the checks after it look at what the reset at
    // its end has left.
    d.frame([&](qui::Context& ctx) {
        EXPECT_EQ(ctx.io.text, U"a");
        ctx.io.dropped_files.push_back("/tmp/x");
        ctx.io.global_mouse_click._ready = true;
    });
    EXPECT_TRUE(io.text.empty());
    EXPECT_TRUE(io.dropped_files.empty());
    // Presses last for one frame, while what is held, the button and Ctrl, must survive.
    EXPECT_TRUE(io.mouse_pressed.empty());
    EXPECT_TRUE(io.key_pressed.empty());
    EXPECT_TRUE(io.mouse_down.has(Mouse_Button::Left));
    EXPECT_TRUE(io.modifiers.has(qui::Modifier_Key::Ctrl));
    EXPECT_TRUE(io.global_mouse_click.complete);  // visible for exactly one frame
    EXPECT_EQ(io.last_input_time, d.ui().current_time);
    d.key_up(qui::Key::Left_Ctrl);
    // Ctrl was released before this frame but still counts during it, and is gone afterwards.
    d.frame([&](qui::Context& ctx) { EXPECT_TRUE(ctx.io.modifiers.has(qui::Modifier_Key::Ctrl)); });
    EXPECT_FALSE(io.modifiers.has(qui::Modifier_Key::Ctrl));
    EXPECT_FALSE(io.global_mouse_click.complete);
    // With true, held buttons and keys are dropped as well, although Left and A were never
    // released.
    qui::reset_input(d.ui(), true);
    EXPECT_TRUE(io.mouse_down.empty());
    EXPECT_TRUE(io.key_down.empty());
}

TEST(Interaction, WidgetTakesTheNextCellAndTheLabelsId) {
    Frame_Driver d;
    // The point lies in the second row, which covers y 40 to 62, so the second widget should end
    // up hovered.
    d.move(15, 45);
    qui::Widget second;
    for (int i = 0; i < 2; ++i)
        d.frame([&](qui::Context& ctx) {
            qui::push_layout(ctx, {10, 10, 100, 200});
            qui::widget(ctx, "First", 0);
            second = qui::widget(ctx, "Second##2", 0);
            qui::pop_layout(ctx);
        });
    EXPECT_EQ(second.rect, (Rect{10, 40, 100, 22}));
    // The whole label is hashed, including the part from ## on. With nothing on the id stack, the
    // seed is the plain offset basis.
    EXPECT_EQ(second.id, qui::hash_label("Second##2", qui::fnv1a64_offset_basis));
    EXPECT_EQ(d.ui().hover_id, second.id);
}

}  // namespace interaction_test
}  // namespace
