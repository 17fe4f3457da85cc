// Extent gizmos: the simulation box, shape outlines and the vector-field
// view with its arrow grid or slice.

#include "quorvax_profiler/profiler.hpp"
#include "overlay/render/node_gizmos.hpp"

#include <algorithm>
#include <cmath>

namespace overlay {

namespace {

// The shape's frame T(p) x R and the camera uniforms every extent gizmo
// sends after its matrices.
void extent_camera(Render_Program& p, const Pass_View& v) {
    uniform(p, "res", std::array<double, 2>{v.width, v.height});
    uniform_normals(p, v.normals);
    camera_basics(p, v, v.camera.position);
}

}  // namespace

void draw_bbox(Overlay_Context& ctx, const Pass_View& v, const Manipulator& m) {
    BEGIN_OPENGL_BLOCK("UI: BBox");
    Render_Program& p = *ctx.bbox_program;
    const Vec3d& s = m.box_size;
    glUseProgram(p.program);
    uniform(p, "PV", v.pv);
    uniform(p, "M", translation(m.position) * scaling(s[0] / 2, s[1] / 2, s[2] / 2));
    extent_camera(p, v);
    uniform_int(p, "use_ortho", v.camera.orthographic);
    uniform(p, "manip_scale", m.scale);
    uniform(p, "bbox_size", s);
    uniform(p, "manip_pos", m.position);
    draw_shape(ctx, SHAPE_BBOX);
}

void draw_shape_outline(Overlay_Context& ctx, const Pass_View& v, const Manipulator& m) {
    BEGIN_OPENGL_BLOCK("UI: Shape");
    Render_Program& p = *ctx.shape_program;
    const Vec3d& s = m.inner_radius;
    const double big = std::max({s[0], s[1], s[2]});
    const Mat4d r = rotation_part(m.model_matrix);
    const Mat4d frame = translation(m.position) * r;
    glUseProgram(p.program);
    uniform(p, "PV", v.pv);
    uniform(p, "M", frame * scaling(-s[0], -s[1], -s[2]));
    uniform(p, "M_overprovision", frame * scaling(-2 * big));
    uniform(p, "M_inv", inverse_rigid(r, m.position));
    uniform(p, "M_no_z_scale", frame * scaling(-s[0], -s[1], -s[0]));
    uniform(p, "scale", s * 1.001);
    extent_camera(p, v);
    uniform_camera_frame(p, v.camera);
    uniform_int(p, "use_ortho", v.camera.orthographic);
    uniform(p, "manip_pos", m.position);
    uniform(p, "box_bevel", m.outer_radius[0]);
    uniform(p, "torus_radius", std::array<double, 2>{m.outer_radius[0], m.outer_radius[1]});
    uniform(p, "spiral_vals", m.axis_point);
    uniform_int(p, "shape_mode", m.shape_mode);
    draw_shape(ctx, SHAPE_SHAPES);
}

std::array<int32_t, 3> field_grid_counts(const Vec3d& size, double density) {
    std::array<int32_t, 3> n{};
    const double cell = 1.0 / density;
    for (size_t i = 0; i < 3; ++i) {
        const double c = std::ceil(size[i] / cell);
        n[i] = std::isfinite(c) && c > 0 && c < 2147483647.0 ? int32_t(c) : 0;
    }
    return n;
}

namespace {

// A 1 x 1 texture of +inf distance: until the simulator provides the scene
// distance texture no arrow is hidden.
uint32_t far_distance_texture() {
    static uint32_t texture = 0;
    if (!texture || !glIsTexture(texture)) {
        const float inf[4] = {INFINITY, INFINITY, INFINITY, INFINITY};
        glCreateTextures(GL_TEXTURE_2D, 1, &texture);
        glTextureStorage2D(texture, 1, GL_RGBA32F, 1, 1);
        glTextureSubImage2D(texture, 0, 0, 0, 1, 1, GL_RGBA, GL_FLOAT, inf);
        glTextureParameteri(texture, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTextureParameteri(texture, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
    return texture;
}

void bind_distance(const Manipulator& m) {
    glBindTextureUnit(0, m.distance_texture ? m.distance_texture : far_distance_texture());
}

}  // namespace

void draw_vector_field(Overlay_Context& ctx, const Pass_View& v, const Manipulator& m) {
    const Vec3d& s = m.box_size;
    const Mat4d frame = translation(m.position) * rotation_part(m.model_matrix);
    const double density = m.scale_factor[0], min_size = m.scale_factor[1], size = m.scale_factor[2];
    const bool two_d = m.slice_handles != 0;
    const double offset = m.axis == 0 ? m.handle_values[0] : m.axis == 1 ? m.handle_values[1]
                          : m.axis == 2                  ? m.handle_values[2]
                                                         : 0.0;
    const std::array<int32_t, 3> n = field_grid_counts(s, density);
    const double cell = 1.0 / density;
    {
        BEGIN_OPENGL_BLOCK("UI: Render Manip Specific Vector Force Base");
        Render_Program& p = *ctx.vector_force_program;
        glUseProgram(p.program);
        uniform(p, "PV", v.pv);
        uniform(p, "M", frame * scaling(s[0] / 2, s[1] / 2, s[2] / 2));
        extent_camera(p, v);
        uniform_int(p, "use_ortho", v.camera.orthographic);
        uniform(p, "manip_scale", m.scale);
        uniform_ivec3(p, "manip_hover", {m.parts[PART_X], m.parts[PART_Y], m.parts[PART_Z]});
        uniform(p, "offset", offset);
        uniform_int(p, "mode0", two_d ? 1 : 0);
        uniform_int(p, "axis", m.axis);
        draw_shape(ctx, SHAPE_VECTOR_FORCE);
    }
    if (two_d) {
        BEGIN_OPENGL_BLOCK("UI: Render Manip Specific Vector Force 2D");
        Render_Program& p = *ctx.vector_force_2d_program;
        glUseProgram(p.program);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, ctx.vector_grid_buffer);
        uniform(p, "PV", v.pv);
        uniform(p, "M", frame);
        extent_camera(p, v);
        uniform_int(p, "use_ortho", v.camera.orthographic);
        uniform(p, "voxel_size", ctx.voxel_size);
        uniform_ivec3(p, "grid_size", n);
        uniform(p, "cell_size", cell);
        uniform(p, "offset", offset);
        uniform(p, "density", density);
        uniform(p, "max_magnitude", m.segment_length);
        uniform(p, "arrow_size", size);
        uniform(p, "arrow_min_size", min_size);
        uniform_int(p, "heatmap", m.infinite);
        uniform_int(p, "axis", m.axis);
        uniform_int(p, "max_index", m.max_index);
        bind_distance(m);
        const int64_t instances = m.axis == 0 ? int64_t(n[1]) * n[2] : m.axis == 1 ? int64_t(n[0]) * n[2]
                                                                                   : int64_t(n[0]) * n[1];
        const Vertex_Shape& shape = ctx.shapes[SHAPE_VECTOR_FORCE_LINE];
        if (instances > 0 && ctx.vector_grid_buffer)
            glDrawArraysInstanced(GL_TRIANGLES, GLint(shape.offset), GLsizei(shape.count), GLsizei(instances));
        return;
    }
    BEGIN_OPENGL_BLOCK("UI: Render Manip Specific Vector Force Arrows");
    glEnable(GL_DEPTH_TEST);
    const bool shaded = m.arrow_type == 0;
    Render_Program& p = shaded ? *ctx.vector_force_arrow_program : *ctx.vector_force_3d_program;
    const Vertex_Shape& shape = ctx.shapes[shaded ? SHAPE_ARROW_NORMALS : SHAPE_VECTOR_FORCE_LINE];
    glUseProgram(p.program);
    // The same uploads for both programs, each reading those it declares.
    const Shared_Uniforms shared;
    uniform(p, "PVM", v.pv * frame);
    uniform(p, "PV", v.pv);
    uniform(p, "M", frame);
    uniform(p, "res", std::array<double, 2>{v.width, v.height});
    uniform_normals(p, v.normals);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, ctx.vector_grid_buffer);
    uniform_ivec3(p, "grid_size", n);
    uniform(p, "cell_size", cell);
    uniform(p, "max_magnitude", m.segment_length);
    uniform_int(p, "max_index", m.max_index);
    uniform(p, "density", density);
    uniform(p, "arrow_min_size", min_size);
    uniform(p, "arrow_size", size);
    uniform(p, "arrow_shaft_thiccness", m.ring_yaw);
    uniform_int(p, "vertex_offset", shape.offset);
    uniform(p, "cam_f", v.camera.forward);
    uniform(p, "cam_r", v.camera.right);
    uniform(p, "cam_u", v.camera.up);
    uniform(p, "cam_pos", v.camera.position);
    uniform_int(p, "use_ortho", v.camera.orthographic);
    uniform_int(p, "color_mode", m.color_mode);
    uniform(p, "voxel_size", ctx.voxel_size);
    bind_distance(m);
    const int64_t instances = int64_t(n[0]) * n[1] * n[2];
    const int64_t count = shaded ? shape.count / 2 : shape.count;
    if (instances > 0 && count > 0 && ctx.vector_grid_buffer)
        glDrawArraysInstanced(GL_TRIANGLES, GLint(shape.offset), GLsizei(count), GLsizei(instances));
    glDisable(GL_DEPTH_TEST);
}

}  // namespace overlay
