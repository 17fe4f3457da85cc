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
inline bool finite(const Vec3d& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }
inline bool finite(const Quatd& q) {
    return std::isfinite(q[0]) && std::isfinite(q[1]) && std::isfinite(q[2]) && std::isfinite(q[3]);
}

inline constexpr double pi = 3.14159265358979323846;
inline constexpr double deg_to_rad = 0.017453292519943295;
inline constexpr double rad_to_deg = 57.29577951308232;
inline constexpr Quatd quat_identity = {0, 0, 0, 1};

// The Hamilton product a x b: b is applied first.
inline Quatd quat_mul(const Quatd& a, const Quatd& b) {
    return {a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1],
            a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
            a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3],
            a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]};
}
inline Quatd conjugate(const Quatd& q) { return {-q[0], -q[1], -q[2], q[3]}; }
// The turn by `radians` about the unit axis.
inline Quatd quat_axis_angle(const Vec3d& axis, double radians) {
    const double s = std::sin(radians / 2);
    return {axis[0] * s, axis[1] * s, axis[2] * s, std::cos(radians / 2)};
}

// v turned by the unit quaternion q.
inline Vec3d rotate(const Quatd& q, const Vec3d& v) {
    const Vec3d u{q[0], q[1], q[2]};
    const Vec3d t = cross(u, v) * 2.0;
    return v + t * q[3] + cross(u, t);
}

// Column c of a column-major 4x4 matrix, first three rows.
inline Vec3d column(const Mat4d& m, size_t c) { return {m[c * 4], m[c * 4 + 1], m[c * 4 + 2]}; }
// The rotation part of a column-major 4x4 matrix applied to v.
inline Vec3d turn(const Mat4d& m, const Vec3d& v) {
    return column(m, 0) * v[0] + column(m, 1) * v[1] + column(m, 2) * v[2];
}
// The rotation matrix of a unit quaternion, no translation.
inline Mat4d mat4_from_quat(const Quatd& q) {
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    return {1 - 2 * (y * y + z * z), 2 * (x * y + z * w),     2 * (x * z - y * w),     0,
            2 * (x * y - z * w),     1 - 2 * (x * x + z * z), 2 * (y * z + x * w),     0,
            2 * (x * z + y * w),     2 * (y * z - x * w),     1 - 2 * (x * x + y * y), 0,
            0,                       0,                       0,                       1};
}

// The column-major product a . b.
inline Mat4d operator*(const Mat4d& a, const Mat4d& b) {
    Mat4d r{};
    for (size_t c = 0; c < 4; ++c)
        for (size_t row = 0; row < 4; ++row) {
            double s = 0;
            for (size_t k = 0; k < 4; ++k) s += a[k * 4 + row] * b[c * 4 + k];
            r[c * 4 + row] = s;
        }
    return r;
}

// clip = m . (p, 1): x, y and w.
struct Clip_Xyw {
    double x = 0, y = 0, w = 0;
};
inline Clip_Xyw clip_of(const Mat4d& m, const Vec3d& p) {
    auto row = [&](size_t r) { return m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r]; };
    return {row(0), row(1), row(3)};
}

}  // namespace overlay
