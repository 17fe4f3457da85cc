#pragma once
// Small f64 vector helpers of the gizmo maths (quaternions x, y, z, w with the
// real part last; matrices column-major).

#include "overlay/overlay_context.hpp"

#include <cmath>

namespace overlay {

inline Vec3d operator+(const Vec3d& a, const Vec3d& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline Vec3d operator-(const Vec3d& a, const Vec3d& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Vec3d operator*(const Vec3d& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
inline double dot(const Vec3d& a, const Vec3d& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline Vec3d cross(const Vec3d& a, const Vec3d& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline double length(const Vec3d& a) { return std::sqrt(dot(a, a)); }
inline Vec3d normalise(const Vec3d& a) { return a * (1.0 / length(a)); }

// v turned by the unit quaternion q.
inline Vec3d rotate(const Quatd& q, const Vec3d& v) {
    const Vec3d u{q[0], q[1], q[2]};
    const Vec3d t = cross(u, v) * 2.0;
    return v + t * q[3] + cross(u, t);
}

}  // namespace overlay
