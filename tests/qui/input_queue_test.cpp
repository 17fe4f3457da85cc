// The toolkit's input queue, headless: input that reaches one slow frame
// together (a press, its moves and its release; two clicks; a click and a
// key) is taken by successive frames in order, each event at its own place,
// and clicks are counted by the events' own times.

#include "frame_driver.hpp"
#include "qui/input_queue.hpp"
#include "qui/interaction.hpp"
#include "qui/shortcuts.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {
namespace input_queue_test {

using qui::Key;
using qui_test::Frame_Driver;

// Two widgets far apart on one row.
constexpr qui::Rect left_box{10, 10, 40, 40}, right_box{200, 10, 40, 40};
constexpr uint64_t left_id = 1, right_id = 2;

// What one frame saw.
struct Seen {
    std::array<int32_t, 2> pos{};
    bool pressed = false, released = false, down = false;
    int64_t clicks = 0;  // the click count, in a frame with a press
    qui::Widget_Result left = 0, right = 0;
};

Seen draw(qui::Context& ctx) {
    Seen s;
    const qui::Io& io = ctx.io;
    s.pos = io.mouse_pos;
    s.pressed = io.mouse_pressed.has(qui::Mouse_Button::Left);
    s.released = io.mouse_released.has(qui::Mouse_Button::Left);
    s.down = io.mouse_down.has(qui::Mouse_Button::Left);
    if (s.pressed) s.clicks = io.click_count;
    s.left = qui::update_widget(ctx, left_id, left_box, 0);
    s.right = qui::update_widget(ctx, right_id, right_box, 0);
    return s;
}

// Frames until the queue is empty (at most `limit`), each one `frame_time`
// of the fake clock long.
std::vector<Seen> frames_until_taken(Frame_Driver& d, double frame_time = 0.0, int limit = 20) {
    std::vector<Seen> seen;
    do {
        d.advance(frame_time);
        d.frame([&](qui::Context& ctx) { seen.push_back(draw(ctx)); });
    } while (qui::input_pending(d.ui().io) && int(seen.size()) < limit);
    return seen;
}

Frame_Driver& queued(Frame_Driver& d) {
    d.through_queue = true;
    d.move(30, 30);  // resting on the left widget
    d.frame([](qui::Context& ctx) { draw(ctx); });
    return d;
}

// A drag from the left widget to the right one, all of it in one frame: the
// press is seen on the left widget (which it activates), the moves with the
// button held, and the release where the pointer ended; none of it is a
// click, and nothing is pressed or released twice.
TEST(Input_Queue, APressItsMovesAndItsReleaseInOneFrameAreSeenWhereTheyHappened) {
    Frame_Driver d;
    queued(d);
    d.press();
    for (int x : {80, 130, 180, 220}) d.move(x, 30);
    d.release();
    const std::vector<Seen> seen = frames_until_taken(d);
    ASSERT_EQ(seen.size(), 3u);

    EXPECT_TRUE(seen[0].pressed && !seen[0].released);
    EXPECT_EQ(seen[0].pos, (std::array<int32_t, 2>{30, 30}));
    EXPECT_TRUE(seen[0].left & qui::ACTIVATED) << "the press is on the left widget";

    EXPECT_FALSE(seen[1].pressed || seen[1].released);
    EXPECT_TRUE(seen[1].down);
    EXPECT_EQ(seen[1].pos, (std::array<int32_t, 2>{220, 30}));
    EXPECT_EQ(d.ui().last_pressed_id, left_id);

    EXPECT_TRUE(seen[2].released && !seen[2].pressed);
    EXPECT_EQ(seen[2].pos, (std::array<int32_t, 2>{220, 30}));
    EXPECT_TRUE(seen[2].left & qui::DEACTIVATED);
    for (const Seen& s : seen) EXPECT_FALSE((s.left | s.right) & qui::LEFT_CLICK) << "a drag is no click";
    EXPECT_FALSE(qui::input_pending(d.ui().io));
}

// Two clicks on different widgets in one frame stay two single clicks, each
// on its own widget, in order.
TEST(Input_Queue, TwoClicksInOneFrameClickEachWidgetOnce) {
    Frame_Driver d;
    queued(d);
    d.press();
    d.release();
    d.move(220, 30);
    d.press();
    d.release();
    const std::vector<Seen> seen = frames_until_taken(d);
    std::vector<uint64_t> clicked;
    int presses = 0;
    for (const Seen& s : seen) {
        if (s.left & qui::LEFT_CLICK) clicked.push_back(left_id);
        if (s.right & qui::LEFT_CLICK) clicked.push_back(right_id);
        if (s.pressed) {
            ++presses;
            EXPECT_EQ(s.clicks, 1);
        }
        EXPECT_FALSE(s.pressed && s.released) << "a press and its release share no frame";
    }
    EXPECT_EQ(presses, 2);
    EXPECT_EQ(clicked, (std::vector<uint64_t>{left_id, right_id}));
}

// A double-click is told by when and where its presses happened, not by the
// frames that took them: two presses 0.1 s apart that wait through one slow
// frame (and are taken by frames a second apart) are a double-click; 0.5 s
// apart, or 5 px apart, two single clicks.
TEST(Input_Queue, ADoubleClickIsCountedByItsEventsTimes) {
    struct Case {
        double gap;
        int dx;
        int64_t second;
    };
    const Case cases[] = {{0.1, 0, 2}, {0.3, 2, 2}, {0.5, 0, 1}, {0.1, 5, 1}};
    for (const Case& c : cases) {
        Frame_Driver d;
        queued(d);
        d.advance(1.0);
        d.press();
        d.release();
        d.advance(c.gap);
        if (c.dx) d.move(30 + c.dx, 30);
        d.press();
        d.release();
        std::vector<int64_t> counts;
        for (const Seen& s : frames_until_taken(d, 1.0))
            if (s.pressed) counts.push_back(s.clicks);
        EXPECT_EQ(counts, (std::vector<int64_t>{1, c.second})) << c.gap << " s, " << c.dx << " px";
    }
}

// Keys keep their order relative to clicks, and a key pressed right after a
// click is never lost to the widget the click activated: the click is over
// (its widget released) before the frame that takes the key.
TEST(Input_Queue, KeysAndClicksInOneFrameActInOrder) {
    for (const bool key_first : {false, true}) {
        Frame_Driver d;
        qui::add_shortcut(d.ui(), "Delete", "delete");
        queued(d);
        if (key_first) d.tap(Key::Delete);
        d.press();
        d.release();
        if (!key_first) d.tap(Key::Delete);
        int frame = 0, clicked_in = -1, deletes = 0, deleted_in = -1;
        while (frame < 20) {
            ++frame;
            d.frame([&](qui::Context& ctx) {
                if (draw(ctx).left & qui::LEFT_CLICK) clicked_in = frame;
                while (qui::performed_shortcut(ctx, "delete")) ++deletes, deleted_in = frame;
            });
            if (!qui::input_pending(d.ui().io) && clicked_in > 0 && deleted_in > 0) break;
        }
        EXPECT_EQ(deletes, 1) << "key first: " << key_first;
        ASSERT_GT(clicked_in, 0);
        if (key_first)
            EXPECT_LT(deleted_in, clicked_in);
        else
            EXPECT_GT(deleted_in, clicked_in);
    }
}

// Frames drawn from inside a long step (nested) take from the same queue as
// top-level ones: a click and a Delete spread over both kinds are each taken
// once, and the Delete, performed in a nested frame whose owner cannot act
// on it there, waits for the top-level frame that can.
TEST(Input_Queue, NestedFramesTakeEachEventOnce) {
    Frame_Driver d;
    qui::add_shortcut(d.ui(), "Delete", "delete");
    queued(d);
    d.press();
    d.release();
    d.tap(Key::Delete);
    int presses = 0, releases = 0, deletes = 0, clicks = 0;
    for (int i = 0; i < 12; ++i) {
        const bool nested = i % 4 != 3;  // three nested frames to a top-level one
        d.ui().nested_frame = nested;
        d.frame([&](qui::Context& ctx) {
            const Seen s = draw(ctx);
            presses += s.pressed;
            releases += s.released;
            clicks += (s.left & qui::LEFT_CLICK) != 0;
            if (!nested)
                while (qui::performed_shortcut(ctx, "delete")) ++deletes;
        });
    }
    d.ui().nested_frame = false;
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(deletes, 1);
}

// Strokes of one key typed faster than the frames: each is a stroke of its
// own, with the modifiers held at its moment, and text keeps its order.
TEST(Input_Queue, RepeatedStrokesOfOneKeyAllCount) {
    Frame_Driver d;
    qui::add_shortcut(d.ui(), "Ctrl+S", "save");
    d.through_queue = true;
    d.key_down(Key::Left_Ctrl);
    d.tap(Key::S);
    d.tap(Key::S);
    d.key_up(Key::Left_Ctrl);
    d.key_down(Key::A);
    d.type(U"a");
    d.key_up(Key::A);
    d.key_down(Key::A);
    d.type(U"a");
    d.key_up(Key::A);
    d.type(U"b");
    int saves = 0;
    std::u32string typed;
    for (int i = 0; i < 20; ++i) {
        d.frame([&](qui::Context& ctx) {
            while (qui::performed_shortcut(ctx, "save")) ++saves;
            typed += ctx.io.text;
        });
        if (!qui::input_pending(d.ui().io) && !qui::stroke_command_pending(d.ui()) &&
            d.ui().io.shortcuts.queued_strokes.empty())
            break;
    }
    EXPECT_EQ(saves, 2);
    EXPECT_EQ(typed, U"aab");
    EXPECT_TRUE(d.ui().io.modifiers.empty());
}

}  // namespace input_queue_test
}  // namespace
