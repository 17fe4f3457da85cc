// Point, line and torus force gizmos: falloff volumes ray traced on a proxy
// box, with their circles, arrows and handles.

#include "overlay/render/node_gizmos.hpp"

#include <algorithm>
#include <cmath>

namespace overlay {

namespace {

Vec3d mul(const Vec3d& a, const Vec3d& b) { return {a[0] * b[0], a[1] * b[1], a[2] * b[2]}; }
double sign_or_zero(double s) { return s > 0 ? 1.0 : s < 0 ? -1.0 : 0.0; }

}  // namespace

void draw_point_force(Overlay_Context& ctx, const Pass_View& v, const Manipulator& m) {
    Render_Program& p = *ctx.point_force_program;
    const Vec3d& r1 = m.box_size;       // falloff start
    const Vec3d& r2 = m.scale_factor;   // falloff start plus distance
    glUseProgram(p.program);
    uniform(p, "PV", v.pv);
    // Negated: the mirrored box keeps its front faces for back-face culling.
    uniform(p, "M", translation(m.position) * scaling(-r2[0], -r2[1], -r2[2]));
    uniform(p, "res", std::array<double, 2>{v.width, v.height});
    uniform_normals(p, v.normals);
    camera_basics(p, v, v.camera.position);
    uniform(p, "light_pos", m.position);
    uniform(p, "light_r", r1[0]);
    uniform(p, "light_r2", r2[0]);
    uniform_int(p, "use_ortho", v.camera.orthographic);
    draw_shape(ctx, SHAPE_POINT_FORCE);
}

void draw_line_force(Overlay_Context& ctx, const Pass_View& v, const Manipulator& m) {
    Render_Program& prog = *ctx.line_force_program;
    const Overlay_Camera& cam = v.camera;
    const Vec3d& p = m.position;
    const double s = m.scale;
    const Vec3d& r1 = m.box_size;
    const Vec3d& r2 = m.scale_factor;
    const Vec3d a = m.axis_point - p;
    const double len = m.segment_length;
    const double twist = m.handle_values[0];
    const Mat4d& mr = m.model_matrix;

    const Vec3d cam_point = virtual_camera(cam, v.pv, p);
    const Vec3d e0 = p - a * (std::fabs(len) / 2), e1 = p + a * (std::fabs(len) / 2);
    const Vec3d f0 = e0 - mul(a, r2 - r1), f1 = e1 + mul(a, r2 - r1);
    const Vec3d x0 = p - a * (10 * std::sqrt(3.0) * s), x1 = p + a * (10 * std::sqrt(3.0) * s);
    const Vec3d plane = cam_point + mul(cam.forward, r2) * 0.5;
    const Segment inner = m.infinite ? Segment{e0, e1} : line_cut_by_plane({e0, e1}, cam, plane, cam.forward, cam_point);
    const Segment outer = line_cut_by_plane({f0, f1}, cam, plane, cam.forward, cam_point);
    const Line_Projection axis = line_project(v.width, v.height, {x0, x1}, v.pv, cam, cam_point);

    auto box = [](double x) { return sign_or_zero(x) * std::max(1.0, std::fabs(x)); };
    const Mat4d frame = translation(p) * mr;
    const double sigma = len >= 0 ? 1.0 : -1.0;
    const double c = twist >= 0 ? 0.356 : -0.356;
    const double theta = twist >= 0 ? 5.78 : 9.98;
    const double k = twist != 0 ? 0.5 * s : 0.0;

    glUseProgram(prog.program);
    uniform(prog, "PV", v.pv);
    uniform(prog, "M", frame * scaling(box(-10 * r2[0]), box(-10 * r2[1]), box(-5 * std::fabs(len) * r2[2])));
    uniform(prog, "M_inner", frame * scaling(-r1[0], -r1[1], -std::fabs(len) / 2 * r1[2]));
    uniform(prog, "M_noscale", frame * scaling(s, s, sigma * s));
    uniform(prog, "M_twist",
            frame * translation({-0.603 * s, c * s, 0}) * rotation_z(theta) * rotation_x(pi / 2) * scaling(k));
    uniform(prog, "res", std::array<double, 2>{v.width, v.height});
    uniform_normals(prog, v.normals);
    uniform(prog, "cam_pos", cam.position);
    uniform(prog, "cam_pos_ortho", cam_point);
    uniform_camera_frame(prog, cam);
    uniform_int(prog, "use_ortho", cam.orthographic);
    uniform(prog, "light_pos", inner.a);
    uniform(prog, "light_axis_pos", axis.world_a);
    uniform(prog, "light_pos_outer", outer.a);
    uniform(prog, "light_r", r1[0]);
    uniform(prog, "light_r2", r2[0]);
    uniform(prog, "light_to", inner.b);
    uniform(prog, "light_axis_to", axis.world_b);
    uniform(prog, "light_to_outer", outer.b);
    uniform(prog, "twist", twist);
    uniform_int(prog, "infinite", m.infinite);
    uniform(prog, "manip_scale", s);
    draw_shape(ctx, SHAPE_LINE_FORCE);
}

void draw_torus_force(Overlay_Context& ctx, const Pass_View& v, const Manipulator& m) {
    Render_Program& prog = *ctx.torus_force_program;
    const Overlay_Camera& cam = v.camera;
    const Vec3d& p = m.position;
    const double s = m.scale;
    const double r1 = m.box_size[0], r2 = m.scale_factor[0], r3 = m.ring_radius;
    const double twist = m.handle_values[0], repel = m.handle_values[1], push = m.handle_values[2];
    const Mat4d r = rotation_part(m.model_matrix);
    const Mat4d frame = translation(p) * r;
    auto nz = [](double x) { return x != 0 ? 1.0 : 0.0; };
    auto sg = [](double x) { return x >= 0 ? 1.0 : -1.0; };
    // The arcs' frame is never mirrored for a torus: the force has no
    // signed length to mirror it by.
    const Mat4d quarter = rotation_x(pi / 2);
    const Mat4d noscale = frame * translation({r3, 0, 0}) * quarter * scaling(0.75 * s);
    const double a = -twist * pi / 2;
    const double cc = a + (twist > 0 ? pi / 2 : -pi / 2);
    const Mat4d turn = {std::cos(cc), 0, std::sin(cc), 0, 0, -1, 0, 0, std::sin(cc), 0, -std::cos(cc), 0, 0, 0, 0, 1};
    const double kt = 0.375 * s * nz(twist), kr = 0.375 * s * nz(repel), kp = 0.375 * s * nz(push);
    const Mat4d twist_m =
        frame * translation({r3 - 0.525 * s * std::sin(a), 0, 0.525 * s * std::cos(a)}) * turn * scaling(kt);
    const Mat4d repel_m = frame * translation({r3, 0, 0}) * quarter * scaling(kr);
    const Mat4d push_m =
        frame * rotation_z(-push * pi / 2) * translation({r3, 0, 0}) * quarter * scaling(kp, kp, kp * sg(push));
    const Mat4d detransform = inverse_rigid(r, p);
    const int64_t hover = (m.parts[PART_X] ? 1 : 0) | (m.parts[PART_Y] ? 2 : 0) |
                          ((m.handle_quarters[1] & 3) << 2) | (m.parts[PART_Z] ? 16 : 0) |
                          ((m.handle_quarters[0] & 3) << 5);

    glUseProgram(prog.program);
    uniform(prog, "PV", v.pv);
    uniform(prog, "M", translation(p) * scaling(-4 * (r2 + r3)));
    uniform(prog, "M_noscale", noscale);
    uniform(prog, "M_twist", twist_m);
    uniform(prog, "M_repel", repel_m);
    uniform(prog, "M_push", push_m);
    uniform(prog, "M_detransform", detransform);
    uniform(prog, "M_dedetransform", frame);
    uniform(prog, "torus_M", detransform);
    uniform(prog, "torus_M_ntr", frame);
    uniform(prog, "res", std::array<double, 2>{v.width, v.height});
    uniform_normals(prog, v.normals);
    uniform(prog, "cam_pos", cam.position);
    uniform(prog, "cam_pos_ortho", virtual_camera(cam, v.pv, p));
    uniform_camera_frame(prog, cam);
    uniform(prog, "light_pos", p);
    uniform(prog, "light_r", r1);
    uniform(prog, "light_r2", r2);
    uniform(prog, "light_r3", r3);
    uniform_int(prog, "use_ortho", cam.orthographic);
    uniform(prog, "twist", twist);
    uniform(prog, "repel", std::clamp(repel, -2.0, 2.0));
    uniform(prog, "push", push);
    uniform_int(prog, "hover_mask", hover);
    draw_shape(ctx, SHAPE_TORUS_FORCE);
}

}  // namespace overlay
