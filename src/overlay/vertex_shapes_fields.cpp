// The field-view box and arrow glyph, the bounding box and the primitive
// shape outlines (shapes 38, 39, 26 and 27).

#include "overlay/shape_builder.hpp"

namespace overlay::shapes {

namespace {

// The twelve edges of the cube with corners at +-1: the bottom square, the
// top square, then the vertical edges.
struct Edge {
    Point a, b;
};
constexpr std::array<std::array<float, 2>, 4> square = {{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}};

std::array<Edge, 12> cube_edges() {
    std::array<Edge, 12> edges{};
    for (int face = 0; face < 2; ++face) {
        const float z = face == 0 ? -1.0f : 1.0f;
        for (int i = 0; i < 4; ++i) {
            const auto& p = square[size_t(i)];
            const auto& q = square[size_t((i + 1) % 4)];
            edges[size_t(face * 4 + i)] = {{p[0], p[1], z}, {q[0], q[1], z}};
        }
    }
    for (int i = 0; i < 4; ++i) {
        const auto& p = square[size_t(i)];
        edges[size_t(8 + i)] = {{p[0], p[1], -1}, {p[0], p[1], 1}};
    }
    return edges;
}

Point mix(const Point& a, const Point& b, float wa, float wb) {
    return {wa * a[0] + wb * b[0], wa * a[1] + wb * b[1], wa * a[2] + wb * b[2]};
}

// A closed 41-point circle, point i at angle i x 2 pi / 40, placed by `at`.
template <class F>
void circle41(Shape_Builder& s, uint32_t mask, F at) {
    s.polyline_of(41, mask, force_blue, [&](int i) {
        const float t = float(i) * 6.2831855f / 40.0f;
        return at(std::cos(t), std::sin(t));
    });
}

}  // namespace

void generate_vector_force_manip_vertices(Overlay_Context& ctx, std::vector<Overlay_Vertex>& lines) {
    Shape_Builder s{ctx, lines};
    s.solid(generate_plane_vertices(), 0x10);  // the slice plane, both sides
    s.solid(generate_plane_flipped_vertices(), 0x10);
    // An edge lights up with the two axes it does not run along.
    for (const Edge& e : cube_edges()) {
        uint32_t mask = 0x304;                       // along z: highlighted by x and y
        if (e.a[0] != e.b[0]) mask = 0x604;          // along x: by y and z
        else if (e.a[1] != e.b[1]) mask = 0x504;     // along y: by x and z
        s.segment(e.a, e.b, mask, force_blue);
    }
    // Axis lines, shown while their handle is hovered, 0.001 off the others.
    s.segment({1, 0.001f, 0.001f}, {-1, 0.001f, 0.001f}, 0x24, force_blue);
    s.segment({0.001f, 1, 0.001f}, {0.001f, -1, 0.001f}, 0x44, force_blue);
    s.segment({0.001f, 0.001f, 1}, {0.001f, 0.001f, -1}, 0x84, force_blue);
    s.place(SHAPE_VECTOR_FORCE);
}

void generate_vector_force_line_vertices(Overlay_Context& ctx, std::vector<Overlay_Vertex>& lines) {
    Shape_Builder s{ctx, lines};
    s.segment({-1, 0, 0}, {1, 0, 0}, 0x4, force_blue);
    const Point head[3] = {{-0.4f, 0.3f, 0}, {-1, 0, 0}, {-0.4f, -0.3f, 0}};  // tip at -x
    s.polyline(head, 0x4, force_blue);
    s.place(SHAPE_VECTOR_FORCE_LINE);
}

void generate_bbox_vertices(Overlay_Context& ctx, std::vector<Overlay_Vertex>& lines) {
    Shape_Builder s{ctx, lines};
    // Each edge is solid near its corners and faint in the middle.
    auto add_line = [&](const Point& a, const Point& b) {
        const Point p1 = mix(a, b, 0.75f, 0.25f);
        const Point p2 = mix(a, b, 0.25f, 0.75f);
        s.segment(a, p1, 0, box_pink);
        s.segment(p1, p2, 0, box_grey);
        s.segment(p2, b, 0, box_pink);
    };
    for (const Edge& e : cube_edges()) add_line(e.a, e.b);
    s.place(SHAPE_BBOX);
}

void generate_shape_vertices(Overlay_Context& ctx, std::vector<Overlay_Vertex>& lines) {
    Shape_Builder s{ctx, lines};
    const std::vector<Vec4f> cube = generate_cube_vertices();
    s.solid(cube, 0x22);    // sphere, triangle cube
    s.solid(cube, 0x1002);  // sphere, second triangle cube
    circle41(s, 0x2, [](float c, float sn) { return Point{c, sn, 0}; });
    circle41(s, 0x2, [](float c, float sn) { return Point{0, sn, c}; });
    circle41(s, 0x2, [](float c, float sn) { return Point{sn, 0, c}; });
    for (float z : {-1.0f, 1.0f}) {
        const Point box[5] = {{-1, -1, z}, {1, -1, z}, {1, 1, z}, {-1, 1, z}, {-1, -1, z}};
        s.polyline(box, 0x4, force_blue);
    }
    const std::array<std::array<float, 2>, 4> vertical = {{{-1, -1}, {-1, 1}, {1, 1}, {1, -1}}};
    for (const auto& p : vertical) s.segment({p[0], p[1], -1}, {p[0], p[1], 1}, 0x4, force_blue);
    for (uint32_t mask : {0x40u, 0x800u}) {  // cylinder, tube: top and bottom circles
        circle41(s, mask, [](float c, float sn) { return Point{c, sn, 1}; });
        circle41(s, mask, [](float c, float sn) { return Point{c, sn, -1}; });
    }
    circle41(s, 0x80, [](float c, float sn) { return Point{c, sn, 0}; });  // torus ring
    for (uint32_t m = 1; m <= 4; ++m)  // its cross-sections, numbered for the program
        circle41(s, 0x80 + 0x100 * m, [](float c, float sn) { return Point{c, 0, sn}; });
    // The spiral, straight in the data: x is the parameter along it.
    s.polyline_of(333, 0x2000, force_blue, [](int i) { return Point{float(i) / 332.0f, 0, 0}; });
    s.place(SHAPE_SHAPES);
}

}  // namespace overlay::shapes
