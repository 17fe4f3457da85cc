/*
 * Works out what a camera shows on each update, and describes the camera and look-at nodes to the
 * graph. camera_update copies the exposed values into the effective ones, derives the direction
 * vectors, and then lets a linked look-at node aim the camera. had_camera_control and
 * pending_distance carry state between updates, so that the first update without a link can adopt
 * the last controlled view. The parameter functions choose what each tab shows, using the row
 * names that the info functions declare.
 */
#include "nodes/node_camera.hpp"

#include "graph/links.hpp"
#include "graph/rows.hpp"
#include "nodes/node_import.hpp"
#include "nodes/tab_items.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace nodes {

using namespace graph;

namespace {

using Vec3 = std::array<double, 3>;

// The order of the arguments sets the sign: forward +Y crossed with up +Z gives right +X, while
// the reverse order would give left.
Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double length(const Vec3& a) { return std::sqrt(dot(a, a)); }
Vec3 scaled(const Vec3& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
Vec3 minus(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

// v turned about the unit axis k by the angle whose cosine and sine are c
// and s, right-handed (Rodrigues).
Vec3 rotated(const Vec3& v, const Vec3& k, double c, double s) {
    const Vec3 kxv = cross(k, v);
    // The share of v along the axis, which the turn must preserve. It is zero when v stands at
    // right angles to k, as the right and up vectors do when they are rolled about the forward
    // one.
    const double kv = dot(k, v) * (1 - c);
    return {v[0] * c + kxv[0] * s + k[0] * kv, v[1] * c + kxv[1] * s + k[1] * kv, v[2] * c + kxv[2] * s + k[2] * kv};
}

Node* controller_of(const Node_Camera& camera) {
    Output_Pin* pin = is_camera_controlled(camera);
    return pin ? pin->parent : nullptr;
}

// The view a camera shows, saved so that a controller that cannot aim it
// leaves the camera as it was.
struct Orientation {
    double pitch, yaw, roll;
    Vec3 forward, right, up;
};
Orientation orientation_of(const Node_Camera& c) { return {c.pitch, c.yaw, c.roll, c.forward, c.right, c.up}; }
// Puts back the angles and vectors but not the position, so a camera that cannot be aimed still
// moves to where its controller placed it.
void restore(Node_Camera& c, const Orientation& o) {
    c.pitch = o.pitch;
    c.yaw = o.yaw;
    c.roll = o.roll;
    c.forward = o.forward;
    c.right = o.right;
    c.up = o.up;
}

// The destination's exposed values become the source's effective view.
void take_view_as_exposed(Node_Camera& d, const Node_Camera& s) {
    // Source and destination may be the same camera, as when a controller is unlinked: the
    // effective fields are read and the exposed ones written, so no value is overwritten before it
    // is read.
    d.exposed.projection = s.projection;
    d.exposed.position = s.position;
    d.exposed.orthographic_width = s.orthographic_width;
    d.exposed.field_of_view = s.field_of_view;
    d.exposed.roll = s.roll;
    d.exposed.pitch = s.pitch;
    d.exposed.yaw = s.yaw;
    d.exposed.near_plane = s.near_plane;
    d.exposed.far_plane = s.far_plane;
}

void apply_look_at(Node_Camera& camera, Node_Camera_Utility_Look_At& look, const Orientation& before) {
    camera.exposed.field_of_view = look.field_of_view;
    if (look.coordinate_space == Camera_Coordinate_Space::Fixed_Orientation) {
        // The wrapped angles and the limited radius are written back to the look-at node, so its
        // own parameters change along with the camera. The bound just under 90 keeps the forward
        // vector from pointing straight up or down.
        look.pitch = wrap_angle(look.pitch, 89.999);
        look.yaw = wrap_angle(look.yaw, 360);
        // Keeps the camera off the focus point, where the distance would be zero.
        look.camera_radius = std::max(look.camera_radius, 0.001);
        camera.pitch = look.pitch;
        camera.yaw = look.yaw;
        update_camera_vectors(camera);
        // Steps back from the focus along the view, which needs the forward vector updated first.
        // With yaw and pitch 0, a focus at the origin and a radius of 10, forward is (0, 1, 0) and
        // the camera lands on (0, -10, 0).
        camera.position = minus(look.focus_position, scaled(camera.forward, look.camera_radius));
        // Held apart from the camera's own pivot distance, which takes this value over only when
        // the controller is unlinked.
        camera.pending_distance = length(minus(look.focus_position, camera.position));
    } else {
        camera.position = look.camera_position;
        // Left unnormalised, because its length is also the pivot distance below. If it gives no
        // orientation and there is no earlier view either, the vectors that camera_update made
        // from the exposed angles stand.
        const Vec3 direction = minus(look.focus_position, look.camera_position);
        // A camera on its focus point has no direction to look in: it keeps
        // the view of the last update rather than taking NaN angles that the
        // project would then store.
        if (!update_camera_vectors_from_forward_and_up(camera, direction, {0, 0, 1}) && length(before.forward) > 0)
            restore(camera, before);
        camera.pending_distance = length(direction);
    }
}

}  // namespace

// The period is 2h, not 360 degrees, so with h = 360 both 350 and -10 stay as they are. 370
// becomes 730 mod 720 = 10, less 360 = -350. The upper bound itself wraps to the lower one: 360
// gives -360.
double wrap_angle(double x, double h) {
    const double period = 2 * h;
    double shifted = std::fmod(x + h, period);
    // std::fmod keeps the sign of its first argument. For x = -370 and h = 360 it yields -10,
    // which becomes 710 here and 350 in the result.
    if (shifted < 0) shifted += period;
    return shifted - h;
}

void update_camera_vectors(Node_Camera& c) {
    c.pitch = wrap_angle(c.pitch, 179.999);
    c.yaw = wrap_angle(c.yaw, 359.999);
    c.roll = wrap_angle(c.roll, 359.999);
    const double sy = std::sin(c.yaw * deg_to_rad), cy = std::cos(c.yaw * deg_to_rad);
    const double sp = std::sin(c.pitch * deg_to_rad), cp = std::cos(c.pitch * deg_to_rad);
    const double sr = std::sin(c.roll * deg_to_rad), cr = std::cos(c.roll * deg_to_rad);
    // Positive yaw turns the view to the left and positive pitch raises it: yaw 90 with pitch 0
    // looks along -X. Roll has no part in forward; it only turns right and up about it.
    c.forward = {-cp * sy, cp * cy, sp};
    // Positive roll lowers the right side. At yaw and pitch 0, a roll of 90 takes right from +X to
    // -Z and up from +Z to +X.
    c.right = {cy * cr - sp * sy * sr, sp * cy * sr + sy * cr, -sr * cp};
    c.up = {sy * cr * sp + cy * sr, sy * sr - cy * cr * sp, cp * cr};
}

bool update_camera_vectors_from_forward_and_up(Node_Camera& c, Vec3 direction, Vec3 up_hint) {
    // Roll is an input here: two directions cannot express it, so the camera's own value is kept
    // and applied to the finished vectors.
    c.roll = wrap_angle(c.roll, 359.999);
    const double d = length(direction), u = length(up_hint);
    // Written as a negated comparison so that a NaN length is refused as well as zero.
    if (!(d > 0) || !(u > 0)) return false;
    const Vec3 f = scaled(direction, 1 / d);
    const Vec3 n = scaled(up_hint, 1 / u);
    // Normalised so that right and up stay unit vectors for any direction,
    // not only for one at right angles to the up hint.
    const Vec3 side = cross(f, n);
    const double side_length = length(side);
    // The cross product vanishes when the direction runs along the up hint. Leaving here comes
    // before any vector, yaw or pitch is written, so the caller finds the earlier ones intact.
    if (!(side_length > 0)) return false;
    const Vec3 r = scaled(side, 1 / side_length);
    // Right and forward are unit vectors at right angles, so their product is a unit up vector. It
    // leans with the view, unlike the hint: for the direction (0, 1, 1) it is about (0, -0.71,
    // 0.71).
    const Vec3 v = cross(r, f);
    const Vec3 axis = scaled(f, 1 / length(f));
    const double cr = std::cos(c.roll * deg_to_rad), sr = std::sin(c.roll * deg_to_rad);
    c.forward = f;
    // Turning about the forward axis gives roll the same sense as in update_camera_vectors: with a
    // view along +Y, a roll of 90 again takes right from +X to -Z.
    c.right = rotated(r, axis, cr, sr);
    c.up = rotated(v, axis, cr, sr);
    // Without roll, right is (cos yaw, sin yaw, 0), so its horizontal part holds the yaw.
    const double yaw = std::atan2(c.right[1], c.right[0]);
    const double sy = std::sin(yaw), cy = std::cos(yaw);
    c.yaw = yaw * rad_to_deg;
    // Without roll, the two arguments come down to the sine and cosine of the pitch. For the
    // direction (0, 1, 1) the yaw is 0 and both are about 0.71, which gives 45 degrees.
    c.pitch = std::atan2(c.up[0] * sy - c.up[1] * cy, cy * f[1] - sy * f[0]) * rad_to_deg;
    return true;
}

void copy_camera(Node_Camera& d, const Node_Camera& s) {
    // Reading the effective view means that a source aimed by a controller is copied as it is
    // seen, not as its exposed values stand. The destination's own effective values follow at its
    // next update; the vectors below are copied at once.
    take_view_as_exposed(d, s);
    d.display_resolution = s.display_resolution;
    d.scale_to_fit = s.scale_to_fit;
    d.display_scale_multiplier = s.display_scale_multiplier;
    d.distance = s.distance;
    d.forward = s.forward;
    d.right = s.right;
    d.up = s.up;
    d.use_back_plate = s.use_back_plate;
    d.backplate_frame_rate = s.backplate_frame_rate;
    d.backplate_first_frame = s.backplate_first_frame;
    d.backplate_filename = s.backplate_filename;
}

Output_Pin* is_camera_controlled(const Node_Camera& camera) {
    // Found by its label, so this text must match the input pin that node_camera_info declares.
    const Input_Pin* control = find_input_pin_by_label(camera, "Control");
    if (!control) return nullptr;
    return static_cast<Output_Pin*>(resolve_first_input_pin_link(*control));
}

void camera_update(Node_Camera& c) {
    // A lower limit in pixels that matches the range of the display resolution row and rules out
    // zero or negative sizes.
    c.display_resolution.width.value = std::max(c.display_resolution.width.value, 8.0);
    c.display_resolution.height.value = std::max(c.display_resolution.height.value, 8.0);
    // The far plane never lies in front of the near one. Only the far plane moves, so a near plane
    // of 20 lifts a far plane of 10 to 20.
    c.exposed.far_plane = std::max(c.exposed.far_plane, c.exposed.near_plane);

    Node* controller = controller_of(c);
    // True for the one update after the link goes away, since the flag is renewed at the end. It
    // must come before the copying below, which would replace the controlled view with the exposed
    // values.
    if (!controller && c.had_camera_control) {
        // The controller was unlinked: its last view becomes the camera's own.
        take_view_as_exposed(c, c);
        c.distance = c.pending_distance;
    }
    // Taken while the angles and vectors still hold the last update's result; the next lines
    // overwrite them.
    const Orientation before = orientation_of(c);
    c.projection = c.exposed.projection;
    c.position = c.exposed.position;
    c.field_of_view = c.exposed.field_of_view;
    c.orthographic_width = c.exposed.orthographic_width;
    c.pitch = c.exposed.pitch;
    c.roll = c.exposed.roll;
    c.yaw = c.exposed.yaw;
    c.near_plane = c.exposed.near_plane;
    c.far_plane = c.exposed.far_plane;
    // Gives the camera valid vectors from its exposed angles before a controller is considered,
    // which is all that an unlinked camera needs.
    update_camera_vectors(c);

    // Only a look-at node aims the camera here. With an Import node linked, the values copied
    // above stand at this point.
    if (auto* look = node_cast<Node_Camera_Utility_Look_At>(controller)) apply_look_at(c, *look, before);
    c.had_camera_control = controller != nullptr;
}

// Plain names refer to rows of node_camera_info; entries that start with # have no row there.
void camera_get_parameters(Node_Camera& c, std::string_view tab, Text_List& result) {
    Node* controller = controller_of(c);
    const bool by_look_at = node_is<Node_Camera_Utility_Look_At>(controller);
    if (tab == "General") {
        push_all(result, {"#camera_activate_and_copy", "locked"});
    } else if (tab == "Transform") {
        if (!controller) {
            push_all(result, {"exposed.position", "exposed.yaw", "exposed.pitch", "exposed.roll", "exposed.near_plane",
                              "exposed.far_plane"});
        } else if (by_look_at) {
            // Position, yaw and pitch are shown as text, because the look-at node sets them again
            // at every update and an edit would not last. Roll and the clipping planes stay
            // editable, since the controller leaves them alone. Under another kind of controller
            // the tab stays empty.
            result.push(fmt::format("#text Position: {:.3f} m, {:.3f} m, {:.3f} m", c.position[0], c.position[1],
                                    c.position[2]));
            result.push(fmt::format("#text Yaw: {:.3f} °", c.yaw));
            result.push(fmt::format("#text Pitch: {:.3f} °", c.pitch));
            push_all(result, {"exposed.roll", "exposed.near_plane", "exposed.far_plane"});
        }
    } else if (tab == "Display") {
        result.push("exposed.projection");
        // Offers just the setting that the chosen projection uses.
        if (c.exposed.projection == Camera_Projection::Orthographic)
            result.push("exposed.orthographic_width");
        else if (c.exposed.projection == Camera_Projection::Perspective)
            result.push(controller ? fmt::format("#text Field of view: {:.3f} °", c.field_of_view)
                                   : std::string("exposed.field_of_view"));
        push_all(result, {"display_resolution", "sensor_fit"});
    } else if (tab == "Preview") {
        push_all(result, {"scale_to_fit", "display_scale_multiplier"});
    } else if (tab == "Backplate") {
        result.push("use_back_plate");
        if (c.use_back_plate) {
            push_all(result, {"#import_file", "backplate_blend_mode"});
            // A resolution can be taken from the backplate only once a file is named.
            if (!c.backplate_filename.empty()) result.push("#set_resolution_from_backplate");
            result.push("animated_backplate");
            if (c.animated_backplate) push_all(result, {"backplate_frame_rate", "backplate_first_frame"});
        }
    }
}

void camera_look_at_get_parameters(Node_Camera_Utility_Look_At& node, std::string_view, Text_List& result) {
    // Changing the coordinate space swaps the settings below it, so that the list holds what
    // apply_look_at reads in that space. The tab argument is ignored, as this node declares no
    // tabs.
    push_all(result, {"focus_position", "field_of_view", "coordinate_space"});
    if (node.coordinate_space == Camera_Coordinate_Space::Fixed_Orientation)
        push_all(result, {"camera_radius", "yaw", "pitch"});
    else if (node.coordinate_space == Camera_Coordinate_Space::Fixed_Position)
        result.push("camera_position");
}

Node_Info node_camera_info() {
    Node_Info info;
    info.label = "Camera";
    info.description =
        "This node represents a camera that can be used to render images from a specific vantage point. Cameras can "
        "be imported if needed.";
    // These names are compared as text in camera_get_parameters, so a tab renamed here must be
    // renamed there too.
    info.tabs = {"General", "Transform", "Display", "Preview", "Backplate"};
    info.import_file_ext = {"png", "tga", "jpg", "jpeg", "exr"};
    info.vtable.update = checked<camera_update>;
    info.vtable.get_parameters = checked<camera_get_parameters>;
    // Row names follow the reflected fields, and the prefix "exposed." reaches into the nested
    // struct. The effective values have no rows because each update rebuilds them. The default
    // position lies 28.831 m from the origin, the same length as the default pivot distance.
    info.parameters = rows({
        row("locked", "Lock", false)
            .tip("If checked, locks the camera in place so that it cannot be accidentally moved in the viewport."),
        row("exposed.projection", "Projection", Camera_Projection::Perspective).tip("Perspective or orthographic."),
        row("exposed.position", "Position", f64s(14.3386, -24.0967, 6.7067), {-50, 50}, "m")
            .tip("Position of the camera."),
        row("distance", "Pivot distance", 28.831, {0.001, 100}, "m")
            .tip("Distance of the viewport's orbit pivot in front of the camera."),
        row("exposed.yaw", "Yaw angle", 30.5, {-360, 360}, "°").tip("Turn about the vertical axis."),
        row("exposed.pitch", "Pitch angle", -3.5, {-180, 180}, "°").tip("Tilt up or down."),
        row("exposed.roll", "Roll angle", 0, {-360, 360}, "°").tip("Turn about the viewing direction."),
        row("exposed.field_of_view", "Field of view", 60, {0.0001, 120}, "°").tip("Horizontal field of view."),
        row("exposed.orthographic_width", "Orthographic width", 100, {0, 100}, "m")
            .tip("Width of the orthographic view."),
        row("exposed.near_plane", "Near clipping plane", 0.1, {0.001, 100}, "m", Clamp::Min_Only)
            .tip("Nothing nearer than this is drawn."),
        row("exposed.far_plane", "Far clipping plane", 1000, {10, 10000}, "m")
            .tip("Nothing farther than this is drawn."),
        row("custom_clip_planes", "Custom clipping planes", true)
            .tip("If checked, the clipping planes from the imported file will be overriden by custom values."),
        row("yaw_offset", "Yaw offset angle", 0, {-360, 360}, "°").tip("Yaw added to the imported camera."),
        row("pitch_offset", "Pitch offset angle", 0, {-180, 180}, "°").tip("Pitch added to the imported camera."),
        row("roll_offset", "Roll offset angle", 0, {-360, 360}, "°").tip("Roll added to the imported camera."),
        row("display_resolution", "Display resolution", Image_Dimensions{Integer{256}, Integer{256}}, {8, 4096}, "",
            Clamp::Min_Only, 0, No_Override)
            .tip("Resolution used in the rendertab preview. This will also dictate it's aspect ratio."),
        row("sensor_fit", "Sensor fit", Camera_Sensor_Fit::Horizontal, {}, "", Clamp::None, 0, No_Override)
            .tip("If checked, use the imported camera's film width or height to determine the field of view."),
        row("scale_to_fit", "Preview scale to fit", true, {}, "", Clamp::None, 0, No_Override)
            .tip("Fits the preview into its window."),
        row("display_scale_multiplier", "Display scale", 100, {0, 500}, "%", Clamp::Min_Only, 0, No_Override)
            .tip("This will zoom in or out when displaying in the Preview window. This only works when Preview scale "
                 "to fit is unchecked."),
        row("use_back_plate", "Use backplate", false).tip("Shows an image behind the scene."),
        row("animated_backplate", "Animated backplate", false, {}, "", Clamp::None, 0, No_Override)
            .tip("The backplate is a numbered image sequence."),
        row("backplate_frame_rate", "Backplate frame rate", Integer{24}, {1, 120}, "", Clamp::None, 0, No_Override)
            .tip("Images per second of the backplate sequence."),
        row("backplate_first_frame", "First frame", Integer{0}, {0, 500}, "", Clamp::None, 0, No_Override)
            .tip("Number of the sequence's first image."),
        row("backplate_filename", "Filename", "", {}, "", Clamp::None, 0, No_Override).tip("The backplate image."),
        row("backplate_blend_mode", "Blend mode", Blend_Mode::Straight_Alpha, {}, "", Clamp::None, 0, No_Override)
            .tip("How the backplate's alpha is read."),
    });
    info.inputs = {pin("Control", "External control for camera, such as look at.",
                       {type_of<Node_Camera_Utility_Look_At>(), type_of<Node_Import>()}, true)};
    info.outputs = {pin("Camera", "Represents camera data.")};
    return info;
}

// This node registers no update of its own: the linked camera reads its values, and limits some of
// them, in apply_look_at.
Node_Info node_camera_utility_look_at_info() {
    Node_Info info;
    info.label = "Camera: Look At";
    info.description =
        "This node plugs into a camera to set a specific look at position and is great for achieving smooth panning "
        "shots and orbits around volumes.";
    info.vtable.get_parameters = checked<camera_look_at_get_parameters>;
    // The default camera position is 28.831 m from the default focus, equal to the default radius,
    // so changing the coordinate space of a fresh node keeps its distance.
    info.parameters = rows({
        row("focus_position", "Focus position", f64s(0, 0, 0), {-50, 50}, "m").tip("The point the camera looks at."),
        row("field_of_view", "Field of view", 60, {0.0001, 120}, "°").tip("Field of view given to the camera."),
        row("coordinate_space", "Coordinate space", Camera_Coordinate_Space::Fixed_Position)
            .tip("The coordinate space in which the camera moves. Fixed position allows for linear movement and smooth "
                 "pans. Fixed orientation is spherical and allows for easy rotation around the volume."),
        row("camera_position", "Camera position", f64s(14.3386, -24.0967, 6.7067), {-50, 50}, "m")
            .tip("Where the camera stands."),
        row("camera_radius", "Camera radius", 28.831, {0.001, 100}, "m").tip("Distance from the focus point."),
        row("yaw", "Yaw angle", 30.5, {-360, 360}, "°").tip("Turn of the camera about the focus point."),
        row("pitch", "Pitch angle", -3.5, {-89.99, 89.99}, "°").tip("Height of the camera over the focus point."),
    });
    info.outputs = {pin("Camera Control", "Connects to camera data.", {type_of<Node_Camera>()})};
    return info;
}

}  // namespace nodes
