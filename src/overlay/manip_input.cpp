/*
 * Runs one frame of mouse input for the gizmos. user_input sizes them, lets get_manip_hoverinfo
 * treat the generic ones, then finds the hovered handle of torus forces and field views and
 * finally applies drags to those handles. Hover comes before dragging because handle_drag acts on
 * the `parts` the hover step has just set or kept. While a handle is idle its start value and
 * mouse position are refreshed; during a drag they stand still, and each new value is computed
 * from them and not from the previous frame's.
 */
#include "overlay/manip_input.hpp"

#include "overlay/gizmo_math.hpp"
#include "overlay/input_state.hpp"
#include "overlay/manip_drag.hpp"
#include "overlay/manip_hover.hpp"

#include <algorithm>
#include <cmath>

namespace overlay {

namespace {

using Vec2 = std::array<double, 2>;

// A range test: any kind numbered between the two bounds counts as a field view.
bool is_field_view(int64_t kind) { return kind >= KIND_VECTOR_FIELD_VIEW && kind <= KIND_SIMULATION_VIEW; }
bool any_part(const Manipulator& m) { return m.parts[0] || m.parts[1] || m.parts[2]; }

// Bundles the arguments of one user_input call. It holds references to the context and the input,
// so it must not outlive that call.
struct Frame {
    Overlay_Context& ctx;
    const qui::Io& io;
    std::array<int32_t, 2> view_pos;
    std::array<int32_t, 2> size;
};

double screen_distance(const Frame& f, const Vec3d& p, Vec2 mouse) {
    const Vec2 s = project_to_viewport(f.ctx, p, f.size);
    return std::hypot(s[0] - mouse[0], s[1] - mouse[1]);
}

// Distance from c to the nearest point of the (whole) line of the ray.
double line_distance(const Mouse_Ray& r, const Vec3d& c) {
    const double t = dot(c - r.origin, r.direction) / dot(r.direction, r.direction);
    return length(r.origin + r.direction * t - c);
}

// Turns v counterclockwise about Z: 90 degrees takes (r, 0, 0) to (0, r, 0).
Vec3d rz(double degrees, const Vec3d& v) {
    const double a = degrees * deg_to_rad, c = std::cos(a), s = std::sin(a);
    return {c * v[0] - s * v[1], s * v[0] + c * v[1], v[2]};
}

// The ring point of quarter q of a torus-force gizmo.
Vec3d quarter_point(const Manipulator& m, int64_t q) {
    return m.position + turn(m.model_matrix, rz(double(q) * 90, {m.ring_radius, 0, 0}));
}

// A handle the mouse ray hits. `handle` indexes `parts`, `quarter` is -1 for the handle that
// belongs to no quarter, and `valid` is cleared on the loser of an overlap.
struct Candidate {
    int handle = 0;
    int64_t quarter = 0;
    bool near = false;
    Vec3d centre{};
    bool valid = true;
};

void torus_hover(const Frame& f, Manipulator& m, Vec2 mouse) {
    Overlay_Context& ctx = f.ctx;
    if (any_part(m) && m.dragging) return;  // the held handle stays held
    m.parts = {};
    if (ctx.camera_moving) {
        m.center = false;
        return;
    }
    std::array<Candidate, 12> list{};
    size_t count = 0;
    std::array<int, 4> per_quarter{};
    const Mouse_Ray ray = mouse_ray(ctx, mouse_ndc(ctx, mouse, f.size), f.size);
    const double s = m.scale;
    // Meets the ray with the plane through the quarter point with normal n, and accepts a hit
    // within one gizmo unit of that point. `near` marks the inner 40 %.
    auto disc = [&](int handle, int64_t q, const Vec3d& n) {
        const Vec3d c = quarter_point(m, q);
        const double t = dot(n, c - ray.origin) / dot(n, ray.direction);
        const double d = length(ray.origin + ray.direction * t - c);
        if (!(d < s)) return;  // also a ray along the disc's plane
        list[count++] = {handle, q, d < 0.4 * s, c, true};
        ++per_quarter[size_t(q)];
    };
    // A handle whose value is 0 offers nothing to grab. The push normals turn with the quarter and
    // so follow the ring's tangent, while the repel discs share one normal.
    if (m.handle_values[0] != 0)
        for (int64_t q = 0; q < 4; ++q) disc(0, q, turn(m.model_matrix, rz(double(q) * 90, {0, 1, 0})));
    if (m.handle_values[1] != 0)
        for (int64_t q = 0; q < 4; ++q) disc(1, q, turn(m.model_matrix, {0, 1, 0}));
    if (m.handle_values[2] != 0) {
        // This handle travels along the ring with its value: at 1 it sits a quarter turn
        // clockwise, at local (0, -ring_radius, 0). Its quarter of -1 keeps it out of the overlap
        // loop.
        const Vec3d t = m.position + turn(m.model_matrix, rz(-90 * m.handle_values[2], {m.ring_radius, 0, 0}));
        if (line_distance(ray, t) < 0.3 * s) list[count++] = {2, -1, false, t, true};
    }
    // Push and repel discs of one quarter overlap: the repel handle wins
    // when the ray passes near the quarter point.
    for (int64_t q = 0; q < 4; ++q) {
        // Each kind adds at most one disc per quarter, so a count of 2 means one push and one
        // repel. The push discs were added first, which is how the search below tells them apart.
        // Both share one centre, so the pixel distance further down could not separate them.
        if (per_quarter[size_t(q)] != 2) continue;
        Candidate* push = nullptr;
        Candidate* repel = nullptr;
        for (size_t i = 0; i < count; ++i) {
            if (list[i].quarter != q) continue;
            (push ? repel : push) = &list[i];
        }
        if (push->near)
            push->valid = false;
        else
            repel->valid = false;
    }
    const Candidate* best = nullptr;
    double best_d = 999999.9;
    for (size_t i = 0; i < count; ++i) {
        if (!list[i].valid) continue;
        const double d = screen_distance(f, list[i].centre, mouse);
        if (d < best_d) best_d = d, best = &list[i];
    }
    // A hovered generic gizmo takes precedence, which is why get_manip_hoverinfo has to run first.
    // The quarter is stored because torus_values needs it throughout the drag.
    if (best && !ctx.camera_moving && !ctx.hover_any) {
        m.parts[size_t(best->handle)] = true;
        m.handle_quarters[size_t(best->handle)] = best->quarter;
    }
}

// The three slice-handle points of a field view (the z handle of the
// vector-field force sits on the box's far side).
std::array<Vec3d, 3> slice_points(const Manipulator& m) {
    const Vec3d& b = m.box_size;
    const double f = m.kind == KIND_VECTOR_FIELD_VIEW ? -1 : 1;
    return {m.position + turn(m.model_matrix, {-b[0] / 2, 0, 0}), m.position + turn(m.model_matrix, {0, -b[1] / 2, 0}),
            m.position + turn(m.model_matrix, {0, 0, f * b[2] / 2})};
}

void slice_hover(const Frame& f, Manipulator& m, Vec2 mouse, bool any_drag) {
    // Has to precede the any_drag test: this gizmo's own drag counts there too and would wipe the
    // part being held.
    if (m.dragging) return;
    m.parts = {};
    if (any_drag) return;
    if (f.ctx.camera_moving) {
        m.center = false;
        return;
    }
    if (m.slice_handles != 1) return;
    const std::array<Vec3d, 3> p = slice_points(m);
    // The first handle in range is taken, in the order X, Y, Z, even if a later one is nearer.
    for (size_t i = 0; i < 3; ++i)
        if (screen_distance(f, p[i], mouse) <= 15.75) {
            m.parts[i] = true;
            break;
        }
}

// ndc of a world point, with the context's multiplier so that it compares
// with the mouse's multiplied coordinates in orthographic views too.
Vec2 ndc_of(const Overlay_Context& ctx, const Vec3d& p) {
    const Clip_Xyw c = clip_of(ctx.view_projection, p);
    return {c.x / c.w * ctx.ortho_ndc_multiplier[0], c.y / c.w * ctx.ortho_ndc_multiplier[1]};
}

// Converts the mouse motion since the press into handle values. Both mouse positions go through
// the current camera, and the result is added to the start value, so errors do not build up over
// frames.
void torus_values(const Frame& f, Manipulator& m) {
    const Overlay_Context& ctx = f.ctx;
    const Vec2 start_px = viewport_point(m.drag_mouse, f.view_pos, f.size);
    const Vec2 cur_px = viewport_point(window_mouse(f.io), f.view_pos, f.size);
    const Vec2 s0 = mouse_ndc(ctx, start_px, f.size), s1 = mouse_ndc(ctx, cur_px, f.size);
    const Mouse_Ray r0 = mouse_ray(ctx, s0, f.size), r1 = mouse_ray(ctx, s1, f.size);
    if (m.parts[1]) {
        const Vec3d c = quarter_point(m, m.handle_quarters[1]);
        // Moving the mouse towards the quarter point raises the value: a ray distance falling from
        // 0.5 to 0.4 adds 2.
        const double v = m.handle_start_values[1] - 20 * (line_distance(r1, c) - line_distance(r0, c));
        if (std::isfinite(v)) m.handle_values[1] = v;
    }
    if (!m.parts[0] && !m.parts[2]) return;
    const size_t h = m.parts[0] ? 0 : 2;
    // Defaults for the third handle, which turns about the ring's own axis and centre. The push
    // handle replaces both.
    Vec3d local{0, 0, 1};
    Vec3d anchor = m.position;
    if (h == 0) {
        switch (m.handle_quarters[0]) {
            case 0: local = {0, -1, 0}; break;
            case 1: local = {1, 0, 0}; break;
            case 2: local = {0, 1, 0}; break;
            case 3: local = {-1, 0, 0}; break;
            default: break;
        }
        // The push handle is the disc about its quarter point in this plane.
        anchor = quarter_point(m, m.handle_quarters[0]);
    }
    const Vec3d w = turn(m.model_matrix, local);
    // p0 is the grabbed point on the handle's plane, and v the unit tangent there for a turn about
    // w. Its image on screen, g, is the direction in which mouse motion counts.
    const double t = dot(w, anchor - r0.origin) / dot(w, r0.direction);
    const Vec3d p0 = r0.origin + r0.direction * t;
    const Vec3d u = normalise(p0 - anchor);
    const Vec3d v = normalise(cross(u, w));
    const Vec2 e = ndc_of(ctx, p0 + v);
    const Vec2 g = {e[0] - s0[0], e[1] - s0[1]};
    const double gl = std::hypot(g[0], g[1]);
    // Projects the motion onto g. With g = (0.3, 0.4), so gl = 0.5, a motion of (0.1, 0) adds
    // 0.06; motion across g adds nothing.
    const double value = m.handle_start_values[h] + ((s1[0] - s0[0]) * g[0] + (s1[1] - s0[1]) * g[1]) / gl;
    // A grab on the anchor or an axis seen end-on gives no direction.
    if (std::isfinite(value)) m.handle_values[h] = value;
}

void slice_values(const Frame& f, Manipulator& m) {
    const Overlay_Context& ctx = f.ctx;
    const Vec3d& b = m.box_size;
    Vec3d offset{};
    double size = 0;
    switch (m.slice_axis) {
        case 0: offset = {-b[0] / 2, 0, 0}, size = b[0]; break;
        case 1: offset = {0, -b[1] / 2, 0}, size = b[1]; break;
        case 2: offset = {0, 0, -b[2] / 2}, size = b[2]; break;
        default: return;
    }
    const Clip_Xyw ca = clip_of(ctx.view_projection, m.position);
    const Clip_Xyw cb = clip_of(ctx.view_projection, m.position + turn(m.model_matrix, offset));
    const Vec2 a = {ca.x / ca.w, ca.y / ca.w}, bb = {cb.x / cb.w, cb.y / cb.w};
    const Vec2 start = viewport_point(m.drag_mouse, f.view_pos, f.size);
    const Vec2 cur = viewport_point(window_mouse(f.io), f.view_pos, f.size);
    // Motion from the projected face towards the projected centre counts as positive. With a - bb
    // = (0.4, 0), 10 pixels to the right and a box size of 2, delta is 0.5.
    const double delta = 0.25 * ((cur[0] - start[0]) * (a[0] - bb[0]) + (cur[1] - start[1]) * (a[1] - bb[1])) / size;
    if (!std::isfinite(delta)) return;  // an empty box or a handle behind the camera
    for (size_t i = 0; i < 3; ++i)
        if (m.parts[i]) m.handle_values[i] = std::clamp(m.handle_start_values[i] + delta, 0.0, 1.0);
}

void handle_drag(const Frame& f, Manipulator& m) {
    const bool handles = m.kind == KIND_TORUS_FORCE || is_field_view(m.kind);
    if (!handles) return;
    const bool pressed = left_pressed(f.io);
    // A drag begins only with a press on a selected part; moving onto a handle with the button
    // already down does not start one.
    if (any_part(m) && (pressed || (m.dragging && left_held(f.io)))) {
        if (pressed && !m.dragging) m.drag_delta = {0, 0};
        if (m.kind == KIND_TORUS_FORCE) {
            m.changed = true;
            torus_values(f, m);
        } else {
            slice_values(f, m);
        }
        m.dragging = true;
        return;
    }
    // The idle branch keeps the references fresh, so that on the press frame they already hold the
    // values from just before the drag.
    m.dragging = false;
    m.drag_mouse = window_mouse(f.io);
    for (size_t i = 0; i < 3; ++i)
        if (m.parts[i]) m.handle_start_values[i] = m.handle_values[i];
    if (m.kind == KIND_TORUS_FORCE) m.changed = false;
}

}  // namespace

void user_input(Overlay_Context& ctx, uint64_t widget_id, std::array<int32_t, 2> view_pos,
                std::array<int32_t, 2> view_size, const qui::Context& ui) {
    const qui::Io& io = ui.io;
    // Comes first because the hit tests that follow measure in units of `scale`.
    apply_manip_scale(ctx, view_size, ui.style.scale);
    // Reset here too, since get_manip_hoverinfo returns before its own reset when the camera is
    // unusable.
    ctx.hover_any = false;
    // Without a usable camera and viewport no ray or projection is finite:
    // the frame's input is dropped.
    if (!get_manip_hoverinfo(ctx, io, view_pos, view_size)) return;

    const bool held = left_held(io);
    const bool hot = widget_hot_or_active(ui, widget_id);
    // Once engaged, the flag holds until the button is released, even if the mouse leaves the
    // gizmo. Otherwise it is worked out anew from this frame's hovers.
    if (!(ctx.engaged && held)) {
        ctx.engaged = false;
        for (const Manipulator& m : ctx.manipulators) ctx.engaged = ctx.engaged || m.hovered;
    }
    // Clearing the parts of a widget that is neither hot nor active leaves nothing selected to
    // grab. `hovered` is kept, and `engaged` has already been derived from it.
    if (!hot)
        for (Manipulator& m : ctx.manipulators) m.parts = {};

    const Frame f{ctx, io, view_pos, view_size};
    const Vec2 mouse = viewport_mouse(io, view_pos, view_size);
    // Gathered from both lists before the specific hover step, so that a drag on one gizmo keeps
    // field views from lighting up.
    bool any_drag = false;
    for (const auto* list : {&ctx.manipulators, &ctx.specific_manipulators})
        for (const Manipulator& m : *list) any_drag = any_drag || m.dragging;

    for (Manipulator& m : ctx.specific_manipulators) {
        if (m.kind == KIND_TORUS_FORCE)
            torus_hover(f, m, mouse);
        else if (is_field_view(m.kind))
            slice_hover(f, m, mouse, any_drag);
        else if (m.kind == KIND_BBOX)
            m.parts = {};
    }
    bool specific_hovered = false;
    for (Manipulator& m : ctx.specific_manipulators) {
        // Recorded before the parts are cleared below, so `hovered` and `engaged` still reflect
        // what lies under the mouse.
        m.hovered = any_part(m);
        specific_hovered = specific_hovered || m.hovered;
    }
    if (!(ctx.engaged && held) && specific_hovered) ctx.engaged = true;
    if (!hot)
        for (Manipulator& m : ctx.specific_manipulators) m.parts = {};

    update_manip(ctx, widget_id, view_pos, view_size, ui, ctx.view_projection);
    // Parts have been cleared by now, and handle_drag would take that as a release and end the
    // drag.
    if (!hot) return;
    for (Manipulator& m : ctx.specific_manipulators) handle_drag(f, m);
}

}  // namespace overlay
