// The graph editor driven headless with the real registry and fonts: the
// rect cache, the wheel zoom, making and breaking links with the mouse,
// selection kept in step with the active node, dragging groups and notes
// with their contents, files dropped on nodes, and the pointers the editor
// keeps across frames when what they name goes away (delete, undo).

#include "graph_editor_fixture.hpp"

#include "graph/parameters.hpp"
#include "main/editor/graph_editor/node_look.hpp"
#include "nodes/node_import.hpp"
#include "qui/draw.hpp"
#include "qui/renderer/decode.hpp"
#include "qui/style.hpp"
#include "qui/window.hpp"

#include <cmath>

namespace graph_editor_test {
namespace {
namespace graph_editor_test {

using qui::Size_Id;
using qui_graph_graph::Graph_Action_Kind;

int32_t size_of(const qui::Style& st, Size_Id id) { return st.size(id); }

// ---------------------------------------------------------------- first view

// Everything nodes cover on the canvas, in window pixels.
Rect bounds_of_nodes(Graph_Editor_Test& t) {
    int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
    for (const graph::Node* n : t.g->nodes) {
        const Rect r = t.rect_of(n);
        x0 = std::min(x0, r.x), y0 = std::min(y0, r.y);
        x1 = std::max(x1, r.x + r.w), y1 = std::max(y1, r.y + r.h);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

// The first view of a project fits every node into the canvas: zoomed out
// as far as it takes (never nearer than zoom 1, never past the zoom limit),
// whatever zoom and pan the view had, and the request is dropped once met.
TEST_F(Graph_Editor_Test, TheFirstViewFitsEveryNode) {
    struct Case {
        std::string_view what;
        std::vector<std::array<double, 2>> at;  // node positions, graph units
        double zoom_before;
        bool whole;  // every node can be shown whole
    };
    const Case cases[] = {
        {"small graph, zoomed out before", {{100, 100}, {400, 60}, {700, 200}}, 0.25, true},
        {"wide and tall graph", {{0, 0}, {1800, 300}, {3600, 0}, {1800, 1800}}, 1.0, true},
        {"far apart", {{-1e7, -1e7}, {1e7, 1e7}}, 1.0, false},
        {"empty graph", {}, 1.0, true},
    };
    bool fit = false;
    options.fit_view = &fit;
    frame();
    for (const Case& c : cases) {
        while (!g->nodes.empty()) remove(g->nodes.back());
        for (const auto& p : c.at) add("Node_Shape_Primitive", p[0], p[1]);
        state().zoom = c.zoom_before;
        state().canvas_panel->scroll = state().canvas_panel->scroll_target = {-4000, 3000};
        frame();
        fit = true;
        for (int i = 0; i < 12 && fit; ++i) frame();
        EXPECT_FALSE(fit) << c.what << ": the request is met within a few frames";
        frame();
        if (c.at.empty()) continue;
        const Rect view = state().canvas_clip;
        const Rect box = bounds_of_nodes(*this);
        const double zoom = state().zoom;
        if (!c.whole) {
            EXPECT_EQ(zoom, qui_graph_graph::min_zoom) << c.what;
            continue;
        }
        EXPECT_LE(zoom, 1.0) << c.what;
        for (const graph::Node* n : g->nodes) {
            const Rect r = rect_of(n);
            EXPECT_TRUE(r.x >= view.x && r.y >= view.y && r.x + r.w <= view.x + view.w && r.y + r.h <= view.y + view.h)
                << c.what << ": a node at " << r.x << "," << r.y << " " << r.w << "x" << r.h << " out of view";
        }
        // Centred, and as near as it may be: at zoom 1, or filling most of
        // the view along one side.
        EXPECT_NEAR(box.x + box.w / 2, view.x + view.w / 2, 2) << c.what;
        EXPECT_NEAR(box.y + box.h / 2, view.y + view.h / 2, 2) << c.what;
        if (zoom < 1.0) {
            EXPECT_TRUE(box.w > view.w * 0.8 || box.h > view.h * 0.8) << c.what << " at zoom " << zoom;
        }
    }
}

// ---------------------------------------------------------------- growing nodes

// An Import node gains a pin per camera once its file has loaded: it grows
// downwards, and the nodes it would now cover move down just clear of it (and
// of each other), while nodes beside it or far below keep their places. A
// graph replaced (undo, open) moves nothing, whatever its nodes' sizes.
TEST_F(Graph_Editor_Test, AGrowingNodePushesTheNodesBelowItDown) {
    auto* import = static_cast<nodes::Node_Import*>(add("Node_Import", 100, 100));
    frame();
    const double scale = state().scale;
    const auto units = [&](int32_t px) { return double(px) / scale; };
    const Rect before = rect_of(import);
    const double bottom = 100 + units(before.h), right = 100 + units(before.w);
    graph::Node* below = add("Node_Shape_Primitive", 140, bottom + 20);
    frame();
    graph::Node* under_below = add("Node_Shape_Primitive", 140, bottom + 20 + units(rect_of(below).h) + 10);
    graph::Node* beside = add("Node_Shape_Primitive", right + 80, bottom + 20);
    graph::Node* far = add("Node_Shape_Primitive", 100, bottom + 3000);
    frame();
    const auto pos = [](const graph::Node* n) { return n->pos; };
    const auto beside_at = pos(beside), far_at = pos(far), below_at = pos(below), under_at = pos(under_below);

    for (const char* name : {"Camera 1", "Camera 2", "Camera 3", "Camera 4"}) nodes::node_import_add_camera_pin(*import, name);
    frame();
    const Rect grown = rect_of(import);
    ASSERT_GT(grown.h, before.h) << "four more output rows";
    EXPECT_EQ(pos(beside), beside_at);
    EXPECT_EQ(pos(far), far_at);
    EXPECT_EQ(pos(below)[0], below_at[0]);
    EXPECT_EQ(pos(under_below)[0], under_at[0]);
    EXPECT_GT(pos(below)[1], below_at[1]);
    EXPECT_GT(pos(under_below)[1], under_at[1]);
    for (const graph::Node* a : g->nodes)
        for (const graph::Node* b : g->nodes)
            if (a < b) {
                const Rect ra = rect_of(a), rb = rect_of(b);
                const bool meet = std::max(ra.x, rb.x) < std::min(ra.x + ra.w, rb.x + rb.w) &&
                                  std::max(ra.y, rb.y) < std::min(ra.y + ra.h, rb.y + rb.h);
                EXPECT_FALSE(meet) << qui_graph_nodes::node_label(*a) << " over " << qui_graph_nodes::node_label(*b);
            }
    EXPECT_GE(rect_of(below).y, grown.y + grown.h);

    // Shrinking moves nothing back.
    const auto settled_below = pos(below);
    while (!import->camera_pins.empty()) {
        graph::Output_Pin* pin = import->camera_pins.back();
        import->camera_pins.pop_back();
        graph::remove_pin(*import, pin);
    }
    frame();
    EXPECT_EQ(pos(below), settled_below);

    // A new graph generation with a grown node: its sizes are the graph's
    // own, nothing is pushed.
    for (const char* name : {"A", "B", "C", "D", "E", "F"}) nodes::node_import_add_camera_pin(*import, name);
    ++options.graph_generation;
    frame();
    frame();
    EXPECT_EQ(pos(below), settled_below);
}

// ---------------------------------------------------------------- rect cache

TEST_F(Graph_Editor_Test, RectCacheMeasuresLabelsWithTheCanvasFonts) {
    graph::Node* blend = add("Node_Shape_Blend", 100, 80);   // 2 inputs, 1 output, toggleable
    graph::Node* prim = add("Node_Shape_Primitive", 400, 80);  // no inputs, 1 output, toggleable
    graph::Node* look = add("Node_Camera_Utility_Look_At", 100, 300);
    frame();
    const qui::Context& ctx = d.ui();
    const qui::Style& st = ctx.style;
    const qui_renderer::Font* small = st.fonts[size_t(qui::Font_Id::Font_Small)];
    const int32_t h = size_of(st, Size_Id::Height), px = size_of(st, Size_Id::Padding_X),
                  py = size_of(st, Size_Id::Padding_Y);
    const std::array<int32_t, 2> o = state().origin;

    for (graph::Node* n : {blend, prim, look}) {
        SCOPED_TRACE(n->info->label);
        const Rect r = rect_of(n);
        EXPECT_EQ(r.x, o[0] + int32_t(n->pos[0]));
        EXPECT_EQ(r.y, o[1] + int32_t(n->pos[1]));
        const size_t rows = std::max(n->inputs.size(), n->outputs.size());
        EXPECT_EQ(r.h, h * int32_t(rows + 1) + py + py / 2);
        int32_t title = qui::text_width_font(qui_graph_nodes::node_label(*n), small) + h + 2 * px;
        if (n->info->toggleable) title += h + px;
        int32_t w = std::max(title, size_of(st, Size_Id::Node_Width));
        for (size_t i = 0; i < rows; ++i) {
            const int32_t in = i < n->inputs.size() ? qui::text_width_font(n->inputs[i]->info->label, small) : 0;
            const int32_t out = i < n->outputs.size() ? qui::text_width_font(n->outputs[i]->info->label, small) : 0;
            w = std::max(w, in + out + 3 * h);
        }
        EXPECT_EQ(r.w, w);
        for (size_t i = 0; i < n->inputs.size(); ++i) {
            const Rect p = rect_of(n->inputs[i].get());
            EXPECT_EQ(p, (Rect{r.x, r.y + h + py + int32_t(i) * h,
                                qui::text_width_font(n->inputs[i]->info->label, small) + h, h}));
        }
        for (size_t i = 0; i < n->outputs.size(); ++i) {
            const Rect p = rect_of(n->outputs[i].get());
            EXPECT_EQ(p.x + p.w, r.x + r.w) << "outputs end at the node's right edge";
            EXPECT_EQ(p.y, r.y + h + py + int32_t(i) * h);
        }
    }

    // Guided tours find the nodes by their type's label.
    const Rect* anchor = anchors.find("graph/nodes/" + prim->info->label);
    ASSERT_NE(anchor, nullptr);
    EXPECT_EQ(*anchor, rect_of(prim));

    // A parameter pin is labelled with the parameter's label, overrides included.
    const int64_t range = blend->info->parameter_name_map.at("range");
    graph::Input_Pin* pin = graph::add_parameter_pin(*blend, range);
    blend->parameter_label_overrides[range] = "A much longer label for the range";
    frame();
    EXPECT_EQ(rect_of(pin).w, qui::text_width_font("A much longer label for the range", small) + h);
    EXPECT_GE(rect_of(blend).w, rect_of(pin).w + 2 * h) << "the node grows with its widest row";

    // The node type with the most parameters, every one of them a pin: the
    // last of its hundred-odd rows is measured and placed like the first.
    graph::Type_Id widest = nullptr;
    int64_t most = 0;
    for (const auto& [type, traits] : registry.node_traits)
        if (traits.info->parameter_count > most) most = traits.info->parameter_count, widest = type;
    graph::Node* big = graph::new_node(registry, widest);
    big->pos = {600, 0};
    graph::add_node_without_selecting(*g, big);
    for (int64_t i = 0; i < most; ++i)
        if (!big->info->parameters[size_t(i)].no_override && !big->parameter_pins.contains(i)) graph::add_parameter_pin(*big, i);
    frame();
    ASSERT_GT(big->inputs.size(), 100u);
    const graph::Input_Pin* last = big->inputs.back().get();
    std::string_view last_label = graph::get_parameter_label(*big, last->info->param_idx - 1);
    if (last_label.empty()) last_label = last->info->label;
    EXPECT_EQ(rect_of(last), (Rect{rect_of(big).x, rect_of(big).y + h + py + int32_t(big->inputs.size() - 1) * h,
                                   qui::text_width_font(last_label, small) + h, h}));
    EXPECT_EQ(rect_of(big).h, h * int32_t(big->inputs.size() + 1) + py + py / 2);
}

TEST_F(Graph_Editor_Test, OnlyNodeTypesWithACurrentNodeOrASwitchHaveAToggle) {
    graph::Node* render = add("Node_Render", 100, 100);
    graph::Node* sim = add("Node_Simulation", 100, 300);
    frame();
    EXPECT_FALSE(qui_graph_graph::node_has_icon_at_top_right(state(), *render));
    const int32_t narrow = rect_of(render).w;
    current_nodes[render->info->type] = render;
    frame();
    EXPECT_TRUE(qui_graph_graph::node_has_icon_at_top_right(state(), *render));
    const qui::Style& st = d.ui().style;
    if (narrow > size_of(st, Size_Id::Node_Width)) {
        EXPECT_EQ(rect_of(render).w, narrow + size_of(st, Size_Id::Height) + size_of(st, Size_Id::Padding_X));
    }
    EXPECT_EQ(qui_graph_graph::node_has_icon_at_top_right(state(), *sim), sim->info->toggleable);
}

// ---------------------------------------------------------------- zoom

TEST_F(Graph_Editor_Test, WheelZoomsByNotchesAroundTheMouse) {
    add("Node_Shape_Primitive", 200, 200);
    frame();
    frame();  // the view centred on the graph when the editor started
    const std::array<int32_t, 2> at{500, 420};
    // The graph point under the mouse, from the origin and the scale.
    auto graph_point = [&] {
        const auto& s = state();
        return std::array<double, 2>{(at[0] - s.origin[0]) / s.scale, (at[1] - s.origin[1]) / s.scale};
    };
    const auto before = graph_point();
    scroll_notches(1, at);
    EXPECT_NEAR(state().zoom, 1.0 + 40.0 / 300.0, 1e-12);
    scroll_notches(-1, at);
    EXPECT_NEAR(state().zoom, 0.9822, 5e-5) << "in then out does not come back to 1";
    frame();
    const auto after = graph_point();
    EXPECT_NEAR(after[0], before[0], 2.0 / state().scale);
    EXPECT_NEAR(after[1], before[1], 2.0 / state().scale);

    // Up to the limits: each notch multiplies by 1.1333 (0.8667 out).
    state().zoom = 1.0;
    double expected = 1.0;
    for (int i = 1; i <= 7; ++i) {
        scroll_notches(1, at);
        expected = std::min(2.0, expected * (1.0 + 40.0 / 300.0));
        EXPECT_NEAR(state().zoom, expected, 1e-9) << "notch " << i;
        if (i == 5) {
            EXPECT_NEAR(state().zoom, std::pow(1.0 + 40.0 / 300.0, 5), 1e-9);
        }
        if (i == 6) {
            EXPECT_EQ(state().zoom, 2.0);
        }
    }
    frame();
    const auto at_limit = graph_point();
    scroll_notches(1, at);
    frame();
    EXPECT_NEAR(graph_point()[0], at_limit[0], 1.0);
    state().zoom = 1.0;
    for (int i = 1; i <= 10; ++i) {
        scroll_notches(-1, at);
        if (i == 9) {
            EXPECT_GT(state().zoom, 0.25);
        }
    }
    EXPECT_EQ(state().zoom, 0.25) << "the tenth notch out reaches the limit";

    // The canvas is drawn with the zoomed style, menus with the normal one.
    state().zoom = 2.0;
    frame();
    EXPECT_DOUBLE_EQ(state().scale, 2.0);
    EXPECT_DOUBLE_EQ(d.ui().style.scale, 1.0) << "the style is restored after the canvas";
}

TEST_F(Graph_Editor_Test, GridDotsFollowTheZoomAndVanishWhenDense) {
    frame();
    auto dot_xs = [&] {
        std::vector<float> xs;
        const qui_renderer::Color dot = d.ui().style.color(qui::Color_Id::Grid_Dot);
        for (const auto& p : qui_renderer::decode_draw_list(d.ui().draw_list()))
            if (p.kind == qui_renderer::Prim_Kind::Rect && p.color == dot && p.size.y < 8 && p.position.y > 300 &&
                p.position.y < 320)
                xs.push_back(p.position.x);
        std::sort(xs.begin(), xs.end());
        xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
        return xs;
    };
    for (double zoom : {1.0, 2.0, 0.5}) {
        state().zoom = zoom;
        frame();
        const std::vector<float> xs = dot_xs();
        ASSERT_GT(xs.size(), 10u) << zoom;
        const float spacing = xs[1] - xs[0];
        EXPECT_EQ(spacing, float(std::lround(14 * zoom))) << zoom;
    }
    state().zoom = 0.25;
    frame();
    EXPECT_TRUE(dot_xs().empty()) << "a 4-pixel grid is not drawn";
}

// ---------------------------------------------------------------- links

class Links : public Graph_Editor_Test {
protected:
    void SetUp() override {
        a = add("Node_Shape_Primitive", 100, 100);
        b = add("Node_Shape_Primitive", 100, 400);
        blend = add("Node_Shape_Blend", 600, 200);
        frame();
        frame();
    }
    graph::Output_Pin* out(graph::Node* n) { return n->outputs[0].get(); }
    graph::Input_Pin* in(graph::Node* n, size_t i = 0) { return n->inputs[i].get(); }
    bool is_linked(graph::Output_Pin* o, graph::Input_Pin* i) {
        return std::find(o->raw_links.begin(), o->raw_links.end(), i) != o->raw_links.end();
    }
    std::string tooltip() { return state().deferred_tooltip.text; }
    graph::Node *a = nullptr, *b = nullptr, *blend = nullptr;
};

TEST_F(Links, DragTable) {
    struct Case {
        std::string_view name;
        std::function<std::array<int32_t, 2>()> from, to;
        bool links;
        bool dropped;  // the dropped-pin menu opens
    };
    const std::array<int32_t, 2> empty_space{1100, 700};
    const Case cases[] = {
        {"output to input", [&] { return output_grip(out(a)); }, [&] { return input_grip(in(blend)); }, true, false},
        {"input to output", [&] { return input_grip(in(blend, 1)); }, [&] { return output_grip(out(b)); }, true, false},
        {"onto a node body", [&] { return output_grip(out(a)); }, [&] { return centre(rect_of(b)); }, false, false},
        {"onto another output", [&] { return output_grip(out(a)); }, [&] { return output_grip(out(b)); }, false, false},
        {"same parent", [&] { return output_grip(out(blend)); }, [&] { return input_grip(in(blend)); }, false, false},
        {"into empty space", [&] { return output_grip(out(a)); }, [&] { return empty_space; }, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (graph::Node* n : {a, b, blend})
            for (auto& o : n->outputs)
                while (!o->raw_links.empty()) graph::unlink_pin(o.get(), o->link(0));
        state().dropped_output_pin = nullptr;
        state().dropped_input_pin = nullptr;
        frame();
        drag_to(c.from(), c.to());
        if (c.name == "same parent") {
            EXPECT_EQ(tooltip(), "Pins share the same parent") << "shown while hovering, before any release";
            EXPECT_TRUE(state().deferred_tooltip.forced);
        }
        release();
        frame();
        int64_t links = 0;
        for (graph::Node* n : {a, b, blend})
            for (auto& o : n->outputs) links += int64_t(o->raw_links.size());
        EXPECT_EQ(links, c.links ? 1 : 0);
        EXPECT_EQ(state().dropped_output_pin != nullptr, c.dropped);
        EXPECT_EQ(state().dragged_output_pin, nullptr);
        EXPECT_EQ(state().dragged_input_pin, nullptr);
        if (c.dropped) {
            EXPECT_EQ(state().release_position, empty_space);
            // A key press ends the dropped state.
            d.tap(qui::Key::Escape);
            frame();
            EXPECT_EQ(state().dropped_output_pin, nullptr);
        }
    }
}

TEST_F(Links, SingletonInputWarnsFromTheFirstFrameAndIsReplaced) {
    graph::link_pin(out(a), in(blend));
    frame();
    // Dragging out of the linked singleton input: warned at once.
    press_at(input_grip(in(blend)));
    frame();
    EXPECT_EQ(tooltip(), "The existing connection will be replaced");
    move({1000, 650});
    EXPECT_EQ(tooltip(), "The existing connection will be replaced") << "without a target too";
    release();
    d.tap(qui::Key::Escape);
    frame();

    // Dragging a new output onto it: allowed, warned, and the old link goes.
    drag_to(output_grip(out(b)), input_grip(in(blend)));
    EXPECT_EQ(tooltip(), "The existing connection will be replaced");
    release();
    EXPECT_TRUE(is_linked(out(b), in(blend)));
    EXPECT_FALSE(is_linked(out(a), in(blend)));
}

TEST_F(Links, GrabbingPullingAndDoubleClicks) {
    graph::link_pin(out(a), in(blend));
    graph::link_pin(out(b), in(blend, 1));
    frame();
    // The midpoint of the first link's curve.
    const Rect from = rect_of(out(a)), to = rect_of(in(blend));
    const qui::Point s{from.x + from.w, from.y + from.h / 2}, e{to.x, to.y + to.h / 2};
    const auto [c1, c2] = qui::calculate_smooth_horizontal_line(d.ui(), s, e);
    const std::array<int32_t, 2> mid{int32_t(0.125 * s[0] + 0.375 * c1[0] + 0.375 * c2[0] + 0.125 * e[0]),
                                     int32_t(0.125 * s[1] + 0.375 * c1[1] + 0.375 * c2[1] + 0.125 * e[1])};
    move(mid);
    frame();
    EXPECT_EQ(state().hovered_link.output, out(a));

    // A click changes nothing.
    click_at(mid);
    EXPECT_TRUE(is_linked(out(a), in(blend)));
    // Pulling by 6 pixels keeps it; by 7 takes it off its input and drags a new link.
    press_at(mid);
    EXPECT_EQ(state().grabbed_link.output, out(a));
    move({mid[0], mid[1] + 6});
    EXPECT_TRUE(is_linked(out(a), in(blend)));
    move({mid[0], mid[1] + 7});
    EXPECT_FALSE(is_linked(out(a), in(blend)));
    EXPECT_EQ(state().dragged_output_pin, out(a));
    move({mid[0], mid[1] + 40});
    release();
    d.tap(qui::Key::Escape);
    frame();

    // A double click on a link removes only that link.
    graph::link_pin(out(a), in(blend));
    graph::link_pin(out(a), in(blend, 1));
    frame();
    move(mid);
    frame();
    double_click_at(mid);
    EXPECT_FALSE(is_linked(out(a), in(blend)));
    EXPECT_TRUE(is_linked(out(a), in(blend, 1)));

    // A double click on a pin removes all of its links.
    graph::link_pin(out(a), in(blend));
    frame();
    double_click_at(output_grip(out(a)));
    EXPECT_TRUE(out(a)->raw_links.empty());
}

// While the simulation step holds the graph (the frames nested in it), every
// structural gesture is handed to the caller instead of touching the graph;
// run afterwards, in order, each acts exactly once, on the items it named.
TEST_F(Links, GesturesWhileTheStepHoldsTheGraphActOnceAfterIt) {
    std::vector<qui_graph_graph::Structure_Edit> deferred;
    options.defer_structure_edit = [&](qui_graph_graph::Structure_Edit e) { deferred.push_back(std::move(e)); };
    graph::link_pin(out(b), in(blend, 1));
    options.hold_structure = true;

    // A link drawn, a pin's links removed by a double click, a file dropped
    // on empty canvas: the graph stays as it is meanwhile.
    drag_to(output_grip(out(a)), input_grip(in(blend)));
    release();
    EXPECT_EQ(deferred.size(), 1u);
    EXPECT_TRUE(out(a)->raw_links.empty());
    double_click_at(output_grip(out(b)));
    EXPECT_EQ(deferred.size(), 2u);
    EXPECT_TRUE(is_linked(out(b), in(blend, 1)));
    move({1000, 700});
    d.ui().io.dropped_files = {"/data/smoke.obj"};
    frame();
    ASSERT_EQ(deferred.size(), 3u);
    EXPECT_EQ(g->nodes.size(), 3u);
    EXPECT_EQ(last_action.kind, qui_graph_graph::Graph_Action_Kind::Import_File) << "the file goes to the new node";
    const uint64_t dropped_node = last_action.node_id;
    // More frames of the step: nothing more is asked for.
    frame();
    frame();
    EXPECT_EQ(deferred.size(), 3u);

    // After the step, in order: each edit acts once.
    options.hold_structure = false;
    for (auto& e : deferred) e(*g);
    frame();
    EXPECT_TRUE(is_linked(out(a), in(blend)));
    EXPECT_EQ(out(a)->raw_links.size(), 1u);
    EXPECT_TRUE(out(b)->raw_links.empty());
    ASSERT_EQ(g->nodes.size(), 4u);
    EXPECT_EQ(g->nodes.back()->id, dropped_node);
    EXPECT_EQ(g->active_node_id, dropped_node);
    EXPECT_EQ(selected_ids, std::vector<uint64_t>{dropped_node}) << "the editor adopts the new node";

    // Run twice (a copy kept by mistake), they change nothing more; an edit
    // whose items are gone does nothing.
    for (auto& e : deferred) e(*g);
    EXPECT_EQ(out(a)->raw_links.size(), 1u);
    EXPECT_EQ(g->nodes.size(), 4u);
    options.hold_structure = true;
    deferred.clear();
    drag_to(output_grip(out(b)), input_grip(in(blend, 1)));
    release();
    ASSERT_EQ(deferred.size(), 1u);
    remove(b);
    options.hold_structure = false;
    deferred[0](*g);
    frame();
    EXPECT_TRUE(in(blend, 1)->raw_links.empty());
}

// ---------------------------------------------------------------- selection

TEST_F(Graph_Editor_Test, SelectionFollowsAndSetsTheActiveNode) {
    graph::Node* a = add("Node_Shape_Primitive", 100, 100);
    graph::Node* b = add("Node_Shape_Primitive", 500, 100);
    graph::Group* gr = add_group(100, 400, 300, 150);
    frame();
    frame();

    // One node clicked: active, in front, alone in the list.
    click_at(title_point(a));
    EXPECT_EQ(g->active_node_id, a->id);
    EXPECT_EQ(selected_ids, std::vector<uint64_t>{a->id});
    EXPECT_GT(a->z_index, b->z_index);

    // Two nodes: no active node, both ids listed.
    d.key_down(qui::Key::Left_Ctrl);
    click_at(title_point(b));
    d.key_up(qui::Key::Left_Ctrl);
    frame();
    EXPECT_EQ(g->active_node_id, 0u);
    EXPECT_EQ(selected_ids.size(), 2u);

    // One node and a group: the node is active.
    click_at({1200, 750});
    click_at(title_point(a));
    d.key_down(qui::Key::Left_Ctrl);
    click_at({rect_of(gr).x + 20, rect_of(gr).y + 4});
    d.key_up(qui::Key::Left_Ctrl);
    frame();
    EXPECT_TRUE(qui_selection::is_selected(state().selection, graph::Entity_Ptr{gr}));
    EXPECT_EQ(g->active_node_id, a->id);

    // Made active elsewhere: selected alone on the next frame.
    g->active_node_id = b->id;
    frame();
    EXPECT_EQ(selected_ids, std::vector<uint64_t>{b->id});
    EXPECT_FALSE(qui_selection::is_selected(state().selection, graph::Entity_Ptr{gr}));
    // An id naming no node leaves no node selected.
    g->active_node_id = 12345;
    frame();
    EXPECT_TRUE(selected_ids.empty());
    EXPECT_EQ(g->active_node_id, 0u);

    // The search field selects the matching nodes, and centres a single one.
    a->label = "Smoke source";
    b->label = "Fire source";
    search_active = true;
    search = "source";
    frame();
    EXPECT_EQ(selected_ids.size(), 2u);
    search = "smoke";
    frame();
    frame();
    EXPECT_EQ(selected_ids, std::vector<uint64_t>{a->id});
    const Rect r = rect_of(a);
    EXPECT_NEAR(r.x + r.w / 2, canvas.x + canvas.w / 2, 2);
    EXPECT_NEAR(r.y + r.h / 2, canvas.y + canvas.h / 2, 2);
}

TEST_F(Graph_Editor_Test, RightPressRaisesAndPinPressDoesNot) {
    graph::Node* a = add("Node_Shape_Primitive", 100, 100);
    add("Node_Shape_Primitive", 500, 100);
    frame();
    frame();  // the view centred on the graph when the editor started
    click_at(title_point(a), qui::Mouse_Button::Right);
    const int32_t z = a->z_index;
    EXPECT_EQ(z, g->z_counter);
    g->active_node_id = 0;
    frame();
    const int32_t counter = g->z_counter;
    press_at(output_grip(a->outputs[0].get()));
    EXPECT_EQ(g->z_counter, counter) << "pressing a pin does not bring its node forward";
    release();
}

// ---------------------------------------------------------------- moving

TEST_F(Graph_Editor_Test, GroupsDragTheirContentsOnce) {
    graph::Group* outer = add_group(300, 200, 500, 350);
    graph::Group* inner = add_group(600, 380, 150, 120);
    graph::Node* inside = add("Node_Shape_Primitive", 330, 260);
    graph::Node* nested = add("Node_Shape_Primitive", 610, 420);
    graph::Node* half_out = add("Node_Shape_Primitive", 750, 250);
    graph::Node* outside = add("Node_Shape_Primitive", 100, 650);
    graph::Note* note = add_note(340, 420, 150, 80, "A **note**");
    frame();
    frame();
    // Containment is by whole rectangles.
    const auto nodes_in = qui_graph_graph::get_nodes_in_group(*g, state(), *outer);
    EXPECT_NE(std::find(nodes_in.begin(), nodes_in.end(), inside), nodes_in.end());
    EXPECT_NE(std::find(nodes_in.begin(), nodes_in.end(), nested), nodes_in.end());
    EXPECT_EQ(std::find(nodes_in.begin(), nodes_in.end(), half_out), nodes_in.end());
    EXPECT_EQ(qui_graph_graph::get_groups_in_group(*g, state(), *outer), std::vector<graph::Group*>{inner});

    struct Start {
        std::array<double, 2> pos;
        std::array<double, 2>* now;
    };
    const std::vector<std::pair<std::array<double, 2>*, bool>> watched = {
        {&outer->pos, true}, {&inner->pos, true}, {&inside->pos, true}, {&nested->pos, true},
        {&note->pos, true},  {&half_out->pos, false}, {&outside->pos, false}};
    std::vector<std::array<double, 2>> start;
    for (auto& w : watched) start.push_back(*w.first);

    // The inside node is selected too: it still moves once.
    click_at(title_point(inside));
    d.key_down(qui::Key::Left_Ctrl);
    const std::array<int32_t, 2> header{rect_of(outer).x + 30, rect_of(outer).y + 4};
    press_at(header);
    d.key_up(qui::Key::Left_Ctrl);
    move({header[0] + 40, header[1] + 30});
    move({header[0] + 50, header[1] + 30});
    release();
    for (size_t i = 0; i < watched.size(); ++i) {
        const double dx = watched[i].second ? 50 : 0, dy = watched[i].second ? 30 : 0;
        EXPECT_DOUBLE_EQ((*watched[i].first)[0], start[i][0] + dx) << i;
        EXPECT_DOUBLE_EQ((*watched[i].first)[1], start[i][1] + dy) << i;
    }

    // At zoom 2 ten pixels are five graph units.
    state().zoom = 2.0;
    frame();
    frame();
    const std::array<double, 2> was = inside->pos;
    press_at(title_point(inside));
    move({title_point(inside)[0] + 10, title_point(inside)[1]});
    release();
    EXPECT_DOUBLE_EQ(inside->pos[0], was[0] + 5);
}

TEST_F(Graph_Editor_Test, CornerHandlesResizeAroundTheOppositeCorner) {
    graph::Note* note = add_note(200, 200, 200, 150, "text");
    frame();
    frame();
    const Rect r = rect_of(note);
    // The bottom-left handle dragged right: narrower, right edge fixed.
    const std::array<int32_t, 2> bl{r.x, r.y + r.h};
    const double right = note->pos[0] + note->size[0];
    press_at(bl);
    move({bl[0] + 50, bl[1]});
    frame();
    EXPECT_DOUBLE_EQ(note->size[0], 150);
    EXPECT_DOUBLE_EQ(note->pos[0] + note->size[0], right);
    move({bl[0] + 500, bl[1]});
    EXPECT_DOUBLE_EQ(note->size[0], 60) << "never under 60 graph units";
    EXPECT_DOUBLE_EQ(note->pos[0] + note->size[0], right);
    release();
}

// ---------------------------------------------------------------- files

TEST_F(Graph_Editor_Test, DroppedFilesGoToTheNodeUnderTheMouse) {
    graph::Node* import = add("Node_Import", 100, 100);
    graph::Node* camera = add("Node_Camera", 500, 100);
    frame();
    frame();
    // On a node that imports it: that node takes it.
    move(centre(rect_of(import)));
    d.ui().io.dropped_files = {"/data/smoke.OBJ"};
    frame();
    EXPECT_EQ(last_action.kind, Graph_Action_Kind::Import_File);
    EXPECT_EQ(last_action.node_id, import->id);
    EXPECT_EQ(g->nodes.size(), 2u);

    // On a node that does not: nothing, although another type could.
    move(centre(rect_of(camera)));
    d.ui().io.dropped_files = {"/data/smoke.obj"};
    frame();
    EXPECT_EQ(last_action.kind, Graph_Action_Kind::None);
    EXPECT_EQ(g->nodes.size(), 2u);

    // On empty canvas: a node of the importing type, its corner at the mouse.
    const std::array<int32_t, 2> at{900, 500};
    move(at);
    d.ui().io.dropped_files = {"/data/other.obj"};
    frame();
    ASSERT_EQ(g->nodes.size(), 3u);
    graph::Node* made = g->nodes.back();
    EXPECT_TRUE(graph::node_is<nodes::Node_Import>(made));
    EXPECT_EQ(last_action.kind, Graph_Action_Kind::Import_File);
    EXPECT_EQ(last_action.node_id, made->id);
    EXPECT_EQ(g->active_node_id, made->id);
    EXPECT_EQ(made->z_index, g->z_counter);
    frame();
    EXPECT_EQ(rect_of(made).x, at[0]);
    EXPECT_EQ(rect_of(made).y, at[1]);

    // A file nothing imports is ignored.
    move({1000, 700});
    d.ui().io.dropped_files = {"/data/notes.txt"};
    frame();
    EXPECT_EQ(g->nodes.size(), 3u);
    EXPECT_EQ(last_action.kind, Graph_Action_Kind::None);
}

TEST_F(Graph_Editor_Test, CurrentToggleAsksToMakeTheNodeCurrent) {
    graph::Node* r1 = add("Node_Render", 100, 100);
    graph::Node* r2 = add("Node_Render", 100, 300);
    current_nodes[r1->info->type] = r1;
    frame();
    frame();
    const Rect r = rect_of(r2);
    const qui::Style& st = d.ui().style;
    const int32_t hh = st.size(Size_Id::Spacing_Y) + st.size(Size_Id::Height);
    press_at({r.x + r.w - hh / 2, r.y + hh / 2});
    d.release();
    frame();
    ASSERT_EQ(last_action.kind, Graph_Action_Kind::Set_Current);
    EXPECT_EQ(last_action.nodes, std::vector<graph::Node*>{r2});
    // The current node's toggle unsets it.
    const Rect q = rect_of(r1);
    press_at({q.x + q.w - hh / 2, q.y + hh / 2});
    d.release();
    frame();
    ASSERT_EQ(last_action.kind, Graph_Action_Kind::Set_Current);
    EXPECT_EQ(last_action.nodes, std::vector<graph::Node*>{nullptr});
}

TEST_F(Graph_Editor_Test, ShiftOnTheEnableToggleSwitchesTheWholeType) {
    graph::Node* a = add("Node_Shape_Primitive", 100, 100);
    graph::Node* b = add("Node_Shape_Primitive", 100, 250);
    graph::Node* c = add("Node_Shape_Primitive", 100, 400);
    graph::Node* other = add("Node_Shape_Transform", 500, 100);
    a->on = true;
    b->on = c->on = other->on = false;
    frame();
    frame();
    const qui::Style& st = d.ui().style;
    const int32_t hh = st.size(Size_Id::Spacing_Y) + st.size(Size_Id::Height);
    const auto toggle = [&](graph::Node* n) {
        const Rect r = rect_of(n);
        return std::array<int32_t, 2>{r.x + r.w - hh / 2, r.y + hh / 2};
    };
    // The only one on, shift-clicked: the others of its type come on (it
    // flips off first, then all of the type are switched on).
    d.key_down(qui::Key::Left_Shift);
    click_at(toggle(a));
    EXPECT_TRUE(a->on && b->on && c->on);
    EXPECT_FALSE(other->on) << "another type is left alone";
    // Again: all others off, this one stays on.
    click_at(toggle(a));
    d.key_up(qui::Key::Left_Shift);
    frame();
    EXPECT_TRUE(a->on);
    EXPECT_FALSE(b->on || c->on);
    // A plain click flips only the node.
    click_at(toggle(b));
    EXPECT_TRUE(b->on);
    EXPECT_FALSE(c->on);
}

TEST_F(Graph_Editor_Test, CommentWindowsSitOverTheirGroupInsideTheCanvas) {
    graph::Group* top = add_group(300, -30, 500, 200);
    graph::Group* right = add_group(1150, 300, 500, 200);
    top->comment = "Smoke";
    frame();
    frame();
    qui::Context& ctx = d.ui();
    const Rect c = state().canvas_rect;
    qui::Window* w = qui::get_window_by_id(ctx, qui::get_id_string(ctx, "#group_comment"), 0);
    w->rect.h = 40;
    const auto [width, below] =
        qui_graph_graph::position_and_size_node_comment_window(ctx, state(), c, "#group_comment", *top, false);
    EXPECT_TRUE(below) << "no room above a group at the top";
    EXPECT_EQ(width, 400) << "between 300 and 400 scaled pixels";
    EXPECT_EQ(w->rect.y, rect_of(top).y + ctx.style.size(Size_Id::Height) + ctx.style.size(Size_Id::Padding_Y));
    const auto [w2, below2] =
        qui_graph_graph::position_and_size_node_comment_window(ctx, state(), c, "#group_comment", *right, false);
    EXPECT_FALSE(below2);
    EXPECT_EQ(w->rect.x + w2, c.x + c.w) << "shifted left to stay inside the canvas";
    // Shown (not edited), the window is as wide as the comment.
    const auto [w3, below3] =
        qui_graph_graph::position_and_size_node_comment_window(ctx, state(), c, "#group_comment", *top, true);
    (void)below3;
    EXPECT_EQ(w3, qui::text_width_font("Smoke", ctx.style.fonts[size_t(qui::Font_Id::Font)]) +
                      2 * ctx.style.size(Size_Id::Padding_X));
}

// ---------------------------------------------------------------- stale pointers

// Every pointer the editor keeps across frames, with the item it names
// deleted (or the graph replaced, as undo does) while it is held. Under the
// sanitizers a pointer used after its item went is a report; here the state
// must also have let go of it.
class Stale : public Graph_Editor_Test {
public:
    void SetUp() override {
        a = add("Node_Shape_Primitive", 100, 100);
        blend = add("Node_Shape_Blend", 600, 200);
        note = add_note(100, 450, 200, 120, "note");
        graph::link_pin(a->outputs[0].get(), blend->inputs[0].get());
        frame();
        frame();
    }
    void expect_nothing_held() {
        auto& s = state();
        EXPECT_EQ(s.dragged_output_pin, nullptr);
        EXPECT_EQ(s.dragged_input_pin, nullptr);
        EXPECT_EQ(s.menu_pin, nullptr);
        EXPECT_EQ(s.grabbed_link.output, nullptr);
        EXPECT_EQ(s.renaming_node, nullptr);
        EXPECT_EQ(s.edited_note, nullptr);
        for (const auto& e : s.selection.selected.keys())
            if (auto* n = std::get_if<graph::Node*>(&e)) {
                EXPECT_NE(std::find(g->nodes.begin(), g->nodes.end(), *n), g->nodes.end());
            }
    }
    // Deletes the held items one way or another, then runs frames with the
    // mouse moving and released, and a text box elsewhere taking the focus.
    void go_away(int how) {
        if (how == 0) {
            remove(a);
            remove(blend);
            g->notes.clear();
        } else {
            // Undo: the graph is replaced by another one, maybe at the same address.
            graph::delete_context(*g);
            *g = graph::Graph_Context(&registry);
            add("Node_Shape_Primitive", 100, 100);
            options.graph_generation += 1;
        }
        static std::string other_text = "other";
        move({700, 650});
        d.release();
        frame([&](qui::Context& ctx) {
            qui::textbox_raw(ctx, qui::get_id_string(ctx, "#other"), {1000, 760, 200, 30}, other_text, "", 0);
        });
        move({1100, 770});
        d.press();
        frame([&](qui::Context& ctx) {
            qui::textbox_raw(ctx, qui::get_id_string(ctx, "#other"), {1000, 760, 200, 30}, other_text, "", 0);
        });
        d.release();
        frame();
        frame();
        expect_nothing_held();
    }
    graph::Node *a = nullptr, *blend = nullptr;
    graph::Note* note = nullptr;
};

TEST_F(Stale, HeldItemsDeletedOrUndone) {
    struct Holder {
        std::string_view name;
        std::function<void(Stale&)> hold;
    };
    const Holder holders[] = {
        {"grabbed link",
         [](Stale& t) {
             const Rect f = t.rect_of(t.a->outputs[0].get()), to = t.rect_of(t.blend->inputs[0].get());
             const qui::Point s{f.x + f.w, f.y + f.h / 2}, e{to.x, to.y + to.h / 2};
             const auto [c1, c2] = qui::calculate_smooth_horizontal_line(t.d.ui(), s, e);
             const std::array<int32_t, 2> mid{int32_t(0.125 * s[0] + 0.375 * (c1[0] + c2[0]) + 0.125 * e[0]),
                                              int32_t(0.125 * s[1] + 0.375 * (c1[1] + c2[1]) + 0.125 * e[1])};
             t.move(mid);
             t.press_at(mid);
             EXPECT_NE(t.state().grabbed_link.output, nullptr);
         }},
        {"pin menu",
         [](Stale& t) {
             t.click_at(t.input_grip(t.blend->inputs[0].get()), qui::Mouse_Button::Right);
             EXPECT_NE(t.state().menu_pin, nullptr);
         }},
        {"dragged pin",
         [](Stale& t) {
             t.press_at(t.output_grip(t.a->outputs[0].get()));
             t.move({900, 600});
             EXPECT_NE(t.state().dragged_output_pin, nullptr);
         }},
        {"rename",
         [](Stale& t) {
             t.click_at(t.title_point(t.a));
             t.double_click_at(t.title_point(t.a));
             t.frame();
             EXPECT_EQ(t.state().renaming_node, t.a);
             t.d.type(U"xy");
             t.frame();
         }},
        {"note editor",
         [](Stale& t) {
             t.double_click_at(t.centre(t.rect_of(t.note)));
             EXPECT_EQ(t.state().edited_note, t.note);
         }},
        {"drag",
         [](Stale& t) {
             t.press_at(t.title_point(t.a));
             t.move({t.title_point(t.a)[0] + 30, t.title_point(t.a)[1] + 30});
             EXPECT_TRUE(t.state().selection.dragging);
         }},
    };
    for (int how = 0; how < 2; ++how) {
        for (const Holder& h : holders) {
            SCOPED_TRACE(std::string(h.name) + (how == 0 ? " / deleted" : " / undone"));
            TearDown();
            g = std::make_unique<graph::Graph_Context>(&registry);
            SetUp();
            h.hold(*this);
            go_away(how);
        }
    }
}

// With the graph tree shown, the tree takes the left fifth of the editor (the
// divider's position kept in the preference) and the canvas the rest; a
// click on a tree row selects that node in the canvas.
TEST_F(Graph_Editor_Test, TheGraphTreeSitsBesideTheCanvas) {
    graph::Node* a = add("Node_Simulation", 0, 0);
    graph::Node* b = add("Node_Camera", 300, 0);
    bool show = true;
    double split = 0.2;
    options.show_graph_tree = &show;
    options.graph_tree_split = &split;
    frame();
    frame();
    const Rect c = state().canvas_rect;
    EXPECT_NEAR(c.x - canvas.x, canvas.w * 0.2, 8);
    EXPECT_NEAR(c.x + c.w, canvas.x + canvas.w, 1);
    EXPECT_DOUBLE_EQ(split, 0.2);

    // The dot at the right end of the tree's second row: its node becomes
    // the selection. The tree ends a spacing and a 20-pixel bar before the
    // divider, which ends where the canvas starts.
    const qui::Style& st = d.ui().style;
    const int32_t row_h = st.size(qui::Size_Id::Height) + st.size(qui::Size_Id::Spacing_Y);
    const int32_t tree_right =
        c.x - st.size(qui::Size_Id::Divider) - st.size(qui::Size_Id::Spacing_X) - int32_t(std::lround(20 * st.scale));
    move({tree_right - 12, canvas.y + row_h + row_h / 2});
    frame();
    d.press();
    frame();
    d.release();
    frame();
    frame();
    EXPECT_EQ(g->active_node_id, b->id);
    EXPECT_NE(g->active_node_id, a->id);

    show = false;
    frame();
    EXPECT_EQ(state().canvas_rect.x, canvas.x);
}

}  // namespace graph_editor_test
}  // namespace
}  // namespace graph_editor_test
