#pragma once
// The shell's frame procedure in a real SDL window on Xvfb with a window
// manager (openbox) and the GL backend on llvmpipe, stepped by the test;
// xdotool moves and clicks as a user would. Skipped when Xvfb or openbox is
// missing.

#include "shell_fixture.hpp"

#include "graph/context.hpp"
#include "main/shell/frame.hpp"
#include "main/shell/project_ops.hpp"
#include "main/shell/shortcuts.hpp"
#include "qui/draw.hpp"
#include "qui/sdl/sdl_platform.hpp"
#include "qui/widget_draw.hpp"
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

namespace main_test {

using namespace std::chrono_literals;

inline bool always(qui_sdl::Context&, void*) { return true; }

class Window_Xvfb : public ::testing::Test {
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
        pyrelith::new_project_internal(app, with_template_);
        if (with_template_) app.session.project->playing = false;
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
    int move(int x, int y) {
        return run({"xdotool", "mousemove", "--window", id_, std::to_string(x), std::to_string(y)});
    }
    // The pointer rests over the point for a few frames first: the strip
    // is the window's caption (a drag area for the window manager) wherever
    // the last frame saw no widget under the pointer.
    int click(int x, int y) {
        if (const int moved = move(x, y); moved != 0) return moved;
        steps_for(100ms);
        return run({"xdotool", "click", "1"});
    }
    // The new project is the built-in template (else an empty graph), paused.
    bool with_template_ = false;
    pyr_test::Temp_Dir tmp;
    pyrelith::App app;
    std::unique_ptr<pyr_test::Xvfb> xvfb_;
    pid_t wm_ = -1;
    bool started_ = false;
    qui_sdl::Context* ctx_ = nullptr;
    std::string id_;
};

}  // namespace main_test
