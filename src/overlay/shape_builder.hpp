#pragma once
// What the gizmo shape builders share: single-precision matrices, the line
// colours, circles, and a builder that appends solid parts and polylines to
// one shape and places it.

#include "overlay/vertex_shapes.hpp"

#include <cmath>
#include <initializer_list>

namespace overlay::shapes {

inline constexpr float pi_f = 3.1415927f;

Mat4f mat4f_mul(const Mat4f& a, const Mat4f& b);
Mat4f mat4f_translation(float x, float y, float z);
Mat4f mat4f_scale(float x, float y, float z);
// A right-handed turn by `radians` about the unit axis (x, y, z).
Mat4f mat4f_rotation(float radians, float x, float y, float z);

using Colour = std::array<float, 4>;
// A colour given as bytes, each channel the byte / 255.
constexpr Colour rgba(int r, int g, int b, int a) {
    return {float(r) / 255.0f, float(g) / 255.0f, float(b) / 255.0f, float(a) / 255.0f};
}
inline constexpr Colour axis_red = rgba(255, 45, 70, 255);
inline constexpr Colour axis_green = rgba(28, 170, 2, 255);
inline constexpr Colour axis_blue = rgba(0, 137, 255, 255);
inline constexpr Colour white = rgba(255, 255, 255, 255);
inline constexpr Colour shadow = {0, 0, 0, 0.4f};
inline constexpr Colour light_yellow = rgba(255, 211, 112, 255);
inline constexpr Colour light_grey = rgba(120, 120, 120, 255);
inline constexpr Colour force_blue = rgba(115, 192, 254, 255);
inline constexpr Colour box_pink = rgba(226, 113, 194, 255);
inline constexpr Colour box_grey = {125.0f / 255.0f, 125.0f / 255.0f, 125.0f / 255.0f, 0.1f};

// The angle of point i of a 100-point closed circle: (i / 99) x pi x 2.
inline float circle_angle(int i) { return float(i) / 99.0f * pi_f * 2.0f; }

using Point = std::array<float, 3>;

// One shape under construction: its vertices, the shared line-vertex array
// and the stripe template (the unit plane).
struct Shape_Builder {
    Overlay_Context& ctx;
    std::vector<Overlay_Vertex>& lines;
    std::vector<Vec4f> stripe = generate_plane_vertices();
    std::vector<Overlay_Vertex> vertices;

    void solid(std::span<const Vec4f> source, uint32_t mask, const Mat4f& m = mat4f_identity) {
        append_data(source, vertices, mask, m);
    }
    // Three copies of one source, copy i with mask[i] and matrix m[i].
    void solid3(std::span<const Vec4f> source, const std::array<uint32_t, 3>& mask, const std::array<Mat4f, 3>& m) {
        for (size_t i = 0; i < 3; ++i) append_data(source, vertices, mask[i], m[i]);
    }
    // Appends the points of a polyline to the line-vertex array and draws it.
    void polyline(std::span<const Point> points, uint32_t mask, const Colour& colour);
    void segment(Point a, Point b, uint32_t mask, const Colour& colour) {
        const Point points[2] = {a, b};
        polyline(points, mask, colour);
    }
    // A polyline of `count` points, point i given by `at(i)`.
    template <class F>
    void polyline_of(int count, uint32_t mask, const Colour& colour, F at) {
        const size_t first = lines.size();
        for (int i = 0; i < count; ++i) {
            const Point p = at(i);
            lines.push_back({p[0], p[1], p[2], 0});
        }
        draw_from(first, mask, colour);
    }
    void draw_from(size_t first, uint32_t mask, const Colour& colour);
    // The x, y and z axis lines from the origin, each in its axis colour
    // with mask coloured[i], then in white with mask highlighted[i].
    void axis_lines(const std::array<uint32_t, 3>& coloured, const std::array<uint32_t, 3>& highlighted);
    void place(size_t id) { place_vertex_data(ctx, vertices, id); }
};

void generate_scale_manip_vertices(Overlay_Context& ctx, std::vector<Overlay_Vertex>& lines);
void generate_point_light_manip_vertices(Overlay_Context& ctx, std::vector<Overlay_Vertex>& lines);
void generate_dir_light_manip_vertices(Overlay_Context& ctx, std::vector<Overlay_Vertex>& lines);
void generate_ambient_light_manip_vertices(Overlay_Context& ctx, std::vector<Overlay_Vertex>& lines);
void generate_spot_light_manip_vertices(Overlay_Context& ctx, std::vector<Overlay_Vertex>& lines);
void generate_point_force_manip_vertices(Overlay_Context& ctx, std::vector<Overlay_Vertex>& lines);
void generate_line_force_manip_vertices(Overlay_Context& ctx, std::vector<Overlay_Vertex>& lines);
void generate_torus_force_manip_vertices(Overlay_Context& ctx, std::vector<Overlay_Vertex>& lines);
void generate_vector_force_manip_vertices(Overlay_Context& ctx, std::vector<Overlay_Vertex>& lines);
void generate_vector_force_line_vertices(Overlay_Context& ctx, std::vector<Overlay_Vertex>& lines);
void generate_bbox_vertices(Overlay_Context& ctx, std::vector<Overlay_Vertex>& lines);
void generate_shape_vertices(Overlay_Context& ctx, std::vector<Overlay_Vertex>& lines);

inline constexpr std::array<Point, 3> unit_axes = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

// The axis bar of the move and scale gizmos: the unit cube made a bar from the
// origin to 0.66 along `axis`, 0.012 thick.
Mat4f construct_gizmo_axis_matrices(const Point& axis);
// The bars of the x, y and z axes.
std::array<Mat4f, 3> axis_bar_matrices();
// The three placements of a plane handle (scale 0.5): in the YZ, XZ and XY
// planes.
std::array<Mat4f, 3> corner_placements();

}  // namespace overlay::shapes
