// The Render tab in the editor's own window and frame loop under Xvfb, in a
// child copy of this test program: the example project at 16³ playing, the
// viewport showing the Render tab with the preview fitted to it, the crop
// frame over it and the settings column beside it. The screenshot is left
// in the test artefact folder. Skipped when Xvfb or ImageMagick is missing.

#include "graph/context.hpp"
#include "main/editor/viewport/render_tab.hpp"
#include "main/project/project.hpp"
#include "main/shell/app.hpp"
#include "main/shell/frame.hpp"
#include "main/shell/frame_loop.hpp"
#include "main/shell/lifecycle.hpp"
#include "main/shell/project_ops.hpp"
#include "main/shell/shortcuts.hpp"
#include "main/shell/post_frame.hpp"
#include "main/shell/viewport.hpp"
#include "main/shell/window.hpp"
#include "nodes/node_camera.hpp"
#include "nodes/node_render.hpp"
#include "pyrelith_simulator/gpu/context.hpp"
#include "qui/sdl/step.hpp"
#include "qui/shortcuts.hpp"
#include "qui/session/session.hpp"
#include "support/child.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"

#include <SDL2/SDL.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

namespace {
namespace render_tab_xvfb_test {

// The whole screen: the window fills most of it.
void screenshot(const std::string& name) {
    const char* display = std::getenv("DISPLAY");
    std::vector<std::string> argv{"/usr/bin/import", "-display", display ? display : "", "-window", "root",
                                  pyr_test::artifact_dir() + "/" + name + ".png"};
    pyr_test::run_program(argv, {}, pyr_test::artifact_dir() + "/" + name + ".log");
}

TEST(RenderTabXvfbChild, DISABLED_ExamplePlayingInTheRenderTab) {
    const char* path = std::getenv("PYR_RENDER_TAB_PROJECT");
    ASSERT_TRUE(path);
    pyrelith::App& app = pyrelith::app;
    pyrelith::start(app);
    ASSERT_EQ(pyrelith::start_window(app, {pyrelith::Display_Kind::Display, true}), pyrelith::Window_Opened::Yes);
    qui_session::Context* session = app.gpu.window_ctx->ui->session_ctx;
    // The shell's own frame procedures, simulator and viewport image.
    app.gpu.window_ctx->frame_proc = pyrelith::frame;
    app.gpu.window_ctx->post_frame_proc = pyrelith::post_frame;
    app.gpu.window_ctx->wants_update = pyrelith::wants_update;
    app.gpu.window_ctx->user_data = &app;
    pyrelith::init_shortcuts(*app.gpu.window_ctx->ui);
    app.gpu.simulator = std::make_unique<pyrelith_simulator::Context>();
    pyrelith_simulator::init_context(*app.gpu.simulator, nullptr, {}, &app.services.files, &app.services.assets);
    pyrelith::create_viewport_objects(app, pyrelith::viewport_target_size(pyrelith::display_mode_sizes()));
    ASSERT_TRUE(pyrelith::open_project_internal(app, path));
    app.editor.show_home_screen = false;
    app.editor.show_guided_tours = false;
    pyrelith::Project& project = *app.session.project;
    auto* render = graph::node_cast<nodes::Node_Render>(pyrelith::get_current_render_node(project));
    ASSERT_TRUE(render);
    auto* camera = graph::find_first_node_recursive<nodes::Node_Camera>(render);
    ASSERT_TRUE(camera);
    camera->display_resolution = {graph::Integer{480}, graph::Integer{270}};
    camera->scale_to_fit = true;
    qui::perform_shortcut(*app.gpu.window_ctx->ui, "switch-tab-to-render");
    project.playing = true;
    // Enough frames for the smoke to rise into the preview.
    app.loop.quit_after_frames = 20;
    pyrelith::run_frame_loop(app);

    int wx = 0, wy = 0;
    SDL_GetWindowPosition(static_cast<SDL_Window*>(app.gpu.window_ctx->window), &wx, &wy);
    screenshot("viewport_render_tab");
    // The tab published the fitted 16:9 preview and the simulator drew it.
    EXPECT_NE(app.editor.viewport_widget_id, 0u);
    const qui::Rect image = app.editor.viewport_rect;
    ASSERT_GT(image.w, 100);
    EXPECT_NEAR(double(image.w) / image.h, 480.0 / 270.0, 0.02);
    EXPECT_EQ(camera->display_resolution.width.value, 480);
    EXPECT_EQ(camera->display_resolution.height.value, 270);

    // A rendered scene, not a flat or black rectangle: sky, ground and smoke
    // in many shades.
    const std::optional<std::vector<uint8_t>> shown =
        qui_session::screenshot(*session, {wx + image.x, wy + image.y}, {image.w, image.h});
    ASSERT_TRUE(shown);
    std::set<uint32_t> shades;
    int64_t sum = 0;
    for (size_t i = 0; i + 3 < shown->size(); i += 4) {
        shades.insert(uint32_t((*shown)[i]) << 16 | uint32_t((*shown)[i + 1]) << 8 | (*shown)[i + 2]);
        sum += (*shown)[i] + (*shown)[i + 1] + (*shown)[i + 2];
    }
    EXPECT_GT(shades.size(), 100u);
    EXPECT_GT(sum / int64_t(shown->size() / 4 * 3), 20) << "the preview is almost black";
    pyrelith::shut_down(app);
}

TEST(RenderTabXvfb, ExamplePlayingInTheRenderTab) {
    if (!pyr_test::on_path("Xvfb") || !pyr_test::on_path("import"))
        GTEST_SKIP() << "needs Xvfb and ImageMagick: the Render tab screenshot is skipped";
    pyr_test::Xvfb x("1280x800x24");
    ASSERT_TRUE(x.ok()) << x.error();
    pyr_test::Temp_Dir tmp;
    const std::string project = tmp / "example.pyrel";
    const pyr_test::Child_Result made =
        pyr_test::run_program({PYRELITH_MAKE_EXAMPLE, project, "16", "24", "480", "270"}, {}, tmp / "make.txt");
    ASSERT_EQ(made.status, 0) << made.output;
    std::vector<std::string> env{"XDG_DATA_HOME=" + tmp.str(), "PYRELITH_UNATTENDED=1", "LIBGL_ALWAYS_SOFTWARE=1",
                                 "DISPLAY=" + x.display(), "XDG_SESSION_TYPE=x11",
                                 "PYR_TEST_ARTIFACTS=" + pyr_test::artifact_dir(), "PYR_RENDER_TAB_PROJECT=" + project,
                                 "LP_NUM_THREADS=2"};
    for (std::string& e : pyr_test::inherited_environment(true)) env.push_back(std::move(e));
    const pyr_test::Child_Result r =
        pyr_test::run_self("RenderTabXvfbChild.DISABLED_ExamplePlayingInTheRenderTab", env, tmp / "out");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
}

}  // namespace render_tab_xvfb_test
}  // namespace
