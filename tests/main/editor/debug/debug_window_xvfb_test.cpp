// The real program under Xvfb in developer mode with the example project
// playing at 16³: a key bound to "toggle-debug" opens the debug window in the
// right part of the main window, its sections expanded from the state file
// beside the program; its divider dragged left widens it; a screenshot shows
// it beside the editor. At exit the program writes the section states back.

#include "editor/window_xvfb_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {
namespace debug_window_xvfb_test {

using main_test::Frame_State;

constexpr int window_w = 1000, window_h = 640;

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
    // The program makes its data folder only when it starts.
    std::filesystem::create_directories(user_data());
    {
        std::ofstream out(user_data() + "/.debug_ui", std::ios::binary);
        out << open;
        ASSERT_TRUE(out.flush()) << "cannot write " << user_data() << "/.debug_ui";
    }
    start_program({project});
    ASSERT_TRUE(wait_state([](const Frame_State& s) { return s.title == "fast.pyrel - Pyrelith" && s.play == "playing"; }))
        << seen();
    ASSERT_FALSE(last_.panel("#debug")) << "the debug window shows before its key";

    // The window in the right fifth, its headers drawn: the closed ones
    // before "Simulation", and inside the open "Simulation" its "Stats".
    ASSERT_TRUE(keys_seen({"F9"})) << seen();
    ASSERT_TRUE(wait_state([](const Frame_State& s) {
        const main_test::Shown* panel = s.panel("#debug");
        return panel && s.widget("Fonts") && s.widget("Simulation") && s.widget("Stats");
    })) << "no debug window with its sections\n" << seen();
    EXPECT_NEAR(last_.panel("#debug")->rect.x, window_w * 8 / 10, 8) << seen();

    // The split's divider dragged left: the rows' values need more room
    // than a fifth of the window.
    std::optional<std::array<int, 2>> divider;
    ASSERT_TRUE(wait_state([&](const Frame_State& s) {
        const main_test::Shown* d = s.widget("#debug_split");
        return d && (divider = s.free_point(*d));
    })) << seen();
    ASSERT_TRUE(drag(*divider, {window_w / 2, (*divider)[1]}, 5)) << seen();
    EXPECT_TRUE(wait_state([](const Frame_State& s) {
        const main_test::Shown* panel = s.panel("#debug");
        return panel && std::abs(panel->rect.x - window_w / 2) <= 8;
    })) << "the divider did not move\n" << seen();
    EXPECT_TRUE(frames_pass(3)) << seen();  // a few more frames of the playing project
    EXPECT_FALSE(screenshot("debug_window").empty());
    ASSERT_TRUE(alive()) << log();

    // Quitting writes the states back: 64 bytes, the ones read still set.
    keys({"ctrl+q"});
    EXPECT_EQ(wait_exit(main_test::long_wait), 0) << log();
    std::ifstream in(user_data() + "/.debug_ui", std::ios::binary);
    const std::string saved{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_EQ(saved.size(), 64u);
    EXPECT_EQ(saved.substr(0, 12), open.substr(0, 12));
}

}  // namespace debug_window_xvfb_test
}  // namespace
