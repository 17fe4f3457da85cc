/*
 * Sizes the gizmos and finds, frame by frame, which part of each generic gizmo lies under the
 * mouse. get_manip_hoverinfo checks the camera, resets the per-frame state and hands over to the
 * pass of the current gizmo mode, which turns the mouse into a ray and writes the result into the
 * manipulators. The move and scale passes share choose_parts, while the rotate pass tests rings.
 * The hit shapes are multiples of `scale`, so apply_manip_scale has to run before the hover pass.
 * Move mode alone lets gizmos compete, through the ray distances in `ctx.dists`.
 */
#include "overlay/manip_hover.hpp"

#include "overlay/gizmo_math.hpp"
#include "overlay/ray.hpp"
#include "qui/context.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace overlay {

namespace {

// Stands for a miss. A real hit compares smaller, so std::min works over hits and misses alike.
constexpr double max_distance = std::numeric_limits<double>::max();

// Kinds whose rotate gizmo turns its X ring by `ring_yaw` and has no Y ring:
// directional light, spot light, camera.
constexpr int64_t yawed_ring_kinds = 0x8014;
// The range test comes first because shifting by a negative count or by 64 and more is undefined.
// Kind 4 gives 0x10, which is in the mask; kind 3 gives 0x08, which is not.
bool has_yawed_ring(int64_t kind) { return kind >= 0 && kind < 64 && ((int64_t(1) << kind) & yawed_ring_kinds); }

// The world length of one gizmo unit per unit of camera distance (or the
// whole length, orthographic); none when the camera or viewport cannot give
// a finite, non-zero one.
std::optional<double> frame_scale(const Overlay_Context& ctx, std::array<int32_t, 2> size, double factor) {
    if (size[0] <= 0 || size[1] <= 0 || !finite(ctx.camera_position)) return std::nullopt;
    double s;
    if (ctx.orthographic) {
        // Depends on the view width alone, not on the viewport's pixels: a width of 100 gives 5.04
        // before the size factors.
        s = ctx.orthographic_width * 140 * 0.00036;
    } else {
        // Dividing by the viewport diagonal keeps the pixel size steady when the window is
        // resized. At a field of view of 60 and 800 x 600 pixels the diagonal is 1000 and s is
        // 0.14, so a gizmo 10 units away gets a scale of 1.4 when both size factors are 1.
        const double w = size[0], h = size[1];
        s = (ctx.fov / 60) * 140 / std::sqrt(w * w + h * h);
    }
    s *= ctx.gizmo_size * factor;
    if (!std::isfinite(s) || s <= 0) return std::nullopt;
    return s;
}

}  // namespace

bool camera_usable(const Overlay_Context& ctx, std::array<int32_t, 2> size) {
    if (size[0] <= 0 || size[1] <= 0) return false;
    for (const Vec3d& v : {ctx.camera_position, ctx.camera_forward, ctx.camera_right, ctx.camera_up})
        if (!finite(v)) return false;
    for (double e : ctx.view_projection)
        if (!std::isfinite(e)) return false;
    // The field of view is not examined in orthographic views, nor the width in perspective ones,
    // so a leftover value of the unused projection cannot drop the frame.
    if (ctx.orthographic)
        return std::isfinite(ctx.orthographic_width) && ctx.orthographic_width > 0 &&
               std::isfinite(ctx.ortho_ndc_multiplier[0]) && std::isfinite(ctx.ortho_ndc_multiplier[1]);
    return std::isfinite(ctx.fov) && ctx.fov > 0;
}

namespace {

double screen_distance(const std::array<double, 2>& a, const std::array<double, 2>& b) {
    return std::hypot(a[0] - b[0], a[1] - b[1]);
}

// The axis vectors of length `scale`, turned by the gizmo's orientation in
// scale mode.
std::array<Vec3d, 3> axis_vectors(const Manipulator& m, bool turned) {
    std::array<Vec3d, 3> axes = {{{m.scale, 0, 0}, {0, m.scale, 0}, {0, 0, m.scale}}};
    // Without the turn the axes stay aligned with the world, which is what move mode asks for.
    if (turned)
        for (Vec3d& a : axes) a = rotate(m.start_rotation, a);
    return axes;
}

// Tests the ray against each arrow as two solids: a shaft of radius 0.03 and a cone that narrows
// from 0.072 to a point at 1.18864, in gizmo units. At scale 10 the shaft is 10 long and 0.3 thick
// in radius, and the tip sits at 11.8864.
Arrow_Hit exact_arrow_intersection(const Manipulator& m, bool turned, const Mouse_Ray& ray) {
    const std::array<Vec3d, 3> axes = axis_vectors(m, turned);
    const double s = m.scale;
    const Vec3d& p = m.position;
    // Turns a hit behind the origin, a negative miss code and NaN into the miss value, since none
    // of them passes t > 0. The exact comparison that sets `hit` below relies on this.
    auto positive = [](double t) { return t > 0 ? t : max_distance; };
    Arrow_Hit a;
    a.t_min = max_distance;
    for (size_t i = 0; i < 3; ++i) {
        const Vec3d& v = axes[i];
        const double shaft = positive(iCappedCone(0.03 * s, 0.03 * s, ray.origin, ray.direction, p, p + v));
        const double head = positive(iCappedCone(0.072 * s, 0, ray.origin, ray.direction, p + v, p + v * 1.18864));
        a.t[i] = std::min(shaft, head);
        a.hit[i] = a.t[i] != max_distance;
        a.t_min = std::min(a.t_min, a.t[i]);
    }
    return a;
}

Corner_Hit exact_corner_intersection(const Manipulator& m, bool turned, const Mouse_Ray& ray) {
    // The triangle the outer bracket of each plane handle spans.
    static constexpr std::array<std::array<Vec3d, 3>, 3> triangles = {{
        {{{0.49, 0.49, 0}, {0.25, 0.49, 0}, {0.49, 0.25, 0}}},
        {{{0, 0.49, 0.49}, {0, 0.25, 0.49}, {0, 0.49, 0.25}}},
        {{{0.49, 0, 0.49}, {0.25, 0, 0.49}, {0.49, 0, 0.25}}},
    }};
    std::array<double, 3> t{};
    for (size_t i = 0; i < 3; ++i) {
        std::array<Vec3d, 3> corner{};
        for (size_t k = 0; k < 3; ++k) {
            Vec3d local = triangles[i][k] * m.scale;
            // The corner is turned before the position is added, so the triangle swings about the
            // gizmo's centre and not about the world origin.
            if (turned) local = rotate(m.start_rotation, local);
            corner[k] = m.position + local;
        }
        t[i] = intersect_ray_triangle(ray.origin, ray.direction, corner[0], corner[1], corner[2]).t;
    }
    Corner_Hit c;
    c.any = t[0] > 0 || t[1] > 0 || t[2] > 0;  // a NaN from an edge-on triangle is a miss
    c.t = max_distance;
    // `t` is already the miss value here, so pick_hit_parts finds it larger than the distance of
    // any arrow that was hit.
    if (!c.any) return c;
    for (double d : t)
        if (d > 0) c.t = std::min(c.t, d);
    // Exact comparison works because c.t is a copy of one of these values. On a tie more than one
    // flag is set, and pick_hit_parts settles the order.
    c.xy = t[0] == c.t, c.yz = t[1] == c.t, c.xz = t[2] == c.t;
    return c;
}

// The axis whose segment (to the arrow tip) passes nearest the mouse on
// screen, when nearer than 30 pixels.
std::array<bool, 3> do_distance_hover(const Overlay_Context& ctx, const Manipulator& m, bool turned,
                                      const Mouse_Ray& ray, std::array<double, 2> rel,
                                      std::array<int32_t, 2> size) {
    const std::array<Vec3d, 3> axes = axis_vectors(m, turned);
    const Vec3d w0 = ray.origin - m.position;
    const Vec3d& dir = ray.direction;
    double best = max_distance;
    int best_axis = -1;
    for (int i = 0; i < 3; ++i) {
        // Each segment runs from the gizmo's centre to the tip of the arrow head, not just to the
        // end of the shaft.
        const Vec3d g = axes[size_t(i)] * 1.18864;
        const double a = dot(g, g), b = dot(g, dir), c = dot(dir, dir), e0 = dot(g, w0), e1 = dot(dir, w0);
        const double den = a * c - b * b;
        // Skips an axis of no length, as when a perspective camera sits on the gizmo and its scale
        // is 0, and an axis parallel to the ray, where `den` vanishes and no single nearest point
        // exists.
        if (a < 1e-9 || c < 1e-9 || std::fabs(den) < 1e-9) continue;
        // The parameter along the segment of its point nearest the ray's line, clamped to the
        // segment's ends. With g = (2,0,0), w0 = (1,0,-5) and dir = (0,0,1), a is 4, b is 0 and e0
        // is 2, so u is 0.5, the middle.
        const double u = std::clamp((e0 + b * (b * e0 - a * e1) / den) / a, 0.0, 1.0);
        const double d = screen_distance(project_to_viewport(ctx, m.position + g * u, size), rel);
        // The strict comparison keeps the earlier axis on a tie and passes over a NaN from a
        // failed projection.
        if (d < best) best = d, best_axis = i;
    }
    std::array<bool, 3> parts{};
    if (best_axis >= 0 && best < 30) parts[size_t(best_axis)] = true;
    return parts;
}

// The ray parameter of the point of the ray nearest p.
double ray_parameter(const Mouse_Ray& ray, const Vec3d& p) {
    // Dividing by the squared length makes this right for directions that are not of unit length.
    // The result is negative for a point behind the origin.
    return dot(p - ray.origin, ray.direction) / dot(ray.direction, ray.direction);
}

// Arrows, plane handles, then the distance fallback. Returns the ray
// distance of what was chosen (the gizmo centre's for the fallback).
double choose_parts(const Overlay_Context& ctx, Manipulator& m, bool turned, const Mouse_Ray& ray,
                    std::array<double, 2> rel, std::array<int32_t, 2> size) {
    const Arrow_Hit a = exact_arrow_intersection(m, turned, ray);
    const Corner_Hit c = exact_corner_intersection(m, turned, ray);
    if (const auto parts = pick_hit_parts(a, c)) {
        m.parts = *parts;
        // Repeats the test pick_hit_parts makes, so that the distance returned belongs to the
        // parts it chose.
        const bool arrow_won = (a.hit[0] || a.hit[1] || a.hit[2]) && c.t > a.t_min;
        return arrow_won ? a.t_min : c.t;
    }
    m.parts = do_distance_hover(ctx, m, turned, ray, rel, size);
    // Returned even when the fallback selects nothing, so move_mode uses the distance only after
    // any_part has confirmed a hover.
    return ray_parameter(ray, m.position);
}

// Parts and centre go together with `hovered`, so any_part agrees with the flag afterwards. The
// active handle and the position stay as they are.
void clear_hover(Manipulator& m) {
    m.parts = {};
    m.center = false;
    m.hovered = false;
}

// Counts the centre handle as a part, unlike the function of the same name in manip_input.cpp.
bool any_part(const Manipulator& m) { return m.parts[0] || m.parts[1] || m.parts[2] || m.center; }

// Works in two passes. The first picks a part for each gizmo on its own and records its ray
// distance; the second can judge only once all distances are in, and clears every gizmo farther
// away than the minimum.
void move_mode(Overlay_Context& ctx, const qui::Io& io, std::array<double, 2> rel, std::array<int32_t, 2> size) {
    const bool inside = mouse_in_viewport(rel, size);
    const Mouse_Ray ray = mouse_ray(ctx, mouse_ndc(ctx, rel, size), size);
    // The whole set of pressed buttons is compared, so a frame in which another button goes down
    // together with the left one does not switch handles.
    const bool left_press = io.mouse_pressed == qui::Mouse_Buttons{qui::Mouse_Button::Left};
    double minimum = max_distance;
    for (size_t i = 0; i < ctx.manipulators.size(); ++i) {
        Manipulator& m = ctx.manipulators[i];
        m.center = false;
        if (!inside) {
            m.parts = {};
            continue;
        }
        double t = choose_parts(ctx, m, false, ray, rel, size);
        // Measured in pixels, so the grab area around a point does not depend on the gizmo's
        // scale.
        auto near_mouse = [&](const Vec3d& p) { return screen_distance(project_to_viewport(ctx, p, size), rel) <= 15.75; };
        bool centre = false;
        if (m.kind == KIND_DIR_LIGHT || m.kind == KIND_SPOT_LIGHT) {
            // Pressing on either handle point makes it the one the gizmo sits on.
            for (int64_t h = 0; h < 2; ++h) {
                // Handle 0 is tried first and a point in range ends the search, so a press where
                // both points are in range selects handle 0.
                const Vec3d& p = m.handle_positions[size_t(h)];
                if (!near_mouse(p)) continue;
                if (left_press) {
                    m.active_part = h;
                    m.position = p;
                    m.drag_start_position = p;
                    m.drag_offset = {0, 0, 0};
                }
                // Without a press, only the handle the gizmo already sits on lights the centre.
                centre = left_press || m.active_part == h;
                break;
            }
        } else {
            // The camera takes the single-point test on its position too.
            centre = near_mouse(m.position);
        }
        // The centre wins over arrows and planes. Its distance is taken after a possible handle
        // switch, so it belongs to the new position.
        if (centre) {
            m.center = true;
            m.parts = {};
            t = ray_parameter(ray, m.position);
        }
        // Gizmos without a hover keep the miss value that get_manip_hoverinfo stored, and so
        // cannot win the second pass.
        if (any_part(m)) {
            ctx.dists[i] = t;
            minimum = std::min(minimum, t);
        }
        // The distance already recorded does no harm: the second pass derives `hovered` from
        // any_part, which is now false.
        if (ctx.camera_moving) {
            m.parts = {};
            m.center = false;
        }
    }
    // Only the nearest hovered gizmo keeps its hover (all of them on a tie).
    for (size_t i = 0; i < ctx.manipulators.size(); ++i) {
        Manipulator& m = ctx.manipulators[i];
        const double d = ctx.dists[i];
        // The minimum is a copy of one of the distances, so equality is exact. With distances 5, 8
        // and a miss, only the first gizmo stays hovered. With no hover at all everything equals
        // the miss value, and any_part yields false.
        if (d == minimum || std::isnan(d) || std::isnan(minimum))
            m.hovered = any_part(m);
        else
            clear_hover(m);
    }
}

// Judges each gizmo by itself and ignores the distance choose_parts returns, so overlapping gizmos
// can be hovered together. The arrows are tested in the gizmo's own orientation, hence the `true`
// passed below.
void scale_mode(Overlay_Context& ctx, std::array<double, 2> rel, std::array<int32_t, 2> size) {
    const bool inside = mouse_in_viewport(rel, size);
    const Mouse_Ray ray = mouse_ray(ctx, mouse_ndc(ctx, rel, size), size);
    for (Manipulator& m : ctx.manipulators) {
        m.center = false;
        if (!inside) {
            m.parts = {};
            m.hovered = false;
            continue;
        }
        choose_parts(ctx, m, true, ray, rel, size);
        // The uniform-scale handle: around the centre, over the arrows too.
        if (screen_distance(project_to_viewport(ctx, m.position, size), rel) <= 34.99965) {
            m.center = true;
            m.parts = {};
        }
        if (ctx.camera_moving)
            clear_hover(m);
        else
            m.hovered = any_part(m);
        // Gathered here because get_manip_hoverinfo returns straight after this pass and skips its
        // own loop.
        ctx.hover_any = ctx.hover_any || m.hovered;
    }
}

// The ring point at angle phi of ring `axis` about p, radius r.
Vec3d ring_point(const Manipulator& m, size_t axis, double r, double phi, const Vec3d& yaw_b, const Vec3d& yaw_c) {
    const Vec3d& p = m.position;
    const double c = std::cos(phi), s = std::sin(phi);
    if (axis == 0) {
        // The two vectors span the plane of the turned ring. They are filled in by facing_flags
        // for these kinds only and are zero otherwise.
        if (has_yawed_ring(m.kind)) return p + (yaw_b * c + yaw_c * s) * r;
        return {p[0], p[1] + r * c, p[2] + r * s};
    }
    if (axis == 1) return {p[0] + r * c, p[1], p[2] + r * s};
    return {p[0] + r * c, p[1] + r * s, p[2]};
}

// Which rings face the viewer: a ring seen nearly face-on has few of its
// points in front of the outline plane of the sphere around the gizmo.
void facing_flags(const Overlay_Context& ctx, Manipulator& m) {
    m.show_whole = {false, false, false};
    const Vec3d& p = m.position;
    const double r = m.scale;
    Vec3d eye = ctx.camera_position;
    if (ctx.orthographic) {
        const Clip_Xyw c = clip_of(ctx.view_projection, p);
        const double nx = c.x / c.w * ctx.ortho_ndc_multiplier[0], ny = c.y / c.w * ctx.ortho_ndc_multiplier[1];
        const double width = ctx.orthographic_width;
        const Vec3d e0 = ctx.camera_position + ctx.camera_right * (nx * width) + ctx.camera_up * (ny * width);
        // Orthographic views have no single eye point. One is placed at a distance of `width` from
        // the gizmo, on the line to the point of the camera plane in front of it, so the test
        // below looks along the view direction.
        eye = p - (p - e0) * (width / length(p - e0));
    }
    const double dist = length(eye - p);
    const double rr = 1.15 * r;
    // From inside the enlarged sphere there is no outline to compare with, and all rings count as
    // whole. Leaving here also keeps a zero distance out of the division below.
    if (dist < rr) {
        m.show_whole = {true, true, true};
        return;
    }
    // Distance from the eye to the plane of the sphere's outline circle. With dist 10 and scale 2,
    // rr is 2.3 and dp is 9.471. The points of a face-on ring lie at depth 10, so none is in
    // front; an edge-on ring spans depths 8 to 12 and has about two fifths of its points in front,
    // well over the limit of 29 in 100.
    const double dp = (dist * dist - rr * rr) / dist;
    const Vec3d c = normalise(p - eye) * dp;
    const double cc = dot(c, c);
    Vec3d yaw_b{}, yaw_c{};
    if (has_yawed_ring(m.kind)) {
        // `a` is the axis of the turned ring. The cross products give two unit vectors at right
        // angles to it; the camera's up vector only fixes where on the ring the sampling starts.
        const Vec3d a = normalise({std::cos(m.ring_yaw), std::sin(m.ring_yaw), 0});
        yaw_b = normalise(cross(a, ctx.camera_up));
        yaw_c = normalise(cross(a, yaw_b));
    }
    for (size_t axis = 0; axis < 3; ++axis) {
        int in_front = 0;
        for (int k = 0; k < 100; ++k) {
            const Vec3d q = ring_point(m, axis, r, 2 * pi * k / 99, yaw_b, yaw_c);
            // `c` runs from the eye to the outline plane, so a dot product below its squared
            // length means the point is on the eye's side.
            if (dot(q - eye, c) - cc < 0) ++in_front;
        }
        m.show_whole[axis] = in_front <= 29;
    }
}

void rotate_hover(Overlay_Context& ctx, Manipulator& m, const Mouse_Ray& ray) {
    const Vec3d& o_world = ray.origin;
    const Vec3d& d = ray.direction;
    const Vec3d o = o_world - m.position;
    const double r = m.scale;
    std::array<double, 3> t{};
    // The torus test takes the ring's axis as the third component, so the components are swapped
    // to bring X there. The tube radius is 9 % of the ring's.
    t[0] = intersect_ray_torus(r, 0.09 * r, {o[2], o[1], o[0]}, {d[2], d[1], d[0]});
    if (has_yawed_ring(m.kind)) {
        const double c = std::cos(m.ring_yaw), s = std::sin(m.ring_yaw);
        // Makes the third component the part of v along the yawed axis (cos, sin, 0). At yaw 0
        // this is {v[2], v[1], v[0]}, the same swap as for a plain X ring.
        auto turn = [&](const Vec3d& v) { return Vec3d{v[2], c * v[1] - s * v[0], s * v[1] + c * v[0]}; };
        t[0] = intersect_ray_torus(r, 0.09 * r, turn(o), turn(d));
        // These kinds have no Y ring, and a negative distance is skipped as a miss below.
        t[1] = -1;
    } else {
        t[1] = intersect_ray_torus(r, 0.09 * r, {o[0], o[2], o[1]}, {d[0], d[2], d[1]});
    }
    // A ray running exactly in the ring's plane is tested slightly tilted.
    t[2] = intersect_ray_torus(r, 0.09 * r, o, {d[0], d[1], d[2] + 0.001});
    int winner = -1;
    for (size_t i = 0; i < 3; ++i) {
        // Written as a negation so that NaN counts as a miss too.
        if (!(t[i] > 0)) continue;
        // Only the half of a ring on the viewer's side, unless it faces him.
        const bool viewer_side = dot(o_world + d * t[i] - m.position, ctx.camera_forward) < 0;
        if (!viewer_side && !m.show_whole[i]) continue;
        if (winner < 0 || t[i] < t[size_t(winner)]) winner = int(i);
    }
    if (winner >= 0)
        for (int i = 0; i < 3; ++i) m.parts[size_t(i)] = i == winner;

    if (!(m.show_whole[0] || m.show_whole[1] || m.show_whole[2])) return;
    // A face-on ring is drawn as the outline circle of its sphere: hovered
    // when the ray passes near that circle.
    const double dist = length(o_world - m.position);
    bool near = false;
    // From inside the sphere no tangent exists and `near` stays false. Otherwise s is the tangent
    // length, rho the outline's radius and k its centre: r = 3 and dist = 5 give s = 4, rho = 2.4
    // and k 3.2 from the origin. The ray is then met with the plane through k facing the camera,
    // and has to pass between 2.184 and 2.616 from k.
    if (dist >= r) {
        const double s = std::sqrt(dist * dist - r * r);
        const double rho = r * s / dist;
        const Vec3d k = o_world + normalise(m.position - o_world) * (s * s / dist);
        const double th = dot(k - o_world, ctx.camera_forward) / dot(d, ctx.camera_forward);
        const Vec3d h = o_world + d * th;
        near = std::fabs(length(h - k) - rho) < 0.09 * rho;
    }
    // The outline test replaces the torus result for whole rings, while a hit on another ring
    // survives if the outline is missed. When several rings are whole and the outline is hit, each
    // clears those before it, so the last one keeps the hover.
    for (size_t i = 0; i < 3; ++i) {
        if (!m.show_whole[i]) continue;
        m.parts[i] = near;
        if (near)
            for (size_t j = 0; j < 3; ++j)
                if (j != i) m.parts[j] = false;
    }
}

void rotate_mode(Overlay_Context& ctx, std::array<double, 2> rel, std::array<int32_t, 2> size, bool drag) {
    // Done even during a drag, since the camera's view of the rings decides `show_whole` each
    // frame. The return that follows comes before the parts are cleared, so the held ring stays
    // selected.
    for (Manipulator& m : ctx.manipulators) facing_flags(ctx, m);
    if (drag) return;
    const bool inside = mouse_in_viewport(rel, size);
    const Mouse_Ray ray = mouse_ray(ctx, mouse_ndc(ctx, rel, size), size);
    for (Manipulator& m : ctx.manipulators) {
        m.parts = {};
        m.center = false;
        if (!inside) {
            m.hovered = false;
            continue;
        }
        rotate_hover(ctx, m, ray);
        if (ctx.camera_moving)
            clear_hover(m);
        else
            m.hovered = any_part(m);
    }
}

}  // namespace

std::optional<std::array<bool, 3>> pick_hit_parts(const Arrow_Hit& a, const Corner_Hit& c) {
    const bool any_arrow = a.hit[0] || a.hit[1] || a.hit[2];
    if (any_arrow && c.t > a.t_min) {
        std::array<bool, 3> p{};
        // An arrow wins when no other hit arrow is nearer, and the later lines give way to the
        // earlier ones, so exactly one part is set. Distances 5, 5 and a miss select X alone.
        p[0] = a.hit[0] && (a.t[1] >= a.t[0] || !a.hit[1]) && (a.t[2] >= a.t[0] || !a.hit[2]);
        p[1] = !p[0] && a.hit[1] && (a.t[2] >= a.t[1] || !a.hit[2]);
        p[2] = !p[0] && !p[1] && a.hit[2];
        return p;
    }
    if (c.any) {
        if (c.xy) return std::array<bool, 3>{true, true, false};
        if (c.yz) return std::array<bool, 3>{false, true, true};
        if (c.xz) return std::array<bool, 3>{true, false, true};
    }
    return std::nullopt;
}

std::array<double, 2> viewport_mouse(const qui::Io& io, std::array<int32_t, 2> position,
                                     std::array<int32_t, 2> size) {
    // Window y grows downwards, so it is flipped: with the viewport's top at 100, a height of 600
    // and the mouse at y 150, the result is 550.
    return {double(io.mouse_pos[0]) - position[0], double(size[1]) - (double(io.mouse_pos[1]) - position[1])};
}

bool mouse_in_viewport(std::array<double, 2> rel, std::array<int32_t, 2> size) {
    return rel[0] >= 0 && rel[0] < size[0] && rel[1] >= 0 && rel[1] < size[1];
}

std::array<double, 2> mouse_ndc(const Overlay_Context& ctx, std::array<double, 2> rel, std::array<int32_t, 2> size) {
    // Maps 0..size to -1..1, so x = 600 in a width of 800 gives 0.5. The multiplier goes in for
    // both projections, and a projected point compared with this value needs it as well.
    return {(2 * rel[0] / size[0] - 1) * ctx.ortho_ndc_multiplier[0],
            (2 * rel[1] / size[1] - 1) * ctx.ortho_ndc_multiplier[1]};
}

Mouse_Ray mouse_ray(const Overlay_Context& ctx, std::array<double, 2> ndc, std::array<int32_t, 2> size) {
    if (ctx.orthographic) {
        const double w = ctx.orthographic_width;
        return {ctx.camera_position + ctx.camera_right * (ndc[0] * w) + ctx.camera_up * (ndc[1] * w),
                ctx.camera_forward};
    }
    const double t = std::tan(ctx.fov * pi / 180 / 2);
    // Height over width, because `t` belongs to the horizontal field of view. At 90 degrees and
    // 1600 x 900 the right edge has slope 1 and the top edge 0.5625.
    const double aspect = double(size[1]) / double(size[0]);
    return {ctx.camera_position,
            normalise(ctx.camera_forward + ctx.camera_right * (t * ndc[0]) + ctx.camera_up * (t * aspect * ndc[1]))};
}

std::array<double, 2> project_to_viewport(const Overlay_Context& ctx, const Vec3d& p, std::array<int32_t, 2> size) {
    const Clip_Xyw c = clip_of(ctx.view_projection, p);
    // A point with w = 0 comes out non-finite; the pixel-distance comparisons in this file then
    // fail, and it counts as not near.
    return {(c.x / c.w * 0.5 + 0.5) * size[0], (c.y / c.w * 0.5 + 0.5) * size[1]};
}

bool apply_manip_scale(Overlay_Context& ctx, std::array<int32_t, 2> viewport_size, double factor) {
    const std::optional<double> s = frame_scale(ctx, viewport_size, factor);
    if (!s) return false;
    for (auto* list : {&ctx.manipulators, &ctx.specific_manipulators})
        for (Manipulator& m : *list)
            m.scale = ctx.orthographic ? *s : *s * length(m.position - ctx.camera_position);
    return true;
}

bool get_manip_hoverinfo(Overlay_Context& ctx, const qui::Io& io, std::array<int32_t, 2> viewport_position,
                         std::array<int32_t, 2> viewport_size) {
    // Has to come before the first write, so that a dropped frame leaves the previous hover state
    // untouched.
    if (!camera_usable(ctx, viewport_size)) return false;
    ctx.hover_any = false;
    // Only ever grown; entries beyond the current number of manipulators are not read here.
    if (ctx.dists.size() < ctx.manipulators.size()) ctx.dists.resize(ctx.manipulators.size());
    const bool snap = io.modifiers == qui::Modifiers{qui::Modifier_Key::Shift};
    for (size_t i = 0; i < ctx.manipulators.size(); ++i) {
        ctx.dists[i] = max_distance;
        ctx.manipulators[i].snap = snap;
    }
    // A drag in either list suspends hovering in move and scale mode. The parts then keep their
    // values, which is what holds the grabbed part for the length of the drag.
    bool drag = false;
    for (const auto* list : {&ctx.manipulators, &ctx.specific_manipulators})
        for (const Manipulator& m : *list) drag = drag || m.dragging;

    const std::array<double, 2> rel = viewport_mouse(io, viewport_position, viewport_size);
    switch (ctx.gizmo_mode) {
        case GIZMO_MOVE:
            if (!drag) move_mode(ctx, io, rel, viewport_size);
            break;
        case GIZMO_SCALE:
            if (!drag) scale_mode(ctx, rel, viewport_size);
            return true;
        case GIZMO_ROTATE:
            rotate_mode(ctx, rel, viewport_size, drag);
            break;
        default:
            return true;
    }
    for (const Manipulator& m : ctx.manipulators) ctx.hover_any = ctx.hover_any || m.hovered;
    return true;
}

}  // namespace overlay
