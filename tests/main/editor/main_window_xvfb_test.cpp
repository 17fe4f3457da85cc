// The main window on a real X server (Xvfb) with a window manager (openbox)
// and the GL backend on llvmpipe, drawn by the shell's frame procedure: the
// menu-bar strip with its centred title (a screenshot is left in the test
// artefact folder), hovering another menu title moves the open menu,
// Maximize and Minimize reach the window manager, the close button asks
// about unsaved changes, and a dropped project file opens. Skipped when
// Xvfb or openbox is missing.

#include "window_xvfb_fixture.hpp"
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

class Main_Window_Xvfb : public main_test::Window_Xvfb {
protected:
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
