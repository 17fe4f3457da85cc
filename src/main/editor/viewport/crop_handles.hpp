#pragma once
// The crop overlay over the Render tab's image: the camera frame as a dashed
// rectangle with a rule-of-thirds grid and a centre cross, and eight handles
// (four edges, four corners) that crop or extend the frame symmetrically
// about its centre. A change sets the camera's display resolution and
// widens or narrows its field of view (orthographic width) with the width.
// Main thread only.

#include "qui/context.hpp"

#include <array>
#include <cstdint>

namespace nodes {
struct Node_Camera;
}

namespace pyrelith {

// The pending change of the frame in screen pixels, shared by the handles
// (kept per preview widget): ox widens both sides, oy narrows top and bottom.
struct Crop_Offset {
    int32_t ox = 0, oy = 0;
};

// The change of resolution an offset stands for on an image of (w, h)
// screen pixels showing a resolution of (rw, rh), limited so that neither
// side drops below 8 pixels.
std::array<double, 2> crop_resolution_change(Crop_Offset offset, std::array<int32_t, 2> image,
                                             std::array<double, 2> resolution);

// Applies a change of resolution to the camera: the resolution grows by
// `change` and the field of view (orthographic width) follows the ratio of
// the rounded widths.
void crop_apply(nodes::Node_Camera& camera, std::array<double, 2> change);

// Draws the overlay over `image` and runs its handles; `preview_id` is the
// id of the preview widget under it. Nothing is drawn or run when the image
// or the rounded resolution is below one pixel on either side.
void ui_crop_overlay(qui::Context& ctx, nodes::Node_Camera& camera, qui::Rect image, uint64_t preview_id);

}  // namespace pyrelith
