#pragma once
// The bridge's single-precision maths on 4-wide SSE: a 4-lane
// vector, a quaternion, a translation-rotation-scale transform and a
// row-major 4x4 matrix for row vectors (p maps to p x M). Every type is
// 16-byte aligned and has the layout of its C counterpart (FBX_Vector,
// FBX_Quaternion, FBX_Transform). No allocation anywhere.

#include "qam/fbx/fbx.h"

#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace Math {

struct alignas(16) Vector {
    float x = 0, y = 0, z = 0, w = 0;
    friend bool operator==(const Vector&, const Vector&) = default;
};

struct alignas(16) Quaternion {
    float x = 0, y = 0, z = 0, w = 1;
    friend bool operator==(const Quaternion&, const Quaternion&) = default;
};

// Maps p to translation + rotate(rotation, scale * p); default: identity.
struct alignas(16) Transform {
    Vector translation{0, 0, 0, 1};
    Quaternion rotation{0, 0, 0, 1};
    Vector scale{1, 1, 1, 1};
};

// Rows 0 to 2: images of the x, y and z axes; row 3: the translation.
struct alignas(16) Matrix {
    Vector rows[4];
    Matrix() : rows{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}} {}
    Matrix(const Vector& r0, const Vector& r1, const Vector& r2, const Vector& r3) : rows{r0, r1, r2, r3} {}
    explicit Matrix(const Quaternion& q);
    Matrix(const Quaternion& q, const Vector& translation, const Vector& scale);
    explicit Matrix(const Transform& t) : Matrix(t.rotation, t.translation, t.scale) {}
};

static_assert(sizeof(Vector) == sizeof(FBX_Vector) && alignof(Vector) == alignof(FBX_Vector));
static_assert(sizeof(Quaternion) == sizeof(FBX_Quaternion) && alignof(Quaternion) == alignof(FBX_Quaternion));
static_assert(sizeof(Transform) == sizeof(FBX_Transform) && alignof(Transform) == alignof(FBX_Transform));
static_assert(sizeof(Matrix) == 64);

inline constexpr Vector ZERO{0, 0, 0, 0};
inline constexpr Vector ONE{1, 1, 1, 1};
inline constexpr Vector NEGATIVE_ONE{-1, -1, -1, -1};
inline constexpr float EPSILON_VALUE = 1.0f / 8388608.0f;  // 2^-23
inline constexpr Vector EPSILON{EPSILON_VALUE, EPSILON_VALUE, EPSILON_VALUE, EPSILON_VALUE};
inline constexpr float INF_VALUE = std::numeric_limits<float>::infinity();
inline constexpr Vector INF{INF_VALUE, INF_VALUE, INF_VALUE, INF_VALUE};
inline constexpr float QNAN_VALUE = std::numeric_limits<float>::quiet_NaN();
inline constexpr Vector QNAN{QNAN_VALUE, QNAN_VALUE, QNAN_VALUE, QNAN_VALUE};

// ---------------------------------------------------------------- lanes

inline __m128 load(const Vector& v) { return _mm_load_ps(&v.x); }
inline __m128 load(const Quaternion& q) { return _mm_load_ps(&q.x); }
inline Vector store(__m128 m) {
    Vector v;
    _mm_store_ps(&v.x, m);
    return v;
}
inline Quaternion store_q(__m128 m) {
    Quaternion q;
    _mm_store_ps(&q.x, m);
    return q;
}
template <int X, int Y, int Z, int W>
inline __m128 swizzle(__m128 m) {
    return _mm_shuffle_ps(m, m, _MM_SHUFFLE(W, Z, Y, X));
}
inline float lane0(__m128 m) { return _mm_cvtss_f32(m); }
inline __m128 sign_mask() { return _mm_set1_ps(-0.0f); }

// ---------------------------------------------------------------- vectors

inline Vector operator+(const Vector& a, const Vector& b) { return store(_mm_add_ps(load(a), load(b))); }
inline Vector operator-(const Vector& a, const Vector& b) { return store(_mm_sub_ps(load(a), load(b))); }
// Lane-wise product.
inline Vector operator*(const Vector& a, const Vector& b) { return store(_mm_mul_ps(load(a), load(b))); }
inline Vector operator*(const Vector& a, float s) { return store(_mm_mul_ps(load(a), _mm_set1_ps(s))); }
inline Vector operator/(const Vector& a, const Vector& b) { return store(_mm_div_ps(load(a), load(b))); }

inline __m128 dot3_m(__m128 a, __m128 b) {
    const __m128 p = _mm_mul_ps(a, b);
    // (x + y) + z
    const __m128 s = _mm_add_ss(_mm_add_ss(p, swizzle<1, 1, 1, 1>(p)), swizzle<2, 2, 2, 2>(p));
    return swizzle<0, 0, 0, 0>(s);
}
inline __m128 dot4_m(__m128 a, __m128 b) {
    const __m128 p = _mm_mul_ps(a, b);
    // (x + z) + (y + w)
    const __m128 s = _mm_add_ps(p, swizzle<2, 3, 0, 1>(p));  // x+z, y+w, ...
    return swizzle<0, 0, 0, 0>(_mm_add_ss(s, swizzle<1, 1, 1, 1>(s)));
}
inline Vector dot3(const Vector& a, const Vector& b) { return store(dot3_m(load(a), load(b))); }
inline Vector dot4(const Vector& a, const Vector& b) { return store(dot4_m(load(a), load(b))); }
inline Vector length4(const Vector& v) { return store(_mm_sqrt_ps(dot4_m(load(v), load(v)))); }

inline Vector cross3(const Vector& a, const Vector& b) {
    const __m128 ma = load(a), mb = load(b);
    const __m128 r = _mm_sub_ps(_mm_mul_ps(swizzle<1, 2, 0, 3>(ma), swizzle<2, 0, 1, 3>(mb)),
                                _mm_mul_ps(swizzle<2, 0, 1, 3>(ma), swizzle<1, 2, 0, 3>(mb)));
    Vector v = store(r);
    v.w = 0;
    return v;
}

inline Vector madd(const Vector& a, const Vector& b, const Vector& c) {
    return store(_mm_add_ps(_mm_mul_ps(load(a), load(b)), load(c)));
}

// Per lane: b where the control lane is not zero (NaN counts as not zero).
inline Vector select(const Vector& a, const Vector& b, const Vector& control) {
    const __m128 m = _mm_cmpneq_ps(load(control), _mm_setzero_ps());
    return store(_mm_or_ps(_mm_and_ps(m, load(b)), _mm_andnot_ps(m, load(a))));
}

inline Vector inverted(const Vector& v) { return store(_mm_div_ps(load(ONE), load(v))); }
inline Vector negated(const Vector& v) { return store(_mm_xor_ps(load(v), sign_mask())); }
// 1 where the lane is >= 0 (-0 included), else -1 (NaN too).
inline Vector sign(const Vector& v) {
    const __m128 m = _mm_cmpge_ps(load(v), _mm_setzero_ps());
    return store(_mm_or_ps(_mm_and_ps(m, load(ONE)), _mm_andnot_ps(m, load(NEGATIVE_ONE))));
}

// x, y, z over their length, w = 0; infinite squared length: NaN lanes;
// zero length: zero. No epsilon.
inline Vector normalized3(const Vector& v) {
    const __m128 m = _mm_and_ps(load(v), _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1)));
    const __m128 l2 = dot3_m(m, m);
    if (lane0(l2) == INF_VALUE) return {QNAN_VALUE, QNAN_VALUE, QNAN_VALUE, 0};
    const __m128 l = _mm_sqrt_ps(l2);
    if (lane0(l) == 0.0f) return ZERO;
    return store(_mm_div_ps(m, l));
}
inline Vector normalized4(const Vector& v) {
    const __m128 m = load(v);
    const __m128 l2 = dot4_m(m, m);
    if (lane0(l2) == INF_VALUE) return QNAN;
    const __m128 l = _mm_sqrt_ps(l2);
    if (lane0(l) == 0.0f) return ZERO;
    return store(_mm_div_ps(m, l));
}

// ---------------------------------------------------------------- quaternions

inline Vector to_vector(const Quaternion& q) { return {q.x, q.y, q.z, q.w}; }
inline Quaternion to_quaternion(const Vector& v) { return {v.x, v.y, v.z, v.w}; }

inline Quaternion conjugated(const Quaternion& q) {
    return store_q(_mm_xor_ps(load(q), _mm_set_ps(0.0f, -0.0f, -0.0f, -0.0f)));
}
// The conjugate over the length (not the squared length); ZERO when the
// length is at most EPSILON.
inline Quaternion inverted(const Quaternion& q) {
    const __m128 l = _mm_sqrt_ps(dot4_m(load(q), load(q)));
    if (lane0(l) <= EPSILON_VALUE) return {0, 0, 0, 0};
    return store_q(_mm_div_ps(load(conjugated(q)), l));
}
inline Quaternion normalized(const Quaternion& q) { return to_quaternion(normalized4(to_vector(q))); }

// The Hamilton product p.q.
inline __m128 hamilton(__m128 p, __m128 q) {
    const __m128 pw = swizzle<3, 3, 3, 3>(p), px = swizzle<0, 0, 0, 0>(p);
    const __m128 py = swizzle<1, 1, 1, 1>(p), pz = swizzle<2, 2, 2, 2>(p);
    const __m128 t0 = _mm_mul_ps(pw, q);
    const __m128 t1 = _mm_mul_ps(_mm_mul_ps(px, swizzle<3, 2, 1, 0>(q)), _mm_set_ps(-1, 1, -1, 1));
    const __m128 t2 = _mm_mul_ps(_mm_mul_ps(py, swizzle<2, 3, 0, 1>(q)), _mm_set_ps(-1, -1, 1, 1));
    const __m128 t3 = _mm_mul_ps(_mm_mul_ps(pz, swizzle<1, 0, 3, 2>(q)), _mm_set_ps(-1, 1, 1, -1));
    return _mm_add_ps(_mm_add_ps(t0, t1), _mm_add_ps(t2, t3));
}
// The rotation a, then b: the Hamilton product b.a.
inline Quaternion operator*(const Quaternion& a, const Quaternion& b) { return store_q(hamilton(load(b), load(a))); }

// x, y, z of q.(v.x, v.y, v.z, 0).q*, w = v.w.
inline Vector rotate(const Quaternion& q, const Vector& v) {
    const __m128 p = _mm_and_ps(load(v), _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1)));
    const __m128 r = hamilton(hamilton(load(q), p), load(conjugated(q)));
    Vector out = store(r);
    out.w = v.w;
    return out;
}

// ---------------------------------------------------------------- matrices

inline Matrix::Matrix(const Quaternion& q) {
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    rows[0] = {1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y), 0};
    rows[1] = {2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x), 0};
    rows[2] = {2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y), 0};
    rows[3] = {0, 0, 0, 1};
}
inline Matrix::Matrix(const Quaternion& q, const Vector& translation, const Vector& scale) : Matrix(q) {
    rows[0] = rows[0] * scale.x;
    rows[1] = rows[1] * scale.y;
    rows[2] = rows[2] * scale.z;
    rows[3] = {translation.x, translation.y, translation.z, 1};
}

// a, then b: each row of the result sums the rows of b weighted by the
// lanes of the row of a.
inline Matrix operator*(const Matrix& a, const Matrix& b) {
    Matrix r;
    for (int i = 0; i < 4; ++i) {
        const __m128 row = load(a.rows[i]);
        __m128 s = _mm_mul_ps(swizzle<0, 0, 0, 0>(row), load(b.rows[0]));
        s = _mm_add_ps(s, _mm_mul_ps(swizzle<1, 1, 1, 1>(row), load(b.rows[1])));
        s = _mm_add_ps(s, _mm_mul_ps(swizzle<2, 2, 2, 2>(row), load(b.rows[2])));
        s = _mm_add_ps(s, _mm_mul_ps(swizzle<3, 3, 3, 3>(row), load(b.rows[3])));
        r.rows[i] = store(s);
    }
    return r;
}
// The row vector p (all four lanes) times the matrix.
inline Vector operator*(const Vector& p, const Matrix& m) {
    Matrix row(p, ZERO, ZERO, ZERO);
    return (row * m).rows[0];
}

inline Matrix transposed(const Matrix& m) {
    __m128 r0 = load(m.rows[0]), r1 = load(m.rows[1]), r2 = load(m.rows[2]), r3 = load(m.rows[3]);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    return {store(r0), store(r1), store(r2), store(r3)};
}

// The adjugate over the determinant; a singular matrix gives infinities or
// NaNs (no test).
Matrix inverted(const Matrix& m);

inline Matrix scaleless(const Matrix& m) {
    return {normalized4(m.rows[0]), normalized4(m.rows[1]), normalized4(m.rows[2]), m.rows[3]};
}
inline Vector translation(const Matrix& m) { return {m.rows[3].x, m.rows[3].y, m.rows[3].z, 0}; }
// The unit quaternion of rows 0 to 2, which must be of unit length.
Quaternion rotation(const Matrix& m);

// ---------------------------------------------------------------- transforms

// Scale (1, 1, 1, 1) when |scale.x - 1| <= 1e-4 (only x is tested).
inline Transform normalized(const Transform& t) {
    Transform r = t;
    if (std::fabs(t.scale.x - 1.0f) <= 1e-4f) r.scale = ONE;
    return r;
}
Transform inverted(const Transform& t);
inline Matrix to_matrix(const Transform& t) { return Matrix(t.rotation, t.translation, t.scale); }
// The transform a, then b.
Transform operator*(const Transform& a, const Transform& b);
// translation + rotate(rotation, scale * v), all four lanes.
inline Vector operator*(const Transform& t, const Vector& v) { return t.translation + rotate(t.rotation, t.scale * v); }
// D such that D, then `from`, equals `to`.
Transform delta(const Transform& from, const Transform& to);

// ---------------------------------------------------------------- the C layouts

inline FBX_Vector to_c(const Vector& v) { return {v.x, v.y, v.z, v.w}; }
inline FBX_Quaternion to_c(const Quaternion& q) { return {q.x, q.y, q.z, q.w}; }
inline FBX_Transform to_c(const Transform& t) { return {to_c(t.translation), to_c(t.rotation), to_c(t.scale)}; }
inline Transform to_math(const FBX_Transform& t) {
    return {{t.translation.x, t.translation.y, t.translation.z, t.translation.w},
            {t.rotation.x, t.rotation.y, t.rotation.z, t.rotation.w},
            {t.scale.x, t.scale.y, t.scale.z, t.scale.w}};
}

}  // namespace Math
