#pragma once
// What the Node Details panel shows each frame: an export button over the
// corner when only exporter nodes are selected, the multi-node editor when
// several nodes of one type are selected, the empty state without an active
// node, else the active node's view.

#include "graph/node.hpp"
#include "main/editor/node_details/parameters_options.hpp"

#include <string>
#include <vector>

namespace pyrelith {
struct App;
}

namespace qui_graph_parameters {

// Draws the panel into the current layout cell. `result` (when given)
// receives the node view's items of the section at the top, and is left
// empty when no node view was drawn.
void parameters(qui::Context& ctx, Parameters_Options* options, graph::Text_List* result = nullptr);

// The record of this frame for the application's current project.
Parameters_Options build_parameters_options(pyrelith::App& app);

// Selected ids mapped to nodes in list order; ids without a node skipped.
void selected_nodes(const Parameters_Options& options, std::vector<graph::Node*>& out);

}  // namespace qui_graph_parameters
