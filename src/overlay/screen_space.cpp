/*
 * Projects a world point to pixel coordinates inside a viewport rectangle, working directly from
 * the camera node's vectors instead of a stored matrix. The node's update hook runs before its
 * axes and position are read.
 */
#include "overlay/screen_space.hpp"

#include "nodes/node_camera.hpp"
#include "overlay/gizmo_math.hpp"
#include "overlay/manip_setup.hpp"

#include <algorithm>
#include <cmath>

namespace overlay {

std::array<double, 2> to_screen_space(double voxel_size, nodes::Node_Camera& camera, bool default_camera,
                                      std::array<int32_t, 2> rect_position, std::array<int32_t, 2> rect_size,
                                      const Vec3d& world) {
    const double w = rect_size[0], h = rect_size[1];
    // Clamping both sides to 1 keeps the aspect finite and non-zero for an empty rectangle.
    const double a = std::max(w, 1.0) / std::max(h, 1.0);
    if (camera.vtable && camera.vtable->update) camera.vtable->update(&camera);
    const double k = display_fit(camera, default_camera, rect_size);
    const Vec3d f = normalise({camera.forward[0], camera.forward[1], camera.forward[2]});
    const Vec3d r = normalise({camera.right[0], camera.right[1], camera.right[2]});
    const Vec3d u = normalise({camera.up[0], camera.up[1], camera.up[2]});
    const Vec3d e{camera.position[0], camera.position[1], camera.position[2]};
    // View coordinates, then the projection's x, y and w rows.
    const Vec3d d = world - e;
    const double vx = dot(r, d), vy = dot(u, d), vz = -dot(f, d);
    double cx = 0, cy = 0, cw = 1;
    if (camera.projection == nodes::Camera_Projection::Perspective) {
        // The field of view is horizontal, so dividing by the aspect gives the vertical tangent.
        // With 90 degrees, k = 1 and 1600 x 800, big_t is 0.5; a point 5 right at depth 10 gets nx
        // = 0.5, which is 1200 pixels from the left edge.
        const double t = std::tan(camera.field_of_view * deg_to_rad / 2);
        const double big_t = std::tan(std::atan2(t * k / a, 1.0));
        cx = vx / (a * big_t);
        cy = vy / big_t;
        cw = -vz;
    } else {
        // Half the visible width in world units; voxel_size matters only in this branch.
        const double half = k * camera.orthographic_width * voxel_size;
        cx = vx / half;
        cy = vy * a / half;
    }
    const double nx = cx / cw, ny = cy / cw;
    // Pixel y grows downwards, hence the flipped sign of ny.
    return {rect_position[0] + 0.5 * w * (1 + nx), rect_position[1] + 0.5 * h * (1 - ny)};
}

}  // namespace overlay
