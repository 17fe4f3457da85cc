// The figures of the export progress window, computed without a window: the
// title's percentage, the bar, the remaining time and where the preview image
// goes; and the window itself on the toolkit's null renderer.

#include "main/shell/progress_window.hpp"

#include "frame_driver.hpp"
#include "shell_fixture.hpp"

#include "graph/context.hpp"
#include "main/project/project.hpp"
#include "main/shell/project_ops.hpp"
#include "main/export/export_state.hpp"
#include "nodes/node_export.hpp"
#include "nodes/node_render.hpp"
#include "pyrelith_simulator/gpu/texture.hpp"

#include <gtest/gtest.h>

namespace {
namespace progress_window_test {

using namespace pyrelith;

TEST(ExportProgressWindow, TitleBarAndRemainingTime) {
    struct Case {
        int64_t exported, total;
        double elapsed;
        std::optional<Variation_Progress> variation;
        std::string title;
        int32_t bar;  // of 300 pixels
        int64_t remaining;
    };
    const Case cases[] = {
        {0, 0, 5, std::nullopt, "Exporting 0%... ###Exporting...", 0, 0},
        {0, 24, 5, std::nullopt, "Exporting 0%... ###Exporting...", 0, 0},
        {5, 10, 10, std::nullopt, "Exporting 50%... ###Exporting...", 150, 10},
        {996, 1000, 1000, std::nullopt, "Exporting 99%... ###Exporting...", 298, 4},
        {9, 10, 1, std::nullopt, "Exporting 90%... ###Exporting...", 270, 0},  // 0.11 s: below a second
        {10, 10, 30, std::nullopt, "Exporting 100%... ###Exporting...", 300, 0},
        {1, 4, 2.5, Variation_Progress{1, 8}, "Exporting 25% (Variation 2 of 8)... ###Exporting...", 75, 7},
    };
    for (const Case& c : cases) {
        const double q = export_progress_ratio(c.exported, c.total);
        EXPECT_EQ(export_progress_title(q, c.variation), c.title) << c.exported << "/" << c.total;
        EXPECT_EQ(export_progress_bar_width(q, 300), c.bar) << c.exported << "/" << c.total;
        EXPECT_EQ(export_seconds_remaining(c.exported, c.total, c.elapsed), c.remaining) << c.exported << "/" << c.total;
    }
}

TEST(ExportProgressWindow, PreviewKeepsTheImageAspectInTheCell) {
    const Preview_Rect cell{10, 20, 360, 360};
    struct Case {
        std::array<int32_t, 2> image;
        Preview_Rect fit;
    };
    const Case cases[] = {
        {{1920, 1080}, {10, 20 + 79, 360, 202}},  // wide: full width, letterboxed
        {{1080, 1920}, {10 + 79, 20, 202, 360}},  // tall: full height
        {{64, 64}, cell},
        {{0, 0}, cell},  // no size: the whole cell
    };
    for (const Case& c : cases) EXPECT_EQ(fit_export_preview(c.image, cell), c.fit) << c.image[0] << "x" << c.image[1];

    nodes::Node_Render n{};
    n.export_mode = nodes::Export_Image_Mode::Sequence;
    n.sizes.sprite_size = {graph::Integer{64}, graph::Integer{48}};
    EXPECT_EQ(export_preview_image_size(n), (std::array<int32_t, 2>{64, 48}));
    n.export_mode = nodes::Export_Image_Mode::Flipbook;
    n.sizes.flipbook_size = {graph::Integer{1000}, graph::Integer{60}};
    n.sizes.flipbook_col_row = {graph::Integer{3}, graph::Integer{0}};  // no rows counts as one
    EXPECT_EQ(export_preview_image_size(n), (std::array<int32_t, 2>{333, 60}));
}

// The preview needs one Render node alone and a captured image.
TEST(ExportProgressWindow, PreviewOnlyForOneRenderNodeWithAnImage) {
    nodes::Node_Render render{};
    nodes::Node_Export_VDB vdb{};
    Export_State state;
    state.render_nodes = {&render};
    EXPECT_FALSE(export_preview_shown(state)) << "no image yet";
    state.preview_chain = std::make_unique<pyrelith_simulator::Texture_Swap_Chain>();
    EXPECT_FALSE(export_preview_shown(state));
    state.preview_chain->current_handle = 7;
    EXPECT_TRUE(export_preview_shown(state));
    state.vdb_nodes = {&vdb};
    EXPECT_FALSE(export_preview_shown(state));
    state.vdb_nodes.clear();
    state.render_nodes.push_back(&render);
    EXPECT_FALSE(export_preview_shown(state));
}

}  // namespace progress_window_test
}  // namespace

namespace {
namespace progress_window_test {

// The window drawn by the toolkit on the null renderer: "Pause" stops the
// project playing, "Cancel" ends the export and counts as a cancel.
class ExportProgressWindowDrawn : public main_test::Shell_Test {};

TEST_F(ExportProgressWindowDrawn, PauseAndCancel) {
    qui_test::Frame_Driver driver(1200, 800);
    app->gpu.window_ctx = &driver.sdl;
    new_project_internal(*app, false);
    app->session.project->playing = true;
    nodes::Node_Render* render = graph::new_node<nodes::Node_Render>(app->services.registry);
    graph::add_node_without_selecting(*app->session.project->graph, render);
    app->export_session.state.running = true;
    app->export_session.state.render_nodes = {render};
    app->export_session.state.frames_done = 1;
    app->export_session.state.frames_total = 4;
    qui::Rect pause{};
    const auto draw = [&](qui::Context& ui) {
        export_progress_window(*app);
        pause = ui.last_rect;
    };
    // The window sizes itself to its content, then stands centred.
    for (int i = 0; i < 3; ++i) driver.frame(draw);
    ASSERT_GT(pause.w, 0);
    const auto click = [&](int32_t x, int32_t y) {
        driver.move(x, y);
        driver.frame(draw);
        driver.click();
        driver.frame(draw);
        driver.frame(draw);
    };
    click(pause.x + pause.w / 2, pause.y + pause.h / 2);
    EXPECT_FALSE(app->session.project->playing) << "Pause";
    EXPECT_TRUE(app->export_session.state.running);

    // "Cancel" is the column left of it: 110 pixels and 16 of spacing.
    click(pause.x - 16 - 55, pause.y + pause.h / 2);
    EXPECT_FALSE(app->export_session.state.running) << "Cancel";
    EXPECT_EQ(app->export_session.cancels, 1);
    app->gpu.window_ctx = &window;
    app->session.project.reset();
}

}  // namespace progress_window_test
}  // namespace
