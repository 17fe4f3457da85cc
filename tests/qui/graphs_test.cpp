// The frame ruler's ticks, labels and sub-division, the marker overlay, the
// line graphs and the busy indicator, read back from decoded draw lists.

#include "qui/style.hpp"
#include "qui/widgets/graphs.hpp"
#include "widget_fixture.hpp"

#include <cmath>
#include <limits>

namespace {
namespace graphs_test {

using qui::Rect;
using qui_renderer::Color;
using qui_renderer::Prim_Kind;
using qui_test::of_kind;

class Ruler : public qui_test::Widget_Test {
protected:
    struct Ticks {
        int long_ticks = 0, short_ticks = 0;
        std::vector<float> long_x;
        bool baseline = false;
        float baseline_x = 0;
        size_t glyph_count = 0;
    };
    Ticks draw(double offset, double ppf) {
        frame([&](qui::Context& ctx) {
            const qui::Unit w[] = {qui::Unit(-300)};
            const qui::Unit h[] = {qui::Unit(-30)};
            qui::layout(ctx, w, h, true);
            cell = qui_test::remaining_body(ctx);
            qui::timeruler(ctx, offset, ppf);
        });
        Ticks t;
        const Color dim = d.ui().style.color(qui::Color_Id::Text_Dim);
        for (const auto& p : of_kind(prims(), Prim_Kind::Rect)) {
            if (!(p.color == dim)) continue;
            if (p.size.x == 1 && p.size.y == 7) t.long_ticks++, t.long_x.push_back(p.position.x);
            else if (p.size.x == 1 && p.size.y == 2) t.short_ticks++;
            else if (p.size.y == 1) t.baseline = true, t.baseline_x = p.position.x;
        }
        t.glyph_count = qui_test::glyphs(prims()).size();
        return t;
    }
    Rect cell;
};

TEST_F(Ruler, TicksAndLabelsFollowTheZoom) {
    // 50 pixels per frame: every frame has a long tick and a label, no halves.
    Ticks t = draw(0, 50);
    EXPECT_EQ(t.long_ticks, 6) << "frames 0-5 in 300 pixels";
    EXPECT_EQ(t.short_ticks, 0);
    EXPECT_TRUE(t.baseline);

    // 200 pixels per frame: .50, .25 and .75 between frames.
    t = draw(0, 200);
    EXPECT_EQ(t.long_ticks, 2);
    EXPECT_EQ(t.short_ticks, 6) << "three per frame";

    // 3 pixels per frame: ticks on multiples of 5, long every 20.
    t = draw(0, 3);
    EXPECT_EQ(t.long_ticks, 5) << "0, 20, 40, 60, 80";
    EXPECT_EQ(t.short_ticks, 15);
}

TEST_F(Ruler, ScrolledRulersStartAtTheRightFrame) {
    // Half a frame scrolled: frame 1 sits 25 pixels in.
    Ticks t = draw(25, 50);
    ASSERT_FALSE(t.long_x.empty());
    EXPECT_EQ(t.long_x[0], float(cell.x - 25));
    // Scrolled before frame 0: empty space, the baseline starts at frame 0.
    t = draw(-40, 50);
    EXPECT_EQ(t.long_x[0], float(cell.x + 40));
    EXPECT_EQ(t.baseline_x, float(cell.x + 40));
    t = draw(-130, 50);
    EXPECT_EQ(t.long_x[0], float(cell.x + 130));
}

TEST_F(Ruler, SpacingThatCannotStepDrawsNothing) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    for (double ppf : {0.0, -1.0, nan, inf, -inf}) {
        const Ticks t = draw(0, ppf);
        EXPECT_EQ(t.long_ticks + t.short_ticks, 0) << ppf;
        EXPECT_FALSE(t.baseline) << ppf;
    }
    const Ticks t = draw(nan, 50);
    EXPECT_FALSE(t.baseline) << "nor an offset that is not a number";
}

// However close the frames (a huge simulation rate, a stored offset far
// out), the ruler visits only what it draws: labels at least 50 pixels
// apart, so a frame costs what the ruler's width allows.
TEST_F(Ruler, TinyFramesCostTheRulersWidth) {
    struct Case {
        double offset, ppf;
    };
    for (const Case c : {Case{0, 1e-7}, Case{0, 1e-300}, Case{1e12, 1e-3}, Case{1e300, 1e-300}, Case{5e6, 1.4e-6}}) {
        const Ticks t = draw(c.offset, c.ppf);
        EXPECT_LE(t.long_ticks + t.short_ticks, 300 / 50 + 1) << c.offset << " " << c.ppf;
        EXPECT_LE(prims().size(), 300u) << c.offset << " " << c.ppf;
    }
}

using Graphs = qui_test::Widget_Test;

TEST_F(Graphs, MarkerOverlayTicksAndLabels) {
    const Rect r{100, 50, 201, 101};
    frame([&](qui::Context& ctx) {
        qui::marker_overlay(ctx, r, {{0, 100}, "%0.0f"}, {});
    });
    const Color dimmer = d.ui().style.color(qui::Color_Id::Dimmer);
    int short_ticks = 0, long_ticks = 0;
    for (const auto& p : of_kind(prims(), Prim_Kind::Rect)) {
        if (!(p.color == dimmer) || p.size.x != 1) continue;
        EXPECT_EQ(p.position.y + p.size.y, float(r.y + r.h)) << "rising from the bottom edge";
        (p.size.y == 6 ? long_ticks : short_ticks)++;
    }
    EXPECT_EQ(short_ticks + long_ticks, 49);
    EXPECT_EQ(long_ticks, 9);
    // Labels 0, 10, ..., 100: 1 + 9 * 2 + 3 digits.
    EXPECT_EQ(qui_test::glyphs(prims()).size(), 1u + 9 * 2 + 3);
}

TEST_F(Graphs, LineGraphsJoinPointsAndOneValueDrawsNoLine) {
    const double one[] = {0.5};
    const double three[] = {-1, 0, 1};
    frame([&](qui::Context& ctx) { qui::line_graph_1d(ctx, one, 0, 0); });
    EXPECT_TRUE(of_kind(prims(), Prim_Kind::Line_AA).empty());
    EXPECT_EQ(of_kind(prims(), Prim_Kind::Dashed_Line).size(), 2u);
    Rect cell;
    frame([&](qui::Context& ctx) {
        cell = qui_test::remaining_body(ctx);
        qui::line_graph_1d(ctx, three, 0, 0);
    });
    const auto lines = of_kind(prims(), Prim_Kind::Line_AA);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].from.x, float(cell.x)) << "x = -1 at the left edge";
    EXPECT_EQ(lines[0].from.y, float(cell.y + 24)) << "y = -1 at the bottom";
    EXPECT_EQ(lines[1].to.y, float(cell.y)) << "y = 1 at the top";
}

TEST_F(Graphs, BusyIndicatorLightsOneDotAtATime) {
    qui_test::add_icon(d.ui(), "animation_curve_point");
    const qui::Style& st = d.ui().style;
    d.time = 1000.0;  // 5000 steps: dot 2, just lit
    frame([](qui::Context& ctx) { qui::infinite_loader(ctx, "Loading"); });
    auto dots = qui_test::icon_quads(prims());
    ASSERT_EQ(dots.size(), 3u);
    EXPECT_EQ(dots[0].color, st.color(qui::Color_Id::Dimmer));
    EXPECT_EQ(dots[2].color, st.color(qui::Color_Id::Text));
    d.advance(0.1);  // half way through its fade
    frame([](qui::Context& ctx) { qui::infinite_loader(ctx, "Loading"); });
    dots = qui_test::icon_quads(prims());
    EXPECT_NE(dots[2].color, st.color(qui::Color_Id::Dimmer));
    EXPECT_NE(dots[2].color, st.color(qui::Color_Id::Text));
    d.advance(0.15);  // the next step: dot 0
    frame([](qui::Context& ctx) { qui::infinite_loader(ctx, "Loading"); });
    dots = qui_test::icon_quads(prims());
    EXPECT_EQ(dots[2].color, st.color(qui::Color_Id::Dimmer));
    EXPECT_NE(dots[0].color, st.color(qui::Color_Id::Dimmer));
}

}  // namespace graphs_test
}  // namespace
