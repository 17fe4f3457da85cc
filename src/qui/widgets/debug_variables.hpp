#pragma once
// A developer window that shows numbers registered for one frame as rows of
// a dotted label and a draggable value, so a value can be tuned while the
// program runs. The frame step draws it after the application's frame when
// variables were registered; every draw empties the list.

#include "qui/context.hpp"

#include <string_view>

namespace qui {

// Registers a variable for this frame (f64, f32, i64 or i32).
void debug_variable(Context& ctx, std::string_view label, double& var);
void debug_variable(Context& ctx, std::string_view label, float& var);
void debug_variable(Context& ctx, std::string_view label, int64_t& var);
void debug_variable(Context& ctx, std::string_view label, int32_t& var);

void debug_variables_window(Context& ctx);

}  // namespace qui
