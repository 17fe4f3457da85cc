#pragma once
// The passes of the editor's frame, shared by its source files.

#include "main/editor/graph_editor/graph_editor.hpp"

namespace qui_graph_graph::detail {

// n scaled pixels of the style in force (the zoomed one inside the canvas).
int32_t px(const qui::Context& ctx, int32_t n);
// Channel by channel, truncated.
qui_renderer::Color lerp_color(qui_renderer::Color a, qui_renderer::Color b, double f);
bool rects_meet(qui::Rect a, qui::Rect b);

// Comment groups and notes (drawn under the links and nodes).
void notes_pass(qui::Context& ctx, Graph_Editor_State& s, graph::Graph_Context& g);
void groups_pass(qui::Context& ctx, Graph_Editor_State& s, graph::Graph_Context& g);

// Links before the nodes; the link steps after them.
void link_pass(qui::Context& ctx, Graph_Editor_State& s, graph::Graph_Context& g);
void end_of_canvas_links(qui::Context& ctx, Graph_Editor_State& s, graph::Graph_Context& g);

// One node with its pins.
void graph_node(qui::Context& ctx, Graph_Editor_State& s, graph::Graph_Context& g, graph::Node& node);
void export_progress_bars(qui::Context& ctx, Graph_Editor_State& s);
void show_deferred_tooltip(qui::Context& ctx, Graph_Editor_State& s);

// After the nodes: the selection's end, the drag set, dropped files, moving.
void finish_selection(qui::Context& ctx, Graph_Editor_State& s);
void build_dragged_items(Graph_Editor_State& s, graph::Graph_Context& g);
void handle_dropped_files(qui::Context& ctx, Graph_Editor_State& s, graph::Graph_Context& g);
void move_dragged_items(qui::Context& ctx, Graph_Editor_State& s);

// The node whose id is `id`, if any.
graph::Node* find_node(const graph::Graph_Context& g, uint64_t id);

}  // namespace qui_graph_graph::detail
