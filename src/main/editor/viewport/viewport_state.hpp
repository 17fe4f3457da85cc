#pragma once
// What the viewport widget keeps between frames (`Editor_Panels::viewport`):
// run-time values of the camera control and the orientation gizmo, and
// lists reused every frame by the entity icons.

#include "main/editor/viewport/entity_icons.hpp"
#include "overlay/overlay_context.hpp"

namespace pyrelith {

struct Viewport_Widget_State {
    // Speed of panning and first-person movement, set by every camera
    // update (0.1; 0.02 with Shift in the Default scheme).
    double pan_speed = 0.1;
    // Pointer travel of the current drag on the orientation gizmo: under 2
    // pixels a release on a disc is a click.
    double gizmo_dragging_amount = 0;
    Entity_Icon_Set icons;
    overlay::Placements placements;
};

}  // namespace pyrelith
