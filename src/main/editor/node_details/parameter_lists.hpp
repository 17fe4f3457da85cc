#pragma once
// Lists that gather parameters of many nodes (favourites, timeline,
// randomised, search and timeline-only views): the list frame, the list
// grouped by node with search filtering and "Clear All", the node and tab
// sub-headers, the index queries, and the widgets of one randomised
// component line.

#include "main/editor/node_details/parameters_options.hpp"

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace graph {
struct Node;
}

namespace pyrelith::node_details {

// One node of a list; an index mapped to true is shown.
struct Parameter_List_Entry {
    graph::Node* node = nullptr;
    std::map<int64_t, bool> params;
};

// What a view's head decided in the last frame (a per-id state object).
struct View_Head_State {
    int32_t height;
    bool scrolls;
};

// The panel's vertical padding: the style's, none, or none for the panel
// and everything drawn in it (panels and windows its rows open).
enum class Rows_Padding : uint8_t { Padded, Unpadded_Panel, Unpadded_Inside };

// A view of the section: a head (a title row, a node's header) over its
// scrolled panel "#parameters". The head stays above the panel while that
// keeps room for a few rows (`min_rows_height`); in a shorter view (a large
// UI scale, a small window) it is the panel's first content and scrolls with
// it, so the wheel and the scroll bar reach every row and a notice's last
// words. Decided from the head's height in the last frame, with a row to
// spare on the way back so that it does not swing between frames.
struct View_Head {
    qui::Rect area;  // the cell the whole view fills
    qui::Window_Flags panel_flags = 0;
    Rows_Padding padding = Rows_Padding::Padded;
    bool scrolls = false;  // the head is inside the panel this frame
    uint64_t seed = 0;      // the head's id scope, kept inside the panel
    View_Head_State* state = nullptr;
    qui::Panel* panel = nullptr;
    int32_t height = 0;
};
// Starts the view over the next cell of the layout (its whole rest) and its
// head: the caller lays the head out in the column this opens. `key` tells
// the views apart in the state.
View_Head begin_view_head(qui::Context& ctx, std::string_view key, qui::Window_Flags panel_flags, Rows_Padding padding);
// Ends the head's column and goes on in the scrolled panel under it.
void begin_view_rows(qui::Context& ctx, View_Head& head);
// Ends the panel and the view; decides where the head goes next frame.
void end_view_rows(qui::Context& ctx, View_Head& head);

// A list's view: its head is the list's title row with a button cell.
struct Parameters_List {
    View_Head head;
    qui::Rect button;  // the head's button cell
};
// The list's title row and the start of its scrolled panel. The caller
// fills the panel and ends it with `end_parameters_list`.
Parameters_List begin_parameters_list(qui::Context& ctx, std::string_view title, std::string_view icon,
                                      qui::Unit button_width);
// Ends the list; with a label, draws the head's button (where the head is:
// inside the panel when it scrolls) and returns its result.
qui::Widget_Result end_parameters_list(qui::Context& ctx, Parameters_List& list, std::string_view label,
                                       std::string_view icon, qui::Widget_Flags flags);

// The whole list; true when "Clear All" was pressed (the caller clears).
bool parameters_list(qui::Context& ctx, Parameters_Options* options, std::string_view title, std::string_view icon,
                     std::span<const Parameter_List_Entry> entries, std::string_view empty_icon,
                     std::string_view empty_text, std::string& search);

// The node line of a list: a click makes the node active, raises it and
// switches the section to its node view.
void node_subheader(qui::Context& ctx, Parameters_Options* options, graph::Node* node);
qui::Widget_Result subheader(qui::Context& ctx, std::string_view label, std::string_view icon,
                             std::string_view tooltip, qui::Widget_Flags flags);

// The parameter indices of the node's items on `tab`, in list order (tag
// items and unknown names dropped); the second keeps only automated ones.
std::vector<int64_t> get_params(graph::Node& node, std::string_view tab);
std::vector<int64_t> get_automated_params(graph::Node& node, std::string_view tab);

// What the node line's click does: active node, raised, section switched.
void activate_node(qui::Context& ctx, Parameters_Options* options, graph::Node& node);

// ---------------------------------------------------------------- randomised components

// The range slider of one component's random range.
void component_random_range_slider(qui::Context& ctx, graph::Node* node, int64_t param_idx, int component);
// The value of one component.
qui::Widget_Result component_widget(qui::Context& ctx, graph::Node* node, int64_t param_idx, int component);
// Re-roll inside the range, and reset to the default.
void reroll_and_reset_buttons(qui::Context& ctx, graph::Node* node, int64_t param_idx, int component);

// The stored range of a component as values, and back (used by the slider):
// the ends are clamped to 0..1; a value beyond the bounds widens the bounds
// override first.
std::array<double, 2> random_range_values(const graph::Node& node, int64_t param_idx, int component);
void store_random_range_values(graph::Node& node, int64_t param_idx, int component, std::array<double, 2> values);

// Whether a component holds its default (the reset button is then disabled).
bool component_is_default(const graph::Node& node, int64_t param_idx, int component);
void reset_component(graph::Node& node, int64_t param_idx, int component);

}  // namespace pyrelith::node_details
