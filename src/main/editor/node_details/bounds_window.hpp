#pragma once
// The floating "Set Parameter Bounds" window of one parameter of one node:
// lower and upper bound with resets to the defaults, a warning when going
// back to the defaults would change the value or timeline keys, and "Reset
// Bounds". Edits apply at once through the graph core, which rescales the
// keys and clamps the values.

#include "qui/context.hpp"

#include <cstdint>
#include <string_view>

namespace graph {
struct Node;
}

namespace pyrelith::node_details {

// The window's label; the window lives in the caller's id scope, so each
// parameter row has its own.
inline constexpr std::string_view bounds_window_label = "Set Parameter Bounds";

// Opens the window of the current id scope at the mouse.
void open_bounds_window(qui::Context& ctx);

// Draws the window while it is open and applies the bounds.
void set_bounds_window(qui::Context& ctx, graph::Node* node, int64_t param_idx);

// What the window does with the bounds shown each frame: bounds other than the
// defaults become the override (only finite ones with lower < upper; others
// keep the previous override); the defaults clamp the values into them and
// drop the override unless timeline keys keep it wider.
void apply_parameter_bounds(graph::Node& node, int64_t param_idx, double lower, double upper);

// The warning the window shows (empty for none): whether the current value or
// a timeline key lies outside the parameter's default bounds.
std::string_view bounds_warning(const graph::Node& node, int64_t param_idx);

}  // namespace pyrelith::node_details
