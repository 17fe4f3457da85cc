/*
 * Draws into a Draw_List and checks it from two sides: the raw counters (vertex_len,
 * primitive_size, commands) and the primitives decode_draw_list reads back from the same buffers.
 * A drawn primitive appends a record to the byte buffer and vertices that refer to that record by
 * its 4-byte word index. Clips are records in the same buffer, and a primitive carries the word of
 * the clip current when it was added. The later tests shrink or flood the buffers to check that
 * what does not fit is dropped and counted.
 */
#include "qui/renderer/decode.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace {
namespace draw_list_test {

using namespace qui_renderer;

const Color red{255, 0, 0, 255};

// Hands out a list that is already reset, so a test starts with 16 record bytes in use and one
// empty command. At the default sizes vertices run out first: 4096 / 6 gives 682 rectangles, while
// the bytes hold (65536 - 16) / 24 = 2730.
std::unique_ptr<Draw_List> fresh(size_t vertices = 4096, size_t bytes = 1 << 16) {
    auto dl = create_draw_list(vertices, bytes);
    reset_draw_list(*dl);
    return dl;
}

TEST(DrawList, ResetReservesSixteenBytesAndOneCommand) {
    auto dl = fresh();
    EXPECT_EQ(dl->primitive_size, 16);
    EXPECT_EQ(dl->vertex_len, 0);
    ASSERT_EQ(dl->commands.size(), 1u);
    EXPECT_EQ(dl->commands[0], (Draw_Command{0, 0, 0, 0}));
    add_rect(*dl, red, {1, 2}, {3, 4});
    const auto prims = decode_draw_list(*dl);
    ASSERT_EQ(prims.size(), 1u);
    // Records are addressed in words of 4 bytes, so the first one, at byte 16, is word 4. The
    // reserved bytes keep word 0 free to mean "no clip", which the next line relies on.
    EXPECT_EQ(prims[0].word, 4u);
    EXPECT_EQ(prims[0].clip_word, 0u);
    EXPECT_EQ(dl->primitive_size, 16 + 24);
    EXPECT_EQ(dl->vertices()[0], pack_vertex(Prim_Kind::Rect, 0, 4));
    _internal_add_clip_rect(*dl, {0, 0, 10, 10});
    EXPECT_EQ(current_clip_word(*dl), 10u);  // byte 40 -> word 10
}

TEST(DrawList, FirstClipRecordIsAtWordFour) {
    auto dl = fresh();
    push_clip_rect_rounded(*dl, {0, 0}, {100, 50}, All_Corners, 0.0f, false);
    EXPECT_EQ(current_clip_word(*dl), 4u);
    add_rect(*dl, red, {0, 0}, {1, 1});
    EXPECT_EQ(decode_draw_list(*dl)[0].clip_word, 4u);
}

TEST(DrawList, RoundedClipNeedsANonZeroRoundingByte) {
    struct Case {
        float rounding;
        bool rounded;
        uint8_t byte;
    };
    // The rounding is limited to 0..1 and scaled to a byte by truncation: 0.004 × 255 = 1.02 gives
    // 1, but 0.003 × 255 = 0.765 gives 0. A zero byte selects the plain 16-byte record instead of
    // the 20-byte rounded one, so the corners are compared only for the rounded form.
    for (const Case& c : {Case{0.004f, true, 1}, Case{0.003f, false, 0}, Case{1.5f, true, 255}, Case{-1.0f, false, 0}}) {
        auto dl = fresh();
        push_clip_rect_rounded(*dl, {1, 2}, {30, 40}, Top_Left | Bottom_Right, c.rounding, false);
        const auto clip = decode_clip(*dl, current_clip_word(*dl));
        ASSERT_TRUE(clip);
        EXPECT_EQ(clip->rounded, c.rounded) << c.rounding;
        EXPECT_EQ(clip->rounding, c.byte);
        EXPECT_EQ(dl->primitive_size, 16 + (c.rounded ? 20 : 16));
        if (c.rounded) {
            EXPECT_EQ(clip->corners, Top_Left | Bottom_Right);
        }
    }
}

TEST(DrawList, IntersectedClipKeepsANegativeSize) {
    auto dl = fresh();
    push_clip_rect_rounded(*dl, {0, 0}, {10, 10}, 0, 0, false);
    // The final true intersects with the clip on top of the stack. The left edge is max(0, 20) =
    // 20 and the right edge min(10, 30) = 10, so the width is 10 - 20 = -10. Vertically, 5 to 10
    // remains, which gives 5.
    push_clip_rect_rounded(*dl, {20, 5}, {10, 10}, 0, 0, true);
    const auto clip = decode_clip(*dl, current_clip_word(*dl));
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->x, 20);
    EXPECT_EQ(clip->y, 5);
    EXPECT_EQ(clip->w, -10);
    EXPECT_EQ(clip->h, 5);
    pop_clip_rect(*dl);
    pop_clip_rect(*dl);
    EXPECT_EQ(current_clip_word(*dl), 0u);
}

TEST(DrawList, EarlyOutsAndFallbacks) {
    // The lambdas capture nothing, so they convert to plain function pointers. An empty `kinds`
    // means the call must add no primitive at all.
    struct Case {
        const char* what;
        void (*add)(Draw_List&);
        std::vector<Prim_Kind> kinds;
    };
    // The two line cases sit on either side of the half-pixel limit: (0.4, 0.2) is about 0.447
    // long and is skipped, while 0.5 is drawn. A dashed line has no such limit and is recorded
    // even at length 0.
    const Case cases[] = {
        {"rounded with no corners is a rect",
         [](Draw_List& d) { add_rect_rounded(d, red, 0, {0, 0}, {10, 10}, 0.5f); }, {Prim_Kind::Rect}},
        {"rounded with rounding 0 is a rect",
         [](Draw_List& d) { add_rect_rounded(d, red, All_Corners, {0, 0}, {10, 10}, 0); }, {Prim_Kind::Rect}},
        {"rounded", [](Draw_List& d) { add_rect_rounded(d, red, All_Corners, {0, 0}, {10, 10}, 0.5f); },
         {Prim_Kind::Rect_Rounded}},
        {"outline of thickness 0", [](Draw_List& d) { add_rect_rounded_outline(d, red, 15, {0, 0}, {9, 9}, 1, 0); }, {}},
        {"outline without rounding fills",
         [](Draw_List& d) { add_rect_rounded_outline(d, red, 15, {0, 0}, {9, 9}, 0, 1); }, {Prim_Kind::Rect}},
        {"short line", [](Draw_List& d) { add_line_aa(d, red, {0, 0}, {0.4f, 0.2f}, 1); }, {}},
        {"half-pixel line", [](Draw_List& d) { add_line_aa(d, red, {0, 0}, {0.5f, 0}, 1); }, {Prim_Kind::Line_AA}},
        {"line of thickness 0", [](Draw_List& d) { add_line_aa(d, red, {0, 0}, {5, 0}, 0); }, {}},
        {"circle of radius 0", [](Draw_List& d) { add_circle(d, red, {5, 5}, 0, 0); }, {}},
        {"disc", [](Draw_List& d) { add_circle(d, red, {5, 5}, 0, 3); }, {Prim_Kind::Circle}},
        {"dashed line of length 0", [](Draw_List& d) { add_dashed_line(d, red, {1, 1}, {1, 1}, 1, 2, 2); },
         {Prim_Kind::Dashed_Line}},
    };
    for (const Case& c : cases) {
        auto dl = fresh();
        c.add(*dl);
        const auto prims = decode_draw_list(*dl);
        std::vector<Prim_Kind> kinds;
        for (const auto& p : prims) kinds.push_back(p.kind);
        EXPECT_EQ(kinds, c.kinds) << c.what;
    }
    auto dl = fresh();
    add_rect_rounded_outline(*dl, red, 15, {0, 0}, {10, 4}, 0.5f, 30);
    EXPECT_EQ(decode_draw_list(*dl)[0].thickness, 10.0f);  // limited to the longer side
}

TEST(DrawList, CheckerboardBehindTranslucentColours) {
    const std::array<Color, 2> checker = {Color{204, 204, 204, 255}, Color{128, 128, 128, 255}};
    auto dl = fresh();
    add_color_rect_with_alpha_checkerboard(*dl, {10, 20, 30, 255}, checker, {0, 0}, {8, 8}, 4, {0, 0});
    auto prims = decode_draw_list(*dl);
    ASSERT_EQ(prims.size(), 1u);
    EXPECT_EQ(prims[0].color, (Color{10, 20, 30, 255}));

    dl = fresh();
    add_color_rect_with_alpha_checkerboard(*dl, {10, 20, 30, 128}, checker, {0, 0}, {8, 8}, 4, {0, 0});
    prims = decode_draw_list(*dl);
    // One 8 × 8 rectangle in the first checker colour forms the base, then only the cells of the
    // second colour are added: with 4-pixel cells these are (0, 0) and (4, 4).
    ASSERT_EQ(prims.size(), 3u);
    EXPECT_EQ(prims[0].color, checker[0]);
    EXPECT_EQ(prims[0].size, (Vec2{8, 8}));
    EXPECT_EQ(prims[1].color, checker[1]);
    EXPECT_EQ(prims[1].position, (Vec2{0, 0}));
    EXPECT_EQ(prims[2].position, (Vec2{4, 4}));
    EXPECT_EQ(prims[2].size, (Vec2{4, 4}));
}

TEST(DrawList, SortingOrdersByDepthAndMergesEqualTextures) {
    auto dl = fresh();
    // The depths go 2, 0, 2, so the green rectangle is added second but must be drawn first. Red
    // and blue share a depth and overlap, so the sort has to keep their order of adding.
    add_draw_command_on_change(*dl, 2);
    add_rect(*dl, red, {0, 0}, {1, 1});
    add_draw_command_on_change(*dl, 0);
    add_rect(*dl, {0, 255, 0, 255}, {0, 0}, {1, 1});
    add_draw_command_on_change(*dl, 2);
    add_rect(*dl, {0, 0, 255, 255}, {0, 0}, {1, 1});
    sort_draw_commands(*dl);
    ASSERT_EQ(dl->commands.size(), 1u);  // all untextured: one run after sorting
    EXPECT_EQ(dl->commands[0], (Draw_Command{0, 0, 18, 0}));
    // Passing true decodes in the sorted drawing order rather than the order of adding.
    const auto prims = decode_draw_list(*dl, true);
    ASSERT_EQ(prims.size(), 3u);
    EXPECT_EQ(prims[0].color.g, 255);  // depth 0 first
    EXPECT_EQ(prims[1].color.r, 255);  // then depth 2 in the order added
    EXPECT_EQ(prims[2].color.b, 255);
}

TEST(DrawList, TextureChangesSplitCommands) {
    struct Case {
        std::vector<Texture_Id> textures;
        size_t commands;
    };
    // Only neighbouring runs of one texture may merge. In {5, 6, 5} the outer two stay apart,
    // because at equal depth joining them would change what is drawn over what.
    for (const Case& c : {Case{{5, 6, 5}, 3}, Case{{5, 5, 6}, 2}, Case{{5, 5}, 1}}) {
        auto dl = fresh();
        for (Texture_Id t : c.textures) add_rect_textured(*dl, t, red, {0, 0}, {4, 4}, {0, 0}, {1, 1});
        sort_draw_commands(*dl);
        EXPECT_EQ(dl->commands.size(), c.commands);
        // Splitting and merging must not lose or repeat vertices: the commands together still
        // cover six per rectangle.
        uint32_t total = 0;
        for (const auto& cmd : dl->commands) total += cmd.vertex_count;
        EXPECT_EQ(total, 6 * c.textures.size());
        EXPECT_EQ(decode_draw_list(*dl, true)[0].texture, c.textures[0]);
    }
}

TEST(DrawList, BezierIsThirtyTwoSegments) {
    auto dl = fresh();
    add_bezier_curve(*dl, {0, 0}, {10, 0}, {20, 10}, {30, 10}, 2, red);
    const auto prims = decode_draw_list(*dl);
    ASSERT_EQ(prims.size(), 32u);
    EXPECT_EQ(prims.front().from, (Vec2{0, 0}));
    EXPECT_EQ(prims.back().to, (Vec2{30, 10}));
    // Exact equality, not a tolerance: a segment starts at the very point where the previous one
    // ended, so the curve has no gaps.
    for (size_t i = 1; i < prims.size(); ++i) EXPECT_EQ(prims[i].from, prims[i - 1].to);
    EXPECT_EQ(dl->commands.back().vertex_count, 192u);
}

TEST(DrawList, PerCornerPrimitivesDecode) {
    auto dl = fresh();
    add_quad(*dl, {Vec2{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {red, red, Color{0, 0, 255, 255}, red});
    add_triangle_hsv(*dl, {Vec2{0, 0}, {1, 0}, {0, 1}}, {{{0.1f, 1, 1, 1}, {0.2f, 1, 1, 1}, {0.3f, 1, 1, 1}}});
    add_quad_hsv(*dl, {Vec2{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{{0, 0, 0, 1}, {0, 0, 1, 1}, {0, 1, 1, 1}, {1, 1, 1, 1}}});
    const auto prims = decode_draw_list(*dl);
    ASSERT_EQ(prims.size(), 3u);
    EXPECT_EQ(prims[0].kind, Prim_Kind::Vertex);
    ASSERT_EQ(prims[0].vertices.size(), 4u);
    EXPECT_EQ(prims[0].vertices[2].color, (Color{0, 0, 255, 255}));
    EXPECT_EQ(prims[1].vertices.size(), 3u);
    EXPECT_FLOAT_EQ(prims[1].vertices[2].hsva[0], 0.3f);
    EXPECT_EQ(prims[2].vertices.size(), 4u);
    EXPECT_EQ(prims[2].vertices[3].position, (Vec2{0, 1}));
    // A quad is two triangles of six vertices, which decoding folds back into four corners; the
    // total here is 6 + 3 + 6.
    EXPECT_EQ(dl->vertex_len, 15);
}

TEST(DrawList, AFullVertexBufferDropsPrimitives) {
    auto dl = create_draw_list(12, 4096);
    reset_draw_list(*dl);
    add_rect(*dl, red, {0, 0}, {1, 1});
    add_rect(*dl, red, {0, 0}, {1, 1});
    add_rect(*dl, red, {0, 0}, {1, 1});  // no room
    // The curve needs vertices too, so with the buffer full none of its segments may get in.
    add_bezier_curve(*dl, {0, 0}, {1, 0}, {2, 0}, {3, 0}, 1, red);
    EXPECT_EQ(dl->vertex_len, 12);
    EXPECT_EQ(decode_draw_list(*dl).size(), 2u);
}

// A full record buffer drops primitives like a full vertex buffer: the list
// stays consistent, pushes and pops of clips stay paired, and one line is
// logged per frame.
TEST(DrawList, AFullPrimitiveBufferDropsPrimitivesAndLogsOncePerFrame) {
    // 64 bytes are the 16 reserved ones plus exactly two 24-byte rectangle records, so from the
    // third rectangle on nothing fits, although vertices are plentiful.
    auto dl = create_draw_list(4096, 64);
    pyr_test::Log_Capture log;
    for (int frame = 0; frame < 2; ++frame) {
        reset_draw_list(*dl);
        add_rect(*dl, red, {0, 0}, {1, 1});
        add_rect(*dl, red, {0, 0}, {1, 1});
        add_rect(*dl, red, {0, 0}, {1, 1});  // no room
        push_clip_rect_rounded(*dl, {0, 0}, {4, 4}, All_Corners, 0, false);
        add_quad(*dl, {Vec2{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {red, red, red, red});
        add_bezier_curve(*dl, {0, 0}, {1, 0}, {2, 0}, {3, 0}, 1, red);
        // The push above found no room for its record, yet it must still have its own stack entry.
        // Otherwise this pop would remove an outer clip in a nested layout.
        pop_clip_rect(*dl);
        EXPECT_TRUE(dl->clip_rect_stack.empty());
        EXPECT_EQ(dl->vertex_len, 12);
        EXPECT_EQ(dl->primitive_size, 16 + 2 * 24);
        EXPECT_EQ(decode_draw_list(*dl).size(), 2u);
        // The curve counts once, not once for each of its 32 segments.
        EXPECT_EQ(dl->dropped_primitives, 4);  // rectangle, clip, quad, curve
    }
    // Two resets and two lines: the second frame's line appears without a further reset, so it is
    // logged within the frame that dropped something.
    EXPECT_EQ(log.count("primitives dropped this frame"), 2);
}

// Glyphs stop at three quarters of either buffer: a flood of text leaves
// room for the boxes, icons and clips drawn after it, so later panels still
// show their frames.
TEST(DrawList, GlyphsLeaveAQuarterOfTheListToEverythingElse) {
    // The first pair is short of vertices: room for 64 quads, three quarters of which is 48. The
    // second is short of bytes: three quarters of 2832 is 2124, and (2124 - 16) / 44 gives 47
    // glyphs. Hence the range 40 to 48 below.
    for (const auto& [vertices, bytes] : {std::pair<size_t, size_t>{6 * 64, 1 << 16}, {1 << 14, 16 + 64 * 44}}) {
        auto dl = create_draw_list(vertices, bytes);
        pyr_test::Log_Capture log;
        reset_draw_list(*dl);
        for (int i = 0; i < 1000; ++i) add_glyph_rect(*dl, 2, red, {float(i), 0}, {1, 1}, {0, 0}, {1, 1});
        const int64_t glyphs = dl->vertex_len / 6;
        EXPECT_GE(glyphs, 40);
        EXPECT_LE(glyphs, 48);
        for (int i = 0; i < 10; ++i) add_rect(*dl, red, {0, float(i)}, {1, 1});
        _internal_add_clip_rect(*dl, {0, 0, 4, 4});
        add_rect_textured(*dl, 3, red, {0, 0}, {1, 1}, {0, 0}, {1, 1});
        pop_clip_rect(*dl);
        // Ten rectangles and one textured rectangle make 11; the clip between them takes record
        // bytes but no vertices.
        EXPECT_EQ(dl->vertex_len / 6, glyphs + 11);
        const auto prims = decode_draw_list(*dl);
        ASSERT_EQ(prims.size(), size_t(glyphs + 11));
        EXPECT_NE(prims.back().clip_word, 0u);  // the clip record fitted too
        EXPECT_EQ(dl->dropped_primitives, 1000 - glyphs);
        EXPECT_EQ(log.count("primitives dropped this frame"), 1);
    }
}

// A million rectangles in one frame (far past 175,000, where the record
// buffer used to stop the program): the list holds as many as its vertex
// buffer carries, every one of them decodable.
TEST(DrawList, AMillionPrimitivesDrawWhatFitsAndLog) {
    auto dl = create_draw_list();
    pyr_test::Log_Capture log;
    reset_draw_list(*dl);
    // The position encodes the index, x = i % 1000 and y = i / 1000, so the last check can tell
    // that the primitives kept are the first ones added.
    for (int i = 0; i < 1'000'000; ++i) add_rect(*dl, red, {float(i % 1000), float(i / 1000)}, {1, 1});
    // Dividing and multiplying by 6 rounds down to whole rectangles; a partial one must not be
    // written.
    EXPECT_EQ(size_t(dl->vertex_len), vertex_capacity / 6 * 6);
    EXPECT_EQ(dl->dropped_primitives, 1'000'000 - int64_t(vertex_capacity / 6));
    EXPECT_EQ(log.count("primitives dropped this frame"), 1);
    sort_draw_commands(*dl);
    const auto prims = decode_draw_list(*dl);
    ASSERT_EQ(prims.size(), vertex_capacity / 6);
    EXPECT_EQ(prims.back().position, (Vec2{float((prims.size() - 1) % 1000), float((prims.size() - 1) / 1000)}));
}

}  // namespace draw_list_test
}  // namespace
