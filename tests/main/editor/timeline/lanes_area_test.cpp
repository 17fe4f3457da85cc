// The timeline's lanes area over headless frames: node, parameter and
// component rows of a test node type (a number, a three-number vector, a
// flag, an 8-bit and a 32-bit enumeration), their toggles and menus, key
// creation in a lane, the value cell, node reorder, and the frame-region rows
// of export and Import nodes. The area is drawn alone into a known rectangle,
// so rows lie at fixed heights: row k spans [k * Height, (k + 1) * Height).

#include "main/editor/editor_panels.hpp"
#include "main_window_fixture.hpp"

#include "graph/automation.hpp"
#include "graph/context.hpp"
#include "graph/parameters.hpp"
#include "graph/registry.hpp"
#include "main/editor/timeline/lane_rows.hpp"
#include "main/editor/timeline/timeline.hpp"
#include "nodes/node_camera.hpp"
#include "nodes/node_export.hpp"
#include "nodes/node_import.hpp"
#include "nodes/node_render.hpp"
#include "nodes/node_simulation.hpp"
#include "qui/draw.hpp"
#include "qui/layout.hpp"
#include "qui/renderer/decode.hpp"
#include "qui/style.hpp"
#include "qui/widget_draw.hpp"
#include "support/log_capture.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <tuple>

namespace {
namespace lanes_area_test {

using pyrelith::Timeline_Context;

QSE_ENUM(Small_Mode, uint8_t, Still, Slow, Fast, Wild)
QSE_ENUM(Wide_Mode, uint32_t, Red, Green, Blue)

// The enumerations sit between canaries: a read or write wider than the
// field shows up in them.
struct Node_Lanes : graph::Node {
    double amount;
    std::array<double, 3> offset;
    bool active;
    Small_Mode small_mode;
    uint8_t canary_a[7];
    Wide_Mode wide_mode;
    uint32_t canary_b;
    double untouched;
};
GRAPH_REFLECT(Node_Lanes, amount, offset, active, small_mode, canary_a, wide_mode, canary_b, untouched)

enum Lanes_Index : int64_t { L_Amount, L_Offset, L_Active, L_Small, L_Wide, L_Untouched };

graph::Node_Info lanes_info() {
    using graph::Parameter_Info;
    using graph::value;
    graph::Node_Info info;
    info.label = "Lanes";
    info.parameters = {
        Parameter_Info{.name = "amount", .bounds = {0, 10}, .default_value = value(5.0)},
        Parameter_Info{.name = "offset", .bounds = {0, 1}, .default_value = value(std::array<double, 3>{0.1, 0.2, 0.3})},
        Parameter_Info{.name = "active", .default_value = value(true)},
        Parameter_Info{.name = "small_mode", .default_value = value(Small_Mode::Fast)},
        Parameter_Info{.name = "wide_mode", .default_value = value(Wide_Mode::Green)},
        Parameter_Info{.name = "untouched", .bounds = {0, 1}, .default_value = value(0.5)},
    };
    return info;
}

using Lane_Key = std::tuple<const graph::Node*, int64_t, int64_t>;

class Timeline_Lanes : public main_test::Main_Window_Test {
protected:
    void SetUp() override {
        Main_Window_Test::SetUp();
        graph::Registry& registry = app->services.registry;
        if (!graph::find_node_traits(registry, graph::type_of<Node_Lanes>()))
            graph::registry_add_node<Node_Lanes>(registry, lanes_info());
        // Start from an empty graph: the new project's own nodes have rows too.
        for (graph::Node* n : graph().nodes) graph::delete_node(n);
        graph().nodes.clear();
        tc().scroll_x = 0;
        tc().pixels_per_second = 140;
        d.ui().check_duplicate_ids = true;
        // The first pass adopts the project's graph generation (and so
        // empties the selection once); tests select after it.
        lanes_frame();
    }
    void TearDown() override {
        EXPECT_FALSE(log.has("pushes not popped"));
        EXPECT_FALSE(log.has("Two widgets"));
        Main_Window_Test::TearDown();
    }

    graph::Graph_Context& graph() { return *app->session.project->graph; }
    Timeline_Context& tc() { return app->editor.panels->timeline; }
    int32_t H() { return d.ui().style.size(qui::Size_Id::Height); }
    // The right end of the name column, where the two toggle cells end.
    int32_t name_end() { return pyrelith::timeline_name_column_width; }
    int32_t row_y(int row) { return row * H() + H() / 2; }
    int32_t time_x(double t) { return pyrelith::timeline_name_column_width + int32_t(std::trunc(t * 140 - tc().scroll_x)); }

    Node_Lanes* add_lanes(std::string label = {}) {
        graph::Node* n = graph::new_node(app->services.registry, graph::type_of<Node_Lanes>());
        for (int64_t i = 0; i < n->info->parameter_count; ++i) graph::set_parameter_to_default(*n, i);
        n->label = std::move(label);
        graph::add_node_without_selecting(graph(), n);
        auto* lanes = static_cast<Node_Lanes*>(n);
        std::memset(lanes->canary_a, 0xA5, sizeof lanes->canary_a);
        lanes->canary_b = 0xC0FFEE11;
        return lanes;
    }
    // Automation for every parameter but the last, which stays unanimated.
    void automate_all(graph::Node* n) {
        for (int64_t p : {L_Amount, L_Offset, L_Active, L_Small, L_Wide}) graph::add_parameter_automation(*n, p);
    }
    graph::Lane& lane(graph::Node* n, int64_t p, int64_t c) { return n->parameter_automation.at(p).lanes[size_t(c)]; }
    void show_all_lanes() {
        for (graph::Node* n : graph().nodes)
            for (auto& [idx, a] : n->parameter_automation)
                for (graph::Lane& l : a.lanes) l.visible = true;
    }
    std::set<Lane_Key> reported_lanes() {
        std::set<Lane_Key> out;
        for (const auto& l : tc().curve_editor_lanes) out.insert({l.node, l.param_idx, l.component});
        return out;
    }

    // One frame of the lanes area alone in `area`.
    void lanes_frame() {
        d.frame([&](qui::Context& ctx) {
            app->editor.tour_anchors.clear();
            qui::push_layout(ctx, area);
            qui::layout(ctx, {qui::Unit(0)}, {qui::Unit(0)}, true);
            pyrelith::Timeline_View view = pyrelith::build_timeline_view(*app);
            pyrelith::ui_timeline_main(ctx, view);
            qui::pop_layout(ctx);
        });
    }
    void move(int32_t x, int32_t y) {
        d.move(x, y);
        lanes_frame();
    }
    void click_at(int32_t x, int32_t y, qui::Mouse_Button b = qui::Mouse_Button::Left) {
        move(x, y);
        lanes_frame();  // the window under the pointer is known from the frame after a move
        d.press(b);
        lanes_frame();
        d.release(b);
        lanes_frame();
    }
    void shift_click_at(int32_t x, int32_t y) {
        d.key_down(qui::Key::Left_Shift);
        click_at(x, y);
        d.key_up(qui::Key::Left_Shift);
        lanes_frame();
    }
    // The open popup menu's entry `i` of `count` (entries fill the window).
    void click_menu_entry(int i, int count) {
        lanes_frame();  // the menu takes its size
        const auto popup = open_popup();
        ASSERT_TRUE(popup.has_value());
        const qui::Rect r = popup->second->rect;
        click_at(r.x + r.w / 2, r.y + int32_t((i + 0.5) * r.h / count));
    }
    // How many entries the menu opened by a right click at (x, y) has.
    int menu_entries_at(int32_t x, int32_t y) {
        click_at(x, y, qui::Mouse_Button::Right);
        lanes_frame();  // the menu takes its size
        const auto popup = open_popup();
        if (!popup) return 0;
        const int n = int(std::lround(double(popup->second->rect.h) / d.ui().style.size(qui::Size_Id::Menu_Item_Height)));
        d.tap(qui::Key::Escape);
        popup->second->open = false;
        lanes_frame();
        return n;
    }

    qui::Rect area{0, 0, 1280, 700};
    pyr_test::Log_Capture log;
};

// Which lanes are listed: automated parameters only, filtered by the search,
// never of a disabled node; curve-editor mode lists the same lanes.
TEST_F(Timeline_Lanes, ListedLanesFollowSearchAndNodeState) {
    struct Case {
        const char* what;
        std::string search;
        bool disabled;
        bool curve_mode;
        std::set<std::pair<int64_t, int64_t>> expected;  // {parameter, component}
    };
    const std::set<std::pair<int64_t, int64_t>> all = {{L_Amount, 0}, {L_Offset, 0}, {L_Offset, 1}, {L_Offset, 2},
                                                       {L_Active, 0}, {L_Small, 0},  {L_Wide, 0}};
    const Case cases[] = {
        {"empty search", "", false, false, all},
        {"label search", "offs", false, false, {{L_Offset, 0}, {L_Offset, 1}, {L_Offset, 2}}},
        {"search for two words", "mode small", false, false, {{L_Small, 0}}},
        {"search matching nothing", "zzz", false, false, {}},
        {"disabled node", "", true, false, {}},
        {"curve-editor mode", "", false, true, all},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (graph::Node* n : graph().nodes) graph::delete_node(n);
        graph().nodes.clear();
        Node_Lanes* n = add_lanes();
        automate_all(n);
        show_all_lanes();
        n->disabled = c.disabled;
        tc().search_text = c.search;
        tc().curve_editor_mode = c.curve_mode;
        lanes_frame();
        std::set<Lane_Key> expected;
        for (auto [p, comp] : c.expected) expected.insert({n, p, comp});
        EXPECT_EQ(reported_lanes(), expected);
    }
}

// Export nodes are listed through their frame-region row even when no
// parameter matches, but not in curve-editor mode and never when disabled.
TEST_F(Timeline_Lanes, RenderNodeListedThroughItsRegionRow) {
    graph::Node* render = add("Node_Render");
    struct Case {
        const char* what;
        std::string search;
        bool curve_mode, disabled, listed;
    };
    const Case cases[] = {
        {"empty search", "", false, false, true},
        {"search matching no parameter", "zzz", false, false, true},
        {"curve-editor mode", "", true, false, false},
        {"disabled", "", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tc().search_text = c.search;
        tc().curve_editor_mode = c.curve_mode;
        render->disabled = c.disabled;
        lanes_frame();
        EXPECT_EQ(app->editor.tour_anchors.find("timeline/first_export_image_region") != nullptr, c.listed);
    }
}

// Modulators (with the preference on) and Cameras with an animated
// backplate are listed through their special rows, never in curve-editor
// mode unless they have automated parameters.
TEST_F(Timeline_Lanes, ModulatorAndBackplateRowsListTheirNodes) {
    struct Case {
        const char* what;
        const char* type;
        bool preference, curve_mode, automated, listed;
    };
    const Case cases[] = {
        {"modulator, preference off", "Node_Oscillator", false, false, false, false},
        {"modulator, preference on", "Node_Oscillator", true, false, false, true},
        {"modulator in curve-editor mode", "Node_Oscillator", true, true, false, false},
        {"animated backplate", "Node_Camera", false, false, false, true},
        {"animated backplate in curve-editor mode", "Node_Camera", false, true, false, false},
        {"animated backplate, automated, curve-editor mode", "Node_Camera", false, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (graph::Node* n : graph().nodes) graph::delete_node(n);
        graph().nodes.clear();
        graph::Node* n = add(c.type);
        if (auto* cam = graph::node_cast<nodes::Node_Camera>(n)) {
            cam->use_back_plate = cam->animated_backplate = true;
            cam->backplate_frame_rate.value = 24;
        }
        if (c.automated)
            for (int64_t i = 0; i < n->info->parameter_count; ++i)
                if (n->info->parameters[size_t(i)].kind == graph::Value_Kind::F64) {
                    graph::add_parameter_automation(*n, i);
                    break;
                }
        app->preferences.show_modulator_output = c.preference;
        tc().curve_editor_mode = c.curve_mode;
        move(60, row_y(0));
        EXPECT_EQ(d.ui().hover_id != 0, c.listed) << "the node's row";
    }
    app->preferences.show_modulator_output = false;
}

// A lane's visibility toggle; with Shift it shows the lane alone (or none).
TEST_F(Timeline_Lanes, LaneVisibilityToggleWithShift) {
    Node_Lanes* a = add_lanes("A");
    automate_all(a);
    struct Case {
        const char* what;
        bool shift, target_before;
        bool target_after, others_after;
    };
    const Case cases[] = {
        {"plain click shows", false, false, true, true},
        {"plain click hides", false, true, false, true},
        {"shift on a hidden lane: this lane alone", true, false, true, false},
        {"shift on a shown lane: none", true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        show_all_lanes();
        lane(a, L_Amount, 0).visible = c.target_before;
        // Row 0 is the node, row 1 the number's lane; its toggle is the last cell.
        const int32_t x = name_end() - 10, y = row_y(1);
        if (c.shift)
            shift_click_at(x, y);
        else
            click_at(x, y);
        EXPECT_EQ(lane(a, L_Amount, 0).visible, c.target_after);
        for (int comp = 0; comp < 3; ++comp) EXPECT_EQ(lane(a, L_Offset, comp).visible, c.others_after);
        EXPECT_EQ(lane(a, L_Active, 0).visible, c.others_after);
    }
}

// The vector row's toggle sets its three component lanes and never lane 3;
// the node's toggle with Shift leaves only that node's lanes visible.
TEST_F(Timeline_Lanes, ParameterAndNodeVisibilityToggles) {
    Node_Lanes* a = add_lanes("A");
    Node_Lanes* b = add_lanes("B");
    automate_all(a);
    automate_all(b);
    lane(a, L_Offset, 3).visible = true;  // a lane with no component behind it
    // Rows: 0 node A, 1 amount, 2 offset (vector), 3..5 its components.
    click_at(name_end() - 10, row_y(2));
    for (int c = 0; c < 3; ++c) EXPECT_TRUE(lane(a, L_Offset, c).visible) << c;
    EXPECT_TRUE(lane(a, L_Offset, 3).visible);
    click_at(name_end() - 10, row_y(2));
    for (int c = 0; c < 3; ++c) EXPECT_FALSE(lane(a, L_Offset, c).visible) << c;
    EXPECT_TRUE(lane(a, L_Offset, 3).visible) << "lane 3 is not the vector's";

    // Node B's row follows A's nine rows: node, amount, offset + 3, active, two modes.
    show_all_lanes();
    lane(b, L_Amount, 0).visible = false;
    shift_click_at(name_end() - 10, row_y(9));
    for (auto& [idx, automation] : b->parameter_automation)
        for (int c = 0; c < graph::get_parameter_component_count(*b, idx); ++c)
            EXPECT_TRUE(automation.lanes[size_t(c)].visible) << idx << "/" << c;
    for (auto& [idx, automation] : a->parameter_automation)
        for (const graph::Lane& l : automation.lanes) EXPECT_FALSE(l.visible) << idx;
}

// The node menu offers "Remove From Timeline" except on Import, VDB Export
// and Render nodes.
TEST_F(Timeline_Lanes, RemoveFromTimelineNotOfferedOnImportVdbRender) {
    struct Case {
        const char* type;
        int entries;
    };
    const Case cases[] = {{"Node_Lanes", 3}, {"Node_Render", 2}, {"Node_Export_VDB", 2}, {"Node_Import", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        for (graph::Node* n : graph().nodes) graph::delete_node(n);
        graph().nodes.clear();
        graph::Node* n = c.type == std::string_view("Node_Lanes") ? add_lanes() : add(c.type);
        // An automated number lists every type, the Import node included.
        for (int64_t i = 0; i < n->info->parameter_count; ++i)
            if (n->info->parameters[size_t(i)].kind == graph::Value_Kind::F64) {
                graph::add_parameter_automation(*n, i);
                break;
            }
        lanes_frame();
        EXPECT_EQ(menu_entries_at(40, row_y(0)), c.entries);
    }
}

// "Remove From Timeline" of the node and of one parameter: the automation
// goes, its keys leave the selection, other keys stay selected; in
// curve-editor mode too, where the frame's curve lanes point into it.
TEST_F(Timeline_Lanes, RemoveFromTimelineRemovesAutomationAndSelection) {
    for (bool curve_mode : {false, true}) {
        SCOPED_TRACE(curve_mode ? "curve-editor mode" : "lanes");
        for (graph::Node* n : graph().nodes) graph::delete_node(n);
        graph().nodes.clear();
        Node_Lanes* a = add_lanes("A");
        automate_all(a);
        show_all_lanes();
        curve::Key* amount_key = curve::add_key_to_array(lane(a, L_Amount, 0).keys, false, 1, 0.5);
        curve::Key* active_key = curve::add_key_to_array(lane(a, L_Active, 0).keys, true, 1, 1);
        tc().curve_editor_mode = curve_mode;
        tc().selection.selected.insert(pyrelith::key_id(amount_key));
        tc().selection.selected.insert(pyrelith::key_id(active_key));
        lanes_frame();

        // The number's row menu: Select All Keys, Set Bounds, Show Parameter, Remove.
        click_at(40, row_y(1), qui::Mouse_Button::Right);
        click_menu_entry(3, 4);
        EXPECT_FALSE(a->parameter_automation.contains(L_Amount));
        EXPECT_TRUE(a->parameter_automation.contains(L_Active));
        EXPECT_FALSE(tc().selection.selected.contains(pyrelith::key_id(amount_key)));
        EXPECT_TRUE(tc().selection.selected.contains(pyrelith::key_id(active_key)));
        lanes_frame();

        click_at(40, row_y(0), qui::Mouse_Button::Right);
        click_menu_entry(2, 3);
        EXPECT_TRUE(a->parameter_automation.empty());
        lanes_frame();
        EXPECT_TRUE(tc().curve_editor_lanes.empty());
    }
}

// Dropping a node row above another moves the node in the graph's list.
TEST_F(Timeline_Lanes, DraggingANodeRowReordersTheGraph) {
    Node_Lanes* a = add_lanes("A");
    Node_Lanes* b = add_lanes("B");
    graph::add_parameter_automation(*a, L_Amount);
    graph::add_parameter_automation(*b, L_Amount);
    lanes_frame();
    // Rows: 0 A, 1 its lane, 2 B, 3 its lane. Drag B's row to A's top.
    move(60, row_y(2));
    d.press();
    lanes_frame();
    for (int y = row_y(2); y >= 2; y -= 4) move(60, y);
    d.release();
    lanes_frame();
    lanes_frame();
    ASSERT_EQ(graph().nodes.size(), 2u);
    EXPECT_EQ(graph().nodes[0], b);
    EXPECT_EQ(graph().nodes[1], a);
}

// Shift+click and double-click on a lane add a key with the curve's value
// there (the parameter's own value on an empty lane); stepped keys for flags
// and enumerations; never before time 0.
TEST_F(Timeline_Lanes, KeyCreationOnALane) {
    struct Case {
        const char* what;
        int64_t param;
        bool with_keys;
        bool double_click;
        double scroll_x;
        double click_time;  // seconds under the click
        double expected_time, expected_value;
        bool stepped;
    };
    // The number's keys run 0.2 at 1 s to 0.8 at 3 s; linear tangents make
    // 2 s the midpoint, 0.5. The empty lane of "amount" (5 in 0..10) gives 0.5,
    // the flag (on) 1, the 8-bit mode (Fast, 2 of 4) 1 - 2.5 / 4.
    const Case cases[] = {
        {"shift+click between keys", L_Amount, true, false, 0, 2, 2, 0.5, false},
        {"double-click after the last key", L_Amount, true, true, 0, 4, 4, 0.8, false},
        {"empty lane takes the value", L_Amount, false, false, 0, 1.5, 1.5, 0.5, false},
        {"flag: stepped", L_Active, false, true, 0, 1, 1, 1, true},
        {"8-bit enumeration: stepped", L_Small, false, false, 0, 1, 1, 1 - 2.5 / 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (graph::Node* n : graph().nodes) graph::delete_node(n);
        graph().nodes.clear();
        Node_Lanes* a = add_lanes("A");
        graph::add_parameter_automation(*a, c.param);
        graph::Lane& l = lane(a, c.param, 0);
        if (c.with_keys) {
            for (auto [t, v] : {std::pair{1.0, 0.2}, std::pair{3.0, 0.8}}) {
                curve::Key* k = curve::add_key_to_array(l.keys, false, t, v);
                k->tangents[0].mode = k->tangents[1].mode = curve::Tangent_Mode::Linear;
            }
            l.visible = true;
        }
        const size_t before = l.keys.size();
        tc().scroll_x = c.scroll_x;
        const int32_t x = pyrelith::timeline_name_column_width + int32_t(std::lround(c.click_time * 140 - c.scroll_x));
        const int32_t y = row_y(1);
        move(x, y);
        if (c.double_click) {
            d.click_count = 2;
            click_at(x, y);
            d.click_count = 0;
        } else {
            shift_click_at(x, y);
        }
        ASSERT_EQ(l.keys.size(), before + 1);
        const curve::Key* made = nullptr;
        for (const auto& k : l.keys)
            if (std::fabs(k->position - c.expected_time) < 1.0 / 140) made = k.get();
        ASSERT_NE(made, nullptr);
        EXPECT_NEAR(made->value, c.expected_value, 0.01);
        EXPECT_TRUE(l.visible) << "a lane's first key shows it";
        EXPECT_EQ(made->tangents[1].mode == curve::Tangent_Mode::Constant, c.stepped);
    }
}

// Without Shift and with a single click nothing is created.
TEST_F(Timeline_Lanes, PlainClickOnALaneCreatesNoKey) {
    Node_Lanes* a = add_lanes("A");
    graph::add_parameter_automation(*a, L_Amount);
    click_at(time_x(1), row_y(1));
    EXPECT_TRUE(lane(a, L_Amount, 0).keys.empty());
}

// A press on an existing key makes that key the active widget: neither
// Shift+click nor a double click on it adds a key.
TEST_F(Timeline_Lanes, PressOnAKeyCreatesNone) {
    Node_Lanes* a = add_lanes("A");
    graph::add_parameter_automation(*a, L_Amount);
    graph::Lane& l = lane(a, L_Amount, 0);
    curve::add_key_to_array(l.keys, false, 1, 0.3);
    curve::add_key_to_array(l.keys, false, 2, 0.6);
    lanes_frame();
    // The key's button is centred one pixel right of its time.
    shift_click_at(time_x(1) + 1, row_y(1));
    EXPECT_EQ(l.keys.size(), 2u);
    move(time_x(2) + 1, row_y(1));
    d.click_count = 2;
    click_at(time_x(2) + 1, row_y(1));
    d.click_count = 0;
    EXPECT_EQ(l.keys.size(), 2u);
    // Beside the keys the same gestures do add.
    shift_click_at(time_x(3), row_y(1));
    EXPECT_EQ(l.keys.size(), 3u);
}

// Selected keys that hold the same value share the ordinary value widget:
// dragging it edits every one of them.
TEST_F(Timeline_Lanes, EqualSelectedKeysEditTogether) {
    Node_Lanes* a = add_lanes("A");
    graph::add_parameter_automation(*a, L_Amount);
    graph::Lane& l = lane(a, L_Amount, 0);
    curve::Key* k1 = curve::add_key_to_array(l.keys, false, 1, 0.4);
    curve::Key* k2 = curve::add_key_to_array(l.keys, false, 3, 0.4);
    curve::Key* other = curve::add_key_to_array(l.keys, false, 5, 0.4);
    tc().selection.selected.insert(pyrelith::key_id(k1));
    tc().selection.selected.insert(pyrelith::key_id(k2));
    const int32_t x = name_end() - 40 - 60, y = row_y(1);
    move(x, y);
    d.press();
    lanes_frame();
    for (int i = 1; i <= 6; ++i) move(x + 10 * i, y);
    d.release();
    lanes_frame();
    EXPECT_GT(k1->value, 0.4);
    EXPECT_EQ(k2->value, k1->value);
    EXPECT_EQ(other->value, 0.4) << "not selected";
    EXPECT_DOUBLE_EQ(a->amount, 5) << "the parameter itself stays";
}

// The enumeration value cell reads and writes the field at its own width:
// 8 and 32 bits, neighbours untouched, an out-of-range value shown clamped
// but not written back unless the user chooses.
TEST_F(Timeline_Lanes, EnumerationValueCellKeepsFieldWidth) {
    struct Case {
        const char* what;
        int64_t param;
        int count;
        int choose;  // the entry shown for the out-of-range value is the last
    };
    const Case cases[] = {{"8-bit, the entry shown", L_Small, 4, 3}, {"32-bit, another entry", L_Wide, 3, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (graph::Node* n : graph().nodes) graph::delete_node(n);
        graph().nodes.clear();
        Node_Lanes* a = add_lanes("A");
        graph::add_parameter_automation(*a, c.param);
        app->session.project->playing = true;  // no commit of a key: only the field is watched
        // An out-of-range value survives frames untouched.
        if (c.param == L_Small)
            std::memset(&a->small_mode, 9, 1);
        else
            a->wide_mode = static_cast<Wide_Mode>(77);
        for (int i = 0; i < 3; ++i) lanes_frame();
        EXPECT_EQ(graph::get_parameter_int(*a, c.param), c.param == L_Small ? 9 : 77);

        // Choosing an entry writes exactly that index.
        const int32_t cell_x = name_end() - 40 - 80 + 40;
        click_at(cell_x, row_y(1));
        click_menu_entry(c.choose, c.count);
        EXPECT_EQ(graph::get_parameter_int(*a, c.param), c.choose);
        for (uint8_t byte : a->canary_a) EXPECT_EQ(byte, 0xA5);
        EXPECT_EQ(a->canary_b, 0xC0FFEE11u);
        app->session.project->playing = false;
    }
}

// The value cell with no key selected drags the parameter itself; while
// the project is paused the new value is also recorded as a key at the play
// position, while it plays only the parameter changes.
TEST_F(Timeline_Lanes, ValueCellEditsTheParameterAndKeysItWhenPaused) {
    for (bool playing : {false, true}) {
        SCOPED_TRACE(playing ? "playing" : "paused");
        for (graph::Node* n : graph().nodes) graph::delete_node(n);
        graph().nodes.clear();
        Node_Lanes* a = add_lanes("A");
        graph::add_parameter_automation(*a, L_Amount);
        app->session.project->playing = playing;
        app->session.project->play_position = 2.5;
        const double before = a->amount;
        // Drag across the value cell: the third of the lane's label columns.
        const int32_t x = name_end() - 40 - 60, y = row_y(1);
        move(x, y);
        lanes_frame();
        d.press();
        lanes_frame();
        for (int i = 1; i <= 6; ++i) move(x + 10 * i, y);
        d.release();
        lanes_frame();
        EXPECT_GT(a->amount, before);
        const graph::Lane& l = lane(a, L_Amount, 0);
        if (playing) {
            EXPECT_TRUE(l.keys.empty());
        } else {
            ASSERT_EQ(l.keys.size(), 1u);
            EXPECT_DOUBLE_EQ(l.keys[0]->position, 2.5);
            EXPECT_NEAR(l.keys[0]->value, a->amount / 10, 1e-9);
        }
    }
    app->session.project->playing = false;
}

// Selected keys of different values: "Multi" lists each distinct value
// once, and choosing one gives it to every selected key of the lane.
TEST_F(Timeline_Lanes, MultiMenuSetsAllSelectedKeys) {
    Node_Lanes* a = add_lanes("A");
    graph::add_parameter_automation(*a, L_Amount);
    graph::Lane& l = lane(a, L_Amount, 0);
    std::vector<curve::Key*> keys;
    for (auto [t, v] : {std::pair{1.0, 0.2}, std::pair{2.0, 0.5}, std::pair{3.0, 0.2}}) {
        keys.push_back(curve::add_key_to_array(l.keys, false, t, v));
        tc().selection.selected.insert(pyrelith::key_id(keys.back()));
    }
    click_at(name_end() - 40 - 40, row_y(1));
    lanes_frame();
    const auto popup = open_popup();
    ASSERT_TRUE(popup.has_value());
    const qui::Rect r = popup->second->rect;
    // The entries under the pointer, top to bottom.
    std::vector<std::pair<uint64_t, int32_t>> entries;
    for (int32_t y = r.y + 1; y < r.y + r.h; y += 2) {
        move(r.x + r.w / 2, y);
        const uint64_t id = d.ui().hover_id;
        if (id != 0 && (entries.empty() || entries.back().first != id)) entries.push_back({id, y});
    }
    ASSERT_EQ(entries.size(), 2u) << "one entry per distinct value";
    click_at(r.x + r.w / 2, entries[1].second);
    for (const curve::Key* k : keys) EXPECT_DOUBLE_EQ(k->value, 0.5);
}

// A vector component's label has its own menu selecting that lane's keys;
// a number's label opens the parameter's menu instead.
TEST_F(Timeline_Lanes, ComponentMenuSelectsOneLane) {
    Node_Lanes* a = add_lanes("A");
    automate_all(a);
    std::array<curve::Key*, 3> offset_keys{};
    for (int c = 0; c < 3; ++c) offset_keys[size_t(c)] = curve::add_key_to_array(lane(a, L_Offset, c).keys, false, 1, 0.5);
    // Rows: 0 node, 1 amount, 2 offset, 3..5 X, Y, Z.
    // Component labels sit two indents in.
    EXPECT_EQ(menu_entries_at(120, row_y(4)), 1);
    click_at(120, row_y(4), qui::Mouse_Button::Right);
    click_menu_entry(0, 1);
    EXPECT_FALSE(tc().selection.selected.contains(pyrelith::key_id(offset_keys[0])));
    EXPECT_TRUE(tc().selection.selected.contains(pyrelith::key_id(offset_keys[1])));
    EXPECT_FALSE(tc().selection.selected.contains(pyrelith::key_id(offset_keys[2])));
    EXPECT_EQ(menu_entries_at(60, row_y(1)), 4) << "Select All Keys, Set Bounds, Show Parameter, Remove From Timeline";
}

// The node's enable toggle disables and re-enables all its automation.
TEST_F(Timeline_Lanes, NodeEnableToggleCoversAllAutomation) {
    Node_Lanes* a = add_lanes("A");
    automate_all(a);
    a->parameter_automation.at(L_Amount).disabled = true;  // mixed: shown as enabled
    click_at(name_end() - 30, row_y(0));
    for (const auto& [idx, automation] : a->parameter_automation) EXPECT_TRUE(automation.disabled) << idx;
    click_at(name_end() - 30, row_y(0));
    for (const auto& [idx, automation] : a->parameter_automation) EXPECT_FALSE(automation.disabled) << idx;
}

// "Show Node Details" makes the node active and raises it.
TEST_F(Timeline_Lanes, ShowNodeDetailsActivatesTheNode) {
    Node_Lanes* a = add_lanes("A");
    Node_Lanes* b = add_lanes("B");
    graph::add_parameter_automation(*a, L_Amount);
    graph::add_parameter_automation(*b, L_Amount);
    graph().active_node_id = b->id;
    click_at(40, row_y(0), qui::Mouse_Button::Right);
    click_menu_entry(0, 3);
    EXPECT_EQ(graph().active_node_id, a->id);
    EXPECT_EQ(a->z_index, graph().z_counter);
    EXPECT_GT(a->z_index, b->z_index);
}

// Replacing the graph (undo, open, variation) empties the selection: key
// ids are addresses that a new graph may reuse.
TEST_F(Timeline_Lanes, SelectionClearedWhenTheGraphIsReplaced) {
    Node_Lanes* a = add_lanes("A");
    graph::add_parameter_automation(*a, L_Amount);
    curve::Key* k = curve::add_key_to_array(lane(a, L_Amount, 0).keys, false, 1, 0.5);
    lanes_frame();
    tc().selection.selected.insert(pyrelith::key_id(k));
    tc().selection_snapshot.insert(pyrelith::key_id(k));
    lanes_frame();
    pyrelith::bump_graph_generation(*app->session.project);
    lanes_frame();
    EXPECT_TRUE(tc().selection.selected.empty());
    EXPECT_TRUE(tc().selection_snapshot.empty());
    EXPECT_EQ(tc().selection_graph_generation, app->session.project->graph_generation);
}

// The Import node's rate: simulation frames per animation frame.
TEST_F(Timeline_Lanes, ImportRateRule) {
    auto* imp = static_cast<nodes::Node_Import*>(add("Node_Import"));
    nodes::Import_Asset asset;
    asset.animations.push_back({.frame_rate = 15, .frame_count = 40});
    asset.curr_anim_index = 0;
    struct Case {
        const char* what;
        int simulations;
        double timestep;
        bool has_asset, override_fps;
        double fps;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {"sole simulation at 30 over a 15 fps clip", 1, 30, true, false, 0, 2.0},
        {"no simulation: 60", 0, 30, true, false, 0, 4.0},
        {"two simulations: 60", 2, 30, true, false, 0, 4.0},
        {"own fps overrides the clip's", 1, 30, true, true, -12, 2.5},
        {"no asset: 1", 1, 30, false, false, 0, 1.0},
        {"own fps of 0: no lane", 1, 30, true, true, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (size_t i = graph().nodes.size(); i-- > 0;)
            if (graph().nodes[i] != imp) {
                graph::delete_node(graph().nodes[i]);
                graph().nodes.erase(graph().nodes.begin() + long(i));
            }
        for (int s = 0; s < c.simulations; ++s) {
            auto* sim = static_cast<nodes::Node_Simulation*>(add("Node_Simulation"));
            sim->on = true;
            sim->disabled = false;
            sim->timestep = c.timestep;
        }
        imp->asset = c.has_asset ? &asset : nullptr;
        imp->override_fps = c.override_fps;
        imp->fps = c.fps;
        EXPECT_EQ(pyrelith::import_frame_ratio(graph(), *imp), c.expected);
    }
    imp->asset = nullptr;
}

// An Import node whose rate is unusable gets no region row: its offsets
// stay as they are, frame after frame.
TEST_F(Timeline_Lanes, ImportWithoutRateDrawsNoRegion) {
    auto* imp = static_cast<nodes::Node_Import*>(add("Node_Import"));
    nodes::Import_Asset asset;
    asset.animations.push_back({.frame_rate = 0, .frame_count = 40});
    asset.curr_anim_index = 0;
    imp->asset = &asset;
    imp->frame_offset = 3;
    imp->duration_offset = 2;
    for (bool override_fps : {false, true}) {
        imp->override_fps = override_fps;
        imp->fps = 0;
        for (int i = 0; i < 3; ++i) lanes_frame();
        EXPECT_EQ(imp->frame_offset, 3);
        EXPECT_EQ(imp->duration_offset, 2);
    }
    imp->asset = nullptr;
}

// ---------------------------------------------------------------- frame-region rows

class Frame_Region : public Timeline_Lanes {
protected:
    // One frame with the region row alone: its row at the top of `area`,
    // its lane right of the name column.
    qui::Widget_Result region_frame() {
        qui::Widget_Result r = 0;
        d.frame([&](qui::Context& ctx) {
            qui::push_clip_rect(ctx, area, false, qui::SQUARE);
            qui::push_layout(ctx, area);
            qui::layout(ctx, {qui::Unit(pyrelith::timeline_name_column_width)}, {qui::Unit(qui::Size_Id::Height)}, true);
            qui::push_id_string(ctx, "region");
            pyrelith::Timeline_View view = pyrelith::build_timeline_view(*app);
            r = pyrelith::ui_timeline_curve_export_node(ctx, view, sim, {&first, &frames, &stride, limit});
            qui::pop_id(ctx);
            qui::pop_layout(ctx);
            qui::pop_clip(ctx);
        });
        return r;
    }
    void drag(int32_t from_x, int32_t to_x, bool release = true) {
        const int32_t y = H() / 2;
        d.move(from_x, y);
        region_frame();
        d.press();
        region_frame();
        const int32_t step = to_x > from_x ? 5 : -5;
        for (int32_t x = from_x; (step > 0 ? x < to_x : x > to_x); x += step) {
            d.move(x, y);
            region_frame();
        }
        d.move(to_x, y);
        region_frame();
        if (release) {
            d.release();
            region_frame();
        }
    }
    int32_t frame_x(double f) { return pyrelith::timeline_name_column_width + int32_t(std::trunc(f / 30 * 140)); }
    // A click on the detail-view toggle, the 22-pixel column after the
    // "Duration" label (its text and padding; the duration box takes the
    // rest of the row).
    void toggle_detail_view() {
        const qui::Context& ui = d.ui();
        const int32_t label_w = qui::text_width_font("Duration", qui::style_font(ui, qui::Font_Id::Font)) +
                                2 * ui.style.size(qui::Size_Id::Padding_X);
        d.move(label_w + 11, 10);
        region_frame();
        d.press();
        region_frame();
        d.release();
        region_frame();
    }

    nodes::Node_Simulation* sim = nullptr;
    double first = 30, frames = 60, stride = 1, limit = 0;
};

TEST_F(Frame_Region, BarMovesStopsAtZeroAndRoundsOnRelease) {
    sim = static_cast<nodes::Node_Simulation*>(add("Node_Simulation"));
    sim->timestep = 30;
    // 70 pixels at 140 per second are half a second: 15 frames.
    drag(frame_x(45), frame_x(45) + 70);
    EXPECT_DOUBLE_EQ(first, 45);
    EXPECT_DOUBLE_EQ(frames, 60);

    // Held: fractional; released: whole.
    drag(frame_x(60), frame_x(60) + 10, false);
    EXPECT_NEAR(first, 45 + 10.0 / 140 * 30, 1e-6);
    d.release();
    region_frame();
    EXPECT_DOUBLE_EQ(first, 47);

    drag(frame_x(60), 0);
    EXPECT_DOUBLE_EQ(first, 0);
}

TEST_F(Frame_Region, ResizeHandleStretchesWithAFourFrameMinimum) {
    sim = static_cast<nodes::Node_Simulation*>(add("Node_Simulation"));
    sim->timestep = 30;
    // The bar ends at frame 90; the handle is its last 8 pixels.
    const int32_t end = frame_x(90);
    drag(end - 3, end - 3 + 140);
    EXPECT_DOUBLE_EQ(frames, 90);
    EXPECT_DOUBLE_EQ(first, 30);
    const int32_t end2 = frame_x(120);
    drag(end2 - 3, 0);
    EXPECT_DOUBLE_EQ(frames, 4);
}

TEST_F(Frame_Region, StrideBelowOneAndUntouchedRows) {
    stride = 0;
    EXPECT_EQ(region_frame(), qui::CHANGED);
    EXPECT_EQ(stride, 1);
    // Nothing edited: no change reported, fields exactly as they were, at
    // rates that do not divide evenly.
    for (double rate : {0.0, 7.0, 29.97, 60.0}) {
        nodes::Node_Simulation s{};
        s.timestep = rate;
        sim = rate == 0 ? nullptr : &s;
        first = 31;
        frames = 17;
        EXPECT_EQ(region_frame(), 0) << rate;
        EXPECT_EQ(first, 31);
        EXPECT_EQ(frames, 17);
    }
    sim = nullptr;
}

TEST_F(Frame_Region, SetLoopRegionHere) {
    sim = static_cast<nodes::Node_Simulation*>(add("Node_Simulation"));
    sim->timestep = 30;
    app->session.project->settings.loop = false;
    d.move(frame_x(60), H() / 2);
    region_frame();
    d.press(qui::Mouse_Button::Right);
    region_frame();
    d.release(qui::Mouse_Button::Right);
    region_frame();
    region_frame();  // the menu takes its size
    const auto popup = open_popup();
    ASSERT_TRUE(popup.has_value());
    const qui::Rect r = popup->second->rect;
    d.move(r.x + r.w / 2, r.y + r.h / 2);
    region_frame();
    d.press();
    region_frame();
    d.release();
    region_frame();
    const auto loop = app->session.project->settings.loop_region;
    EXPECT_NEAR(loop[0], 1, 1e-9);
    EXPECT_NEAR(loop[1], 3, 1e-9);
    EXPECT_TRUE(app->session.project->settings.loop);
}

// The detail view: a taller row whose number boxes hold the three fields
// to whole numbers within their ranges.
TEST_F(Frame_Region, DetailViewBoxesClampTypedValues) {
    toggle_detail_view();
    region_frame();
    EXPECT_EQ(d.ui().last_rect.h, 110 - 2 * 4) << "the bar fills the 110-pixel row";

    struct Case {
        const char* what;
        int row;  // 0 frames, 1 stride, 2 first frame
        std::u32string typed;
        double expected;
    };
    const Case cases[] = {
        {"frames above 2048", 0, U"5000", 2048},
        {"frames below 1", 0, U"0", 1},
        {"stride above 2048", 1, U"9999", 2048},
        {"first frame below 0", 2, U"-5", 0},
        {"first frame above a million", 2, U"2000000", 1000000},
        {"fraction rounded", 2, U"12.4", 12},
    };
    const int32_t box_x = pyrelith::timeline_name_column_width - 120 + 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Rows of 20 pixels, Spacing_Y apart, below the label row and a
        // 2-pixel inset.
        const int32_t y = 1 + 20 + 2 + (20 + d.ui().style.size(qui::Size_Id::Spacing_Y)) * c.row + 10;
        d.move(box_x, y);
        region_frame();
        d.press();
        region_frame();
        d.release();
        region_frame();
        region_frame();
        for (int i = 0; i < 12; ++i) d.tap(qui::Key::Backspace);
        region_frame();
        d.type(c.typed);
        region_frame();
        d.tap(qui::Key::Return);
        region_frame();
        region_frame();
        const double got = c.row == 0 ? frames : c.row == 1 ? stride : first;
        EXPECT_EQ(got, c.expected);
    }
}

// Looking at a region never changes it: the detail view opened on values
// outside its boxes' ranges (a long render, a first frame far out, a wide
// stride) and left untouched reports no change and keeps every field; the
// frame ticks stay within what the bar can show, however many frames.
TEST_F(Frame_Region, DetailViewOnExtremeValuesChangesNothing) {
    struct Case {
        const char* what;
        double first, frames, stride;
    };
    const Case cases[] = {
        {"5000 frames", 0, 5000, 1},
        {"first frame of two million", 2000000, 60, 1},
        {"stride of 3000", 0, 60, 3000},
        {"ten million frames", 0, 1e7, 1},
        {"fractions the boxes would round", 12.4, 30.6, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        first = c.first, frames = c.frames, stride = c.stride;
        d.move(5, 500);
        region_frame();
        toggle_detail_view();
        qui::Widget_Result changed = 0;
        d.move(5, 500);  // the mouse away from the row
        for (int i = 0; i < 4; ++i) changed |= region_frame();
        EXPECT_EQ(changed, 0);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(frames, c.frames);
        EXPECT_EQ(stride, c.stride);
        // Ticks at most one per pixel of the lane.
        EXPECT_LT(qui_renderer::decode_draw_list(d.ui().draw_list()).size(), size_t(area.w + 200));
        toggle_detail_view();
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(frames, c.frames);
        EXPECT_EQ(stride, c.stride);
    }
}

// Frames past the frame limit are drawn dim: 16 of 20 frames (a 4 x 4
// flipbook) leave the last fifth of the bar in the dim colour; without a
// limit the whole bar is bright.
TEST_F(Frame_Region, FramesPastTheLimitAreDim) {
    first = 0;
    frames = 20;
    // No Simulation node: 60 frames per second, so the bar is 20/60 s long.
    const int32_t bar_w = int32_t(std::trunc(140.0 * 20 / 60));
    const int32_t bright_w = int32_t(std::trunc(double(bar_w) * 16 / 20));
    struct Case {
        const char* what;
        double limit;
        int32_t bright, dim;
    };
    const Case cases[] = {
        {"flipbook of 16", 16, bright_w, bar_w - bright_w},
        {"no limit", 0, bar_w, 0},
        {"limit past the frames", 40, bar_w, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        limit = c.limit;
        d.move(5, 500);
        region_frame();
        const auto accent = d.ui().style.color(qui::Color_Id::Dynamic_Accent);
        int32_t bright = -1, dim = -1;
        for (const auto& p : qui_renderer::decode_draw_list(d.ui().draw_list())) {
            if (p.kind != qui_renderer::Prim_Kind::Rect || p.size.y < 10) continue;
            if (p.color.r == accent.r && p.color.g == accent.g && p.color.b == accent.b &&
                int32_t(p.position.x) == pyrelith::timeline_name_column_width)
                bright = int32_t(p.size.x);
            if (int32_t(p.position.x) == pyrelith::timeline_name_column_width + c.bright &&
                !(p.color.r == accent.r && p.color.g == accent.g && p.color.b == accent.b))
                dim = int32_t(p.size.x);
        }
        EXPECT_EQ(bright, c.bright);
        if (c.dim > 0) {
            EXPECT_EQ(dim, c.dim);
        }
    }
}

// A Simulation node stepping at no positive rate leaves the row out:
// nothing is drawn or changed, not even a stride below 1.
TEST_F(Frame_Region, NoRowWithoutAPositiveRate) {
    for (double rate : {0.0, -30.0, std::nan("")}) {
        SCOPED_TRACE(rate);
        nodes::Node_Simulation s{};
        s.timestep = rate;
        sim = &s;
        first = 31;
        frames = 17;
        stride = 0;
        d.move(frame_x(40), H() / 2);
        EXPECT_EQ(region_frame(), 0);
        d.press();
        region_frame();
        d.move(frame_x(40) + 50, H() / 2);
        region_frame();
        d.release();
        region_frame();
        EXPECT_EQ(first, 31);
        EXPECT_EQ(frames, 17);
        EXPECT_EQ(stride, 0);
        size_t rects = 0;
        for (const auto& p : qui_renderer::decode_draw_list(d.ui().draw_list()))
            if (p.kind == qui_renderer::Prim_Kind::Rect) ++rects;
        EXPECT_EQ(rects, 0u);
    }
    sim = nullptr;
}

}  // namespace lanes_area_test
}  // namespace
