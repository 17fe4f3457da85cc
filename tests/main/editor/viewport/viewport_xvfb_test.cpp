// The real program under Xvfb with openbox, driven by xdotool, playing the
// example project at 16³: the viewport's Scene tab shows the simulation with
// its switcher, settings and statistics windows (a screenshot is left in the
// test artefact folder), and the viewport's keys reach the flags the
// preferences keep. Skipped when Xvfb, openbox or xdotool is missing.

#include "editor/window_xvfb_fixture.hpp"

#include <gtest/gtest.h>

namespace {
namespace viewport_xvfb_test {

using main_test::Frame_State;

// The viewport's floating windows: its settings, then its statistics below.
constexpr const char* settings_window = "##floating-right1";
constexpr const char* stats_window = "##floating-right2";

class Viewport_Xvfb : public main_test::Window_Xvfb {
protected:
    Viewport_Xvfb() { launches_program_ = true; }
    void start_program() {
        make_example(project, 16, 24, 64, 48);
        ASSERT_FALSE(HasFatalFailure());
        write_config(60, 40, 1000, 640, {}, "[Viewport]\nshow_viewport_stats = true\n");
        Window_Xvfb::start_program({project});
    }

    std::string project = tmp / "example.pyrel";
};

TEST_F(Viewport_Xvfb, SceneTabWhilePlayingAndItsKeys) {
    start_program();
    ASSERT_FALSE(HasFatalFailure());
    // The smoke rises for a while, under both floating windows.
    ASSERT_TRUE(wait_state([](const Frame_State& s) {
        return s.title == "example.pyrel - Pyrelith" && s.play == "playing" && s.position >= 0.5 &&
               s.window(settings_window) && s.window(stats_window);
    })) << seen();
    EXPECT_FALSE(screenshot("viewport_scene_tab").empty());

    // The keys of the floating windows and the view mode, each seen by a
    // frame of its own, then a clean quit that writes the preferences.
    // Without the settings the statistics move up.
    const int stats_y = last_.window(stats_window)->rect.y;
    ASSERT_TRUE(point_at("viewport"));
    ASSERT_TRUE(keys_seen({"alt+s"})) << seen();
    EXPECT_TRUE(wait_state([&](const Frame_State& s) {
        return !s.window(settings_window) && s.window(stats_window) && s.window(stats_window)->rect.y < stats_y;
    })) << seen();
    screenshot("viewport_scene_tab_stats");
    ASSERT_TRUE(keys_seen({"shift+s"})) << seen();
    EXPECT_TRUE(wait_state([](const Frame_State& s) { return !s.window(stats_window); })) << seen();
    ASSERT_TRUE(keys_seen({"u"})) << seen();
    ASSERT_TRUE(frames_pass(2)) << seen();
    screenshot("viewport_scene_tab_unlit");
    ASSERT_TRUE(alive()) << log();
    keys({"ctrl+q"});
    EXPECT_EQ(wait_exit(main_test::long_wait), 0) << log();
    const std::string config = pyr_test::read_file(config_file());
    EXPECT_NE(config.find("show_viewport_settings = false\n"), std::string::npos) << config;
    EXPECT_NE(config.find("show_viewport_stats = false\n"), std::string::npos) << config;
    EXPECT_NE(config.find("unlit = true\n"), std::string::npos) << config;
}

}  // namespace viewport_xvfb_test
}  // namespace
