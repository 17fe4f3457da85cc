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

#include <algorithm>
#include <chrono>
#include <set>

namespace {
namespace debug_tools_xvfb_test {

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
    // Frames as the frame loop runs them, each ended for the profiler,
    // until `done` holds (false when `limit` passed first).
    template <class F>
    bool profiled_steps_until(F done, std::chrono::milliseconds limit = main_test::long_wait) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            quorvax_profiler::g_state.frame_start = qts::monotonic_raw_ns();
            step();
            quorvax_profiler::end_frame();
            if (done()) return true;
            SDL_Delay(5);
        }
        return false;
    }
};

TEST_F(Profiler_Window_Xvfb, TreesOfTheEditorsOwnFrames) {
    qui::perform_shortcut(*ctx_->ui, "toggle-profiler");
    // The window open over a few recorded frames, drawn twice as it stands.
    const auto window = [&]() -> const qui::Window* {
        auto it = ctx_->ui->window_state.find(qui::hash_label("Profiler", qui::fnv1a64_offset_basis));
        return it == ctx_->ui->window_state.end() ? nullptr : it->second;
    };
    ASSERT_TRUE(profiled_steps_until([&] {
        const qui::Window* w = window();
        return w && w->open && w->rect.w > 0 && quorvax_profiler::g_state.frame_offset >= 4 &&
               pyrelith::profiler_viewed_frame() != nullptr;
    }));
    int64_t shown_at = ctx_->ui->current_frame;
    ASSERT_TRUE(profiled_steps_until([&] { return ctx_->ui->current_frame >= shown_at + 2; }));
    const qui::Window* w = window();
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
    write_config(0, 0, 1100, 640, "debug = true\nversion = " + std::string(pyrelith::version_text) + "\n");
    start_program({project});
    // Shaders built, a few steps of the simulation.
    ASSERT_TRUE(wait_state([](const main_test::Frame_State& s) {
        return s.title == "example.pyrel - Pyrelith" && s.play == "playing" && s.position >= 0.25 && s.widget("viewport");
    })) << seen();

    // The viewport's fourth tab, offered with the debug preference: the
    // slice replaces the scene.
    const qui::Rect scene = last_.widget("viewport")->rect;
    const std::vector<int64_t> scene_row = pixels(scene.x, scene.y + scene.h / 2, scene.w, 1);
    ASSERT_TRUE(click_on("Debug")) << seen();
    ASSERT_TRUE(wait_state([](const main_test::Frame_State& s) {
        const main_test::Shown* tab = s.widget("Debug");
        return tab && tab->has("selected") && s.widget("debug_volume_viewer") && !s.widget("viewport");
    })) << seen();
    // The body's middle row shows the image, its corner marks and the
    // floating column's rows once the slice is drawn.
    const qui::Rect body = last_.widget("debug_volume_viewer")->rect;
    const auto colours = [&](const std::vector<int64_t>& row) { return std::set<int64_t>(row.begin(), row.end()).size(); };
    std::vector<int64_t> row;
    EXPECT_TRUE(main_test::wait_for(
        [&] {
            row = pixels(body.x, body.y + body.h / 2, body.w, 1);
            return row != scene_row && colours(row) > 4;
        },
        main_test::long_wait, 500ms))
        << colours(row);
    screenshot("debug_tab");
    ASSERT_TRUE(alive()) << log();
    // The floating column at the right: its rows' Widget fill, not the image.
    ASSERT_TRUE(wait_state([](const main_test::Frame_State& s) { return s.window("##floating-right"); })) << seen();
    const qui::Rect column = last_.window("##floating-right")->rect;
    const std::vector<int64_t> strip = pixels(column.x + column.w / 2, column.y + 8, 1, std::min(200, column.h - 8));
    EXPECT_GT(colours(strip), 1u);
}

}  // namespace debug_tools_xvfb_test
}  // namespace
