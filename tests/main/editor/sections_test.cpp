// The Timeline, Node Graph and Viewport sections inside the main window with
// their real panels, over headless frames: the header buttons and what they
// do in the panel below, fullscreen and back, the tour anchors, the graph
// section's current nodes and the actions it carries out, the viewport's
// tab row and the screen-recording size boxes.

#include "drawn_text.hpp"
#include "main_window_fixture.hpp"

#include "curve/curve.hpp"
#include "graph/automation.hpp"
#include "graph/modulation.hpp"
#include "main/editor/graph_editor/graph_section.hpp"
#include "main/editor/graph_editor/node_look.hpp"
#include "main/editor/main_window/panel_layout.hpp"
#include "main/editor/main_window/sections.hpp"
#include "main/editor/preferences/ui_preferences.hpp"
#include "main/example/example_graph.hpp"
#include "main/editor/editor_panels.hpp"
#include "main/shell/app.hpp"
#include "nodes/graph_error.hpp"
#include "nodes/node_camera.hpp"
#include "nodes/node_export.hpp"
#include "nodes/node_render.hpp"
#include "nodes/node_simulation.hpp"
#include "pyrelith_simulator/gpu/context.hpp"
#include "qui/shortcuts.hpp"
#include "qui/test_state.hpp"

#include <algorithm>

#include <cmath>
#include <cstring>
#include <map>
#include <set>

namespace {
namespace sections_test {

namespace pt = qui_panel_tree;
using pyrelith::Fullscreen_Panel;
using qui::Key;

class Sections : public main_test::Main_Window_Test {
protected:
    // The whole editor area: where a fullscreen section goes.
    qui::Rect area() {
        qui::Rect a = section("viewport");
        for (std::string_view name : pyrelith::section_names) {
            const qui::Rect r = section(name);
            const int32_t x1 = std::max(a.x + a.w, r.x + r.w), y1 = std::max(a.y + a.h, r.y + r.h);
            a.x = std::min(a.x, r.x), a.y = std::min(a.y, r.y);
            a.w = x1 - a.x, a.h = y1 - a.y;
        }
        return a;
    }
    int32_t px(double v) { return std::max(1, int32_t(std::lround(v * d.ui().style.scale))); }
    // The centre of icon button `i` of the `n` a header in `cell` ends with
    // (20 pixels each, then a 4-pixel margin at the right edge).
    std::array<int32_t, 2> header_button(qui::Rect cell, int n, int i) {
        const int32_t right = cell.x + cell.w - px(4);
        return {right - (n - i) * px(20) + px(10), cell.y + px(12)};
    }
    void click_at(std::array<int32_t, 2> p) {
        d.move(p[0], p[1]);
        frame();
        click();
    }
    void TearDown() override {
        if (app) app->gpu.simulator.reset();
        Main_Window_Test::TearDown();
    }
    // A graph that simulates and renders, so that the Scene and Render tabs
    // show their images rather than the list of steps to take.
    pyrelith::example::Example_Nodes use_example() {
        app->gpu.simulator = std::make_unique<pyrelith_simulator::Context>();
        app->preferences.show_viewport_stats = false;
        pyrelith::example::Graph_Builder b{app->services.registry, graph()};
        const pyrelith::example::Example_Nodes ex = pyrelith::example::build_example_graph(b, {16, 4, 32, 24, 1});
        EXPECT_TRUE(b.ok);
        return ex;
    }
    pyrelith::Project& project() { return *app->session.project; }
    graph::Graph_Context& graph() { return *app->session.project->graph; }

    // The first parameter of `n` holding one f64.
    static int64_t scalar_parameter(const graph::Node& n) {
        for (int64_t i = 0; i < n.info->parameter_count; ++i) {
            const graph::Parameter_Info& p = n.info->parameters[size_t(i)];
            if (p.kind == graph::Value_Kind::F64 && !p.no_override) return i;
        }
        return -1;
    }
    static double read_f64(const graph::Node& n, int64_t index) {
        double v = 0;
        std::memcpy(&v, reinterpret_cast<const char*>(&n) + n.info->parameters[size_t(index)].offset, sizeof v);
        return v;
    }
};

// ---------------------------------------------------------------- timeline

TEST_F(Sections, TimelineButtonsActOnTheTimelineInTheSameFrame) {
    pyrelith::Timeline_Context& tc = app->editor.panels->timeline;
    frame();
    const qui::Rect cell = section("timeline");
    ASSERT_GT(cell.w, 0);

    // Reset zoom: Shift alone resets both axes; a plain click and
    // Ctrl+Shift only the vertical one.
    struct Case {
        std::vector<Key> held;
        bool horizontal;
    };
    const Case cases[] = {{{}, false}, {{Key::Left_Shift}, true}, {{Key::Left_Ctrl, Key::Left_Shift}, false}};
    for (const Case& c : cases) {
        tc.zoom_y = 3, tc.scroll_y = 0.5;
        tc.pixels_per_second = 700, tc.scroll_x = 90;
        for (Key k : c.held) d.key_down(k);
        click_at(header_button(cell, 4, 2));
        for (Key k : c.held) d.key_up(k);
        frame();
        EXPECT_EQ(tc.zoom_y, 1) << c.held.size();
        EXPECT_EQ(tc.scroll_y, 0) << c.held.size();
        if (c.horizontal) {
            EXPECT_EQ(tc.pixels_per_second, pyrelith::timeline_default_pixels_per_second);
            EXPECT_LE(tc.scroll_x, 0);
        } else {
            EXPECT_EQ(tc.pixels_per_second, 700) << c.held.size();
            EXPECT_EQ(tc.scroll_x, 90) << c.held.size();
        }
    }

    // Fit to all keys: keys far to the right of the view come into it.
    graph::Node* n = add("Node_Camera");
    const int64_t p = scalar_parameter(*n);
    ASSERT_GE(p, 0);
    graph::add_parameter_automation(*n, p);
    auto& keys = n->parameter_automation.at(p).lanes[0].keys;
    curve::add_key_to_array(keys, false, 100, 0.2);
    curve::add_key_to_array(keys, false, 110, 0.8);
    tc.pixels_per_second = 140, tc.scroll_x = 0;
    frame();
    const auto shown_x = [&](double t) { return t * tc.pixels_per_second * d.ui().style.scale - tc.scroll_x; };
    EXPECT_GT(shown_x(100), cell.w) << "off screen before";
    click_at(header_button(cell, 4, 0));
    EXPECT_GE(shown_x(100), 0);
    EXPECT_LE(shown_x(110), cell.w);
    EXPECT_FALSE(pending("fit-timeline-view-to-all")) << "consumed by the panel";

    // Fit to selected keys with nothing selected leaves the view alone, and
    // the command does not linger.
    const double pps = tc.pixels_per_second, sx = tc.scroll_x;
    click_at(header_button(cell, 4, 1));
    EXPECT_EQ(tc.pixels_per_second, pps);
    EXPECT_EQ(tc.scroll_x, sx);
    EXPECT_FALSE(pending("fit-timeline-view-to-selected"));
}

// ---------------------------------------------------------------- fullscreen

TEST_F(Sections, FullscreenButtonsFillTheAreaAndComeBack) {
    struct Case {
        std::string_view name;
        Fullscreen_Panel panel;
        int buttons;  // the header's icon buttons; the fullscreen one is last
    };
    const Case cases[] = {
        {"timeline", Fullscreen_Panel::Timeline, 4},
        {"graph", Fullscreen_Panel::Graph, 6},
        {"viewport", Fullscreen_Panel::Viewport, 1},
    };
    frame();
    const qui::Rect whole = area();
    for (const Case& c : cases) {
        const qui::Rect cell = section(c.name);
        click_at(header_button(cell, c.buttons, c.buttons - 1));
        EXPECT_EQ(app->editor.panels->main_window.fullscreen_panel, c.panel) << c.name;
        frame();
        // The fullscreen section's header is at the top right of the area.
        click_at(header_button(whole, c.buttons, c.buttons - 1));
        EXPECT_EQ(app->editor.panels->main_window.fullscreen_panel, Fullscreen_Panel::None) << c.name;
        frame();
        EXPECT_EQ(section(c.name), cell) << c.name << ": back in its place";
    }
}

TEST_F(Sections, DragHandleStartsDockingTheSection) {
    frame();
    for (std::string_view name : {"timeline", "graph", "viewport"}) {
        const qui::Rect cell = section(name);
        d.move(cell.x + px(9), cell.y + px(12));
        frame();
        d.press();
        frame();
        EXPECT_EQ(app->editor.panel_tree_state.dragged,
                  app->editor.panel_tree_state.handle_of(pt::panel_id(name)))
            << name;
        d.release();
        frame();
        frame();
        EXPECT_EQ(app->editor.panel_tree_state.dragged, 0) << name;
    }
}

TEST_F(Sections, SectionsRegisterTheirTourAnchors) {
    frame();
    const qui::Rect v = section("viewport");
    struct Case {
        std::string_view name;
        qui::Rect rect;
    };
    const Case cases[] = {
        {"graph", section("graph")},
        {"timeline", section("timeline")},
        {"viewport", v},
        {"viewport/tabs", {v.x, v.y, px(220), px(26)}},
        {"viewport/dropdown_menus", {v.x + px(220), v.y, px(184), px(26)}},
    };
    for (const Case& c : cases) {
        const qui::Rect* r = app->editor.tour_anchors.find(c.name);
        ASSERT_NE(r, nullptr) << c.name;
        EXPECT_EQ(*r, c.rect) << c.name;
    }
    // The graph editor registers its own anchors through the section.
    EXPECT_GT(app->editor.tour_anchors.items.size(), std::size(cases));
}

// ---------------------------------------------------------------- graph

TEST_F(Sections, GraphButtonsToggleTheTreeResetZoomAndRandomizeOnlyRandomizedParameters) {
    graph::Node* a = add("Node_Camera");
    graph::Node* b = add("Node_Camera");
    const int64_t p = scalar_parameter(*a);
    ASSERT_GE(p, 0);
    graph::add_parameter_randomization(*a, p);
    a->parameter_randomization.at(p)[0] = {0.25, 0.75};
    frame();
    const qui::Rect cell = section("graph");

    const bool tree = app->preferences.show_graph_tree;
    click_at(header_button(cell, 6, 0));
    frame();
    EXPECT_NE(app->preferences.show_graph_tree, tree);
    click_at(header_button(cell, 6, 0));
    frame();
    EXPECT_EQ(app->preferences.show_graph_tree, tree);

    ASSERT_NE(app->editor.panels->graph_section.editor, nullptr);
    app->editor.panels->graph_section.editor->zoom = 1.7;
    click_at(header_button(cell, 6, 4));
    EXPECT_EQ(app->editor.panels->graph_section.editor->zoom, 1.0);

    // Randomize: the parameter with a range gets new values; the other
    // node, without ranges, keeps its own.
    const double b_before = read_f64(*b, p);
    std::set<double> seen = {read_f64(*a, p)};
    for (int i = 0; i < 6; ++i) {
        click_at(header_button(cell, 6, 1));
        seen.insert(read_f64(*a, p));
    }
    EXPECT_GT(seen.size(), 1u) << "new values each time";
    EXPECT_EQ(read_f64(*b, p), b_before);
}

TEST_F(Sections, SearchNodeGraphOpensTheHeaderSearchWhereverTheMouseIs) {
    frame();
    const qui::Rect v = section("viewport");
    d.move(v.x + v.w / 2, v.y + v.h / 2);
    frame();
    perform("search-node-graph");
    frame();
    frame();
    d.type(U"cam");
    frame();
    frame();
    EXPECT_EQ(app->editor.panels->graph_section.search, "cam");
    EXPECT_FALSE(pending("search-section"));
}

TEST_F(Sections, NodePopOutRequestOpensItsWindow) {
    graph::Node* cam = add("Node_Camera");
    frame();
    // A click on the canvas gives it the keys; then the node is made active.
    const qui::Rect g = section("graph");
    d.move(g.x + g.w - 30, g.y + g.h - 30);
    frame();
    click();
    graph().active_node_id = cam->id;
    frame();
    const auto open_windows = [&] {
        size_t n = 0;
        for (const auto& [id, w] : d.ui().window_state) n += w && w->open && !w->popup;
        return n;
    };
    const size_t before = open_windows();
    perform("edit-parameters");
    frame();
    frame();
    EXPECT_EQ(open_windows(), before + 1) << qui_graph_nodes::get_node_popout_window_title(*cam);
    EXPECT_TRUE(app->preferences.open_window.empty()) << "the request was taken";
}

TEST_F(Sections, CurrentNodesFallBackToTheLastRenderingNodeAndTheDefaultCamera) {
    pyrelith::Project& p = project();
    std::map<graph::Type_Id, graph::Node*> current;
    const graph::Type_Id render_t = graph::type_of<nodes::Node_Render>(), camera_t = graph::type_of<nodes::Node_Camera>();

    p.current_render_node_id = 987654;  // names no node
    p.current_camera_id = 987655;
    pyrelith::fill_current_nodes(p, current);
    EXPECT_EQ(current.at(render_t), nullptr) << "no Render node at all";
    EXPECT_EQ(current.at(camera_t), p.default_camera);

    graph::Node* r1 = add("Node_Render");
    graph::Node* r2 = add("Node_Render");
    graph::Node* r3 = add("Node_Render");
    graph::Node* cam = add("Node_Camera");
    r1->on = r2->on = r3->on = true;
    r3->disabled = true;
    pyrelith::fill_current_nodes(p, current);
    EXPECT_EQ(current.at(render_t), r2) << "the last enabled, switched-on one";
    r2->on = false;
    pyrelith::fill_current_nodes(p, current);
    EXPECT_EQ(current.at(render_t), r1);

    // Ids that name nodes win; an id naming a node of another type does not.
    p.current_render_node_id = r3->id;
    p.current_camera_id = cam->id;
    pyrelith::fill_current_nodes(p, current);
    EXPECT_EQ(current.at(render_t), r3);
    EXPECT_EQ(current.at(camera_t), cam);
    p.current_camera_id = r1->id;
    pyrelith::fill_current_nodes(p, current);
    EXPECT_EQ(current.at(camera_t), p.default_camera);
}

TEST_F(Sections, SetCurrentActionsChangeTheProjectsCurrentNodes) {
    using Kind = qui_graph_graph::Graph_Action_Kind;
    pyrelith::Project& p = project();
    graph::Node* r = add("Node_Render");
    graph::Node* cam = add("Node_Camera");
    graph::Node* other = add("Node_Camera");
    const graph::Type_Id render_t = graph::type_of<nodes::Node_Render>(), camera_t = graph::type_of<nodes::Node_Camera>();
    struct Case {
        graph::Type_Id type;
        graph::Node* node;
        uint64_t render_id, camera_id;  // expected afterwards
        bool transition;                // the camera transition still runs
    };
    ASSERT_NE(p.default_camera, nullptr);
    const uint64_t def = p.default_camera->id;
    const Case cases[] = {
        {render_t, r, r->id, other->id, true},
        {render_t, nullptr, 0, other->id, true},
        {camera_t, cam, 0, cam->id, false},
        {camera_t, nullptr, 0, def, false},
        {graph::type_of<nodes::Node_Export_VDB>(), r, 0, def, true},  // any other type: nothing
    };
    p.current_render_node_id = 0;
    p.current_camera_id = other->id;
    for (const Case& c : cases) {
        p.camera_transition.active = true;
        qui_graph_graph::Graph_Action action;
        action.kind = Kind::Set_Current;
        action.node_type = c.type;
        action.nodes = {c.node};
        frame([&](qui::Context& ctx) { pyrelith::carry_out_graph_action(ctx, *app, action); });
        EXPECT_EQ(p.current_render_node_id, c.render_id);
        EXPECT_EQ(p.current_camera_id, c.camera_id);
        EXPECT_EQ(p.camera_transition.active, c.transition);
    }

    // A dropped file for a node that is gone changes nothing.
    qui_graph_graph::Graph_Action import;
    import.kind = Kind::Import_File;
    import.node_id = 424242;
    const size_t count = graph().nodes.size();
    d.ui().io.dropped_files = {"/nowhere/smoke.vdb"};
    frame([&](qui::Context& ctx) { pyrelith::carry_out_graph_action(ctx, *app, import); });
    pyrelith::run_outside_step_queue(*app);
    EXPECT_EQ(graph().nodes.size(), count);
}

// ---------------------------------------------------------------- viewport

TEST_F(Sections, ViewportTabsFollowCommandsAndClicks) {
    pyrelith::Project& p = project();
    frame();
    // Commands: the first of the list performed wins this frame.
    perform("switch-tab-to-render");
    frame();
    EXPECT_EQ(p.viewport_tab, 1);
    perform("switch-tab-to-export");
    perform("switch-tab-to-viewport");
    frame();
    EXPECT_EQ(p.viewport_tab, 0);
    frame();
    EXPECT_EQ(p.viewport_tab, 2) << "the later one waited a frame";

    // A command to Export keeps the playing; a click on the tab stops it.
    perform("switch-tab-to-viewport");
    frame();
    p.playing = true;
    perform("switch-tab-to-export");
    frame();
    EXPECT_EQ(p.viewport_tab, 2);
    EXPECT_TRUE(p.playing);
    perform("switch-tab-to-viewport");
    frame();
    p.playing = true;

    // Clicking along the tab row: three tabs in 150 pixels, four in 200
    // with the developer tools on.
    const qui::Rect v = section("viewport");
    for (bool debug : {false, true}) {
        app->preferences.debug = debug;
        frame();
        std::set<int64_t> tabs;
        bool export_stopped = false;
        for (int32_t x = v.x + px(20); x < v.x + px(18 + 240); x += px(6)) {
            const bool was_playing = p.playing;
            click_at({x, v.y + px(12)});
            tabs.insert(p.viewport_tab);
            if (p.viewport_tab == 2 && was_playing && !p.playing) export_stopped = true;
            if (p.viewport_tab == 2) p.playing = true;
        }
        EXPECT_EQ(tabs, (debug ? std::set<int64_t>{0, 1, 2, 3} : std::set<int64_t>{0, 1, 2})) << debug;
        EXPECT_TRUE(export_stopped) << debug;
        p.playing = false;
    }
    app->preferences.debug = false;
    perform("switch-tab-to-viewport");
    frame();
}

TEST_F(Sections, RenderZoomButtonOnlyOnTheRenderTabWithACaptureCamera) {
    pyrelith::Project& p = project();
    const pyrelith::example::Example_Nodes ex = use_example();
    frame();
    const qui::Rect v = section("viewport");
    // The Scene tab: the one button is the fullscreen one.
    click_at(header_button(v, 1, 0));
    EXPECT_EQ(app->editor.panels->main_window.fullscreen_panel, Fullscreen_Panel::Viewport);
    app->editor.panels->main_window.fullscreen_panel = Fullscreen_Panel::None;
    frame();

    // The Render tab with the example's camera upstream of its Render node:
    // the zoom button comes first and resets the preview's zoom.
    perform("switch-tab-to-render");
    frame();
    frame();
    ASSERT_EQ(p.viewport_tab, 1);
    ex.camera->display_scale_multiplier = 250;
    click_at(header_button(v, 2, 0));
    EXPECT_EQ(ex.camera->display_scale_multiplier, 100);
    EXPECT_EQ(app->editor.panels->main_window.fullscreen_panel, Fullscreen_Panel::None);
    click_at(header_button(v, 2, 1));
    EXPECT_EQ(app->editor.panels->main_window.fullscreen_panel, Fullscreen_Panel::Viewport);
    app->editor.panels->main_window.fullscreen_panel = Fullscreen_Panel::None;
    frame();

    // Without a capture camera (no enabled Render node, no active camera)
    // the fullscreen button stands alone again.
    ex.render->disabled = true;
    p.graph->active_node_id = 0;
    frame();
    frame();
    ex.camera->display_scale_multiplier = 250;
    click_at(header_button(v, 1, 0));
    EXPECT_EQ(app->editor.panels->main_window.fullscreen_panel, Fullscreen_Panel::Viewport);
    EXPECT_EQ(ex.camera->display_scale_multiplier, 250);
    app->editor.panels->main_window.fullscreen_panel = Fullscreen_Panel::None;
    frame();
}

TEST_F(Sections, RecordingSizeBoxesKeepTheImageATextureCanHold) {
    pyrelith::Project& p = project();
    use_example();
    app->editor.screen_recording_mode = true;
    perform("switch-tab-to-export");
    frame();
    frame();
    const qui::Rect v = section("viewport");
    const int64_t tab_before = p.viewport_tab;
    EXPECT_EQ(app->editor.viewport_rect.w, 512);
    EXPECT_EQ(app->editor.viewport_rect.h, 512);
    EXPECT_EQ(app->editor.viewport_rect.x, v.x);
    EXPECT_EQ(app->editor.viewport_rect.y, v.y + px(24) + d.ui().style.size(qui::Size_Id::Divider)) << "the image starts at the body's corner";

    const int64_t max_side = app->gpu.simulator ? app->gpu.simulator->limits.max_texture_size : 16384;
    // The boxes sit right of the 150-pixel tab bar: 10 pixels gap, "#width",
    // the "x", "#height".
    const int32_t bar_x = v.x + px(18) + px(150);
    const std::array<int32_t, 2> width_box = {bar_x + px(10) + px(25), v.y + px(12)};
    const std::array<int32_t, 2> height_box = {bar_x + px(80) + px(25), v.y + px(12)};
    struct Case {
        std::u32string typed;
        int64_t expected;
    };
    // "1e9" is no integer: refused, the side keeps its value.
    const Case cases[] = {{U"0", 16}, {U"-5", 16}, {U"1000000000", max_side}, {U"300", 300}, {U"1e9", 300}};
    for (const auto& box : {width_box, height_box}) {
        for (const Case& c : cases) {
            click_at(box);
            frame();
            ASSERT_NE(d.ui().text_edit_state.id, 0u);
            d.type(c.typed);
            frame();
            d.tap(Key::Return);
            frame();
            frame();
            const int32_t side = box == width_box ? app->editor.panels->sections.recording_size[0]
                                                  : app->editor.panels->sections.recording_size[1];
            EXPECT_EQ(side, c.expected) << std::string(c.typed.begin(), c.typed.end());
            const qui::Rect img = app->editor.viewport_rect;
            EXPECT_GE(std::min(img.w, img.h), 16);
            EXPECT_LE(std::max<int64_t>(img.w, img.h), max_side);
        }
    }
    EXPECT_EQ(p.viewport_tab, tab_before) << "not written in this mode";

    // Sizes that got there by another road are clamped before they reach
    // the image.
    app->editor.panels->sections.recording_size = {0, -5};
    frame();
    EXPECT_EQ(app->editor.panels->sections.recording_size, (std::array<int32_t, 2>{16, 16}));
    EXPECT_EQ(app->editor.viewport_rect.w, 16);
    EXPECT_EQ(pyrelith::clamp_recording_size({1000000000, 20}, 4096), (std::array<int32_t, 2>{4096, 20}));
    app->editor.screen_recording_mode = false;
}

// ---------------------------------------------------------------- a squeezed viewport

// The first window on a 1280 x 720 screen (1152 x 648) at 250 %: the
// viewport is a low strip above the Timeline and its right column is
// squeezed. Where things are is read from the frame's test record.
class Squeezed_Sections : public Sections {
protected:
    void SetUp() override {
        Sections::SetUp();
        d.ui().test_state = &record;
    }
    void TearDown() override {
        d.ui().test_state = nullptr;
        pyrelith::apply_ui_scale(d.ui(), 100);
        Sections::TearDown();
    }
    // The first widget drawn with that label.
    const qui::Test_State::Widget* labelled(std::string_view label) const {
        for (const qui::Test_State::Widget& w : record.widgets)
            if (const auto it = record.labels.find(w.id); it != record.labels.end() && it->second == label) return &w;
        return nullptr;
    }
    static bool inside(qui::Rect r, qui::Rect area) {
        return r.w > 0 && r.h > 0 && r.x >= area.x && r.y >= area.y && r.x + r.w <= area.x + area.w &&
               r.y + r.h <= area.y + area.h;
    }
    // Moves the pointer to `p`; the frames after it have placed the hover.
    void rest_at(std::array<int32_t, 2> p) {
        d.move(p[0], p[1]);
        frame();
        frame();
    }
    qui::Test_State record;
};

// The switcher, settings and statistics windows float over the image, held
// inside it by its clip; while they reached below it they took the pointer
// there, and the Timeline header's buttons, transport and play-position box
// under them took no hover and no click. The column's windows stay inside
// the image, every widget the Timeline draws in its header (the section's
// title row and the box above the names) takes the hover at its centre, and
// clicks there act.
TEST_F(Squeezed_Sections, TheTimelineHeaderTakesThePointerUnderTheViewportsColumn) {
    use_example();
    app->preferences.show_viewport_settings = true;
    app->preferences.show_viewport_stats = true;
    size_and_scale(1152, 648, 250);
    perform("switch-tab-to-viewport");
    for (int i = 0; i < 4; ++i) frame();
    ASSERT_EQ(project().viewport_tab, 0);

    // No window floating over the image reaches past it.
    const qui::Rect image = app->editor.viewport_rect;
    ASSERT_GT(image.h, 0);
    for (const qui::Test_State::Window& shown : record.windows) {
        const std::string& name = record.labels.at(shown.id);
        if (name != "##floating-left" && name != "##floating-right1" && name != "##floating-right2") continue;
        const qui::Rect r = window(shown.id)->rect;
        EXPECT_TRUE(r.h == 0 || inside(r, image))
            << name << " at " << r.x << "," << r.y << " " << r.w << "x" << r.h << ", the image " << image.x << ","
            << image.y << " " << image.w << "x" << image.h;
    }

    // The header: the section's title row and the box above the names, down
    // to the box's divider (whose grab zone is centred on its line).
    const qui::Test_State::Widget* divider = labelled("split1");
    ASSERT_NE(divider, nullptr);
    const qui::Rect t = section("timeline");
    const qui::Rect header{t.x, t.y, t.w, divider->rect.y + divider->rect.h / 2 - t.y};
    ASSERT_GT(header.h, 0);
    struct Target {
        uint64_t id;
        std::string label;
        qui::Rect rect;
    };
    std::vector<Target> targets;
    for (const qui::Test_State::Widget& w : record.widgets) {
        if (w.panel || w.disabled || w.window != divider->window || !inside(w.rect, header)) continue;
        const auto label = record.labels.find(w.id);
        const auto name = record.names.find(w.id);
        const std::string shown = name != record.names.end()    ? name->second
                                  : label != record.labels.end() ? label->second
                                                                 : "?";
        if (shown == "split1" || shown == "split2") continue;
        targets.push_back({w.id, shown, w.rect});
    }
    // The drag handle and four buttons of the title row; the transport,
    // the play position, the search box and the four toggles in the box.
    EXPECT_GE(targets.size(), 16u);
    std::string missed;
    for (const Target& w : targets) {
        rest_at({w.rect.x + w.rect.w / 2, w.rect.y + w.rect.h / 2});
        if (d.ui().hover_id != w.id)
            missed += " [" + w.label + " at " + std::to_string(w.rect.x + w.rect.w / 2) + "," +
                      std::to_string(w.rect.y + w.rect.h / 2) + "]";
    }
    EXPECT_EQ(missed, "") << "no hover at the centre of these";

    // Clicks go through too: the title row's third button resets the curve
    // editor's zoom, and the play position's right end starts typing a time.
    pyrelith::Timeline_Context& tc = app->editor.panels->timeline;
    tc.zoom_y = 3;
    click_at(header_button(t, 4, 2));
    EXPECT_EQ(tc.zoom_y, 1);
    const auto position = std::find_if(targets.begin(), targets.end(),
                                       [](const Target& w) { return w.label == "#play_position"; });
    ASSERT_NE(position, targets.end());
    rest_at({position->rect.x + position->rect.w - px(6), position->rect.y + position->rect.h / 2});
    EXPECT_EQ(d.ui().hover_id, position->id);
    click();
    frame();
    EXPECT_EQ(d.ui().text_edit_state.id, position->id) << "the click starts typing a time";
    d.tap(Key::Escape);
    frame();
}

// The play-position box of the Timeline's header narrows with the window
// and the scale: at 250 % in a 900 x 600 window it read ". f" for frame 0,
// its number cut to an ellipsis beside a whole unit. In small and first
// windows at every scale it shows its number whole, in frames and in
// seconds (with fewer decimals where it is narrow), and its unit only where
// both fit; the label of the other unit beside it likewise.
TEST_F(Squeezed_Sections, ThePlayPositionShowsItsNumberAtEveryScale) {
    use_example();
    nodes::Node_Simulation* sim = nullptr;
    for (graph::Node* n : graph().nodes)
        if (auto* s = graph::node_cast<nodes::Node_Simulation>(n)) sim = s;
    ASSERT_NE(sim, nullptr);
    const double rate = sim->timestep;
    ASSERT_GT(rate, 1);
    const qui_renderer::Color text = d.ui().style.color(qui::Color_Id::Text);
    // The ways a number may be written: frames grouped in thousands, seconds
    // with three decimals down to none.
    const auto writings = [](bool frames, double v) {
        std::vector<std::string> out;
        char buf[64];
        if (frames) {
            std::snprintf(buf, sizeof buf, "%.0f", v);
            std::string digits = buf, grouped;
            for (size_t i = 0; i < digits.size(); ++i) {
                if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
                grouped += digits[i];
            }
            out = {grouped, digits};
        } else {
            for (const char* f : {"%.3f", "%.2f", "%.1f", "%.0f"}) {
                std::snprintf(buf, sizeof buf, f, v);
                out.push_back(buf);
            }
        }
        return out;
    };
    const auto written = [](const std::string& t, const std::vector<std::string>& ways) {
        return std::find(ways.begin(), ways.end(), t) != ways.end();
    };
    const auto widget = [&](std::string_view label) -> const qui::Test_State::Widget* { return labelled(label); };
    for (const double percent : {40.0, 100.0, 175.0, 250.0})
        for (const auto& [w, h] : {std::pair{900, 600}, std::pair{1152, 648}, std::pair{1100, 700}, std::pair{1280, 720}})
            for (const bool frames : {true, false})
                for (const double frame_number : {0.0, 1234.0}) {
                    const std::string at = std::to_string(w) + " x " + std::to_string(h) + " at " +
                                           std::to_string(int(percent)) + " %, " + (frames ? "frames" : "seconds") +
                                           ", frame " + std::to_string(int(frame_number));
                    SCOPED_TRACE(at);
                    app->preferences.use_frame_units = frames;
                    project().play_position = frame_number / rate;
                    d.move(w - 2, h - 2);
                    size_and_scale(w, h, percent);
                    for (int i = 0; i < 3; ++i) frame();
                    const std::vector<main_test::Drawn_Run> runs = main_test::drawn_text(d.ui());
                    // The runs drawn on the widget's row inside its cell.
                    const auto runs_in = [&](qui::Rect r) {
                        std::vector<const main_test::Drawn_Run*> out;
                        for (const main_test::Drawn_Run& run : runs)
                            if (run.box.x0 >= r.x - 1 && run.box.x0 < r.x + r.w && run.box.y0 < r.y + r.h &&
                                run.box.y1 > r.y)
                                out.push_back(&run);
                        return out;
                    };
                    const qui::Test_State::Widget* box = widget("#play_position");
                    ASSERT_NE(box, nullptr);
                    const std::vector<std::string> number = writings(frames, frames ? frame_number : frame_number / rate);
                    std::string shown, unit;
                    for (const main_test::Drawn_Run* run : runs_in(box->rect)) {
                        EXPECT_EQ(run->visible().area(), run->box.area()) << "\"" << run->text << "\" is cut";
                        EXPECT_LE(run->box.x1, box->rect.x + box->rect.w) << "\"" << run->text << "\"";
                        (run->color == text ? shown : unit) += main_test::without_blanks(run->text);
                    }
                    EXPECT_TRUE(written(shown, number)) << "the box shows \"" << shown << "\" " << unit;
                    EXPECT_TRUE(unit.empty() || unit == (frames ? "f" : "s") || unit == (frames ? "frames" : "seconds"))
                        << "the unit \"" << unit << "\"";
                    // The other unit's label: the number first, then its unit when both fit.
                    if (const qui::Test_State::Widget* alt = widget("#alt_time_unit")) {
                        const int32_t sx = d.ui().style.size(qui::Size_Id::Spacing_X);
                        const qui::Rect cell{alt->rect.x, alt->rect.y, alt->rect.w + 2 * sx, alt->rect.h};
                        const std::vector<std::string> other =
                            writings(!frames, frames ? frame_number / rate : frame_number);
                        std::vector<const main_test::Drawn_Run*> parts = runs_in(cell);
                        ASSERT_FALSE(parts.empty());
                        std::string alt_number = main_test::without_blanks(parts.front()->text), alt_unit;
                        for (size_t i = 1; i < parts.size(); ++i) alt_unit += main_test::without_blanks(parts[i]->text);
                        for (const main_test::Drawn_Run* run : parts)
                            EXPECT_EQ(run->visible().area(), run->box.area()) << "\"" << run->text << "\" is cut";
                        EXPECT_TRUE(written(alt_number, other)) << "the other unit reads \"" << alt_number << "\"";
                        EXPECT_TRUE(alt_unit.empty() || alt_unit == (frames ? "s" : "f")) << alt_unit;
                    }
                }
    app->preferences.use_frame_units = true;
}

// At 250 % in the two small windows (900 x 600, and the first window on a
// 1280 x 720 screen), on each viewport tab, every widget the frame records
// takes the hover at its centre, unless a widget drawn after it (on top)
// lies there. The viewport's tabs ran under its header's icons, so the
// icon's click chose the Export tab; the panel dividers' and the Render
// tab's grab zones took nodes, pins, check boxes and timeline rows lying
// beside their lines. The header's icons act: the Render tab's zoom icon
// resets the preview's zoom, the full-screen icon toggles full screen.
TEST_F(Squeezed_Sections, EveryWidgetTakesTheHoverAtItsCentreAt250Percent) {
    const pyrelith::example::Example_Nodes ex = use_example();
    app->preferences.show_viewport_render_settings = true;
    Fullscreen_Panel& full = app->editor.panels->main_window.fullscreen_panel;
    struct Tab {
        const char* command;
        int64_t index;
    };
    for (const auto& [w, h] : {std::pair{900, 600}, std::pair{1152, 648}}) {
        size_and_scale(w, h, 250);
        for (const Tab& tab :
             {Tab{"switch-tab-to-viewport", 0}, Tab{"switch-tab-to-render", 1}, Tab{"switch-tab-to-export", 2}}) {
            const std::string where =
                std::to_string(w) + "x" + std::to_string(h) + " on tab " + std::to_string(tab.index);
            perform(tab.command);
            for (int i = 0; i < 4; ++i) frame();
            ASSERT_EQ(project().viewport_tab, tab.index) << where;
            // Where each widget was drawn, before the pointer moves.
            const std::vector<qui::Test_State::Widget> drawn = record.widgets;
            const std::vector<qui::Test_State::Window> windows = record.windows;
            const std::unordered_map<uint64_t, std::string> labels = record.labels, names = record.names,
                                                            marks = record.marks;
            const auto marked = [&](uint64_t id, std::string_view word) {
                const auto it = marks.find(id);
                return it != marks.end() &&
                       (" " + it->second + " ").find(" " + std::string(word) + " ") != std::string::npos;
            };
            const auto name_of = [&](uint64_t id) {
                if (const auto it = names.find(id); it != names.end()) return it->second;
                if (const auto it = labels.find(id); it != labels.end()) return it->second;
                return std::string("?");
            };
            const auto contains = [](qui::Rect r, std::array<int32_t, 2> p) {
                return p[0] >= r.x && p[0] < r.x + r.w && p[1] >= r.y && p[1] < r.y + r.h;
            };
            std::string missed;
            size_t tried = 0;
            for (size_t i = 0; i < drawn.size(); ++i) {
                const qui::Test_State::Widget& t = drawn[i];
                if (t.panel || t.disabled || t.id == 0) continue;
                const std::array<int32_t, 2> c{t.rect.x + t.rect.w / 2, t.rect.y + t.rect.h / 2};
                bool on_top = false;
                for (size_t j = i + 1; j < drawn.size() && !on_top; ++j)
                    on_top = drawn[j].z >= t.z && !drawn[j].disabled && !drawn[j].panel && contains(drawn[j].rect, c);
                for (const qui::Test_State::Window& o : windows)
                    on_top = on_top || (o.z > t.z && contains(o.rect, c));
                if (on_top) continue;
                // A node's title is recorded for the double click that
                // renames the node: the node takes the pointer there.
                uint64_t expected = t.id;
                if (marked(t.id, "title"))
                    for (size_t j = i; j-- > 0;)
                        if (marked(drawn[j].id, "node") && contains(drawn[j].rect, c)) {
                            expected = drawn[j].id;
                            break;
                        }
                ++tried;
                rest_at(c);
                if (d.ui().hover_id != expected)
                    missed += " [" + name_of(t.id) + " " + std::to_string(t.rect.w) + "x" + std::to_string(t.rect.h) +
                              " at " + std::to_string(c[0]) + "," + std::to_string(c[1]) +
                              " taken by " + name_of(d.ui().hover_id) + "]";
            }
            EXPECT_GT(tried, 40u) << where;
            EXPECT_EQ(missed, "") << where << ": no hover at the centre of these";
            rest_at({w / 2, h - 2});

            // The header's icons, right to left: full screen, then (Render
            // tab) the zoom.
            const qui::Rect v = section("viewport");
            const int n = tab.index == 1 ? 2 : 1;
            if (tab.index == 1) {
                ex.camera->display_scale_multiplier = 250;
                click_at(header_button(v, 2, 0));
                EXPECT_EQ(ex.camera->display_scale_multiplier, 100) << where;
                EXPECT_EQ(project().viewport_tab, tab.index) << where << ": the click chose a tab";
            }
            click_at(header_button(v, n, n - 1));
            EXPECT_EQ(full, Fullscreen_Panel::Viewport) << where;
            EXPECT_EQ(project().viewport_tab, tab.index) << where << ": the click chose a tab";
            full = Fullscreen_Panel::None;
            frame();
        }
    }
}

// ---------------------------------------------------------------- the viewport's setup text

// What a new, empty project's viewport says instead of the scene: the robot
// beside "For the simulation to render the following steps needs to be
// taken:" and one line per missing step. At 250 % in a small window it was
// taller than the viewport's body: its lines ran down over the Timeline's
// header and transport buttons. The icons are registered here (headless
// frames bake none) so that their quads are drawn and can be checked.
class Setup_Text : public Squeezed_Sections {
protected:
    void SetUp() override {
        Squeezed_Sections::SetUp();
        for (const char* name : {"poor_robot", "empty_capture_view", "empty_export_view", "empty_node_details"})
            add_icon(name, 48, 0.5);
        add_icon("attention_color", 16, 0.7);
    }
    void add_icon(std::string_view name, int32_t size, double u) {
        qui::Icon icon;
        icon.id = std::string(name);
        icon.uv1 = {u, 0};
        icon.uv2 = {u + 0.1, 0.1};
        for (size_t s = 0; s < qui::icon_scale_count; ++s) {
            icon.size = {s == 0 ? size : int32_t(std::lround(size * 2.5)), s == 0 ? size : int32_t(std::lround(size * 2.5))};
            d.ui().icons.texture_data[s][std::string(name)] = icon;
        }
    }
    // The section's body: below the strip its drag handle sits in.
    qui::Rect body(std::string_view name) {
        const qui::Rect s = section(name);
        for (const qui::Test_State::Widget& w : record.widgets) {
            const auto mark = record.marks.find(w.id);
            if (mark == record.marks.end() || mark->second.find("section") == std::string::npos) continue;
            if (w.rect.x < s.x || w.rect.y < s.y || w.rect.x >= s.x + s.w || w.rect.y >= s.y + s.h) continue;
            const int32_t top = w.rect.y + w.rect.h;
            return {s.x, top, s.w, s.y + s.h - top};
        }
        return {};
    }
    struct Drawn {
        std::vector<main_test::Drawn_Run> runs;  // the notice's lines, in drawing order
        std::vector<main_test::Drawn_Box> icons;
        std::string text;  // every line's text, blanks left out
    };
    // What the viewport section drew of the notice whose text (blanks left
    // out) is `whole` this frame: the lines of it drawn after the last text
    // of the header's strip (its tabs and menu titles) and before the
    // Timeline section's title, which is drawn next, and the icons among
    // them.
    Drawn notice(std::string_view whole) {
        Drawn out;
        const qui::Rect s = section("viewport"), b = body("viewport");
        const main_test::Box strip = main_test::box_of({s.x, s.y, s.w, b.y - s.y});
        const std::vector<main_test::Drawn_Run> runs = main_test::drawn_text(d.ui());
        size_t tabs = runs.size(), title = runs.size();
        for (size_t i = 0; i < runs.size() && title == runs.size(); ++i)
            if (!runs[i].box.intersect(strip).empty())
                tabs = i;
            else if (tabs < runs.size() && runs[i].text == "Timeline")
                title = i;
        EXPECT_LT(title, runs.size()) << "the tab row and the Timeline's title are drawn";
        if (title >= runs.size()) return out;
        for (size_t i = tabs + 1; i < title; ++i) {
            const std::string text = without_blanks(runs[i].text);
            if (whole.find(text) == std::string_view::npos) continue;
            out.runs.push_back(runs[i]);
            out.text += text;
        }
        if (out.runs.empty()) return out;
        const size_t from = runs[tabs].glyphs.back().order, to = runs[title].glyphs.front().order;
        for (const main_test::Drawn_Box& icon : main_test::drawn_icons(d.ui()))
            if (icon.order > from && icon.order < to) out.icons.push_back(icon);
        return out;
    }
    static std::string without_blanks(std::string_view s) {
        std::string out;
        for (char c : s)
            if (c != ' ') out += c;
        return out;
    }
    static bool inside(const main_test::Box& b, qui::Rect r) {
        return b.empty() || (b.x0 >= r.x && b.y0 >= r.y && b.x1 <= r.x + r.w && b.y1 <= r.y + r.h);
    }
    static std::string str(qui::Rect r) {
        return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.w) + "x" + std::to_string(r.h);
    }
    static std::string str(const main_test::Box& b) {
        return std::to_string(int(b.x0)) + "," + std::to_string(int(b.y0)) + ".." + std::to_string(int(b.x1)) + "," +
               std::to_string(int(b.y1));
    }
    // Every glyph and icon of the notice shows inside `area` or not at all.
    void expect_inside(const Drawn& n, qui::Rect area) {
        for (const main_test::Drawn_Run& run : n.runs)
            for (const main_test::Drawn_Glyph& g : run.glyphs)
                EXPECT_TRUE(inside(g.box.intersect(run.clip_box()), area))
                    << "a glyph of \"" << run.text << "\" at " << str(g.box) << " shows outside " << str(area);
        for (const main_test::Drawn_Box& icon : n.icons)
            EXPECT_TRUE(inside(icon.box, area)) << "an icon at " << str(icon.box) << " shows outside " << str(area);
    }
    // Every widget of the Timeline's header (its title row and the box above
    // the names) takes the hover at its centre; what did not, named.
    std::string timeline_header_misses() {
        const qui::Test_State::Widget* divider = labelled("split1");
        if (!divider) return "no Timeline divider";
        const qui::Rect t = section("timeline");
        const qui::Rect header{t.x, t.y, t.w, divider->rect.y + divider->rect.h / 2 - t.y};
        std::vector<std::pair<uint64_t, qui::Rect>> targets;
        for (const qui::Test_State::Widget& w : record.widgets) {
            if (w.panel || w.disabled || w.window != divider->window || !Squeezed_Sections::inside(w.rect, header))
                continue;
            const auto label = record.labels.find(w.id);
            if (label != record.labels.end() && (label->second == "split1" || label->second == "split2")) continue;
            targets.push_back({w.id, w.rect});
        }
        if (targets.size() < 10) return "only " + std::to_string(targets.size()) + " widgets in the header";
        std::string missed;
        for (const auto& [id, r] : targets) {
            rest_at({r.x + r.w / 2, r.y + r.h / 2});
            if (d.ui().hover_id != id) {
                const auto label = record.labels.find(id);
                missed += " [" + (label != record.labels.end() ? label->second : std::string("?")) + " at " +
                          str(r) + "]";
            }
        }
        return missed;
    }
    // A notice's text (blanks left out) as it is read down `area`: the
    // lines of it drawn whole inside the area, each counted once at its
    // place in the scrolled content (two lines may read the same), while the
    // wheel brings the rest into view a little at a time; lines above its
    // first (a head's words) are left out. `scrolled` when some of it
    // showed only after the wheel moved it.
    struct Read {
        std::string text;
        bool scrolled = false;
    };
    Read read_by_scrolling(qui::Rect area, std::string_view whole) {
        Read out;
        const main_test::Box a = main_test::box_of(area);
        // Content place (the run's top plus the panel's scroll) -> text.
        std::map<int32_t, std::string> seen;
        std::string last;
        scroll_to_the_top(area);
        const qui::Panel* panel = lowest_panel(area);
        const auto read = [&] {
            std::string text;
            for (const auto& [y, line] : seen)
                if (!text.empty() || whole.starts_with(line)) text += line;
            return text;
        };
        for (int i = 0, still = 0; i < 400 && still < 6; ++i) {
            std::string drawn;
            const int32_t scroll = panel ? panel->scroll[1] : 0;
            for (const main_test::Drawn_Run& run : main_test::drawn_text(d.ui())) {
                const std::string text = without_blanks(run.text);
                if (text.empty() || run.visible().intersect(a).empty()) continue;
                // Whatever moves in the area (a head above the notice that
                // scrolls with it) says the wheel still moves it.
                drawn += text + str(run.box);
                if (whole.find(text) == std::string_view::npos) continue;
                if (inside(run.box, area) && run.visible().area() == run.box.area() &&
                    seen.emplace(int32_t(std::lround(run.box.y0)) + scroll, text).second)
                    out.scrolled |= i > 0;
            }
            out.text = read();
            if (out.text == whole) break;
            still = drawn == last ? still + 1 : 0;
            last = drawn;
            d.ui().io.scroll_delta = {0, -4};
            frame();
        }
        return out;
    }
    // The lowest scrolled panel of `area` (a notice's: a list's header may
    // stand above it), or null.
    const qui::Panel* lowest_panel(qui::Rect area) {
        const qui::Test_State::Widget* lowest = nullptr;
        for (const qui::Test_State::Widget& w : record.widgets)
            if (w.panel && Squeezed_Sections::inside(w.rect, area) &&
                (!lowest || w.rect.y + w.rect.h >= lowest->rect.y + lowest->rect.h))
                lowest = &w;
        if (!lowest) return nullptr;
        const auto it = d.ui().panel_state.find(lowest->id);
        return it == d.ui().panel_state.end() ? nullptr : it->second;
    }
    // The wheel up over the lowest scrolled panel of `area` (a notice's: a
    // list's header may stand above it) until it is back at its top; the
    // pointer stays there.
    void scroll_to_the_top(qui::Rect area) {
        qui::Rect over = area;
        for (const qui::Test_State::Widget& w : record.widgets)
            if (w.panel && Squeezed_Sections::inside(w.rect, area) && w.rect.y + w.rect.h >= over.y + over.h / 2)
                over = w.rect;
        d.move(over.x + over.w / 2, over.y + over.h / 2);
        for (int i = 0; i < 40; ++i) {
            d.ui().io.scroll_delta = {0, 400};
            frame();
        }
        frame();
    }
    // Whether a vertical scroll bar's track is drawn in `area`.
    bool scroll_bar_in(qui::Rect area) const {
        for (const qui::Test_State::Widget& w : record.widgets)
            if (const auto it = record.labels.find(w.id);
                it != record.labels.end() && it->second == "#base" && Squeezed_Sections::inside(w.rect, area) && w.rect.h > w.rect.w)
                return true;
        return false;
    }
    // The wheel down over the middle of `area` until what is drawn there
    // stands still (the panel eases towards where the wheel sent it).
    void wheel_to_the_end(qui::Rect area) {
        d.move(area.x + area.w / 2, area.y + area.h / 2);
        frame();
        const main_test::Box a = main_test::box_of(area);
        std::string last;
        for (int i = 0, still = 0; i < 80 && still < 3; ++i) {
            d.ui().io.scroll_delta = {0, -40};
            frame();
            std::string drawn;
            for (const main_test::Drawn_Run& run : main_test::drawn_text(d.ui()))
                if (!run.visible().intersect(a).empty()) drawn += run.text + str(run.box);
            still = drawn == last ? still + 1 : 0;
            last = drawn;
        }
    }
};

// With an empty project, at the smallest, the usual and the largest scale
// in the first window on a 1280 x 720 screen, a 1,100 x 700 window and a
// 1,280 x 720 one: the notice shows, every glyph and icon of it lies inside
// the viewport's body, and the Timeline's header takes the pointer. At
// 250 % the wheel over the body brings the last step's line into view.
TEST_F(Setup_Text, TheViewportsSetupTextStaysInsideItsBodyAndScrolls) {
    std::vector<std::string> errors;
    nodes::get_all_graph_errors(graph().nodes, true, errors);
    ASSERT_EQ(errors.size(), 5u) << "an empty project lacks five things";
    std::string whole = without_blanks("For the simulation to render the following steps needs to be taken:");
    for (const std::string& step : errors) whole += without_blanks(step);
    for (const double percent : {40.0, 100.0, 250.0}) {
        for (const auto& [w, h] : {std::pair{1152, 648}, std::pair{1100, 700}, std::pair{1280, 720}}) {
            SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h) + " at " + std::to_string(int(percent)) + " %");
            d.move(w - 2, h - 2);
            size_and_scale(w, h, percent);
            for (int i = 0; i < 4; ++i) frame();
            ASSERT_EQ(project().viewport_tab, 0);
            const qui::Rect area = body("viewport");
            ASSERT_GT(area.h, 0);
            const Drawn n = notice(whole);
            ASSERT_FALSE(n.text.empty()) << "the notice shows in a body of " << str(area);
            EXPECT_NE(whole.find(n.text), std::string::npos) << "what shows is the notice, in order: " << n.text;
            EXPECT_FALSE(n.icons.empty()) << "the steps' attention icons";
            expect_inside(n, area);
            EXPECT_EQ(timeline_header_misses(), "") << "no hover at the centre of these";
            if (percent != 250) continue;

            wheel_to_the_end(area);
            const Drawn end = notice(whole);
            ASSERT_FALSE(end.runs.empty());
            const main_test::Drawn_Run& last = end.runs.back();
            EXPECT_TRUE(without_blanks(errors.back()).ends_with(without_blanks(last.text))) << last.text;
            const main_test::Box shown = last.box.intersect(last.clip_box());
            EXPECT_TRUE(inside(last.box, area) && shown.area() == last.box.area())
                << "the last step's line " << str(last.box) << " shows whole in " << str(area);
            expect_inside(end, area);
        }
    }
}

// The Render and Export tabs show their empty states in the same notice:
// at 250 % in the first window it stays inside the body and the wheel
// reaches its last line. The Export tab's choice of a dozen Render nodes
// lists a button per node: none takes the pointer outside the body, and
// the wheel brings the last one up to be clicked.
TEST_F(Setup_Text, TheRenderAndExportTabsNoticesStayInsideTheBody) {
    const pyrelith::example::Example_Nodes ex = use_example();
    std::erase(graph().nodes, static_cast<graph::Node*>(ex.render));
    graph::delete_node(ex.render);
    graph().active_node_id = 0;
    d.move(1150, 646);
    size_and_scale(1152, 648, 250);
    struct Tab {
        std::string_view command, heading, step;
    };
    for (const Tab& tab : {Tab{"switch-tab-to-render", "To enabled the render please do the following on the node graph:",
                               "Create a \"Render\" node and attach a \"Camera\" and \"Scene\" to its inputs."},
                           Tab{"switch-tab-to-export",
                               "To enable the export preview please do the following on the node graph:",
                               "Create a \"Render\" node and attach a Camera and Scene"}}) {
        SCOPED_TRACE(tab.command);
        perform(tab.command);
        for (int i = 0; i < 4; ++i) frame();
        const std::string whole = without_blanks(tab.heading) + without_blanks(tab.step);
        const qui::Rect area = body("viewport");
        const Drawn n = notice(whole);
        ASSERT_FALSE(n.text.empty()) << "the notice shows in a body of " << str(area);
        expect_inside(n, area);
        EXPECT_EQ(timeline_header_misses(), "") << "no hover at the centre of these";
        wheel_to_the_end(area);
        const Drawn end = notice(whole);
        ASSERT_FALSE(end.runs.empty());
        EXPECT_TRUE(without_blanks(tab.step).ends_with(without_blanks(end.runs.back().text))) << end.runs.back().text;
        EXPECT_TRUE(inside(end.runs.back().box, area)) << str(end.runs.back().box) << " in " << str(area);
        expect_inside(end, area);
    }

    // The Export tab's choice.
    std::vector<graph::Node*> renders;
    for (int i = 1; i <= 12; ++i) {
        graph::Node* r = add("Node_Render");
        r->label = "Render " + std::to_string(i);
        renders.push_back(r);
    }
    for (int i = 0; i < 4; ++i) frame();
    ASSERT_EQ(project().viewport_tab, 2);
    const qui::Rect area = body("viewport");
    const auto button = [&](std::string_view label) -> const qui::Test_State::Widget* {
        for (const qui::Test_State::Widget& w : record.widgets)
            if (const auto it = record.names.find(w.id); it != record.names.end() && it->second == label) return &w;
        return labelled(label);
    };
    int shown = 0;
    for (graph::Node* r : renders)
        if (const qui::Test_State::Widget* w = button(r->label)) {
            ++shown;
            EXPECT_TRUE(w->rect.w <= 0 || w->rect.h <= 0 || Squeezed_Sections::inside(w->rect, area))
                << r->label << " at " << str(w->rect) << " takes the pointer outside " << str(area);
        }
    EXPECT_GT(shown, 0);
    EXPECT_EQ(timeline_header_misses(), "") << "no hover at the centre of these";
    wheel_to_the_end(area);
    const qui::Test_State::Widget* last = button("Render 12");
    ASSERT_NE(last, nullptr);
    const qui::Rect r = last->rect;
    ASSERT_TRUE(r.h > 0 && Squeezed_Sections::inside(r, area)) << str(r) << " in " << str(area);
    rest_at({r.x + r.w / 2, r.y + r.h / 2});
    EXPECT_EQ(d.ui().hover_id, last->id);
    click();
    frame();
    EXPECT_EQ(graph().active_node_id, renders.back()->id) << "the last node's button took the click";
}

// Node Details with no node chosen says how to choose one, under its icon.
// At 250 % in the first window the icon's 400 px cell took the whole body:
// the top of the icon showed and none of the words. In a 900 x 600 window at
// 250 % the words were taller than the body, which did not scroll: the last
// word, "panel.", was cut at its bottom. The words come first: at every
// scale and window they show whole, in order, inside the body, those below
// its bottom brought in by the wheel over a scroll bar; the icon shows only
// in the room they leave, never over them.
TEST_F(Setup_Text, NodeDetailsSaysHowToChooseANodeAtEveryScale) {
    graph().active_node_id = 0;
    const std::string whole =
        without_blanks("To view and edit parameters of a node, select a single node from the Node Graph panel.");
    for (const double percent : {40.0, 100.0, 175.0, 250.0}) {
        for (const auto& [w, h] :
             {std::pair{900, 600}, std::pair{1152, 648}, std::pair{1100, 700}, std::pair{1280, 720}}) {
            SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h) + " at " + std::to_string(int(percent)) + " %");
            d.move(w - 2, h - 2);
            size_and_scale(w, h, percent);
            for (int i = 0; i < 4; ++i) frame();
            const qui::Rect area = body("parameters");
            ASSERT_GT(area.h, 0);
            const main_test::Box a = main_test::box_of(area);
            const Read read = read_by_scrolling(area, whole);
            EXPECT_EQ(read.text, whole) << "in a body of " << str(area);
            if (read.scrolled) {
                EXPECT_TRUE(scroll_bar_in(area)) << "the words go on below the body: it has a scroll bar";
            }
            // From the top again: the icon never lies over a line.
            scroll_to_the_top(area);
            std::vector<main_test::Box> lines;
            for (const main_test::Drawn_Run& run : main_test::drawn_text(d.ui())) {
                const std::string text = without_blanks(run.text);
                if (!text.empty() && !run.visible().intersect(a).empty() && whole.find(text) != std::string::npos)
                    lines.push_back(run.visible());
            }
            int icons = 0;
            for (const main_test::Drawn_Box& icon : main_test::drawn_icons(d.ui())) {
                if (icon.box.intersect(a).empty()) continue;
                ++icons;
                EXPECT_TRUE(inside(icon.box, area)) << "the icon at " << str(icon.box) << " in " << str(area);
                for (const main_test::Box& line : lines)
                    EXPECT_TRUE(icon.box.intersect(line).empty())
                        << "the icon at " << str(icon.box) << " over the line at " << str(line);
            }
            if (percent <= 100) {
                EXPECT_EQ(icons, 1) << "a body of " << str(area) << " has room for the icon";
                EXPECT_FALSE(read.scrolled) << "the words fit a body of " << str(area);
            }
        }
    }
}

// The other tabs of Node Details say what they would list when they list
// nothing; the view of a node's timeline-controlled parameters too. Under
// their headers in small windows at large scales each of those notices
// shows every word, scrolling by the wheel where its panel is short, with a
// scroll bar that says so. (At 250 % in 900 x 600 the Favorites and
// Randomized notices showed nothing: their panel was too short for a bar,
// and a panel without one ignored the wheel.)
TEST_F(Setup_Text, EveryEmptyListOfNodeDetailsShowsItsWordsAtLargeScales) {
    use_example();
    graph::Node* camera = nullptr;
    for (graph::Node* n : graph().nodes)
        if (graph::node_cast<nodes::Node_Camera>(n)) camera = n;
    ASSERT_NE(camera, nullptr);
    pyrelith::node_details::Parameters_Section_State& s = app->editor.panels->parameters_section;
    // Chooses a tab of Node Details by a click on it, in a window where
    // every tab fits; it stays chosen at other sizes.
    const auto choose_tab = [&](std::string_view tab) {
        size_and_scale(1600, 1000, 100);
        for (int i = 0; i < 3; ++i) frame();
        const qui::Rect details = section("parameters");
        const qui::Test_State::Widget* shown = nullptr;
        for (const qui::Test_State::Widget& w : record.widgets)
            if (const auto it = record.labels.find(w.id);
                it != record.labels.end() && it->second == tab && Squeezed_Sections::inside(w.rect, details))
                shown = &w;
        ASSERT_NE(shown, nullptr) << "no tab " << tab;
        click_at({shown->rect.x + shown->rect.w / 2, shown->rect.y + shown->rect.h / 2});
        ASSERT_EQ(s.last_tab_idx, 3) << "the " << tab << " tab is not shown";
    };
    struct Notice {
        std::string_view what, command;
        bool key_only;
        std::string text;
    };
    const Notice notices[] = {
        {"Favorites", "switch-tab-to-favorites", false,
         "This is a quick access list of items. Add your most frequently used items here by clicking on the star "
         "icon on the right of each item."},
        {"the keyed parameters of a node", "switch-tab-to-parameters", true,
         "This is a quick access list of the parameters on this node controlled by the timeline. This node "
         "currently has no parameters controlled by the timeline."},
        {"Randomized", "", false,
         "This panel lists all the parameters you currently have set to be randomized; you currently have no "
         "randomized parameters. Shift+Click the cycler on the left of a parameter to set it to randomize mode."},
    };
    for (const Notice& n : notices) {
        struct Size {
            int32_t w, h;
            double percent;
        };
        for (const Size c : {Size{900, 600, 175}, Size{1152, 648, 175}, Size{1280, 720, 175}, Size{900, 600, 250},
                             Size{1152, 648, 250}}) {
            {
                const auto [w, h, percent] = c;
                SCOPED_TRACE(std::string(n.what) + ", " + std::to_string(w) + " x " + std::to_string(h) + " at " +
                             std::to_string(int(percent)) + " %");
                graph().active_node_id = camera->id;
                app->editor.selected_node_ids = {camera->id};
                s.show_key_parameters = n.key_only;
                if (n.command.empty()) {
                    choose_tab(n.what);
                    ASSERT_FALSE(HasFatalFailure());
                } else {
                    perform(n.command);
                }
                d.move(w - 2, h - 2);
                size_and_scale(w, h, percent);
                for (int i = 0; i < 4; ++i) frame();
                const qui::Rect area = body("parameters");
                ASSERT_GT(area.h, 0);
                const std::string whole = without_blanks(n.text);
                const Read read = read_by_scrolling(area, whole);
                EXPECT_EQ(read.text, whole) << "in a body of " << str(area);
                if (read.scrolled) {
                    EXPECT_TRUE(scroll_bar_in(area));
                }
            }
        }
    }
    s.show_key_parameters = false;
}

}  // namespace sections_test
}  // namespace
