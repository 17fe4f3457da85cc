// The developer tools on a real X server (Xvfb, openbox) drawn by llvmpipe:
// the profiler window over the editor's own recorded frames (in this
// process), and the viewport's Debug tab of the real program with the
// example project (16³) playing and the `debug` preference on. Screenshots
// land in the test artefact folder. Skipped when Xvfb, openbox or xdotool is
// missing.

#include "editor/window_xvfb_fixture.hpp"

#include "main/editor/debug/profiler_export.hpp"
#include "main/project/version.hpp"
#include "quorvax_profiler/profiler.hpp"
#include "qts/qts.hpp"
#include "qui/window.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;
using main_test::wait_for;

class Profiler_Window_Xvfb : public main_test::Window_Xvfb {
protected:
    void SetUp() override {
        Window_Xvfb::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // What the program's window start-up does for the profiler.
        if (!quorvax_profiler::g_state.initialised)
            quorvax_profiler::init(quorvax_profiler::flag_bit(quorvax_profiler::RECORDING));
    }
    void TearDown() override {
        quorvax_profiler::fini();
        Window_Xvfb::TearDown();
    }
    // Frames as the frame loop runs them, each ended for the profiler.
    void profiled_steps_for(std::chrono::milliseconds t) {
        const auto end = std::chrono::steady_clock::now() + t;
        while (std::chrono::steady_clock::now() < end) {
            quorvax_profiler::g_state.frame_start = qts::monotonic_raw_ns();
            step();
            quorvax_profiler::end_frame();
            SDL_Delay(5);
        }
    }
};

TEST_F(Profiler_Window_Xvfb, TreesOfTheEditorsOwnFrames) {
    qui::perform_shortcut(*ctx_->ui, "toggle-profiler");
    profiled_steps_for(1500ms);
    const qui::Window* w = nullptr;
    auto it = ctx_->ui->window_state.find(qui::hash_label("Profiler", qui::fnv1a64_offset_basis));
    if (it != ctx_->ui->window_state.end()) w = it->second;
    ASSERT_TRUE(w && w->open);
    ASSERT_NE(pyrelith::profiler_viewed_frame(), nullptr);
    EXPECT_GE(quorvax_profiler::g_state.frame_offset, 4u);
    EXPECT_FALSE(screenshot("profiler_window").empty());

    // The trees draw bars of several colours in the window's lower part.
    const std::vector<int64_t> row = pixels(w->rect.x, w->rect.y + 330, w->rect.w, 1);
    EXPECT_GT(std::set<int64_t>(row.begin(), row.end()).size(), 3u);
}

class Debug_Tab_Xvfb : public main_test::Window_Xvfb {
protected:
    Debug_Tab_Xvfb() { launches_program_ = true; }
};

TEST_F(Debug_Tab_Xvfb, SliceViewerWithTheExamplePlaying) {
    const std::string project = tmp / "example.pyrel";
    make_example(project, 16, 24, 64, 48);
    ASSERT_FALSE(HasFatalFailure());
    // This version's release notes already seen: no window over the viewport.
    write_config(0, 0, 1280, 720, "debug = true\nversion = " + std::string(pyrelith::version_text) + "\n");
    start_program({project});
    ASSERT_TRUE(wait_for([&] { return title() == "example.pyrel - Pyrelith"; }, 10s)) << title();
    std::this_thread::sleep_for(2s);  // shaders built, a few steps of the simulation

    // The viewport's fourth tab, offered with the debug preference.
    const int body_x = 0, body_y = 64, body_w = 639, body_h = 300;
    const std::vector<int64_t> scene = pixels(body_x, body_y + body_h / 2, body_w, 1);
    click(201, 51);
    // The slice replaces the scene: the body's middle row changes and shows
    // the image, its corner marks and the floating column's rows.
    ASSERT_TRUE(wait_for([&] { return pixels(body_x, body_y + body_h / 2, body_w, 1) != scene; }, 10s));
    std::this_thread::sleep_for(2s);
    screenshot("debug_tab");
    ASSERT_TRUE(alive()) << log();
    const std::vector<int64_t> row = pixels(body_x, body_y + body_h / 2, body_w, 1);
    EXPECT_GT(std::set<int64_t>(row.begin(), row.end()).size(), 4u);
    // The floating column at the right: its rows' Widget fill, not the image.
    const std::vector<int64_t> column = pixels(body_w - 140, body_y + 8, 1, 200);
    EXPECT_GT(std::set<int64_t>(column.begin(), column.end()).size(), 1u);
}

}  // namespace
