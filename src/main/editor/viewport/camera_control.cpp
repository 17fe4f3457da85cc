/*
 * Turns one frame of mouse, wheel and keyboard input into changes of a viewport camera.
 * ui_camera_update turns away missing, controlled and locked cameras, shows the binding hints, and
 * lets camera_drag_for pick one drag from the held buttons and modifiers. The chosen function
 * edits the exposed values, and a wheel or drag zoom is applied after it. Orbit and zoom depend on
 * order: the pivot is taken from the effective position, forward and distance before these change,
 * and the position is then rebuilt from it.
 */
#include "main/editor/viewport/camera_control.hpp"

#include "graph/parameters.hpp"
#include "main/editor/viewport/viewport_state.hpp"
#include "main/editor/viewport/viewport_view.hpp"
#include "main/project/project_edits.hpp"
#include "nodes/node_camera.hpp"
#include "overlay/overlay_context.hpp"
#include "qui/composite/status_bar.hpp"
#include "qui/shortcuts.hpp"

#include <algorithm>
#include <cmath>

namespace pyrelith {

namespace {

using qui::Modifier_Key;
using qui::Mouse_Button;
using V3 = std::array<double, 3>;

// Reads the effective position, not the exposed one, so edits still waiting for camera_update
// don't count. With position (0, 0, 0), forward (0, 1, 0) and distance 5 the pivot is (0, 5, 0).
V3 pivot_of(const nodes::Node_Camera& c) {
    return {c.position[0] + c.distance * c.forward[0], c.position[1] + c.distance * c.forward[1],
            c.position[2] + c.distance * c.forward[2]};
}

// Inverse of pivot_of, but it writes the exposed position. It uses the current forward and
// distance, so both must already hold their new values.
void place_before_pivot(nodes::Node_Camera& c, const V3& pivot) {
    for (size_t i = 0; i < 3; ++i) c.exposed.position[i] = pivot[i] - c.distance * c.forward[i];
}

// The lowest orthographic width: the parameter's minimum when positive.
double min_orthographic_width(const nodes::Node_Camera& c) {
    // Stays in force when there is no parameter info, no such parameter, or a bound that is
    // infinite, NaN, zero or negative.
    double lower = camera_min_orthographic_width;
    if (c.info) {
        auto it = c.info->parameter_name_map.find("exposed.orthographic_width");
        if (it != c.info->parameter_name_map.end()) {
            const double bound = graph::get_parameter_bounds(c, it->second).lower;
            if (std::isfinite(bound) && bound > 0) lower = bound;
        }
    }
    return lower;
}

// True whenever b is among the held buttons, even if others are held too.
bool held_alone_of(qui::Mouse_Buttons down, Mouse_Button b) { return down.has(b); }

}  // namespace

bool camera_rotate_pivot(nodes::Node_Camera& c, const Camera_Control_Settings& s, double dx, double dy) {
    if (c.locked) return false;
    const V3 pivot = pivot_of(c);
    if (s.orbit_invert_y) dy = -dy;
    c.exposed.pitch -= dy * s.orbit_sensitivity_degrees;
    c.exposed.yaw -= dx * s.orbit_sensitivity_degrees;
    // Must run between the angle change and the placement: it rebuilds forward from the new
    // angles. With the old forward the camera would turn without circling the pivot.
    nodes::camera_update(c);
    place_before_pivot(c, pivot);
    return true;
}

bool camera_pan(nodes::Node_Camera& c, double pan_speed, double dx, double dy) {
    if (c.locked) return false;
    // The camera moves against the horizontal mouse movement: at pan_speed 0.1, a dx of 10 shifts
    // it by -1 along right. pan_sensitivity plays no part here, only in camera_pan_3d.
    for (size_t i = 0; i < 3; ++i) c.exposed.position[i] += pan_speed * (dy * c.up[i] - dx * c.right[i]);
    return true;
}

bool camera_rotate_fps(qui::Context& ctx, nodes::Node_Camera& c, const Camera_Control_Settings& s, double pan_speed,
                       double dx, double dy) {
    if (c.locked) return false;
    if (s.orbit_invert_y) dy = -dy;
    c.exposed.pitch -= dy * s.orbit_sensitivity_degrees;
    c.exposed.yaw -= dx * s.orbit_sensitivity_degrees;
    // Refreshes the basis so that the moves below follow the new view direction. The position is
    // not rebuilt from a pivot, so the camera turns in place and the pivot swings around it.
    nodes::camera_update(c);
    const auto count = [&ctx](std::string_view command) { return qui::performed_shortcut(ctx, command) ? 1.0 : 0.0; };
    // All six commands are asked once, before the loop over the axes, because asking consumes
    // them. Opposite commands cancel out.
    const double forward = count("camera_move_forward");
    const double left = count("camera_move_left");
    const double backward = count("camera_move_backward");
    const double right = count("camera_move_right");
    const double down = count("camera_move_down");
    const double up = count("camera_move_up");
    for (size_t i = 0; i < 3; ++i)
        c.exposed.position[i] +=
            pan_speed * ((forward - backward) * c.forward[i] + (right - left) * c.right[i] + (up - down) * c.up[i]);
    return true;
}

bool camera_pan_3d(nodes::Node_Camera& c, const Camera_Control_Settings& s, double pan_speed, const V3& d) {
    if (c.locked) return false;
    const double k = pan_speed * s.pan_sensitivity;
    // The third component goes to world z alone, so it raises the camera straight up even when the
    // view is tilted.
    for (size_t i = 0; i < 3; ++i)
        c.exposed.position[i] += k * (d[0] * c.right[i] + d[1] * c.forward[i] + (i == 2 ? d[2] : 0.0));
    return true;
}

bool camera_zoom(nodes::Node_Camera& c, double amount) {
    // A NaN or infinite amount is refused too, since it would spoil the width or distance for
    // good.
    if (c.locked || amount == 0 || !std::isfinite(amount)) return false;
    const V3 pivot = pivot_of(c);
    if (c.projection == nodes::Camera_Projection::Orthographic) {
        // A width of 0 or less has no projection (and sizes every gizmo to
        // nothing): the view stops at the narrowest width allowed.
        c.exposed.orthographic_width = std::max(c.exposed.orthographic_width - 3 * amount, min_orthographic_width(c));
        return true;
    }
    // Scaling rather than subtracting keeps the camera from passing through the pivot: from
    // distance 10, an amount of 1 gives 9.5 and -1 gives about 10.53.
    const double d = std::clamp(std::pow(0.95, amount) * c.distance, camera_min_distance, camera_max_distance);
    // Stored first because place_before_pivot reads it.
    c.distance = d;
    place_before_pivot(c, pivot);
    return true;
}

Camera_Drag camera_drag_for(Camera_Control_Kind kind, const Camera_Buttons& in) {
    const bool ctrl = in.modifiers.has(Modifier_Key::Ctrl);
    const bool shift = in.modifiers.has(Modifier_Key::Shift);
    const bool alt = in.modifiers.has(Modifier_Key::Alt);
    // A turning wheel suppresses the zoom drags, so the caller's wheel amount is not replaced by
    // the mouse movement.
    const bool wheel = in.wheel != 0;
    switch (kind) {
        case Camera_Control_Kind::Default:
            if (held_alone_of(in.down, Mouse_Button::Left)) {
                // Tested before the gizmo, so Ctrl+Left zooms even over one.
                if (ctrl) return wheel ? Camera_Drag::None : Camera_Drag::Zoom;
                return in.gizmo_hovered ? Camera_Drag::None : Camera_Drag::Orbit;
            }
            if (in.down.has(Mouse_Button::Middle)) return in.gizmo_hovered ? Camera_Drag::None : Camera_Drag::Pan;
            if (in.down.has(Mouse_Button::Right))
                return in.gizmo_hovered ? Camera_Drag::None : Camera_Drag::First_Person;
            return Camera_Drag::None;
        case Camera_Control_Kind::Blender:
            if (alt || !in.down.has(Mouse_Button::Middle)) return Camera_Drag::None;
            if (ctrl) return wheel ? Camera_Drag::None : Camera_Drag::Zoom;
            if (in.gizmo_hovered) return Camera_Drag::None;
            return shift ? Camera_Drag::Pan : Camera_Drag::Orbit;
        case Camera_Control_Kind::Industry_Compatible: {
            // Without Alt nothing is selected; this scheme does not look at gizmo_hovered.
            if (!alt) return Camera_Drag::None;
            qui::Mouse_Buttons down = in.down;
            // Alt+Left turned into Middle by the middle-click emulation still orbits.
            if (down.has(Mouse_Button::Middle) && in.alt_press) {
                down.remove(Mouse_Button::Middle);
                down.add(Mouse_Button::Left);
            }
            if (down.has(Mouse_Button::Left)) return Camera_Drag::Orbit;
            if (down.has(Mouse_Button::Middle)) return Camera_Drag::Pan;
            if (down.has(Mouse_Button::Right)) return wheel ? Camera_Drag::None : Camera_Drag::Zoom;
            return Camera_Drag::None;
        }
    }
    return Camera_Drag::None;
}

namespace {

// Lists the bindings still reachable: all of a scheme's when nothing is held, fewer once a button
// or modifier narrows the choice.
void add_hints(qui_status_bar::Status_Bar& bar, Camera_Control_Kind kind, const qui::Io& io) {
    const qui::Mouse_Buttons down = io.mouse_down;
    const bool none = down.empty();
    const bool ctrl = io.modifiers.has(Modifier_Key::Ctrl), shift = io.modifiers.has(Modifier_Key::Shift);
    const bool no_modifier = io.modifiers.empty();
    const auto add = [&bar](std::string_view label, std::string_view text) { qui_status_bar::add_item(&bar, label, text); };
    switch (kind) {
        case Camera_Control_Kind::Default:
            if (!ctrl && (none || down.has(Mouse_Button::Left))) add("Left Click", "Camera Rotate");
            if (!ctrl && (none || down.has(Mouse_Button::Middle))) add("Middle Click", "Camera Pan");
            if (!ctrl && (none || down.has(Mouse_Button::Right))) {
                add("Right Click", "Camera Rotate First Person");
                add("Right Click+W/A/S/D", "Camera Pan in X-Y plane");
                add("Right Click+Q/E", "Camera Pan in Z plane");
            }
            add("Ctrl+Left Click", "Camera Zoom");
            break;
        case Camera_Control_Kind::Blender:
            if (no_modifier) add("Middle Click", "Camera Rotate");
            if (no_modifier || ctrl) add("Ctrl+Middle Click", "Camera Zoom");
            if (no_modifier || shift) add("Shift+Middle Click", "Camera Pan");
            break;
        case Camera_Control_Kind::Industry_Compatible:
            if (none || down.has(Mouse_Button::Left)) add("Alt+Left Click", "Camera Rotate");
            if (none || down.has(Mouse_Button::Middle)) add("Alt+Middle Click", "Camera Pan");
            if (none || down.has(Mouse_Button::Right)) add("Alt+Right Click", "Camera Zoom");
            break;
    }
}

}  // namespace

bool ui_camera_update(qui::Context& ctx, const Viewport_View& view, nodes::Node_Camera* camera, uint64_t id) {
    if (!camera) return false;
    qui::Io& io = ctx.io;
    qui_status_bar::Status_Bar& bar = view.status_bar;
    if (nodes::is_camera_controlled(*camera)) {
        qui_status_bar::add_item(&bar, "Camera Control is Overridded", "");
        return false;
    }
    if (camera->locked) {
        qui_status_bar::add_item(&bar, "Camera is Locked", "");
        return false;
    }
    const Camera_Control_Settings& s = view.preferences.camera_control;
    add_hints(bar, s.control_kind, io);

    double& pan_speed = view.state.pan_speed;
    // Set anew each frame in the shared viewport state, so the slower Shift speed ends when the
    // key is released.
    pan_speed = 0.1;
    nodes::update_camera_vectors(*camera);
    if (s.control_kind == Camera_Control_Kind::Default && io.modifiers.has(Modifier_Key::Shift)) pan_speed = 0.02;

    double dx = io.mouse_delta[0], dy = io.mouse_delta[1];
    if (s.zoom_invert_direction_mouse) dx = -dx, dy = -dy;
    double sx = 0.05 * io.scroll_delta[0], sy = 0.05 * io.scroll_delta[1];
    if (s.zoom_invert_direction_wheel) sx = -sx, sy = -sy;
    // With Shift held the horizontal scroll axis is used, where some platforms report a
    // Shift+wheel turn.
    const double wheel = io.modifiers.has(Modifier_Key::Shift) ? sx : sy;

    Camera_Buttons in;
    in.down = io.mouse_down;
    in.modifiers = io.modifiers;
    in.alt_press = io.active_alt_press;
    in.gizmo_hovered = view.overlay && view.overlay->engaged;
    in.wheel = wheel;

    bool moved = false;
    double zoom = wheel;
    switch (camera_drag_for(s.control_kind, in)) {
        case Camera_Drag::None: break;
        case Camera_Drag::Orbit: moved = camera_rotate_pivot(*camera, s, dx, dy); break;
        case Camera_Drag::Pan: moved = camera_pan(*camera, pan_speed, dx, dy); break;
        case Camera_Drag::First_Person: {
            moved = camera_rotate_fps(ctx, *camera, s, pan_speed, dx, dy);
            const auto key = [&io](qui::Key k) { return io.key_down.has(k) ? 1.0 : 0.0; };
            std::array<double, 3> d{key(qui::Key::D) - key(qui::Key::A), key(qui::Key::W) - key(qui::Key::S),
                                    key(qui::Key::E) - key(qui::Key::Q)};
            const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            if (len > 0) {
                // Scales to unit length so diagonals are no faster: W+D gives (1, 1, 0), which
                // becomes about (0.707, 0.707, 0).
                for (double& v : d) v /= len;
                // The call stands left of || so that it runs even when moved is already true.
                moved = camera_pan_3d(*camera, s, pan_speed, d) || moved;
            }
            break;
        }
        case Camera_Drag::Zoom:
            // Twenty pixels make an amount of 1; on the vertical axis, a dy of -20 zooms in.
            zoom = s.zoom_axis == Camera_Zoom_Axis::Horizontal ? dx / 20 : -dy / 20;
            moved = true;
            break;
    }
    // The pivot of the zoom follows this frame's drag.
    if (zoom != 0) {
        // Copies the drag's exposed values into the effective placement that pivot_of reads.
        // Without it the zoom would rebuild the position from the old one and discard the drag.
        nodes::camera_update(*camera);
        moved = camera_zoom(*camera, zoom) || moved;
    }

    if (moved) {
        // A wheel zoom over a widget that is merely hovered leaves the pointer alone.
        if (ctx.active_id == id && !io.use_mouse_compatibility_mode) {
            io.mouse_cursor = qui::Mouse_Cursor::None;
            // The stored position changes only when the platform callback exists and reports
            // success, so it keeps matching the real pointer.
            if (io.set_mouse_pos && io.set_mouse_pos(io.udata, io.mouse_pressed_pos)) io.mouse_pos = io.mouse_pressed_pos;
        }
        if (view.project) end_camera_transition(*view.project);
    }
    camera->moved_by_input = moved;
    return moved;
}

}  // namespace pyrelith
