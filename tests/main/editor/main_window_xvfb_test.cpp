// The main window on a real X server (Xvfb) with a window manager (openbox)
// and the GL backend on llvmpipe, drawn by the shell's frame procedure: the
// menu-bar strip with its centred title (a screenshot is left in the test
// artefact folder), hovering another menu title moves the open menu,
// Maximize and Minimize reach the window manager, the close button asks
// about unsaved changes, and a dropped project file opens. Skipped when
// Xvfb or openbox is missing.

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

namespace {

using namespace std::chrono_literals;

bool always(qui_sdl::Context&, void*) { return true; }

class Main_Window_Xvfb : public ::testing::Test {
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
    int width() const { return ctx_->ui->io.window_size[0]; }
    // The x of a menu title's middle: the strip's cells from the left.
    int title_x(std::string_view title) {
        const qui::Style& s = ctx_->ui->style;
        const int px = s.size(qui::Size_Id::Padding_X), sx = s.size(qui::Size_Id::Spacing_X);
        int x = px + 26 + sx + 26 + sx;
        for (std::string_view t : {"File", "Edit", "Simulation", "Settings", "Help"}) {
            const int w = qui::text_width_font(t, qui::style_font(*ctx_->ui, qui::Font_Id::Font)) + 2 * px;
            if (t == title) return x + w / 2;
            x += w;
        }
        return -1;
    }
    const qui::Window* open_menu() {
        for (auto& [id, w] : ctx_->ui->window_state)
            if (w && w->open && w->popup) return w;
        return nullptr;
    }
    void edit_project() {
        graph::Graph_Context& g = *app.session.project->graph;
        graph::add_node_without_selecting(g, graph::new_node(app.services.registry, app.services.registry.node_string_type_map.at("Node_Camera")));
        ASSERT_TRUE(pyrelith::undo_commit(app.session.project->undo, g));
    }

    pyr_test::Temp_Dir tmp;
    pyrelith::App app;
    std::unique_ptr<pyr_test::Xvfb> xvfb_;
    pid_t wm_ = -1;
    bool started_ = false;
    qui_sdl::Context* ctx_ = nullptr;
    std::string id_;
};

TEST_F(Main_Window_Xvfb, StripTitleAndMenusFollowingTheMouse) {
    app.session.project->path = tmp / "Campfire.pyrel";
    edit_project();
    steps_for(300ms);
    const std::string shot = xvfb_->screenshot("main_window_editor");
    EXPECT_FALSE(shot.empty());

    ASSERT_EQ(click(title_x("File"), 19), 0);
    ASSERT_TRUE(steps_until([&] { return open_menu() != nullptr; }));
    const qui::Window* file = open_menu();
    const int32_t file_x = file->rect.x;
    steps_for(200ms);
    xvfb_->screenshot("main_window_file_menu");
    ASSERT_EQ(move(title_x("Edit"), 19), 0);
    ASSERT_TRUE(steps_until([&] { return open_menu() && open_menu()->rect.x > file_x; }))
        << "hovering Edit opens its menu in place of File's";
    EXPECT_FALSE(file->open);
}

TEST_F(Main_Window_Xvfb, MaximizeAndMinimizeReachTheWindowManager) {
    auto* w = static_cast<SDL_Window*>(ctx_->window);
    ASSERT_EQ(click(width() - 96 + 24, 19), 0);
    EXPECT_TRUE(steps_until([&] { return (SDL_GetWindowFlags(w) & SDL_WINDOW_MAXIMIZED) != 0; }));
    EXPECT_TRUE(steps_until([&] { return ctx_->maximized; }));
    steps_for(300ms);
    ASSERT_EQ(click(width() - 96 + 24, 19), 0);  // now "restore"
    EXPECT_TRUE(steps_until([&] { return (SDL_GetWindowFlags(w) & SDL_WINDOW_MAXIMIZED) == 0; }));
    steps_for(300ms);
    ASSERT_EQ(click(width() - 144 + 24, 19), 0);
    EXPECT_TRUE(steps_until([&] { return (SDL_GetWindowFlags(w) & SDL_WINDOW_MINIMIZED) != 0; }));
}

TEST_F(Main_Window_Xvfb, CloseWithChangesAsksFirstAndSaveThenQuits) {
    qui_sdl::set_unattended(false);  // the dialog box shows and waits
    const std::string path = tmp / "Closing.pyrel";
    app.session.project->path = path;
    edit_project();
    steps_for(100ms);
    ASSERT_EQ(click(width() - 24, 19), 0);
    ASSERT_TRUE(steps_until([&] { return app.editor.dialog_box.shown; }));
    EXPECT_EQ(app.editor.dialog_box.title, "Save Project");
    EXPECT_EQ(app.editor.dialog_box.message, "The current project has unsaved changes.");
    steps_for(300ms);
    EXPECT_FALSE(ctx_->quit) << "the program waits for the answer";
    xvfb_->screenshot("main_window_unsaved_prompt");

    // Return answers the default button, "Save": saved, then the program ends.
    ASSERT_EQ(run({"xdotool", "key", "--window", id_, "Return"}), 0);
    EXPECT_TRUE(steps_until([&] { return ctx_->quit; }));
    EXPECT_TRUE(std::filesystem::exists(path));
    qui_sdl::set_unattended(true);
}

TEST_F(Main_Window_Xvfb, DroppedProjectOpens) {
    const std::string path = tmp / "dropped.pyrel";
    ASSERT_TRUE(pyrelith::save_project_as(app, path, false));
    SDL_Event e{};
    e.type = SDL_DROPFILE;
    e.drop.file = SDL_strdup(path.c_str());
    e.drop.windowID = SDL_GetWindowID(static_cast<SDL_Window*>(ctx_->window));
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    EXPECT_TRUE(steps_until([&] { return app.session.project->path == path; }));
}

}  // namespace
