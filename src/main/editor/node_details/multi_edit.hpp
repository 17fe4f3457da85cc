#pragma once
// Several selected nodes of one type edited together: the tabs and
// parameters all of them have, one row per parameter whose edits through the
// first node are copied to every other, and a "Multi" dropdown where their
// values differ.

#include "main/editor/node_details/parameters_options.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace graph {
struct Node;
}

namespace pyrelith::node_details {

void parameters_multiedit(qui::Context& ctx, Parameters_Options* options, std::span<graph::Node* const> nodes);

// The strings of the first list, in its order, that occur in every list
// (occurrences are counted over all lists).
std::vector<std::string> get_intersecting_strings(std::span<const std::vector<std::string>> lists);

// One component (0..2) of a three-vector parameter for all nodes.
void multiedit_component(qui::Context& ctx, std::string_view label, std::span<graph::Node* const> nodes,
                         int64_t param_idx, int component, qui::Widget_Flags flags);

// The "Multi" dropdown button toggling the menu `menu_id`.
qui::Widget_Result multi_dropdown_button(qui::Context& ctx, std::string_view menu_id);

// Whether every node holds the first node's value of the parameter (texts
// by content, other types byte by byte).
bool parameter_values_equal(std::span<graph::Node* const> nodes, int64_t param_idx);

// The text of a node's value in the "Set All To..." list.
std::string parameter_value_text(const graph::Node& node, int64_t param_idx);

// Copies the parameter of `source` into every node of `nodes` (itself skipped).
void copy_parameter_to_all(const graph::Node& source, std::span<graph::Node* const> nodes, int64_t param_idx);

}  // namespace pyrelith::node_details
