#pragma once
// The viewport's Scene tab: the menu bar, then either the graph-error notice
// or the scene image, the floating manipulator switcher, settings and
// statistics windows over the image, and last the four manipulator commands
// ("switch-to-manipulator-move", "-rotate", "-scale" and
// "toggle-viewport-manipulators"), which set the overlay's gizmo mode.
// Main thread only.

#include "nodes/node_simulation.hpp"
#include "qse/enum_names.hpp"
#include "qui/context.hpp"

#include <array>
#include <cstdint>

namespace graph {
struct Node;
}
namespace overlay {
struct Overlay_Context;
}

namespace pyrelith {

struct Viewport_View;

QSE_ENUM(Lit_Mode, int64_t, Lit, Unlit)

// The Projection Quality presets "Fast", "Balanced", "Accurate", "Extreme".
inline constexpr std::array<std::string_view, 4> projection_quality_names = {"Fast", "Balanced", "Accurate",
                                                                            "Extreme"};
inline constexpr std::array<nodes::Projection_Controls, 4> projection_quality_presets = {{
    {{1}, {1}, {24}, {4}, {2}, 120, 170, 180},
    {{1}, {2}, {28}, {8}, {3}, 120, 170, 180},
    {{1}, {3}, {32}, {16}, {4}, 120, 170, 180},
    {{1}, {4}, {36}, {32}, {4}, 120, 170, 180},
}};
// The preset whose eight values equal `c` bit for bit; -1 when none does.
int64_t projection_quality_index(const nodes::Projection_Controls& c);

// Draws the Scene tab into `panel`, which is also the body of the current
// layout.
void ui_viewport(qui::Context& ctx, const Viewport_View& view, qui::Rect panel);

// Consumes at most one of the four manipulator commands (in the order
// above; the others wait for a later frame). A switch needs an active node
// with that kind of gizmo, and rotate is refused while a light's target
// handle is the gizmo's active part; the toggle hides the gizmo and, the
// next time, brings back the mode it hid.
void ui_viewport_handle_manipulator_change(qui::Context& ctx, overlay::Overlay_Context* ov, const graph::Node* active);

}  // namespace pyrelith
