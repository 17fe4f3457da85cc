#pragma once
// The timeline's keys area over headless frames, in a test layout of its
// own: a panel "main" over `area`, one row per listed lane, each key a
// square of the style's Height at its time (x = keys.x + t * pixels per
// second - scroll_x, centred), then the curve editor (in curve mode), the
// keys area's input and the queued removals, in the order the lanes area
// runs them. The app is the real one (services, key bindings, fonts), with
// a node type of our own that has a number (0..10 m), a three-number
// vector (-10..30), a flag and a four-value enumeration, all automated.

#include "main/editor/editor_panels.hpp"
#include "main_window_fixture.hpp"

#include "graph/automation.hpp"
#include "graph/context.hpp"
#include "graph/modulation.hpp"
#include "graph/parameters.hpp"
#include "graph/registry.hpp"
#include "main/editor/timeline/key_view.hpp"
#include "main/editor/timeline/timeline.hpp"
#include "qui/layout.hpp"
#include "qui/style.hpp"
#include "qui/window.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace timeline_keys_test {

QSE_ENUM(Heading, uint8_t, North, East, South, West)

struct Node_Keyed : graph::Node {
    double level;
    std::array<double, 3> offset;
    bool active;
    Heading heading;
};
GRAPH_REFLECT(Node_Keyed, level, offset, active, heading)

enum Keyed_Index : int64_t { K_Level, K_Offset, K_Active, K_Heading };

struct Lane_Row {
    graph::Node* node = nullptr;
    int64_t param = 0;
    int64_t component = 0;
};

class Keys_Test : public main_test::Main_Window_Test {
protected:
    void SetUp() override {
        Main_Window_Test::SetUp();
        graph::Registry& registry = app->services.registry;
        if (!graph::find_node_traits(registry, graph::type_of<Node_Keyed>())) {
            using graph::Parameter_Info;
            using graph::value;
            graph::Node_Info info;
            info.label = "Keyed";
            info.parameters = {
                Parameter_Info{.name = "level", .unit = "m", .bounds = {0, 10}, .default_value = value(5.0)},
                Parameter_Info{.name = "offset", .bounds = {-10, 30},
                               .default_value = value(std::array<double, 3>{0, 0, 0})},
                Parameter_Info{.name = "active", .default_value = value(false)},
                Parameter_Info{.name = "heading", .default_value = value(Heading::North)},
            };
            graph::registry_add_node<Node_Keyed>(registry, info);
        }
        node = add_keyed();
        tc().scroll_x = 0;
        tc().pixels_per_second = 140;
    }

    Node_Keyed* add_keyed() {
        graph::Node* n = graph::new_node(app->services.registry, graph::type_of<Node_Keyed>());
        for (int64_t i = 0; i < n->info->parameter_count; ++i) graph::set_parameter_to_default(*n, i);
        graph::add_node_without_selecting(graph(), n);
        for (int64_t p : {K_Level, K_Offset, K_Active, K_Heading}) graph::add_parameter_automation(*n, p);
        return static_cast<Node_Keyed*>(n);
    }

    graph::Graph_Context& graph() { return *app->session.project->graph; }
    pyrelith::Timeline_Context& tc() { return app->editor.panels->timeline; }
    pyrelith::Project& project() { return *app->session.project; }
    static graph::Lane& lane(graph::Node* n, int64_t param, int64_t component = 0) {
        return n->parameter_automation.at(param).lanes[size_t(component)];
    }
    // Adds a key at (t, v) to the lane and returns it.
    static curve::Key* key_at(graph::Node* n, int64_t param, int64_t component, double t, double v) {
        return curve::add_key_to_array(lane(n, param, component).keys, false, t, v);
    }
    std::vector<double> times(graph::Node* n, int64_t param, int64_t component = 0) {
        std::vector<double> out;
        for (const auto& k : lane(n, param, component).keys) out.push_back(k->position);
        return out;
    }
    bool selected(const curve::Key* k) { return qui_selection::is_selected(tc().selection, pyrelith::key_id(k)); }

    int32_t height() { return d.ui().style.size(qui::Size_Id::Height); }
    qui::Rect row_rect(size_t i) { return {area.x, area.y + int32_t(i) * 2 * height(), area.w, height()}; }

    // The key's square as the test layout puts it.
    qui::Rect key_rect(size_t row, const curve::Key* k) {
        const int32_t h = height();
        if (tc().curve_editor_mode) {
            const int32_t x = keys.x + qui::to_px(k->position * tc().pixels_per_second - tc().scroll_x);
            return {x - h / 2, value_y(k->value) - h / 2, h, h};
        }
        const qui::Rect r = row_rect(row);
        const int32_t x = keys.x + qui::to_px(k->position * tc().pixels_per_second - tc().scroll_x);
        return {x - h / 2, r.y, h, h};
    }
    std::array<int32_t, 2> key_centre(size_t row, const curve::Key* k) {
        const qui::Rect r = key_rect(row, k);
        return {r.x + r.w / 2, r.y + r.h / 2};
    }
    // The curve editor's value axis: the height of the value range and the y
    // of value 1, then the y of a value.
    int32_t axis_height() { return int32_t(std::trunc((keys.h - height()) * tc().zoom_y)); }
    int32_t axis_top() { return keys.y + height() / 2 - int32_t(std::trunc(axis_height() * tc().scroll_y)); }
    int32_t value_y(double v) { return axis_top() + int32_t(std::trunc((1 - v) * axis_height())); }
    int32_t time_x(double t) { return keys.x + int32_t(std::trunc(t * tc().pixels_per_second - tc().scroll_x)); }

    // One frame of the test layout; `before` runs first in the frame, `after` last.
    void frame(const std::function<void(qui::Context&)>& before = {},
               const std::function<void(qui::Context&)>& after = {}) {
        d.frame([&](qui::Context& ctx) {
            ctx.io.scroll_delta = wheel;
            wheel = {0, 0};
            if (before) before(ctx);
            app->editor.status_bar.clear();
            pyrelith::Timeline_Context& t = tc();
            pyrelith::Timeline_View view = pyrelith::build_timeline_view(*app);
            qui::push_layout(ctx, area);
            qui::layout(ctx, {qui::Unit(0)}, {qui::Unit(-area.h)});
            qui::begin_panel(ctx, "main", qui::NO_PADDING | qui::NO_HORIZONTAL_SCROLLBAR | qui::NO_VERTICAL_SCROLLBAR);
            t.shown_keys.clear();
            t.curve_editor_lanes.clear();
            qui_selection::begin_items(ctx, t.selection);
            keys = pyrelith::timeline_keys_area_begin(ctx, t, area, false);
            if (t.curve_editor_mode) {
                for (const Lane_Row& r : rows) {
                    graph::Lane& l = lane(r.node, r.param, r.component);
                    if (l.visible) t.curve_editor_lanes.push_back({r.node, r.param, r.component, &l});
                }
                pyrelith::ui_timeline_curve_editor(ctx, view, keys);
            } else {
                qui::push_clip_rect(ctx, keys, true, qui::SQUARE);
                for (size_t i = 0; i < rows.size(); ++i) {
                    const Lane_Row& r = rows[i];
                    graph::Lane& l = lane(r.node, r.param, r.component);
                    for (const auto& k : l.keys) {
                        qui::layout_push_next(ctx, key_rect(i, k.get()));
                        pyrelith::ui_timeline_key_extra(ctx, view, *r.node, r.param, r.component, *k, {});
                    }
                }
                qui::pop_clip(ctx);
            }
            pyrelith::timeline_keys_area_input(ctx, view, keys);
            pyrelith::timeline_apply_pending_removals(graph(), t);
            qui::end_panel(ctx, qui::NO_PADDING | qui::NO_HORIZONTAL_SCROLLBAR | qui::NO_VERTICAL_SCROLLBAR);
            qui::pop_layout(ctx);
            for (graph::Node* n : graph().nodes)
                for (auto& [idx, automation] : n->parameter_automation)
                    for (graph::Lane& l : automation.lanes) curve::sort_keys(l.keys);
            if (after) after(ctx);
        });
    }
    void move_to(std::array<int32_t, 2> p) {
        d.move(p[0], p[1]);
        frame();
    }
    void move_by(int32_t dx, int32_t dy) {
        const auto p = d.ui().io.mouse_pos;
        move_to({p[0] + dx, p[1] + dy});
    }
    void click_at(std::array<int32_t, 2> p, qui::Mouse_Button b = qui::Mouse_Button::Left) {
        move_to(p);
        d.press(b);
        frame();
        d.release(b);
        frame();
    }
    // A press here makes the lanes the active panel.
    void activate() {
        click_at({area.x + 5, area.y + area.h - 5}, qui::Mouse_Button::Right);
        frame();
    }

    Node_Keyed* node = nullptr;
    std::vector<Lane_Row> rows;
    qui::Rect area{0, 300, 1000, 300};
    qui::Rect keys{};
    std::array<int32_t, 2> wheel{};
};

}  // namespace timeline_keys_test
