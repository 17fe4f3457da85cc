#pragma once
// The node-specific gizmo drawers, one per kind or family of kinds; each
// draws one manipulator with the pass's shared view.

#include "overlay/render/uniforms.hpp"

namespace overlay {

void draw_point_light(Overlay_Context& ctx, const Pass_View& v, const Manipulator& m);
void draw_dir_light(Overlay_Context& ctx, const Pass_View& v, const Manipulator& m);
void draw_ambient_light(Overlay_Context& ctx, const Pass_View& v, const Manipulator& m);
void draw_spot_light(Overlay_Context& ctx, const Pass_View& v, const Manipulator& m);
void draw_point_force(Overlay_Context& ctx, const Pass_View& v, const Manipulator& m);
void draw_line_force(Overlay_Context& ctx, const Pass_View& v, const Manipulator& m);
void draw_torus_force(Overlay_Context& ctx, const Pass_View& v, const Manipulator& m);
void draw_vector_field(Overlay_Context& ctx, const Pass_View& v, const Manipulator& m);
void draw_bbox(Overlay_Context& ctx, const Pass_View& v, const Manipulator& m);
void draw_shape_outline(Overlay_Context& ctx, const Pass_View& v, const Manipulator& m);

// The spot light's model matrix: its cone (3 long along -z, radius 0.8)
// reaching the cone end's distance (10 when it coincides with the light)
// with half-angle `angle` / 2.
Mat4d spot_light_matrix(const Vec3d& position, const Quatd& rotation, double angle, const Vec3d& cone_end);

// Grid points per axis of a field view: the box size over the cell size
// 1 / density, rounded up; 0 where that is not a finite positive count.
std::array<int32_t, 3> field_grid_counts(const Vec3d& size, double density);

// The camera position, and its forward vector, sent to the light and force
// programs.
inline void camera_basics(Render_Program& p, const Pass_View& v, const Vec3d& cam_pos) {
    uniform(p, "cam_pos", cam_pos);
    uniform(p, "cam_f", v.camera.forward);
}

}  // namespace overlay
