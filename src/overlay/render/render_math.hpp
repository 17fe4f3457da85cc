#pragma once
// Matrix helpers of the overlay renderer: every matrix is composed in f64,
// column-major, and converted to f32 only when it is sent to a program.

#include "overlay/gizmo_math.hpp"

#include <array>
#include <cmath>

namespace overlay {

using Mat4f32 = std::array<float, 16>;

inline std::array<double, 4> operator*(const Mat4d& m, const std::array<double, 4>& v) {
    std::array<double, 4> r{};
    for (size_t row = 0; row < 4; ++row)
        r[row] = m[row] * v[0] + m[4 + row] * v[1] + m[8 + row] * v[2] + m[12 + row] * v[3];
    return r;
}
inline Mat4d translation(const Vec3d& t) {
    Mat4d m = mat4d_identity;
    m[12] = t[0], m[13] = t[1], m[14] = t[2];
    return m;
}
inline Mat4d scaling(double x, double y, double z) {
    Mat4d m = mat4d_identity;
    m[0] = x, m[5] = y, m[10] = z;
    return m;
}
inline Mat4d scaling(double s) { return scaling(s, s, s); }
// Right-handed turns about the world axes.
inline Mat4d rotation_x(double a) {
    Mat4d m = mat4d_identity;
    m[5] = std::cos(a), m[6] = std::sin(a), m[9] = -std::sin(a), m[10] = std::cos(a);
    return m;
}
inline Mat4d rotation_y(double a) {
    Mat4d m = mat4d_identity;
    m[0] = std::cos(a), m[2] = -std::sin(a), m[8] = std::sin(a), m[10] = std::cos(a);
    return m;
}
inline Mat4d rotation_z(double a) {
    Mat4d m = mat4d_identity;
    m[0] = std::cos(a), m[1] = std::sin(a), m[4] = -std::sin(a), m[5] = std::cos(a);
    return m;
}
// The rotation part of m with its translation dropped.
inline Mat4d rotation_part(const Mat4d& m) {
    Mat4d r = m;
    r[12] = r[13] = r[14] = 0;
    r[3] = r[7] = r[11] = 0;
    r[15] = 1;
    return r;
}
// (T(p) x R)^-1 = R^T x T(-p) for a pure rotation R.
inline Mat4d inverse_rigid(const Mat4d& r, const Vec3d& p) {
    Mat4d t = mat4d_identity;
    for (size_t c = 0; c < 3; ++c)
        for (size_t row = 0; row < 3; ++row) t[c * 4 + row] = r[row * 4 + c];
    return t * translation(p * -1.0);
}
inline Mat4f32 to_f32(const Mat4d& m) {
    Mat4f32 r{};
    for (size_t i = 0; i < 16; ++i) r[i] = float(m[i]);
    return r;
}
// Normalised device coordinates of p under m (x, y) and its depth z / w.
struct Ndc {
    double x = 0, y = 0, z = 0, w = 0;
};
inline Ndc ndc_of(const Mat4d& m, const Vec3d& p) {
    const std::array<double, 4> c = m * std::array<double, 4>{p[0], p[1], p[2], 1};
    return {c[0] / c[3], c[1] / c[3], c[2] / c[3], c[3]};
}

}  // namespace overlay
