#pragma once
// The unit shapes every gizmo is built from: a solid cube, its twelve edges
// and a square plane in two windings. Every coordinate is -1 or +1 and w is 1.
// Triangles are counter-clockwise seen from the side they face: the cube's
// from outside, the plane's from -z, the flipped plane's from +z.

#include <array>

namespace overlay {

using Vertex = std::array<double, 4>;  // x, y, z, w

// 12 triangles, two per face, faces in the order z-, y+, x+, y-, x-, z+.
extern const std::array<Vertex, 36> unit_cube_vertices;
// 12 segments, each from the lower to the higher value of the coordinate that
// changes: the square at z = -1, the square at z = +1 in the same order, then
// the edges along z at (x, y) = (-1, -1), (1, -1), (-1, 1), (1, 1).
extern const std::array<Vertex, 24> unit_cube_wireframe_vertices;
// The square x, y in [-1, 1] at z = -1 (the cube's bottom face), facing -z.
extern const std::array<Vertex, 6> unit_plane_vertices;
// The same square wound the other way, facing +z.
extern const std::array<Vertex, 6> unit_plane_flipped_vertices;

}  // namespace overlay
