#pragma once
// The graph editor alone over the headless frame driver: the real node
// registry, the real fonts (so the rect cache measures real widths), a graph
// of our own and the editor filling a 1280 x 800 window. Geometry is read
// back from the editor's rect cache, so no test depends on a font metric.

#include "frame_driver.hpp"

#include "graph/context.hpp"
#include "graph/links.hpp"
#include "graph/registry.hpp"
#include "main/editor/graph_editor/graph_editor.hpp"
#include "nodes/node_types.hpp"
#include "qui/layout.hpp"
#include "qui/renderer/builtin_fonts.hpp"
#include "qui/widgets/textbox.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace graph_editor_test {

using qui::Rect;

class Graph_Editor_Test : public ::testing::Test {
public:
    Graph_Editor_Test() {
        qui::Context& ctx = d.ui();
        qui_renderer::load_style_fonts(ctx.renderer, ctx.style);
        ctx.default_style = ctx.style;
        d.click_count = 1;
        nodes::registry_init(registry);
        g = std::make_unique<graph::Graph_Context>(&registry);
        ui_registry = pyrelith::build_node_ui_registry(registry);
        options.node_ui_registry = &ui_registry;
        options.current_nodes = &current_nodes;
        options.selected_node_ids = &selected_ids;
        options.grid_type = &grid;
        options.tour_anchors = &anchors;
    }
    ~Graph_Editor_Test() override {
        g.reset();
        graph::registry_fini(registry);
    }

    // One frame of the editor; `extra` runs after it in the same frame.
    void frame(const std::function<void(qui::Context&)>& extra = {}) {
        options.action = {};
        d.frame([&](qui::Context& ctx) {
            anchors.clear();
            qui::push_layout(ctx, canvas);
            qui_graph_graph::graph(ctx, *g, options, search, search_active);
            qui::pop_layout(ctx);
            if (extra) extra(ctx);
        });
        last_action = options.action;
    }
    qui_graph_graph::Graph_Editor_State& state() {
        qui_graph_graph::Graph_Editor_State* s = qui_graph_graph::find_graph_editor_state(d.ui());
        EXPECT_NE(s, nullptr);
        return *s;
    }

    graph::Node* add(std::string_view type, double x, double y) {
        graph::Node* n = graph::new_node(registry, registry.node_string_type_map.at(std::string(type)));
        n->pos = {x, y};
        graph::add_node_without_selecting(*g, n);
        return n;
    }
    void remove(graph::Node* n) {
        std::erase(g->nodes, n);
        graph::delete_node(n);
    }
    graph::Group* add_group(double x, double y, double w, double h) {
        graph::Group* gr = graph::add_group(*g);
        gr->pos = {x, y};
        gr->size = {w, h};
        return gr;
    }
    graph::Note* add_note(double x, double y, double w, double h, std::string text) {
        g->notes.push_back(std::make_unique<graph::Note>());
        graph::Note* n = g->notes.back().get();
        n->pos = {x, y};
        n->size = {w, h};
        n->text = std::move(text);
        return n;
    }

    Rect rect_of(const void* item) { return state().rects_cache.get(item); }
    Rect rect_of(const graph::Pin* pin) { return state().rects_cache.get(static_cast<const void*>(pin)); }
    static std::array<int32_t, 2> centre(Rect r) { return {r.x + r.w / 2, r.y + r.h / 2}; }
    // The pin's icon square, where a press takes it.
    std::array<int32_t, 2> output_grip(const graph::Output_Pin* p) {
        const Rect r = rect_of(p);
        return {r.x + r.w - r.h / 2, r.y + r.h / 2};
    }
    std::array<int32_t, 2> input_grip(const graph::Input_Pin* p) {
        const Rect r = rect_of(p);
        return {r.x + r.h / 2, r.y + r.h / 2};
    }
    // A point of the header of the node, past its icon.
    std::array<int32_t, 2> title_point(const graph::Node* n) {
        const Rect r = rect_of(n);
        return {r.x + r.w / 2, r.y + 4};
    }

    void move(std::array<int32_t, 2> p) {
        d.move(p[0], p[1]);
        frame();
    }
    void press_at(std::array<int32_t, 2> p, qui::Mouse_Button b = qui::Mouse_Button::Left) {
        move(p);
        d.press(b);
        frame();
    }
    void release(qui::Mouse_Button b = qui::Mouse_Button::Left) {
        d.release(b);
        frame();
    }
    void click_at(std::array<int32_t, 2> p, qui::Mouse_Button b = qui::Mouse_Button::Left) {
        press_at(p, b);
        release(b);
    }
    void double_click_at(std::array<int32_t, 2> p) {
        click_at(p);
        d.click_count = 2;
        press_at(p);
        d.click_count = 1;
        release();
    }
    // Press at `from`, move to `to` in two steps (the target is found in the
    // frame before the release) and hold there.
    void drag_to(std::array<int32_t, 2> from, std::array<int32_t, 2> to) {
        press_at(from);
        move({(from[0] + to[0]) / 2, (from[1] + to[1]) / 2});
        move(to);
        frame();
    }
    void scroll_notches(int notches, std::array<int32_t, 2> at) {
        move(at);
        for (int i = 0; i < std::abs(notches); ++i) {
            d.ui().io.scroll_delta = {0, int32_t(40 * d.ui().style.scale) * (notches > 0 ? 1 : -1)};
            frame();
        }
    }

    qui_test::Frame_Driver d{1280, 800};
    graph::Registry registry;
    std::unique_ptr<graph::Graph_Context> g;
    pyrelith::Node_Ui_Registry ui_registry;
    std::map<graph::Type_Id, graph::Node*> current_nodes;
    std::vector<uint64_t> selected_ids;
    qui_graph_graph::Grid_Type grid = qui_graph_graph::Grid_Type::Dot;
    qui_onboarding::Anchors anchors;
    qui_graph_graph::Graph_Options options;
    qui_graph_graph::Graph_Action last_action;
    std::string search;
    bool search_active = false;
    Rect canvas{0, 0, 1280, 800};
};

}  // namespace graph_editor_test
