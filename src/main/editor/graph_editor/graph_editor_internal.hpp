#pragma once
// The passes of the editor's frame, shared by its source files.

#include "main/editor/graph_editor/graph_editor.hpp"

namespace qui_graph_graph::detail {

using qui::Rect;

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

// ---- structural edits

// Runs the edit on the graph now; while the structure is held, hands it to
// the caller's `defer_structure_edit` instead (or drops it when the caller
// gave none).
void edit_structure(Graph_Editor_State& s, graph::Graph_Context& g, Structure_Edit edit);

// A node made for the graph but not in it yet, held by a deferred edit
// (shared, so the edit can be copied); freed unless the edit takes it.
struct Owned_Node {
    graph::Node* node = nullptr;
    explicit Owned_Node(graph::Node* n) : node(n) {}
    Owned_Node(const Owned_Node&) = delete;
    Owned_Node& operator=(const Owned_Node&) = delete;
    ~Owned_Node();
};

// A pin named by its node's id and its place among that node's inputs or
// outputs: what a deferred edit keeps instead of the pin's address.
struct Pin_Ref {
    uint64_t node = 0;
    size_t index = 0;
};
Pin_Ref pin_ref(const graph::Pin& pin, bool input);
graph::Input_Pin* find_input(const graph::Graph_Context& g, Pin_Ref ref);
graph::Output_Pin* find_output(const graph::Graph_Context& g, Pin_Ref ref);

// The link the user drew, made when the pins still exist and still accept
// it (a single-link pin gives up its old link).
Structure_Edit link_edit(const graph::Output_Pin& output, const graph::Input_Pin& input);
// The link removed when the pins still hold it.
Structure_Edit unlink_edit(const graph::Output_Pin& output, const graph::Input_Pin& input);
// Every link of the pin removed, last first.
Structure_Edit unlink_all_edit(const graph::Pin& pin, bool input);
// Adds `node`, made and placed by the editor but not in any graph yet; the
// edit owns it until it runs (and frees it if it never does). A type at its
// instance limit by then is not added.
Structure_Edit add_node_edit(graph::Node* node, bool make_active);

// The free place nearest to the node's position where it overlaps no drawn
// node (nor one added while the structure was held) and lies inside the
// visible canvas (on a grid of 24 units around the wanted place, at most 40
// steps away); else the position moved inside the view. The node need not
// be in the graph; `scratch` keeps its storage between calls.
std::array<double, 2> free_position(qui::Context& ctx, Graph_Editor_State& s, const graph::Graph_Context& g,
                                    const graph::Node& node, std::vector<std::pair<const void*, Rect>>& scratch);
// The screen rectangles of one node and its pins (appended to `out` as in
// the rect cache) at its current position, zoomed style in force; returns
// the node's.
Rect node_layout(qui::Context& ctx, Graph_Editor_State& s, const graph::Node& node,
                 std::vector<std::pair<const void*, Rect>>& out);

}  // namespace qui_graph_graph::detail
