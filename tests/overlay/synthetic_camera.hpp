#pragma once
// The synthetic cameras of the gizmo tests, both at (0, 0, 10) looking down
// -z over a square viewport.

#include "overlay/overlay_context.hpp"

namespace overlay_test {

// Orthographic, 8 units wide: in a 512 x 512 viewport a world point (x, y)
// lands on pixel (256 + 32 x, 256 + 32 y), exactly.
inline overlay::Overlay_Context ortho_context() {
    overlay::Overlay_Context ctx;
    ctx.orthographic = true;
    ctx.orthographic_width = 8;
    ctx.camera_position = {0, 0, 10};
    ctx.camera_forward = {0, 0, -1};
    ctx.camera_right = {1, 0, 0};
    ctx.camera_up = {0, 1, 0};
    ctx.gizmo_size = 1;
    ctx.view_projection = {1.0 / 8, 0, 0, 0, 0, 1.0 / 8, 0, 0, 0, 0, -0.01, 0, 0, 0, 0, 1};
    return ctx;
}

// Perspective with a horizontal field of view of 90 degrees, matching the
// mouse ray: a point (x, y, 0) lands on NDC (x / 10, y / 10).
inline overlay::Overlay_Context perspective_context() {
    overlay::Overlay_Context ctx = ortho_context();
    ctx.orthographic = false;
    ctx.fov = 90;
    // clip = (x, y, ., -(z - 10)) for a square viewport with tan(45) = 1.
    ctx.view_projection = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, -1, 0, 0, 0, 10};
    return ctx;
}

}  // namespace overlay_test
