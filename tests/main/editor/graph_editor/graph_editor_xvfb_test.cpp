// The graph editor in the real main window on Xvfb, drawn by llvmpipe: a
// screenshot of a small graph (nodes, links, a comment group and a note) is
// left in the test artefact folder, and the pixels are probed: a link shows
// its colour at its curve's midpoint, and the grid's dots are 14 pixels apart
// at zoom 1 and 28 at zoom 2. Skipped when Xvfb or openbox is missing.

#include "main/editor/editor_panels.hpp"
#include "editor/window_xvfb_fixture.hpp"

#include "graph/context.hpp"
#include "graph/links.hpp"
#include "main/shell/frame.hpp"
#include "qui/draw.hpp"
#include "qui/session/session.hpp"
#include "qui/style.hpp"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <chrono>

namespace {
namespace graph_editor_xvfb_test {

using namespace std::chrono_literals;

class Graph_Editor_Xvfb : public main_test::Window_Xvfb {
protected:
    void SetUp() override {
        main_test::Window_Xvfb::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        app.session.project->playing = false;
        app.editor.panels->main_window.fullscreen_panel = pyrelith::Fullscreen_Panel::Graph;
        // The whole canvas: no floating viewport over its top right.
        app.preferences.show_floating_viewport = false;
        app.preferences.graph_grid_type = pyrelith::Grid_Type::Dot;
        build_graph();
        // The nodes drawn where the view has come to rest.
        ASSERT_TRUE(wait_still([](const main_test::Frame_State& s) { return s.widget("Sphere"); })) << seen();
    }
    graph::Node* add(std::string_view type, double x, double y, std::string label = {}) {
        graph::Graph_Context& g = *app.session.project->graph;
        graph::Node* n = graph::new_node(app.services.registry, app.services.registry.node_string_type_map.at(std::string(type)));
        n->pos = {x, y};
        n->label = std::move(label);
        graph::add_node_without_selecting(g, n);
        return n;
    }
    void build_graph() {
        graph::Graph_Context& g = *app.session.project->graph;
        sphere = add("Node_Shape_Primitive", 40, 40, "Sphere");
        cube = add("Node_Shape_Primitive", 40, 170, "Cube");
        blend = add("Node_Shape_Blend", 300, 90);
        add("Node_Emitter", 560, 120);
        add("Node_Simulation", 560, 300);
        add("Node_Render", 800, 330);
        graph::link_pin(sphere->outputs[0].get(), blend->inputs[0].get());
        graph::link_pin(cube->outputs[0].get(), blend->inputs[1].get());
        graph::Group* group = graph::add_group_with_comment(g, "Shapes");
        group->pos = {20, 10};
        group->size = {240, 280};
        group->color_idx = 3;
        g.notes.push_back(std::make_unique<graph::Note>());
        graph::Note* note = g.notes.back().get();
        note->pos = {300, 330};
        note->size = {220, 110};
        note->text = "$b{Smoke} rises from the blend of both shapes.";
    }
    qui_graph_graph::Graph_Editor_State& editor() { return *app.editor.panels->graph_section.editor; }
    // Pixels of a window rectangle, 4 bytes each (red and blue in either order).
    std::vector<uint8_t> grab(qui::Rect r) {
        int wx = 0, wy = 0;
        SDL_GetWindowPosition(static_cast<SDL_Window*>(ctx_->window), &wx, &wy);
        const auto px = qui_session::screenshot(*ctx_->ui->session_ctx, {wx + r.x, wy + r.y}, {r.w, r.h});
        return px ? *px : std::vector<uint8_t>{};
    }
    static int distance(const uint8_t* p, qui_renderer::Color c) {
        // Either channel order.
        const int a = std::abs(p[0] - c.r) + std::abs(p[1] - c.g) + std::abs(p[2] - c.b);
        const int b = std::abs(p[2] - c.r) + std::abs(p[1] - c.g) + std::abs(p[0] - c.b);
        return std::min(a, b);
    }
    void set_zoom(double zoom) {
        editor().zoom = zoom;
        frames_pass(2);
    }
    // Dot columns in the empty band of the canvas: the row holding most dot
    // pixels, and where the runs of dot pixels start.
    std::vector<int> dot_starts(qui::Rect band) {
        const std::vector<uint8_t> px = grab(band);
        const qui_renderer::Color dot = ctx_->ui->style.color(qui::Color_Id::Grid_Dot);
        std::vector<int> best;
        for (int y = 0; y < band.h && !px.empty(); ++y) {
            std::vector<int> starts;
            bool in = false;
            for (int x = 0; x < band.w; ++x) {
                const bool is_dot = distance(&px[size_t((y * band.w + x) * 4)], dot) < 30;
                if (is_dot && !in) starts.push_back(x);
                in = is_dot;
            }
            if (starts.size() > best.size()) best = starts;
        }
        return best;
    }

    graph::Node *sphere = nullptr, *cube = nullptr, *blend = nullptr;
};

TEST_F(Graph_Editor_Xvfb, FixtureGraphLinkColourAndGridSpacing) {
    ASSERT_NE(app.editor.panels->graph_section.editor, nullptr) << "the graph section drew the editor";
    const std::string shot = screenshot("graph_editor_canvas");
    EXPECT_FALSE(shot.empty());

    // Grid dots, with the view panned away from the graph so that nothing
    // covers them.
    const qui::Rect canvas = editor().canvas_clip;
    const qui::Rect band{canvas.x + 20, canvas.y + 40, 400, 28};
    qui::Panel& panel = *editor().canvas_panel;
    const std::array<int32_t, 2> scroll = panel.scroll;
    panel.scroll = panel.scroll_target = {-3000, -3000};
    for (double zoom : {1.0, 2.0}) {
        set_zoom(zoom);
        const std::vector<int> starts = dot_starts(band);
        ASSERT_GE(starts.size(), 5u) << "zoom " << zoom;
        for (size_t i = 1; i < starts.size(); ++i) EXPECT_EQ(starts[i] - starts[i - 1], int(14 * zoom)) << "zoom " << zoom;
    }
    panel.scroll = panel.scroll_target = scroll;

    // The link from the sphere to the blend at its curve's midpoint, at zoom
    // 2 (two pixels thick), with the mouse away from it.
    set_zoom(2.0);
    const qui::Rect from = editor().rects_cache.get(static_cast<graph::Pin*>(sphere->outputs[0].get()));
    const qui::Rect to = editor().rects_cache.get(static_cast<graph::Pin*>(blend->inputs[0].get()));
    const qui::Point s{from.x + from.w, from.y + from.h / 2}, e{to.x, to.y + to.h / 2};
    qui::Context& ui = *ctx_->ui;
    const qui::Style normal = ui.style;
    qui::scale_style(ui.style, 2.0);
    const auto [c1, c2] = qui::calculate_smooth_horizontal_line(ui, s, e);
    ui.style = normal;
    const int mx = int(0.125 * s[0] + 0.375 * (c1[0] + c2[0]) + 0.125 * e[0]);
    const int my = int(0.125 * s[1] + 0.375 * (c1[1] + c2[1]) + 0.125 * e[1]);
    const auto opaque = [](qui_renderer::Color c) {
        // A translucent link is drawn as a darker opaque one.
        return c.a == 255 ? c : qui_renderer::Color{uint8_t(c.r * c.a / 255), uint8_t(c.g * c.a / 255), uint8_t(c.b * c.a / 255), 255};
    };
    const qui_renderer::Color dim = opaque(ui.style.color(qui::Color_Id::Text_Dim));
    const qui_renderer::Color lit = opaque(ui.style.color(qui::Color_Id::Text));
    // The nearest distance to a colour among the pixels around the midpoint.
    const auto nearest = [&](qui_renderer::Color c) {
        const std::vector<uint8_t> around = grab({mx - 3, my - 3, 7, 7});
        int best = 1 << 20;
        for (size_t i = 0; i + 3 < around.size(); i += 4) best = std::min(best, distance(&around[i], c));
        return best;
    };
    // The pointer at a point, seen there by a frame, and the frame after
    // drawn with what it hovers.
    const auto pointer = [&](int x, int y) {
        ASSERT_TRUE(point_to({x, y})) << seen();
        frames_pass(1);
    };
    // The mouse away from the link: Text_Dim; over its midpoint: Text, the hovered link's colour.
    pointer(canvas.x + canvas.w - 10, canvas.y + canvas.h - 10);
    EXPECT_LT(nearest(dim), 30) << "the link near (" << mx << ", " << my << ")";
    EXPECT_GT(nearest(lit), 60);
    screenshot("graph_editor_canvas_zoom2");
    pointer(mx, my + 4);
    EXPECT_LT(nearest(lit), 30) << "the hovered link";
}

// The Add Node search open over the canvas after a right click on empty
// space and a typed query: the screenshot shows the matches with the typed
// letters emphasised and the first one highlighted.
TEST_F(Graph_Editor_Xvfb, AddNodeSearchScreenshot) {
    ASSERT_NE(app.editor.panels->graph_section.editor, nullptr);
    const qui::Rect canvas = editor().canvas_clip;
    const int x = canvas.x + canvas.w - 360, y = canvas.y + 120;
    ASSERT_TRUE(click_at({x, y}, "3")) << seen();
    ASSERT_TRUE(steps_until([&] { return state().focus == "Search"; })) << "no Add Node search\n" << seen();
    ASSERT_TRUE(type_seen("sha", 60)) << seen();
    EXPECT_TRUE(steps_until([&] { return editor().add_node_search == "sha"; }));
    frames_pass(1);
    const std::string shot = screenshot("graph_editor_add_node_search");
    EXPECT_FALSE(shot.empty());
    const size_t before = app.session.project->graph->nodes.size();
    ASSERT_TRUE(keys_seen({"Return"})) << seen();
    EXPECT_TRUE(steps_until([&] { return app.session.project->graph->nodes.size() == before + 1; }))
        << "Enter adds the highlighted match";
}

}  // namespace graph_editor_xvfb_test
}  // namespace
