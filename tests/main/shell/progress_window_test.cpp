// The figures of the export progress window, computed without a window: the
// title's percentage, the bar, the remaining time and where the preview image
// goes; and the window itself on the toolkit's null renderer.

#include "main/shell/progress_window.hpp"

#include "editor/main_window_fixture.hpp"
#include "frame_driver.hpp"
#include "shell_fixture.hpp"

#include "graph/context.hpp"
#include "main/project/project.hpp"
#include "main/editor/graph_editor/graph_editor.hpp"
#include "main/shell/frame.hpp"
#include "main/shell/project_ops.hpp"
#include "main/export/export_state.hpp"
#include "qui/test_state.hpp"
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
        std::optional<int64_t> remaining;  // none before the first frame: nothing to estimate from
    };
    const Case cases[] = {
        {0, 0, 5, std::nullopt, "Exporting 0%... ###Exporting...", 0, std::nullopt},
        {0, 24, 5, std::nullopt, "Exporting 0%... ###Exporting...", 0, std::nullopt},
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
    // No estimate is shown before there is one; "0 seconds" only at the end.
    EXPECT_EQ(export_remaining_text(std::nullopt), "Estimating the time remaining...");
    EXPECT_EQ(export_remaining_text(0), "Estimated Time Remaining: 0 seconds");
    EXPECT_EQ(export_remaining_text(125), "Estimated Time Remaining: 2 minutes 5 seconds");
    // Frames whose files are written; those captured beyond them apart.
    EXPECT_EQ(export_node_progress_text(3, 3, 24), "3 of 24 frames written");
    EXPECT_EQ(export_node_progress_text(0, 3, 24), "0 of 24 frames written, 3 captured");
    EXPECT_EQ(export_node_progress_text(0, 0, 1), "0 of 1 frame written");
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
    // A Particles Export node beside it (listed by id only) is shown as a row,
    // and so is a VDB Export node that already has all its frames.
    state.render_nodes = {&render};
    for (const std::vector<uint64_t>& ids : {std::vector<uint64_t>{1, 2}, std::vector<uint64_t>{1, 3}}) {
        state.node_ids = ids;
        EXPECT_FALSE(export_preview_shown(state)) << ids[1];
    }
    state.node_ids = {1};
    EXPECT_TRUE(export_preview_shown(state));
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

namespace {
namespace progress_window_test {

// The window drawn by the shell's frame procedure over the whole editor,
// while a (pretended) export runs: in frames nested in the simulation step as
// in top-level ones, modal, so the editor takes neither the pointer nor the
// keys; its Cancel taken inside the step ends the export once the step is
// over.
class ExportProgressWindowModal : public main_test::Main_Window_Test {
protected:
    void SetUp() override {
        Main_Window_Test::SetUp();
        d.ui().test_state = &recorded;
        render = make<nodes::Node_Render>();
        for (int i = 0; i < 2; ++i) shell_frame();
        // Selected before the export starts, for the keys that would take it.
        ASSERT_NO_FATAL_FAILURE(select_render_node());
        Export_State& state = app->export_session.state;
        state.running = true;
        state.render_nodes = {render};
        state.node_ids = {render->id};
        state.frames_done = 1;
        state.frames_total = 4;
    }
    void TearDown() override {
        d.ui().test_state = nullptr;
        Main_Window_Test::TearDown();
    }
    // One pass of the toolkit with the shell's frame procedure; `nested`
    // as when the simulation step runs it.
    void shell_frame(bool nested = false) {
        d.ui().nested_frame = nested;
        app->export_session.state.stepping = nested;
        d.frame([&](qui::Context&) { pyrelith::run_frame(*app); });
        d.ui().nested_frame = false;
        app->export_session.state.stepping = false;
    }
    // The progress window drawn by the last frame, and its Cancel button.
    const qui::Test_State::Window* progress() const {
        for (const qui::Test_State::Window& w : recorded.windows)
            if (const auto it = recorded.labels.find(w.id); it != recorded.labels.end() && it->second.starts_with("Exporting"))
                return &w;
        return nullptr;
    }
    std::optional<std::array<int32_t, 2>> cancel_centre() const {
        const qui::Test_State::Window* w = progress();
        if (!w) return std::nullopt;
        for (const qui::Test_State::Widget& b : recorded.widgets)
            if (const auto it = recorded.labels.find(b.id);
                b.window == w->id && it != recorded.labels.end() && it->second == "Cancel")
                return std::array<int32_t, 2>{b.rect.x + b.rect.w / 2, b.rect.y + b.rect.h / 2};
        return std::nullopt;
    }
    // Whether the pointer along the title strip finds the menu title `label`.
    bool title_hovered(std::string_view label) {
        for (int32_t x = 0; x < 700; x += 6) {
            d.move(x, 19);
            shell_frame();
            if (app->editor.panels->main_window.menu_bar.hovered == label) return true;
        }
        return false;
    }
    // The Render node, the graph's one node, selected in the graph, which
    // has the keys (the command performed as a menu would).
    void select_render_node() {
        qui_graph_graph::Graph_Editor_State* graph = app->editor.panels->graph_section.editor;
        ASSERT_NE(graph, nullptr);
        d.ui().io.shortcuts.active_panel = graph->canvas_panel;
        perform("select-all");
        shell_frame();
        ASSERT_EQ(graph->selection.selected.size(), 1u);
    }
    // Each stroke reaches the top-level frame after a nested one, where
    // most frames of an export are drawn.
    void strokes(std::initializer_list<std::pair<bool, qui::Key>> keys) {
        for (const auto& [ctrl, key] : keys) {
            shell_frame(true);
            if (ctrl) d.key_down(qui::Key::Left_Ctrl);
            d.tap(key);
            if (ctrl) d.key_up(qui::Key::Left_Ctrl);
            shell_frame();
            shell_frame();
        }
    }

    qui::Test_State recorded;
    nodes::Node_Render* render = nullptr;
};

TEST_F(ExportProgressWindowModal, KeepsTheEditorsInputAndCancelWaitsForTheStep) {
    for (int i = 0; i < 3; ++i) shell_frame();
    for (const bool nested : {true, false}) {
        shell_frame(nested);
        ASSERT_NE(progress(), nullptr) << (nested ? "a nested frame" : "a top-level frame");
        EXPECT_TRUE(progress()->modal);
    }
    // The File menu's title under the pointer takes no hover.
    EXPECT_FALSE(title_hovered("File")) << "the editor took the pointer";

    // Keys that would delete or cut the selected Render node, undo, or make
    // or open a project perform nothing: the graph, the project and the
    // export stay.
    const pyrelith::Project* project = app->session.project.get();
    const size_t nodes = app->session.project->graph->nodes.size();
    ASSERT_EQ(app->editor.panels->graph_section.editor->selection.selected.size(), 1u);
    struct Stroke {
        bool ctrl;
        qui::Key key;
        const char* command;
        const char* refusal;
    };
    for (const Stroke& k : {Stroke{false, qui::Key::Delete, "delete", "Delete is not possible while exporting"},
                            Stroke{true, qui::Key::X, "cut", "Cut is not possible while exporting"},
                            Stroke{true, qui::Key::Z, "undo", "Undo is not possible while exporting"},
                            Stroke{true, qui::Key::N, "project-new", "New Project is not possible while exporting"},
                            Stroke{true, qui::Key::O, "project-open", "Open Project is not possible while exporting"}}) {
        app->editor.export_refusal.clear();
        strokes({{k.ctrl, k.key}});
        EXPECT_FALSE(pending(k.command)) << k.command;
        EXPECT_EQ(app->editor.export_refusal, k.refusal);
        bool shown = false;
        for (const qui::Test_State::Text& t : recorded.texts) shown = shown || t.whole == k.refusal;
        EXPECT_TRUE(shown) << "the window says " << k.refusal;
    }
    EXPECT_EQ(app->session.project.get(), project);
    EXPECT_EQ(app->session.project->graph->nodes.size(), nodes);
    EXPECT_TRUE(app->export_session.state.running);
    // A save frees nothing: Ctrl+S saves (an untitled project asks where).
    main_test::chooser_script = {};
    strokes({{true, qui::Key::S}});
    EXPECT_EQ(main_test::chooser_script.titles.size(), 1u) << "Ctrl+S did not save";
    EXPECT_TRUE(app->export_session.state.running);

    // Cancel clicked in a frame nested in the step: the export takes no
    // further frame, and ends with the step.
    shell_frame(true);
    const std::optional<std::array<int32_t, 2>> cancel = cancel_centre();
    ASSERT_TRUE(cancel);
    d.move((*cancel)[0], (*cancel)[1]);
    shell_frame(true);
    d.click();
    shell_frame(true);
    EXPECT_TRUE(app->export_session.state.running) << "ended inside the step";
    EXPECT_TRUE(app->export_session.state.cancel_requested);
    shell_frame(true);
    EXPECT_EQ(app->session.outside_step_queue.size(), 1u) << "one end, however often it is asked";
    shell_frame();
    EXPECT_FALSE(app->export_session.state.running);
    EXPECT_EQ(app->export_session.cancels, 1);
    shell_frame();
    EXPECT_EQ(progress(), nullptr);
    // The editor takes the pointer and the keys again.
    EXPECT_TRUE(title_hovered("File"));
    ASSERT_NO_FATAL_FAILURE(select_render_node());
    strokes({{false, qui::Key::Delete}});
    EXPECT_EQ(app->session.project->graph->nodes.size(), nodes - 1) << "Delete, once nothing holds the node";
}

}  // namespace progress_window_test
}  // namespace
