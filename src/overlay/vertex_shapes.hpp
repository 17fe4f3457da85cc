#pragma once
// The gizmo geometry, built once at start-up: every shape of the shape table
// in one vertex array and every polyline point in one line-vertex array. The
// build needs no GL context; uploading its two arrays is a separate step
// (gizmo_buffers.hpp). Nothing depends on a setting, so every build gives the
// same bytes.

#include "overlay/overlay_context.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace overlay {

// A source vertex of the builders: x, y, z, w (w is 1 in every source).
using Vec4f = std::array<float, 4>;
using Mat4f = std::array<float, 16>;  // column-major

inline constexpr Mat4f mat4f_identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Builds all shapes into `ctx.vertices` (replacing it) and `ctx.shapes`, and
// returns the line-vertex array, 3,836 points, for upload_line_vertices.
std::vector<Overlay_Vertex> generate_vertex_shapes(Overlay_Context& ctx);

// Appends each source vertex transformed by `m` (divided by the resulting w
// unless that w is 0 or NaN) with `mask` as its w.
void append_data(std::span<const Vec4f> source, std::vector<Overlay_Vertex>& destination, uint32_t mask,
                 const Mat4f& m);
// Colours and transforms the points of `lines` from `first` on, and appends
// one stripe (a copy of `stripe_template` whose z holds the point's index)
// for every point but the last.
void append_data_line(std::span<const Vec4f> stripe_template, std::vector<Overlay_Vertex>& destination,
                      std::vector<Overlay_Vertex>& lines, size_t first, uint32_t mask,
                      const std::array<float, 4>& colour, const Mat4f& m);
// Registers `source` as shape `id`, appended at the end of `ctx.vertices`.
void place_vertex_data(Overlay_Context& ctx, std::span<const Overlay_Vertex> source, size_t id);

// r | g << 8 | b << 16 | a << 24, each channel truncated from its value x 255.
uint32_t pack_colour(const std::array<float, 4>& colour);

// Primitives, converted from the unit tables.
std::vector<Vec4f> generate_plane_vertices();
std::vector<Vec4f> generate_plane_flipped_vertices();
std::vector<Vec4f> generate_cube_vertices();
// A cone along +z, base radius 0.072 at z = 0, apex (0, 0, 0.24): 16 side
// triangles, then a fan of 14 base triangles; 90 vertices.
std::vector<Vec4f> generate_arrow_head_vertices();

// The plane handle of the move and scale gizmos, in the corner of the unit
// square of the XY plane: inner bracket, outer bracket (108 vertices each),
// inner fill and outer fill (6 each: one triangle in both windings).
struct Corner_Vertices {
    std::vector<Vec4f> inner_bracket, outer_bracket, inner_fill, outer_fill;
};
Corner_Vertices generate_corner_vertices();

}  // namespace overlay
