// The scale gizmo and the light and force gizmos (shapes 30 to 37). Mask bits
// above the two colour bits belong to the program that draws each shape.

#include "overlay/shape_builder.hpp"

namespace overlay::shapes {

namespace {

// A closed 100-point circle in one of the planes, points placed by `at`.
template <class F>
void circle(Shape_Builder& s, uint32_t mask, const Colour& colour, F at) {
    s.polyline_of(100, mask, colour, [&](int i) {
        const float t = circle_angle(i);
        return at(std::cos(t), std::sin(t));
    });
}

void circle_xy(Shape_Builder& s, float r, float z, uint32_t mask, const Colour& colour) {
    circle(s, mask, colour, [&](float c, float sn) { return Point{r * c, r * sn, z}; });
}

// The rings in the XY, XZ and YZ planes, radius 1.
void three_rings(Shape_Builder& s, uint32_t mask, const Colour& colour) {
    circle(s, mask, colour, [](float c, float sn) { return Point{c, sn, 0}; });
    circle(s, mask, colour, [](float c, float sn) { return Point{c, 0, sn}; });
    circle(s, mask, colour, [](float c, float sn) { return Point{0, c, sn}; });
}

}  // namespace

void generate_scale_manip_vertices(Overlay_Context& ctx, std::vector<Overlay_Vertex>& lines) {
    Shape_Builder s{ctx, lines};
    const std::vector<Vec4f> cube = generate_cube_vertices();
    const Corner_Vertices corner = generate_corner_vertices();
    const std::array<Mat4f, 3> handle = corner_placements();
    std::array<Mat4f, 3> end_cube{};
    for (int i = 0; i < 3; ++i) {
        const Point& a = unit_axes[i];
        end_cube[i] = mat4f_mul(mat4f_translation(a[0], a[1], a[2]), mat4f_scale(0.07f, 0.07f, 0.07f));
    }
    // Resting end cubes, then the white ones of a hovered axis or centre.
    s.solid3(cube, {0x38034, 0x3802D, 0x3801E}, end_cube);
    s.solid3(cube, {0x80000B, 0x800013, 0x800023}, end_cube);
    // Bars stretched by the drag, shown while it moves.
    s.solid3(cube, {0x2780, 0x2781, 0x2782}, axis_bar_matrices());
    s.solid(cube, 0x11F803F, mat4f_scale(0.13f, 0.13f, 0.13f));  // centre cube
    const std::vector<Vec4f> plane = generate_plane_vertices();
    const uint32_t strip_mask[3] = {0x200480, 0x200501, 0x200602};
    for (int i = 0; i < 3; ++i) s.solid(plane, strip_mask[i]);
    s.solid3(corner.inner_bracket, {0x40000, 0x80001, 0x100002}, handle);
    s.solid3(corner.outer_bracket, {0x8003, 0x10003, 0x20003}, handle);
    s.solid3(corner.inner_fill, {0x44000, 0x84001, 0x104002}, handle);
    s.solid3(corner.outer_fill, {0xC000, 0x14001, 0x24002}, handle);

    // Each axis line carries its end cube's mask plus the line bit.
    s.axis_lines({0x438034, 0x43802D, 0x43801E}, {0xC00008, 0xC00011, 0xC00022});
    s.place(SHAPE_SCALE);
}

void generate_point_light_manip_vertices(Overlay_Context& ctx, std::vector<Overlay_Vertex>& lines) {
    Shape_Builder s{ctx, lines};
    three_rings(s, 0x4, light_yellow);
    circle_xy(s, 1, 0, 0xC, light_yellow);  // rebuilt facing the camera
    s.segment({0, 0, 0}, {1, 0, 0}, 0x14, light_grey);  // becomes the drop to the ground
    s.segment({0.24f, 0.24f, 0}, {-0.24f, -0.24f, 0}, 0x24, light_grey);  // ground cross
    s.segment({-0.24f, 0.24f, 0}, {0.24f, -0.24f, 0}, 0x24, light_grey);
    s.place(SHAPE_POINT_LIGHT);
}

namespace {

// Directional and spot light: a ring of radius 0.8, four lines from it (or
// to it) and the light-to-target line the program places.
void light_with_rays(Overlay_Context& ctx, std::vector<Overlay_Vertex>& lines, bool spot, size_t id) {
    Shape_Builder s{ctx, lines};
    circle_xy(s, 0.8f, spot ? -3.0f : 0.0f, 0x4, light_yellow);
    for (int k = 0; k < 4; ++k) {
        const float a = float(k) * pi_f * 0.5f;
        const float x = 0.8f * std::cos(a), y = 0.8f * std::sin(a);
        if (spot)
            s.segment({0, 0, 0}, {x, y, -3}, 0x4, light_yellow);
        else
            s.segment({x, y, 0}, {x, y, -3}, 0x4, light_yellow);
    }
    s.segment({0, 0, 0}, {1, 0, 0}, 0xC, light_yellow);
    s.place(id);
}

}  // namespace

void generate_dir_light_manip_vertices(Overlay_Context& ctx, std::vector<Overlay_Vertex>& lines) {
    light_with_rays(ctx, lines, false, SHAPE_DIR_LIGHT);
}

void generate_spot_light_manip_vertices(Overlay_Context& ctx, std::vector<Overlay_Vertex>& lines) {
    light_with_rays(ctx, lines, true, SHAPE_SPOT_LIGHT);
}

void generate_ambient_light_manip_vertices(Overlay_Context& ctx, std::vector<Overlay_Vertex>& lines) {
    Shape_Builder s{ctx, lines};
    s.solid(generate_cube_vertices(), 0x4);  // sphere proxy
    circle_xy(s, 1, 0, 0, light_yellow);
    // Two open half rings over +z make the dome.
    auto half = [](int i) { return float(i) / 99.0f * pi_f; };
    s.polyline_of(100, 0, light_yellow, [&](int i) { return Point{std::cos(half(i)), 0, std::sin(half(i))}; });
    s.polyline_of(100, 0, light_yellow, [&](int i) { return Point{0, std::cos(half(i)), std::sin(half(i))}; });
    s.place(SHAPE_AMBIENT_LIGHT);
}

void generate_point_force_manip_vertices(Overlay_Context& ctx, std::vector<Overlay_Vertex>& lines) {
    Shape_Builder s{ctx, lines};
    s.solid(generate_cube_vertices(), 0x8);
    three_rings(s, 0x4, force_blue);
    s.place(SHAPE_POINT_FORCE);
}

void generate_line_force_manip_vertices(Overlay_Context& ctx, std::vector<Overlay_Vertex>& lines) {
    Shape_Builder s{ctx, lines};
    const std::vector<Vec4f> head = generate_arrow_head_vertices();
    s.solid(generate_cube_vertices(), 0x8);
    s.solid(head, 0x80);   // push arrow head
    s.solid(head, 0x200);  // twist arrow head
    circle_xy(s, 1, 0, 0x14, force_blue);  // moved to the start of the line
    circle_xy(s, 1, 0, 0x24, force_blue);  // moved to its end
    s.segment({0, 0, 1}, {0, 0, 0}, 0x44, force_blue);   // push arrow shaft
    s.segment({0, 0, 1}, {0, 0, -1}, 0x404, force_blue);  // axis
    // The twist arc: 0.83 of a turn of radius 0.7, open.
    s.polyline_of(100, 0x104, force_blue, [](int i) {
        const float a = circle_angle(i) * 0.83f + 0.53407073f + pi_f;
        return Point{0.7f * std::cos(a), 0.7f * std::sin(a), 0};
    });
    s.place(SHAPE_LINE_FORCE);
}

void generate_torus_force_manip_vertices(Overlay_Context& ctx, std::vector<Overlay_Vertex>& lines) {
    Shape_Builder s{ctx, lines};
    const std::vector<Vec4f> head = generate_arrow_head_vertices();
    s.solid(generate_cube_vertices(), 0x8);
    // Copy numbers k (bits 6-7) and n (bits 12-13) let the program place
    // each copy around the torus.
    for (uint32_t k = 0; k < 4; ++k) s.solid(head, 0x20 + 0x40 * k);  // twist heads
    const Mat4f repel = mat4f_mul(mat4f_translation(0, -1, 0), mat4f_rotation(pi_f / 2, 1, 0, 0));
    for (uint32_t k = 0; k < 4; ++k)
        for (uint32_t n = 0; n < 4; ++n) s.solid(head, 0x200 + 0x40 * k + 0x1000 * n, repel);
    s.solid(head, 0x800);  // push head
    circle_xy(s, 1, 0, 0x4, force_blue);
    for (uint32_t k = 0; k < 4; ++k) circle_xy(s, 0.7f, 0, 0x14 + 0x40 * k, force_blue);
    const std::array<Point, 4> repel_from = {{{0, 0.5f, 0}, {0, -0.5f, 0}, {0.5f, 0, 0}, {-0.5f, 0, 0}}};
    for (uint32_t k = 0; k < 4; ++k)
        for (const Point& from : repel_from) s.segment(from, {0, 0, 0}, 0x104 + 0x40 * k, force_blue);
    circle_xy(s, 1, 0, 0x404, force_blue);  // push ring
    s.place(SHAPE_TORUS_FORCE);
}

}  // namespace overlay::shapes
