// The real program under Xvfb with openbox, driven by xdotool, playing the
// example project at 16³: the viewport's Scene tab shows the simulation with
// its switcher, settings and statistics windows (a screenshot is left in the
// test artefact folder), and the viewport's keys reach the flags the
// preferences keep. Skipped when Xvfb, openbox or xdotool is missing.

#include "editor/window_xvfb_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
using main_test::wait_for;

class Viewport_Xvfb : public main_test::Window_Xvfb {
protected:
    Viewport_Xvfb() { launches_program_ = true; }
    void start_program() {
        make_example(project, 16, 24, 64, 48);
        ASSERT_FALSE(HasFatalFailure());
        write_config(60, 40, 1100, 700, {}, "[Viewport]\nshow_viewport_stats = true\n");
        Window_Xvfb::start_program({project});
    }

    std::string project = tmp / "example.pyrel";
};

TEST_F(Viewport_Xvfb, SceneTabWhilePlayingAndItsKeys) {
    start_program();
    ASSERT_TRUE(wait_for([&] { return title() == "example.pyrel - Pyrelith"; }, 30s)) << title();
    std::this_thread::sleep_for(6s);  // the smoke rises for a while
    xdo({"mousemove", "--window", id_, "700", "600"});
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(screenshot("viewport_scene_tab").empty());

    // The keys of the floating windows and the view mode, then a clean quit
    // that writes the preferences. Without the settings the statistics move
    // up. A frame takes seconds on a busy machine: the activation and each
    // key wait for a frame of the program instead of a fixed time, so that
    // every key is seen in a frame of its own, as a person would press them.
    xdo({"windowactivate", "--sync", id_});
    ASSERT_TRUE(frames_pass()) << "the playing window stood still\n" << log();
    xdo({"key", "alt+s"});
    frames_pass();
    screenshot("viewport_scene_tab_stats");
    xdo({"key", "shift+s"});
    frames_pass();
    xdo({"key", "u"});
    frames_pass();
    screenshot("viewport_scene_tab_unlit");
    ASSERT_TRUE(alive()) << log();
    xdo({"key", "ctrl+q"});
    ASSERT_TRUE(wait_for([&] { return !alive(); }, 60s)) << log();
    EXPECT_EQ(exit_status_, 0) << log();
    const std::string config = pyr_test::read_file(config_file());
    EXPECT_NE(config.find("show_viewport_settings = false\n"), std::string::npos) << config;
    EXPECT_NE(config.find("show_viewport_stats = false\n"), std::string::npos) << config;
    EXPECT_NE(config.find("unlit = true\n"), std::string::npos) << config;
}

}  // namespace
