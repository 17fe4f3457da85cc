#pragma once
// How the gizmo input reads the toolkit's frame: the left button counts as
// held or pressed only when it is the only button, snapping only when Shift
// is the only modifier, and the viewport's mouse point in the forms the
// drags use.

#include "overlay/overlay_context.hpp"
#include "qui/context.hpp"

#include <array>
#include <cstdint>

namespace overlay {

inline bool left_held(const qui::Io& io) { return io.mouse_down == qui::Mouse_Buttons{qui::Mouse_Button::Left}; }
inline bool left_pressed(const qui::Io& io) { return io.mouse_pressed == qui::Mouse_Buttons{qui::Mouse_Button::Left}; }
inline bool widget_hot_or_active(const qui::Context& ui, uint64_t widget_id) {
    return widget_id == ui.hover_id || widget_id == ui.active_id;
}

// A window point (pixels, y down) as a viewport point with y up from the
// bottom edge.
inline std::array<double, 2> viewport_point(std::array<double, 2> window, std::array<int32_t, 2> view_pos,
                                            std::array<int32_t, 2> view_size) {
    return {window[0] - view_pos[0], double(view_size[1]) - (window[1] - view_pos[1])};
}
inline std::array<double, 2> window_mouse(const qui::Io& io) {
    return {double(io.mouse_pos[0]), double(io.mouse_pos[1])};
}

}  // namespace overlay
