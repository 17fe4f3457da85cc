#pragma once
// Camera transitions and the camera commands of the viewport.
//
// A transition turns the camera about a fixed pivot from its angles to
// target angles, 0.3 s with smoothstep easing (or in one frame for the
// orbit and roll steps), keeping the pivot distance, so the camera moves on
// a sphere and keeps looking at the pivot. The state lives in the project
// (`Project::camera_transition`), shared by every viewport.

#include "main/project/project.hpp"
#include "qui/context.hpp"

namespace graph {
struct Node;
}
namespace nodes {
struct Node_Camera;
}

namespace pyrelith {

inline constexpr double camera_transition_seconds = 0.3;

// Interpolates two angles (degrees) the short way round: both are brought
// into (-180, 180] first, and a half turn goes the negative way. The result
// starts at the normalised `a`.
double lerp_angle(double a, double b, double t);

// Starts a transition of `camera` to the target angles, replacing a running
// one; `delay` seconds hold the camera at the start.
void init_camera_transition(const qui::Context& ctx, Camera_Transition& transition, const nodes::Node_Camera& camera,
                            double pitch, double yaw, double roll, double delay = 0);
// The same, applied completely by the next `ui_camera_handle_transition`.
void init_camera_transition_instant(const qui::Context& ctx, Camera_Transition& transition,
                                    const nodes::Node_Camera& camera, double pitch, double yaw, double roll);
// One frame of a running transition: writes the camera's distance, angle
// parameters and position; the frame that reaches the end writes the
// targets and ends it.
void ui_camera_handle_transition(const qui::Context& ctx, Project& project, nodes::Node_Camera* camera);

// Performs the first pending camera command (preset views, orbit, roll,
// zoom and pan steps, "focus-camera-on-active"); later ones wait for the
// next frame. A locked camera, or one an imported animation drives, takes
// none and leaves them pending.
// `active` is the active node (the last selected), or null.
void ui_camera_handle_manual_control(qui::Context& ctx, Project& project, nodes::Node_Camera* camera,
                                     const graph::Node* active);

// Turns the camera in place toward the active node's position; false (and
// nothing changed) without an active node, a position, or a direction (the
// node at the camera's own position).
bool focus_camera_on_active(const graph::Node* active, nodes::Node_Camera& camera);

}  // namespace pyrelith
