#pragma once
// The viewport's Render tab: what the current Render node captures for its
// previewed capture type, framed like the capture camera's output, with the
// node and pass menus, camera input, the crop overlay and the settings
// column. The simulator renders the image in the post-frame step from the
// rectangle published here; this tab only places it and routes input.
// Main thread only.

#include "qui/context.hpp"

namespace graph {
struct Node;
}
namespace nodes {
struct Node_Camera;
}

namespace pyrelith {

struct Project;
struct Viewport_View;

// The node whose id is `current_render_node_id` when that node is a Render
// node (enabled or not); else the last enabled, switched-on Render node;
// else null. An id that names a node of another type counts as no choice.
graph::Node* get_current_render_node(const Project& project);

// Where the camera's output is shown inside `cell`: its display resolution
// at the scale multiplier, or fitted to the cell. A resolution below one
// pixel has no shape to keep: the image then fills the cell. The size may
// exceed the cell (it is clipped) and may be 0 wide or high.
qui::Rect capture_image_rect(qui::Rect cell, const nodes::Node_Camera& camera);

// The tab in the current layout cell; `body` is the tab body rectangle, in
// which the top bar is drawn.
void ui_capture_preview(qui::Context& ctx, const Viewport_View& view, qui::Rect body);

}  // namespace pyrelith
