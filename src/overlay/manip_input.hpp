#pragma once
// The gizmo overlay's input of one frame (`user_input`): sizing and the
// generic hover, the context's `engaged` flag, the hover of the node-specific
// handles (the push, repel and twist handles of a torus force, the slice
// handles of a vector-field view), the generic drag (manip_drag.hpp) and the
// handle drags. Results stay in the context and its manipulators; the
// viewport set-up writes them into the active node.

#include "overlay/overlay_context.hpp"

#include <array>
#include <cstdint>

namespace qui {
struct Context;
}

namespace overlay {

// `widget_id` is the viewport input widget's id; the viewport position is
// its top-left corner in window pixels.
void user_input(Overlay_Context& ctx, uint64_t widget_id, std::array<int32_t, 2> view_pos,
                std::array<int32_t, 2> view_size, const qui::Context& ui);

}  // namespace overlay
