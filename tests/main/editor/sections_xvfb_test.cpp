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

}  // namespace sections_xvfb_test
}  // namespace
