#pragma once
// The camera orientation gizmo in the bottom-left corner of the viewport
// image: the world axes as the camera sees them, six discs around a centre
// (the positive ones labelled). A click on a disc turns the camera, in a
// transition, to look at the pivot from that axis's side; a drag on the
// gizmo orbits the camera like an orbit drag in the viewport.

#include "qui/context.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace nodes {
struct Node_Camera;
}

namespace pyrelith {

struct Viewport_View;

struct Camera_Gizmo_Axis {
    int64_t index = 0;  // in the disc's widget id
    // Screen offset direction (x right, y down) and depth (larger: farther).
    std::array<double, 3> direction{};
    std::string_view label;
    std::array<double, 3> color{};
    double pitch = 0, yaw = 0;  // the view a click turns to (roll 0)
};

// The six axes (+X, +Y, +Z, -X, -Y, -Z) placed for the camera's basis and
// sorted farthest first (stable): the drawing order.
std::array<Camera_Gizmo_Axis, 6> camera_gizmo_axes(const nodes::Node_Camera& camera);

// Sizes from the unit u = floor(0.6 x the default font's pixel size), fewer
// pixels when the image is shorter or narrower than 12 units; in the image's
// lower-left corner, moved right of `keep_clear` (the manipulator switcher)
// where it would reach under it.
struct Camera_Gizmo_Layout {
    int32_t u = 0;
    std::array<float, 2> centre{};
    float arm = 0;          // centre to a disc at full length
    float disc_radius = 0;  // drawn
    float hit_radius = 0;   // reacting to the mouse
    float area_radius = 0;  // drag area and hover background
};
Camera_Gizmo_Layout camera_gizmo_layout(int64_t font_size, qui::Rect image, qui::Rect keep_clear = {});

// The disc a point takes, as an index into `centres` (the discs' centres in
// drawing order, farthest first), or -1: the front-most disc drawn over the
// point; where no disc is drawn, the nearest disc whose grab margin (the
// larger `hit_radius`) holds it. A margin thus never reaches over a disc
// drawn beside it, in front or behind.
int camera_gizmo_disc_at(std::span<const std::array<float, 2>> centres, float disc_radius, float hit_radius,
                         std::array<float, 2> p);
// Where disc `k` can be seen and taken: a square around a point of its
// visible part (inside it, outside the discs drawn after it, inside `clip`),
// every point of it taking disc `k`. The point is the disc's middle where
// that is seen a quarter radius deep, else the nearest point to it that is
// (or the deepest, when no point is). Empty when less than a pixel of the
// disc shows.
qui::Rect camera_gizmo_visible_zone(std::span<const std::array<float, 2>> centres, float disc_radius, size_t k,
                                    qui::Rect clip);

// The mouse over a circle, inside the current clip and over the current window.
bool is_mouse_over_circle(const qui::Context& ctx, std::array<float, 2> centre, float radius);
// The toolkit's hover and active rules for an element of any shape: `over`
// says the pointer is on it (over the current window and inside the current
// clip), `pressed_on` that the last press was.
qui::Widget_Result update_widget_shape(qui::Context& ctx, uint64_t id, bool over, bool pressed_on);
// The same with a circle for the shape.
qui::Widget_Result update_widget_circle(qui::Context& ctx, uint64_t id, std::array<float, 2> centre, float radius);

// The square the gizmo takes over `image` (beside the manipulator switcher
// where that reaches down to it), whatever camera it shows; empty while the
// gizmo is hidden. The floating windows keep clear of it.
qui::Rect camera_gizmo_area(const qui::Context& ctx, const Viewport_View& view, qui::Rect image);
// Draws and runs the gizmo over the image rectangle while the gizmo is
// shown; a locked camera, or one an imported animation drives, only shows it.
void ui_viewport_camera_gizmo(qui::Context& ctx, const Viewport_View& view, nodes::Node_Camera* camera,
                              qui::Rect image);

}  // namespace pyrelith
