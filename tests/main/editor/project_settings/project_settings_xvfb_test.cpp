// The Project Settings window on a real X server (Xvfb, openbox) with the GL
// backend on llvmpipe, drawn by the shell's frame procedure: opened through
// its command, the General page with tags and the Renderer page with its
// title-bar search are left as screenshots in the test artefact folder.
// Skipped when Xvfb or openbox is missing.

#include "shell_fixture.hpp"

#include "main/editor/project_settings/ui_project_settings.hpp"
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
#include <thread>

extern char** environ;

namespace {

using namespace std::chrono_literals;

bool always(qui_sdl::Context&, void*) { return true; }

class Project_Settings_Xvfb : public ::testing::Test {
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
        pyrelith::new_project_internal(app, true);
        app.session.project->playing = false;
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
    int click(int x, int y) {
        if (const int moved = run({"xdotool", "mousemove", "--window", id_, std::to_string(x), std::to_string(y)});
            moved != 0)
            return moved;
        steps_for(100ms);
        return run({"xdotool", "click", "1"});
    }
    qui::Window* settings_window() {
        auto it = ctx_->ui->window_state.find(qui::hash_label("Project Settings", qui::fnv1a64_offset_basis));
        return it == ctx_->ui->window_state.end() ? nullptr : it->second;
    }

    pyr_test::Temp_Dir tmp;
    pyrelith::App app;
    std::unique_ptr<pyr_test::Xvfb> xvfb_;
    pid_t wm_ = -1;
    bool started_ = false;
    qui_sdl::Context* ctx_ = nullptr;
    std::string id_;
};

TEST_F(Project_Settings_Xvfb, GeneralAndRendererPages) {
    pyrelith::project_add_tag(*app.session.project, "campfire");
    pyrelith::project_add_tag(*app.session.project, "smoke");
    pyrelith::project_add_tag(*app.session.project, "slow-motion");
    app.session.project->saved_by_version = "1.1.2";
    qui::perform_shortcut(*ctx_->ui, "open-project-settings");
    steps_for(400ms);
    qui::Window* w = settings_window();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->open);
    EXPECT_FALSE(xvfb_->screenshot("project_settings_general").empty());

    // The Renderer entry is the second of the page list, a Menu_Item_Height
    // and a Divider below the first.
    const qui::Style& s = ctx_->ui->style;
    const int entry = s.size(qui::Size_Id::Menu_Item_Height) + s.size(qui::Size_Id::Divider);
    const int list_top = w->rect.y + s.size(qui::Size_Id::Title_Height) + 2 * s.size(qui::Size_Id::Padding_Y);
    ASSERT_EQ(click(w->rect.x + 80, list_top + entry + entry / 2), 0);
    steps_for(300ms);
    app.editor.project_settings.search_text = "show";
    steps_for(300ms);
    EXPECT_FALSE(xvfb_->screenshot("project_settings_renderer").empty());
}

}  // namespace
