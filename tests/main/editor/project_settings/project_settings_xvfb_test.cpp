// The Project Settings window on a real X server (Xvfb, openbox) with the GL
// backend on llvmpipe, drawn by the shell's frame procedure: opened through
// its command, the General page with tags, the Renderer page with its
// title-bar search and the Thumbnail page with an imported picture are left
// as screenshots in the test artefact folder.
// Skipped when Xvfb or openbox is missing.

#include "shell_fixture.hpp"

#include "main/editor/project_settings/ui_project_settings.hpp"
#include "main/shell/frame.hpp"
#include "main/shell/project_ops.hpp"
#include "main/shell/shortcuts.hpp"
#include "qam/image.hpp"
#include "qam/qam.hpp"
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

TEST_F(Project_Settings_Xvfb, GeneralRendererAndThumbnailPages) {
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

    // The Renderer page, chosen through the page list's kept selection.
    const uint64_t list = qui::hash_label("#sections", qui::hash_label("Project Settings", qui::fnv1a64_offset_basis));
    qui::set_state(*ctx_->ui, list, qui::Basic::of_i64(pyrelith::project_settings_renderer));
    steps_for(300ms);
    app.editor.project_settings.search_text = "show";
    steps_for(300ms);
    EXPECT_FALSE(xvfb_->screenshot("project_settings_renderer").empty());

    // The Thumbnail page with an imported picture: a 256 x 128 gradient,
    // red across and green down, shown 128 x 64.
    std::shared_ptr<qam::Image> picture = qam::image_new("");
    std::vector<uint8_t> pixels(256 * 128 * 4);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 256; ++x) {
            uint8_t* p = &pixels[size_t(y * 256 + x) * 4];
            p[0] = uint8_t(x), p[1] = uint8_t(y * 2), p[2] = 96, p[3] = 255;
        }
    ASSERT_TRUE(qam::image_add_layer(*picture, "main", qam::Image_Format::RGBA_UNORM8, 256, 128, pixels,
                                     qam::Layer_Data_Mode::Copy));
    const std::string png = tmp / "thumbnail.png";
    qam::Resource* written = qam::write_file(app.services.assets, png, picture.get(), "PNG", 0, 0);
    ASSERT_TRUE(qam::write(written));
    qam::dispose(written);
    pyrelith::import_thumbnail_file(app, app.editor.project_settings.thumbnail, png);
    qui::set_state(*ctx_->ui, list, qui::Basic::of_i64(pyrelith::project_settings_thumbnail));
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!app.editor.project_settings.thumbnail.ready && std::chrono::steady_clock::now() < end) steps_for(20ms);
    ASSERT_TRUE(app.editor.project_settings.thumbnail.ready);
    steps_for(200ms);
    EXPECT_FALSE(xvfb_->screenshot("project_settings_thumbnail").empty());
}

}  // namespace
