/*
 * Turns small tables and formulas into the vertex data of every gizmo shape and into the helpers
 * other shape builders use. Each shape collects its vertices in a local list, solid parts through
 * append_data and polylines through append_data_line, and reaches the context only when
 * place_vertex_data copies that list and records its range. Polylines are split: their points go
 * to one array shared by all shapes, while the shape receives stripes that refer to those points
 * by index. That array must therefore stay the same, and keep its order, through a whole build.
 * generate_vertex_shapes runs the build from empty arrays and returns the points.
 */
#include "overlay/vertex_shapes.hpp"

#include "overlay/shape_builder.hpp"
#include "overlay/unit_geometry.hpp"

#include <bit>
#include <cmath>

namespace overlay {

using namespace shapes;

namespace {

template <size_t N>
std::vector<Vec4f> to_f32(const std::array<Vertex, N>& table) {
    std::vector<Vec4f> out;
    out.reserve(N);
    for (const Vertex& v : table) out.push_back({float(v[0]), float(v[1]), float(v[2]), float(v[3])});
    return out;
}

// The angle of point k of a 16-segment circle.
float segment_angle(int k) { return float(k) * 6.2831855f * 0.0625f; }

// k may lie outside 0 to 15, since the angle simply wraps: callers use k = -1 and k = 17 for
// neighbouring segments. k = 16 meets k = 0 only up to float rounding.
Point rim(float radius, int k, float z) {
    const float a = segment_angle(k);
    return {radius * std::cos(a), radius * std::sin(a), z};
}

Vec4f v4(const Point& p) { return {p[0], p[1], p[2], 1}; }

}  // namespace

// Channels must lie in 0 to 1, as a larger value would spill into the next channel's byte.
// Truncation shows on in-between values: an alpha of 0.1 gives 25.5 and is stored as 25.
uint32_t pack_colour(const std::array<float, 4>& colour) {
    uint32_t packed = 0;
    for (int i = 0; i < 4; ++i) packed |= uint32_t(colour[i] * 255.0f) << (8 * i);
    return packed;
}

void append_data(std::span<const Vec4f> source, std::vector<Overlay_Vertex>& destination, uint32_t mask,
                 const Mat4f& m) {
    for (const Vec4f& v : source) {
        std::array<float, 4> p{};
        // Column-major product: m[0..3] is the image of x, and m[12..15] is the translation, which
        // counts in full because the source w is 1.
        for (int r = 0; r < 4; ++r) p[r] = m[r] * v[0] + m[4 + r] * v[1] + m[8 + r] * v[2] + m[12 + r] * v[3];
        if (p[3] != 0 && !std::isnan(p[3]))
            for (int r = 0; r < 3; ++r) p[r] /= p[3];
        destination.push_back({p[0], p[1], p[2], mask});
    }
}

// `first` must be where the newest polyline starts. The loop runs to the end of `lines`, so a
// smaller value would transform and recolour older points again and join them to this polyline.
// With n new points it appends n - 1 stripes; with none it does nothing.
void append_data_line(std::span<const Vec4f> stripe_template, std::vector<Overlay_Vertex>& destination,
                      std::vector<Overlay_Vertex>& lines, size_t first, uint32_t mask,
                      const std::array<float, 4>& colour, const Mat4f& m) {
    const uint32_t packed = pack_colour(colour);
    for (size_t i = first; i < lines.size(); ++i) {
        const Overlay_Vertex& q = lines[i];
        std::array<float, 4> p{};
        for (int r = 0; r < 4; ++r) p[r] = m[r] * q.x + m[4 + r] * q.y + m[8 + r] * q.z + m[12 + r];
        if (p[3] != 0 && !std::isnan(p[3]))
            for (int r = 0; r < 3; ++r) p[r] /= p[3];
        lines[i] = {p[0], p[1], p[2], packed};
        // The last point is stored but starts no stripe, because a stripe spans point i and point
        // i + 1.
        if (i + 1 == lines.size()) break;
        // The index counts from the start of the shared array, not of this polyline. It travels as
        // raw bits in a float, so z must be copied unchanged and never transformed or used in
        // arithmetic.
        const float index = std::bit_cast<float>(uint32_t(i));
        for (const Vec4f& t : stripe_template) destination.push_back({t[0], t[1], index, mask});
    }
}

// The offset is read before the insert, so offset and count delimit exactly this shape, in
// vertices. `source` must not point into ctx.vertices, which may reallocate during the insert.
// Placing an id again redirects it to the new range and leaves the old vertices in the array.
void place_vertex_data(Overlay_Context& ctx, std::span<const Overlay_Vertex> source, size_t id) {
    Vertex_Shape& shape = ctx.shapes[id];
    shape.offset = int64_t(ctx.vertices.size());
    ctx.vertices.insert(ctx.vertices.end(), source.begin(), source.end());
    shape.count = int64_t(ctx.vertices.size()) - shape.offset;
}

std::vector<Vec4f> generate_plane_vertices() { return to_f32(unit_plane_vertices); }
std::vector<Vec4f> generate_plane_flipped_vertices() { return to_f32(unit_plane_flipped_vertices); }
std::vector<Vec4f> generate_cube_vertices() { return to_f32(unit_cube_vertices); }

std::vector<Vec4f> generate_arrow_head_vertices() {
    std::vector<Vec4f> out;
    out.reserve(90);
    const float radius = 0.072f;
    // Side triangles come first, as apex, rim k, rim k + 1, which is counter-clockwise from
    // outside. The arrow glyph's normals rely on this order and on these being the first 48
    // vertices.
    for (int k = 0; k < 16; ++k) {
        out.push_back({0, 0, 0.24f, 1});
        out.push_back(v4(rim(radius, k, 0)));
        out.push_back(v4(rim(radius, k + 1, 0)));
    }
    // A fan from rim point 0 closes the 16-sided base with 14 triangles. The rim points are taken
    // in descending order so that the base faces -z.
    for (int k = 0; k < 14; ++k) {
        out.push_back({radius, 0, 0, 1});
        out.push_back(v4(rim(radius, k + 2, 0)));
        out.push_back(v4(rim(radius, k + 1, 0)));
    }
    return out;
}

Corner_Vertices generate_corner_vertices() {
    // A bar is the unit cube mapped to centre + u ex + v ey + w ez: a box of
    // square cross-section 0.0182, computed in f64 and stored as f32.
    struct Bar {
        // ex and ey are half extents, because the cube's coordinates run from -1 to 1. Together
        // with +z they must form a right-handed set, or the cube's triangles would turn inside
        // out.
        std::array<double, 3> centre, ex, ey;
        std::array<double, 3> at(double u, double v, double w) const {
            std::array<double, 3> p{};
            for (int i = 0; i < 3; ++i) p[i] = centre[i] + u * ex[i] + v * ey[i];
            p[2] += w * 0.0091;
            return p;
        }
    };
    const double c = 0.7071067811865476;  // cos 45 degrees
    const double half = 0.0091;
    // bar_a covers x 0.9618 to 0.98 and y 0.5 to 0.98, and bar_b is its mirror image across x = y.
    // The two overlap in the square at the corner.
    const Bar bar_a{{0.9709, 0.74, 0}, {half, 0, 0}, {0, 0.24, 0}};
    const Bar bar_b{{0.74, 0.9709, 0}, {0.24, 0, 0}, {0, half, 0}};
    const Bar inner_diagonal{{0.789706, 0.801194, 0}, {0.24 * c, -0.24 * c, 0}, {half * c, half * c, 0}};
    // This is 0.24 times the square root of 2, so outer_half * c is 0.24 and the centre line runs
    // from (0.5, 0.9709) to (0.98, 0.4909). The inner diagonal, 0.24 in half length, runs from
    // (0.62, 0.9709) to about (0.959, 0.631), nearer the corner.
    const double outer_half = 0.33941125496954283;
    const Bar outer_diagonal{{0.74, 0.7309, 0}, {outer_half * c, -outer_half * c, 0}, {half * c, half * c, 0}};

    auto vertex = [](const std::array<double, 3>& p) { return Vec4f{float(p[0]), float(p[1]), float(p[2]), 1}; };
    auto append_bar = [&](std::vector<Vec4f>& list, const Bar& bar) {
        for (const Vertex& u : unit_cube_vertices) list.push_back(vertex(bar.at(u[0], u[1], u[2])));
    };
    auto fill = [&](const Bar& diagonal) {
        // The triangle joins the bracket's corner to the two ends of the diagonal's edge nearest
        // the origin. With w = 0 it lies in the middle of the bars' thickness, and the second,
        // reversed triple makes it face both ways.
        const Vec4f p = vertex(bar_a.at(-1, 1, 0));
        const Vec4f q1 = vertex(diagonal.at(-1, -1, 0));
        const Vec4f q2 = vertex(diagonal.at(1, -1, 0));
        return std::vector<Vec4f>{p, q1, q2, q2, q1, p};
    };
    Corner_Vertices out;
    // Both brackets share the two straight bars and differ only in the diagonal, giving 3 x 36 =
    // 108 vertices each.
    for (auto* list : {&out.inner_bracket, &out.outer_bracket}) {
        append_bar(*list, bar_a);
        append_bar(*list, bar_b);
    }
    append_bar(out.inner_bracket, inner_diagonal);
    append_bar(out.outer_bracket, outer_diagonal);
    out.inner_fill = fill(inner_diagonal);
    out.outer_fill = fill(outer_diagonal);
    return out;
}

namespace shapes {

// The result applies b first and then a, so a translation times a rotation turns the shape about
// the origin before moving it.
Mat4f mat4f_mul(const Mat4f& a, const Mat4f& b) {
    Mat4f m{};
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            float sum = 0;
            for (int k = 0; k < 4; ++k) sum += a[k * 4 + r] * b[c * 4 + k];
            m[c * 4 + r] = sum;
        }
    return m;
}

Mat4f mat4f_translation(float x, float y, float z) {
    Mat4f m = mat4f_identity;
    m[12] = x, m[13] = y, m[14] = z;
    return m;
}

Mat4f mat4f_scale(float x, float y, float z) {
    Mat4f m = mat4f_identity;
    m[0] = x, m[5] = y, m[10] = z;
    return m;
}

// The axis must have unit length, otherwise the result also scales and shears. As a check of the
// sign, a quarter turn about y sends +z to +x, since m[8] becomes s * y = 1.
Mat4f mat4f_rotation(float radians, float x, float y, float z) {
    const float c = std::cos(radians), s = std::sin(radians), t = 1 - c;
    Mat4f m = mat4f_identity;
    m[0] = t * x * x + c, m[1] = t * x * y + s * z, m[2] = t * x * z - s * y;
    m[4] = t * x * y - s * z, m[5] = t * y * y + c, m[6] = t * y * z + s * x;
    m[8] = t * x * z + s * y, m[9] = t * y * z - s * x, m[10] = t * z * z + c;
    return m;
}

// The points are already in place, so the identity leaves them as they are and the call only adds
// colour and stripes.
void Shape_Builder::draw_from(size_t first, uint32_t mask, const Colour& colour) {
    append_data_line(stripe, vertices, lines, first, mask, colour, mat4f_identity);
}

void Shape_Builder::axis_lines(const std::array<uint32_t, 3>& coloured, const std::array<uint32_t, 3>& highlighted) {
    const Colour colour[3] = {axis_red, axis_green, axis_blue};
    // Each axis is stored twice at the same position because the colour belongs to the points, not
    // to the stripes. Two colours therefore need two sets of points.
    for (size_t i = 0; i < 3; ++i) {
        segment({0, 0, 0}, unit_axes[i], coloured[i], colour[i]);
        segment({0, 0, 0}, unit_axes[i], highlighted[i], white);
    }
}

void Shape_Builder::polyline(std::span<const Point> points, uint32_t mask, const Colour& colour) {
    polyline_of(int(points.size()), mask, colour, [&](int i) { return points[size_t(i)]; });
}

// Meant for an axis whose components are 0 or 1. Along the axis, scale 0.33 and shift 0.33 take
// -1..1 to 0..0.66; across it, scale 0.006 without a shift gives -0.006..0.006.
Mat4f construct_gizmo_axis_matrices(const Point& axis) {
    Point s{}, t{};
    for (int i = 0; i < 3; ++i) {
        s[i] = 0.33f * axis[i] + 0.006f * (1 - axis[i]);
        t[i] = 0.33f * axis[i];
    }
    return mat4f_mul(mat4f_translation(t[0], t[1], t[2]), mat4f_scale(s[0], s[1], s[2]));
}

std::array<Mat4f, 3> axis_bar_matrices() {
    return {construct_gizmo_axis_matrices(unit_axes[0]), construct_gizmo_axis_matrices(unit_axes[1]),
            construct_gizmo_axis_matrices(unit_axes[2])};
}

// The two turns have opposite signs so that the handle stays in the positive quadrant of its
// plane. At half scale the bars' 0.5 to 0.98 becomes 0.25 to 0.49 along both axes.
std::array<Mat4f, 3> corner_placements() {
    const Mat4f half = mat4f_scale(0.5f, 0.5f, 0.5f);
    return {
        mat4f_mul(mat4f_rotation(-pi_f / 2, 0, 1, 0), half),  // YZ: local x -> z, z -> -x
        mat4f_mul(mat4f_rotation(pi_f / 2, 1, 0, 0), half),   // XZ: local y -> z, z -> -y
        half,                                                  // XY
    };
}

}  // namespace shapes

namespace {

// Shape 5: the solid arrow glyph of the field view, (position, normal) pairs
// along +z from -0.345 to 0.345; the head's pairs first, then the shaft's.
void generate_arrow_vertices_normals(Overlay_Context& ctx) {
    std::vector<Vec4f> head, shaft;
    const float lift = 0.105f;
    const std::vector<Vec4f> cone = generate_arrow_head_vertices();
    for (size_t i = 0; i < cone.size(); ++i) {
        const Vec4f& p = cone[i];
        head.push_back({p[0], p[1], p[2] + lift, 1});
        Vec4f n{0, 0, -1, 1};
        if (i < 48) {
            // Corner 0 is the apex, where the side normals meet, and it gets a zero normal.
            // Corners 1 and 2 lie at rim k and k + 1: i = 5 is triangle 1, corner 2, so angle 2.
            // The constants are 0.24 and 0.072 divided by the slant length, about 0.2506.
            const size_t corner = i % 3;
            if (corner == 0) {
                n = {0, 0, 0, 1};
            } else {
                const float a = segment_angle(int(i / 3 + corner - 1));
                n = {0.9578263f * std::cos(a), 0.9578263f * std::sin(a), 0.2873479f, 1};
            }
        }
        head.push_back(n);
    }

    using V = std::array<double, 3>;
    auto add = [](const Point& a, const Point& b) { return V{double(a[0]) + b[0], double(a[1]) + b[1], double(a[2]) + b[2]}; };
    auto normalise = [](const V& v) {
        const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        return V{v[0] / l, v[1] / l, v[2] / l};
    };
    auto vsum = [](const V& a, const V& b) { return V{a[0] + b[0], a[1] + b[1], a[2] + b[2]}; };
    // top_z equals the head's lift, so the shaft ends at the cone's base, and the whole glyph is
    // centred on z = 0.
    const float radius = 0.03f, top_z = 0.105f, bottom_z = -0.345f;
    auto top = [&](int k) { return rim(radius, k, top_z); };
    auto bottom = [&](int k) { return rim(radius, k, bottom_z); };
    auto pair = [&](const Point& p, const V& n) {
        shaft.push_back(v4(p));
        shaft.push_back({float(n[0]), float(n[1]), float(n[2]), 1});
    };
    for (int k = 0; k < 16; ++k) {
        // The normal at each edge leans from the face's middle towards the
        // neighbouring face, so the shading is smooth around the shaft.
        const V u = normalise(add(top(k), top(k + 1)));
        const V n0 = normalise(vsum(u, normalise(add(top(k), bottom(k - 1)))));
        const V n1 = normalise(vsum(u, normalise(add(top(k + 1), bottom(k + 2)))));
        pair(top(k), n0);
        pair(bottom(k), n0);
        pair(top(k + 1), n1);
        pair(top(k + 1), n1);
        pair(bottom(k), n0);
        pair(bottom(k + 1), n1);
    }
    const V down{0, 0, -1};
    for (int k = 0; k < 14; ++k) {
        pair({radius, 0, bottom_z}, down);
        pair(bottom(k + 2), down);
        pair(bottom(k + 1), down);
    }

    std::vector<Overlay_Vertex> out;
    // Normals pass through append_data like positions, with w = 1, so a translation would shift
    // them too. The lift is therefore added to the positions beforehand and the identity is used
    // here. The two lists give 180 + 276 = 456 entries.
    append_data(head, out, 2, mat4f_identity);   // arrow head
    append_data(shaft, out, 4, mat4f_identity);  // arrow shaft
    place_vertex_data(ctx, out, SHAPE_ARROW_NORMALS);
}

// A cylinder of radius 0.06 from z = 0 down to z = -1 with a cap at -1.
std::vector<Vec4f> generate_arrow_light_shaft_vertices() {
    std::vector<Vec4f> out;
    out.reserve(138);
    auto a = [](int k) { return v4(rim(0.06f, k, 0)); };
    auto b = [](int k) { return v4(rim(0.06f, k, -1)); };
    for (int k = 0; k < 16; ++k) {
        for (const Vec4f& v : {a(k), b(k), a(k + 1), a(k + 1), b(k), b(k + 1)}) out.push_back(v);
    }
    for (int k = 0; k < 14; ++k) {
        for (const Vec4f& v : {Vec4f{0.06f, 0, -1, 1}, b(k + 2), b(k + 1)}) out.push_back(v);
    }
    return out;
}

// Shape 28: bits 0-1 colour, then the move program's hover, alpha, moving
// and line bits; bit 21 shows a part while the centre is hovered.
void generate_move_manip_vertices(Overlay_Context& ctx, std::vector<Overlay_Vertex>& lines) {
    Shape_Builder s{ctx, lines};
    const Corner_Vertices corner = generate_corner_vertices();
    const std::array<Mat4f, 3> place = corner_placements();
    const std::vector<Vec4f> head = generate_arrow_head_vertices();
    const std::vector<Vec4f> cube = generate_cube_vertices();
    // The cone points along +z, so it is turned onto its axis first and then moved out: base at
    // distance 1, apex at 1.24.
    const std::array<Mat4f, 3> head_at = {
        mat4f_mul(mat4f_translation(1, 0, 0), mat4f_rotation(pi_f / 2, 0, 1, 0)),
        mat4f_mul(mat4f_translation(0, 1, 0), mat4f_rotation(-pi_f / 2, 1, 0, 0)),
        mat4f_translation(0, 0, 1),
    };

    // In each triple the parts follow the order x, y, z, a plane counting as the axis normal to
    // it. The low two bits are then 0, 1, 2, or 3 in the outer brackets and the second set of
    // heads.
    s.solid3(corner.inner_bracket, {0x200, 0x401, 0x802}, place);
    s.solid3(corner.outer_bracket, {0x043, 0x083, 0x103}, place);
    s.solid3(cube, {0x3C000, 0x3C001, 0x3C002}, axis_bar_matrices());
    s.solid3(head, {0x1F4, 0x1ED, 0x1DE}, head_at);
    s.solid3(head, {0x20000B, 0x200013, 0x200023}, head_at);
    s.solid3(corner.inner_fill, {0x2200, 0x2401, 0x2802}, place);
    s.solid3(corner.outer_fill, {0x2040, 0x2081, 0x2102}, place);

    // The coloured lines use the masks of the first set of heads plus bit 20: 0x1F4 becomes
    // 0x1001F4.
    s.axis_lines({0x1001F4, 0x1001ED, 0x1001DE}, {0x300008, 0x300011, 0x300022});
    s.place(SHAPE_MOVE);
}

// Shape 29: three rings with their highlighted copies, a camera-facing
// outline, the sphere proxy and the parts of the drag display.
void generate_rotate_manip_vertices(Overlay_Context& ctx, std::vector<Overlay_Vertex>& lines) {
    Shape_Builder s{ctx, lines};
    const std::vector<Vec4f> shaft = generate_arrow_light_shaft_vertices();
    const std::vector<Vec4f> plane = generate_plane_vertices();
    const std::vector<Vec4f> flipped = generate_plane_flipped_vertices();
    // The unit plane lies at z = -1, so this lift brings the arc fill to z = 0. The axis line's
    // plane is left at -1.
    const Mat4f lift = mat4f_translation(0, 0, 1);
    s.solid(shaft, 0xDC00);   // arrow start
    s.solid(shaft, 0x15C00);  // arrow end
    s.solid(plane, 0x25C00);  // axis line
    s.solid(plane, 0x7C00, lift);  // arc fill, both sides
    s.solid(flipped, 0x7C00, lift);
    s.solid(generate_cube_vertices(), 0x1001FC);  // sphere proxy

    auto ring = [&](int plane_axes, uint32_t mask, const Colour& colour) {
        // Points 0 and 99 coincide up to rounding, which closes the ring with 99 stripes, or 594
        // vertices.
        s.polyline_of(100, mask, colour, [plane_axes](int n) -> Point {
            const float a = circle_angle(n);
            const float c = std::cos(a), sn = std::sin(a);
            if (plane_axes == 0) return {c, sn, 0};  // xy
            if (plane_axes == 1) return {c, 0, sn};  // xz
            return {0, c, sn};                       // yz
        });
    };
    ring(0, 0xC01FC, shadow);
    ring(0, 0x4101C, axis_blue);
    ring(0, 0x40020, white);
    ring(1, 0x24082D, axis_green);
    ring(1, 0x240011, white);
    ring(2, 0x440436, axis_red);
    ring(2, 0x44000A, white);
    s.place(SHAPE_ROTATE);
}

}  // namespace

std::vector<Overlay_Vertex> generate_vertex_shapes(Overlay_Context& ctx) {
    // Clearing first makes shape offsets start at 0 again, so a repeated build replaces the old
    // data instead of adding to it.
    ctx.vertices.clear();
    std::vector<Overlay_Vertex> lines;
    // These are the exact totals: 3,836 points in 143 polylines give 3,693 stripes of 6 vertices,
    // and the solid parts add 5,484, making 27,642. They only reserve space, so a changed shape
    // still builds correctly but may reallocate.
    lines.reserve(3836);
    ctx.vertices.reserve(27642);

    place_vertex_data(ctx, [] {
        std::vector<Overlay_Vertex> plane;
        // Here w keeps the bits of the float 1.0, not a part mask as in the shapes that go through
        // append_data.
        for (const Vec4f& v : generate_plane_vertices()) plane.push_back({v[0], v[1], v[2], std::bit_cast<uint32_t>(v[3])});
        return plane;
    }(), SHAPE_PLANE);
    generate_arrow_vertices_normals(ctx);
    generate_move_manip_vertices(ctx, lines);
    generate_rotate_manip_vertices(ctx, lines);
    generate_scale_manip_vertices(ctx, lines);
    generate_point_light_manip_vertices(ctx, lines);
    generate_dir_light_manip_vertices(ctx, lines);
    generate_ambient_light_manip_vertices(ctx, lines);
    generate_spot_light_manip_vertices(ctx, lines);
    generate_point_force_manip_vertices(ctx, lines);
    generate_line_force_manip_vertices(ctx, lines);
    generate_torus_force_manip_vertices(ctx, lines);
    generate_vector_force_manip_vertices(ctx, lines);
    generate_vector_force_line_vertices(ctx, lines);
    generate_bbox_vertices(ctx, lines);
    generate_shape_vertices(ctx, lines);
    return lines;
}

}  // namespace overlay
