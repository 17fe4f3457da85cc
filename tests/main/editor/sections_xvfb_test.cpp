// The whole editor of the real program under Xvfb with the example project
// (16³) playing: the four sections with their real panels and headers. The
// screenshot lands in the test artefact folder. Skipped when Xvfb, openbox
// or xdotool is missing.

#include "window_xvfb_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using main_test::wait_for;

constexpr int window_w = 1280, window_h = 720;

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
    ASSERT_TRUE(wait_for([&] { return title() == "example.pyrel - Pyrelith"; }, 10s)) << title();
    std::this_thread::sleep_for(6s);  // shaders built, a few steps of the simulation
    screenshot("editor_sections_playing");
    ASSERT_TRUE(alive()) << log();

    // The headers of the top two sections, under the menu bar: along the
    // middle row of their strips the drag handle, the title or tabs and the
    // icon buttons show more than the strip's one colour.
    const int strip_y = 38 + 13;
    const std::vector<int64_t> left = pixels(0, strip_y, window_w / 2, 1);
    const std::vector<int64_t> right = pixels(window_w / 2, strip_y, window_w / 2, 1);
    EXPECT_GT(std::set<int64_t>(left.begin(), left.end()).size(), 2u);
    EXPECT_GT(std::set<int64_t>(right.begin(), right.end()).size(), 2u);
}

}  // namespace
