// The gizmo geometry as the overlay programs read it: the shape table, the
// line vertices the stripes index, colours, masks and determinism.

#include "overlay/vertex_shapes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>

namespace {

using overlay::Overlay_Context;
using overlay::Overlay_Vertex;

struct Built {
    Overlay_Context ctx;
    std::vector<Overlay_Vertex> lines;
    Built() { lines = overlay::generate_vertex_shapes(ctx); }
    std::span<const Overlay_Vertex> shape(size_t id) const {
        const auto& s = ctx.shapes[id];
        return std::span(ctx.vertices).subspan(size_t(s.offset), size_t(s.count));
    }
};

const Built& built() {
    static const Built b;
    return b;
}

uint32_t stripe_index(const Overlay_Vertex& v) { return std::bit_cast<uint32_t>(v.z); }

std::array<uint8_t, 4> bytes(uint32_t packed) {
    return {uint8_t(packed), uint8_t(packed >> 8), uint8_t(packed >> 16), uint8_t(packed >> 24)};
}

constexpr uint32_t one_f = 0x3F800000;  // the bits of 1.0f

// Masks whose shapes draw polylines: the stripe vertices of a shape are the
// ones whose mask holds the program's line bit.
bool is_stripe(size_t shape, uint32_t mask) {
    switch (shape) {
        case 28: return mask & (1u << 20);
        case 29: return mask & (1u << 18);
        case 30: return mask & (1u << 22);
        case 31: case 32: case 34: case 35: case 36: case 37: case 38: case 39: return mask & 0x4;
        case 33: return mask == 0;
        case 26: return true;
        case 27: return (mask & 0x22) != 0x22 && (mask & 0x1002) != 0x1002;
        default: return false;
    }
}

TEST(Vertex_Shapes, ShapeTableOffsetsAndCounts) {
    const Built& b = built();
    const std::map<size_t, overlay::Vertex_Shape> expected = {
        {22, {0, 6}},         {5, {6, 456}},        {28, {462, 1368}},    {29, {1830, 4488}},
        {30, {6318, 1098}},   {31, {7416, 2394}},   {32, {9810, 624}},    {33, {10434, 1818}},
        {34, {12252, 624}},   {35, {12876, 1818}},  {36, {14694, 2010}},  {37, {16704, 5586}},
        {38, {22290, 102}},   {39, {22392, 18}},    {26, {22410, 216}},   {27, {22626, 5016}},
    };
    int64_t sum = 0;
    for (size_t id = 0; id < overlay::shape_count; ++id) {
        const auto it = expected.find(id);
        const overlay::Vertex_Shape want = it == expected.end() ? overlay::Vertex_Shape{} : it->second;
        EXPECT_EQ(b.ctx.shapes[id], want) << "shape " << id;
        sum += b.ctx.shapes[id].count;
    }
    EXPECT_EQ(sum, 27642);
    EXPECT_EQ(b.ctx.vertices.size(), 27642u);
    EXPECT_EQ(b.lines.size(), 3836u);
}

TEST(Vertex_Shapes, SecondBuildGivesIdenticalBytes) {
    const Built& first = built();
    Overlay_Context ctx;
    ctx.vertices.assign(5, Overlay_Vertex{9, 9, 9, 9});  // replaced, not appended to
    const std::vector<Overlay_Vertex> lines = overlay::generate_vertex_shapes(ctx);
    ASSERT_EQ(ctx.vertices.size(), first.ctx.vertices.size());
    ASSERT_EQ(lines.size(), first.lines.size());
    EXPECT_EQ(std::memcmp(ctx.vertices.data(), first.ctx.vertices.data(), ctx.vertices.size() * 16), 0);
    EXPECT_EQ(std::memcmp(lines.data(), first.lines.data(), lines.size() * 16), 0);
    EXPECT_EQ(ctx.shapes, first.ctx.shapes);
}

TEST(Vertex_Shapes, OnlyTheUnitPlaneCarriesOneAsItsW) {
    const Built& b = built();
    const auto plane = b.shape(22);
    for (const auto& v : plane) EXPECT_EQ(v.w, one_f);
    EXPECT_EQ(plane[0], (Overlay_Vertex{-1, 1, -1, one_f}));
    for (size_t i = 6; i < b.ctx.vertices.size(); ++i) ASSERT_NE(b.ctx.vertices[i].w, one_f) << "vertex " << i;
}

TEST(Vertex_Shapes, StripesIndexConsecutivePointsOfEachPolyline) {
    const Built& b = built();
    // Every stripe is six vertices with one index; a polyline's stripes hold
    // consecutive indices, and its last point starts none.
    std::vector<int> starts(b.lines.size(), 0);
    for (size_t id : {28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 26, 27}) {
        const auto shape = b.shape(id);
        for (size_t i = 0; i < shape.size(); ++i) {
            if (!is_stripe(id, shape[i].w)) continue;
            ASSERT_LE(i + 6, shape.size());
            for (size_t k = 0; k < 6; ++k) {
                ASSERT_EQ(stripe_index(shape[i + k]), stripe_index(shape[i])) << "shape " << id;
                EXPECT_EQ(shape[i + k].x, b.shape(22)[k].x);
                EXPECT_EQ(shape[i + k].y, b.shape(22)[k].y);
            }
            ++starts[stripe_index(shape[i])];
            i += 5;
        }
    }
    // Every point starts exactly one stripe except the last of each polyline:
    // 3,836 points in 143 polylines.
    int total = 0;
    for (int s : starts) {
        EXPECT_LE(s, 1);
        total += s;
    }
    EXPECT_EQ(3836 - total, 143);
    // The move gizmo's stripes start its polylines 0, 2, ... 10; the rotate
    // gizmo's stay within 12 to 710 and never join two rings.
    std::vector<uint32_t> move;
    for (const auto& v : b.shape(28))
        if (is_stripe(28, v.w)) move.push_back(stripe_index(v));
    move.erase(std::unique(move.begin(), move.end()), move.end());
    EXPECT_EQ(move, (std::vector<uint32_t>{0, 2, 4, 6, 8, 10}));
    for (const auto& v : b.shape(29)) {
        if (!is_stripe(29, v.w)) continue;
        const uint32_t i = stripe_index(v);
        EXPECT_GE(i, 12u);
        EXPECT_LE(i, 710u);
        EXPECT_NE((i - 12) % 100, 99u) << "a stripe joins two rings at " << i;
    }
}

TEST(Vertex_Shapes, LineVertexPositionsAndColours) {
    const auto& lines = built().lines;
    // The move gizmo's axis polylines, each in its colour then in white.
    const std::array<std::array<float, 3>, 3> axes = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    const std::array<std::array<uint8_t, 4>, 3> colour = {{{255, 45, 70, 255}, {28, 170, 2, 255}, {0, 137, 255, 255}}};
    for (size_t a = 0; a < 3; ++a)
        for (size_t copy = 0; copy < 2; ++copy) {
            const size_t i = 4 * a + 2 * copy;
            EXPECT_EQ(lines[i].x, 0);
            EXPECT_EQ(lines[i].y, 0);
            EXPECT_EQ(lines[i].z, 0);
            EXPECT_EQ(lines[i + 1].x, axes[a][0]);
            EXPECT_EQ(lines[i + 1].y, axes[a][1]);
            EXPECT_EQ(lines[i + 1].z, axes[a][2]);
            const std::array<uint8_t, 4> want = copy == 0 ? colour[a] : std::array<uint8_t, 4>{255, 255, 255, 255};
            EXPECT_EQ(bytes(lines[i].w), want);
            EXPECT_EQ(bytes(lines[i + 1].w), want);
        }
    // The second point of the first rotate ring, in the shadow colour.
    EXPECT_NEAR(lines[13].x, 0.997987, 1e-6);
    EXPECT_NEAR(lines[13].y, 0.063424, 1e-6);
    EXPECT_EQ(lines[13].z, 0);
    EXPECT_EQ(bytes(lines[13].w), (std::array<uint8_t, 4>{0, 0, 0, 102}));
    // Colours by line-vertex range: scale axis lines start at 712, the point
    // light's grey lines, force blue from the point force on, the torus
    // force's push ring ends at 2885.
    EXPECT_EQ(bytes(lines[712].w), colour[0]);
    EXPECT_EQ(bytes(lines[1124].w), (std::array<uint8_t, 4>{120, 120, 120, 255}));
    EXPECT_EQ(bytes(lines[1129].w), (std::array<uint8_t, 4>{120, 120, 120, 255}));
    EXPECT_EQ(bytes(lines[1123].w), (std::array<uint8_t, 4>{255, 211, 112, 255}));
    EXPECT_EQ(bytes(lines[1650].w), (std::array<uint8_t, 4>{115, 192, 254, 255}));
    EXPECT_EQ(bytes(lines[2885].w), (std::array<uint8_t, 4>{115, 192, 254, 255}));
    EXPECT_NEAR(lines[2885].x, lines[2786].x, 1e-6);  // the push ring closes on its first point
    EXPECT_NEAR(lines[2885].y, lines[2786].y, 1e-6);
    // Bounding-box edges: pink quarter, faint grey half (alpha byte 25),
    // pink quarter; the first edge runs from (-1, -1, -1) to (1, -1, -1).
    const size_t box = 2921;
    for (size_t e = 0; e < 12; ++e) {
        EXPECT_EQ(bytes(lines[box + 6 * e].w), (std::array<uint8_t, 4>{226, 113, 194, 255}));
        EXPECT_EQ(bytes(lines[box + 6 * e + 2].w), (std::array<uint8_t, 4>{125, 125, 125, 25}));
        EXPECT_EQ(bytes(lines[box + 6 * e + 4].w), (std::array<uint8_t, 4>{226, 113, 194, 255}));
    }
    EXPECT_EQ(lines[box + 1].x, -0.5f);
    EXPECT_EQ(lines[box + 3].x, 0.5f);
}

TEST(Vertex_Shapes, CirclesCloseAndArcsStayOpen) {
    const auto& lines = built().lines;
    auto closes = [&](size_t first, size_t count) {
        const auto& a = lines[first];
        const auto& b = lines[first + count - 1];
        // The last angle is 2 pi in single precision: equal within 2e-7.
        return std::fabs(a.x - b.x) < 1e-6f && std::fabs(a.y - b.y) < 1e-6f && std::fabs(a.z - b.z) < 1e-6f;
    };
    for (size_t ring = 0; ring < 7; ++ring) EXPECT_TRUE(closes(12 + 100 * ring, 100)) << "rotate ring " << ring;
    EXPECT_TRUE(closes(1240, 100));   // ambient horizon ring
    EXPECT_FALSE(closes(1340, 100));  // its two half rings
    EXPECT_FALSE(closes(1440, 100));
    EXPECT_NEAR(lines[1439].x, -1, 1e-6);
    EXPECT_FALSE(closes(2154, 100));  // the line force's twist arc
    EXPECT_NEAR(lines[2154].x, -0.6025, 1e-4);
    EXPECT_NEAR(lines[2154].y, -0.3563, 1e-4);
    EXPECT_NEAR(lines[2253].y, 0.3563, 1e-4);
    // The shape outlines: 41-point circles, then the open straight spiral.
    EXPECT_TRUE(closes(2993, 41));
    EXPECT_TRUE(closes(2993 + 41 * 2, 41));
    const size_t spiral = 3836 - 333;
    EXPECT_EQ(lines[spiral].x, 0);
    EXPECT_EQ(lines[3835].x, 1);
    EXPECT_EQ(built().shape(27).back().w, 0x2000u);
}

TEST(Vertex_Shapes, PackedColours) {
    EXPECT_EQ(bytes(overlay::pack_colour({1.0f, 0.1764706f, 0.27450982f, 1.0f})),
              (std::array<uint8_t, 4>{255, 45, 70, 255}));
    EXPECT_EQ(bytes(overlay::pack_colour({115 / 255.0f, 192 / 255.0f, 254 / 255.0f, 1})),
              (std::array<uint8_t, 4>{115, 192, 254, 255}));
}

TEST(Vertex_Shapes, AppendDataDividesOnlyByAUsableW) {
    std::vector<Overlay_Vertex> out;
    overlay::Mat4f m = overlay::mat4f_identity;
    m[15] = 2;  // w' = 2
    const overlay::Vec4f v{2, 4, 6, 1};
    overlay::append_data(std::span(&v, 1), out, 7, m);
    m[15] = 0;  // w' = 0: undivided
    overlay::append_data(std::span(&v, 1), out, 7, m);
    m[15] = NAN;
    overlay::append_data(std::span(&v, 1), out, 7, m);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], (Overlay_Vertex{1, 2, 3, 7}));
    EXPECT_EQ(out[1], (Overlay_Vertex{2, 4, 6, 7}));
    EXPECT_EQ(out[2], (Overlay_Vertex{2, 4, 6, 7}));
}

TEST(Vertex_Shapes, AppendDataLineOnOnePointAndPastTheEnd) {
    const std::vector<overlay::Vec4f> plane = overlay::generate_plane_vertices();
    std::vector<Overlay_Vertex> lines = {{5, 5, 5, 0}, {1, 2, 3, 0}};
    std::vector<Overlay_Vertex> out;
    overlay::Mat4f m = overlay::mat4f_identity;
    m[12] = 10;  // translate x
    overlay::append_data_line(plane, out, lines, 1, 9, {1, 1, 1, 1}, m);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(lines[0], (Overlay_Vertex{5, 5, 5, 0}));  // before `first`: untouched
    EXPECT_EQ(lines[1], (Overlay_Vertex{11, 2, 3, 0xFFFFFFFF}));
    overlay::append_data_line(plane, out, lines, 2, 9, {1, 1, 1, 1}, m);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(lines[1].x, 11);
}

TEST(Corner_Vertices, BarsFillsAndExtents) {
    const overlay::Corner_Vertices c = overlay::generate_corner_vertices();
    ASSERT_EQ(c.inner_bracket.size(), 108u);
    ASSERT_EQ(c.outer_bracket.size(), 108u);
    ASSERT_EQ(c.inner_fill.size(), 6u);
    ASSERT_EQ(c.outer_fill.size(), 6u);
    float min_x = 1e9f, max_x = -1e9f, min_y = 1e9f, max_y = -1e9f;
    for (const auto* list : {&c.inner_bracket, &c.outer_bracket, &c.inner_fill, &c.outer_fill})
        for (const auto& v : *list) {
            min_x = std::min(min_x, v[0]), max_x = std::max(max_x, v[0]);
            min_y = std::min(min_y, v[1]), max_y = std::max(max_y, v[1]);
            EXPECT_LE(std::fabs(v[2]), 0.0091f + 1e-7f);
            EXPECT_EQ(v[3], 1);
        }
    EXPECT_NEAR(min_x, 0.493565, 1e-6);
    EXPECT_NEAR(max_x, 0.986435, 1e-6);
    EXPECT_NEAR(min_y, 0.484465, 1e-6);
    EXPECT_NEAR(max_y, 0.98, 1e-6);
    // Bars A and B are shared; only the diagonal differs.
    EXPECT_TRUE(std::equal(c.inner_bracket.begin(), c.inner_bracket.begin() + 72, c.outer_bracket.begin()));
    EXPECT_FALSE(std::equal(c.inner_bracket.begin() + 72, c.inner_bracket.end(), c.outer_bracket.begin() + 72));
    EXPECT_NEAR(c.inner_bracket[0][0], 0.9618, 1e-6);
    EXPECT_NEAR(c.inner_bracket[0][1], 0.98, 1e-6);
    EXPECT_NEAR(c.inner_bracket[0][2], -0.0091, 1e-6);
    // The fills: P, Q1, Q2, then the same in reverse, in z = 0.
    const std::array<std::array<double, 2>, 3> inner = {{{0.9618, 0.98}, {0.613565, 0.964465}, {0.952977, 0.625054}}};
    const std::array<std::array<double, 2>, 3> outer = {{{0.9618, 0.98}, {0.493565, 0.964465}, {0.973565, 0.484465}}};
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_NEAR(c.inner_fill[k][0], inner[k][0], 1e-6);
        EXPECT_NEAR(c.inner_fill[k][1], inner[k][1], 1e-6);
        EXPECT_NEAR(c.outer_fill[k][0], outer[k][0], 1e-6);
        EXPECT_NEAR(c.outer_fill[k][1], outer[k][1], 1e-6);
        EXPECT_EQ(c.inner_fill[3 + k], c.inner_fill[2 - k]);
        EXPECT_EQ(c.outer_fill[3 + k], c.outer_fill[2 - k]);
        EXPECT_EQ(c.inner_fill[k][2], 0);
    }
}

TEST(Vertex_Shapes, ArrowGlyphAndMoveGizmoGeometry) {
    const Built& b = built();
    const auto arrow = b.shape(5);
    EXPECT_EQ(arrow[0], (Overlay_Vertex{0, 0, 0.345f, 2}));  // apex, normal (0, 0, 0)
    EXPECT_EQ(arrow[1], (Overlay_Vertex{0, 0, 0, 2}));
    EXPECT_NEAR(arrow[180].x, 0.03, 1e-7);  // pair 90: the first shaft pair
    EXPECT_NEAR(arrow[180].z, 0.105, 1e-7);
    EXPECT_EQ(arrow[180].w, 4u);
    // A side normal of the shaft leans 0.71092 degrees past its edge.
    const auto& n = arrow[181];
    EXPECT_NEAR(std::atan2(n.y, n.x) * 180 / M_PI, 0.71092, 1e-4);
    EXPECT_NEAR(n.z, -0.016701, 1e-5);
    EXPECT_NEAR(std::hypot(n.x, n.y), 0.9998605, 1e-6);

    const auto move = b.shape(28);
    // Part 7, the x bar: 0 to 0.66 along x, 0.012 thick.
    const size_t bar_x = 6 * 108;
    EXPECT_NEAR(move[bar_x].x, 0, 1e-7);
    EXPECT_NEAR(move[bar_x].y, 0.006, 1e-7);
    EXPECT_NEAR(move[bar_x].z, -0.006, 1e-7);
    EXPECT_EQ(move[bar_x].w, 0x3C000u);
    for (size_t i = bar_x; i < bar_x + 36; ++i) {
        EXPECT_GE(move[i].x, -1e-7f);
        EXPECT_LE(move[i].x, 0.66f + 1e-6f);
        EXPECT_LE(std::fabs(move[i].y), 0.006f + 1e-7f);
    }
    // Parts 10 and 13: the x arrow heads, between 1 and 1.24 along x.
    const size_t heads = bar_x + 3 * 36;
    for (size_t part : {0, 3})
        for (size_t i = 0; i < 90; ++i) {
            const auto& v = move[heads + 90 * part + i];
            EXPECT_GE(v.x, 1 - 1e-6f);
            EXPECT_LE(v.x, 1.24f + 1e-6f);
        }
    EXPECT_EQ(move[heads].w, 0x1F4u);
    EXPECT_EQ(move[heads + 270].w, 0x20000Bu);
    const std::array<std::array<float, 3>, 3> apex = {{{1.24f, 0, 0}, {0, 1.24f, 0}, {0, 0, 1.24f}}};
    for (size_t a = 0; a < 3; ++a) {
        const auto& v = move[heads + 90 * a];
        EXPECT_NEAR(v.x, apex[a][0], 1e-6);
        EXPECT_NEAR(v.y, apex[a][1], 1e-6);
        EXPECT_NEAR(v.z, apex[a][2], 1e-6);
    }
    // Rim vertex (0.072, 0, 0) of each head lands beside its axis' tip.
    EXPECT_NEAR(move[heads + 1].z, -0.072, 1e-6);
    EXPECT_NEAR(move[heads + 90 + 1].x, 0.072, 1e-6);
    // The YZ plane handle (first placement) lies in x = 0 within the bar
    // thickness, between 0.24 and 0.5 along y and z.
    for (size_t i = 0; i < 108; ++i) {
        EXPECT_LE(std::fabs(move[i].x), 0.0046f);
        EXPECT_GE(move[i].z, 0.24f);
        EXPECT_EQ(move[i].w, 0x200u);
    }
}

}  // namespace
