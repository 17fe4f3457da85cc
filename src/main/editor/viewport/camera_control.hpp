#pragma once
// Interactive control of the viewport camera: orbit about the pivot, pan,
// first-person look and fly, zoom, in the three binding schemes of the
// camera preferences, with the binding hints in the status bar.
//
// Control writes the camera's parameter values (`exposed`) and its pivot
// `distance`, never the effective placement: the camera's update copies the
// values in and rebuilds the basis, so automation records what the mouse
// did. The pivot is derived, never stored: position + distance x forward.

#include "main/project/preferences.hpp"
#include "qui/context.hpp"

#include <array>
#include <cstdint>

namespace nodes {
struct Node_Camera;
}

namespace pyrelith {

struct Viewport_View;

// The pivot distance a perspective zoom keeps to.
inline constexpr double camera_min_distance = 0.001, camera_max_distance = 10000;
// The narrowest orthographic view when the width parameter allows 0.
inline constexpr double camera_min_orthographic_width = 0.001;

// Orbit about the pivot by a mouse movement (degrees per pixel from the
// settings). False on a locked camera, which is left alone.
bool camera_rotate_pivot(nodes::Node_Camera& camera, const Camera_Control_Settings& settings, double dx, double dy);
// Screen-plane pan: the scene follows the mouse.
bool camera_pan(nodes::Node_Camera& camera, double pan_speed, double dx, double dy);
// First-person look, then the "camera_move_*" commands (consumed).
bool camera_rotate_fps(qui::Context& ctx, nodes::Node_Camera& camera, const Camera_Control_Settings& settings,
                       double pan_speed, double dx, double dy);
// First-person keyboard move along (right, forward, world up) components.
bool camera_pan_3d(nodes::Node_Camera& camera, const Camera_Control_Settings& settings, double pan_speed,
                   const std::array<double, 3>& direction);
// Zoom by an amount (positive zooms in): perspective cameras slide toward
// the pivot (distance kept in [0.001, 10000]); orthographic ones narrow by
// 3 per unit, never below the width parameter's minimum (at least 0.001).
// False when nothing changed hands (locked camera or amount 0).
bool camera_zoom(nodes::Node_Camera& camera, double amount);

// The drag operation a frame's buttons select.
enum class Camera_Drag { None, Orbit, Pan, First_Person, Zoom };
struct Camera_Buttons {
    qui::Mouse_Buttons down;
    qui::Modifiers modifiers;
    bool alt_press = false;         // a Middle press emulated from Alt+Left
    bool gizmo_hovered = false;     // the overlay's gizmo is under the mouse or held
    double wheel = 0;               // this frame's wheel amount
};
Camera_Drag camera_drag_for(Camera_Control_Kind kind, const Camera_Buttons& in);

// One frame of interactive control over the image widget `id` (hovered or
// active). Returns whether the camera moved; a move stops a running camera
// transition and warps the pointer back to where the drag began.
bool ui_camera_update(qui::Context& ctx, const Viewport_View& view, nodes::Node_Camera* camera, uint64_t id);

}  // namespace pyrelith
