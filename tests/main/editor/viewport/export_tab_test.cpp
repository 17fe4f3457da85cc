// The viewport's Export tab over the headless frame driver: the playback
// clock against a test clock, the frame commands, the ruler and flipbook
// arithmetic, the fit of the preview, the channel buttons, the choice of the
// Render node with its messages, and whole frames of the tab at sizes and
// frame counts that leave nothing to divide by.

#include "editor/main_window_fixture.hpp"

#include "main/editor/main_window/sections.hpp"
#include "main/editor/viewport/export_frames.hpp"
#include "main/editor/viewport/export_tab.hpp"
#include "main/editor/viewport/export_views.hpp"
#include "main/export/export.hpp"
#include "main/shell/export_host.hpp"
#include "nodes/node_render.hpp"
#include "qam/qam.hpp"
#include "qui/layout.hpp"
#include "qui/renderer/decode.hpp"

#include <cmath>
#include <filesystem>
#include <fstream>

namespace {
namespace export_tab_test {

using namespace pyrelith;
using main_test::Main_Window_Test;

Export_Preview_State fresh_state() {
    Export_Preview_State s{};
    s.fps = 60;
    s.loop = s.skip_frames = true;
    s.channel_mask = 15;
    return s;
}

// ---------------------------------------------------------------- clock

TEST(Export_Playback, ClockFollowsElapsedTimeWithAndWithoutSkipping) {
    struct Case {
        const char* what;
        double fps;
        bool skip, loop;
        int64_t count, start;
        double ui_dt;  // seconds between UI frames
        int calls;
        int64_t frame;
        bool playing;
    };
    const Case cases[] = {
        // A 30 fps UI shows a 60 fps export at half speed without skipping...
        {"half speed", 60, false, true, 100, 0, 1.0 / 30, 9, 8, true},
        // ...and two frames per UI frame with skipping.
        {"skipping", 60, true, true, 100, 0, 1.0 / 30, 9, 16, true},
        // The UI at the export's rate: one frame each.
        {"same rate", 30, true, true, 100, 0, 1.0 / 30, 9, 8, true},
        // Past the end with loop off: frame 0 and stopped.
        {"end without loop", 60, false, false, 10, 9, 1.0 / 60, 2, 0, false},
        // Skipping across the end with loop off keeps counting from 0.
        {"skip across end", 60, true, false, 10, 8, 0.1, 2, 4, false},
        // Looping wraps and goes on.
        {"loop", 60, true, true, 10, 8, 0.1, 2, 4, true},
    };
    for (const Case& c : cases) {
        Export_Preview_State s = fresh_state();
        s.fps = c.fps, s.skip_frames = c.skip, s.loop = c.loop, s.frame = c.start, s.playing = true;
        for (int i = 0; i < c.calls; ++i) {
            const double now = 1000 + i * c.ui_dt;
            export_playback_step(s, now, c.count);
            s.last_time = now;
        }
        EXPECT_EQ(s.frame, c.frame) << c.what;
        EXPECT_EQ(s.playing, c.playing) << c.what;
        EXPECT_GE(s.time_to_next_frame, 0) << c.what;
    }
}

TEST(Export_Playback, LongGapsCostOneStepAndTheTabStartsAfreshWhenShownAgain) {
    // A million seconds at 64 fps is 64,000,000 frames: frame 64e6 mod 7 = 1,
    // reached in one step (a frame-by-frame catch-up would take seconds).
    Export_Preview_State s = fresh_state();
    s.fps = 64, s.playing = true, s.last_time = 1000;
    export_playback_step(s, 1000 + 1e6, 7);
    EXPECT_EQ(s.frame, 1);
    EXPECT_LE(s.time_to_next_frame, 1.0 / 64);
    // Hidden for ten minutes, then shown: the clock does not jump.
    s.frame = 3, s.last_time = 2000;
    release_export_preview_state(s);
    export_playback_step(s, 2600, 100);
    EXPECT_EQ(s.frame, 3);
    // No frames: nothing to advance through.
    s.last_time = 10;
    export_playback_step(s, 20, 0);
    EXPECT_EQ(s.frame, 0);
}

// ---------------------------------------------------------------- ruler, sheet, fit

TEST(Export_Ruler, LabelsTicksAndScrubbing) {
    // 1000 inner pixels at scale 1 over 100 frames: density 10, labels every
    // 10 frames, ticks on even frames.
    const Export_Ruler r = export_ruler(1000, 1, 100);
    ASSERT_TRUE(r.valid);
    EXPECT_DOUBLE_EQ(r.density, 10);
    EXPECT_DOUBLE_EQ(r.step, 1000.0 / 99);
    EXPECT_EQ(r.label_interval, 10);
    EXPECT_TRUE(export_ruler_tick(r.density, 4));
    EXPECT_FALSE(export_ruler_tick(r.density, 5));
    // Label intervals by density (frames over 100 unscaled pixels).
    const std::pair<int64_t, int64_t> intervals[] = {{2000, 500}, {400, 250}, {200, 100}, {120, 40}, {60, 20}, {50, 10}};
    for (auto [count, interval] : intervals) EXPECT_EQ(export_ruler(100, 1, count).label_interval, interval) << count;
    // Ticks by density: 2 -> the fives, 3..6 -> fours and sixes, 13 -> all.
    EXPECT_TRUE(export_ruler_tick(2.5, 15) && !export_ruler_tick(2.5, 14));
    EXPECT_TRUE(export_ruler_tick(5, 16) && !export_ruler_tick(5, 15));
    EXPECT_TRUE(export_ruler_tick(13, 7) && !export_ruler_tick(1.9, 5));
    // Nothing to lay out with fewer than two frames or no width.
    for (auto [w, n] : {std::pair{1000, 0}, {1000, 1}, {0, 50}, {-20, 50}}) EXPECT_FALSE(export_ruler(w, 1, n).valid);
    // Scrubbing: proportional, clamped beyond both ends, nothing without width or frames.
    EXPECT_EQ(export_scrub_frame(600, 100, 1000, 100), 50);
    EXPECT_EQ(export_scrub_frame(-500, 100, 1000, 100), 0);
    EXPECT_EQ(export_scrub_frame(5000, 100, 1000, 100), 99);
    EXPECT_EQ(export_scrub_frame(100, 100, 0, 100), -1);
    EXPECT_EQ(export_scrub_frame(100, 100, -8, 100), -1);
    EXPECT_EQ(export_scrub_frame(100, 100, 1000, 0), -1);
}

TEST(Export_Views, FlipbookCellsAndClicks) {
    // An 8 x 4 sheet drawn 800 x 400: cells of 100 x 100.
    const qui::Rect R{50, 20, 800, 400};
    EXPECT_EQ(export_sheet_hit(R, 8, 4, {60, 130}), 8);  // second row, first cell
    EXPECT_EQ(export_sheet_hit(R, 8, 4, {849, 419}), 31);
    const qui::Rect c = export_sheet_cell(R, 8, 4, 9);
    EXPECT_EQ(c.x, 150);
    EXPECT_EQ(c.y, 120);
    EXPECT_EQ(c.w, 100);
    // A sheet narrower (or lower) than its columns (rows) has no cell to point at.
    EXPECT_EQ(export_sheet_hit({0, 0, 5, 400}, 8, 4, {2, 2}), -1);
    EXPECT_EQ(export_sheet_hit({0, 0, 800, 3}, 8, 4, {2, 2}), -1);
    EXPECT_EQ(export_sheet_hit({0, 0, 0, 0}, 8, 4, {0, 0}), -1);
}

TEST(Export_Views, PreviewFit) {
    struct Case {
        std::array<int32_t, 2> image;
        qui::Rect cell;
        bool fit;
        double multiplier;
        qui::Rect expected;
    };
    const Case cases[] = {
        {{1920, 1080}, {0, 0, 960, 960}, true, 100, {0, 210, 960, 540}},
        {{1920, 1080}, {0, 0, 960, 960}, false, 50, {0, 210, 960, 540}},
        {{1920, 1080}, {0, 0, 960, 960}, false, 100, {0, 210, 960, 540}},
        {{100, 50}, {10, 10, 960, 960}, false, 100, {440, 465, 100, 50}},
        // A tall image in a wide cell fills the height.
        {{100, 400}, {0, 0, 400, 200}, true, 100, {175, 0, 50, 200}},
        // Nothing to show: an empty rect, no division fault.
        {{0, 0}, {0, 0, 300, 300}, true, 100, {150, 150, 0, 0}},
        {{1920, 1080}, {0, 0, 0, 0}, true, 100, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const qui::Rect r = export_fit_rect(c.image, c.cell, c.fit, c.multiplier);
        EXPECT_EQ((std::array{r.x, r.y, r.w, r.h}), (std::array{c.expected.x, c.expected.y, c.expected.w, c.expected.h}))
            << c.image[0] << "x" << c.image[1] << " fit " << c.fit << " x" << c.multiplier;
    }
}

TEST(Export_Views, ChannelButtonsAndTheConversionChannels) {
    // Click on G with all four: only G; again: all four; Ctrl+B then: G and B.
    int32_t m = 15;
    m = export_channel_click(m, 2, false);
    EXPECT_EQ(m, 2);
    EXPECT_EQ(export_channel_click(m, 2, false), 15);
    EXPECT_EQ(export_channel_click(m, 4, true), 6);
    const std::pair<int32_t, std::array<int32_t, 4>> table[] = {
        {15, {0, 1, 2, 3}}, {2, {1, 1, 1, -1}}, {8, {3, 3, 3, -1}}, {3, {0, 1, -1, -1}},
        {0, {-1, -1, -1, -1}}, {6, {-1, 1, 2, -1}}, {9, {0, -1, -1, 3}},
    };
    for (auto [mask, channels] : table) EXPECT_EQ(export_channels_uniform(mask), channels) << mask;
}

TEST(Export_Frames, ReloadKeyFollowsPathAndExportEnd) {
    EXPECT_EQ(export_cache_key("out/f_7.png", 12.5), 0x8778ec7022744a16ull);
    EXPECT_NE(export_cache_key("out/f_7.png", 12.5), export_cache_key("out/f_7.png", 19.0));
    EXPECT_NE(export_cache_key("out/f_7.png", 12.5), export_cache_key("out/f_8.png", 12.5));
    // 16-bit unorm and integer layers have no display path: "Could not load".
    for (qam::Image_Format f : {qam::Image_Format::R_UNORM16, qam::Image_Format::RGBA_UNORM16, qam::Image_Format::R_U8,
                                qam::Image_Format::RGBA_U32})
        EXPECT_FALSE(export_layer_texture_format(f).has_value());
    EXPECT_EQ(export_layer_texture_format(qam::Image_Format::SRGB), pyrelith_simulator::Internal_Texture_Format::RGB8);
    EXPECT_EQ(export_layer_texture_format(qam::Image_Format::RGB_F16), pyrelith_simulator::Internal_Texture_Format::RGB16F);
    // A layer whose bytes do not match its size never reaches the GPU.
    qam::Image_Layer layer;
    std::vector<uint8_t> bytes(9);
    layer.format = qam::Image_Format::R_UNORM8, layer.width = 3, layer.height = 3, layer.data = bytes;
    EXPECT_TRUE(export_layer_usable(layer, 16384));
    layer.height = 4;
    EXPECT_FALSE(export_layer_usable(layer, 16384));
    layer.height = 3;
    EXPECT_FALSE(export_layer_usable(layer, 2));
}

// ---------------------------------------------------------------- in the window

class Export_Tab_Test : public Main_Window_Test {
protected:
    void TearDown() override {
        release_export_preview_state(state);
        Main_Window_Test::TearDown();
    }
    nodes::Node_Render* render(std::string_view label = {}) {
        auto* n = graph::node_cast<nodes::Node_Render>(add("Node_Render"));
        n->on = true;
        n->label = label;
        return n;
    }
    std::string out() { return tmp / "out"; }
    // A Render node whose first file exists.
    nodes::Node_Render* exported(nodes::Export_Image_Mode mode, int64_t frames) {
        nodes::Node_Render* n = render();
        n->directory = out();
        n->filename = "f";
        n->export_mode = mode;
        n->unbounded_num_frames.value = double(frames);
        if (n->rows.empty()) nodes::node_render_add_row(*n, nodes::Capture_Type::Render_All, false);
        n->rows[0]->dst.name = "main";
        nodes::node_render_link_channels(n->rows[0]->src.channels[0], n->rows[0]->dst.channels[0]);
        std::filesystem::create_directories(out());
        std::ofstream(get_export_node_filename(export_session(*app), *n, 0, 0)) << "x";
        return n;
    }
    // Deletes the Render node, when there is one.
    void remove_render_node() {
        graph::Node* old = nullptr;
        for (graph::Node* n : app->session.project->graph->nodes)
            if (graph::node_is<nodes::Node_Render>(n)) old = n;
        if (!old) return;
        std::erase(app->session.project->graph->nodes, old);
        graph::delete_node(old);
    }
    // One frame with only the tab in `area`, its menu bar in the strip above.
    void tab_frame(qui::Rect area) {
        d.frame([&](qui::Context& ctx) {
            qui::push_layout(ctx, area);
            qui::layout(ctx, {0}, {0});
            ui_export_preview(ctx, build_viewport_view(*app), {area.x, area.y - 24, area.w, 20}, state);
            qui::pop_layout(ctx);
        });
    }
    // The node the tab would show, chosen in a frame of its own.
    nodes::Node_Render* choose() {
        nodes::Node_Render* chosen = nullptr;
        d.frame([&](qui::Context& ctx) {
            qui::push_layout(ctx, {0, 40, 1000, 500});
            chosen = ui_export_choose_node(ctx, build_viewport_view(*app));
            qui::pop_layout(ctx);
        });
        return chosen;
    }
    Export_Preview_State state = fresh_state();
};

TEST_F(Export_Tab_Test, NodeChoice) {
    EXPECT_EQ(choose(), nullptr);
    tab_frame({0, 40, 1000, 500});
    nodes::Node_Render* a = render("First");
    graph::Node* camera = add("Node_Camera");
    app->session.project->graph->active_node_id = camera->id;
    EXPECT_EQ(choose(), a);
    nodes::Node_Render* b = render("Second");
    EXPECT_EQ(choose(), nullptr);
    tab_frame({0, 40, 1000, 500});
    app->session.project->graph->active_node_id = b->id;
    EXPECT_EQ(choose(), b);
}

// In the full main window, with the graph editor beside it, a click on a
// node of the choice makes it the active node for good: the tab shows it.
TEST_F(Export_Tab_Test, ChoiceClickedInTheMainWindowSticks) {
    nodes::Node_Render* a = render("First");
    nodes::Node_Render* b = render("Second");
    perform("switch-tab-to-export");
    frame();
    frame();
    graph::Graph_Context& g = *app->session.project->graph;
    EXPECT_EQ(g.active_node_id, 0u);
    // Over the body of the viewport section (the window's top-left quarter
    // in the default layout) until a click on a hovered widget picks a node.
    for (int32_t y = 120; y < 390 && g.active_node_id == 0; y += 4)
        for (int32_t x = 120; x <= 520 && g.active_node_id == 0; x += 40) {
            d.move(x, y);
            frame();
            if (d.ui().hover_id == 0) continue;
            click();
        }
    ASSERT_NE(g.active_node_id, 0u) << "no node of the choice took a click";
    const uint64_t picked = g.active_node_id;
    EXPECT_TRUE(picked == a->id || picked == b->id);
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_EQ(g.active_node_id, picked);
    EXPECT_EQ(app->editor.selected_node_ids, std::vector<uint64_t>{picked});
    EXPECT_EQ(choose(), picked == a->id ? a : b);
}

TEST_F(Export_Tab_Test, WhatIsMissingIsListedInOrder) {
    nodes::Node_Render* n = render();
    const Viewport_View view = build_viewport_view(*app);
    n->directory.clear();
    while (!n->rows.empty()) nodes::node_render_remove_row(*n, n->rows.back().get());
    EXPECT_EQ(export_missing(view, *n),
              (std::vector<std::string>{"Set a directory on the Render node", "Add render pass on Render node"}));
    n->directory = out();
    n->filename = "f";
    n->export_mode = nodes::Export_Image_Mode::Sequence;
    nodes::node_render_add_row(*n, nodes::Capture_Type::Render_All, false);
    n->rows[0]->dst.name = "main";
    for (auto& c : n->rows[0]->dst.channels) nodes::node_render_unlink_all_channels(c);
    EXPECT_EQ(export_missing(view, *n),
              (std::vector<std::string>{"Link source outputs to main inputs on Render node's render passes"}));
    nodes::node_render_link_channels(n->rows[0]->src.channels[1], n->rows[0]->dst.channels[1]);
    EXPECT_EQ(export_missing(view, *n), (std::vector<std::string>{"Click the Export Now button on the Render node"}));
    // Absolute frame numbers: the first file is that of the first frame.
    n->absolute_frames = true;
    n->first_frame.value = 10;
    std::filesystem::create_directories(out());
    std::ofstream(get_export_node_filename(export_session(*app), *n, 0, 0)) << "x";
    EXPECT_FALSE(export_missing(view, *n).empty());
    std::ofstream(get_export_node_filename(export_session(*app), *n, 10, 0)) << "x";
    EXPECT_TRUE(export_missing(view, *n).empty());
    EXPECT_EQ(export_frame_basename(view, *n, 0), "f_10.png");
    tab_frame({0, 40, 1000, 500});
}

TEST_F(Export_Tab_Test, FrameCommands) {
    struct Case {
        const char* command;
        int64_t start;
        bool playing;
        int64_t frame;
        bool playing_after;
    };
    const Case cases[] = {
        {"previous-export-frame", 1, true, 0, false},  {"previous-export-frame", 0, false, 0, false},
        {"previous-export-frame", 5, false, 4, false}, {"next-export-frame", 9, true, 9, false},
        {"next-export-frame", 3, true, 4, false},      {"first-export-frame", 6, true, 0, false},
        {"last-export-frame", 2, true, 9, false},      {"pause", 2, true, 2, false},
        {"pause", 2, false, 2, true},
    };
    for (const Case& c : cases) {
        Export_Preview_State s = fresh_state();
        s.frame = c.start, s.playing = c.playing;
        perform(c.command);
        d.frame([&](qui::Context& ctx) { export_frame_commands(ctx, s, 10); });
        EXPECT_EQ(s.frame, c.frame) << c.command << " at " << c.start;
        EXPECT_EQ(s.playing, c.playing_after) << c.command << " at " << c.start;
    }
    // No frames: next and last leave the frame alone.
    Export_Preview_State s = fresh_state();
    s.playing = true;
    perform("last-export-frame");
    d.frame([&](qui::Context& ctx) { export_frame_commands(ctx, s, 0); });
    EXPECT_EQ(s.frame, 0);
    EXPECT_TRUE(s.playing);
}

// Whole frames of the tab where a frame count, a bar or a sheet leaves
// nothing to divide by: each is clicked and dragged over, and the frame
// stays within the export's frames.
TEST_F(Export_Tab_Test, NothingToDivideByIsNoFault) {
    struct Case {
        const char* what;
        nodes::Export_Image_Mode mode;
        int64_t frames;        // sequence length
        std::array<double, 2> grid;  // flipbook columns, rows
        double sheet_width;
        qui::Rect area;
    };
    using M = nodes::Export_Image_Mode;
    const Case cases[] = {
        {"no frames", M::Sequence, 0, {1, 1}, 64, {0, 40, 1000, 500}},
        {"one frame", M::Sequence, 1, {1, 1}, 64, {0, 40, 1000, 500}},
        {"negative count", M::Sequence, -3, {1, 1}, 64, {0, 40, 1000, 500}},
        // The ruler's inner strip is 4 px or less (here negative).
        {"4 px bar", M::Sequence, 30, {1, 1}, 64, {0, 40, 4 + 126 + 51 + 46 + 56 + 30, 300}},
        {"narrow window", M::Sequence, 30, {1, 1}, 64, {0, 40, 20, 300}},
        {"sheet narrower than its columns", M::Flipbook, 0, {64, 2}, 16, {0, 40, 1000, 500}},
        {"empty flipbook", M::Flipbook, 0, {0, 0}, 0, {0, 40, 1000, 500}},
    };
    for (const Case& c : cases) {
        remove_render_node();
        nodes::Node_Render* n = exported(c.mode, c.frames);
        n->sizes.flipbook_col_row = {graph::Integer{c.grid[0]}, graph::Integer{c.grid[1]}};
        n->sizes.flipbook_size = {graph::Integer{c.sheet_width}, graph::Integer{c.sheet_width / 2}};
        n->sizes.sprite_size = {graph::Integer{64}, graph::Integer{32}};
        n->cached_sizes = {};
        n->scale_to_fit = false;
        n->display_scale_multiplier = 100;
        // A handle that stands for a loaded file (there is no GPU here), so
        // the views are laid out.
        state = fresh_state();
        state.request = qam::read_file(app->services.assets, tmp / "none.png", "PNG", 2);
        state.cache_key = ~uint64_t(0);
        state.playing = true;
        for (int32_t y = c.area.y; y < c.area.y + c.area.h; y += 37)
            for (int32_t x = c.area.x; x < c.area.x + c.area.w; x += 41) {
                d.move(x, y);
                d.press();
                d.advance(0.02);
                tab_frame(c.area);
                d.move(x + 3, y + 1);
                tab_frame(c.area);
                d.release();
                tab_frame(c.area);
            }
        const int64_t count = export_frame_count(*n);
        EXPECT_GE(state.frame, 0) << c.what;
        EXPECT_LE(state.frame, std::max<int64_t>(count - 1, 0)) << c.what;
        qam::dispose(state.request);
        state.request = nullptr;
    }
}

// A sheet of a million rows, columns or cells (a crafted or stored grid)
// costs what the preview can show: frame numbers only in cells wide and
// tall enough to hold one, so the drawing is bounded by the preview's area.
TEST_F(Export_Tab_Test, HugeSheetsNumberOnlyCellsThatShowANumber) {
    const qui::Rect area{0, 40, 1200, 600};
    for (const std::array<double, 2> grid :
         {std::array<double, 2>{1, 1e6}, std::array<double, 2>{1e6, 1}, std::array<double, 2>{1000, 1000}}) {
        SCOPED_TRACE(grid[0]);
        SCOPED_TRACE(grid[1]);
        remove_render_node();
        nodes::Node_Render* n = exported(nodes::Export_Image_Mode::Flipbook, 1000000);
        n->sizes.flipbook_col_row = {graph::Integer{grid[0]}, graph::Integer{grid[1]}};
        n->sizes.flipbook_size = {graph::Integer{2048}, graph::Integer{2048}};
        n->cached_sizes = {};
        n->scale_to_fit = true;
        state = fresh_state();
        state.request = qam::read_file(app->services.assets, tmp / "none.png", "PNG", 2);
        state.cache_key = ~uint64_t(0);
        tab_frame(area);
        tab_frame(area);
        EXPECT_LT(qui_renderer::decode_draw_list(d.ui().draw_list()).size(), 5000u);
        qam::dispose(state.request);
        state.request = nullptr;
    }
}

TEST_F(Export_Tab_Test, FlipbookClickAndRulerDrag) {
    nodes::Node_Render* n = exported(nodes::Export_Image_Mode::Flipbook, 0);
    n->sizes.flipbook_col_row = {graph::Integer{8}, graph::Integer{4}};
    n->sizes.flipbook_size = {graph::Integer{800}, graph::Integer{400}};
    n->cached_sizes = {};
    n->scale_to_fit = true;
    state.request = qam::read_file(app->services.assets, tmp / "none.png", "PNG", 2);
    const qui::Rect area{0, 40, 1200, 600};
    tab_frame(area);
    EXPECT_EQ(export_frame_count(*n), 32);
    // Find the drawn frame numbers' cells: the label "8" starts the second row.
    // Clicking well inside the second row's first cell, whatever the split:
    // the sheet is fitted to the left half, so its rect starts at the half's
    // left edge; cells are a quarter of the sheet's height.
    d.move(30, 0);
    tab_frame(area);
    // Locate the sheet from the drawn borders of the current cell (frame 0).
    std::optional<qui_renderer::Decoded_Primitive> cell0;
    for (const auto& p : qui_renderer::decode_draw_list(d.ui().draw_list()))
        if (p.kind == qui_renderer::Prim_Kind::Rect && p.size.x > 20 && p.size.x < 200 && p.position.y > 40 &&
            !cell0)
            cell0 = p;
    ASSERT_TRUE(cell0);
    const int32_t cw = int32_t(cell0->size.x), ch = int32_t(cell0->size.y);
    d.move(int32_t(cell0->position.x) + cw / 2, int32_t(cell0->position.y) + ch + ch / 2);
    tab_frame(area);
    d.press();
    tab_frame(area);
    d.release();
    tab_frame(area);
    EXPECT_EQ(state.frame, 8);
    EXPECT_EQ(state.channel_mask, 15);

    // A drag on the ruler while playing pauses, follows the pointer and
    // resumes on release.
    n->export_mode = nodes::Export_Image_Mode::Sequence;
    n->unbounded_num_frames.value = 100;
    std::ofstream(get_export_node_filename(export_session(*app), *n, 0, 0)) << "x";
    state.playing = true;
    const int32_t bar_y = area.y + area.h - 25;
    d.move(700, bar_y);
    tab_frame(area);
    d.press();
    tab_frame(area);
    EXPECT_FALSE(state.playing);
    EXPECT_TRUE(state.resume_after_scrub);
    d.move(5000, bar_y);
    tab_frame(area);
    EXPECT_EQ(state.frame, 99);
    d.release();
    tab_frame(area);
    tab_frame(area);
    EXPECT_TRUE(state.playing);
    EXPECT_FALSE(state.resume_after_scrub);
}

}  // namespace export_tab_test
}  // namespace
