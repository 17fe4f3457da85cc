// The gizmo unit shapes: windings face outwards, the plane sits at z = -1,
// the wireframe is exactly the cube's twelve edges.

#include "overlay/unit_geometry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <span>
#include <utility>

namespace {

using overlay::Vertex;
using V3 = std::array<double, 3>;

V3 sub(const Vertex& a, const Vertex& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
V3 cross(const V3& a, const V3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// The right-hand normal of triangle t: (v1 - v0) x (v2 - v0).
V3 normal(std::span<const Vertex> v, size_t t) { return cross(sub(v[3 * t + 1], v[3 * t]), sub(v[3 * t + 2], v[3 * t])); }

void expect_unit_coordinates(std::span<const Vertex> vertices) {
    for (const Vertex& v : vertices) {
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(v[i] == -1 || v[i] == 1);
        EXPECT_EQ(v[3], 1);
    }
}

TEST(Unit_Geometry, EveryCubeTriangleFacesOutOfItsFace) {
    const auto& cube = overlay::unit_cube_vertices;
    expect_unit_coordinates(cube);
    // Faces in list order: axis and side.
    const std::array<std::pair<int, double>, 6> faces = {{{2, -1}, {1, 1}, {0, 1}, {1, -1}, {0, -1}, {2, 1}}};
    std::set<std::pair<int, double>> covered;
    for (size_t t = 0; t < 12; ++t) {
        const auto [axis, side] = faces[t / 2];
        for (size_t k = 0; k < 3; ++k) EXPECT_EQ(cube[3 * t + k][axis], side) << "triangle " << t;
        V3 expected{};
        expected[axis] = 4 * side;  // length 4 (half the face's area times two), pointing out
        EXPECT_EQ(normal(cube, t), expected) << "triangle " << t;
        covered.insert(faces[t / 2]);
    }
    EXPECT_EQ(covered.size(), 6u);
    // The two triangles of a face cover it: together they use all four corners.
    for (size_t f = 0; f < 6; ++f) {
        std::set<Vertex> corners(cube.begin() + 6 * f, cube.begin() + 6 * f + 6);
        EXPECT_EQ(corners.size(), 4u) << "face " << f;
    }
}

TEST(Unit_Geometry, PlanesLieAtZMinusOneFacingOppositeWays) {
    const auto& plane = overlay::unit_plane_vertices;
    const auto& flipped = overlay::unit_plane_flipped_vertices;
    expect_unit_coordinates(plane);
    expect_unit_coordinates(flipped);
    for (size_t t = 0; t < 2; ++t) {
        EXPECT_EQ(normal(plane, t), (V3{0, 0, -4}));
        EXPECT_EQ(normal(flipped, t), (V3{0, 0, 4}));
    }
    for (const auto* list : {&plane, &flipped})
        for (const Vertex& v : *list) EXPECT_EQ(v[2], -1);
    // The plane is the cube's bottom face, vertex for vertex.
    EXPECT_TRUE(std::equal(plane.begin(), plane.end(), overlay::unit_cube_vertices.begin()));
}

TEST(Unit_Geometry, WireframeIsTheTwelveEdgesOnce) {
    const auto& lines = overlay::unit_cube_wireframe_vertices;
    expect_unit_coordinates(lines);
    std::set<std::pair<Vertex, Vertex>> edges;
    for (size_t s = 0; s < 12; ++s) {
        const Vertex& a = lines[2 * s];
        const Vertex& b = lines[2 * s + 1];
        int changed = 0, axis = -1;
        for (int i = 0; i < 3; ++i)
            if (a[i] != b[i]) ++changed, axis = i;
        ASSERT_EQ(changed, 1) << "segment " << s << " is not an edge";
        EXPECT_LT(a[axis], b[axis]) << "segment " << s << " runs downwards";
        // The first four lie at z = -1, the next four at z = +1 in the same
        // order, the last four run along z.
        if (s < 4) {
            EXPECT_EQ(a[2], -1) << "segment " << s;
        } else if (s < 8) {
            EXPECT_EQ(a[2], 1) << "segment " << s;
            for (int i = 0; i < 2; ++i) {
                EXPECT_EQ(a[i], lines[2 * (s - 4)][i]) << "segment " << s;
                EXPECT_EQ(b[i], lines[2 * (s - 4) + 1][i]) << "segment " << s;
            }
        } else {
            EXPECT_EQ(axis, 2) << "segment " << s;
        }
        edges.insert({a, b});
    }
    EXPECT_EQ(edges.size(), 12u);
}

}  // namespace
