#pragma once
// Where a world point appears in the viewport image, as the viewport camera
// renders it: the camera's display aspect fitted into the view (the default
// camera is not fitted), its field of view across the camera image's width.
// No clipping: a point behind a perspective camera lands mirrored, so
// callers reject points not in front of it first.

#include "overlay/overlay_context.hpp"

#include <array>
#include <cstdint>

namespace nodes {
struct Node_Camera;
}

namespace overlay {

// The camera's update runs first. `voxel_size` is the simulation's (world
// units per voxel; the orthographic width counts voxels). Result: pixels in
// the rectangle's coordinates (y down).
std::array<double, 2> to_screen_space(double voxel_size, nodes::Node_Camera& camera, bool default_camera,
                                      std::array<int32_t, 2> rect_position, std::array<int32_t, 2> rect_size,
                                      const Vec3d& world);

}  // namespace overlay
