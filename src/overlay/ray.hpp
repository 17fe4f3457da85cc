#pragma once
// Closed-form ray tests of the gizmo hover: a capped cone, a triangle and a
// torus. A ray is an origin ro and a direction rd of any length; distances
// are in units of rd. A miss is a value (-1, or 1e20 from the torus when no
// root is positive); callers accept only distances greater than 0.

#include "overlay/overlay_context.hpp"

namespace overlay {

// The cone whose axis runs from pa (radius ra) to pb (radius rb), caps
// included: the distance, or -1. A cap or body hit behind the origin is
// returned as its negative distance.
double iCappedCone(double ra, double rb, const Vec3d& ro, const Vec3d& rd, const Vec3d& pa, const Vec3d& pb);

struct Triangle_Hit {
    double t = -1;
    double b1 = 0, b2 = 0;  // barycentric coordinates along b - a and c - a
};
// The triangle a, b, c (edges count as inside): t is -1 when the ray passes
// outside it, and may be negative when the triangle lies behind the origin.
Triangle_Hit intersect_ray_triangle(const Vec3d& ro, const Vec3d& rd, const Vec3d& a, const Vec3d& b,
                                    const Vec3d& c);

// The torus about the z axis through the origin, major radius R and tube
// radius r: the smallest positive distance, 1e20 when none is positive, -1
// when the quartic has no usable real root.
double intersect_ray_torus(double R, double r, const Vec3d& ro, const Vec3d& rd);

}  // namespace overlay
