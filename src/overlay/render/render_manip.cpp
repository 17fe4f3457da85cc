// The generic move, rotate and scale gizmo: one draw of its prebuilt shape
// per manipulator, parts shown by the hover mask, matrices composed in f64.

#include "overlay/render/overlay_render.hpp"
#include "overlay/render/render_manip.hpp"
#include "overlay/render/uniforms.hpp"

#include <cmath>

namespace overlay {

namespace {

// Bits of the programs' hover masks.
constexpr int64_t bit(int n) { return int64_t(1) << n; }

struct Parts {
    bool x, y, z, center;
    int n;
};
Parts parts_of(const Manipulator& m) {
    return {m.parts[PART_X], m.parts[PART_Y], m.parts[PART_Z], m.center,
            int(m.parts[PART_X]) + int(m.parts[PART_Y]) + int(m.parts[PART_Z])};
}

}  // namespace

int64_t move_hover_mask(const Manipulator& m) {
    const Parts p = parts_of(m);
    int64_t mask = 0;
    if (p.n == 0 && !p.center) mask |= bit(2);
    if (p.n == 1) mask |= (p.x ? bit(3) : 0) | (p.y ? bit(4) : 0) | (p.z ? bit(5) : 0);
    if (p.n >= 2) mask |= (p.y && p.z ? bit(6) : 0) | (p.x && p.z ? bit(7) : 0) | (p.x && p.y ? bit(8) : 0);
    if (!(p.y && p.z)) mask |= bit(9);
    if (!(p.x && p.z)) mask |= bit(10);
    if (!(p.x && p.y)) mask |= bit(11);
    if (p.center) mask |= bit(21);
    return mask;
}

int64_t scale_hover_mask(const Manipulator& m) {
    const Parts p = parts_of(m);
    const bool dx = m.dragging && p.x, dy = m.dragging && p.y, dz = m.dragging && p.z, dc = m.dragging && p.center;
    int64_t mask = 0;
    if (!(dx || dy || dz || dc)) {
        if (p.n == 0 && !p.center) mask |= bit(2);
        if (p.n == 1) mask |= (p.x ? bit(3) : 0) | (p.y ? bit(4) : 0) | (p.z ? bit(5) : 0);
        if (p.n >= 2) mask |= (p.y && p.z ? bit(15) : 0) | (p.x && p.z ? bit(16) : 0) | (p.x && p.y ? bit(17) : 0);
        if (!(p.y && p.z)) mask |= bit(18);
        if (!(p.x && p.z)) mask |= bit(19);
        if (!(p.x && p.y)) mask |= bit(20);
        if (p.center) mask |= bit(23);
    }
    if (dc) mask |= bit(7) | bit(8) | bit(9) | bit(10);
    else mask |= (dx ? bit(7) : 0) | (dy ? bit(8) : 0) | (dz ? bit(9) : 0);
    return mask;
}

int64_t rotate_hover_mask(const Manipulator& m) {
    const Parts p = parts_of(m);
    const bool dx = m.dragging && p.x, dy = m.dragging && p.y, dz = m.dragging && p.z;
    const bool any = dx || dy || dz;
    int64_t mask = 0;
    if (!any) {
        if (p.n == 0) mask |= bit(2);
        if (p.n == 1) mask |= (p.x ? bit(3) : 0) | (p.y ? bit(4) : 0) | (p.z ? bit(5) : 0);
        mask |= (p.x ? 0 : bit(6)) | (p.y ? 0 : bit(7)) | (p.z ? 0 : bit(8));
    }
    mask |= (dx ? bit(10) : 0) | (dy ? bit(11) : 0) | (dz ? bit(12) : 0);
    if (any) mask |= bit(17);
    if (m.kind == KIND_DIR_LIGHT || m.kind == KIND_SPOT_LIGHT || m.kind == KIND_CAMERA) mask |= bit(21);
    mask |= (m.show_whole[0] ? bit(23) : 0) | (m.show_whole[1] ? bit(24) : 0) | (m.show_whole[2] ? bit(25) : 0);
    return mask;
}

Mat4d construct_matrix_head(const Overlay_Camera& camera, const Vec3d& p, const Vec3d& e, double s) {
    const double c = std::fabs(dot(normalise(camera.forward), e));
    const double z = (1 - c) * 0.135 + 1;
    const double s2 = ((1 - c) * -0.1 + 1) * s;
    const Mat4d n = scaling(s2) * translation({0, 0, z}) * scaling(0.58);
    const Mat4d r = e[0] == 1 ? rotation_y(pi / 2) : e[1] == 1 ? rotation_x(-pi / 2) : mat4d_identity;
    return translation(p) * r * n;
}

Mat4d construct_matrix_foreground(const Overlay_Context& ctx, const Manipulator& m, const Mat4d& model) {
    const Mat4d a = ctx.view_projection * model;
    const Vec3d g = normalise(ctx.camera_position - m.position);
    auto depth = [](const Mat4d& x) { return x[14] / x[15]; };  // z / w of the model origin
    const double delta = depth(ctx.view_projection * translation(g * m.scale) * model) - depth(a);
    Mat4d r = a;
    for (size_t c = 0; c < 4; ++c) r[c * 4 + 2] += delta * r[c * 4 + 3];
    return r;
}

// The silhouette frame of the sphere of radius s about p seen from e:
// centre, basis (columns a, b, v) and radius; false when e lies inside it.
bool silhouette_frame(const Vec3d& e, const Vec3d& p, double s, const Vec3d& up, Mat4d& frame) {
    const double d = length(e - p);
    if (!(d > s)) return false;
    const double k = std::sqrt(d * d - s * s);
    const double radius = s * k / d;
    const Vec3d v = normalise(p - e);
    const Vec3d c = e + v * (k * k / d);
    const Vec3d a = normalise(cross(v, up));
    const Vec3d b = normalise(cross(v, a));
    if (!finite(a) || !finite(b)) return false;
    frame = {a[0] * radius, a[1] * radius, a[2] * radius, 0, b[0] * radius, b[1] * radius, b[2] * radius, 0,
             v[0] * radius, v[1] * radius, v[2] * radius, 0, c[0], c[1], c[2], 1};
    return true;
}

namespace {

std::array<double, 4> as_vec4(const Line_Projection& l) { return {l.ndc_a[0], l.ndc_a[1], l.ndc_b[0], l.ndc_b[1]}; }

// The world axis lines through p, long enough to cross the view.
void axis_lines(Render_Program& prog, const Pass_View& v, const Manipulator& m) {
    static constexpr const char* names[3] = {"line_x", "line_y", "line_z"};
    for (size_t i = 0; i < 3; ++i) {
        Vec3d e{};
        e[i] = 1000 * m.scale;
        uniform(prog, names[i],
                as_vec4(line_project(v.width, v.height, {m.position - e, m.position + e}, v.pv, v.camera,
                                     v.camera.position)));
    }
}

void camera_uniforms(Render_Program& prog, const Pass_View& v) {
    uniform_int(prog, "use_ortho", v.camera.orthographic);
    uniform_normals(prog, v.normals);
    uniform(prog, "cam_pos", v.camera.position);
    uniform(prog, "cam_f", v.camera.forward);
}

void draw_manipdot(Overlay_Context& ctx, bool large, double w, double h, const Manipulator& m) {
    Render_Program& prog = *ctx.manipdot_program;
    glDisable(GL_DEPTH_TEST);
    const Ndc n = ndc_of(ctx.view_projection, m.position);
    const double k = large ? 77.777 : 35.0;
    uniform(prog, "PVM", translation({n.x, n.y, 0}) * scaling(k / w, k / h, 1));
    uniform_int(prog, "mode", large ? 3 : 0);
    uniform(prog, "color", std::array<double, 4>{1, 1, 1, 1});
    // Only the set-up: no shape covers the dot's square, so none is drawn.
}

void draw_move(Overlay_Context& ctx, const Pass_View& v) {
    Render_Program& prog = *ctx.move_program;
    glUseProgram(prog.program);
    for (const Manipulator& m : ctx.manipulators) {
        const Mat4d model = translation(m.position) * scaling(m.scale);
        uniform(prog, "PVM", v.pv * model);
        uniform(prog, "PV", v.pv);
        uniform(prog, "M", model);
        static constexpr const char* heads[3] = {"PVM_head_x", "PVM_head_y", "PVM_head_z"};
        for (size_t i = 0; i < 3; ++i) {
            Vec3d e{};
            e[i] = 1;
            uniform(prog, heads[i],
                    construct_matrix_foreground(ctx, m, construct_matrix_head(v.camera, m.position, e, m.scale)));
        }
        uniform_int(prog, "hover_mask", move_hover_mask(m));
        axis_lines(prog, v, m);
        uniform(prog, "line_moving",
                as_vec4(line_project(v.width, v.height, {m.drag_start_position, m.position}, v.pv, v.camera,
                                     v.camera.position)));
        uniform(prog, "res", std::array<double, 2>{v.width, v.height});
        camera_uniforms(prog, v);
        draw_shape(ctx, SHAPE_MOVE);
    }
    glDisable(GL_DEPTH_TEST);
    glUseProgram(ctx.manipdot_program->program);
    for (const Manipulator& m : ctx.manipulators)
        if (!m.dragging) draw_manipdot(ctx, false, v.width, v.height, m);
}

void draw_rotate(Overlay_Context& ctx, const Pass_View& v) {
    Render_Program& prog = *ctx.rotate_program;
    glUseProgram(prog.program);
    glDisable(GL_DEPTH_TEST);
    const Overlay_Camera& cam = v.camera;
    for (const Manipulator& m : ctx.manipulators) {
        const Vec3d& p = m.position;
        const double s = m.scale;
        const Mat4d model = translation(p) * scaling(s);
        const bool dx = m.dragging && m.parts[PART_X], dy = m.dragging && m.parts[PART_Y],
                   dz = m.dragging && m.parts[PART_Z];
        const Vec3d e = virtual_camera(cam, v.pv, p);
        // Inside the sphere there is no silhouette: the whole-ring frame
        // falls back to the gizmo's own.
        Mat4d whole = model;
        const bool has_silhouette = silhouette_frame(e, p, s, cam.up, whole);
        Mat4d basis = mat4d_identity;
        bool flag = false;
        if (dx) {
            basis = rotation_y(pi / 2);
            flag = m.show_whole[0];
        } else if (dy) {
            basis = rotation_x(-pi / 2);
            flag = m.show_whole[1];
        } else if (dz) {
            flag = m.show_whole[2];
        }
        const Mat4d ring = flag && has_silhouette ? whole : translation(p) * basis * scaling(s);
        const double t0 = m.angle_start, t1 = m.angle_start + m.angle;
        auto arrow = [&](double t) {
            return v.pv * ring * rotation_z(t + pi / 2) * rotation_x(-pi / 2) * scaling(0.15, 0.15, 1);
        };
        Line_Projection line{};
        for (size_t i = 0; i < 3; ++i) {
            if (!(i == 0 ? dx : i == 1 ? dy : dz)) continue;
            Vec3d d{};
            d[i] = 1000 * s;
            line = line_project(v.width, v.height, {p - d, p + d}, v.pv, cam, cam.position);
        }
        uniform(prog, "PVM", v.pv * model);
        uniform(prog, "PVM_foreground", construct_matrix_foreground(ctx, m, model));
        uniform(prog, "PVM_arc", v.pv * ring);
        uniform(prog, "PVM_arrow_start", arrow(t0));
        uniform(prog, "PVM_arrow_end", arrow(t1));
        uniform_int(prog, "hover_mask", rotate_hover_mask(m));
        uniform_int(prog, "arc_mode", 1);
        uniform(prog, "angle_start", t0);
        uniform(prog, "angle_end", t1);
        uniform(prog, "line", as_vec4(line));
        uniform(prog, "res", std::array<double, 2>{v.width, v.height});
        uniform(prog, "PV", v.pv);
        uniform(prog, "M", model);
        uniform(prog, "M_dir", translation(p) * rotation_z(m.ring_yaw) * scaling(s));
        uniform(prog, "M_whole", whole);
        uniform_normals(prog, v.normals);
        uniform(prog, "cam_pos", e);
        uniform(prog, "cam_pos_ortho", cam.position);
        uniform_camera_frame(prog, cam);
        uniform_int(prog, "cam_ortho", cam.orthographic);
        uniform(prog, "light_pos", p);
        uniform(prog, "light_r", 1.15 * s);
        draw_shape(ctx, SHAPE_ROTATE);
    }
}

void draw_scale(Overlay_Context& ctx, const Pass_View& v) {
    glDisable(GL_DEPTH_TEST);
    glUseProgram(ctx.manipdot_program->program);
    for (const Manipulator& m : ctx.manipulators)
        if (!m.dragging) draw_manipdot(ctx, true, v.width, v.height, m);
    Render_Program& prog = *ctx.scale_program;
    glUseProgram(prog.program);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    for (const Manipulator& m : ctx.manipulators) {
        const Mat4d model = translation(m.position) * mat4_from_quat(m.rotation) * scaling(m.scale);
        uniform(prog, "PVM", v.pv * model);
        uniform(prog, "PV", v.pv);
        uniform(prog, "M", model);
        uniform(prog, "PVM_head", construct_matrix_foreground(ctx, m, model));
        uniform_int(prog, "hover_mask", scale_hover_mask(m));
        uniform(prog, "gizmo_scale", m.scale_factor);
        axis_lines(prog, v, m);
        uniform(prog, "res", std::array<double, 2>{v.width, v.height});
        camera_uniforms(prog, v);
        draw_shape(ctx, SHAPE_SCALE);
    }
}

}  // namespace

void render_manip(Overlay_Context& ctx, const Viewport_Rect& rect, uint32_t pass) {
    const Pass_View v = pass_view(ctx, rect.width, rect.height, pass);
    for (Render_Program* p : {ctx.point_light_program, ctx.dir_light_program})
        if (p) render_program_update(*p);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glEnable(GL_DEPTH_TEST);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    switch (ctx.gizmo_mode) {
        case GIZMO_MOVE: draw_move(ctx, v); break;
        case GIZMO_ROTATE: draw_rotate(ctx, v); break;
        case GIZMO_SCALE: draw_scale(ctx, v); break;
        default: break;
    }
}

}  // namespace overlay
