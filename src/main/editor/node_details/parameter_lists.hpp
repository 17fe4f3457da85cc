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

// The list header and the start of its scrolled panel; returns the header's
// button cell. The caller fills the panel and ends it.
qui::Rect begin_parameters_list(qui::Context& ctx, std::string_view title, std::string_view icon, qui::Unit button_width);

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
