#pragma once
// What the Node Details panel shows each frame: an export button over the
// corner when only exporter nodes are selected, the multi-node editor when
// several nodes of one type are selected, the empty state without an active
// node, else the active node's view.

#include "main/editor/parameters/parameters_options.hpp"

#include <string>
#include <vector>

namespace pyrelith {
struct App;
}

namespace qui_graph_parameters {

// Draws the panel into the current layout cell; returns the node view's
// result when it drew one.
std::vector<std::string> parameters(qui::Context& ctx, Parameters_Options* options);

// The record of this frame for the application's current project.
Parameters_Options build_parameters_options(pyrelith::App& app);

// Selected ids mapped to nodes in list order; ids without a node skipped.
std::vector<graph::Node*> selected_nodes(const Parameters_Options& options);

}  // namespace qui_graph_parameters
