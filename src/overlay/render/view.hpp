#pragma once
// What every overlay draw of a pass shares: the camera copy, the pass's
// sub-pixel jitter, the frustum side planes, and the CPU trimming of world
// segments to what lies on screen and in front of the camera.

#include "overlay/overlay_context.hpp"

#include <array>

namespace overlay {

struct Overlay_Camera {
    Vec3d position{};
    Vec3d forward{};
    Vec3d right{};  // forward x up
    Vec3d up{};
    double fov = 0;  // horizontal, degrees
    bool orthographic = false;
    double orthographic_width = 0;
    std::array<double, 2> ortho_ndc_multiplier{1, 1};
};

Overlay_Camera camera_of(const Overlay_Context& ctx);

// The pass's offset in normalised device coordinates: the entry of pass
// 0..3, (-0.25, -0.75), (0.75, -0.25), (-0.75, 0.25), (0.25, 0.75), divided
// by the view size. Four samples, one in each row and column of a 4 x 4 grid.
std::array<double, 2> pass_offset(uint32_t pass, double width, double height);
// T(offset) x view_projection: the projection shifted by the pass offset.
Mat4d jittered(const Mat4d& view_projection, const std::array<double, 2>& offset);

// The bottom, right, top and left side planes through the camera, normals
// pointing out of the view, each with w = 1. In orthographic projection (or
// whenever a normal cannot be formed) the normal is zero with w = 0: the
// programs skip such a plane, since min and max with NaN differ between
// drivers.
using Side_Normals = std::array<std::array<double, 4>, 4>;
Side_Normals side_normals(const Overlay_Camera& camera, double width, double height);

// The point at distance `orthographic_width` from p towards the camera point
// whose orthographic ray passes through p; the camera position itself in
// perspective projection.
Vec3d virtual_camera(const Overlay_Camera& camera, const Mat4d& view_projection, const Vec3d& p);

struct Segment {
    Vec3d a{}, b{};
};
// The part of (p0, p1) in front of `origin` along the camera's forward
// vector, cut at the plane through `plane_point` with normal `normal`. When
// both ends qualify the second end comes first; fewer than two points give
// two zero points.
Segment line_cut_by_plane(const Segment& s, const Overlay_Camera& camera, const Vec3d& plane_point,
                          const Vec3d& normal, const Vec3d& origin);

struct Line_Projection {
    std::array<double, 2> ndc_a{}, ndc_b{};
    Vec3d world_a{}, world_b{};
};
// The part of (p0, p1) inside the four side planes through `camera_point`,
// on screen and strictly in front of it: the first two of the side-plane
// crossings and the two ends that qualify, in that order; all zero when
// fewer than two do.
Line_Projection line_project(double width, double height, const Segment& s, const Mat4d& view_projection,
                             const Overlay_Camera& camera, const Vec3d& camera_point);

}  // namespace overlay
