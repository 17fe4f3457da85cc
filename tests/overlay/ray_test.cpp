// The ray tests of the gizmo hover against hand-computed distances.

#include "overlay/ray.hpp"

#include <gtest/gtest.h>

namespace {

using overlay::Vec3d;

// A ray from ro along rd and the distance wanted, counted in lengths of rd. An expected -1 is a
// miss, but other negative values are real hits behind the origin.
struct Ray_Case {
    const char* what;
    Vec3d ro, rd;
    double expected;
};

// The near side of the body is the one reported, even behind the origin: from x = 3 heading along
// +x it is x = -0.1, so -3.1. The body excludes its two end planes, so a ray lying in either one
// misses.
TEST(Ray, CappedCone) {
    // Axis from (0, 0, 0) to (0, 0, 1); radius 0.1 at both ends, then a cone
    // narrowing to 0 at the far end.
    const Ray_Case cylinder[] = {
        {"cap a", {0, 0, -3}, {0, 0, 1}, 3},
        {"cap b", {0, 0, 3}, {0, 0, -1}, 2},
        {"body", {-3, 0, 0.5}, {1, 0, 0}, 2.9},
        {"body behind the origin", {3, 0, 0.5}, {1, 0, 0}, -3.1},
        {"beside it", {-3, 0.5, 0.5}, {1, 0, 0}, -1},
        {"body at y = 0 exactly", {-3, 0, 0}, {1, 0, 0}, -1},
        {"body at y = m0 exactly", {-3, 0, 1}, {1, 0, 0}, -1},
    };
    for (const Ray_Case& c : cylinder)
        EXPECT_NEAR(overlay::iCappedCone(0.1, 0.1, c.ro, c.rd, {0, 0, 0}, {0, 0, 1}), c.expected, 1e-12) << c.what;
    // Halfway up the cone the radius is 0.05, so the hit is at 3 - 0.05.
    EXPECT_NEAR(overlay::iCappedCone(0.1, 0, {-3, 0, 0.5}, {1, 0, 0}, {0, 0, 0}, {0, 0, 1}), 2.95, 1e-12);
    // A direction of length 2 halves the distance.
    EXPECT_NEAR(overlay::iCappedCone(0.1, 0.1, {-3, 0, 0.5}, {2, 0, 0}, {0, 0, 0}, {0, 0, 1}), 1.45, 1e-12);
    EXPECT_NEAR(overlay::iCappedCone(0.1, 0.1, {0, 0, -3}, {0, 0, 0.5}, {0, 0, 0}, {0, 0, 1}), 6, 1e-12);
    // A miss stays exactly -1; it is not scaled by the direction's length.
    EXPECT_EQ(overlay::iCappedCone(0.1, 0.1, {-3, 0.5, 0.5}, {2, 0, 0}, {0, 0, 0}, {0, 0, 1}), -1);
}

TEST(Ray, Triangle) {
    // The slanted edge is x + y = 1 and belongs to the triangle: 0.5 + 0.5 hits, 0.51 + 0.5
    // misses.
    const Ray_Case cases[] = {
        {"corner", {0, 0, 5}, {0, 0, -1}, 5},
        {"edge", {0.5, 0.5, 5}, {0, 0, -1}, 5},
        {"just outside", {0.51, 0.5, 5}, {0, 0, -1}, -1},
        {"behind the origin", {0.2, 0.2, -5}, {0, 0, -1}, -5},
        {"b1 below 0", {-0.1, 0.5, 5}, {0, 0, -1}, -1},
    };
    for (const Ray_Case& c : cases)
        EXPECT_DOUBLE_EQ(overlay::intersect_ray_triangle(c.ro, c.rd, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}).t, c.expected)
            << c.what;
    // b1 and b2 weight the second and third corners: 0.25 * (1, 0, 0) + 0.5 * (0, 1, 0) gives the
    // hit point.
    const overlay::Triangle_Hit hit = overlay::intersect_ray_triangle({0.25, 0.5, 5}, {0, 0, -1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    EXPECT_DOUBLE_EQ(hit.b1, 0.25);
    EXPECT_DOUBLE_EQ(hit.b2, 0.5);
    const overlay::Triangle_Hit corner = overlay::intersect_ray_triangle({0, 0, 5}, {0, 0, -1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    EXPECT_EQ(corner.b1, 0);
    EXPECT_EQ(corner.b2, 0);
}

TEST(Ray, Torus) {
    // The ring has radius 1 in z = 0 and the tube 0.09, so a ray down from z = 5 enters at 5 -
    // 0.09.
    const Ray_Case cases[] = {
        {"through the hole", {0, 0, 5}, {0, 0, -1}, -1},
        {"onto the tube", {1, 0, 5}, {0, 0, -1}, 4.91},
        {"inside the tube: the exit", {1, 0, 0}, {0, 0, -1}, 0.09},
        {"missing everything", {5, 5, 5}, {0, 0, -1}, -1},
    };
    // Here a miss may be any t outside (0, 1e20); the last two checks of this test require exactly
    // -1.
    for (const Ray_Case& c : cases) {
        const double t = overlay::intersect_ray_torus(1, 0.09, c.ro, c.rd);
        if (c.expected < 0)
            EXPECT_FALSE(t > 0 && t < 1e20) << c.what << ": " << t;
        else
            EXPECT_NEAR(t, c.expected, 1e-6) << c.what;
    }
    // Distances are in units of the direction, whatever its length.
    EXPECT_NEAR(overlay::intersect_ray_torus(1, 0.09, {1, 0, 5}, {0, 0, -4}), 4.91 / 4, 1e-6);
    EXPECT_NEAR(overlay::intersect_ray_torus(1, 0.09, {1, 0, 5}, {0, 0, -0.5}), 4.91 * 2, 1e-6);
    EXPECT_EQ(overlay::intersect_ray_torus(1, 0.09, {0, 0, 5}, {0, 0, -1}), -1);
    EXPECT_EQ(overlay::intersect_ray_torus(1, 0.09, {5, 5, 5}, {0, 0, -1}), -1);
}

}  // namespace
