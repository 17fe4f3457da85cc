#pragma once
// Sending values to an overlay program's uniforms by name, through the
// program's location cache; f64 values go as f32.

#include "overlay/render/program.hpp"
#include "overlay/render/render_math.hpp"
#include "overlay/render/view.hpp"

#include <epoxy/gl.h>

#include <array>

namespace overlay {

inline void uniform(Render_Program& p, const char* name, double v) { glUniform1f(get_loc(p, name), float(v)); }
inline void uniform_int(Render_Program& p, const char* name, int64_t v) { glUniform1i(get_loc(p, name), GLint(v)); }
inline void uniform(Render_Program& p, const char* name, const std::array<double, 2>& v) {
    glUniform2f(get_loc(p, name), float(v[0]), float(v[1]));
}
inline void uniform(Render_Program& p, const char* name, const Vec3d& v) {
    glUniform3f(get_loc(p, name), float(v[0]), float(v[1]), float(v[2]));
}
inline void uniform(Render_Program& p, const char* name, const std::array<float, 3>& v) {
    glUniform3f(get_loc(p, name), v[0], v[1], v[2]);
}
inline void uniform(Render_Program& p, const char* name, const std::array<double, 4>& v) {
    glUniform4f(get_loc(p, name), float(v[0]), float(v[1]), float(v[2]), float(v[3]));
}
inline void uniform(Render_Program& p, const char* name, const Mat4d& m) {
    const Mat4f32 f = to_f32(m);
    glUniformMatrix4fv(get_loc(p, name), 1, GL_FALSE, f.data());
}
inline void uniform_ivec3(Render_Program& p, const char* name, const std::array<int32_t, 3>& v) {
    glUniform3i(get_loc(p, name), v[0], v[1], v[2]);
}

// What every overlay draw of one pass shares, computed once per call.
struct Pass_View {
    Overlay_Camera camera;
    Mat4d pv{};  // the jittered view-projection
    Side_Normals normals{};
    double width = 0, height = 0;
};
Pass_View pass_view(const Overlay_Context& ctx, int32_t width, int32_t height, uint32_t pass);

// "normals[0]" .. "normals[3]".
inline void uniform_normals(Render_Program& p, const Side_Normals& n) {
    static constexpr const char* names[4] = {"normals[0]", "normals[1]", "normals[2]", "normals[3]"};
    for (size_t i = 0; i < 4; ++i) uniform(p, names[i], n[i]);
}
// "PV", "res" and the normals.
inline void uniform_view(Render_Program& p, const Pass_View& v) {
    uniform(p, "PV", v.pv);
    uniform(p, "res", std::array<double, 2>{v.width, v.height});
    uniform_normals(p, v.normals);
}

// The camera's axes and orthographic framing, for the programs that cast
// camera rays or place an orthographic camera point per pixel; each reads
// the part it needs (the force volumes find their orthographic rays from the
// point itself).
inline void uniform_camera_frame(Render_Program& p, const Overlay_Camera& c) {
    const Shared_Uniforms shared;
    uniform(p, "cam_f", c.forward);
    uniform(p, "cam_r", c.right);
    uniform(p, "cam_u", c.up);
    uniform(p, "orthographic_width", c.orthographic_width);
    uniform(p, "ortho_ndc_multiplier", c.ortho_ndc_multiplier);
}

// Draws shape `id` of the context's shape table.
inline void draw_shape(const Overlay_Context& ctx, size_t id) {
    const Vertex_Shape& s = ctx.shapes[id];
    if (s.count > 0) glDrawArrays(GL_TRIANGLES, GLint(s.offset), GLsizei(s.count));
}

}  // namespace overlay
