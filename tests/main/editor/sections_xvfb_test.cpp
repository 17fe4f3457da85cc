// The whole editor of the real program under Xvfb with the example project
// (16³) playing: the four sections with their real panels and headers. The
// screenshot lands in the test artefact folder. Skipped when Xvfb, openbox
// or xdotool is missing.

#include "window_xvfb_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

namespace {
namespace sections_xvfb_test {

using main_test::Frame_State;
using main_test::Shown;

constexpr int window_w = 1100, window_h = 640;

class Sections_Xvfb : public main_test::Window_Xvfb {
protected:
    Sections_Xvfb() { launches_program_ = true; }
};

TEST_F(Sections_Xvfb, TheFourSectionsWithTheExamplePlaying) {
    const std::string project = tmp / "example.pyrel";
    make_example(project, 16, 24, 64, 48);
    ASSERT_FALSE(HasFatalFailure());
    write_config(0, 0, window_w, window_h);
    start_program({project});
    // Four section headers, and a few steps of the simulation played.
    const auto sections = [](const Frame_State& s) {
        std::vector<const Shown*> out;
        for (const Shown& w : s.widgets)
            if (w.has("section")) out.push_back(&w);
        return out;
    };
    ASSERT_TRUE(wait_state([&](const Frame_State& s) {
        return s.title == "example.pyrel - Pyrelith" && s.play == "playing" && s.position >= 0.25 &&
               sections(s).size() == 4;
    })) << seen();
    screenshot("editor_sections_playing");
    ASSERT_TRUE(alive()) << log();

    // The headers of the top two sections: along the middle row of each
    // strip, from its drag handle to the next section, the handle, the
    // title or tabs and the icon buttons show more than the strip's one
    // colour.
    std::vector<const Shown*> top;
    for (const Shown* h : sections(last_))
        if (h->rect.y < window_h / 2) top.push_back(h);
    ASSERT_EQ(top.size(), 2u) << seen();
    std::sort(top.begin(), top.end(), [](const Shown* a, const Shown* b) { return a->rect.x < b->rect.x; });
    for (size_t i = 0; i < top.size(); ++i) {
        const int x0 = top[i]->rect.x, x1 = i + 1 < top.size() ? top[i + 1]->rect.x : window_w;
        const std::vector<int64_t> row = pixels(x0, top[i]->centre()[1], x1 - x0, 1);
        EXPECT_GT(std::set<int64_t>(row.begin(), row.end()).size(), 2u) << top[i]->name;
    }
}

// The first window on a 1280 x 720 screen (1152 x 648) at 250 %, the
// example playing: the viewport is a low strip above the Timeline, and the
// windows floating over its image are clipped to it. The Timeline header's
// buttons and its play-position box, right under where those windows used
// to hang, take the pointer: the third header button takes the hover and
// the play position's right end a click that starts typing a time. The
// screenshot "timeline_header_at_250" lands in the test artefact folder.
class Squeezed_Sections_Xvfb : public Sections_Xvfb {
protected:
    Squeezed_Sections_Xvfb() { screen_w = 1280, screen_h = 720; }
};

TEST_F(Squeezed_Sections_Xvfb, TheTimelineHeaderTakesHoverAndClicksAt250Percent) {
    const std::string project = tmp / "example.pyrel";
    make_example(project, 16, 24, 64, 48);
    ASSERT_FALSE(HasFatalFailure());
    write_config(0, 0, 1152, 648, "ui_scale = 2.5\n", "[Viewport]\nshow_viewport_stats = true\n");
    start_program({project});
    // The header's icon buttons: those in the row of its "Timeline" handle,
    // left of the divider between the Timeline and Node Details.
    const auto header_buttons = [](const Frame_State& s) {
        std::vector<const Shown*> out;
        const Shown* handle = nullptr;
        for (const Shown& w : s.widgets)
            if (w.has("section") && w.name == "Timeline") handle = &w;
        const Shown* divider = s.widget("#column divider");
        if (handle && divider)
            for (const Shown* w : s.all("##icon"))
                if (w->rect.y == handle->rect.y && w->rect.x < divider->rect.x) out.push_back(w);
        std::sort(out.begin(), out.end(), [](const Shown* a, const Shown* b) { return a->rect.x < b->rect.x; });
        return out;
    };
    ASSERT_TRUE(wait_state([&](const Frame_State& s) {
        return s.title == "example.pyrel - Pyrelith" && s.play == "playing" && header_buttons(s).size() == 4 &&
               s.widget("#play_position");
    })) << seen();
    ASSERT_TRUE(alive()) << log();

    const std::array<int, 2> third = header_buttons(last_)[2]->centre();
    ASSERT_TRUE(point_to(third)) << seen();
    EXPECT_TRUE(wait_state([](const Frame_State& s) { return s.hover == "##icon"; })) << seen();

    const qui::Rect box = last_.widget("#play_position")->rect;
    ASSERT_TRUE(point_to({box.x + box.w - 8, box.y + box.h / 2})) << seen();
    EXPECT_TRUE(wait_state([](const Frame_State& s) { return s.hover == "#play_position"; })) << seen();
    ASSERT_TRUE(click_here()) << seen();
    EXPECT_TRUE(wait_state([](const Frame_State& s) { return s.focus == "#play_position"; })) << seen();
    screenshot("timeline_header_at_250");
    ASSERT_TRUE(keys_seen({"Escape"})) << seen();
    ASSERT_TRUE(alive()) << log();
}

}  // namespace sections_xvfb_test
}  // namespace
