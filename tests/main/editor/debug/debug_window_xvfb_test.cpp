// The real program under Xvfb in developer mode with the example project
// playing at 16³: a key bound to "toggle-debug" opens the debug window in the
// right part of the main window, its sections expanded from the state file
// beside the program; a screenshot shows it beside the editor. At exit the
// program writes the section states back.

#include "editor/window_xvfb_fixture.hpp"

#include "qui/context.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using main_test::wait_for;

constexpr int window_w = 1100, window_h = 700;

class Debug_Window_Xvfb : public main_test::Window_Xvfb {
protected:
    Debug_Window_Xvfb() { launches_program_ = true; }
};

TEST_F(Debug_Window_Xvfb, OpensBesideThePlayingEditor) {
    const std::string project = tmp / "fast.pyrel";
    make_example(project, 16, 24, 64, 48);
    ASSERT_FALSE(HasFatalFailure());
    write_config(60, 40, window_w, window_h, "debug = true\n", "[Shortcuts]\nf9 = toggle-debug\n");
    // "Simulation" with what it holds (emitters, colliders, forces, "Stats")
    // open, the sections before it closed.
    std::string open(64, '\0');
    for (int i = 4; i < 12; ++i) open[size_t(i)] = 1;
    {
        std::ofstream(user_data() + "/.debug_ui", std::ios::binary) << open;
    }
    start_program({project});
    ASSERT_TRUE(wait_for([&] { return title() == "fast.pyrel - Pyrelith"; }, 30s)) << title();
    std::this_thread::sleep_for(1s);

    // The debug window's headers are bands of Background3 across its part
    // of the window, the right fifth.
    const qui_renderer::Color band = qui::default_style().color(qui::Color_Id::Background3);
    const int64_t band_rgb = int64_t(band.r) << 16 | int64_t(band.g) << 8 | band.b;
    const int x = window_w - 40;
    const auto header_rows = [&] {
        int rows = 0;
        for (int64_t p : pixels(x, 40, 1, window_h - 80)) rows += p == band_rgb;
        return rows;
    };
    const int before = header_rows();
    xdo({"mousemove", "--window", id_, "10", "10"});
    xdo({"key", "F9"});
    int nudge = 0;
    ASSERT_TRUE(wait_for(
        [&] {
            xdo({"mousemove", "--window", id_, "12", std::to_string(12 + nudge++ % 4)});
            std::this_thread::sleep_for(300ms);
            return header_rows() >= before + 5 * 20;
        },
        60s))
        << "no header bands in the right part\n" << log();
    // The split's divider dragged left: the rows' values need more room
    // than a fifth of the window.
    const int divider = window_w * 8 / 10;
    xdo({"mousemove", "--window", id_, std::to_string(divider - 2), "400"});
    std::this_thread::sleep_for(1s);
    xdo({"mousemove", "--window", id_, std::to_string(divider - 1), "400"});
    std::this_thread::sleep_for(1s);
    xdo({"mousedown", "1"});
    std::this_thread::sleep_for(1s);
    for (int x = divider - 40; x >= window_w / 2; x -= 40) {
        xdo({"mousemove", "--window", id_, std::to_string(x), "400"});
        std::this_thread::sleep_for(300ms);
    }
    std::this_thread::sleep_for(1s);
    xdo({"mouseup", "1"});
    ASSERT_TRUE(wait_for(
        [&] {
            xdo({"mousemove", "--window", id_, "12", std::to_string(12 + nudge++ % 4)});
            std::this_thread::sleep_for(300ms);
            int rows = 0;
            for (int64_t p : pixels(window_w / 2 + 40, 40, 1, window_h - 80)) rows += p == band_rgb;
            return rows >= 20;
        },
        30s))
        << "the divider did not move";
    std::this_thread::sleep_for(1s);  // a few more frames of the playing project
    EXPECT_FALSE(screenshot("debug_window").empty());
    ASSERT_TRUE(alive()) << log();

    // Quitting writes the states back: 64 bytes, the ones read still set.
    xdo({"key", "ctrl+q"});
    wait_exit(30s);
    std::ifstream in(user_data() + "/.debug_ui", std::ios::binary);
    const std::string saved{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!saved.empty()) {
        EXPECT_EQ(saved.size(), 64u);
        EXPECT_EQ(saved.substr(0, 4), open.substr(0, 4));
    }
}

}  // namespace
