/*
 * Derives a pass's view data from the camera and trims world segments on the CPU. The side planes
 * are built from the four corner rays and serve twice: side_normals packs them for the programs,
 * with unusable ones zeroed, while line_project intersects segments with them directly and relies
 * on NaN failing its comparisons. The functions keep no state, so their results depend on the
 * arguments alone.
 */
#include "overlay/render/view.hpp"

#include "overlay/render/render_math.hpp"

#include <cmath>

namespace overlay {

// Filled by position, so the order here must follow the field order of Overlay_Camera.
Overlay_Camera camera_of(const Overlay_Context& ctx) {
    return {ctx.camera_position, ctx.camera_forward, ctx.camera_right,     ctx.camera_up,
            ctx.fov,             ctx.orthographic,   ctx.orthographic_width, ctx.ortho_ndc_multiplier};
}

std::array<double, 2> pass_offset(uint32_t pass, double width, double height) {
    static constexpr std::array<std::array<double, 2>, 4> table = {{{-0.25, -0.75}, {0.75, -0.25}, {-0.75, 0.25}, {0.25, 0.75}}};
    // The mask wraps the pass number, so pass 5 takes entry 1. Normalised coordinates span 2
    // across the view, so 0.75 / width is a shift of 0.375 pixel.
    const auto& e = table[pass & 3];
    return {e[0] / width, e[1] / height};
}

Mat4d jittered(const Mat4d& view_projection, const std::array<double, 2>& offset) {
    // Multiplying on the left adds offset * w to clip x and y, so after the divide the shift is
    // the same at every depth.
    return translation({offset[0], offset[1], 0}) * view_projection;
}

namespace {

// The four corner rays of the view; all the forward vector in orthographic
// projection.
std::array<Vec3d, 4> corner_rays(const Overlay_Camera& c, double width, double height) {
    const Vec3d& f = c.forward;
    if (c.orthographic) return {f, f, f, f};
    // The field of view is horizontal, so t applies to the right axis and the up axis gets it
    // times height / width: 90 degrees at 1600 x 800 gives t = 1 and k * t = 0.5. The rays come
    // out bottom left, bottom right, top left, top right, the order side_planes indexes.
    const double a = c.fov * 0.5 * pi / 180.0;
    const double t = std::sin(a) / std::cos(a);
    const double k = height / width;
    return {normalise(f - c.right * t - c.up * (k * t)), normalise(f + c.right * t - c.up * (k * t)),
            normalise(f - c.right * t + c.up * (k * t)), normalise(f + c.right * t + c.up * (k * t))};
}

// Bottom, right, top, left; a plane that cannot be formed is NaN.
std::array<Vec3d, 4> side_planes(const Overlay_Camera& c, double width, double height) {
    const auto r = corner_rays(c, width, height);
    // The corners are taken counter-clockwise as seen from the camera; swapping the operands of a
    // cross product would turn that normal into the view.
    return {normalise(cross(r[0], r[1])), normalise(cross(r[1], r[3])), normalise(cross(r[3], r[2])),
            normalise(cross(r[2], r[0]))};
}

}  // namespace

Side_Normals side_normals(const Overlay_Camera& camera, double width, double height) {
    Side_Normals out{};
    const auto planes = side_planes(camera, width, height);
    for (size_t i = 0; i < 4; ++i)
        if (finite(planes[i])) out[i] = {planes[i][0], planes[i][1], planes[i][2], 1.0};
    return out;
}

Vec3d virtual_camera(const Overlay_Camera& camera, const Mat4d& view_projection, const Vec3d& p) {
    if (!camera.orthographic) return camera.position;
    const Ndc n = ndc_of(view_projection, p);
    const double w = camera.orthographic_width;
    // The point of the camera plane whose forward ray meets p, found by scaling p's normalised
    // coordinates back to world units. The result then lies w before p on that ray; p must not
    // coincide with o, or the division by its distance fails.
    const Vec3d o = camera.position + camera.right * (n.x * camera.ortho_ndc_multiplier[0] * w) +
                    camera.up * (n.y * camera.ortho_ndc_multiplier[1] * w);
    const Vec3d d = p - o;
    return p - d * (w / length(d));
}

Segment line_cut_by_plane(const Segment& s, const Overlay_Camera& camera, const Vec3d& plane_point,
                          const Vec3d& normal, const Vec3d& origin) {
    const Vec3d& f = camera.forward;
    const Vec3d d = s.b - s.a;
    // Position of the cut along the segment, 0 at a and 1 at b. With a at depth -1, b at depth 3
    // and the plane at depth 0, t is 0.25 and the result is b followed by the cut point.
    const double t = dot(normal, plane_point - s.a) / dot(normal, d);
    std::array<Vec3d, 3> list{};
    size_t n = 0;
    // Comparisons with NaN fail, so a parallel plane adds no cut point.
    if (dot(f, s.b - origin) > -0.01) list[n++] = s.b;
    if (dot(f, s.a - origin) > -0.01) list[n++] = s.a;
    const Vec3d q = s.a + d * t;
    // The small negative limit keeps a cut point that lies on a plane through origin, whose depth
    // is zero up to rounding.
    if (t >= -0.001 && t <= 1.001 && dot(f, q - origin) > -0.01) list[n++] = q;
    if (n < 2) return {};
    return {list[0], list[1]};
}

Line_Projection line_project(double width, double height, const Segment& s, const Mat4d& view_projection,
                             const Overlay_Camera& camera, const Vec3d& camera_point) {
    struct Candidate {
        Vec3d p;
        double t;
    };
    const Vec3d d = s.b - s.a;
    const auto planes = side_planes(camera, width, height);
    std::array<Candidate, 6> c{};
    for (size_t i = 0; i < 4; ++i) {
        const double t = dot(planes[i], camera_point - s.a) / dot(planes[i], d);
        c[i] = {s.a + d * t, t};
    }
    // Both ends carry t = 0 merely to pass the range test below; it is not their place on the
    // segment.
    c[4] = {s.a, 0};
    c[5] = {s.b, 0};
    Line_Projection out{};
    size_t found = 0;
    for (const Candidate& k : c) {
        const Ndc n = ndc_of(view_projection, k.p);
        // A crossing with an unbounded plane can lie off screen, and a point behind a perspective
        // camera can still divide into range, so both the screen and the forward tests are needed.
        // Crossings with NaN planes fail here, leaving the two ends.
        const bool ok = k.t >= -0.001 && k.t <= 1.001 && n.y >= -1.001 && n.y <= 1.001 && n.x >= -1.001 &&
                        n.x <= 1.001 && dot(camera.forward, k.p - camera_point) > 0;
        if (!ok) continue;
        if (found == 0) {
            out.ndc_a = {n.x, n.y};
            out.world_a = k.p;
        } else {
            out.ndc_b = {n.x, n.y};
            out.world_b = k.p;
        }
        if (++found == 2) return out;
    }
    return {};
}

}  // namespace overlay
