#pragma once
// How a node looks wherever it is shown: its header colour and icon ids from
// the node-type UI registry, and the title of its pop-out parameter window.

#include "graph/node.hpp"
#include "main/shell/node_ui_registry.hpp"
#include "qui/context.hpp"

#include <map>
#include <string>
#include <string_view>

namespace qui_graph_nodes {

using Node_Ui_Map = std::map<graph::Type_Id, pyrelith::Node_Ui_Info>;

// The style colour of the node type's header; Text for a type without a row.
// Read from the style in force, so pushed colours apply.
qui_renderer::Color get_node_color(const qui::Context& ctx, const Node_Ui_Map& registry, const graph::Node& node);

// "<name>_large" or "<name>_small".
std::string get_node_icon_id_from_string(std::string_view name, bool large);
// The icon id of the type; "_large" or "_small" alone for a type without a row.
std::string get_node_icon_id_from_info(const Node_Ui_Map& registry, const graph::Node_Info_Base* info, bool large);

// The icon id one node shows: its own icon when the registry's per-node
// procedure names one, else its type's. Written into `out` (kept by the
// caller so a frame drawing every node builds no string).
void node_icon_id(const pyrelith::Node_Ui_Registry& registry, const graph::Node& node, bool large, std::string& out);

// "<label>###parameters:<id>": one window per node whose id survives a rename.
std::string get_node_popout_window_title(const graph::Node& node);

// The node's own label, else its type's.
std::string_view node_label(const graph::Node& node);

}  // namespace qui_graph_nodes
