#pragma once
// The Render tab's right-hand column: the current Render node's render
// settings that matter for the previewed capture type, ten common rows and
// then the capture type's own, each editing the node's field in place.
// Main thread only.

#include "nodes/node_render.hpp"
#include "qui/context.hpp"

#include <string_view>
#include <vector>

namespace pyrelith {

// The parameter names of the rows shown for `type`, in order.
void render_settings_row_names(nodes::Capture_Type type, std::vector<std::string_view>& out);

// One labelled row editing the parameter `name` of `node`; nothing when the
// node type has no such parameter. Returns the value widget's result.
qui::Widget_Result parameter_row_by_name(qui::Context& ctx, graph::Node& node, std::string_view name);

// The least width of the column in which each row shows a few letters of
// its label and of its value. The Render tab leaves the column out where it
// cannot have that much: its labels would be a lone "..." and its dropdowns
// empty.
int32_t render_settings_least_width(qui::Context& ctx, nodes::Node_Render& node);

// The scrolled column in the next layout cell.
void ui_render_settings_column(qui::Context& ctx, nodes::Node_Render& node);

}  // namespace pyrelith
