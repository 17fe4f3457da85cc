// The guided-tour runner over fake anchors: steps in order to the end, a
// synthetic click at an anchor's centre, the failure limit with its log
// line, anchors found late, the first registration kept, and the mouse kept
// away from the interface while a tour runs.

#include "qui/onboarding/tour.hpp"
#include "qui/shortcuts.hpp"
#include "widget_fixture.hpp"

namespace {
namespace tour_test {

using qui::Rect;
using namespace qui_onboarding;

int calls = 0;  // of the tour's Callback step

class Tour_Test : public qui_test::Widget_Test {
protected:
    // One frame as the main window runs a tour: the input duty at the
    // start, the panels' anchors, the step at the end.
    void tour_frame() {
        d.frame([&](qui::Context& ctx) {
            ctx.window_bounds = {0, 38, 800, 562};
            anchors.clear();
            const bool running = tour.running();
            if (running) begin_frame_input(ctx, tour);
            seen_pressed = ctx.io.mouse_pressed;
            seen_pos = ctx.io.mouse_pos;
            if (register_anchors) register_anchors(anchors);
            if (running) run_step(ctx, tour, anchors);
        });
    }

    Tour tour;
    Anchors anchors;
    std::function<void(Anchors&)> register_anchors;
    qui::Mouse_Buttons seen_pressed;
    std::array<int32_t, 2> seen_pos{};
};

TEST_F(Tour_Test, StepsRunInOrderToTheLastOne) {
    static const Entry steps[] = {
        Shortcut{"center-graph"},
        Item{"", "Welcome", "Centred, no highlight."},
        Click{"timeline/reset"},
        Item{"viewport", "Viewport", "Beside the viewport."},
        Callback{nullptr, [](void*) { ++calls; }},
    };
    register_anchors = [](Anchors& a) {
        add_rect_rect(a, "timeline/reset", {10, 20, 100, 40}, false);
        add_rect_rect(a, "viewport", {100, 100, 300, 200}, false);
    };
    start(tour, steps);
    calls = 0;

    tour_frame();
    EXPECT_EQ(tour.step, 1);
    EXPECT_TRUE(qui::performed_shortcut(d.ui(), "center-graph")) << "performed as its key would";

    tour_frame();
    EXPECT_EQ(tour.step, 1) << "an Item waits for Next";
    EXPECT_EQ(tour.failures, 0) << "an empty anchor is never a miss";
    tour.action = 1;
    tour_frame();
    EXPECT_EQ(tour.step, 2);

    tour_frame();
    EXPECT_EQ(tour.step, 3);
    EXPECT_EQ(tour.click_point, (std::array<int32_t, 2>{60, 40}));
    tour_frame();  // delivered at the start of the next frame
    EXPECT_EQ(seen_pressed, qui::Mouse_Buttons{qui::Mouse_Button::Left});
    EXPECT_EQ(seen_pos, (std::array<int32_t, 2>{60, 40}));
    EXPECT_EQ(tour.click_point, (std::array<int32_t, 2>{0, 0}));

    tour.action = 1;
    tour_frame();
    EXPECT_EQ(tour.step, 4);
    tour_frame();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(tour.running());
    tour_frame();
    EXPECT_EQ(calls, 1) << "a finished tour does nothing";
}

TEST_F(Tour_Test, SkipEndsTheTour) {
    static const Entry steps[] = {Item{"", "One", "."}, Item{"", "Two", "."}};
    start(tour, steps);
    tour_frame();
    tour.action = 2;
    tour_frame();
    EXPECT_FALSE(tour.running());
}

TEST_F(Tour_Test, MissingAnchorEndsTheTourOnThe17thMiss) {
    static const Entry steps[] = {Item{"nowhere", "Lost", "."}, Item{"", "After", "."}};
    start(tour, steps);
    for (int i = 0; i < 16; ++i) tour_frame();
    EXPECT_TRUE(tour.running());
    EXPECT_EQ(tour.failures, 16);
    EXPECT_FALSE(log.has("Failure limit"));
    tour_frame();
    EXPECT_FALSE(tour.running());
    EXPECT_TRUE(log.has("Failure limit (16) for rect lookup 'nowhere' reached; abandoning sequence at 0"));
}

TEST_F(Tour_Test, AnchorRegisteredLateIsFound) {
    static const Entry steps[] = {Click{"late"}, Item{"", "Done", "."}};
    start(tour, steps);
    int frames = 0;
    register_anchors = [&frames](Anchors& a) {
        if (++frames >= 10) add_rect_rect(a, "late", {0, 100, 10, 10}, false);
    };
    for (int i = 0; i < 9; ++i) tour_frame();
    EXPECT_EQ(tour.failures, 9);
    tour_frame();
    EXPECT_EQ(tour.failures, 0);
    EXPECT_EQ(tour.step, 1);
}

TEST(Tour_Anchors, TheFirstRegistrationIsKeptWhenAsked) {
    Anchors a;
    add_rect_rect(a, "node_details/first_parameter_name", {1, 1, 1, 1}, true);
    add_rect_rect(a, "node_details/first_parameter_name", {2, 2, 2, 2}, true);
    ASSERT_TRUE(a.find("node_details/first_parameter_name"));
    EXPECT_EQ(*a.find("node_details/first_parameter_name"), (Rect{1, 1, 1, 1}));
    add_rect_rect(a, "viewport", {1, 1, 1, 1}, false);
    add_rect_rect(a, "viewport", {3, 3, 3, 3}, false);
    EXPECT_EQ(*a.find("viewport"), (Rect{3, 3, 3, 3})) << "a plain registration replaces";
    const size_t capacity = a.items.capacity();
    a.clear();
    EXPECT_EQ(a.items.capacity(), capacity) << "emptied every frame without giving its storage back";
}

TEST_F(Tour_Test, MouseStaysAwayFromTheInterfaceButNotFromTheWindowControls) {
    static const Entry steps[] = {Item{"", "Wait", "."}};
    start(tour, steps);
    struct Point {
        std::array<int32_t, 2> at;
        bool kept;
    };
    // Bounds (0, 38, 800, 562): the panels; the strip above them is 38 high.
    const Point points[] = {{{400, 300}, false}, {{100, 10}, false}, {{399, 10}, false},
                            {{400, 10}, true},   {{790, 10}, true}};
    for (const Point& p : points) {
        d.move(p.at[0], p.at[1]);
        d.press();
        tour_frame();
        EXPECT_EQ(!seen_pressed.empty(), p.kept) << p.at[0] << "," << p.at[1];
        d.release();
        tour_frame();
    }
}

}  // namespace tour_test
}  // namespace

namespace {
namespace tour_test {

// The step window's own buttons: "Start" on a first Item, "Next" in the
// middle, "Finish" on the last, and "Skip Tutorial" everywhere but the last.
TEST_F(Tour_Test, StepWindowButtonsMoveTheTour) {
    static const Entry steps[] = {Item{"", "First", "."}, Item{"", "Second", "."}, Item{"", "Third", "."}};
    start(tour, steps);
    // The window of a centred step and a button's id inside it.
    const auto button_id = [&](std::string_view title, std::string_view label) {
        uint64_t seed = qui::hash_u64(reinterpret_cast<uintptr_t>(&tour), qui::fnv1a64_offset_basis);
        seed = qui::hash_label(title, seed);
        return std::pair{qui::hash_label("window", seed), qui::hash_label(label, qui::hash_label("window", seed))};
    };
    const auto press = [&](std::string_view title, std::string_view label) {
        // An auto-sized window is measured, then centred: a few frames.
        for (int i = 0; i < 4; ++i) tour_frame();
        const auto [window_id, id] = button_id(title, label);
        const auto it = d.ui().window_state.find(window_id);
        if (it == d.ui().window_state.end() || !it->second->open) return false;

        const Rect r = it->second->rect;
        for (int32_t y = r.y + r.h - 4; y > r.y; y -= 4)
            for (int32_t x = r.x + 4; x < r.x + r.w; x += 8) {
                d.move(x, y);
                tour_frame();
                if (d.ui().hover_id != id) continue;
                d.press();
                tour_frame();
                d.release();
                tour_frame();
                return true;
            }
        return false;
    };
    ASSERT_TRUE(press("First", "Start"));
    tour_frame();
    EXPECT_EQ(tour.step, 1);
    ASSERT_TRUE(press("Second", "Next"));
    tour_frame();
    EXPECT_EQ(tour.step, 2);
    EXPECT_FALSE(press("Third", "Skip Tutorial")) << "the last step cannot be skipped";
    ASSERT_TRUE(press("Third", "Finish"));
    tour_frame();
    EXPECT_FALSE(tour.running());
}

}  // namespace tour_test
}  // namespace
