#include "frame_driver.hpp"
#include "qui/draw.hpp"
#include "qui/layout.hpp"

#include <gtest/gtest.h>

#include <span>
#include <vector>

namespace {
namespace layout_test {

using qui::Rect;
using qui::Size_Id;
using qui::Unit;

// A context with one layout over `body` for the duration of `fn`.
template <class Fn>
void with_layout(Rect body, Fn fn, double scale = 1.0) {
    auto ctx = qui::create_context();
    ctx->style.scale = scale;
    qui::push_layout(*ctx, body);
    fn(*ctx);
    qui::pop_layout(*ctx);
}

TEST(Layout, FreshLayoutHandsOutFullWidthRows) {
    with_layout({0, 0, 300, 500}, [](qui::Context& ctx) {
        for (int i = 0; i < 4; ++i) EXPECT_EQ(qui::layout_next(ctx), (Rect{0, 30 * i, 300, 22})) << i;
        EXPECT_EQ(ctx.last_rect, (Rect{0, 90, 300, 22}));
        EXPECT_EQ(ctx.layout_stack.back().max, (std::array<int32_t, 2>{300, 112}));
    });
}

TEST(Layout, ColumnsWithAFillCell) {
    with_layout({10, 20, 400, 500}, [](qui::Context& ctx) {
        qui::layout(ctx, {Unit(100), Unit(0), Unit(50)}, {});
        EXPECT_EQ(qui::layout_next(ctx), (Rect{10, 20, 100, 22}));
        EXPECT_EQ(qui::layout_next(ctx), (Rect{118, 20, 234, 22}));
        EXPECT_EQ(qui::layout_next(ctx), (Rect{360, 20, 50, 22}));
        EXPECT_EQ(qui::layout_next(ctx), (Rect{10, 50, 100, 22}));  // the row wraps
    });
}

TEST(Layout, RowHeightsCycle) {
    with_layout({0, 0, 400, 500}, [](qui::Context& ctx) {
        qui::layout(ctx, {Unit(100)}, {Unit(20), Unit(40)});
        const int32_t ys[] = {0, 28, 76, 104};
        const int32_t hs[] = {20, 40, 20, 40};
        for (int i = 0; i < 4; ++i) EXPECT_EQ(qui::layout_next(ctx), (Rect{0, ys[i], 100, hs[i]})) << i;
    });
}

TEST(Layout, QueuedRectanglesComeFirstLastQueuedFirst) {
    with_layout({0, 0, 400, 500}, [](qui::Context& ctx) {
        const Rect a{1, 2, 3, 4}, b{5, 6, 7, 8};
        qui::layout_push_next(ctx, a);
        qui::layout_push_next(ctx, b);
        EXPECT_EQ(qui::layout_next(ctx), b);
        EXPECT_EQ(qui::layout_next(ctx), a);
        EXPECT_EQ(qui::layout_next(ctx), (Rect{0, 0, 400, 22}));  // queued cells did not advance the grid
        for (int i = 0; i < 20; ++i) qui::layout_push_next(ctx, a);
        EXPECT_EQ(ctx.layout_stack.back().rect_count, 16);
        const Rect peek = qui::layout_peek(ctx);
        EXPECT_EQ(peek, a);
    });
}

TEST(Layout, SpanAdaptiveGridAndCuts) {
    with_layout({0, 0, 450, 500}, [](qui::Context& ctx) {
        EXPECT_EQ(qui::layout_adaptive_grid(ctx, Unit(200), Size_Id::Height), 2);
        EXPECT_EQ(qui::layout_next(ctx).w, 221);
        EXPECT_EQ(qui::layout_next(ctx).w, 221);
        qui::layout(ctx, {Unit(100), Unit(100), Unit(0)}, {});
        qui::layout_span(ctx, 2);
        EXPECT_EQ(qui::layout_next(ctx), (Rect{0, 30, 208, 22}));
        EXPECT_EQ(qui::layout_adaptive_grid(ctx, Unit(300), Unit(10)), 1);
        EXPECT_EQ(qui::layout_next(ctx).w, 450);
    });
    with_layout({0, 0, 300, 100}, [](qui::Context& ctx) {
        qui::layout_rect_cut(ctx, 1, Unit(50), Unit(10));
        EXPECT_EQ(qui::layout_next(ctx), (Rect{250, 0, 50, 100}));
        EXPECT_EQ(ctx.layout_stack.back().body.w, 240);
        qui::layout_rect_cut(ctx, 0, Unit(40), Unit(5));
        EXPECT_EQ(qui::layout_next(ctx), (Rect{0, 0, 40, 100}));
        EXPECT_EQ(ctx.layout_stack.back().body, (Rect{45, 0, 195, 100}));
        qui::layout_rect_cut(ctx, 7, Unit(40), Unit(5));
        EXPECT_EQ(qui::layout_next(ctx), (Rect{0, 0, 0, 0}));
    });
}

TEST(Layout, ColumnsMergeIntoTheirParent) {
    with_layout({0, 0, 400, 500}, [](qui::Context& ctx) {
        qui::layout(ctx, {Unit(196), Unit(196)}, {Unit(200)});
        qui::layout_begin_column(ctx, Unit(4), Unit(4));
        EXPECT_EQ(qui::layout_next(ctx), (Rect{4, 4, 188, 22}));
        for (int i = 0; i < 9; ++i) qui::layout_next(ctx);  // 10 rows: taller than the cell
        qui::layout_end_column(ctx);
        EXPECT_EQ(ctx.layout_stack.back().next_row, 4 + 300);
        EXPECT_EQ(ctx.layout_stack.back().max[1], 4 + 9 * 30 + 22);
        EXPECT_EQ(qui::layout_next(ctx).x, 204);
    });
}

double five_per_byte(std::string_view text, const qui_renderer::Font*, qui_renderer::Line_Measure*) { return 5.0 * double(text.size()); }

TEST(Layout, ColumnSizedToTheWidestText) {
    qui::string_width_proc = five_per_byte;
    with_layout({0, 0, 200, 500}, [](qui::Context& ctx) {
        // Called before each cell, it flows cells along the row.
        const std::string_view texts[] = {"Open", "Recent files"};  // 60 pixels at most
        qui::layout_sized_to_text_multi(ctx, texts, true, 4);
        EXPECT_EQ(qui::layout_next(ctx), (Rect{0, 0, 80, 22}));  // 4 + 60 + 2 × 8
        qui::layout_sized_to_text_multi(ctx, texts, true, 4);
        EXPECT_EQ(qui::layout_next(ctx), (Rect{88, 0, 80, 22}));
        // A third would end at 256, past the body: a new row starts.
        qui::layout_sized_to_text_multi(ctx, texts, true, 4);
        EXPECT_EQ(qui::layout_next(ctx), (Rect{0, 30, 80, 22}));
        qui::layout_sized_to_text_multi(ctx, texts, false, 4);
        EXPECT_EQ(qui::layout_next(ctx), (Rect{88, 30, 80, 22}));
    }, 2.0);  // widths from text are not scaled again
    qui::string_width_proc = nullptr;
}

TEST(Layout, UnitsToPixels) {
    auto ctx = qui::create_context();
    struct Case {
        Unit u;
        double scale;
        int32_t px;
    };
    const Case cases[] = {
        {Unit(-120), 2.0, 120}, {Unit(1), 0.5, 1}, {Unit(0), 2.0, 0},   {Unit(10), 1.25, 13},
        {Unit(3), 0.5, 2},      {Unit(), 2.0, 0},  {Unit(Size_Id::Height), 3.0, 22},
    };
    for (const Case& c : cases) {
        ctx->style.scale = c.scale;
        EXPECT_EQ(qui::unit_to_i32(*ctx, c.u), c.px);
    }
}

TEST(Layout, PositionRectByAnchor) {
    const Rect c{0, 0, 100, 50}, r{7, 9, 20, 10};
    struct Case {
        qui::Anchor a;
        int32_t x, y;
    };
    const Case cases[] = {
        {qui::Anchor::Center, 40, 20},      {qui::Anchor::Top, 40, 0},         {qui::Anchor::Left, 0, 20},
        {qui::Anchor::Bottom, 40, 40},      {qui::Anchor::Right, 80, 20},      {qui::Anchor::Top_Left, 0, 0},
        {qui::Anchor::Top_Right, 80, 0},    {qui::Anchor::Bottom_Left, 0, 40}, {qui::Anchor::Bottom_Right, 80, 40},
        {qui::Anchor::None, 7, 9},
    };
    for (const Case& cs : cases)
        EXPECT_EQ(qui::position_rect(r, c, cs.a, {1, 2}), (Rect{cs.x + 1, cs.y + 2, 20, 10})) << int(cs.a);
    EXPECT_EQ(qui::position_rect({0, 0, 21, 11}, c, qui::Anchor::Center, {0, 0}), (Rect{39, 19, 21, 11}));
}

// Margins keep their widths while the room holds them and the content;
// past that each gives up its share of the shortfall, down to none, and a
// room too small even for the content leaves no margin at all.
TEST(Layout, MarginsGiveWayToTheirContentByTheirShares) {
    struct Case {
        std::array<int32_t, 3> margins;
        int32_t content, room;
        std::array<int32_t, 3> left;
    } cases[] = {
        {{60, 20, 20}, 500, 700, {60, 20, 20}},  // 500 + 2 x 100 fits exactly
        {{60, 20, 20}, 500, 800, {60, 20, 20}},
        {{60, 20, 20}, 500, 600, {30, 10, 10}},  // half the margins' 200 is short
        {{60, 20, 20}, 500, 500, {0, 0, 0}},
        {{60, 20, 20}, 500, 100, {0, 0, 0}},
        {{0, 0, 0}, 500, 100, {0, 0, 0}},
        {{-5, 10, 0}, 500, 510, {0, 5, 0}},  // a negative margin counts as none
    };
    for (const Case& c : cases) {
        std::array<int32_t, 3> m = c.margins;
        qui::shrink_margins(m, c.content, c.room);
        EXPECT_EQ(m, c.left) << c.content << " in " << c.room;
    }
}

// A name column is its designed width where the row holds the rest, else
// what the rest leaves it, but never less than the least name width: the
// values give way. A column beside names that take the rest leaves them
// that least width (or the width asked for), never going below one pixel.
TEST(Layout, NameColumnsKeepTheirLeastWidthBeforeValues) {
    with_layout({0, 0, 400, 500}, [](qui::Context& ctx) {
        const int32_t least = qui::least_name_width(ctx);
        EXPECT_GE(least, 2 * ctx.style.size(Size_Id::Padding_X));
        EXPECT_EQ(qui::name_column_width(ctx, 200, 150), 200);
        EXPECT_EQ(qui::name_column_width(ctx, 200, 300), 100);
        EXPECT_EQ(qui::name_column_width(ctx, 200, 400 - least / 2), least) << "values give way to the least";
        EXPECT_EQ(qui::name_column_width(ctx, 200, 1000), least);
        EXPECT_EQ(qui::name_column_width(ctx, least / 2, 1000), least / 2) << "never wider than designed";

        EXPECT_EQ(qui::beside_names_width(ctx, 240, 8), 240);
        EXPECT_EQ(qui::beside_names_width(ctx, 390, 8), 392 - least);
        EXPECT_EQ(qui::beside_names_width(ctx, 240, 8, 300), 92) << "the names keep what they ask";
        EXPECT_EQ(qui::beside_names_width(ctx, 240, 500), 1);
    });
}

// Values keep a least width beside names too: a fixed value column keeps
// it (down from its designed width) where the names would have to give way
// below theirs, and a row that cannot hold both at their least says so (it
// goes on two lines).
TEST(Layout, ValueColumnsKeepTheirLeastWidth) {
    with_layout({0, 0, 400, 500}, [](qui::Context& ctx) {
        const int32_t names = qui::least_name_width(ctx);
        const int32_t value = qui::least_value_width(ctx, 30);
        EXPECT_EQ(value, names + 30) << "any value's first letters and the widget's own parts";
        EXPECT_EQ(qui::beside_names_width(ctx, 240, 8, 0, 60), 240);
        EXPECT_EQ(qui::beside_names_width(ctx, 240, 400 - names - 20, 0, 60), 60) << "the names give way first";
        EXPECT_EQ(qui::beside_names_width(ctx, 240, 500, 0, 60), 60);
        EXPECT_EQ(qui::beside_names_width(ctx, 40, 500, 0, 60), 40) << "never wider than designed";
        EXPECT_TRUE(qui::names_beside_values(ctx, 400, value, 8));
        EXPECT_TRUE(qui::names_beside_values(ctx, names + value + 8, value, 8));
        EXPECT_FALSE(qui::names_beside_values(ctx, names + value + 7, value, 8)) << "one pixel short: two lines";
    });
}

// Rows kept inside their body: a cell that would pass the right edge is
// narrowed to it while it keeps the least, else it starts the next line
// (indented, narrowed to that line), the cells after it follow, a fill the
// fixed cells left nothing takes a line of its own, columns keep the rule,
// and nothing reaches past the body.
TEST(Layout, CellsKeptInsideNarrowOrGoOnTheNextLine) {
    with_layout({10, 0, 300, 500}, [](qui::Context& ctx) {
        qui::layout_keep_inside(ctx, 60, 20);
        struct Case {
            std::vector<int32_t> widths;
            std::vector<Rect> cells;  // relative to the row's top
        };
        const Case cases[] = {
            {{100, 150}, {{10, 0, 100, 22}, {118, 0, 150, 22}}},                      // fits as it is
            {{100, 250}, {{10, 0, 100, 22}, {118, 0, 192, 22}}},                      // narrowed to the edge
            {{100, 150, 100}, {{10, 0, 100, 22}, {118, 0, 150, 22}, {30, 30, 100, 22}}},  // 34 left: next line
            {{250, 40, 30}, {{10, 0, 250, 22}, {268, 0, 40, 22}, {30, 30, 30, 22}}},  // a small cell whole or not at all
            {{100, 400, 30}, {{10, 0, 100, 22}, {118, 0, 192, 22}, {30, 30, 30, 22}}},
            {{400}, {{10, 0, 300, 22}}},                                              // the whole line
            {{300, 0}, {{10, 0, 300, 22}, {30, 30, 280, 22}}},                        // a fill left nothing
        };
        for (const Case& c : cases) {
            std::vector<Unit> units;
            for (int32_t w : c.widths) units.push_back(Unit(-w));
            if (c.widths.back() == 0) units.back() = Unit(0);
            qui::layout(ctx, std::span<const Unit>(units), {});
            const int32_t top = ctx.layout_stack.back().next_row;
            for (size_t i = 0; i < c.cells.size(); ++i) {
                Rect want = c.cells[i];
                want.y += top;
                EXPECT_EQ(qui::layout_next(ctx), want) << c.widths.size() << " cells, " << c.widths[1 % c.widths.size()] << ", cell " << i;
            }
        }
        EXPECT_LE(ctx.layout_stack.back().max[0], 310) << "nothing passes the right edge";
        // A column begun in it keeps the rule.
        qui::layout(ctx, {Unit(0)}, {});
        qui::layout_begin_column(ctx, Unit(), Unit());
        qui::layout(ctx, {Unit(-200), Unit(-200)}, {});
        EXPECT_EQ(qui::layout_next(ctx).w, 200);
        EXPECT_EQ(qui::layout_next(ctx).w, 92);
        qui::layout_end_column(ctx);
        EXPECT_LE(ctx.layout_stack.back().max[0], 310);
    });
    // Without it a row runs past the body (a panel that scrolls sideways).
    with_layout({0, 0, 300, 500}, [](qui::Context& ctx) {
        qui::layout(ctx, {Unit(-200), Unit(-200)}, {});
        qui::layout_next(ctx);
        EXPECT_EQ(qui::layout_next(ctx), (Rect{208, 0, 200, 22}));
    });
}

}  // namespace layout_test
}  // namespace
