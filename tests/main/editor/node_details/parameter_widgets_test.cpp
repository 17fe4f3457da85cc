// The Node Details value widgets, bounds window and override cycler over the
// headless frame driver: a node type with a parameter of every value type,
// drawn with the real widgets, edited through the graph accessors.

#include "main/editor/editor_panels.hpp"
#include "drawn_text.hpp"
#include "main_window_fixture.hpp"

#include "graph/automation.hpp"
#include "graph/links.hpp"
#include "graph/modulation.hpp"
#include "graph/parameters.hpp"
#include "graph/registry.hpp"
#include "main/editor/main_window/app_operations.hpp"
#include "main/editor/node_details/bounds_window.hpp"
#include "main/editor/node_details/override_cycler.hpp"
#include "main/editor/node_details/value_widgets.hpp"
#include "main/editor/preferences/ui_preferences.hpp"
#include "main/project/project.hpp"
#include "qui/layout.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <sstream>

namespace main_test {
namespace {
namespace parameter_widgets_test {

QSE_ENUM(Fixture_Mode, uint8_t, Low, Middle, High)
QSE_ENUM(Fixture_Flag, uint8_t, Red, Green, Blue)

struct Node_Every_Value : graph::Node {
    double level;
    graph::Integer count;
    bool on;
    std::string name;
    std::array<double, 3> offset;
    std::array<graph::Integer, 4> cells;
    graph::Min_Max_Float span;
    graph::Color_Rgba tint;
    graph::Image_Dimensions size;
    Fixture_Mode mode;
    std::array<bool, 3> axes;
    graph::Bit_Set<Fixture_Flag> flags;
    double soft;
    double hard_upper;
    double hard_lower;
    graph::Color_Rgb color;
    Fixture_Mode mode_buttons;
};
GRAPH_REFLECT(Node_Every_Value, level, count, on, name, offset, cells, span, tint, size, mode, axes, flags, soft,
              hard_upper, hard_lower, color, mode_buttons)

enum : int64_t {
    P_Level, P_Count, P_On, P_Name, P_Offset, P_Cells, P_Span, P_Tint, P_Size, P_Mode, P_Axes, P_Flags, P_Soft,
    P_Hard_Upper, P_Hard_Lower, P_Color, P_Mode_Buttons, P_Count_All
};

using graph::Clamp;
using graph::Parameter_Info;
using graph::value;
using pyrelith::node_details::Parameters_Options;

void register_fixture(graph::Registry& registry) {
    if (registry.node_string_type_map.contains("Node_Every_Value")) return;
    graph::Node_Info info;
    info.label = "Every Value";
    info.parameters = {
        Parameter_Info{.name = "level", .bounds = {0, 10}, .bounds_mode = Clamp::Both, .default_value = value(1.0)},
        Parameter_Info{.name = "count", .bounds = {0, 10}, .bounds_mode = Clamp::Both,
                       .default_value = value(graph::Integer{2})},
        Parameter_Info{.name = "on", .default_value = value(false)},
        Parameter_Info{.name = "name", .default_value = value(std::string("smoke"))},
        Parameter_Info{.name = "offset", .bounds = {-1, 1}, .bounds_mode = Clamp::Both,
                       .default_value = value(std::array<double, 3>{0, 0, 0})},
        Parameter_Info{.name = "cells", .bounds = {0, 8}, .sublabels = {"A", "B", "C", "D"},
                       .default_value = value(std::array<graph::Integer, 4>{})},
        Parameter_Info{.name = "span", .bounds = {0, 10}, .default_value = value(graph::Min_Max_Float{1, 2})},
        Parameter_Info{.name = "tint", .default_value = value(graph::Color_Rgba{1, 1, 1, 1})},
        Parameter_Info{.name = "size", .bounds = {1, 8192},
                       .default_value = value(graph::Image_Dimensions{{1280}, {720}})},
        Parameter_Info{.name = "mode", .default_value = value(Fixture_Mode::Middle)},
        Parameter_Info{.name = "axes", .default_value = value(std::array<bool, 3>{true, false, true})},
        Parameter_Info{.name = "flags", .default_value = value(graph::Bit_Set<Fixture_Flag>{5})},
        Parameter_Info{.name = "soft", .bounds = {0, 10}, .bounds_mode = Clamp::None, .default_value = value(1.0)},
        Parameter_Info{.name = "hard_upper", .bounds = {0, 10}, .bounds_mode = Clamp::Max_Only,
                       .default_value = value(1.0)},
        Parameter_Info{.name = "hard_lower", .bounds = {0, 10}, .bounds_mode = Clamp::Min_Only,
                       .default_value = value(1.0)},
        Parameter_Info{.name = "color", .default_value = value(graph::Color_Rgb{0.5, 0.5, 0.5})},
        Parameter_Info{.name = "mode_buttons", .enum_selector = true, .default_value = value(Fixture_Mode::High)},
    };
    info.outputs = {graph::Pin_Info{.label = "Out"}};
    graph::registry_add_node<Node_Every_Value>(registry, info);
}

class Parameter_Widgets : public Main_Window_Test {
protected:
    void SetUp() override {
        Main_Window_Test::SetUp();
        register_fixture(app->services.registry);
        node = static_cast<Node_Every_Value*>(add("Node_Every_Value"));
        options.graph = app->session.project->graph.get();
        options.image_dimension_presets = &app->preferences.image_dimension_presets;
        options.focus = &app->editor.panels->parameter_focus;
        options.selected_node_ids = &app->editor.selected_node_ids;
        options.dialog = &app->editor.dialog_box;
        options.ops = &pyrelith::editor_operations(*app);
        options.viewport_widget_id = 0x5151;
    }

    // One frame that draws the value widget of each listed parameter in its own
    // row of a 1000-pixel panel at (0, 40), in the node's id scope.
    void rows_frame(std::initializer_list<int64_t> params, const std::function<void(qui::Context&)>& before = {}) {
        d.frame([&](qui::Context& ctx) {
            if (before) before(ctx);
            qui::push_layout(ctx, {0, 40, 1100, 700});
            qui::push_id_ptr(ctx, node);
            for (int64_t p : params) {
                qui::push_id_raw(ctx, uint64_t(p));
                qui::layout(ctx, {qui::Unit(14), qui::Unit(184), qui::Unit(4)}, {qui::Unit(qui::Size_Id::Height)});
                qui::layout_next(ctx);
                qui::layout_next(ctx);
                qui::layout_next(ctx);
                results[size_t(p)] = pyrelith::node_details::param_widget(ctx, &options, node, p, 0);
                qui::pop_id(ctx);
            }
            qui::pop_id(ctx);
            qui::pop_layout(ctx);
        });
    }

    // One frame of the bounds window of `param` in its row's scope; `open`
    // opens it (and is cleared).
    void bounds_window_frame(int64_t param, bool& open) {
        d.frame([&](qui::Context& ctx) {
            qui::push_id_ptr(ctx, node);
            qui::push_id_raw(ctx, uint64_t(param));
            if (open) pyrelith::node_details::open_bounds_window(ctx);
            open = false;
            pyrelith::node_details::set_bounds_window(ctx, node, param);
            qui::pop_id(ctx);
            qui::pop_id(ctx);
        });
    }

    // Types `value` into the slider of `param`, drawn alone in the first row:
    // a click without a drag opens typed entry, Return commits it.
    void type_into_first_row(int64_t param, double value) {
        const int32_t x = 14 + 184 + 4 + 4 + 3 * 8 + 150, y = 40 + 5;
        d.move(x, y);
        rows_frame({param});
        d.press();
        rows_frame({param});
        d.release();
        rows_frame({param});
        rows_frame({param});
        for (int i = 0; i < 16; ++i) d.tap(qui::Key::Backspace);
        rows_frame({param});
        std::u32string typed;
        for (char ch : fmt::format("{}", value)) typed += char32_t(ch);
        d.type(typed);
        rows_frame({param});
        d.tap(qui::Key::Return);
        rows_frame({param});
        rows_frame({param});
        d.move(5, 700);
        rows_frame({param});
    }

    Node_Every_Value* node = nullptr;
    Parameters_Options options;
    std::array<qui::Widget_Result, P_Count_All> results{};
};

// Every declared type draws through its widget; types without one (bool arrays,
// flag sets) show their note and report nothing, and none of them reaches an
// accessor that would stop the program.
TEST_F(Parameter_Widgets, EveryValueTypeDrawsAndTypesWithoutWidgetReportNothing) {
    std::vector<int64_t> all;
    for (int64_t p = 0; p < P_Count_All; ++p) all.push_back(p);
    for (int i = 0; i < 3; ++i) {
        d.frame([&](qui::Context& ctx) {
            qui::push_layout(ctx, {0, 40, 1100, 740});
            qui::push_id_ptr(ctx, node);
            for (int64_t p : all) {
                qui::push_id_raw(ctx, uint64_t(p));
                qui::layout(ctx, {qui::Unit(14), qui::Unit(184), qui::Unit(4)}, {qui::Unit(qui::Size_Id::Height)});
                qui::layout_next(ctx);
                qui::layout_next(ctx);
                qui::layout_next(ctx);
                results[size_t(p)] = pyrelith::node_details::param_widget(ctx, &options, node, p, 0);
                qui::pop_id(ctx);
            }
            qui::pop_id(ctx);
            qui::pop_layout(ctx);
        });
    }
    EXPECT_EQ(results[P_Axes], 0);
    EXPECT_EQ(results[P_Flags], 0);
    // Nothing was edited by drawing: the values inside their bounds are as set.
    EXPECT_EQ(node->name, "smoke");
    EXPECT_EQ(node->flags.bits, 5u);
    EXPECT_EQ(node->mode, Fixture_Mode::Middle);
    EXPECT_EQ(node->size.width.value, 1280);
    EXPECT_EQ(node->axes, (std::array<bool, 3>{true, false, true}));
}

// A value typed into a row's slider is held to the bounds its parameter's
// mode enforces. A stored value outside them (read from a file, or set by a
// drag in the viewport) is shown as it is: drawing the row never rewrites it.
TEST_F(Parameter_Widgets, BoundsModesDecideWhichEndsClamp) {
    struct Case {
        int64_t param;
        double set, expect;
    };
    const Case cases[] = {
        {P_Level, 20, 10},      {P_Level, -5, 0},       // both ends hard
        {P_Soft, 20, 20},       {P_Soft, -5, -5},       // neither
        {P_Hard_Upper, 20, 10}, {P_Hard_Upper, -5, -5},  // upper only
        {P_Hard_Lower, 20, 20}, {P_Hard_Lower, -5, 0},  // lower only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "param " << c.param << " value " << c.set);
        double& field = *static_cast<double*>(graph::parameter_address(*node, c.param));
        for (bool viewport : {false, true}) {
            field = c.set;
            rows_frame({c.param}, [&](qui::Context& ctx) { ctx.active_id = viewport ? options.viewport_widget_id : 0; });
            EXPECT_EQ(field, c.set) << "drawn, viewport " << viewport;
        }
        field = 1;
        type_into_first_row(c.param, c.set);
        EXPECT_EQ(field, c.expect) << "typed";
    }
}

// A clamped edit is an edit: with autokey on, a typed value held to the
// bounds records a key where the parameter has a timeline override, and only
// there. Looking at a value outside the bounds records nothing.
TEST_F(Parameter_Widgets, AutokeyRecordsAKeyOnlyForTimelineOverrides) {
    options.autokey = true;
    options.time = 2.5;
    graph::cycle_parameter_override(*node, P_Level, false);  // None -> Automation
    ASSERT_EQ(graph::get_parameter_override(*node, P_Level), graph::Parameter_Override::Automation);
    const graph::Lane& lane = node->parameter_automation.at(P_Level).lanes[0];
    node->level = 20;
    rows_frame({P_Level});
    EXPECT_EQ(node->level, 20);
    EXPECT_TRUE(lane.keys.empty()) << "nothing was edited";

    node->level = 5;
    type_into_first_row(P_Level, 20);
    EXPECT_EQ(node->level, 10);
    ASSERT_EQ(lane.keys.size(), 1u);
    EXPECT_DOUBLE_EQ(lane.keys[0]->position, 2.5);
    EXPECT_DOUBLE_EQ(lane.keys[0]->value, 1.0);
    node->hard_upper = 5;
    type_into_first_row(P_Hard_Upper, 20);
    EXPECT_EQ(node->hard_upper, 10);
    EXPECT_FALSE(node->parameter_automation.contains(P_Hard_Upper));

    // Autokey off: no key.
    options.autokey = false;
    options.time = 4;
    type_into_first_row(P_Level, -3);
    EXPECT_EQ(node->level, 0);
    EXPECT_EQ(lane.keys.size(), 1u);
}

// A linked parameter pin drives the value: the slider no longer reacts to the
// mouse, but a right click over it still opens the row's context menu.
TEST_F(Parameter_Widgets, LinkedPinDisablesTheRowButKeepsItsMenu) {
    // A drag across the level slider moves the value while the row is enabled.
    const int32_t slider_x = 14 + 184 + 4 + 4 + 3 * 8 + 150, slider_y = 40 + 5;
    auto drag_moves_value = [&] {
        node->level = 5;
        d.move(slider_x, slider_y);
        rows_frame({P_Level});
        d.press();
        rows_frame({P_Level});
        d.move(slider_x + 60, slider_y);
        rows_frame({P_Level});
        d.release();
        rows_frame({P_Level});
        return node->level != 5;
    };
    EXPECT_TRUE(drag_moves_value());

    // An unlinked pin leaves it enabled.
    graph::cycle_parameter_override(*node, P_Level, true);  // None -> Pin
    ASSERT_EQ(graph::get_parameter_override(*node, P_Level), graph::Parameter_Override::Pin);
    EXPECT_TRUE(drag_moves_value());

    // Linked to another node's output: disabled.
    auto* source = static_cast<Node_Every_Value*>(add("Node_Every_Value"));
    ASSERT_FALSE(source->outputs.empty());
    graph::link_pin(source->outputs[0].get(), node->parameter_pins.at(P_Level));
    EXPECT_FALSE(drag_moves_value());

    // A right click over the disabled value still opens the row's menu.
    d.move(slider_x, slider_y);
    rows_frame({P_Level});
    d.press(qui::Mouse_Button::Right);
    rows_frame({P_Level});
    qui::Widget_Result right = results[P_Level];
    d.release(qui::Mouse_Button::Right);
    rows_frame({P_Level});
    right |= results[P_Level];
    EXPECT_TRUE(right & qui::RIGHT_CLICK);
    qui::Context& ctx = d.ui();
    qui::push_id_ptr(ctx, node);
    qui::push_id_raw(ctx, uint64_t(P_Level));
    const uint64_t menu_id = qui::get_id_string(ctx, "#context_menu");
    qui::pop_id(ctx);
    qui::pop_id(ctx);
    ASSERT_NE(window(menu_id), nullptr);
    EXPECT_TRUE(window(menu_id)->open);
}

TEST_F(Parameter_Widgets, ImageDimensionLabelsRoundAndLetUserPresetsWin) {
    using pyrelith::node_details::image_dimension_label;
    std::vector<pyrelith::Image_Dimension_Preset> presets;
    EXPECT_EQ(image_dimension_label(1920.4, 1079.6, &presets).label, "1080p");
    EXPECT_EQ(image_dimension_label(1000, 1000, &presets).label, "Custom");
    EXPECT_TRUE(image_dimension_label(1000, 1000, &presets).custom);
    EXPECT_EQ(image_dimension_label(std::nan(""), 1e300, &presets).label, "Custom");
    presets = {{"Mine", 1920, 1080}, {"Square", 1000, 1000}, {"Later", 1000, 1000}};
    EXPECT_EQ(image_dimension_label(1920, 1080, &presets).label, "Mine");
    EXPECT_EQ(image_dimension_label(1000, 1000, &presets).label, "Later");
    EXPECT_FALSE(image_dimension_label(1000, 1000, &presets).custom);
}

TEST_F(Parameter_Widgets, EnumSelectorShowsTheValueAndClickingWritesIt) {
    rows_frame({P_Mode_Buttons});
    // Three equal buttons over the 390-pixel value span after the first gap.
    const int32_t x0 = 14 + 184 + 4 + 4 + 3 * 8, w = 126 * 3 + 8;
    d.move(x0 + w / 6, 40 + 5);
    rows_frame({P_Mode_Buttons});
    d.click();
    rows_frame({P_Mode_Buttons});
    rows_frame({P_Mode_Buttons});
    EXPECT_EQ(node->mode_buttons, Fixture_Mode::Low);
}

// ---------------------------------------------------------------- shared cells

TEST_F(Parameter_Widgets, LabelMessageDrawsOnlyTextsWithItsPrefix) {
    bool plain = true, warning = false;
    qui::Rect value_cell{};
    d.frame([&](qui::Context& ctx) {
        qui::push_layout(ctx, {0, 40, 800, 400});
        plain = pyrelith::node_details::label_message(ctx, "#warning ", "#label hello", qui::Color_Id::Attention);
        warning = pyrelith::node_details::label_message(ctx, "#warning ", "#warning Mind the gap", qui::Color_Id::Attention);
        value_cell = ctx.last_rect;
        qui::pop_layout(ctx);
    });
    EXPECT_FALSE(plain);
    EXPECT_TRUE(warning);
    // The message sits in the value column, after cycler, label and spacer.
    EXPECT_EQ(value_cell.x, 14 + 184 + 4 + 3 * d.ui().style.size(qui::Size_Id::Spacing_X));
}

// Open by default; a forced header opens for good but reports its previous
// state that frame, and a click in that frame closes it; the same text in two
// id scopes keeps two flags.
TEST_F(Parameter_Widgets, SectionHeadersKeepTheirOwnOpenFlag) {
    std::array<bool, 2> open{};
    auto header_frame = [&](bool forced) {
        d.frame([&](qui::Context& ctx) {
            qui::push_layout(ctx, {0, 40, 800, 400});
            for (int scope = 0; scope < 2; ++scope) {
                qui::push_id_raw(ctx, uint64_t(scope));
                open[size_t(scope)] = pyrelith::node_details::collapsable_header(ctx, "Emission", scope == 0 && forced);
                qui::pop_id(ctx);
            }
            qui::pop_layout(ctx);
        });
    };
    header_frame(false);
    EXPECT_EQ(open, (std::array<bool, 2>{true, true}));
    d.move(300, 50);  // over the first header
    header_frame(false);
    d.click();
    header_frame(false);
    header_frame(false);
    EXPECT_EQ(open, (std::array<bool, 2>{false, true}));
    header_frame(true);
    EXPECT_FALSE(open[0]);  // the state before the forcing
    header_frame(false);
    EXPECT_TRUE(open[0]);
    // Forced while clicked: the click closes it.
    d.press();
    d.release();
    header_frame(true);
    header_frame(false);
    EXPECT_FALSE(open[0]);
    EXPECT_TRUE(open[1]);
}

TEST_F(Parameter_Widgets, ClearSearchEmptiesTheSearch) {
    std::string search = "zzz";
    auto empty_frame = [&] {
        d.frame([&](qui::Context& ctx) {
            qui::push_layout(ctx, {0, 0, 600, 600});
            pyrelith::node_details::no_search_results(ctx, search);
            qui::pop_layout(ctx);
        });
    };
    empty_frame();
    // The button sits centred under the message, below the middle of the panel.
    bool found = false;
    for (int32_t y = 300; y < 600 && !found; y += 3) {
        d.move(300, y);
        empty_frame();
        found = d.ui().hover_id != 0;
    }
    ASSERT_TRUE(found);
    d.click();
    empty_frame();
    empty_frame();
    EXPECT_EQ(search, "");
}

// Naming a custom size: Enter adds a preset under the typed name; a click
// elsewhere adds nothing and brings the dropdown back.
TEST_F(Parameter_Widgets, CustomImageSizeBecomesANamedPresetOnEnter) {
    node->size = {{1000}, {1000}};
    auto& presets = app->preferences.image_dimension_presets;
    presets.clear();
    qui::Context& ctx = d.ui();
    qui::push_id_ptr(ctx, node);
    qui::push_id_raw(ctx, uint64_t(P_Size));
    const uint64_t add_id = qui::get_id_string(ctx, "##add_custom_resolution");
    qui::pop_id(ctx);
    qui::pop_id(ctx);
    auto start_naming = [&] {
        rows_frame({P_Size});
        bool found = false;
        for (int32_t x = 450; x < 900 && !found; x += 3) {
            d.move(x, 45);
            rows_frame({P_Size});
            found = ctx.hover_id == add_id;
        }
        ASSERT_TRUE(found);
        d.click();
        rows_frame({P_Size});
        rows_frame({P_Size});
        rows_frame({P_Size});
    };
    start_naming();
    for (int i = 0; i < 6; ++i) {
        d.tap(qui::Key::Backspace);
        rows_frame({P_Size});
    }
    d.type(U"Sq");
    rows_frame({P_Size});
    d.tap(qui::Key::Return);
    rows_frame({P_Size});
    rows_frame({P_Size});
    ASSERT_EQ(presets.size(), 1u);
    EXPECT_EQ(presets[0], (pyrelith::Image_Dimension_Preset{"Sq", 1000, 1000}));

    node->size = {{1000}, {999}};
    start_naming();
    d.move(20, 600);
    rows_frame({P_Size});
    d.click();
    rows_frame({P_Size});
    rows_frame({P_Size});
    EXPECT_EQ(presets.size(), 1u);
    // The dropdown is back: its add button can be found again.
    start_naming();
}

// Values a damaged project file may hold: not numbers, huge sizes, an
// enumerator past the end, inverted overrides refused earlier.
TEST_F(Parameter_Widgets, HostileValuesDrawWithoutStopping) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    node->level = nan;
    node->soft = 1e308;
    node->size = {{nan}, {1e300}};
    node->cells = {graph::Integer{nan}, graph::Integer{-1e300}, graph::Integer{1e300}, graph::Integer{0}};
    node->span = {nan, -nan};
    node->tint = {nan, 2, -1, nan};
    graph::set_parameter_int(*node, P_Mode, 200);
    graph::set_parameter_int(*node, P_Mode_Buttons, 77);
    for (int i = 0; i < 2; ++i)
        rows_frame({P_Level, P_Cells, P_Span, P_Tint, P_Size, P_Mode, P_Soft, P_Mode_Buttons});
    EXPECT_EQ(node->soft, 1e308);  // soft bounds: kept as it is
    EXPECT_EQ(graph::get_parameter_int(*node, P_Mode), 200);
    EXPECT_EQ(pyrelith::node_details::image_dimension_label(nan, 1e300, nullptr).label, "Custom");
}

// ---------------------------------------------------------------- bounds window

TEST_F(Parameter_Widgets, BoundsAreAppliedOnlyWhenTheyFormARange) {
    using pyrelith::node_details::apply_parameter_bounds;
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        double lower, upper;
        graph::Range expect;
    };
    const Case cases[] = {
        {2, 20, {2, 20}},   // a usable range becomes the override
        {8, 3, {0, 20}},    // inverted: the previous override stays
        {5, 5, {0, 20}},    // equal
        {nan, 4, {0, 20}},  // not a number
        {0, inf, {0, 20}},  // infinite
        {-inf, nan, {0, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lower << " .. " << c.upper);
        node->soft = 5;
        graph::set_parameter_bounds_override(*node, P_Soft, false, 0, 20);
        apply_parameter_bounds(*node, P_Soft, c.lower, c.upper);
        EXPECT_EQ(graph::get_parameter_bounds(*node, P_Soft), c.expect);
        EXPECT_EQ(node->soft, 5);
    }
    // The defaults themselves drop the override.
    apply_parameter_bounds(*node, P_Soft, 0, 10);
    EXPECT_FALSE(node->bounds_overrides.contains(P_Soft));
    // Nothing is written when there is no override and the defaults are shown.
    apply_parameter_bounds(*node, P_Soft, 0, 10);
    EXPECT_FALSE(node->bounds_overrides.contains(P_Soft));
}

TEST_F(Parameter_Widgets, ResetBoundsKeepsAnOverrideWidenedToTheKeys) {
    using pyrelith::node_details::bounds_warning;
    // Value 12 in an override 0..20 over defaults 0..10: only the value is out.
    graph::set_parameter_bounds_override(*node, P_Soft, false, 0, 20);
    node->soft = 12;
    EXPECT_EQ(bounds_warning(*node, P_Soft),
              "The Current parameter value is out of bounds; resetting the bounds will change this value.");
    pyrelith::node_details::apply_parameter_bounds(*node, P_Soft, 0, 10);
    EXPECT_EQ(node->soft, 10);
    EXPECT_FALSE(node->bounds_overrides.contains(P_Soft));

    // A key at 15 (0.75 of 0..20) with the value inside the defaults.
    graph::set_parameter_bounds_override(*node, P_Soft, false, 0, 20);
    node->soft = 15;
    graph::cycle_parameter_override(*node, P_Soft, false);
    graph::commit_current_parameter_value_to_automation(*node, P_Soft, 0, 1.0);
    node->soft = 4;
    ASSERT_DOUBLE_EQ(node->parameter_automation.at(P_Soft).lanes[0].keys[0]->value, 0.75);
    EXPECT_EQ(bounds_warning(*node, P_Soft),
              "Timeline keys are out of bounds; resetting the bounds will change these values.");
    pyrelith::node_details::apply_parameter_bounds(*node, P_Soft, 0, 10);
    ASSERT_TRUE(node->bounds_overrides.contains(P_Soft));
    const graph::Range kept = graph::get_parameter_bounds(*node, P_Soft);
    EXPECT_EQ(kept.lower, 0);
    EXPECT_NEAR(kept.upper, 15, 1e-6);
}

// The window itself: opened in a row's scope, "Reset Bounds" clamps the value
// and removes the override.
TEST_F(Parameter_Widgets, BoundsWindowResetBoundsButton) {
    graph::set_parameter_bounds_override(*node, P_Soft, false, 0, 20);
    node->soft = 12;
    bool open = true;
    auto window_frame = [&] { bounds_window_frame(P_Soft, open); };
    d.move(300, 200);
    window_frame();
    window_frame();
    // The window's rect: the open popup.
    auto popup = open_popup();
    ASSERT_TRUE(popup.has_value());
    const qui::Rect r = popup->second->rect;
    ASSERT_GT(r.w, 200);
    // The bottom-right widget of the window is "Reset Bounds".
    bool found = false;
    for (int32_t y = r.y + r.h - 1; y > r.y + r.h / 2 && !found; y -= 2) {
        d.move(r.x + r.w - 40, y);
        window_frame();
        found = d.ui().hover_id != 0;
    }
    ASSERT_TRUE(found);
    d.press();
    window_frame();
    d.release();
    window_frame();
    EXPECT_EQ(node->soft, 10);
    EXPECT_FALSE(node->bounds_overrides.contains(P_Soft));
}

// The warning under the bounds is wrapped to the room its lines are drawn
// in: every word shows, none is cut short with "...", at UI scales from 40
// to 250 % (wrapped to the whole cell, a line ran into the padding at most
// of them and lost a word: "The Current parameter valu... out of bounds").
TEST_F(Parameter_Widgets, BoundsWindowWarningKeepsEveryWord) {
    graph::set_parameter_bounds_override(*node, P_Soft, false, 0, 20);
    node->soft = 12;
    std::vector<std::string> expected;
    std::istringstream warning(std::string(pyrelith::node_details::bounds_warning(*node, P_Soft)));
    for (std::string w; warning >> w;) expected.push_back(w);
    ASSERT_GT(expected.size(), 10u);
    for (double percent = 40; percent <= 250; percent += 15) {
        pyrelith::apply_ui_scale(d.ui(), percent);
        qui_renderer::load_style_fonts(d.ui().renderer, d.ui().style);
        bool open = true;
        for (int i = 0; i < 3; ++i) bounds_window_frame(P_Soft, open);
        ASSERT_TRUE(open_popup().has_value()) << percent << " %";
        // The window's lines from the warning's first to its last.
        std::vector<std::vector<std::string>> lines;
        for (const main_test::Drawn_Run& run : main_test::drawn_text(d.ui())) {
            std::vector<std::string> words = main_test::words_of(run);
            if (lines.empty() && (words.empty() || words[0] != expected[0])) continue;
            lines.push_back(std::move(words));
            if (lines.back().back() == expected.back()) break;
        }
        EXPECT_EQ(main_test::word_mismatch(expected, lines), "") << percent << " %";
        open_popup()->second->open = false;
        d.frame([](qui::Context&) {});
    }
}

// ---------------------------------------------------------------- override cycler

class Override_Cycler : public Parameter_Widgets {
protected:
    pyrelith::node_details::Cycler_Change change(std::vector<graph::Node*> nodes, int64_t param,
                                                 qui::Widget_Result click = qui::LEFT_CLICK, bool shift = false) {
        qui::Modifiers m;
        if (shift) m.add(qui::Modifier_Key::Shift);
        return {.nodes = std::move(nodes), .param_idx = param, .result = click, .modifiers = m.bits,
                .time = options.time, .add_key = options.add_key_on_timeline_override};
    }
    graph::Parameter_Override over(graph::Node* n, int64_t p) { return graph::get_parameter_override(*n, p); }
    void add_keys(graph::Node* n, int64_t p, int count) {
        for (int i = 0; i < count; ++i) {
            node->level = i;
            graph::commit_current_parameter_value_to_automation(*n, p, -1, double(i));
        }
    }
};

TEST_F(Override_Cycler, ClicksStepThroughTheOverrides) {
    using O = graph::Parameter_Override;
    options.add_key_on_timeline_override = true;
    options.time = 3;
    node->level = 4;
    pyrelith::node_details::cycler_perform_change(&options, change({node}, P_Level));
    EXPECT_EQ(over(node, P_Level), O::Automation);
    EXPECT_EQ(pyrelith::node_details::override_icon(int64_t(over(node, P_Level))), "keyframe_active");
    const graph::Lane& lane = node->parameter_automation.at(P_Level).lanes[0];
    ASSERT_EQ(lane.keys.size(), 1u);
    EXPECT_DOUBLE_EQ(lane.keys[0]->position, 3);
    EXPECT_DOUBLE_EQ(lane.keys[0]->value, 0.4);

    // One key per lane: no question.
    pyrelith::node_details::cycler_perform_change(&options, change({node}, P_Level));
    EXPECT_FALSE(pyrelith::dialog_open(*app));
    EXPECT_EQ(over(node, P_Level), O::Pin);
    // Shift: from the pin to a randomisation.
    pyrelith::node_details::cycler_perform_change(&options, change({node}, P_Level, qui::LEFT_CLICK, true));
    EXPECT_EQ(over(node, P_Level), O::Randomization);
    EXPECT_TRUE(node->parameter_pins.empty() || !node->parameter_pins.contains(P_Level));
    // A right click on None goes to the pin directly.
    pyrelith::node_details::cycler_perform_change(&options, change({node}, P_Offset, qui::RIGHT_CLICK));
    EXPECT_EQ(over(node, P_Offset), O::Pin);
}

TEST_F(Override_Cycler, LeavingKeysAsksAndOnlyContinueSwitches) {
    using O = graph::Parameter_Override;
    graph::cycle_parameter_override(*node, P_Level, false);
    add_keys(node, P_Level, 3);
    pyrelith::node_details::cycler_perform_change(&options, change({node}, P_Level));
    ASSERT_TRUE(pyrelith::dialog_open(*app));
    EXPECT_EQ(app->editor.dialog_box.title, "Switch From Timeline Override");
    EXPECT_EQ(main_test::escape_label(app->editor.dialog_box), "Cancel");
    EXPECT_EQ(over(node, P_Level), O::Automation);
    pyrelith::dialog_press(*app, 1);  // Cancel
    EXPECT_EQ(over(node, P_Level), O::Automation);

    pyrelith::node_details::cycler_perform_change(&options, change({node}, P_Level));
    pyrelith::dialog_press(*app, pyrelith::dialog_dismissed);
    EXPECT_EQ(over(node, P_Level), O::Automation);

    pyrelith::node_details::cycler_perform_change(&options, change({node}, P_Level));
    pyrelith::dialog_press(*app, 0);  // Continue
    EXPECT_EQ(over(node, P_Level), O::Pin);
}

// The node asked about is gone before the answer: the answer finds nothing
// and changes nothing else.
TEST_F(Override_Cycler, AnswerAfterTheNodeWasDeletedDoesNothing) {
    graph::cycle_parameter_override(*node, P_Level, false);
    add_keys(node, P_Level, 2);
    pyrelith::node_details::cycler_perform_change(&options, change({node}, P_Level));
    ASSERT_TRUE(pyrelith::dialog_open(*app));
    graph::Graph_Context& g = *app->session.project->graph;
    std::erase(g.nodes, static_cast<graph::Node*>(node));
    graph::delete_node(node);
    node = nullptr;
    pyrelith::dialog_press(*app, 0);
    EXPECT_TRUE(app->editor.panels->parameters.pending_cycler.node_ids.empty());
}

TEST_F(Override_Cycler, MixedNodesGoToNoneThenTogether) {
    using O = graph::Parameter_Override;
    auto* other = static_cast<Node_Every_Value*>(add("Node_Every_Value"));
    graph::cycle_parameter_override(*node, P_Level, false);
    ASSERT_EQ(over(node, P_Level), O::Automation);
    pyrelith::node_details::cycler_perform_change(&options, change({node, other}, P_Level));
    EXPECT_EQ(over(node, P_Level), O::None);
    EXPECT_EQ(over(other, P_Level), O::None);
    pyrelith::node_details::cycler_perform_change(&options, change({node, other}, P_Level));
    EXPECT_EQ(over(node, P_Level), O::Automation);
    EXPECT_EQ(over(other, P_Level), O::Automation);

    // Shift on a randomised parameter resets its ranges to the full range.
    pyrelith::node_details::cycler_perform_change(&options, change({node}, P_Offset, qui::LEFT_CLICK, true));
    node->parameter_randomization.at(P_Offset)[0] = {0.2, 0.3};
    pyrelith::node_details::cycler_perform_change(&options, change({node}, P_Offset, qui::LEFT_CLICK, true));
    EXPECT_EQ(node->parameter_randomization.at(P_Offset)[0], (graph::Range{0, 1}));
}

// Texts, bool arrays, four integers and flag sets take no override: the cycler
// is not drawn, and a change asked for them anyway leaves them alone.
TEST_F(Override_Cycler, ParametersWithoutNormalisedFormHaveNoCycler) {
    for (int64_t p : {P_Name, P_Axes, P_Cells, P_Flags}) {
        SCOPED_TRACE(p);
        EXPECT_FALSE(graph::parameter_takes_normalized_values(*node, p));
        for (bool shift : {false, true})
            for (qui::Widget_Result click : {qui::LEFT_CLICK, qui::RIGHT_CLICK})
                pyrelith::node_details::cycler_perform_change(&options, change({node}, p, click, shift));
        EXPECT_EQ(over(node, p), graph::Parameter_Override::None);
    }
    // Drawn: the cycler cell of those rows holds no widget to click.
    auto cycler_frame = [&] {
        d.frame([&](qui::Context& ctx) {
            qui::push_layout(ctx, {0, 40, 400, 400});
            qui::push_id_ptr(ctx, node);
            for (int64_t p : {P_Name, P_Axes, P_Cells, P_Flags}) {
                qui::push_id_raw(ctx, uint64_t(p));
                qui::layout(ctx, {qui::Unit(14)}, {qui::Unit(qui::Size_Id::Height)});
                graph::Node* one[] = {node};
                results[size_t(p)] = pyrelith::node_details::cycler_button(ctx, &options, one, p);
                qui::pop_id(ctx);
            }
            qui::pop_id(ctx);
            qui::pop_layout(ctx);
        });
    };
    d.move(7, 45);
    cycler_frame();
    d.click();
    cycler_frame();
    cycler_frame();
    EXPECT_EQ(results[P_Name], 0);
    EXPECT_EQ(over(node, P_Name), graph::Parameter_Override::None);
}

// The button in a row: a left click on it applies the change.
TEST_F(Override_Cycler, ClickingTheButtonCycles) {
    auto cycler_frame = [&] {
        d.frame([&](qui::Context& ctx) {
            qui::push_layout(ctx, {0, 40, 400, 400});
            qui::push_id_ptr(ctx, node);
            qui::layout(ctx, {qui::Unit(14)}, {qui::Unit(qui::Size_Id::Height)});
            graph::Node* one[] = {node};
            pyrelith::node_details::cycler_button(ctx, &options, one, P_Level);
            qui::pop_id(ctx);
            qui::pop_layout(ctx);
        });
    };
    d.move(7, 45);
    cycler_frame();
    d.click();
    cycler_frame();
    cycler_frame();
    EXPECT_EQ(over(node, P_Level), graph::Parameter_Override::Automation);
}

}  // namespace parameter_widgets_test
}  // namespace
}  // namespace main_test
