#pragma once
// The node view of Node Details: the node's title row, its tabs and one
// scrolled panel with a collapsible section per tab, whose rows are the
// tab's parameters and custom tag items. Also the empty state of a missing
// active node. Shown for the active node and by every pop-out window.

#include "graph/node.hpp"
#include "main/editor/node_details/parameters_options.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pyrelith::node_details {

// Per-node state under "#node_parameters" in the node's id scope: a pop-out
// window and the docked panel showing one node share it.
struct Node_Parameters_State {
    int64_t current_tab;  // the section at the top of the panel (the highlighted tab)
    int64_t clicked_tab;  // the tab last chosen by a click or a focus request
    double clicked_time;  // when; the header flashes for half a second
    // The title row and tabs (the head) stay above the scrolled rows while
    // those keep room for a few rows; in a shorter view (a large UI scale,
    // a small window, many tabs) the head scrolls with the rows, so the
    // wheel and the scroll bar reach every row. Decided from the head's
    // height in the last frame (0 before the first).
    int32_t head_height;
    bool head_scrolls;
};

// A button at the right end of the title row, moving with it (the
// exporters' "Export"); `command` is performed when it is clicked.
struct Title_Button {
    std::string_view label, icon, command;
    int32_t width = 0;  // scaled pixels
};

// The room a view's scrolled rows keep below a head that stays above them
// (four rows); with less the head scrolls with the rows.
int32_t min_rows_height(const qui::Context& ctx);

// The view of one node. `result` (when given) receives the item names of
// the section at the top; the caller keeps the list so frames reuse it.
void parameters_node(qui::Context& ctx, Parameters_Options* options, graph::Node* node,
                     graph::Text_List* result = nullptr, const Title_Button* title_button = nullptr);

// The title row, with `suffix` as subtitle; renamed by a double click or
// its menu's "Rename".
void node_header(qui::Context& ctx, Parameters_Options* options, graph::Node* node, std::string_view suffix);

// Draws the empty state and returns true when no node has the graph's active id.
bool no_active_node_header(qui::Context& ctx, Parameters_Options* options);

// The index of `tab` among `tabs` (byte comparison), -1 when empty or absent.
int64_t focus_tab_index(const graph::Text_List& tabs, std::string_view tab);

// The node with `id` in the graph, if any.
graph::Node* find_node(const graph::Graph_Context& graph, uint64_t id);

// The node's item names on `tab`, as owned strings.
std::vector<std::string> node_items(graph::Node& node, std::string_view tab);

}  // namespace pyrelith::node_details
