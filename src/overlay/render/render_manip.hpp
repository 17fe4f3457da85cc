#pragma once
// The CPU side of the generic gizmo: hover masks and the matrices of its
// heads, foreground parts and whole rings.

#include "overlay/render/view.hpp"

namespace overlay {

int64_t move_hover_mask(const Manipulator& m);
int64_t scale_hover_mask(const Manipulator& m);
int64_t rotate_hover_mask(const Manipulator& m);

// An arrow head of the move gizmo along world axis e, modelled along +z.
Mat4d construct_matrix_head(const Overlay_Camera& camera, const Vec3d& p, const Vec3d& e, double s);
// view_projection x model with its depth shifted as if the part were one
// gizmo size nearer the camera: drawn over the rest of the gizmo.
Mat4d construct_matrix_foreground(const Overlay_Context& ctx, const Manipulator& m, const Mat4d& model);
// The circle of the sphere (p, s) that faces e, as a frame mapping the unit
// circle of the xy plane onto it; false (frame untouched) when e lies
// inside the sphere.
bool silhouette_frame(const Vec3d& e, const Vec3d& p, double s, const Vec3d& up, Mat4d& frame);

}  // namespace overlay
