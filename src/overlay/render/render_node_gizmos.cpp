// Node-specific gizmos: the per-pass set-up, the dispatch on the kind, and
// the light gizmos.

#include "overlay/render/overlay_render.hpp"
#include "overlay/render/node_gizmos.hpp"

#include <cmath>

namespace overlay {

namespace {

using Drawer = void (*)(Overlay_Context&, const Pass_View&, const Manipulator&);

// Indexed by kind; kinds without a drawing (0, 15) are null.
constexpr Drawer drawers[18] = {
    nullptr,           draw_point_light,  draw_dir_light,    draw_ambient_light, draw_spot_light,
    draw_point_force,  draw_line_force,   draw_torus_force,  draw_vector_field,  draw_vector_field,
    draw_vector_field, draw_vector_field, draw_vector_field, draw_vector_field,  draw_vector_field,
    nullptr,           draw_bbox,         draw_shape_outline,
};

}  // namespace

// Sets the GL state once for the whole list and does not put it back on return. With the depth
// test off, a later manipulator paints over an earlier one whatever their distances.
void render_manip_specific(Overlay_Context& ctx, const Viewport_Rect& rect, uint32_t pass) {
    const Pass_View v = pass_view(ctx, rect.width, rect.height, pass);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glDisable(GL_DEPTH_TEST);
    // Source factor ONE means the colours must arrive already multiplied by their alpha.
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    // The range test has to come before the lookup because the table ends at 17; kind 15 passes it
    // and is stopped by the null test.
    for (const Manipulator& m : ctx.specific_manipulators)
        if (m.kind >= 1 && m.kind <= 17 && drawers[m.kind]) drawers[m.kind](ctx, v, m);
}

void draw_point_light(Overlay_Context& ctx, const Pass_View& v, const Manipulator& m) {
    Render_Program& p = *ctx.point_light_program;
    // Uniform values go to the program in use, so it is bound before the first one is sent.
    glUseProgram(p.program);
    uniform_view(p, v);
    uniform(p, "ground_position", ctx.ground_position);
    // No model matrix is sent here, only the light's centre and radius. In orthographic projection
    // the eye is a point on the light's own view ray; in perspective it is the camera position.
    camera_basics(p, v, virtual_camera(v.camera, v.pv, m.position));
    uniform(p, "light_pos", m.position);
    uniform(p, "light_r", m.box_size[0]);  // the bulb size
    uniform_int(p, "use_ortho", v.camera.orthographic);
    draw_shape(ctx, SHAPE_POINT_LIGHT);
}

namespace {

// Directional and spot light: the same uniforms, their own program, shape
// and matrix.
void draw_aimed_light(Overlay_Context& ctx, const Pass_View& v, const Manipulator& m, Render_Program& p,
                      const Mat4d& model, size_t shape) {
    glUseProgram(p.program);
    uniform(p, "PV", v.pv);
    uniform(p, "M", model);
    uniform(p, "res", std::array<double, 2>{v.width, v.height});
    uniform_normals(p, v.normals);
    // The camera position itself is passed in both projections, unlike the point and ambient
    // lights, which go through virtual_camera.
    camera_basics(p, v, v.camera.position);
    uniform(p, "light_pos", m.position);
    uniform(p, "target_pos", m.handle_positions[1]);
    uniform_int(p, "selected", m.active_part);
    uniform_int(p, "use_ortho", v.camera.orthographic);
    draw_shape(ctx, shape);
}

}  // namespace

void draw_dir_light(Overlay_Context& ctx, const Pass_View& v, const Manipulator& m) {
    // Applied right to left: the shape is scaled about its own origin, turned, then moved to the
    // light.
    const Mat4d model = translation(m.position) * mat4_from_quat(m.start_rotation) * scaling(0.333 * m.scale);
    draw_aimed_light(ctx, v, m, *ctx.dir_light_program, model, SHAPE_DIR_LIGHT);
}

// Takes the full cone angle in radians, below pi, where the tangent t of its half would blow up. A
// model point at depth 3 and radius 0.8 lands at depth d and radius t * d: for 90 degrees and d =
// 6, t = 1, l = 2 and w = 7.5, so 0.8 becomes 6. When the end coincides with the position, l is
// set as if d were 10, which keeps the matrix from collapsing.
Mat4d spot_light_matrix(const Vec3d& position, const Quatd& rotation, double angle, const Vec3d& cone_end) {
    const double t = std::sin(angle / 2) / std::cos(angle / 2);
    const double d = length(cone_end - position);
    const double l = d < 0.001 ? 3.3333333333333335 : d / 3;
    const double w = t * 3 / 0.8 * l;
    return translation(position) * mat4_from_quat(rotation) * scaling(w, w, l);
}

void draw_spot_light(Overlay_Context& ctx, const Pass_View& v, const Manipulator& m) {
    // The cone reaches the target the node names, whatever defines its aim.
    const Mat4d model = spot_light_matrix(m.position, m.start_rotation, m.handle_values[0], m.target);
    // The target sets only the cone's length; its direction comes from start_rotation, and
    // target_pos is still sent from handle_positions[1].
    draw_aimed_light(ctx, v, m, *ctx.spot_light_program, model, SHAPE_SPOT_LIGHT);
}

// The same k scales the mesh and is sent as light_r, so the two sizes must change together.
void draw_ambient_light(Overlay_Context& ctx, const Pass_View& v, const Manipulator& m) {
    Render_Program& p = *ctx.ambient_light_program;
    const double k = 0.333 * m.scale;
    glUseProgram(p.program);
    uniform(p, "PV", v.pv);
    uniform(p, "M", translation(m.position) * scaling(k));
    uniform(p, "res", std::array<double, 2>{v.width, v.height});
    uniform(p, "ground_position", ctx.ground_position);
    uniform_normals(p, v.normals);
    camera_basics(p, v, virtual_camera(v.camera, v.pv, m.position));
    uniform(p, "light_pos", m.position);
    uniform(p, "light_r", k);
    uniform_int(p, "use_ortho", v.camera.orthographic);
    draw_shape(ctx, SHAPE_AMBIENT_LIGHT);
}

}  // namespace overlay
