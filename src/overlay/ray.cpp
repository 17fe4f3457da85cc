/*
 * Finds where a mouse ray meets the cones, triangles and tori that stand in for gizmo parts. The
 * cone and torus entry points scale the direction to length 1, call a solver that relies on this,
 * and divide the distance by the original length. The triangle test needs no such step, because
 * its formula already yields units of rd. The functions share no state.
 */
#include "overlay/ray.hpp"

#include "overlay/gizmo_math.hpp"

#include <cmath>

namespace overlay {

namespace {

// The cone's body and the torus are solved for a unit direction; their
// distances are then brought back to units of the caller's direction. A miss
// (-1, 1e20) stays as it is.
double in_units_of(double t, double rd_length) { return (t == -1 || t == 1e20) ? t : t / rd_length; }

// m1 and m9 place the origin along the axis relative to the two caps, scaled by the axis length,
// so their signs choose which cap can be hit first.
double capped_cone_unit(double ra, double rb, const Vec3d& ro, const Vec3d& rd, const Vec3d& pa, const Vec3d& pb) {
    const Vec3d ba = pb - pa, oa = ro - pa, ob = ro - pb;
    const double m0 = dot(ba, ba), m1 = dot(oa, ba), m2 = dot(rd, ba), m3 = dot(rd, oa), m5 = dot(oa, oa),
                 m9 = dot(ob, ba);
    auto squared = [](const Vec3d& v) { return dot(v, v); };
    // Caps: the origin lies before cap a, or beyond cap b.
    if (m1 < 0) {
        // The cap-plane hit is compared after multiplying through by m2, which avoids a division.
        // For a ray parallel to the cap m2 is 0, the strict test fails and -m1 / m2 is never
        // evaluated.
        if (squared(oa * m2 - rd * m1) < ra * ra * m2 * m2) return -m1 / m2;
    } else if (m9 > 0) {
        if (squared(ob * m2 - rd * m9) < rb * rb * m2 * m2) return -m9 / m2;
    }
    // Body.
    const double rr = ra - rb, hy = m0 + rr * rr;
    const double k2 = m0 * m0 - m2 * m2 * hy;
    const double k1 = m0 * m0 * m3 - m1 * m2 * hy + m0 * ra * rr * m2;
    const double k0 = m0 * m0 * m5 - m1 * m1 * hy + m0 * ra * (2 * rr * m1 - m0 * ra);
    const double disc = k1 * k1 - k2 * k0;
    if (disc < 0) return -1;
    // Root of k2 t² + 2 k1 t + k0 = 0; the halved middle term removes the usual factors 2 and 4.
    const double t = (-k1 - std::sqrt(disc)) / k2;
    const double y = m1 + t * m2;
    // y is the hit's place along the axis times the axis length, so 0 to m0 spans cap to cap; the
    // infinite cone beyond them is rejected.
    return (y > 0 && y < m0) ? t : -1;
}

double torus_unit(double R, double r, const Vec3d& ro, const Vec3d& rd);

}  // namespace

double iCappedCone(double ra, double rb, const Vec3d& ro, const Vec3d& rd, const Vec3d& pa, const Vec3d& pb) {
    const double l = length(rd);
    return in_units_of(capped_cone_unit(ra, rb, ro, rd * (1 / l), pa, pb), l);
}

double intersect_ray_torus(double R, double r, const Vec3d& ro, const Vec3d& rd) {
    const double l = length(rd);
    return in_units_of(torus_unit(R, r, ro, rd * (1 / l)), l);
}

Triangle_Hit intersect_ray_triangle(const Vec3d& ro, const Vec3d& rd, const Vec3d& a, const Vec3d& b,
                                    const Vec3d& c) {
    const Vec3d e1 = b - a, e2 = c - a;
    const Vec3d p = cross(rd, e2);
    const double inverse = 1.0 / dot(e1, p);
    const Vec3d s = ro - a;
    const Vec3d q = cross(s, e1);
    Triangle_Hit hit;
    // Example: a = (0,0,0), b = (1,0,0), c = (0,1,0), ro = (0.25,0.25,1), rd = (0,0,-2) gives
    // inverse 0.5, b1 = b2 = 0.25 and t = 0.5, half of rd's length 2. The determinant keeps its
    // sign, so both faces can be hit.
    hit.b1 = dot(s, p) * inverse;
    hit.b2 = dot(rd, q) * inverse;
    hit.t = dot(e2, q) * inverse;
    if (hit.b1 + hit.b2 > 1 || hit.b1 < 0 || hit.b2 < 0 || hit.b1 > 1) hit.t = -1;
    return hit;
}

namespace {

double torus_unit(double R, double r, const Vec3d& ro, const Vec3d& rd) {
    const double R2 = R * R, r2 = r * r;
    const double m = dot(ro, ro), n = dot(ro, rd);
    const double k = (m - r2 - R2) / 2;
    // The quartic is t⁴ + 4 k3 t³ + 4 k2 t² + 8 k1 t + 4 k0 = 0.
    double k3 = n;
    double k2 = n * n + R2 * rd[2] * rd[2] + k;
    double k1 = k * n + R2 * ro[2] * rd[2];
    double k0 = k * k + R2 * ro[2] * ro[2] - R2 * r2;
    // Near a degenerate resolvent, solve for 1/t instead.
    const bool inverted = std::fabs(k3 * (k3 * k3 - k2) + k1) < 0.01;
    if (inverted) {
        // Putting t = 2/u and dividing by k0 gives the same form in u with k1 and k3 exchanged;
        // consider() turns each root back.
        std::swap(k1, k3);
        k0 = 1 / k0;
        k1 *= k0;
        k2 *= k0;
        k3 *= k0;
    }
    const double c2 = (2 * k2 - 3 * k3 * k3) / 3;
    const double c1 = 2 * (k3 * (k3 * k3 - k2) + k1);
    const double c0 = (k3 * (k3 * (4 * k2 - 3 * k3 * k3) - 8 * k1) + 4 * k0) / 3;
    const double Q = c2 * c2 + c0;
    const double Rc = 3 * c0 * c2 - c2 * c2 * c2 - c1 * c1;
    const double hh = Rc * Rc - Q * Q * Q;
    double z;
    // hh < 0 implies Q > 0 and |Rc| < Q * sqrt(Q), so the square root and acos stay in their
    // domains.
    if (hh < 0) {
        const double sq = std::sqrt(Q);
        z = 2 * sq * std::cos(std::acos(Rc / (Q * sq)) / 3);
    } else {
        const double sc = std::cbrt(std::fabs(Rc) + std::sqrt(hh));
        const double sign = Rc > 0 ? 1.0 : (Rc < 0 ? -1.0 : 0.0);
        z = sign * std::fabs(sc + Q / sc);
    }
    z = c2 - z;
    double d1 = z - 3 * c2;
    double d2 = z * z - 3 * c0;
    // With d1 near 0, c1 / d1 would blow up, so d2 comes from a square root instead.
    if (std::fabs(d1) < 1e-4) {
        if (d2 < 0) return -1;
        d2 = std::sqrt(d2);
    } else {
        if (d1 < 0) return -1;
        d1 = std::sqrt(d1 / 2);
        d2 = c1 / d1;
    }
    double result = 1e20;
    auto consider = [&](double t) {
        if (inverted) t = 2 / t;
        if (t > 0 && t < result) result = t;
    };
    // The quartic splits into two quadratics with up to two real roots each; subtracting k3 undoes
    // the shift that removed the cubic term.
    const double h1 = d1 * d1 - z + d2;
    if (h1 > 0) {
        consider(-d1 - std::sqrt(h1) - k3);
        consider(-d1 + std::sqrt(h1) - k3);
    }
    const double h2 = d1 * d1 - z - d2;
    if (h2 > 0) {
        consider(d1 - std::sqrt(h2) - k3);
        consider(d1 + std::sqrt(h2) - k3);
    }
    return result;
}

}  // namespace

}  // namespace overlay
