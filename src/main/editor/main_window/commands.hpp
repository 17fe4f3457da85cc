#pragma once
// The commands that belong to no panel, handled once per frame at the very
// end of the main window, after every panel, menu, link and key binding of
// the frame had its chance to perform or consume them. Each handler
// consumes its id before it acts, so one performance has one effect.

#include "qui/context.hpp"

#include <span>
#include <string_view>

namespace graph {
struct Graph_Context;
}

namespace pyrelith {

struct App;

// Every id handled here, in the order the handlers run.
extern const std::span<const std::string_view> global_command_ids;

// Runs the handlers, the bounds-override pass and the simulation-looping
// check. The result: whether the project advances in time this frame (its
// playing flag, false when a reset or a single step ran).
bool handle_global_commands(qui::Context& ctx, App& app);

// The looping check: a single enabled Simulation node set to loop while
// something in the graph rules looping out is switched back, with a warning.
void check_simulation_looping(App& app);

// The reason looping cannot be used with `graph`'s single enabled
// Simulation node, or empty (no reason, or no single such node, or it does
// not loop).
std::string_view simulation_looping_problem(graph::Graph_Context& graph);

// Interface zoom: sizes and font sizes back to the default style's, then
// scaled by the clamped new scale.
void set_interface_scale(qui::Context& ctx, double scale);

// Sets the camera's position, angles, distance and projection back to
// their defaults (the current camera, else the project's default camera).
void reset_camera(App& app);

}  // namespace pyrelith
