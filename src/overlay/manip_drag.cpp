#include "overlay/manip_drag.hpp"

#include "overlay/gizmo_math.hpp"
#include "overlay/input_state.hpp"
#include "overlay/manip_hover.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace overlay {

namespace {

using Vec2 = std::array<double, 2>;

Vec2 sub2(Vec2 a, Vec2 b) { return {a[0] - b[0], a[1] - b[1]}; }
double dot2(Vec2 a, Vec2 b) { return a[0] * b[0] + a[1] * b[1]; }
double len2(Vec2 a) { return std::hypot(a[0], a[1]); }
bool finite2(Vec2 a) { return std::isfinite(a[0]) && std::isfinite(a[1]); }

// A world point in NDC with the context's multiplier; no test of w's sign.
Vec2 project(const Mat4d& vp, const Vec3d& p, Vec2 m) {
    const Clip_Xyw c = clip_of(vp, p);
    return {c.x / c.w * m[0], c.y / c.w * m[1]};
}

// A viewport point (pixels, y up from the bottom) in NDC with the multiplier.
Vec2 ndc_up(Vec2 p, Vec2 size, Vec2 m) { return {(2 * p[0] / size[0] - 1) * m[0], (2 * p[1] / size[1] - 1) * m[1]}; }

// The ray through the plane (p, unit n): the hit point, not finite when the
// ray runs parallel to it.
Vec3d plane_hit(const Mouse_Ray& r, const Vec3d& p, const Vec3d& n) {
    const double t = dot(n, p - r.origin) / dot(n, r.direction);
    return r.origin + r.direction * t;
}

Vec3d axis_mask(const Manipulator& m) {
    return {m.parts[PART_X] ? 1.0 : 0.0, m.parts[PART_Y] ? 1.0 : 0.0, m.parts[PART_Z] ? 1.0 : 0.0};
}
int axis_count(const Manipulator& m) { return int(m.parts[0]) + int(m.parts[1]) + int(m.parts[2]); }

struct Frame {
    const Overlay_Context& ctx;
    const qui::Io& io;
    const Mat4d& vp;
    std::array<int32_t, 2> view_pos;
    std::array<int32_t, 2> size_i;
    Vec2 size;
    Vec2 mult;
};

// The translation of a move drag this frame, or none when the frame is
// rejected (a ray away from the camera, a plane behind the ray origin, a
// value that is not finite).
std::optional<Vec3d> move_offset(const Frame& f, const Manipulator& m) {
    const Overlay_Context& ctx = f.ctx;
    const Vec3d a = axis_mask(m);
    const Vec3d& p = m.drag_start_position;
    const Vec2 o = project(f.vp, p, f.mult);
    // Where the mouse has carried the grabbed point, by the motion up to the
    // previous frame: the grab offset from the centre stays constant.
    const Vec2 target = {o[0] + 2 * m.drag_delta[0] / f.size[0] * f.mult[0],
                         o[1] - 2 * m.drag_delta[1] / f.size[1] * f.mult[1]};
    Vec3d offset{};
    if (axis_count(m) == 1) {
        const Vec2 d = sub2(project(f.vp, p + a, f.mult), o);
        const double dd = dot2(d, d);
        Vec2 q = o;
        if (dd != 0) {
            const double k = dot2(sub2(target, o), d) / dd;
            q = {o[0] + d[0] * k, o[1] + d[1] * k};
        }
        const Mouse_Ray r = mouse_ray(ctx, q, f.size_i);
        if (!(dot(ctx.camera_forward, r.direction) > 0)) return std::nullopt;
        // The plane k = p_k of the first coordinate the axis lacks and the
        // ray crosses contains the axis line.
        double t = 0;
        for (size_t k = 0; k < 3; ++k)
            if (r.direction[k] != 0 && a[k] == 0) {
                t = (p[k] - r.origin[k]) / r.direction[k];
                break;
            }
        if (!(t > 0)) return std::nullopt;
        // The hit lies on the axis; keeping only its component there drops
        // the rounding of the other two, so an axis drag changes one
        // coordinate alone.
        offset = r.origin + r.direction * t - p;
        offset = {offset[0] * a[0], offset[1] * a[1], offset[2] * a[2]};
    } else {
        const Vec3d n = normalise(m.center ? ctx.camera_forward : Vec3d{1 - a[0], 1 - a[1], 1 - a[2]});
        const Mouse_Ray r = mouse_ray(ctx, target, f.size_i);
        const Vec3d hit = plane_hit(r, p, n);
        if (!(dot(ctx.camera_forward, normalise(hit - r.origin)) > 0)) return std::nullopt;
        offset = hit - p;
        if (axis_count(m) >= 2) offset = {offset[0] * a[0], offset[1] * a[1], offset[2] * a[2]};
    }
    if (!finite(offset)) return std::nullopt;
    return offset;
}

double snap_whole(double v) {
    return std::trunc(
        std::clamp(v, double(std::numeric_limits<int32_t>::min()), double(std::numeric_limits<int32_t>::max())));
}

void move_mode(const Frame& f, Overlay_Context& ctx) {
    const bool pressed = left_pressed(f.io), held = left_held(f.io);
    for (Manipulator& m : ctx.manipulators) {
        bool drag = false;
        if (axis_count(m) > 0 || m.center) {
            if (pressed) {
                if (!m.dragging) m.drag_delta = {0, 0};
                m.dragging = true;
                drag = true;
            } else {
                drag = m.dragging && held;
            }
        }
        if (!drag) {
            m.dragging = false;
            m.drag_mouse = window_mouse(f.io);
            continue;
        }
        if (const std::optional<Vec3d> offset = move_offset(f, m); offset && *offset != Vec3d{0, 0, 0}) {
            m.drag_offset = *offset;
            Vec3d o = *offset;
            if (m.snap)
                for (double& c : o) c = snap_whole(c);
            m.position = m.drag_start_position + o;
            // Only a drag result is held to the distance limit: a gizmo that
            // merely sits far away is not moved (nor its node rewritten).
            const Vec3d v = m.position - ctx.camera_position;
            const double len = length(v);
            if (len > max_drag_distance) m.position = ctx.camera_position + v * (max_drag_distance / len);
        }
        m.drag_delta[0] += f.io.mouse_delta[0];
        m.drag_delta[1] += f.io.mouse_delta[1];
    }
}

void scale_mode(const Frame& f, Overlay_Context& ctx) {
    const bool held = left_held(f.io);
    const bool still = f.io.mouse_delta[0] == 0 && f.io.mouse_delta[1] == 0;
    const Vec2 mouse = viewport_point(window_mouse(f.io), f.view_pos, f.size_i);
    for (Manipulator& m : ctx.manipulators) {
        if (!(axis_count(m) > 0 || m.center) || !held || (still && !m.dragging)) {
            m.dragging = false;
            m.drag_mouse = mouse;
            continue;
        }
        m.dragging = true;
        const Vec2 cur = ndc_up(mouse, f.size, f.mult);
        const Vec2 start = ndc_up(m.drag_mouse, f.size, f.mult);
        const Vec2 c = project(f.vp, m.position, f.mult);
        Vec3d factor{1, 1, 1};
        if (m.center) {
            const double s = len2(sub2(cur, c)) / len2(sub2(start, c));
            factor = {s, s, s};
        } else if (axis_count(m) < 3) {
            const Vec3d a = axis_mask(m);
            const double s = get_axis_scale(start, cur, c, f.mult, m, f.vp, rotate(m.start_rotation, a));
            factor = {m.parts[0] ? s : 1, m.parts[1] ? s : 1, m.parts[2] ? s : 1};
        }
        // A start on the centre (or on the line through it across the axis)
        // has no defined factor: the frame is dropped.
        if (finite(factor)) m.scale_factor = factor;
    }
}

// The grab of a rotate drag: the ring tangent on screen and the arc's start
// angle, or none when the grab point is undefined (a ray along the ring's
// plane, a grab on the centre).
struct Grab {
    Vec2 tangent{};
    double angle_start = 0;
};
std::optional<Grab> rotate_grab(const Frame& f, const Manipulator& m, const Vec3d& a, Vec2 cur, int ring) {
    const Overlay_Context& ctx = f.ctx;
    const Vec3d& p = m.position;
    const Mouse_Ray ray = mouse_ray(ctx, cur, f.size_i);
    const Vec3d hit = plane_hit(ray, p, normalise(a));
    const Vec3d v = normalise(hit - p);
    const Vec3d u = normalise(cross(v, a));
    const Vec2 e = project(f.vp, hit + u, f.mult);
    const Vec2 d = sub2(cur, e);
    const double dl = len2(d);
    Grab g;
    g.tangent = {d[0] / dl, d[1] / dl};
    const Vec3d r = hit - p;
    if (m.show_whole[size_t(ring)]) {
        const Vec3d w = normalise(p - ray.origin);
        const Vec3d x1 = normalise(cross(w, ctx.camera_up));
        const Vec3d y1 = normalise(cross(w, x1));
        g.angle_start = pi / 2 - std::atan2(dot(r, x1), dot(r, y1));
    } else {
        if (ring == 0)
            g.angle_start = pi - std::atan2(r[1], r[2]);
        else if (ring == 1)
            g.angle_start = std::atan2(r[0], r[2]) - pi / 2;
        else
            g.angle_start = pi / 2 - std::atan2(r[0], r[1]);
        const bool yawed = m.kind == KIND_DIR_LIGHT || m.kind == KIND_SPOT_LIGHT || m.kind == KIND_CAMERA;
        if (yawed && ring < 2 && m.ring_yaw > 0) g.angle_start = -g.angle_start;
    }
    if (!finite2(g.tangent) || !std::isfinite(g.angle_start)) return std::nullopt;
    return g;
}

void rotate_mode(const Frame& f, Overlay_Context& ctx) {
    const bool held = left_held(f.io);
    const bool still = f.io.mouse_delta[0] == 0 && f.io.mouse_delta[1] == 0;
    const Vec2 mouse = viewport_point(window_mouse(f.io), f.view_pos, f.size_i);
    for (Manipulator& m : ctx.manipulators) {
        if (axis_count(m) == 0 || !held || (still && !m.dragging)) {
            m.dragging = false;
            continue;
        }
        const Vec2 md = {double(f.io.mouse_delta[0]), -double(f.io.mouse_delta[1])};
        const Vec2 cur = ndc_up(mouse, f.size, f.mult);
        const int ring = m.parts[0] ? 0 : m.parts[1] ? 1 : 2;
        const bool light = m.kind == KIND_DIR_LIGHT || m.kind == KIND_SPOT_LIGHT;
        Vec3d a = axis_mask(m);
        if (m.kind == KIND_CAMERA && m.parts[PART_X]) a = {-std::sin(m.ring_yaw), std::cos(m.ring_yaw), 0};
        if (light && !m.parts[PART_Z]) {
            const double c = std::cos(m.ring_yaw), s = std::sin(m.ring_yaw);
            a = {a[0] * c - a[1] * s, a[0] * s + a[1] * c, 0};
        }
        bool mirrored = false;
        if (m.show_whole[size_t(ring)] && dot(ctx.camera_forward, a) < 0) {
            if (light)
                mirrored = true;
            else
                a = a * -1.0;
        }
        if (!m.dragging) {
            const std::optional<Grab> g = rotate_grab(f, m, a, cur, ring);
            if (!g) continue;  // no grab point this frame; the next motion tries again
            m.grab_tangent = g->tangent;
            m.angle_start = g->angle_start;
            m.drag_delta = {0, 0};
        }
        m.dragging = true;
        m.drag_delta[0] += md[0];
        m.drag_delta[1] += md[1];
        const Vec2 nd = {2 * m.drag_delta[0] / f.size[0] * f.mult[0], 2 * m.drag_delta[1] / f.size[1] * f.mult[1]};
        double angle = dot2(m.grab_tangent, nd) * 6.666 * 0.5;
        if (m.kind == KIND_CAMERA && m.parts[PART_X]) angle = -angle;
        constexpr double step = 0.2617993877991494;
        if (m.snap) angle = std::floor(angle / step + 0.5) * step;
        Vec3d axis = normalise(a);
        if (light) {
            if (ring == 0)
                axis = {0, 1, 0};
            else if (ring == 1)
                axis = {0, -1, 0};
            else
                axis = normalise(rotate(m.start_rotation, {-1, 0, 0}));
        }
        const Quatd q = quat_mul(quat_axis_angle(axis, angle), m.start_rotation);
        if (!std::isfinite(angle) || !finite(q)) continue;
        m.rotation = q;
        m.angle = mirrored ? -angle : angle;
    }
}

}  // namespace

double get_axis_scale(std::array<double, 2> start, std::array<double, 2> cur, std::array<double, 2> center,
                      std::array<double, 2> ndc_multiplier, const Manipulator& m, const Mat4d& view_projection,
                      const Vec3d& axis) {
    const Vec2 e = project(view_projection, m.position + axis * m.scale, ndc_multiplier);
    const Vec2 d = sub2(e, center);
    return std::fabs(dot2(d, sub2(cur, center)) / dot2(d, sub2(start, center)));
}

void update_manip(Overlay_Context& ctx, uint64_t widget_id, std::array<int32_t, 2> view_pos,
                  std::array<int32_t, 2> view_size, const qui::Context& ui, const Mat4d& view_projection) {
    if (!widget_hot_or_active(ui, widget_id)) return;
    if (view_size[0] <= 0 || view_size[1] <= 0) return;
    const Frame f{ctx,
                  ui.io,
                  view_projection,
                  view_pos,
                  view_size,
                  {double(view_size[0]), double(view_size[1])},
                  ctx.ortho_ndc_multiplier};
    switch (ctx.gizmo_mode) {
        case GIZMO_MOVE: move_mode(f, ctx); break;
        case GIZMO_ROTATE: rotate_mode(f, ctx); break;
        case GIZMO_SCALE: scale_mode(f, ctx); break;
        default: break;
    }
}

}  // namespace overlay
