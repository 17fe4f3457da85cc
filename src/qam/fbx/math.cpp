/*
 * Matrix inversion, rotation extraction, and composition, inverse and difference of transforms.
 * Composition and delta have two paths. While no scale lane is negative they combine quaternions
 * and vectors directly. Otherwise they go through 4x4 matrices, strip the row lengths, move the
 * mirroring into the scale signs and read the rotation back from the rows. That second path
 * depends on the matrix inverse and the rotation extraction defined first.
 */
#include "qam/fbx/math.hpp"

namespace Math {

// Builds the adjugate, already transposed, in inv and divides it by the determinant. For diag(2,
// 4, 1, 1), inv[0] is 4 and the determinant 8, so the first element becomes 0.5.
Matrix inverted(const Matrix& matrix) {
    float m[16];
    std::memcpy(m, matrix.rows, sizeof m);
    float inv[16];
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
             m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
             m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
             m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
              m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
             m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
             m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
             m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
              m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
             m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
              m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
              m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
             m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
              m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
    // The first row of cofactors against the first column.
    const Vector cofactors{inv[0], inv[4], inv[8], inv[12]};
    const Vector column{m[0], m[1], m[2], m[3]};
    // dot4_m copies the sum into all four lanes, so one division per row below scales a whole row.
    const __m128 det = dot4_m(load(cofactors), load(column));
    Matrix r;
    for (int i = 0; i < 4; ++i) {
        const Vector row{inv[4 * i], inv[4 * i + 1], inv[4 * i + 2], inv[4 * i + 3]};
        r.rows[i] = store(_mm_div_ps(load(row), det));
    }
    return r;
}

// Reads the quaternion from sums and differences of opposite elements, relying on the row-vector
// layout of Matrix(q): m[1][2] - m[2][1] is 4wx there. Swapping the indices would give the
// conjugate, the opposite turn.
Quaternion rotation(const Matrix& matrix) {
    float m[3][3];
    for (int r = 0; r < 3; ++r) {
        m[r][0] = matrix.rows[r].x;
        m[r][1] = matrix.rows[r].y;
        m[r][2] = matrix.rows[r].z;
    }
    float c[4];  // x, y, z, w
    const float t = m[0][0] + m[1][1] + m[2][2];
    if (t > 0) {
        // For a unit quaternion t + 1 is 4w², so s is 2w and r is 1/(4w). The identity has t = 3,
        // s = 2 and w = 1.
        const float s = std::sqrt(t + 1);
        const float r = 0.5f / s;
        c[3] = s / 2;
        c[0] = (m[1][2] - m[2][1]) * r;
        c[1] = (m[2][0] - m[0][2]) * r;
        c[2] = (m[0][1] - m[1][0]) * r;
    } else {
        // With t at or below zero, w may be near zero and dividing by it would lose precision, so
        // the largest diagonal element picks the component to divide by. A half turn about z has
        // the diagonal (-1, -1, 1): i = 2, s = 2, and the result is (0, 0, 1, 0).
        int i = m[1][1] > m[0][0] ? 1 : 0;
        if (m[2][2] > m[i][i]) i = 2;
        // k and l follow i cyclically, which keeps the sign of the w term right for each choice of
        // i.
        const int k = (i + 1) % 3, l = (k + 1) % 3;
        const float s = std::sqrt(m[i][i] - m[k][k] - m[l][l] + 1);
        c[i] = static_cast<float>(double(s) / 2.0);
        const float r = 0.5f / s;
        c[k] = (m[i][k] + m[k][i]) * r;
        c[l] = (m[i][l] + m[l][i]) * r;
        c[3] = (m[k][l] - m[l][k]) * r;
    }
    return normalized(Quaternion{c[0], c[1], c[2], c[3]});
}

Transform inverted(const Transform& t) {
    Transform r;
    r.scale = {1 / t.scale.x, 1 / t.scale.y, 1 / t.scale.z, 0};
    r.rotation = inverted(t.rotation);
    r.translation = negated(rotate(r.rotation, t.translation * r.scale));
    // rotate carries w through, and negating a zero there leaves -0; this makes it plain 0.
    r.translation.w = 0;
    return r;
}

namespace {

// Tests all four lanes, w included. Neither -0 nor NaN counts as negative.
bool any_negative(const Vector& a, const Vector& b) {
    const __m128 z = _mm_setzero_ps();
    return _mm_movemask_ps(_mm_or_ps(_mm_cmplt_ps(load(a), z), _mm_cmplt_ps(load(b), z))) != 0;
}

// Rows 0, 1, 2 multiplied by g.x, g.y, g.z.
Matrix signed_rows(Matrix n, const Vector& g) {
    n.rows[0] = n.rows[0] * g.x;
    n.rows[1] = n.rows[1] * g.y;
    n.rows[2] = n.rows[2] * g.z;
    return n;
}

}  // namespace

Transform operator*(const Transform& a, const Transform& b) {
    Transform r;
    r.scale = a.scale * b.scale;
    // A mirror reverses the sense of a turn, which a plain quaternion product misses. If a turns
    // +90 degrees about z and b scales by (-1, 1, 1), the matrix path yields -90 degrees with
    // scale (-1, 1, 1).
    if (!any_negative(a.scale, b.scale)) {
        r.rotation = normalized(a.rotation * b.rotation);
        r.translation = rotate(b.rotation, a.translation * b.scale) + b.translation;
        return r;
    }
    const Matrix m = Matrix(a.rotation, a.translation, a.scale) * Matrix(b.rotation, b.translation, b.scale);
    // The signs stay in r.scale, so they are taken out of the rows here; what remains is a pure
    // rotation that rotation() can read. Row 3, the translation, is left unchanged by both steps.
    const Matrix n = signed_rows(scaleless(m), sign(r.scale));
    r.rotation = rotation(n);
    r.translation = translation(n);
    return r;
}

Transform delta(const Transform& from, const Transform& to) {
    const Vector i{1 / from.scale.x, 1 / from.scale.y, 1 / from.scale.z, 0};
    Transform r;
    r.scale = to.scale * i;
    if (!any_negative(from.scale, to.scale)) {
        const Quaternion q = inverted(from.rotation);
        r.rotation = to.rotation * q;
        // The offset is undone in reverse order: rotation first, then scale. With no rotation,
        // scale 2 on both sides and x translations 1 and 5, the result is (5 - 1) / 2 = 2, and 2 *
        // 2 + 1 gives 5 again.
        r.translation = i * rotate(q, to.translation - from.translation);
        return r;
    }
    // Row vectors apply the left matrix first, so D * from = to gives D = to * inverse(from).
    const Matrix m = Matrix(to) * inverted(Matrix(from));
    const Matrix n = signed_rows(scaleless(m), sign(r.scale));
    r.rotation = rotation(n);
    r.translation = translation(n);
    return r;
}

}  // namespace Math
