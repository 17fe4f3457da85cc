/*
 * Converts rotations between Euler angles, quaternions and matrices, splits and builds placement
 * matrices, and samples animation clips. The functions share no state, so they can be called in
 * any order. quat_from_mat3 and xform_lerp finish with quat_normalize, because quat_rotate and
 * mat3_from_quat assume unit length without checking it. For animation,
 * compute_animation_interpolation picks two key indices and a blend, xform_lerp mixes two keys,
 * and xform_to_mat turns an Xform into a matrix.
 */
#include "nodes/xform.hpp"

#include <algorithm>
#include <cmath>

namespace nodes {

Quatf quat_mul(const Quatf& a, const Quatf& b) {
    return {a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1],
            a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
            a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3],
            a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]};
}

Quatf quat_normalize(const Quatf& q) {
    const float len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    // A zero quaternion has no direction, so it becomes the identity rather than the NaNs of 0 /
    // 0.
    if (len == 0) return {0, 0, 0, 1};
    return {q[0] / len, q[1] / len, q[2] / len, q[3] / len};
}

namespace {
Vec3f cross(const Vec3f& a, const Vec3f& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// A quaternion stores half the angle: 90 degrees about axis 2 gives about (0, 0, 0.7071, 0.7071).
Quatf axis_quat(int axis, double radians) {
    Quatf q{0, 0, 0, static_cast<float>(std::cos(radians * 0.5))};
    q[axis] = static_cast<float>(std::sin(radians * 0.5));
    return q;
}
}  // namespace

// Expands q * v * conjugate(q) into two cross products, v + 2w(u x v) + 2u x (u x v), which is a
// pure rotation only for a unit q.
Vec3f quat_rotate(const Quatf& q, const Vec3f& v) {
    const Vec3f u{q[0], q[1], q[2]};
    Vec3f t = cross(u, v);
    for (float& c : t) c *= 2;
    const Vec3f c = cross(u, t);
    return {v[0] + q[3] * t[0] + c[0], v[1] + q[3] * t[1] + c[1], v[2] + q[3] * t[2] + c[2]};
}

Quatf quat_from_euler_degrees(const std::array<double, 3>& d) {
    // The radians are rounded to float before axis_quat halves them in double; dropping the casts
    // can change the last bits of the result.
    const Quatf qx = axis_quat(0, static_cast<float>(d[0] * deg_to_rad));
    const Quatf qy = axis_quat(1, static_cast<float>(d[1] * deg_to_rad));
    const Quatf qz = axis_quat(2, static_cast<float>(d[2] * deg_to_rad));
    return quat_mul(quat_mul(qz, qy), qx);
}

// Each braced row below is a column, the image of one axis: a 90 degree turn about z gives m[0] =
// (0, 1, 0).
Mat3f mat3_from_quat(const Quatf& q) {
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    Mat3f m;
    m[0] = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w)};
    m[1] = {2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w)};
    m[2] = {2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y)};
    return m;
}

// Each branch takes the root for a component that is not near zero, so the division by s, four
// times that component, stays accurate. A half turn about x has diagonal (1, -1, -1) and trace -1,
// so the second branch gets s = 4 and q = (1, 0, 0, 0).
Quatf quat_from_mat3(const Mat3f& c) {
    // c[col][row]
    auto m = [&](int r, int col) { return c[col][r]; };
    const float trace = m(0, 0) + m(1, 1) + m(2, 2);
    Quatf q;
    if (trace > 0) {
        const float s = std::sqrt(trace + 1.0f) * 2;
        q = {(m(2, 1) - m(1, 2)) / s, (m(0, 2) - m(2, 0)) / s, (m(1, 0) - m(0, 1)) / s, 0.25f * s};
    } else if (m(0, 0) > m(1, 1) && m(0, 0) > m(2, 2)) {
        const float s = std::sqrt(1.0f + m(0, 0) - m(1, 1) - m(2, 2)) * 2;
        q = {0.25f * s, (m(0, 1) + m(1, 0)) / s, (m(0, 2) + m(2, 0)) / s, (m(2, 1) - m(1, 2)) / s};
    } else if (m(1, 1) > m(2, 2)) {
        const float s = std::sqrt(1.0f + m(1, 1) - m(0, 0) - m(2, 2)) * 2;
        q = {(m(0, 1) + m(1, 0)) / s, 0.25f * s, (m(1, 2) + m(2, 1)) / s, (m(0, 2) - m(2, 0)) / s};
    } else {
        const float s = std::sqrt(1.0f + m(2, 2) - m(0, 0) - m(1, 1)) * 2;
        q = {(m(0, 2) + m(2, 0)) / s, (m(1, 2) + m(2, 1)) / s, 0.25f * s, (m(1, 0) - m(0, 1)) / s};
    }
    return quat_normalize(q);
}

Mat3f mat3_mul(const Mat3f& a, const Mat3f& b) {
    Mat3f r{};
    // Each column of the product is a applied to that column of b, so b acts first.
    for (int col = 0; col < 3; ++col) r[col] = mat3_apply(a, b[col]);
    return r;
}

Vec3f mat3_apply(const Mat3f& m, const Vec3f& v) {
    Vec3f r;
    for (int row = 0; row < 3; ++row)
        r[row] = std::fma(m[2][row], v[2], std::fma(m[1][row], v[1], m[0][row] * v[0]));
    return r;
}

Vec3f euler_radians_from_mat3(const Mat3f& c) {
    auto m = [&](int r, int col) { return c[col][r]; };
    const float z = std::atan2(m(1, 0), m(0, 0));
    // The square root is never negative, which keeps y within a quarter turn either way.
    const float y = std::atan2(-m(2, 0), std::sqrt(m(2, 1) * m(2, 1) + m(2, 2) * m(2, 2)));
    const float sz = std::sin(z), cz = std::cos(z);
    // Undoes the z turn before reading x, so x stays defined when y is a quarter turn and the
    // entries used for z vanish.
    const float x = std::atan2(m(0, 2) * sz - m(1, 2) * cz, m(1, 1) * cz - m(0, 1) * sz);
    return {x, y, z};
}

Trs_Matrix trs_from_matrix4(const Mat4f& m) {
    Trs_Matrix r;
    r.translation = {m[12], m[13], m[14]};
    for (int col = 0; col < 3; ++col) {
        const Vec3f v{m[col * 4 + 0], m[col * 4 + 1], m[col * 4 + 2]};
        const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        // A length has no sign, so a mirrored column keeps its reflection in the rotation: (-2, 0,
        // 0) gives scale 2 and column (-1, 0, 0).
        r.scale[col] = len;
        for (int row = 0; row < 3; ++row) r.rotation[col][row] = len == 0 ? 0 : v[row] / len;
    }
    return r;
}

Mat4f mat4_identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

Animation_Keys compute_animation_interpolation(bool loop, bool override_fps, const Animation_Clip* clip, double time,
                                               float frame_rate, float frame_offset, float duration_offset) {
    // Returning on zero frames also keeps `last` below from becoming -1.
    if (!clip || clip->frame_count == 0) return {};
    const float a = clip->frame_rate;
    const float rate = override_fps ? frame_rate : a;
    float d = std::max(clip->duration, 0.0f);
    if (a > 0) d += duration_offset / a;
    float t = static_cast<float>(time);
    if (std::fabs(rate) > 0) {
        t -= frame_offset / std::fabs(rate);
        // Together with the multiplication by rate below, this cancels the playback speed: d ends
        // as the clip's length in its own frames, signed by direction.
        d *= std::fabs(a / rate);
    }
    d *= rate;
    // One second at 30 frames per second spans 30 intervals, hence n = 31 positions.
    const float n = std::fabs(d) + 1;
    const float f = t * rate;
    float p;
    if (loop) {
        // Subtracts the nearest multiple of n, so r can be negative and is then shifted up. With n
        // = 31, f = 50 gives q = 2, r = -12 and p = 19, while f = -1.5 gives p = 29.5.
        const float q = std::floor(std::fabs(f) / n + 0.5f);
        float r = std::fabs(f) - q * n;
        if (r < 0) r += n;
        p = std::copysign(r, f);
        if (p < 0) p += n;
    } else if (rate >= 0) {
        p = std::clamp(f, 0.0f, n);
    } else {
        // Backward playback starts at n and runs down to 0.
        p = std::clamp(f, -n, 0.0f) + n;
    }
    Animation_Keys keys;
    keys.blend = p - std::floor(p);
    const int64_t k = static_cast<int64_t>(std::ceil(n));
    const int64_t base = static_cast<int64_t>(std::floor(p));
    if (loop) {
        keys.key0 = ((base % k) + k) % k;
        keys.key1 = (keys.key0 + 1) % k;
    } else {
        // At the end both keys become k - 1, so the blend no longer matters.
        keys.key0 = std::clamp<int64_t>(base, 0, k - 1);
        keys.key1 = std::clamp<int64_t>(keys.key0 + 1, 0, k - 1);
    }
    // The length in seconds can imply more keys than the clip holds, so both indices are limited
    // to existing frames.
    const int64_t last = static_cast<int64_t>(clip->frame_count) - 1;
    keys.key0 = std::clamp<int64_t>(keys.key0, 0, last);
    keys.key1 = std::clamp<int64_t>(keys.key1, 0, last);
    return keys;
}

Xform xform_lerp(float t, const Xform& a, const Xform& b) {
    Xform r;
    for (int i = 0; i < 4; ++i) {
        r.translation[i] = a.translation[i] * (1 - t) + b.translation[i] * t;
        r.scale[i] = a.scale[i] * (1 - t) + b.scale[i] * t;
    }
    Quatf qb{b.rotation[0], b.rotation[1], b.rotation[2], b.rotation[3]};
    float d = 0;
    for (int i = 0; i < 4; ++i) d += a.rotation[i] * qb[i];
    // q and -q are the same rotation; flipping one when the dot product is negative takes the
    // shorter arc.
    if (d < 0) {
        for (float& c : qb) c = -c;
        d = -d;
    }
    Quatf q;
    // This also catches a dot product rounded above 1, where acos would give NaN, and avoids
    // dividing by a vanishing sine.
    if (d > 0.9999999f) {
        for (int i = 0; i < 4; ++i) q[i] = a.rotation[i] + (qb[i] - a.rotation[i]) * t;
    } else {
        const float theta = static_cast<float>(std::acos(static_cast<double>(d)));
        const float s = std::sin(theta);
        const float wa = std::sin((1 - t) * theta) / s, wb = std::sin(t * theta) / s;
        for (int i = 0; i < 4; ++i) q[i] = a.rotation[i] * wa + qb[i] * wb;
    }
    q = quat_normalize(q);
    r.rotation = {q[0], q[1], q[2], q[3]};
    return r;
}

// Scaling whole columns applies the scale before the rotation: x scale 2 with a 90 degree z turn
// sends (1, 0, 0) to (0, 2, 0), then the translation is added.
Mat4f xform_to_mat(const Xform& x) {
    const Mat3f r = mat3_from_quat({x.rotation[0], x.rotation[1], x.rotation[2], x.rotation[3]});
    Mat4f m = mat4_identity();
    for (int col = 0; col < 3; ++col)
        for (int row = 0; row < 3; ++row) m[col * 4 + row] = r[col][row] * x.scale[col];
    m[12] = x.translation[0];
    m[13] = x.translation[1];
    m[14] = x.translation[2];
    return m;
}

}  // namespace nodes
