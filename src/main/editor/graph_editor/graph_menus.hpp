#pragma once
// The graph editor's menus and small windows: the right-click menus on
// groups, pins, nodes and empty canvas, the Add Node rows (by category, by
// search and from a dropped link), and the windows that show and edit a
// group's comment and a note's text. They run inside the editor's frame
// after the canvas items, with the unzoomed style, while the canvas panel is
// still open.
//
// Menu actions reach the graph only through pointers the editor keeps from
// frame to frame; those are checked against the graph right before the
// menus run, so an item deleted earlier in the frame is never touched.

#include "main/editor/graph_editor/graph_editor.hpp"
#include "qui/text_util.hpp"

#include <span>
#include <string_view>
#include <vector>

namespace qui_graph_graph {

// One type offered by the add-node search, with the label bytes matched.
struct Add_Node_Match {
    const graph::Node_Info_Base* info = nullptr;
    std::vector<qui::Search_Range> ranges;
};

// Empties the add-node search, highlights its first row and asks for the
// search box to take the keyboard focus.
void reset_add_node_menu_state(Graph_Editor_State& s);

// The types whose label matches the query (fuzzy, query letters in order),
// in registration order, leaving out types that may not be added any more.
// `out` keeps its storage between calls.
void add_node_search_matches(const graph::Graph_Context& g, std::string_view query, std::vector<Add_Node_Match>& out);

// One row of a node type in the next layout cell. A click (or `force`)
// makes a node of the type at the last release point over the canvas, moved
// to the nearest free place inside the view, and adds it as the only
// selected and the active node. With `link_to_dropped_pin` its first pin
// that fits the dropped link is linked to it, and that pin is lined up with
// the drop point first. Returns the node once it is in the graph: while the
// structure is held the addition waits for the step to end (null then). A
// type at its instance limit is a disabled row with the reason as tooltip
// and adds nothing. `origin` is where graph position (0, 0) is drawn.
graph::Node* add_node_button(qui::Context& ctx, Graph_Editor_State& s, graph::Graph_Context& g,
                             std::array<int32_t, 2> origin, const graph::Node_Info_Base& info,
                             std::span<const qui::Search_Range> ranges, bool force, bool link_to_dropped_pin = false);

// Moves a node made at the drop point so that its pin's outer end (an
// output) or its row (an input) is centred on that point. The node need not
// be in the graph yet.
void offset_node_by_pin(qui::Context& ctx, Graph_Editor_State& s, graph::Node& node, const graph::Pin& pin);

namespace detail {

// The menus and windows of one frame, in their drawing order; ends by
// recording the release point. Runs inside the canvas panel.
void menus_pass(qui::Context& ctx, Graph_Editor_State& s, graph::Graph_Context& g);
// The status-bar hints while the mouse is over the canvas (after the panel).
void status_bar_hints(qui::Context& ctx, Graph_Editor_State& s);

void dropped_pin_menus(qui::Context& ctx, Graph_Editor_State& s, graph::Graph_Context& g);
void empty_space_menu(qui::Context& ctx, Graph_Editor_State& s, graph::Graph_Context& g);
void comment_and_note_windows(qui::Context& ctx, Graph_Editor_State& s, graph::Graph_Context& g);

// The menu-window frame every editor menu shares: a popup sized to its
// rows, one column of `width` (0: the style's Width), widened to at least
// `at_least` pixels of the current scale, and rows of Menu_Item_Height, no
// row spacing.
bool begin_editor_menu(qui::Context& ctx, std::string_view label, int32_t width_px = 0, int32_t at_least = 0);
void end_editor_menu(qui::Context& ctx);
// A command row of an editor menu: the command and its label (empty: the
// command's own label).
struct Command_Row {
    std::string_view command, label;
};
// The width that shows every one of these rows' labels beside its key, for
// begin_editor_menu's `at_least`.
int32_t command_rows_width(qui::Context& ctx, std::span<const Command_Row> rows);
// Closes every popup on the window stack (the menu and the menus it is in).
void close_popups_on_stack(qui::Context& ctx);

}  // namespace detail

}  // namespace qui_graph_graph
