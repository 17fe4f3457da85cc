/*
 * Turns camera commands into camera moves and plays the turning ones out over frames. Preset,
 * orbit and roll commands only record the start angles, the target angles and a pivot in the
 * project's Camera_Transition. The camera itself turns when ui_camera_handle_transition next runs,
 * which eases the angles and then places the camera at the pivot distance again. Zoom, pan and
 * focus bypass that state and work on the camera directly. A command that starts a transition
 * overwrites a running one and takes the camera's present pose as its start.
 */
#include "main/editor/viewport/camera_transition.hpp"

#include "graph/parameters.hpp"
#include "graph/types.hpp"
#include "main/editor/viewport/camera_control.hpp"
#include "nodes/node_camera.hpp"
#include "qui/shortcuts.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pyrelith {

namespace {

// Into (-180, 180].
double normalize_angle(double x) {
    // An infinite or NaN angle is handed back unchanged, since no number of whole turns brings it
    // into range.
    if (!std::isfinite(x)) return x;
    // Takes off whole turns: 190 gives ceil(10 / 360) = 1 and so -170, while -180 gives ceil(-1) =
    // -1 and so 180, which keeps the lower end out of the range.
    return x - 360.0 * std::ceil((x - 180.0) / 360.0);
}

void start(const qui::Context& ctx, Camera_Transition& t, const nodes::Node_Camera& c, double start_time, double pitch,
           double yaw, double roll) {
    t.active = true;
    t.start_time = start_time;
    // The pivot lies `distance` along the view direction from the current position. It is stored
    // once, so every later frame can work out the camera's place from the angles and distance
    // alone.
    for (size_t i = 0; i < 3; ++i) t.pivot[i] = c.position[i] + c.distance * c.forward[i];
    t.start_distance = c.distance;
    t.start_pitch = c.pitch;
    t.start_yaw = c.yaw;
    t.start_roll = c.roll;
    t.target_distance = c.distance;
    t.target_pitch = pitch;
    t.target_yaw = yaw;
    t.target_roll = roll;
    (void)ctx;
}

}  // namespace

double lerp_angle(double a, double b, double t) {
    a = normalize_angle(a);
    b = normalize_angle(b);
    // From 170 to -170, d is -340 and becomes 20, so the result runs from 170 to 190 and is not
    // normalised again. From 0 to 180, d is 180 and becomes -180.
    double d = b - a;  // in (-360, 360)
    if (d >= 180) d -= 360;
    if (d < -180) d += 360;
    return a + t * d;
}

void init_camera_transition(const qui::Context& ctx, Camera_Transition& t, const nodes::Node_Camera& c, double pitch,
                            double yaw, double roll, double delay) {
    start(ctx, t, c, ctx.current_time + delay, pitch, yaw, roll);
}

void init_camera_transition_instant(const qui::Context& ctx, Camera_Transition& t, const nodes::Node_Camera& c,
                                    double pitch, double yaw, double roll) {
    // A start two durations in the past gives a progress of at least 2 at the next handled frame,
    // well clear of rounding around 1, so that frame writes the targets.
    start(ctx, t, c, ctx.current_time - 2 * camera_transition_seconds, pitch, yaw, roll);
}

void ui_camera_handle_transition(const qui::Context& ctx, Project& project, nodes::Node_Camera* camera) {
    Camera_Transition& t = project.camera_transition;
    if (!t.active || !camera) return;
    double x = (ctx.current_time - t.start_time) / camera_transition_seconds;
    // The flag drops here, but the frame still runs to its end, so the target pose is written once
    // before later calls return early.
    if (x >= 1) t.active = false;
    // During a delay x is negative, and the clamp holds the camera at its start pose.
    x = std::clamp(x, 0.0, 1.0);
    // Smoothstep has zero slope at both ends: x = 0.25 gives 0.0625 * 2.5 = 0.15625, and x = 0.5
    // gives 0.5.
    const double s = x * x * (3 - 2 * x);
    camera->distance = (1 - s) * t.start_distance + s * t.target_distance;
    camera->exposed.pitch = lerp_angle(t.start_pitch, t.target_pitch, s);
    camera->exposed.yaw = lerp_angle(t.start_yaw, t.target_yaw, s);
    camera->exposed.roll = lerp_angle(t.start_roll, t.target_roll, s);
    // The basis of the angles just written, then the point before the pivot.
    nodes::camera_update(*camera);
    for (size_t i = 0; i < 3; ++i) camera->exposed.position[i] = t.pivot[i] - camera->distance * camera->forward[i];
    // camera_update ran before the new parameter position was known, so the derived position is
    // brought into step here.
    camera->position = camera->exposed.position;
}

bool focus_camera_on_active(const graph::Node* active, nodes::Node_Camera& c) {
    if (!active || !active->info) return false;
    static constexpr std::string_view names[] = {"position", "ambient_position", "light_source_position",
                                                 "light_position", "curr_xform.position"};
    const graph::Node_Info& info = *active->info;
    // The first listed name that the node has decides. If that parameter is not three doubles the
    // search ends, even when a later name would fit.
    for (std::string_view name : names) {
        auto it = info.parameter_name_map.find(name);
        if (it == info.parameter_name_map.end()) continue;
        if (graph::get_parameter_generic_typeid(*active, it->second) != graph::type_of<std::array<double, 3>>())
            return false;
        std::array<double, 3> value{};
        // The type check above has to come first, because this copies three doubles from the
        // parameter's byte offset within the node.
        std::memcpy(value.data(), reinterpret_cast<const uint8_t*>(active) + graph::get_parameter_info(info, it->second).offset,
                    sizeof value);
        const std::array<double, 3> d{value[0] - c.position[0], value[1] - c.position[1], value[2] - c.position[2]};
        const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        // A node at the camera's own position gives no direction to turn to.
        if (!(len > 0) || !std::isfinite(len)) return false;
        if (!nodes::update_camera_vectors_from_forward_and_up(c, {d[0] / len, d[1] / len, d[2] / len}, {0, 0, 1}))
            return false;
        // The new direction was set through the vectors, so the angle parameters must follow, or a
        // basis rebuilt from them would turn the camera back.
        c.exposed.pitch = c.pitch;
        c.exposed.yaw = c.yaw;
        return true;
    }
    return false;
}

void ui_camera_handle_manual_control(qui::Context& ctx, Project& project, nodes::Node_Camera* camera,
                                     const graph::Node* active) {
    if (!camera || camera->locked || nodes::is_camera_controlled(*camera)) return;
    nodes::Node_Camera& c = *camera;
    Camera_Transition& t = project.camera_transition;
    const auto performed = [&ctx](std::string_view command) { return qui::performed_shortcut(ctx, command); };
    // A pan step is a tenth of the pivot distance, so 5 units away it moves 0.5. The floor keeps
    // the step from vanishing close to the pivot.
    const double step = std::max(0.1 * c.distance, 0.001);
    const auto pan = [&c, step](const std::array<double, 3>& axis, double sign) {
        for (size_t i = 0; i < 3; ++i) c.exposed.position[i] += sign * step * axis[i];
    };

    // The chain takes at most one command per call. A focus that finds no target still uses up
    // that turn.
    if (performed("focus-camera-on-active")) {
        focus_camera_on_active(active, c);
    } else if (performed("camera-front")) {
        init_camera_transition(ctx, t, c, 0, 180, 0);
    } else if (performed("camera-right")) {
        init_camera_transition(ctx, t, c, 0, 90, 0);
    } else if (performed("camera-top")) {
        init_camera_transition(ctx, t, c, -90, 0, 0);
    } else if (performed("camera-roll-right")) {
        // Near the vertical the pitch takes a half turn along with the yaw: -90 becomes 90, while
        // a pitch of 30 stays 30.
        const double pitch = std::abs(c.pitch) > 75 ? c.pitch + 180 : c.pitch;
        init_camera_transition(ctx, t, c, pitch, c.yaw + 180, c.roll);
    } else if (performed("camera-orbit-left")) {
        // The 15 degree steps count from the camera's current angles, so each must be applied by
        // the transition handler before the next can add to it.
        init_camera_transition_instant(ctx, t, c, c.pitch, c.yaw - 15, c.roll);
    } else if (performed("camera-orbit-right")) {
        init_camera_transition_instant(ctx, t, c, c.pitch, c.yaw + 15, c.roll);
    } else if (performed("camera-orbit-up")) {
        init_camera_transition_instant(ctx, t, c, c.pitch - 15, c.yaw, c.roll);
    } else if (performed("camera-orbit-down")) {
        init_camera_transition_instant(ctx, t, c, c.pitch + 15, c.yaw, c.roll);
    } else if (performed("camera-zoom-in")) {
        camera_zoom(c, 1);
    } else if (performed("camera-zoom-out")) {
        camera_zoom(c, -1);
    } else if (performed("camera-roll-ccw")) {
        init_camera_transition_instant(ctx, t, c, c.pitch, c.yaw, c.roll - 15);
    } else if (performed("camera-roll-cw")) {
        init_camera_transition_instant(ctx, t, c, c.pitch, c.yaw, c.roll + 15);
    } else if (performed("camera-pan-left")) {
        pan(c.right, -1);
    } else if (performed("camera-pan-right")) {
        pan(c.right, 1);
    } else if (performed("camera-pan-up")) {
        pan(c.up, 1);
    } else if (performed("camera-pan-down")) {
        pan(c.up, -1);
    }
}

}  // namespace pyrelith
