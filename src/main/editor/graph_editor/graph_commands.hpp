#pragma once
// The graph editor's named commands ("paste", "center-graph" ...): a key
// binding, a menu item or a button marks one performed, and the editor's
// command phase consumes and carries it out. The keyboard-driven ones are
// handled only while the canvas is the toolkit's active shortcut panel and
// no item is being placed; the rest (export, zoom and centring, toggling)
// in every frame, so the section's buttons and other panels reach them.
//
// Also here: placement mode, in which the user draws the rectangle of a new
// comment group or note, and the operations the commands and the menus
// share (selecting connected nodes, unlinking, the export request, centring).

#include "graph/links.hpp"
#include "main/editor/graph_editor/graph_editor.hpp"

#include <span>

namespace qui_graph_graph {

enum class Create_Kind : int64_t { Group = 0, Note = 1 };

// The command phase of the editor's frame: after the canvas panel is closed.
void graph_commands(qui::Context& ctx, Graph_Editor_State& state, graph::Graph_Context& graph);

// Adds `node` and every node reachable from it in `direction` (disabled and
// switched-off nodes included) to the selection; with no node, does so for
// each node selected when called. Items already selected stay selected.
void select_all_connected_nodes(Graph_Editor_State& state, graph::Direction direction, graph::Node* node);

// Removes every link between two nodes of the list; links to other nodes stay.
void unlink_nodes(std::span<graph::Node* const> nodes);

// Asks the caller to export the nodes (the `action` of the options); nothing
// for an empty list or when one of them cannot export.
void export_all(Graph_Editor_State& state, std::span<graph::Node* const> nodes);

// Scrolls the canvas so that the mean centre of the nodes' rectangles comes
// to the centre of the canvas.
void center_view_on_nodes(Graph_Editor_State& state, std::span<graph::Node* const> nodes);

}  // namespace qui_graph_graph
