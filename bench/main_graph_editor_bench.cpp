// The graph editor's frame over a graph of 500 nodes and 700 links, on the
// null renderer backend with the real fonts: everything the editor does in a
// frame (rect cache, grid, links with the hovered-link search, nodes with
// their pins, the selection) but no GPU. Goal: under 4 ms of CPU per frame.

#include "frame_driver.hpp"

#include "graph/context.hpp"
#include "graph/links.hpp"
#include "graph/registry.hpp"
#include "main/editor/graph_editor/graph_editor.hpp"
#include "nodes/node_types.hpp"
#include "qui/layout.hpp"
#include "qui/renderer/builtin_fonts.hpp"

#include <benchmark/benchmark.h>

namespace {

void BM_GraphEditorFrame(benchmark::State& state) {
    graph::Registry registry;
    nodes::registry_init(registry);
    const pyrelith::Node_Ui_Registry ui = pyrelith::build_node_ui_registry(registry);
    graph::Graph_Context g(&registry);
    const graph::Type_Id primitive = registry.node_string_type_map.at("Node_Shape_Primitive");
    const graph::Type_Id transform = registry.node_string_type_map.at("Node_Shape_Transform");
    constexpr int half = 250;
    std::vector<graph::Node*> shapes, transforms;
    for (int i = 0; i < half; ++i) {
        graph::Node* s = graph::new_node(registry, primitive);
        s->pos = {double(i % 25) * 420.0, double(i / 25) * 260.0};
        graph::add_node_without_selecting(g, s);
        shapes.push_back(s);
        graph::Node* t = graph::new_node(registry, transform);
        t->pos = {double(i % 25) * 420.0 + 210.0, double(i / 25) * 260.0 + 60.0};
        graph::add_node_without_selecting(g, t);
        transforms.push_back(t);
    }
    int64_t links = 0;
    const auto link = [&](graph::Node* from, graph::Node* to) {
        if (graph::try_link_pin(registry, from->outputs[0].get(), to->inputs[0].get(), true).can_link) ++links;
    };
    for (int i = 0; i < half; ++i) link(shapes[size_t(i)], transforms[size_t(i)]);
    for (int i = 0; i + 1 < half; ++i) link(transforms[size_t(i)], transforms[size_t(i + 1)]);
    for (int i = 0; i + 2 < half && links < 700; ++i) link(transforms[size_t(i)], transforms[size_t(i + 2)]);
    for (int i = 0; i + 3 < half && links < 700; ++i) link(transforms[size_t(i)], transforms[size_t(i + 3)]);

    qui_test::Frame_Driver d(1600, 1000);
    qui::Context& ctx = d.ui();
    qui_renderer::load_style_fonts(ctx.renderer, ctx.style);
    ctx.default_style = ctx.style;
    std::map<graph::Type_Id, graph::Node*> current;
    std::vector<uint64_t> selected;
    qui_graph_graph::Grid_Type grid = qui_graph_graph::Grid_Type::Dot;
    qui_graph_graph::Graph_Options options;
    options.node_ui_registry = &ui;
    options.current_nodes = &current;
    options.selected_node_ids = &selected;
    options.grid_type = &grid;
    const auto frame = [&] {
        d.frame([&](qui::Context& c) {
            qui::push_layout(c, {0, 0, 1600, 1000});
            qui_graph_graph::graph(c, g, options, {}, false);
            qui::pop_layout(c);
        });
    };
    // The mouse over empty canvas between links: the hovered-link search runs.
    d.move(800, 500);
    for (int i = 0; i < 5; ++i) frame();
    for (auto _ : state) frame();
    state.counters["nodes"] = double(g.nodes.size());
    state.counters["links"] = double(links);
}
BENCHMARK(BM_GraphEditorFrame)->Unit(benchmark::kMillisecond);

}  // namespace
