// The Preferences window on a real X server (Xvfb) with a window manager
// (openbox) and the GL backend on llvmpipe, drawn by the shell's frame
// procedure: opened as the menu opens it, centred at its default size, and
// each section chosen by a click in the section list is left as a
// screenshot in the test artefact folder.
// Skipped when Xvfb or openbox is missing.

#include "editor/window_xvfb_fixture.hpp"
#include "shell_fixture.hpp"

#include "main/editor/preferences/ui_preferences.hpp"
#include "main/shell/frame.hpp"
#include "main/shell/project_ops.hpp"
#include "main/shell/shortcuts.hpp"
#include "qui/sdl/sdl_platform.hpp"
#include "support/xvfb.hpp"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <dlfcn.h>
#include <future>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {
namespace preferences_window_xvfb_test {

using namespace std::chrono_literals;

class Preferences_Xvfb : public main_test::Window_Xvfb {
protected:
};

TEST_F(Preferences_Xvfb, OpensCentredAndShowsEachSection) {
    const uint64_t win = qui::hash_label("Preferences", qui::fnv1a64_offset_basis);
    const uint64_t sections = qui::hash_label("#sections", win);
    const qui::Rect r = show_window("Preferences");
    ASSERT_GT(r.w, 0) << "the window opens";
    EXPECT_EQ(r.w, 700);
    EXPECT_EQ(r.h, 500);
    EXPECT_NEAR(r.x + r.w / 2, ctx_->ui->io.window_size[0] / 2, 2) << "centred";
    EXPECT_FALSE(xvfb_->screenshot("preferences_window_general").empty());

    // The section list: five entries in the left column, each chosen by a
    // click on it.
    auto section = [&] { return qui::get_state(*ctx_->ui, sections, qui::Basic::of_i64(-1)).i; };
    EXPECT_EQ(section(), 0);
    app.preferences.user_variables = {{"shot", "s01"}, {"renders", "/data/renders"}};
    const char* names[] = {"general", "viewport_quality", "shortcuts", "camera", "user_variables"};
    for (int64_t want = 1; want < 5; ++want) {
        ASSERT_TRUE(click_on(pyrelith::PREFERENCES_SECTIONS[size_t(want)].label, "Preferences")) << seen();
        ASSERT_TRUE(steps_until([&] { return section() == want; })) << names[want];
        frames_pass(2);
        EXPECT_FALSE(xvfb_->screenshot(std::string("preferences_window_") + names[want]).empty());
    }
}

}  // namespace preferences_window_xvfb_test
}  // namespace
