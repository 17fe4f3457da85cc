// The Preferences window on a real X server (Xvfb) with a window manager
// (openbox) and the GL backend on llvmpipe, drawn by the shell's frame
// procedure: opened as the menu opens it, centred at its default size, and
// each section chosen by a click in the section list is left as a
// screenshot in the test artefact folder.
// Skipped when Xvfb or openbox is missing.

#include "shell_fixture.hpp"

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

using namespace std::chrono_literals;

bool always(qui_sdl::Context&, void*) { return true; }

class Preferences_Xvfb : public ::testing::Test {
protected:
    void SetUp() override {
        if (!pyr_test::on_path("Xvfb") || !pyr_test::on_path("openbox")) GTEST_SKIP() << "needs Xvfb and openbox";
        unsetenv("XDG_SESSION_TYPE");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("SDL_VIDEODRIVER");
        static void* const driver = dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
        (void)driver;
        xvfb_ = std::make_unique<pyr_test::Xvfb>("1280x800x24");
        if (!xvfb_->ok()) GTEST_SKIP() << "Xvfb did not start: " << xvfb_->error();
        char* argv[] = {const_cast<char*>("openbox"), nullptr};
        ASSERT_EQ(posix_spawnp(&wm_, "openbox", nullptr, nullptr, argv, environ), 0);
        std::this_thread::sleep_for(500ms);

        std::filesystem::create_directories(tmp / "exe");
        std::filesystem::create_directories(tmp / "home");
        main_test::start_services(app, tmp / "exe", tmp / "home");
        started_ = true;
        qui_sdl::Init_Options o;
        o.width = 1100;
        o.height = 700;
        o.borderless = true;
        o.qts_ctx = &app.services.tasks;
        o.qio_ctx = &app.services.files;
        o.qam_ctx = &app.services.assets;
        o.user_data = &app;
        o.frame_proc = pyrelith::frame;
        ctx_ = qui_sdl::init(o);
        ASSERT_NE(ctx_, nullptr) << SDL_GetError();
        ctx_->wants_update = always;
        app.gpu.window_ctx = ctx_;
        pyrelith::init_shortcuts(*ctx_->ui);
        pyrelith::new_project_internal(app, false);
        app.editor.show_home_screen = false;
        id_ = std::to_string(qui_sdl::native_window(*ctx_));
        SDL_RaiseWindow(static_cast<SDL_Window*>(ctx_->window));
        steps_for(500ms);
        run({"xdotool", "windowactivate", "--sync", id_});
        steps_for(200ms);
    }
    void TearDown() override {
        if (ctx_) qui_sdl::fini(ctx_);
        ctx_ = nullptr;
        app.gpu.window_ctx = nullptr;
        if (started_) main_test::stop_services(app);
        if (wm_ > 0) {
            ::kill(wm_, SIGTERM);
            ::waitpid(wm_, nullptr, 0);
        }
        xvfb_.reset();
    }
    int run(std::vector<std::string> argv) {
        auto f = std::async(std::launch::async, [&] { return xvfb_->run(argv); });
        while (f.wait_for(5ms) != std::future_status::ready) step();
        return f.get();
    }
    void step() {
        if (!ctx_->quit) qui_sdl::step(*ctx_);
    }
    void steps_for(std::chrono::milliseconds t) {
        const auto end = std::chrono::steady_clock::now() + t;
        while (std::chrono::steady_clock::now() < end) {
            step();
            SDL_Delay(5);
        }
    }
    template <class F>
    bool steps_until(F done, std::chrono::milliseconds limit = 5000ms) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            step();
            if (done()) return true;
            SDL_Delay(5);
        }
        return false;
    }
    int click(int x, int y) {
        if (run({"xdotool", "mousemove", "--window", id_, std::to_string(x), std::to_string(y)}) != 0) return -1;
        steps_for(100ms);
        return run({"xdotool", "click", "1"});
    }

    pyr_test::Temp_Dir tmp;
    pyrelith::App app;
    std::unique_ptr<pyr_test::Xvfb> xvfb_;
    pid_t wm_ = -1;
    bool started_ = false;
    qui_sdl::Context* ctx_ = nullptr;
    std::string id_;
};

TEST_F(Preferences_Xvfb, OpensCentredAndShowsEachSection) {
    const uint64_t win = qui::hash_label("Preferences", qui::fnv1a64_offset_basis);
    const uint64_t sections = qui::hash_label("#sections", win);
    app.preferences.open_window = "Preferences";
    ASSERT_TRUE(steps_until([&] {
        auto it = ctx_->ui->window_state.find(win);
        return it != ctx_->ui->window_state.end() && it->second->open && it->second->rect.w > 0;
    }));
    steps_for(300ms);
    const qui::Rect r = ctx_->ui->window_state.at(win)->rect;
    EXPECT_EQ(r.w, 700);
    EXPECT_EQ(r.h, 500);
    EXPECT_NEAR(r.x + r.w / 2, ctx_->ui->io.window_size[0] / 2, 2) << "centred";
    EXPECT_FALSE(xvfb_->screenshot("preferences_window_general").empty());

    // The section list: five entries from the top of the left column.
    const int entry_h = ctx_->ui->style.size(qui::Size_Id::Menu_Item_Height) + ctx_->ui->style.size(qui::Size_Id::Divider);
    const int title_h = ctx_->ui->style.size(qui::Size_Id::Title_Height);
    const int x = r.x + 80;
    auto section = [&] { return qui::get_state(*ctx_->ui, sections, qui::Basic::of_i64(-1)).i; };
    EXPECT_EQ(section(), 0);
    app.preferences.user_variables = {{"shot", "s01"}, {"renders", "/data/renders"}};
    const char* names[] = {"general", "viewport_quality", "shortcuts", "camera", "user_variables"};
    int y = r.y + title_h;
    for (int64_t want = 1; want < 5; ++want) {
        for (; y < r.y + title_h + 8 * entry_h && section() != want; y += entry_h / 2) {
            ASSERT_EQ(click(x, y), 0);
            steps_for(100ms);
        }
        ASSERT_EQ(section(), want) << names[want];
        steps_for(300ms);
        EXPECT_FALSE(xvfb_->screenshot(std::string("preferences_window_") + names[want]).empty());
    }
}

}  // namespace
