#pragma once
// The graph minimap: every comment group and node of the graph fitted into a
// small box in a corner of the canvas, with the part the canvas shows drawn
// as a light rectangle. A press moves the view there, a drag pans it.
//
// Drawn last in the editor's frame, with the normal style, while the minimap
// preference is on. A graph with no node to fit (empty, or nodes without
// extent) shows the empty box, and presses on it do nothing.

#include "main/editor/graph_editor/graph_editor.hpp"

#include <optional>

namespace qui_graph_graph {

// How graph units map into the minimap: a point p is drawn at p × scale + origin.
struct Minimap_Fit {
    float scale = 0;
    std::array<float, 2> origin{};
};

// The box of the minimap inside the canvas rectangle.
qui::Rect minimap_rect(const qui::Context& ctx, qui::Rect canvas, double minimap_scale, qui::Anchor location);

// The fit of the editor's nodes into `inner`; none when there is nothing of
// non-zero extent to fit.
std::optional<Minimap_Fit> minimap_fit(const Graph_Editor_State& state, const graph::Graph_Context& graph,
                                       qui::Rect inner);

void minimap(qui::Context& ctx, Graph_Editor_State& state, const graph::Graph_Context& graph);

}  // namespace qui_graph_graph
