// The Project Settings window on a real X server (Xvfb, openbox) with the GL
// backend on llvmpipe, drawn by the shell's frame procedure: opened through
// its command, the General page with tags, the Renderer page with its
// title-bar search and the Thumbnail page with an imported picture are left
// as screenshots in the test artefact folder.
// Skipped when Xvfb or openbox is missing.

#include "main/editor/editor_panels.hpp"
#include "main/editor/main_window/ui_main.hpp"
#include "editor/window_xvfb_fixture.hpp"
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
namespace project_settings_xvfb_test {

using namespace std::chrono_literals;

class Project_Settings_Xvfb : public main_test::Window_Xvfb {
protected:
    Project_Settings_Xvfb() { with_template_ = true; }
    qui::Window* settings_window() {
        auto it = ctx_->ui->window_state.find(qui::hash_label("Project Settings", qui::fnv1a64_offset_basis));
        return it == ctx_->ui->window_state.end() ? nullptr : it->second;
    }

};

TEST_F(Project_Settings_Xvfb, GeneralRendererAndThumbnailPages) {
    pyrelith::project_add_tag(*app.session.project, "campfire");
    pyrelith::project_add_tag(*app.session.project, "smoke");
    pyrelith::project_add_tag(*app.session.project, "slow-motion");
    app.session.project->saved_by_version = "1.1.2";
    qui::perform_shortcut(*ctx_->ui, "open-project-settings");
    // Open, and placed: drawn at the same place in two frames.
    ASSERT_TRUE(wait_still([](const main_test::Frame_State& s) { return s.window("Project Settings"); })) << seen();
    qui::Window* w = settings_window();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->open);
    EXPECT_FALSE(xvfb_->screenshot("project_settings_general").empty());

    // The Renderer page, chosen through the page list's kept selection.
    const uint64_t list = qui::hash_label("#sections", qui::hash_label("Project Settings", qui::fnv1a64_offset_basis));
    qui::set_state(*ctx_->ui, list, qui::Basic::of_i64(pyrelith::project_settings_renderer));
    frames_pass(2);
    app.editor.panels->project_settings.search_text = "show";
    frames_pass(2);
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
    pyrelith::import_thumbnail_file(pyrelith::build_project_settings_view(app), png);
    qui::set_state(*ctx_->ui, list, qui::Basic::of_i64(pyrelith::project_settings_thumbnail));
    ASSERT_TRUE(steps_until([&] { return app.editor.panels->project_settings.thumbnail.ready; }));
    frames_pass(2);
    EXPECT_FALSE(xvfb_->screenshot("project_settings_thumbnail").empty());
}

}  // namespace project_settings_xvfb_test
}  // namespace
