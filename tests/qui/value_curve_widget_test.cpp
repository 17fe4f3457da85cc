// The curve editor of the parameter panel driven headless: points added by a
// click and dragged by the same press, deleted by a double click or Delete
// (never the last), flipped from the context menu, and lists from a damaged
// file (not numbers, huge values, unequal lengths) drawn without harm.

#include "qui/interaction.hpp"
#include "qui/style.hpp"
#include "qui/value_curve/value_curve_widget.hpp"
#include "widget_fixture.hpp"

#include <cmath>
#include <limits>

namespace {
namespace value_curve_widget_test {

using graph::Curve_Interpolation;
using qui_value_curve::Value_Curve_State;

class Value_Curve_Widget : public qui_test::Widget_Test {
protected:
    void draw(Curve_Interpolation kind = Curve_Interpolation::Linear) {
        interpolation = kind;
        frame(body);
    }
    const std::function<void(qui::Context&)> body = [this](qui::Context& ctx) {
            const qui::Rect cell = qui::layout_peek(ctx);
            graph_rect = {cell.x, cell.y, cell.w, cell.h * 4};
            qui_value_curve::value_curve(ctx, "curve", xs, ys, interpolation);
            qui::push_id_string(ctx, "curve");
            state = qui::get_state_object_by_id<Value_Curve_State>(ctx, qui::get_id_string(ctx, "##value_curve_ctx"))
                        .first;
            menu = qui::get_window_by_id(ctx, qui::get_id_string(ctx, "#curve_context_menu"), qui::NO_CREATE);
            qui::pop_id(ctx);
            // Whatever follows starts below the graph.
            below = qui::layout_peek(ctx);
    };
    // The pixel of curve coordinates (x, y) in the graph.
    std::array<int32_t, 2> at(double x, double y) const {
        return {graph_rect.x + int32_t(std::lround(x * graph_rect.w)),
                graph_rect.y + int32_t(std::lround((1 - y) * graph_rect.h))};
    }
    size_t handles() { return qui_test::icon_quads(prims()).size(); }

    Curve_Interpolation interpolation = Curve_Interpolation::Linear;
    std::vector<double> xs, ys;
    qui::Rect graph_rect{}, below{};
    Value_Curve_State* state = nullptr;
    const qui::Window* menu = nullptr;  // the context menu's, once opened
};

TEST_F(Value_Curve_Widget, ClickAddsAPointThatTheSamePressDrags) {
    qui_test::add_icon(d.ui(), "animation_curve_point");
    xs = {0, 1};
    ys = {0, 1};
    draw();
    draw();
    EXPECT_EQ(graph_rect.h, 96);
    EXPECT_GE(below.y, graph_rect.y + graph_rect.h);
    EXPECT_EQ(handles(), 2u);

    const auto p = at(0.25, 0.75);
    d.move(p[0], p[1]);
    draw();
    d.press();
    draw();
    ASSERT_EQ(xs.size(), 3u);
    ASSERT_EQ(ys.size(), 3u);
    EXPECT_NEAR(xs[2], 0.25, 1.0 / graph_rect.w);
    EXPECT_NEAR(ys[2], 0.75, 1.0 / graph_rect.h);
    EXPECT_EQ(state->selected, 2);

    // Dragged past the graph's right edge and above it: held to the square.
    d.move(graph_rect.x + graph_rect.w + 50, graph_rect.y - 50);
    draw();
    d.release();
    draw();
    EXPECT_EQ(xs.size(), 3u);
    EXPECT_DOUBLE_EQ(xs[2], 1.0);
    EXPECT_DOUBLE_EQ(ys[2], 1.0);
    EXPECT_EQ(handles(), 3u);

    // The samples follow the points: (0, 0), (1, 1) and (1, 1) is still the
    // diagonal.
    for (size_t k = 0; k < 256; k += 51) EXPECT_NEAR(state->samples[k].y, 2.0 * double(k) / 255 - 1, 1e-9) << k;
}

TEST_F(Value_Curve_Widget, DoubleClickDeletesButNeverTheLastPoint) {
    xs = {0.25, 0.75};
    ys = {0.5, 0.5};
    draw();
    draw();
    d.click_count = 2;
    const auto a = at(0.25, 0.5);
    click_at(a[0], a[1], body);
    draw();
    draw();
    ASSERT_EQ(xs.size(), 1u);
    EXPECT_DOUBLE_EQ(xs[0], 0.75);  // the last point moved into the gap
    EXPECT_EQ(state->selected, -1);
    // Every sample is the one point's value.
    for (const auto& s : state->samples) EXPECT_DOUBLE_EQ(s.y, 0.0);

    const auto b = at(0.75, 0.5);
    d.move(b[0], b[1]);
    draw();
    d.press();
    draw();
    d.release();
    draw();
    EXPECT_EQ(xs.size(), 1u);
    EXPECT_EQ(ys.size(), 1u);
}

TEST_F(Value_Curve_Widget, DeleteKeyRemovesTheSelectedPointAndRepairsUnequalLists) {
    xs = {0.1, 0.5, 0.9};
    ys = {0.2, 0.8};  // damaged: one value short
    draw();
    draw();
    // Nothing is selected until a point is picked: a Delete meant for
    // something else (a node in the graph) leaves the curve alone.
    EXPECT_EQ(state->selected, -1);
    d.tap(qui::Key::Delete);
    draw();
    EXPECT_EQ(xs.size(), 3u);
    EXPECT_EQ(ys.size(), 2u);
    const auto p = at(0.5, 0.8);
    d.move(p[0], p[1]);
    draw();
    d.press();
    draw();
    d.release();
    draw();
    ASSERT_EQ(state->selected, 1);
    d.tap(qui::Key::Delete);
    draw();
    EXPECT_EQ(xs, (std::vector<double>{0.1}));
    EXPECT_EQ(ys, (std::vector<double>{0.2}));
    EXPECT_EQ(state->selected, -1);
}

TEST_F(Value_Curve_Widget, FlipHorizontallyTwiceRestoresThePointsAndTheHash) {
    xs = {0.25, 1};  // exact in binary, so 1 - (1 - x) is x again
    ys = {0, 1};
    draw();
    draw();
    const uint64_t first = state->hash;
    EXPECT_EQ(first, qui_value_curve::value_curve_hash(xs, ys, Curve_Interpolation::Linear));
    EXPECT_DOUBLE_EQ(state->samples[63].y, -1.0);

    const auto flip = [&] {
        const auto c = at(0.6, 0.1);
        d.move(c[0], c[1]);
        draw();
        d.press(qui::Mouse_Button::Right);
        draw();
        d.release(qui::Mouse_Button::Right);
        draw();
        draw();
        ASSERT_TRUE(menu && menu->open);
        const int32_t row = d.ui().style.size(qui::Size_Id::Menu_Item_Height);
        const int32_t x = menu->rect.x + 10, y = menu->rect.y + row + row / 2;  // the second item
        click_at(x, y, body);
        draw();
    };
    flip();
    EXPECT_EQ(xs, (std::vector<double>{0.75, 0.0}));
    EXPECT_NE(state->hash, first);
    // Resampled: the curve now falls from (0, 1) to (0.75, 0) and stays there.
    EXPECT_DOUBLE_EQ(state->samples[0].y, 1.0);
    EXPECT_DOUBLE_EQ(state->samples[255].y, -1.0);
    flip();
    EXPECT_EQ(xs, (std::vector<double>{0.25, 1.0}));
    EXPECT_EQ(state->hash, first);
    EXPECT_DOUBLE_EQ(state->samples[63].y, -1.0);
    EXPECT_DOUBLE_EQ(state->samples[255].y, 1.0);
}

// Lists as a damaged or hostile file may leave them: every frame draws,
// shows one handle per usable point, keeps the samples in -1..1 and never
// indexes past the shorter list.
TEST_F(Value_Curve_Widget, HostileListsDrawSafely) {
    qui_test::add_icon(d.ui(), "animation_curve_point");
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::vector<double> xs, ys;
        size_t points;  // handles drawn
    };
    const Case cases[] = {
        {{nan, 0.5, 1e9}, {0.25}, 1},
        {{1e9, -1e9}, {-1e9, 1e9}, 2},
        {{inf, -inf, nan}, {nan, inf, -inf}, 3},
        {{0.3, 0.3, 0.3}, {0, 1, 0.5}, 3},  // no width between them
        {{0.5}, {}, 2},                     // no usable point: reset
        {{}, {0.5, 0.5}, 2},
    };
    for (const Case& c : cases) {
        xs = c.xs;
        ys = c.ys;
        draw(Curve_Interpolation::Cubic);
        draw(Curve_Interpolation(7));
        draw(Curve_Interpolation::Cubic);
        EXPECT_EQ(handles(), c.points);
        for (const auto& s : state->samples) {
            EXPECT_TRUE(s.y >= -1.5 && s.y <= 1.5) << s.y;  // Catmull-Rom may overshoot the points
            EXPECT_TRUE(std::isfinite(s.x));
        }
        // Press, drag and release over the hostile handles, then Delete.
        const auto p = at(0.5, 0.5);
        d.move(p[0], p[1]);
        draw();
        d.press();
        draw();
        d.move(p[0] + 3000, p[1] - 3000);
        draw();
        d.release();
        draw();
        d.tap(qui::Key::Delete);
        draw();
        EXPECT_EQ(xs.size(), ys.size());
        EXPECT_GE(xs.size(), 1u);
    }
}

}  // namespace value_curve_widget_test
}  // namespace
