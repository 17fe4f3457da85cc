// The randomised component lines (range slider, component value, re-roll
// and reset) and the lists that gather parameters of many nodes (favourites
// with search, empty states, node lines, the tab index queries), drawn
// headless over the main window's frame driver and read back from the
// decoded draw list.

#include "main_window_fixture.hpp"

#include "graph/automation.hpp"
#include "graph/modulation.hpp"
#include "graph/parameters.hpp"
#include "graph/registry.hpp"
#include "main/editor/node_details/parameter_lists.hpp"
#include "main/editor/node_details/parameter_row.hpp"
#include "main/editor/node_details/parameters_entry.hpp"
#include "main/editor/node_details/parameters_section.hpp"
#include "qui/layout.hpp"
#include "qui/renderer/decode.hpp"
#include "qui/renderer/font.hpp"
#include "qui/shortcuts.hpp"
#include "qui/widget_draw.hpp"

#include <cmath>
#include <limits>
#include <set>

namespace main_test {
namespace {
namespace parameter_lists_test {

namespace qgp = pyrelith::node_details;
using qui::Unit;
using qui_renderer::Decoded_Primitive;

QSE_ENUM(Shade, uint8_t, Light, Medium, Dark)

struct Node_Mixed : graph::Node {
    double symmetric;
    double linear;
    std::array<double, 3> position;
    bool on;
    Shade shade;
    std::array<bool, 3> axes;
    std::string name;
    double gain;
};
GRAPH_REFLECT(Node_Mixed, symmetric, linear, position, on, shade, axes, name, gain)

enum : int64_t { P_Symmetric, P_Linear, P_Position, P_On, P_Shade, P_Axes, P_Name, P_Gain };

// The tab lists: "Main" names its items out of index order and holds a tag
// item; "Other" holds the rest.
void mixed_items(graph::Node*, std::string_view tab, graph::Text_List& out) {
    if (tab == "Main") {
        for (const char* item : {"gain", "#envelope_preview", "position", "symmetric"})
            out.push(item);
    } else if (tab == "Other") {
        for (const char* item : {"linear", "on", "shade", "axes", "name"}) out.push(item);
    }
}

void register_mixed(graph::Registry& registry) {
    if (registry.node_string_type_map.contains("Node_Mixed")) return;
    using graph::Clamp;
    using graph::Parameter_Info;
    using graph::value;
    graph::Node_Info info;
    info.label = "Mixed";
    info.description = "A node with one parameter of each kind a randomised line shows";
    info.tabs = {"Main", "Other"};
    info.parameters = {
        Parameter_Info{.name = "symmetric", .bounds = {-10, 10}, .bounds_mode = Clamp::Both, .power = 2,
                       .default_value = value(0.0)},
        Parameter_Info{.name = "linear", .bounds = {0, 100}, .bounds_mode = Clamp::None, .power = 1,
                       .default_value = value(50.0)},
        Parameter_Info{.name = "position", .bounds = {-1, 1}, .bounds_mode = Clamp::Both, .sublabels = {"X", "Y", "Z"},
                       .default_value = value(std::array<double, 3>{0.1, 0.2, 0.3})},
        Parameter_Info{.name = "on", .default_value = value(false)},
        Parameter_Info{.name = "shade", .default_value = value(Shade::Medium)},
        Parameter_Info{.name = "axes", .default_value = value(std::array<bool, 3>{true, false, true})},
        Parameter_Info{.name = "name", .default_value = value(std::string("plume"))},
        Parameter_Info{.name = "gain", .bounds = {0, 1}, .default_value = value(0.5)},
    };
    info.vtable.get_parameters = mixed_items;
    graph::registry_add_node<Node_Mixed>(registry, info);
}

class Randomized_Lists : public Main_Window_Test {
protected:
    void SetUp() override {
        Main_Window_Test::SetUp();
        register_mixed(app->services.registry);
        options = qgp::build_parameters_options(*app);
    }

    Node_Mixed* add_mixed() {
        auto* n = static_cast<Node_Mixed*>(add("Node_Mixed"));
        for (int64_t i = 0; i < n->info->parameter_count; ++i) graph::set_parameter_to_default(*n, i);
        return n;
    }
    graph::Graph_Context& graph() { return *app->session.project->graph; }

    // Where the widgets of one component line went.
    struct Line {
        qui::Rect sublabel, slider, widget, buttons;
    };

    // One frame with the randomised parameter laid out as the Randomized list
    // lays it out: cycler and label, then per component a line of sub-label,
    // range slider, value and buttons (booleans and enumerations: a gap, the
    // value and the buttons).
    std::vector<Line> randomized_frame(graph::Node* node, int64_t index) {
        std::vector<Line> lines;
        d.frame([&](qui::Context& ctx) {
            qui::push_layout(ctx, {0, 40, 1100, 700});
            qui::push_id_ptr(ctx, node);
            const graph::Parameter_Info& info = graph::get_parameter_info(*node->info, index);
            const int count = graph::get_parameter_component_count(*node, index);
            const auto sublabels = graph::get_parameter_sublabels(*node, index);
            const int32_t w = count > 1 && sublabels.size() >= 2 ? 20 : 4;
            qgp::param_row_cycler_and_label(ctx, &options, node, index, {}, 4 - w, 0);
            auto take = [&](Line& line, bool with_range) {
                if (with_range) {
                    line.sublabel = qui::layout_peek(ctx);
                    qgp::sublabel(ctx, line.sublabel.w > 0 && !sublabels.empty() ? sublabels[0] : "");
                    line.slider = qui::layout_peek(ctx);
                    qgp::component_random_range_slider(ctx, node, index, int(lines.size()));
                } else {
                    qui::layout_next(ctx);
                }
                line.widget = qui::layout_peek(ctx);
                qgp::component_widget(ctx, node, index, int(lines.size()));
                line.buttons = qui::layout_peek(ctx);
                qgp::reroll_and_reset_buttons(ctx, node, index, int(lines.size()));
            };
            Line line;
            if (info.kind == graph::Value_Kind::Bool) {
                qui::layout(ctx, {Unit(4), Unit(16), Unit(44)}, {}, false);
                take(line, false);
                lines.push_back(line);
            } else if (info.kind == graph::Value_Kind::Enum) {
                qui::layout(ctx, {Unit(4), Unit(272), Unit(44)}, {}, false);
                take(line, false);
                lines.push_back(line);
            } else {
                qui::layout(ctx, {Unit(w), Unit(210), Unit(130), Unit(44)}, {}, false);
                take(line, true);
                lines.push_back(line);
                for (int c = 1; c < count; ++c) {
                    qui::push_id_raw(ctx, qui::get_id_int(ctx, uint64_t(c)));
                    qui::layout(ctx, {Unit(14), Unit(188 - w), Unit(w), Unit(210), Unit(130), Unit(44)}, {}, true);
                    qui::layout_next(ctx);
                    qui::layout_next(ctx);
                    Line next;
                    next.sublabel = qui::layout_peek(ctx);
                    qgp::sublabel(ctx, size_t(c) < sublabels.size() ? sublabels[size_t(c)] : "");
                    next.slider = qui::layout_peek(ctx);
                    qgp::component_random_range_slider(ctx, node, index, c);
                    next.widget = qui::layout_peek(ctx);
                    qgp::component_widget(ctx, node, index, c);
                    next.buttons = qui::layout_peek(ctx);
                    qgp::reroll_and_reset_buttons(ctx, node, index, c);
                    lines.push_back(next);
                    qui::pop_id(ctx);
                }
            }
            qui::pop_id(ctx);
            qui::pop_layout(ctx);
        });
        return lines;
    }

    void click_in(graph::Node* node, int64_t index, std::array<int32_t, 2> at) {
        d.move(at[0], at[1]);
        randomized_frame(node, index);
        d.press();
        randomized_frame(node, index);
        d.release();
        randomized_frame(node, index);
    }
    // The re-roll (left half of the buttons cell) and reset (right half).
    static std::array<int32_t, 2> reroll_point(const Line& l) { return {l.buttons.x + l.buttons.w / 4, l.buttons.y + l.buttons.h / 2}; }
    static std::array<int32_t, 2> reset_point(const Line& l) { return {l.buttons.x + 3 * l.buttons.w / 4, l.buttons.y + l.buttons.h / 2}; }

    std::vector<Decoded_Primitive> prims() { return qui_renderer::decode_draw_list(d.ui().draw_list()); }

    // Whether `text` was drawn this frame in `font`: its glyphs appear one
    // after another among the frame's glyph quads (blanks, drawn empty, are
    // left out on both sides).
    bool drew(std::string_view text, qui::Font_Id font = qui::Font_Id::Font) {
        qui_renderer::Font* f = qui::style_font(d.ui(), font);
        std::vector<std::array<float, 2>> want;
        for (char c : text) {
            const qui_renderer::Glyph_Data* g = qui_renderer::find_or_create_glyph_from_rune(*f, char32_t(uint8_t(c)));
            if (g && g->width > 0 && g->height > 0) want.push_back(g->uv0);
        }
        std::vector<std::array<float, 2>> got;
        for (const Decoded_Primitive& p : prims())
            if (p.kind == qui_renderer::Prim_Kind::Rect_Textured &&
                p.texture != qui_renderer::Texture_Id(qui::Texture_Id::Shadow) &&
                p.texture != qui_renderer::Texture_Id(qui::Texture_Id::Icons) && p.size.x > 0 && p.size.y > 0)
                got.push_back({p.uv0.x, p.uv0.y});
        if (want.empty() || got.size() < want.size()) return false;
        return std::search(got.begin(), got.end(), want.begin(), want.end()) != got.end();
    }

    // The range slider's filled part: the highlight-coloured rect inside the
    // slider's cell.
    std::optional<qui::Rect> range_fill(const qui::Rect& cell) {
        const qui_renderer::Color c = d.ui().style.color(qui::Color_Id::Widget_Highlight);
        for (const Decoded_Primitive& p : prims())
            if (p.kind == qui_renderer::Prim_Kind::Rect && p.color == c && int32_t(p.position.y) == cell.y &&
                int32_t(p.size.y) == cell.h && p.position.x >= float(cell.x) &&
                p.position.x + p.size.x <= float(cell.x + cell.w))
                return qui::Rect{int32_t(p.position.x), int32_t(p.position.y), int32_t(p.size.x), int32_t(p.size.y)};
        return std::nullopt;
    }

    qgp::Parameters_Options options;
};

// ---------------------------------------------------------------- randomised components

// The stored normalised range shown as values through the parameter's
// curve, and stored back unchanged when nobody drags: both ends of the
// filled part sit at the stored positions of the slider's track.
TEST_F(Randomized_Lists, RangeSliderShowsTheStoredRangeThroughTheCurve) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        int64_t index;
        graph::Range stored;
        std::array<double, 2> shown;
        graph::Range stored_after;
    };
    const Case cases[] = {
        // z = 0.5; -10 x 0.5^2 and 10 x 0.5^2.
        {"symmetric curve, exponent 2", P_Symmetric, {0.25, 0.75}, {-2.5, 2.5}, {0.25, 0.75}},
        {"symmetric curve, the zero point", P_Symmetric, {0.5, 1}, {0, 10}, {0.5, 1}},
        {"linear, the whole range", P_Linear, {0, 1}, {0, 100}, {0, 1}},
        {"linear, a quarter", P_Linear, {0.25, 0.5}, {25, 50}, {0.25, 0.5}},
        // Positions a damaged file may hold are clamped to 0..1 (NaN as 0).
        {"out of range", P_Linear, {-0.5, 1.5}, {0, 100}, {0, 1}},
        {"not a number", P_Linear, {nan, 0.5}, {0, 50}, {0, 0.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Node_Mixed* n = add_mixed();
        graph::add_parameter_randomization(*n, c.index);
        n->parameter_randomization[c.index][0] = c.stored;

        const std::array<double, 2> values = qgp::random_range_values(*n, c.index, 0);
        EXPECT_NEAR(values[0], c.shown[0], 1e-9);
        EXPECT_NEAR(values[1], c.shown[1], 1e-9);

        std::vector<Line> lines = randomized_frame(n, c.index);
        lines = randomized_frame(n, c.index);
        ASSERT_EQ(lines.size(), 1u);
        const graph::Range after = n->parameter_randomization.at(c.index)[0];
        EXPECT_NEAR(after.lower, c.stored_after.lower, 1e-9);
        EXPECT_NEAR(after.upper, c.stored_after.upper, 1e-9);
        EXPECT_FALSE(n->bounds_overrides.contains(c.index));

        const qui::Rect cell = lines[0].slider;
        EXPECT_EQ(cell.w, 210);
        const std::optional<qui::Rect> fill = range_fill(cell);
        ASSERT_TRUE(fill.has_value());
        EXPECT_NEAR(fill->x - cell.x, c.stored_after.lower * cell.w, 1.0);
        EXPECT_NEAR(fill->x + fill->w - cell.x, c.stored_after.upper * cell.w, 1.0);
    }
}

// Ends set beyond bounds the slider does not enforce widen the parameter's
// bounds override; the stored positions are then taken on the new bounds.
TEST_F(Randomized_Lists, RangeBeyondAnUnenforcedBoundWidensTheBounds) {
    struct Case {
        const char* what;
        std::array<double, 2> values;
        graph::Range bounds;
        graph::Range stored;
    };
    const Case cases[] = {
        {"high end past the upper bound", {0, 150}, {0, 150}, {0, 1}},
        {"low end below the lower bound", {-20, 100}, {-20, 100}, {0, 1}},
        {"both ends outside", {-20, 180}, {-20, 180}, {0, 1}},
        {"inside: no override", {25, 75}, {0, 100}, {0.25, 0.75}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Node_Mixed* n = add_mixed();
        graph::add_parameter_randomization(*n, P_Linear);
        qgp::store_random_range_values(*n, P_Linear, 0, c.values);
        EXPECT_EQ(graph::get_parameter_bounds(*n, P_Linear), c.bounds);
        EXPECT_EQ(n->bounds_overrides.contains(P_Linear), c.bounds != (graph::Range{0, 100}));
        const graph::Range stored = n->parameter_randomization.at(P_Linear)[0];
        EXPECT_NEAR(stored.lower, c.stored.lower, 1e-9);
        EXPECT_NEAR(stored.upper, c.stored.upper, 1e-9);
        // Drawn again, the slider shows the same values.
        randomized_frame(n, P_Linear);
        const std::array<double, 2> shown = qgp::random_range_values(*n, P_Linear, 0);
        EXPECT_NEAR(shown[0], c.values[0], 1e-9);
        EXPECT_NEAR(shown[1], c.values[1], 1e-9);
    }
}

// The same through the widget: the max half of the slider typed to 150.
TEST_F(Randomized_Lists, TypedHighEndPastTheBoundWidensTheBounds) {
    Node_Mixed* n = add_mixed();
    graph::add_parameter_randomization(*n, P_Linear);
    std::vector<Line> lines = randomized_frame(n, P_Linear);
    const qui::Rect s = lines[0].slider;
    click_in(n, P_Linear, {s.x + s.w * 3 / 4, s.y + s.h / 2});
    d.key_down(qui::Key::Left_Ctrl);
    d.tap(qui::Key::A);
    d.key_up(qui::Key::Left_Ctrl);
    randomized_frame(n, P_Linear);
    d.type(U"150");
    randomized_frame(n, P_Linear);
    d.tap(qui::Key::Return);
    randomized_frame(n, P_Linear);
    randomized_frame(n, P_Linear);
    ASSERT_TRUE(n->bounds_overrides.contains(P_Linear));
    EXPECT_EQ(n->bounds_overrides.at(P_Linear), (graph::Range{0, 150}));
    const graph::Range stored = n->parameter_randomization.at(P_Linear)[0];
    EXPECT_NEAR(stored.lower, 0, 1e-9);
    EXPECT_NEAR(stored.upper, 1, 1e-9);
}

// A three-vector with sub-labels: one line per component, each with its
// sub-label; a component's reset is disabled while that component equals the
// default's, whatever the others hold, and a reset restores only its own
// component.
TEST_F(Randomized_Lists, VectorComponentLinesResetTheirOwnComponent) {
    Node_Mixed* n = add_mixed();
    graph::add_parameter_randomization(*n, P_Position);
    n->position = {0.9, 0.2, 0.3};  // X differs from the default

    std::vector<Line> lines = randomized_frame(n, P_Position);
    ASSERT_EQ(lines.size(), 3u);
    for (const char* sub : {"X", "Y", "Z"}) EXPECT_TRUE(drew(sub)) << sub;
    // One line under the other, the sub-label 20 pixels wide, sliders aligned.
    EXPECT_GT(lines[1].slider.y, lines[0].slider.y);
    EXPECT_GT(lines[2].slider.y, lines[1].slider.y);
    for (const Line& l : lines) {
        EXPECT_EQ(l.sublabel.w, 20);
        EXPECT_EQ(l.slider.x, lines[0].slider.x);
        EXPECT_EQ(l.slider.w, 210);
        EXPECT_EQ(l.widget.w, 130);
        EXPECT_EQ(l.buttons.w, 44);
    }

    struct Check {
        int component;
        bool at_default;
    };
    for (Check c : {Check{0, false}, Check{1, true}, Check{2, true}}) {
        EXPECT_EQ(qgp::component_is_default(*n, P_Position, c.component), c.at_default) << c.component;
    }
    // Y's reset is disabled: clicking it changes nothing, X stays off its default.
    click_in(n, P_Position, reset_point(lines[1]));
    EXPECT_EQ(n->position, (std::array<double, 3>{0.9, 0.2, 0.3}));
    // Y off its default too: its reset restores Y alone.
    n->position[1] = -0.5;
    click_in(n, P_Position, reset_point(lines[1]));
    EXPECT_EQ(n->position, (std::array<double, 3>{0.9, 0.2, 0.3}));
    // X's reset restores X.
    click_in(n, P_Position, reset_point(lines[0]));
    EXPECT_EQ(n->position, (std::array<double, 3>{0.1, 0.2, 0.3}));
}

// Re-roll draws the one component inside its own range; the other
// components keep their values.
TEST_F(Randomized_Lists, RerollDrawsOneComponentInsideItsRange) {
    Node_Mixed* n = add_mixed();
    graph::add_parameter_randomization(*n, P_Position);
    // Z's range over the upper half of the bounds: 0..1.
    n->parameter_randomization[P_Position][2] = {0.5, 1};
    std::vector<Line> lines = randomized_frame(n, P_Position);
    std::set<double> seen;
    for (int i = 0; i < 6; ++i) {
        click_in(n, P_Position, reroll_point(lines[2]));
        EXPECT_EQ(n->position[0], 0.1);
        EXPECT_EQ(n->position[1], 0.2);
        EXPECT_GE(n->position[2], 0);
        EXPECT_LE(n->position[2], 1);
        seen.insert(n->position[2]);
    }
    EXPECT_GT(seen.size(), 1u) << "the re-roll draws new values";
    // The scalar with the symmetric curve: the range {0.25, 0.75} is -2.5..2.5.
    graph::add_parameter_randomization(*n, P_Symmetric);
    n->parameter_randomization[P_Symmetric][0] = {0.25, 0.75};
    lines = randomized_frame(n, P_Symmetric);
    for (int i = 0; i < 6; ++i) {
        click_in(n, P_Symmetric, reroll_point(lines[0]));
        EXPECT_GE(n->symmetric, -2.5);
        EXPECT_LE(n->symmetric, 2.5);
    }
}

// A boolean line: a check box, then the buttons. Re-roll draws inside the
// range (a range on the false half always gives false, on the true half
// true); the check box edits the field; reset brings the default back.
TEST_F(Randomized_Lists, BoolLine) {
    Node_Mixed* n = add_mixed();
    graph::add_parameter_randomization(*n, P_On);
    std::vector<Line> lines = randomized_frame(n, P_On);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].widget.w, 16);
    EXPECT_EQ(lines[0].buttons.w, 44);

    struct Case {
        graph::Range range;
        bool expected;
    };
    for (Case c : {Case{{0.8, 1}, true}, Case{{0, 0.2}, false}}) {
        n->parameter_randomization[P_On][0] = c.range;
        for (int i = 0; i < 4; ++i) {
            click_in(n, P_On, reroll_point(lines[0]));
            EXPECT_EQ(n->on, c.expected);
        }
    }
    n->parameter_randomization[P_On][0] = {0, 1};
    std::set<bool> seen;
    for (int i = 0; i < 24 && seen.size() < 2; ++i) {
        click_in(n, P_On, reroll_point(lines[0]));
        seen.insert(n->on);
    }
    EXPECT_EQ(seen.size(), 2u);

    n->on = false;
    click_in(n, P_On, {lines[0].widget.x + lines[0].widget.w / 2, lines[0].widget.y + lines[0].widget.h / 2});
    EXPECT_TRUE(n->on);
    click_in(n, P_On, reset_point(lines[0]));
    EXPECT_FALSE(n->on);
}

// An enumeration line: the dropdown shows the current value, a choice is
// written to the field; re-roll stays inside the range.
TEST_F(Randomized_Lists, EnumLine) {
    Node_Mixed* n = add_mixed();
    graph::add_parameter_randomization(*n, P_Shade);
    std::vector<Line> lines = randomized_frame(n, P_Shade);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].widget.w, 272);
    EXPECT_TRUE(drew("Medium"));

    n->shade = Shade::Dark;
    randomized_frame(n, P_Shade);
    EXPECT_TRUE(drew("Dark"));
    EXPECT_FALSE(drew("Medium"));

    // Open the dropdown and pick the first entry.
    const qui::Rect w = lines[0].widget;
    click_in(n, P_Shade, {w.x + w.w / 2, w.y + w.h / 2});
    ASSERT_TRUE(open_popup().has_value());
    bool chosen = false;
    for (int32_t y = w.y + w.h; y < w.y + w.h + 120 && !chosen; y += 4) {
        d.move(w.x + w.w / 2, y);
        randomized_frame(n, P_Shade);
        if (d.ui().hover_id == 0) continue;
        d.press();
        randomized_frame(n, P_Shade);
        d.release();
        randomized_frame(n, P_Shade);
        randomized_frame(n, P_Shade);
        chosen = n->shade != Shade::Dark;
    }
    ASSERT_TRUE(chosen);
    EXPECT_EQ(n->shade, Shade::Light);

    // A range narrower than one enumerator's share: every roll lands on the
    // enumerator whose position lies inside it.
    for (graph::Range range : {graph::Range{0, 0.3}, graph::Range{0.7, 1}}) {
        n->parameter_randomization[P_Shade][0] = range;
        std::set<Shade> seen;
        for (int i = 0; i < 4; ++i) {
            click_in(n, P_Shade, reroll_point(lines[0]));
            const double at = graph::get_component_as_normalized_f64(*n, P_Shade, 0);
            EXPECT_GE(at, range.lower);
            EXPECT_LE(at, range.upper);
            seen.insert(n->shade);
        }
        EXPECT_EQ(seen.size(), 1u);
    }
    click_in(n, P_Shade, reset_point(lines[0]));
    EXPECT_EQ(n->shade, Shade::Medium);
}

// Types without a component value show "???"; a bool array's reset compares
// and restores the one component's byte; none of it stops the program.
TEST_F(Randomized_Lists, OtherTypesShowQuestionMarks) {
    Node_Mixed* n = add_mixed();
    for (int64_t index : {P_Axes, P_Name}) {
        SCOPED_TRACE(index);
        d.frame([&](qui::Context& ctx) {
            qui::push_layout(ctx, {0, 40, 800, 400});
            qui::layout(ctx, {Unit(130)}, {Unit(qui::Size_Id::Height)}, true);
            EXPECT_EQ(qgp::component_widget(ctx, n, index, 1), 0);
            qui::pop_layout(ctx);
        });
        EXPECT_TRUE(drew("???"));
    }
    n->axes = {false, false, true};
    EXPECT_FALSE(qgp::component_is_default(*n, P_Axes, 0));
    EXPECT_TRUE(qgp::component_is_default(*n, P_Axes, 1));
    EXPECT_TRUE(qgp::component_is_default(*n, P_Axes, 2));
    n->axes[2] = false;
    qgp::reset_component(*n, P_Axes, 2);
    EXPECT_EQ(n->axes, (std::array<bool, 3>{false, false, true}));
    // The text has no components: its reset is the whole parameter's.
    n->name = "other";
    EXPECT_FALSE(qgp::component_is_default(*n, P_Name, 0));
    qgp::reset_component(*n, P_Name, 0);
    EXPECT_EQ(n->name, "plume");
}

// ---------------------------------------------------------------- lists

class Parameter_Lists : public Randomized_Lists {
protected:
    // One frame of the favourites list in a 700 x 700 panel; whether
    // "Clear All" was pressed.
    bool list_frame(std::span<const qgp::Parameter_List_Entry> entries) {
        bool cleared = false;
        d.frame([&](qui::Context& ctx) {
            qui::push_layout(ctx, panel);
            qui::layout(ctx, {Unit(0)}, {Unit(0)}, true);
            clear_all_id = qui::get_id_string(ctx, "Clear All");
            cleared = qgp::parameters_list(ctx, &options, "Favorites", "star", entries, "empty_favorites",
                                           empty_text, search);
            qui::pop_layout(ctx);
        });
        return cleared;
    }
    // Entries as the section builds them for its favourites list.
    std::vector<qgp::Parameter_List_Entry> favourites() {
        std::vector<qgp::Parameter_List_Entry> entries;
        for (graph::Node* n : graph().nodes) {
            qgp::Parameter_List_Entry e{.node = n, .params = {}};
            for (const auto& [index, on] : n->parameter_favorites) e.params[index] = true;
            entries.push_back(std::move(e));
        }
        return entries;
    }
    // Scans the header's right end for "Clear All"; its point.
    std::optional<std::array<int32_t, 2>> find_clear_all(std::span<const qgp::Parameter_List_Entry> entries) {
        for (int32_t y = panel.y; y < panel.y + 90; y += 3)
            for (int32_t x = panel.x + panel.w - 4; x > panel.x + panel.w - 140; x -= 8) {
                d.move(x, y);
                list_frame(entries);
                if (d.ui().hover_id == clear_all_id) return std::array<int32_t, 2>{x, y};
            }
        return std::nullopt;
    }
    // The node lines drawn: the bold titles.
    bool drew_node_line(std::string_view title) { return drew(title, qui::Font_Id::Font_Bold); }

    static constexpr std::string_view empty_text =
        "This is a quick access list of items. Add your most frequently used items here by clicking on the star "
        "icon on the right of each item. ";
    qui::Rect panel{0, 0, 700, 700};
    std::string search;
    uint64_t clear_all_id = 0;
};

// Favourites on two nodes, a search that matches one label: one node line
// with one row, and "Clear All" still offered and reported.
TEST_F(Parameter_Lists, SearchKeepsOnlyMatchingRowsAndClearAllStays) {
    Node_Mixed* a = add_mixed();
    Node_Mixed* b = add_mixed();
    a->label = "Source A";
    b->label = "Source B";
    a->parameter_favorites = {{P_Gain, true}, {P_Linear, true}};
    b->parameter_favorites = {{P_Symmetric, true}};
    const auto entries = favourites();

    list_frame(entries);
    list_frame(entries);
    EXPECT_TRUE(drew_node_line("Source A"));
    EXPECT_TRUE(drew_node_line("Source B"));
    for (const char* label : {"Gain", "Linear", "Symmetric"}) EXPECT_TRUE(drew(label)) << label;

    search = "lin";
    list_frame(entries);
    EXPECT_TRUE(drew_node_line("Source A"));
    EXPECT_FALSE(drew_node_line("Source B"));
    // The matched part of the label is drawn highlighted (bold), the rest plain.
    EXPECT_TRUE(drew("Lin", qui::Font_Id::Font_Bold));
    EXPECT_TRUE(drew("ear"));
    EXPECT_FALSE(drew("Gain"));
    EXPECT_FALSE(drew("Symmetric"));

    const auto at = find_clear_all(entries);
    ASSERT_TRUE(at.has_value());
    d.press();
    list_frame(entries);
    d.release();
    EXPECT_TRUE(list_frame(entries));
    EXPECT_EQ(search, "lin") << "the list reports the press; the caller clears";
}

// A search that matches nothing: the no-results message with "Clear
// Search" in place of the empty-state text, and no "Clear All".
TEST_F(Parameter_Lists, SearchWithoutMatchesOffersClearSearch) {
    Node_Mixed* a = add_mixed();
    a->parameter_favorites = {{P_Gain, true}};
    const auto entries = favourites();
    search = "zebra";
    list_frame(entries);
    list_frame(entries);
    EXPECT_TRUE(drew("No parameters on this node match the search term \"zebra\""));
    EXPECT_TRUE(drew("Clear Search"));
    EXPECT_FALSE(drew("Clear All"));
    EXPECT_FALSE(drew("quick access list"));
    EXPECT_FALSE(find_clear_all(entries).has_value());
}

// Nothing in the list and no search: the empty-state block with its text and
// no "Clear All"; entries with only hidden, unknown or out-of-range indices
// count as empty.
TEST_F(Parameter_Lists, EmptyListShowsItsEmptyState) {
    Node_Mixed* a = add_mixed();
    const std::vector<std::vector<qgp::Parameter_List_Entry>> lists = {
        {},
        {{.node = a, .params = {}}},
        {{.node = a, .params = {{P_Gain, false}}}},
        {{.node = a, .params = {{-1, true}, {P_Gain + 1, true}, {1'000'000, true}}}},
    };
    for (size_t i = 0; i < lists.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(list_frame(lists[i]));
        EXPECT_TRUE(drew("This is a quick access list of items."));
        EXPECT_TRUE(drew("on the right of each item."));
        EXPECT_FALSE(drew("Clear All"));
        EXPECT_FALSE(drew("Gain"));
    }
}

// Rows come in parameter index order whatever the map or tab order; a
// label override is what the search looks at.
TEST_F(Parameter_Lists, RowsInIndexOrderAndSearchByLabelOverride) {
    Node_Mixed* a = add_mixed();
    a->parameter_favorites = {{P_Gain, true}, {P_Symmetric, true}, {P_Position, true}};
    a->parameter_label_overrides[P_Gain] = "Loudness";
    const auto entries = favourites();
    list_frame(entries);
    list_frame(entries);
    // The label texts' first glyphs, in drawing order.
    EXPECT_TRUE(drew("Symmetric"));
    EXPECT_TRUE(drew("Position"));
    EXPECT_TRUE(drew("Loudness"));
    EXPECT_FALSE(drew("Gain"));
    const auto order = [&](std::initializer_list<std::string_view> texts) {
        // Each text's glyph run must start after the previous one's.
        qui_renderer::Font* f = qui::style_font(d.ui(), qui::Font_Id::Font);
        std::vector<std::array<float, 2>> got;
        for (const Decoded_Primitive& p : prims())
            if (p.kind == qui_renderer::Prim_Kind::Rect_Textured &&
                p.texture != qui_renderer::Texture_Id(qui::Texture_Id::Icons) &&
                p.texture != qui_renderer::Texture_Id(qui::Texture_Id::Shadow) && p.size.x > 0 && p.size.y > 0)
                got.push_back({p.uv0.x, p.uv0.y});
        auto from = got.begin();
        for (std::string_view t : texts) {
            std::vector<std::array<float, 2>> want;
            for (char c : t)
                if (c != ' ') want.push_back(qui_renderer::find_or_create_glyph_from_rune(*f, char32_t(c))->uv0);
            from = std::search(from, got.end(), want.begin(), want.end());
            if (from == got.end()) return false;
            ++from;
        }
        return true;
    };
    EXPECT_TRUE(order({"Symmetric", "Position", "Loudness"}));

    search = "loud";
    list_frame(entries);
    EXPECT_TRUE(drew("Loud", qui::Font_Id::Font_Bold));
    EXPECT_TRUE(drew("ness"));
    EXPECT_FALSE(drew("Symmetric"));
    search = "gain";
    list_frame(entries);
    EXPECT_FALSE(drew("Loudness"));
    EXPECT_TRUE(drew("No parameters on this node match the search term \"gain\""));
}

// A click on a node line makes that node active, raises it above the others
// and asks for the node view.
TEST_F(Parameter_Lists, ClickingANodeLineActivatesAndRaisesTheNode) {
    Node_Mixed* a = add_mixed();
    Node_Mixed* b = add_mixed();
    a->label = "First";
    b->label = "Second";
    a->parameter_favorites = {{P_Gain, true}};
    b->parameter_favorites = {{P_Gain, true}};
    graph().z_counter = 7;
    a->z_index = 7;
    b->z_index = 3;
    graph().active_node_id = a->id;
    const auto entries = favourites();
    list_frame(entries);
    // Find the second node line: the hover over a bold title row.
    bool clicked = false;
    for (int32_t y = panel.y + 40; y < panel.y + 400 && !clicked; y += 4) {
        d.move(panel.x + 60, y);
        list_frame(entries);
        if (d.ui().hover_id == 0) continue;
        d.press();
        list_frame(entries);
        d.release();
        list_frame(entries);
        clicked = graph().active_node_id == b->id;
    }
    ASSERT_TRUE(clicked);
    EXPECT_EQ(b->z_index, 8);
    EXPECT_EQ(graph().z_counter, 8);
    EXPECT_EQ(a->z_index, 7);
    EXPECT_TRUE(qui::performed_shortcut(d.ui(), "switch-tab-to-parameters"));

    // The node already at the top keeps its index and the counter stays.
    qgp::activate_node(d.ui(), &options, *b);
    EXPECT_EQ(b->z_index, 8);
    EXPECT_EQ(graph().z_counter, 8);
}

// The tab queries: names mapped to indices in the tab's order, tag items and
// the automated variant keeps only automated ones.
TEST_F(Parameter_Lists, TabIndexQueries) {
    Node_Mixed* a = add_mixed();
    EXPECT_EQ(qgp::get_params(*a, "Main"), (std::vector<int64_t>{P_Gain, P_Position, P_Symmetric}));
    EXPECT_EQ(qgp::get_params(*a, "Other"), (std::vector<int64_t>{P_Linear, P_On, P_Shade, P_Axes, P_Name}));
    EXPECT_TRUE(qgp::get_params(*a, "Nowhere").empty());
    EXPECT_TRUE(qgp::get_automated_params(*a, "Main").empty());
    graph::add_parameter_automation(*a, P_Symmetric);
    graph::add_parameter_automation(*a, P_Gain);
    graph::add_parameter_automation(*a, P_Linear);
    EXPECT_EQ(qgp::get_automated_params(*a, "Main"), (std::vector<int64_t>{P_Gain, P_Symmetric}));
    EXPECT_EQ(qgp::get_automated_params(*a, "Other"), (std::vector<int64_t>{P_Linear}));
}

// A tab sub-header drawn disabled does not react to a click; the bold label
// and the row band are drawn.
TEST_F(Parameter_Lists, DisabledSubheaderDoesNotReact) {
    qui::Widget_Result result = 0;
    qui::Rect row{};
    auto frame_once = [&] {
        d.frame([&](qui::Context& ctx) {
            qui::push_layout(ctx, panel);
            qui::layout(ctx, {Unit(0)}, {Unit(34)}, true);
            row = qui::layout_peek(ctx);
            result = qgp::subheader(ctx, "Emission", {}, "What leaves the source", qui::DISABLED);
            qui::pop_layout(ctx);
        });
    };
    frame_once();
    EXPECT_EQ(row.h, 34);
    EXPECT_TRUE(drew("Emission", qui::Font_Id::Font_Bold));
    d.move(row.x + 30, row.y + row.h / 2);
    frame_once();
    d.press();
    frame_once();
    d.release();
    frame_once();
    EXPECT_EQ(result & qui::LEFT_CLICK, 0u);
}

}  // namespace parameter_lists_test
}  // namespace
}  // namespace main_test
