#pragma once
// The scene image of the viewport and everything the mouse does over it:
// camera commands, interactive camera control and transitions, the gizmo
// overlay's set-up and input, the automation of dragged values, the image
// with its letterbox, the outline of the active Camera node, the entity
// icons, the orientation gizmo and the "Camera Locked" note.
//
// It draws into the next cell of the current layout and leaves its id and
// image rectangle as the toolkit's last widget, and in the view
// (`viewport_widget_id`, `viewport_rect`), which decide the size and the
// presence of the next render.

#include "qui/context.hpp"

namespace graph {
struct Graph_Context;
}
namespace nodes {
struct Node_Simulation;
}

namespace pyrelith {

struct Viewport_View;

void ui_viewport_widget(qui::Context& ctx, const Viewport_View& view);

// The region of the viewport texture holding the simulator's last image,
// drawn upright into the rectangle (nothing without a texture or an area).
void draw_viewport_image(qui::Context& ctx, const Viewport_View& view, qui::Rect image);

// The two bars outside the camera's display aspect (rx x ry) inside the
// image rectangle; none when the resolution has no size.
struct Letterbox {
    qui::Rect first, second;
    bool shown = false;
};
Letterbox letterbox_bars(qui::Rect image, double rx, double ry);

}  // namespace pyrelith
