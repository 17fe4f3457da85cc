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
namespace main_window_xvfb_test {

using namespace std::chrono_literals;

class Main_Window_Xvfb : public main_test::Window_Xvfb {
protected:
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
    ASSERT_TRUE(steps_until([&] { return state().title == "Campfire.pyrel (Edited) - Pyrelith"; })) << seen();
    const std::string shot = xvfb_->screenshot("main_window_editor");
    EXPECT_FALSE(shot.empty());

    ASSERT_TRUE(click_on("File")) << seen();
    ASSERT_TRUE(steps_until([&] { return open_menu() != nullptr; }));
    const qui::Window* file = open_menu();
    const int32_t file_x = file->rect.x;
    ASSERT_TRUE(wait_still([](const main_test::Frame_State& s) { return s.widget("Save", "File"); })) << seen();
    xvfb_->screenshot("main_window_file_menu");
    ASSERT_TRUE(point_at("Edit"));
    ASSERT_TRUE(steps_until([&] { return open_menu() && open_menu()->rect.x > file_x; }))
        << "hovering Edit opens its menu in place of File's";
    EXPECT_FALSE(file->open);
}

TEST_F(Main_Window_Xvfb, MaximizeAndMinimizeReachTheWindowManager) {
    auto* w = static_cast<SDL_Window*>(ctx_->window);
    ASSERT_TRUE(click_on("##maximize")) << seen();
    EXPECT_TRUE(steps_until([&] { return (SDL_GetWindowFlags(w) & SDL_WINDOW_MAXIMIZED) != 0; }));
    EXPECT_TRUE(steps_until([&] { return ctx_->maximized; }));
    ASSERT_TRUE(click_on("##restore")) << seen();
    EXPECT_TRUE(steps_until([&] { return (SDL_GetWindowFlags(w) & SDL_WINDOW_MAXIMIZED) == 0; }));
    ASSERT_TRUE(click_on("##minimize")) << seen();
    EXPECT_TRUE(steps_until([&] { return (SDL_GetWindowFlags(w) & SDL_WINDOW_MINIMIZED) != 0; }));
}

TEST_F(Main_Window_Xvfb, CloseWithChangesAsksFirstAndSaveThenQuits) {
    qui_sdl::set_unattended(false);  // the dialog box shows and waits
    const std::string path = tmp / "Closing.pyrel";
    app.session.project->path = path;
    edit_project();
    ASSERT_TRUE(steps_until([&] { return state().title == "Closing.pyrel (Edited) - Pyrelith"; })) << seen();
    ASSERT_TRUE(click_on("##close")) << seen();
    ASSERT_TRUE(steps_until([&] { return app.editor.dialog_box.shown; }));
    EXPECT_EQ(app.editor.dialog_box.title, "Save Project");
    EXPECT_EQ(app.editor.dialog_box.message, "The current project has unsaved changes.");
    frames_pass(5);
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

}  // namespace main_window_xvfb_test
}  // namespace
