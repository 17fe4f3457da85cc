#pragma once
// The graph tree beside the canvas: one row per node of the graph, in the
// graph's node order, that the user reorders by dragging, filters with the
// section's search text and opens to see, nested below a node, the nodes
// that feed it. Each row has a selection dot and a context menu ("Delete
// Node", "Select Parents", "Select Children").
//
// A node deleted from its row's menu stays in the graph until the pass over
// the rows has ended (the pass walks the node list), then it is taken out.

#include "main/editor/graph_editor/graph_editor.hpp"

#include <string_view>
#include <vector>

namespace qui_graph_graph {

// What one pass over the rows collects for its end.
struct Graph_Tree_Pass {
    std::vector<graph::Node*> deleted;  // chosen "Delete Node", in order
};

// One row (and, when it is open, the rows of the nodes feeding it) in the
// current layout. `depth` is 0 for top-level rows; nested rows get no search text.
void graph_tree_node(qui::Context& ctx, Graph_Editor_State& state, Graph_Tree_Pass& pass, graph::Node& node,
                     int64_t depth, std::string_view search);

// Every top-level row in a reorderable list filling `rect`, then the rows'
// reorder and deletions applied to the graph.
void graph_tree(qui::Context& ctx, Graph_Editor_State& state, graph::Graph_Context& graph, qui::Rect rect,
                std::string_view search);

}  // namespace qui_graph_graph
