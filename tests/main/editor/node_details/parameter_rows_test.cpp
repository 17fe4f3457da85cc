// Node Details rows, node view and multi-node editing over headless frames
// of the main window, on a node type that has a parameter of every value
// type (tests/graph/sample_nodes.hpp).

#include "main/editor/editor_panels.hpp"
#include "main_window_fixture.hpp"

#include "../../../graph/sample_nodes.hpp"

#include "graph/automation.hpp"
#include "graph/context.hpp"
#include "graph/parameters.hpp"
#include "main/editor/node_details/multi_edit.hpp"
#include "main/editor/node_details/node_view.hpp"
#include "main/editor/node_details/parameter_lists.hpp"
#include "main/editor/node_details/parameter_row.hpp"
#include "main/editor/node_details/parameters_entry.hpp"
#include "main/editor/node_details/parameters_section.hpp"
#include "main/project/text_owners.hpp"
#include "qui/clipboard.hpp"
#include "nodes/node_lights.hpp"
#include "nodes/node_simulation.hpp"
#include "qui/layout.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>

namespace {
namespace parameter_rows_test {

using namespace sample;
namespace qgp = pyrelith::node_details;

// Main holds the numbers, More the rest and a tag item.
void everything_items(graph::Node* node, std::string_view tab, graph::Text_List& out) {
    const auto& params = node->info->parameters;
    for (size_t i = 0; i < params.size(); ++i)
        if ((tab == "Main") == (int64_t(i) < P_Flag)) out.push(params[i].name);
    if (tab == "More") out.push("#note");
}

graph::Node_Info rows_info() {
    graph::Node_Info info = everything_info();
    info.parameters[P_Scalar].unit = "m";
    info.vtable.get_parameters = everything_items;
    return info;
}

class Parameter_Rows : public main_test::Main_Window_Test {
protected:
    void SetUp() override {
        Main_Window_Test::SetUp();
        graph::Registry& registry = app->services.registry;
        if (!graph::find_node_traits(registry, graph::type_of<Node_Everything>()))
            graph::registry_add_node<Node_Everything>(registry, rows_info());
    }

    Node_Everything* add_everything() {
        graph::Node* n = graph::new_node(app->services.registry, graph::type_of<Node_Everything>());
        for (int64_t i = 0; i < n->info->parameter_count; ++i) graph::set_parameter_to_default(*n, i);
        graph::add_node_without_selecting(*app->session.project->graph, n);
        return static_cast<Node_Everything*>(n);
    }
    graph::Graph_Context& graph() { return *app->session.project->graph; }

    // Main-window frames showing `node` alone in Node Details.
    void show(graph::Node* node, int frames = 2) {
        graph().active_node_id = node->id;
        app->editor.selected_node_ids = {node->id};
        for (int i = 0; i < frames; ++i) frame();
    }

    // One frame drawing only the Node Details panel into a known rect.
    std::vector<std::string> panel_frame(const std::function<void(qui::Context&)>& before = {}) {
        std::vector<std::string> names;
        graph::Text_List items;
        d.frame([&](qui::Context& ctx) {
            if (before) before(ctx);
            app->editor.tour_anchors.clear();
            qgp::Parameters_Options options = qgp::build_parameters_options(*app);
            qui::push_layout(ctx, panel);
            qui::layout(ctx, {qui::Unit(0)}, {qui::Unit(0)}, true);
            qgp::parameters(ctx, &options, &items);
            for (std::string_view item : items) names.emplace_back(item);
            qui::pop_layout(ctx);
        });
        return names;
    }

    // Moves the pointer over the panel until the widget `id` is hovered.
    std::optional<std::array<int32_t, 2>> find_widget(uint64_t id) {
        for (int32_t y = panel.y; y < panel.y + std::min(panel.h, 420); y += 6)
            for (int32_t x = panel.x + 400; x < panel.x + 900; x += 10) {
                d.move(x, y);
                panel_frame();
                if (d.ui().hover_id == id) return std::array<int32_t, 2>{x, y};
            }
        return std::nullopt;
    }

    void click_at(std::array<int32_t, 2> p) {
        d.move(p[0], p[1]);
        panel_frame();
        d.press();
        panel_frame();
        d.release();
        panel_frame();
    }

    qui::Rect panel{0, 0, 1000, 780};
};

// The clipboard id of a parameter type, as a copy names it.
template <class T>
uint64_t type_id() {
    return qui::clipboard_type_id(graph::type_of<T>()->name);
}

std::array<uint8_t, qgp::copied_parameter_size> payload(double lower, double upper, std::array<double, 4> value,
                                                        uint64_t type = type_id<double>()) {
    return qgp::encode_copied_parameter({.type = type, .bounds = {lower, upper}, .value = value});
}

// Copy and paste through the typed clipboard, between parameters of every
// kind; parameters without a normalised form neither give nor take.
TEST_F(Parameter_Rows, CopyPasteAcrossTypes) {
    struct Case {
        const char* what;
        Index source, target;
        std::function<void(Node_Everything&)> setup;
        std::function<void(const Node_Everything&)> check;
    };
    const Case cases[] = {
        {"vector into a scalar with other bounds", P_Vec3, P_Scalar,
         [](Node_Everything& n) {
             graph::set_parameter_bounds_override(n, P_Vec3, false, 0, 10);
             n.vec3 = {5, 2, 10};
         },
         [](const Node_Everything& n) {
             ASSERT_TRUE(n.bounds_overrides.contains(P_Scalar));
             EXPECT_EQ(n.bounds_overrides.at(P_Scalar), (graph::Range{0, 10}));
             EXPECT_NEAR(n.scalar, 5, 1e-9);
         }},
        {"vector into a scalar with equal bounds", P_Vec3, P_Depth_Min,
         [](Node_Everything& n) {
             graph::set_parameter_bounds_override(n, P_Vec3, false, 0, 10);
             n.vec3 = {5, 2, 10};
         },
         [](const Node_Everything& n) {
             EXPECT_FALSE(n.bounds_overrides.contains(P_Depth_Min));
             EXPECT_NEAR(n.render.depth.depth_min, 5, 1e-9);
         }},
        {"scalar into a vector's first component", P_Scalar, P_Vec3, [](Node_Everything& n) { n.scalar = 7; },
         [](const Node_Everything& n) {
             EXPECT_EQ(n.bounds_overrides.at(P_Vec3), (graph::Range{-100, 100}));
             EXPECT_NEAR(n.vec3[0], 7, 1e-9);
         }},
        {"bool into bool", P_Flag, P_Mod_Active, [](Node_Everything& n) { n.flag = true; },
         [](const Node_Everything& n) {
             EXPECT_TRUE(n.modulations[1].active);
             EXPECT_TRUE(n.bounds_overrides.empty());
         }},
        {"enumeration into enumeration", P_Four, P_Mode_2, [](Node_Everything& n) { n.four = Four::Third; },
         [](const Node_Everything& n) { EXPECT_EQ(n.modes[2], Four::Third); }},
        {"colour into colour", P_Rgb, P_Rgba, [](Node_Everything& n) { n.rgb = {0.25, 0.5, 1}; },
         [](const Node_Everything& n) {
             // Colour bounds are 0..1 on both: no override, the channels as they were.
             EXPECT_FALSE(n.bounds_overrides.contains(P_Rgba));
             EXPECT_NEAR(n.rgba.g, 0.5, 1e-9);
         }},
    };
    qui::Context& ctx = d.ui();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Node_Everything* n = add_everything();
        c.setup(*n);
        EXPECT_TRUE(qgp::parameter_copyable(*n, c.source));
        qgp::copy_to_clipboard(ctx, *n, c.source);
        EXPECT_EQ(qui::get_clipboard_type(ctx), qgp::copied_parameter_clipboard_type);
        EXPECT_EQ(qui::get_clipboard(ctx).bytes.size(), qgp::copied_parameter_size);
        EXPECT_TRUE(qgp::paste_from_clipboard(ctx, *n, c.target));
        c.check(*n);
    }

    // Texts, bool arrays and flag sets: no copy, and a paste changes nothing.
    Node_Everything* n = add_everything();
    n->vec3 = {0.5, 0.5, 0.5};
    qgp::copy_to_clipboard(ctx, *n, P_Vec3);
    for (Index refused : {P_Text, P_Two_Flags, P_Captures}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(qgp::parameter_copyable(*n, refused));
        EXPECT_FALSE(qgp::copy_parameter_value(*n, refused));
        EXPECT_FALSE(qgp::paste_from_clipboard(ctx, *n, refused));
    }
    EXPECT_EQ(n->text, "a.x");
    EXPECT_EQ(n->two_flags, (std::array<bool, 2>{true, false}));
    EXPECT_EQ(n->captures.bits, 5u);
    EXPECT_TRUE(n->bounds_overrides.empty());
}

// Payloads that anyone may have put on the system clipboard: refused whole,
// the parameter and its bounds as they were.
TEST_F(Parameter_Rows, HostilePayloadsChangeNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::vector<uint8_t> bytes;
        bool numbers_only;  // refused by numbers; booleans and enumerations ignore bounds
    };
    std::vector<Case> hostile;
    auto add = [&](auto bytes, bool numbers_only) { hostile.push_back({{bytes.begin(), bytes.end()}, numbers_only}); };
    add(payload(0, 1, {nan, 0, 0, 0}), false);
    add(payload(0, 1, {0.5, inf, 0, 0}), false);
    add(payload(-inf, 1, {0.5, 0, 0, 0}), false);
    add(payload(0, nan, {0.5, 0, 0, 0}), false);
    add(payload(5, 1, {0.5, 0, 0, 0}), true);  // inverted
    add(payload(3, 3, {0.5, 0, 0, 0}), true);  // empty range
    const auto good_bytes = payload(0, 10, {0.5, 0.5, 0.5, 0});
    const std::vector<uint8_t> good(good_bytes.begin(), good_bytes.end());
    hostile.push_back({{good.begin(), good.end() - 1}, false});  // 55 bytes
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    hostile.push_back({longer, false});  // 57 bytes
    hostile.push_back({{}, false});

    qui::Context& ctx = d.ui();
    Node_Everything* n = add_everything();
    n->scalar = 12;
    n->flag = false;
    n->four = Four::First;
    for (size_t i = 0; i < hostile.size(); ++i) {
        SCOPED_TRACE(i);
        qui::set_clipboard(ctx, qgp::copied_parameter_clipboard_type, hostile[i].bytes);
        for (Index target : {P_Scalar, P_Vec3, P_Rgb}) {
            EXPECT_FALSE(qgp::paste_from_clipboard(ctx, *n, target));
        }
        if (!hostile[i].numbers_only)
            for (Index target : {P_Flag, P_Four}) {
                EXPECT_FALSE(qgp::paste_from_clipboard(ctx, *n, target));
            }
        EXPECT_EQ(n->scalar, 12);
        EXPECT_EQ(n->vec3, (std::array<double, 3>{0.1, 0.2, 0.3}));
        EXPECT_EQ(n->rgb, (graph::Color_Rgb{1, 0.5, 0}));
        EXPECT_TRUE(n->bounds_overrides.empty());
        if (!hostile[i].numbers_only) {
            EXPECT_FALSE(n->flag);
            EXPECT_EQ(n->four, Four::First);
        }
    }
    // The well-formed payload does paste.
    qui::set_clipboard(ctx, qgp::copied_parameter_clipboard_type, good);
    EXPECT_TRUE(qgp::paste_from_clipboard(ctx, *n, P_Scalar));
    EXPECT_NEAR(n->scalar, 5, 1e-9);
    ASSERT_TRUE(n->bounds_overrides.contains(P_Scalar));
    EXPECT_EQ(n->bounds_overrides.at(P_Scalar), (graph::Range{0, 10}));
}

// A payload claiming a type the target cannot be, or bounds past the
// parameter's own limits, is refused whole: a crafted payload with the right
// type id and bounds of +-1e308 must not make a light 10^307 times brighter
// through a bounds override.
TEST_F(Parameter_Rows, PayloadsOfAnotherTypeOrPastTheLimitsChangeNothing) {
    auto* light = make<nodes::Node_Light_Directional>();
    auto* sim = make<nodes::Node_Simulation>();
    const auto index = [](const graph::Node& n, std::string_view name) { return n.info->parameter_name_map.at(std::string(name)); };
    struct Case {
        const char* what;
        graph::Node* node;
        int64_t param;
        uint64_t type;
        double lower, upper;
        bool pasted;
    };
    Node_Everything* n = add_everything();
    const int64_t intensity = index(*light, "light_intensity");
    const int64_t fudge = index(*sim, "collision_fudge");  // 0 .. 100, both ends held
    const int64_t passes = index(*sim, "projection_controls.projection_iterations");  // limited to 8
    const Case cases[] = {
        {"its own type", n, P_Scalar, type_id<double>(), 0, 10, true},
        {"a vector's type into a number", n, P_Scalar, type_id<std::array<double, 3>>(), 0, 10, true},
        {"an integer's type into a number", n, P_Scalar, type_id<graph::Integer>(), 0, 10, true},
        {"an unknown type id", n, P_Scalar, 1, 0, 10, false},
        {"a text's type", n, P_Scalar, type_id<std::string>(), 0, 10, false},
        {"a bool's type into a number", n, P_Scalar, type_id<bool>(), 0, 1, false},
        {"a number's type into a bool", n, P_Flag, type_id<double>(), 0, 1, false},
        {"a colour's type into a number", n, P_Scalar, type_id<graph::Color_Rgb>(), 0, 1, false},
        {"a number's type into a colour", n, P_Rgb, type_id<double>(), 0, 1, false},
        {"another enumeration's type", n, P_Four, type_id<Wide>(), 0, 1, false},
        {"intensity with bounds of +-1e308", light, intensity, type_id<double>(), -1e308, 1e308, false},
        {"intensity up to 1e308", light, intensity, type_id<double>(), 0, 1e308, false},
        {"intensity within a thousand spans", light, intensity, type_id<double>(), 0, 5000, true},
        {"below a bound held by the clamp mode", sim, fudge, type_id<double>(), -10, 100, false},
        {"inside the held bounds", sim, fudge, type_id<double>(), 10, 90, true},
        {"past the row's limits", sim, passes, type_id<graph::Integer>(), 1, 1e9, false},
        {"inside the row's limits", sim, passes, type_id<graph::Integer>(), 1, 6, true},
    };
    qui::Context& ctx = d.ui();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        graph::Node& node = *c.node;
        node.bounds_overrides.clear();
        graph::set_parameter_to_default(node, c.param);
        const graph::Range before = graph::get_parameter_bounds(node, c.param);
        const double value = graph::get_component_as_normalized_f64(node, c.param, 0);
        const auto bytes = payload(c.lower, c.upper, {0.5, 0.5, 0.5, 0.5}, c.type);
        qui::set_clipboard(ctx, qgp::copied_parameter_clipboard_type, bytes);
        EXPECT_EQ(qgp::paste_from_clipboard(ctx, node, c.param), c.pasted);
        if (c.pasted) continue;
        EXPECT_TRUE(node.bounds_overrides.empty());
        EXPECT_EQ(graph::get_parameter_bounds(node, c.param), before);
        EXPECT_EQ(graph::get_component_as_normalized_f64(node, c.param, 0), value);
    }
}

// The reset button: disabled at the default unless Shift would also drop a
// bounds override; disabled under any override; Ctrl+Shift draws a random
// value, and does nothing to a text.
TEST_F(Parameter_Rows, ResetShiftResetAndRandom) {
    Node_Everything* n = add_everything();
    const qui::Rect cell{200, 200, 22, 24};
    auto button_frame = [&](Index index) {
        d.frame([&](qui::Context& ctx) {
            qui::push_layout(ctx, cell);
            qui::layout(ctx, {qui::Unit(-22)}, {qui::Unit(-24)}, true);
            qgp::reset_to_default_button(ctx, n, index);
            qui::pop_layout(ctx);
        });
    };
    auto click = [&](Index index) {
        d.move(cell.x + 10, cell.y + 12);
        button_frame(index);
        d.press();
        button_frame(index);
        d.release();
        button_frame(index);
    };

    // At the default with a bounds override: a plain click changes nothing.
    graph::set_parameter_bounds_override(*n, P_Scalar, false, -5, 5);
    click(P_Scalar);
    EXPECT_TRUE(n->bounds_overrides.contains(P_Scalar));
    // With Shift the override goes.
    d.key_down(qui::Key::Left_Shift);
    click(P_Scalar);
    d.key_up(qui::Key::Left_Shift);
    EXPECT_FALSE(n->bounds_overrides.contains(P_Scalar));

    // Off the default: a plain click resets the value and keeps the override.
    graph::set_parameter_bounds_override(*n, P_Scalar, false, -5, 5);
    n->scalar = 3;
    click(P_Scalar);
    EXPECT_EQ(n->scalar, 0);
    EXPECT_TRUE(n->bounds_overrides.contains(P_Scalar));

    // Under the timeline override the button does nothing.
    n->scalar = 3;
    graph::add_parameter_automation(*n, P_Scalar);
    click(P_Scalar);
    EXPECT_EQ(n->scalar, 3);

    // Ctrl+Shift: a random value inside the bounds; texts stay.
    d.key_down(qui::Key::Left_Ctrl);
    d.key_down(qui::Key::Left_Shift);
    n->powered = 1;
    bool moved = false;
    for (int i = 0; i < 4 && !moved; ++i) {
        click(P_Powered);
        moved = n->powered != 1;
        EXPECT_GE(n->powered, 0);
        EXPECT_LE(n->powered, 4);
    }
    EXPECT_TRUE(moved);
    n->text = "typed";
    click(P_Text);
    click(P_Two_Flags);
    click(P_Captures);
    d.key_up(qui::Key::Left_Shift);
    d.key_up(qui::Key::Left_Ctrl);
    EXPECT_EQ(n->text, "typed");
    EXPECT_EQ(n->two_flags, (std::array<bool, 2>{true, false}));
    EXPECT_EQ(n->captures.bits, 5u);
}

// Every row of the node drawn, hovered, its label menu opened and Ctrl+Shift
// clicks on its reset cell: the program keeps running and texts, bool arrays
// and flag sets keep their values.
TEST_F(Parameter_Rows, EveryRowDrawsAndSurvivesInput) {
    Node_Everything* n = add_everything();
    n->parameter_favorites[P_Scalar] = true;
    graph::set_parameter_bounds_override(*n, P_Vec3, false, 0, 2);
    show(n);
    // Open both sections' rows and walk the pointer over all of them.
    for (int32_t y = 0; y < 800; y += 12) {
        d.move(900, y);
        frame();
    }
    for (Index index : {P_Text, P_Two_Flags, P_Captures, P_Scalar}) {
        SCOPED_TRACE(index);
        app->editor.panels->parameter_focus = {.tab = {}, .scroll = true, .param_idx = index, .time = 0};
        frame();
        frame();
        const qui::Rect* row = app->editor.tour_anchors.find("node_details/parameters/" + std::to_string(index));
        ASSERT_NE(row, nullptr);
        // Right-click the label, then Ctrl+Shift over the reset cell.
        d.move(row->x + 100, row->y + row->h / 2);
        frame();
        d.press(qui::Mouse_Button::Right);
        frame();
        d.release(qui::Mouse_Button::Right);
        frame();
        d.tap(qui::Key::Escape);
        frame();
        d.key_down(qui::Key::Left_Ctrl);
        d.key_down(qui::Key::Left_Shift);
        for (int32_t x = row->x + 700; x < row->x + 800; x += 6) {
            d.move(x, row->y + row->h / 2);
            frame();
            d.press();
            frame();
            d.release();
            frame();
        }
        d.key_up(qui::Key::Left_Shift);
        d.key_up(qui::Key::Left_Ctrl);
    }
    EXPECT_EQ(n->text, "a.x");
    EXPECT_EQ(n->two_flags, (std::array<bool, 2>{true, false}));
    EXPECT_EQ(n->captures.bits, 5u);
}

// A double click on a label renames it; confirming a name stores it, and
// confirming an empty name removes the override so the type's label shows.
TEST_F(Parameter_Rows, RenameLabel) {
    Node_Everything* n = add_everything();
    show(n);
    const qui::Rect* label = app->editor.tour_anchors.find("node_details/first_parameter_name");
    ASSERT_NE(label, nullptr);
    const qui::Rect at = *label;
    auto rename_to = [&](std::u32string text) {
        d.move(at.x + at.w / 4, at.y + at.h / 2);
        frame();
        d.click_count = 2;
        d.press();
        frame();
        d.release();
        frame();
        d.click_count = 1;  // the driver keeps the last count it was given
        frame();
        d.type(text);
        frame();
        d.tap(qui::Key::Return);
        frame();
        frame();
    };
    rename_to(U"Gain");
    ASSERT_TRUE(n->parameter_label_overrides.contains(P_Scalar));
    EXPECT_EQ(n->parameter_label_overrides.at(P_Scalar), "Gain");
    EXPECT_EQ(graph::get_parameter_label(*n, P_Scalar), "Gain");

    n->parameter_label_overrides.erase(P_Scalar);
    rename_to(U"");
    EXPECT_FALSE(n->parameter_label_overrides.contains(P_Scalar));
    EXPECT_EQ(graph::get_parameter_label(*n, P_Scalar), "Scalar");
}

// The text boxes of Node Details edit the node's own strings. A project
// dropped on the window while one of them is being edited frees those
// strings: the edit ends with them, unwritten, and the next box to take the
// keyboard (the same box on the reopened node) edits the new project only.
// Writing the pending text back would be a write into freed memory (the
// sanitizer build reports it; here the binding must simply be gone).
TEST_F(Parameter_Rows, ADroppedProjectEndsTheEditOfEveryTextBox) {
    const auto double_click = [&](int32_t x, int32_t y) {
        d.move(x, y);
        frame();
        d.click_count = 2;
        d.press();
        frame();
        d.release();
        frame();
        d.click_count = 1;
        frame();
    };
    const auto label_at = [&] { return *app->editor.tour_anchors.find("node_details/first_parameter_name"); };
    const qui::Text_Edit_State& st = d.ui().text_edit_state;
    struct Box {
        const char* what;
        std::string* (*target)(Node_Everything&);
        pyrelith::Project_Text kind;  // the name the box edits its string by
        int64_t index;
        // Starts editing the box on the shown node.
        std::function<void(Node_Everything&)> start;
    };
    // Whether the toolkit edits the string `box` names on node `n`.
    const auto edits = [&](const Box& box, const Node_Everything& n) {
        return st.id != 0 && st.owner.kind == uint64_t(box.kind) && st.owner.object == n.id &&
               st.owner.index == uint64_t(box.index);
    };
    const auto node_label_edited = [&](const Node_Everything& n) {
        return st.id != 0 && st.owner.kind == uint64_t(pyrelith::Project_Text::Node_Label) && st.owner.object == n.id;
    };
    const auto text_edited = [&](const Node_Everything& n) {
        return st.id != 0 && st.owner.kind == uint64_t(pyrelith::Project_Text::Text_Parameter) &&
               st.owner.object == n.id;
    };
    const Box boxes[] = {
        {"parameter label", [](Node_Everything& n) { return &n.parameter_label_overrides[P_Scalar]; },
         pyrelith::Project_Text::Parameter_Label, P_Scalar,
         [&](Node_Everything&) {
             const qui::Rect at = label_at();
             double_click(at.x + at.w / 4, at.y + at.h / 2);
         }},
        {"node header", [](Node_Everything& n) { return &n.label; }, pyrelith::Project_Text::Node_Label, 0,
         [&](Node_Everything& n) {
             // The header lies above the first row.
             const qui::Rect at = label_at();
             for (int32_t y = at.y - 4; y > at.y - 160 && !node_label_edited(n); y -= 4)
                 double_click(at.x + 60, y);
         }},
        {"text value", [](Node_Everything& n) { return &n.text; }, pyrelith::Project_Text::Text_Parameter, P_Text,
         [&](Node_Everything& n) {
             // The row is in the More section: scrolled into view first.
             app->editor.panels->parameter_focus = {.tab = {}, .scroll = true, .param_idx = P_Text, .time = 0};
             for (int i = 0; i < 4; ++i) frame();
             const std::string anchor = "node_details/parameters/" + std::to_string(P_Text);
             const qui::Rect at = *app->editor.tour_anchors.find(anchor);
             for (int32_t x = at.x + 230; x < at.x + at.w && !text_edited(n); x += 20) {
                 d.move(x, at.y + at.h / 2);
                 frame();
                 click();
             }
         }},
    };
    for (const Box& box : boxes) {
        SCOPED_TRACE(box.what);
        pyrelith::new_project_internal(*app, false);
        app->session.project->playing = false;
        frame();
        Node_Everything* n = add_everything();
        n->text.clear();
        const std::string path = tmp / "dropped.pyrel";
        ASSERT_TRUE(pyrelith::save_project_as(*app, path, true));
        show(n);
        box.start(*n);
        ASSERT_TRUE(edits(box, *n)) << "the box is being edited";
        d.type(U"pending");
        frame();
        // Nothing unsaved: the drop opens the project at once. (The typing
        // is an edit from its first frame: taken into the history and
        // marked saved, so no prompt stands between the drop and the box.)
        pyrelith::commit_pending_edit(*app);
        app->session.project->clean_state = app->session.project->undo.state;
        const uint64_t before = app->session.project->graph_generation;
        d.ui().io.dropped_files = {path};
        frame();
        d.ui().io.dropped_files.clear();
        ASSERT_NE(app->session.project->graph_generation, before) << "the dropped project is open";
        EXPECT_EQ(st.owner, qui::Text_Owner{});
        EXPECT_EQ(st.id, 0u);
        frame();

        Node_Everything* reopened = nullptr;
        for (graph::Node* node : graph().nodes)
            if (graph::node_is<Node_Everything>(node)) reopened = static_cast<Node_Everything*>(node);
        ASSERT_NE(reopened, nullptr);
        show(reopened);
        box.start(*reopened);
        ASSERT_TRUE(edits(box, *reopened)) << "the box on the reopened node is being edited";
        d.type(U"new");
        frame();
        d.tap(qui::Key::Return);
        frame();
        frame();
        EXPECT_EQ(*box.target(*reopened), "new");
    }
}

// Tabs: a focus request with a tab scrolls that section to the top, and the
// view reports that section's items from then on; the request is consumed.
// An unknown tab changes nothing and is cleared too.
TEST_F(Parameter_Rows, NodeViewTabsAndFocus) {
    Node_Everything* n = add_everything();
    graph().active_node_id = n->id;
    app->editor.selected_node_ids.clear();
    panel.h = 300;  // shorter than the Main section, so that More starts below the fold
    std::vector<std::string> names = panel_frame();
    names = panel_frame();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "scalar");

    app->editor.panels->parameter_focus = {.tab = "Nowhere", .scroll = false, .param_idx = -1, .time = 0};
    names = panel_frame();
    EXPECT_EQ(names.front(), "scalar");
    EXPECT_TRUE(app->editor.panels->parameter_focus.tab.empty());

    app->editor.panels->parameter_focus = {.tab = "More", .scroll = false, .param_idx = -1, .time = 0};
    panel_frame();
    EXPECT_TRUE(app->editor.panels->parameter_focus.tab.empty());
    for (int i = 0; i < 3; ++i) {
        names = panel_frame();
        ASSERT_FALSE(names.empty());
        EXPECT_EQ(names.front(), "flag") << "frame " << i;
        EXPECT_EQ(names.back(), "#note");
    }
    // The focused row comes into view and its anchor is registered.
    app->editor.panels->parameter_focus = {.tab = {}, .scroll = true, .param_idx = P_Ivec2, .time = d.ui().current_time};
    panel_frame();
    panel_frame();
    EXPECT_FALSE(app->editor.panels->parameter_focus.scroll);
    const qui::Rect* row = app->editor.tour_anchors.find("node_details/parameters/" + std::to_string(P_Ivec2));
    ASSERT_NE(row, nullptr);
    EXPECT_GE(row->y, panel.y);
    EXPECT_LE(row->y + row->h, panel.y + panel.h);

    // No active node: the empty state, and nothing returned.
    graph().active_node_id = 0;
    EXPECT_TRUE(panel_frame().empty());
}

// Rows of every value type in panels of several widths: in a panel as
// narrow as the main window's Node Details the rows end inside the panel (no
// sideways scrolling, the vertical scrollbar's room kept), and in a wide one
// the cells keep their full widths.
TEST_F(Parameter_Rows, RowsEndInsideThePanel) {
    Node_Everything* n = add_everything();
    graph().active_node_id = n->id;
    app->editor.selected_node_ids.clear();
    qui::Context& ctx = d.ui();
    const int32_t spacing = ctx.style.size(qui::Size_Id::Spacing_X);
    const int32_t pad_x = ctx.style.size(qui::Size_Id::Content_Padding_X);
    std::set<uint64_t> before;  // the main window's own panels
    for (const auto& [id, p] : ctx.panel_state) before.insert(id);
    for (int32_t width : {520, 560, 700, 1000}) {
        SCOPED_TRACE(width);
        panel = {0, 0, width, 500};
        for (int i = 0; i < 3; ++i) panel_frame();
        size_t panels = 0;
        for (const auto& [id, p] : ctx.panel_state) {
            if (before.contains(id) || p->last_body_size[0] == 0) continue;
            ++panels;
            EXPECT_LE(p->content_size[0] + 2 * pad_x, p->last_body_size[0]) << "a row scrolls sideways";
            EXPECT_LE(p->last_body_size[0], width - ctx.style.size(qui::Size_Id::Scrollbar_Size))
                << "the rows are taller than the panel: the vertical bar takes its room";
        }
        ASSERT_GE(panels, 1u);
    }

    // Each row alone: its buttons cell (three buttons, the bounds one shown)
    // ends inside the layout; in a wide layout exactly where the full widths
    // put it, in the narrowest one every row still fits.
    for (int64_t i = 0; i < n->info->parameter_count; ++i)
        graph::set_parameter_bounds_override(*n, i, false, -1000, 1000);
    for (int32_t width : {440, 520, 1000}) {
        for (int64_t i = 0; i < n->info->parameter_count; ++i) {
            SCOPED_TRACE(testing::Message() << width << " " << n->info->parameters[size_t(i)].name);
            int32_t end = 0;
            for (int k = 0; k < 2; ++k)
                d.frame([&](qui::Context& c) {
                    qui::push_layout(c, {0, 0, width, 300});
                    qgp::param_row(c, nullptr, n, i, {}, 0);
                    end = c.last_rect.x + c.last_rect.w;
                    qui::pop_layout(c);
                });
            EXPECT_LE(end, width);
            if (width == 1000 && i == P_Vec4) {
                // Cycler, label, four sub-label and value pairs, the buttons;
                // the cycler sits against its label, the other cells apart.
                EXPECT_EQ(end, 22 + 184 + 4 * (4 + 126) + 66 + 9 * spacing);
            }
        }
    }
}

// Value texts of the "Set All To..." list.
TEST_F(Parameter_Rows, MultiEditValueTexts) {
    Node_Everything* a = add_everything();
    Node_Everything* b = add_everything();
    a->scalar = 1;
    b->scalar = 2;
    a->rgb = {1, 0.5, 0};
    b->rgb = {0, 0, 1};
    graph::Node* both[] = {a, b};
    EXPECT_FALSE(qgp::parameter_values_equal(both, P_Scalar));
    EXPECT_EQ(qgp::parameter_value_text(*a, P_Scalar), "1.000000 m");
    EXPECT_EQ(qgp::parameter_value_text(*b, P_Scalar), "2.000000 m");
    EXPECT_EQ(qgp::parameter_value_text(*a, P_Rgb), "rgb(255, 128, 0)");
    EXPECT_EQ(qgp::parameter_value_text(*b, P_Rgb), "rgb(0, 0, 255)");
    EXPECT_EQ(qgp::parameter_value_text(*a, P_Text), "a.x");
    EXPECT_EQ(qgp::parameter_value_text(*a, P_Captures), "???");
    b->text = "other";
    EXPECT_FALSE(qgp::parameter_values_equal(both, P_Text));
    EXPECT_TRUE(qgp::parameter_values_equal(both, P_Vec3));

    const std::vector<std::vector<std::string>> lists{{"a", "b", "b", "c"}, {"b", "c", "b"}, {"c", "b", "x"}};
    EXPECT_EQ(qgp::get_intersecting_strings(lists), (std::vector<std::string>{"c"}));
}

// Several nodes of one type: an edit through the first node's reset button
// reaches every selected node, for two and for three nodes, and for a
// three-vector edited per component.
TEST_F(Parameter_Rows, MultiEditWritesEverySelectedNode) {
    for (size_t count : {size_t(2), size_t(3)}) {
        SCOPED_TRACE(count);
        std::vector<Node_Everything*> nodes;
        app->editor.selected_node_ids.clear();
        for (size_t i = 0; i < count; ++i) {
            nodes.push_back(add_everything());
            app->editor.selected_node_ids.push_back(nodes.back()->id);
        }
        graph().active_node_id = 0;
        for (Node_Everything* n : nodes) {
            n->scalar = 9;
            n->vec3 = {0.5, 0.5, 0.5};
        }
        nodes[1]->vec3[1] = 0.75;  // Y differs: "Multi" for Y only

        for (Index index : {P_Scalar, P_Vec3}) {
            SCOPED_TRACE(index);
            uint64_t reset_id = 0;
            panel_frame([&](qui::Context& ctx) {
                // The editor's scope, its scrolled panel's, then the row's.
                qui::push_id_raw(ctx, qui::get_id_int(ctx, 0));
                qui::push_id_raw(ctx, qui::get_id_string(ctx, "#parameters"));
                qui::push_id_raw(ctx, qui::get_id_int(ctx, uint64_t(reinterpret_cast<uintptr_t>(
                                                                 static_cast<graph::Node*>(nodes[0]))) +
                                                                 uint64_t(index)));
                reset_id = qui::get_id_string(ctx, "#####reset");  // as button_icon names it
                for (int i = 0; i < 3; ++i) qui::pop_id(ctx);
            });
            const auto at = find_widget(reset_id);
            ASSERT_TRUE(at.has_value());
            click_at(*at);
        }
        for (Node_Everything* n : nodes) {
            EXPECT_EQ(n->scalar, 0);
            EXPECT_EQ(n->vec3, (std::array<double, 3>{0.1, 0.2, 0.3}));
        }
    }
}

// A text box of Node Details edits the project's own string (a parameter
// label, the node's label, a text parameter). When a dropped project file
// replaces the project while such a box is being edited, the box is never
// drawn again: the edit must end unwritten, so that the next box to take the
// keyboard (the same box on the reopened node) writes only into the new
// project. Under AddressSanitizer the old behaviour is an invalid write into
// the freed project.
TEST_F(Parameter_Rows, TextBoxesLetGoOfAReplacedProject) {
    const std::string path = tmp / "dropped.pyrel";
    enum class Box { Parameter_Label, Node_Label, Text_Value };
    struct Case {
        const char* what;
        Box box;
    };
    // The name a box edits its string by.
    const auto bound_name = [](Box box) {
        switch (box) {
        case Box::Parameter_Label: return pyrelith::Project_Text::Parameter_Label;
        case Box::Node_Label: return pyrelith::Project_Text::Node_Label;
        case Box::Text_Value: return pyrelith::Project_Text::Text_Parameter;
        }
        return pyrelith::Project_Text::None;
    };
    const auto bound_string = [](Box box, Node_Everything& n) -> std::string* {
        switch (box) {
        case Box::Parameter_Label: return &n.parameter_label_overrides[P_Scalar];
        case Box::Node_Label: return &n.label;
        case Box::Text_Value: return &n.text;
        }
        return nullptr;
    };
    const auto the_node = [&]() -> Node_Everything* {
        for (graph::Node* n : graph().nodes)
            if (n->info && n->info->type == graph::type_of<Node_Everything>()) return static_cast<Node_Everything*>(n);
        return nullptr;
    };
    qui::Text_Edit_State& st = d.ui().text_edit_state;
    // Starts editing the box in Node Details (drawn alone into `panel`):
    // whether the toolkit now edits the node's string.
    const auto start_editing = [&](Box box, Node_Everything& n) {
        graph().active_node_id = n.id;
        app->editor.selected_node_ids = {n.id};
        if (box == Box::Parameter_Label) n.parameter_label_overrides.erase(P_Scalar);
        const auto attempt = [&](int32_t x, int32_t y, int clicks) {
            d.move(x, y);
            panel_frame();
            d.click_count = clicks;
            d.press();
            panel_frame();
            d.release();
            panel_frame();
            d.click_count = 1;
            panel_frame();
            return st.id != 0 && st.owner.kind == uint64_t(bound_name(box)) && st.owner.object == n.id;
        };
        panel_frame();
        panel_frame();
        if (box == Box::Parameter_Label) {
            const qui::Rect* label = app->editor.tour_anchors.find("node_details/first_parameter_name");
            return label && attempt(label->x + label->w / 4, label->y + label->h / 2, 2);
        }
        if (box == Box::Node_Label) {
            // The header is the panel's first row.
            for (int32_t y = panel.y + 2; y < panel.y + 70; y += 3)
                if (attempt(panel.x + 60, y, 2)) return true;
            return false;
        }
        const qui::Rect* row = app->editor.tour_anchors.find("node_details/parameters/text");
        if (!row) return false;
        for (int32_t x = row->x + row->w - 10; x > row->x + 150; x -= 40)
            if (attempt(x, row->y + row->h / 2, 1)) return true;
        return false;
    };

    for (const Case& c : {Case{"parameter label", Box::Parameter_Label}, Case{"node label", Box::Node_Label},
                          Case{"text parameter", Box::Text_Value}}) {
        SCOPED_TRACE(c.what);
        pyrelith::new_project_internal(*app, false);
        Node_Everything* n = add_everything();
        n->label = "Before";
        ASSERT_TRUE(pyrelith::save_project_as(*app, path, true));
        ASSERT_FALSE(pyrelith::has_unsaved_changes(*app->session.project));

        ASSERT_TRUE(start_editing(c.box, *n)) << "the box edits the node's string";
        d.type(U"pending");
        panel_frame();
        const pyrelith::Project* old_project = app->session.project.get();
        // The typing is an edit from its first frame: taken into the history
        // and marked saved, so no prompt stands between the drop and the box.
        pyrelith::commit_pending_edit(*app);
        app->session.project->clean_state = app->session.project->undo.state;

        // The file is dropped on the window: nothing is unsaved, so it opens
        // at once, replacing the project under the box.
        d.frame([&](qui::Context& ctx) {
            ctx.io.dropped_files = {path};
            pyrelith::ui_main(ctx, *app);
            ctx.io.dropped_files.clear();
        });
        ASSERT_NE(app->session.project.get(), old_project) << "the dropped project opened";
        EXPECT_EQ(st.id, 0u) << "the edit ended with the project it was editing";
        EXPECT_EQ(st.owner, qui::Text_Owner{});

        // The same box on the reopened node takes the keyboard: the edit
        // pending in the old project goes nowhere.
        Node_Everything* reopened = the_node();
        ASSERT_NE(reopened, nullptr);
        ASSERT_TRUE(start_editing(c.box, *reopened));
        d.type(U"fresh");
        panel_frame();
        d.tap(qui::Key::Return);
        panel_frame();
        panel_frame();
        EXPECT_EQ(*bound_string(c.box, *reopened), "fresh");
        EXPECT_EQ(st.id, 0u);
    }
}

}  // namespace parameter_rows_test
}  // namespace
