#pragma once
// Drags of the generic gizmo: a press (move) or the first motion with the
// left button held (scale, rotate) over a hovered part starts a drag, and
// every following frame recomputes the whole drag's result from where it
// began: a new `position` (move), a per-axis `scale_factor` (scale) or a new
// `rotation` with the arc's `angle_start` and `angle` (rotate). Nothing is
// written to nodes here; the viewport set-up applies the results.
//
// A frame whose intermediate values are not finite (a ray parallel to the
// drag plane, a grab point on the gizmo centre, a scale start on the centre,
// an empty viewport) is dropped: the results keep their last values.

#include "overlay/overlay_context.hpp"

#include <array>
#include <cstdint>

namespace qui {
struct Context;
}

namespace overlay {

// Runs only while `widget_id` is the toolkit's hover or active id; the
// viewport position is its top-left corner in window pixels.
void update_manip(Overlay_Context& ctx, uint64_t widget_id, std::array<int32_t, 2> view_pos,
                  std::array<int32_t, 2> view_size, const qui::Context& ui, const Mat4d& view_projection);

// The scale factor along `axis` for mouse points (NDC) start and cur about
// the projected centre: the ratio of their distances from the centre along
// the screen image of the axis, never negative.
double get_axis_scale(std::array<double, 2> start, std::array<double, 2> cur, std::array<double, 2> center,
                      std::array<double, 2> ndc_multiplier, const Manipulator& m, const Mat4d& view_projection,
                      const Vec3d& axis);

// The farthest a drag carries a gizmo from the camera, world units.
inline constexpr double max_drag_distance = 10000;

}  // namespace overlay
