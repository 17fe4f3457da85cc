#pragma once
// Single-precision placement maths shared by the node types and the
// simulator: Euler angles, quaternions, 3x3 and 4x4 matrices, imported
// animation keys and their interpolation.
//
// Conventions: Euler angles (x, y, z) in degrees mean R = Rz(z) * Ry(y) *
// Rx(x) acting on column vectors; quaternions are (x, y, z, w) with w the real
// part; matrices are column-major (element (row r, column c) of a 4x4 matrix
// is m[c * 4 + r]).

#include <array>
#include <cstdint>

namespace nodes {

using Vec3f = std::array<float, 3>;
using Quatf = std::array<float, 4>;
// Column-major 3x3: m[c][r].
using Mat3f = std::array<Vec3f, 3>;
// Column-major 4x4.
using Mat4f = std::array<float, 16>;

inline constexpr double deg_to_rad = 0.017453292519943295;
inline constexpr double rad_to_deg = 57.29577951308232;

Quatf quat_mul(const Quatf& a, const Quatf& b);  // Hamilton product a * b
Quatf quat_normalize(const Quatf& q);
Vec3f quat_rotate(const Quatf& q, const Vec3f& v);
// The quaternion qZ(z) * qY(y) * qX(x) of Euler angles in degrees.
Quatf quat_from_euler_degrees(const std::array<double, 3>& degrees);
Mat3f mat3_from_quat(const Quatf& q);
Quatf quat_from_mat3(const Mat3f& m);
Mat3f mat3_mul(const Mat3f& a, const Mat3f& b);
Vec3f mat3_apply(const Mat3f& m, const Vec3f& v);
// The Euler angles (x, y, z) in radians of a rotation matrix (principal
// ranges: y in [-90, 90] degrees, x and z in [-180, 180]).
Vec3f euler_radians_from_mat3(const Mat3f& m);

// Translation, rotation and scale of a 4x4 matrix: the scale is the length of
// each of the first three columns, the rotation those columns normalised.
struct Trs_Matrix {
    Vec3f translation{};
    Mat3f rotation{};
    Vec3f scale{};
};
Trs_Matrix trs_from_matrix4(const Mat4f& m);

// An animation key of an imported scene: translation, rotation quaternion and
// scale, four floats each (the fourth components of translation and scale are
// carried but unused).
struct Xform {
    std::array<float, 4> translation{0, 0, 0, 0};
    std::array<float, 4> rotation{0, 0, 0, 1};
    std::array<float, 4> scale{1, 1, 1, 0};
};

// One animation clip of an imported scene.
struct Animation_Clip {
    float frame_rate = 0;
    uint32_t frame_count = 0;
    float duration = 0;  // seconds
};

struct Animation_Keys {
    int64_t key0 = 0;
    int64_t key1 = 0;
    float blend = 0;  // in [0, 1)
    friend bool operator==(const Animation_Keys&, const Animation_Keys&) = default;
};

// The two keys around a timeline time and the blend between them. The frame
// offset counts frames at the playback rate, the duration offset frames of the
// clip; with `override_fps` the given rate replaces the clip's (a negative
// rate plays backwards). No clip gives {0, 0, 0}; a clip without frames also
// gives {0, 0, 0} rather than keys of -1.
Animation_Keys compute_animation_interpolation(bool loop, bool override_fps, const Animation_Clip* clip,
                                               double time, float frame_rate, float frame_offset,
                                               float duration_offset);

// Translation and scale blended linearly, rotation spherically along the
// shorter arc (linearly when nearly equal), renormalised.
Xform xform_lerp(float t, const Xform& a, const Xform& b);
// translation * rotation * scale.
Mat4f xform_to_mat(const Xform& x);

Mat4f mat4_identity();

}  // namespace nodes
