// The application's built-in tables: the Add Node menu, the guided tours and
// the initial application state.

#include "graph/context.hpp"
#include "graph/signal_nodes.hpp"
#include "main/editor/menu_organization.hpp"
#include "main/editor/onboarding.hpp"
#include "main/editor/editor_panels.hpp"
#include "main/editor/main_window/ui_main.hpp"
#include "main/shell/app.hpp"
#include "nodes/node_types.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace {
namespace tables_test {

using namespace std::string_view_literals;

// Every node type of the application: the 32 scene types and the 11 signal
// and colour types.
const std::set<std::string_view> all_node_types = {
    "Node_Camera", "Node_Color_Gradient", "Node_Color_Selector", "Node_Light_Point", "Node_Light_Directional",
    "Node_Light_Ambient", "Node_Light_Spot", "Node_Simulation", "Node_Shading", "Node_Ground", "Node_Skybox",
    "Node_Volume", "Node_Scene", "Node_Emitter", "Node_Particles_Emitter", "Node_Shape_Primitive",
    "Node_Shape_Burst", "Node_Shape_Noise", "Node_Shape_Blend", "Node_Shape_Particles", "Node_Shape_Modifier",
    "Node_Shape_Transform", "Node_Import", "Node_Collider", "Node_Oscillator", "Node_Adsr", "Node_Midi",
    "Node_Cycle", "Node_Constant", "Node_Combine", "Node_Math", "Node_Time_Shift", "Node_Color",
    "Node_Force_Point", "Node_Force_Vorticles", "Node_Force_Line", "Node_Force_Toroidal",
    "Node_Force_Vector_Field", "Node_Force_Noise", "Node_Render", "Node_Export_VDB", "Node_Export_Particles",
    "Node_Camera_Utility_Look_At"};

// Flattens the categories into a multiset, which keeps repeats. The size check and the comparison
// as a set work together: with one type listed twice and another left out the size would still be
// 43, but the set would hold 42 names and differ.
TEST(Menu_Organization, HoldsEveryNodeTypeExactlyOnce) {
    // A set silently drops a repeated literal, so a name typed twice in the list above would give
    // 42 here. The later checks rest on this list, hence an assertion that ends the test.
    ASSERT_EQ(all_node_types.size(), 43u);
    std::multiset<std::string_view> listed;
    for (const auto& category : pyrelith::menu_organization) listed.insert(category.types.begin(), category.types.end());
    EXPECT_EQ(listed.size(), 43u);
    EXPECT_EQ(std::set<std::string_view>(listed.begin(), listed.end()), all_node_types);

    // Every type the application registers today can be found from its entry.
    graph::Registry registry;
    nodes::registry_init(registry);
    // Checked in one direction: a registered type must be in the menu, while a menu type that is
    // not registered passes here.
    for (const auto& [type, traits] : registry.node_traits)
        EXPECT_EQ(listed.count(traits.name), 1u) << traits.name << " is missing from the menu";
}

// Walks the table once, collecting all labels in order and, separately, those of categories with a
// single type, so moving a category or giving a lone one a second type fails the test.
TEST(Menu_Organization, CategoriesInMenuOrder) {
    std::vector<std::string_view> labels, single;
    for (const auto& category : pyrelith::menu_organization) {
        labels.push_back(category.label);
        if (category.types.size() == 1) single.push_back(category.label);
    }
    // The sv suffix makes the deduced element type string_view, matching labels, and the outer
    // parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(labels, (std::vector{"Shape"sv, "Emitter"sv, "Collider"sv, "Force"sv, "Light"sv, "Camera"sv,
                                   "Import"sv, "Export"sv, "Modulator"sv, "Color"sv, "Skybox"sv, "Ground"sv,
                                   "Scene"sv, "Simulation"sv, "Shading"sv, "Volume"sv}));
    // These stand as plain entries between the submenus.
    EXPECT_EQ(single, (std::vector{"Collider"sv, "Import"sv, "Skybox"sv, "Ground"sv, "Scene"sv, "Simulation"sv,
                                   "Shading"sv, "Volume"sv}));
    // Index 3 follows from the label order checked above (Shape, Emitter, Collider, Force), so
    // reordering the categories means changing it too.
    const auto& force = pyrelith::menu_organization[3];
    EXPECT_EQ(force.icon, "force_node_small");
    EXPECT_EQ(std::vector(force.types.begin(), force.types.end()),
              (std::vector{"Node_Force_Line"sv, "Node_Force_Toroidal"sv, "Node_Force_Noise"sv, "Node_Force_Point"sv,
                           "Node_Force_Vector_Field"sv, "Node_Force_Vorticles"sv}));
}

// Gives null when the entry holds another kind of step. The pointer refers into the entry itself,
// so it is valid for as long as that entry is.
const qui_onboarding::Item* item(const qui_onboarding::Entry& e) { return std::get_if<qui_onboarding::Item>(&e); }
const qui_onboarding::Callback* callback(const qui_onboarding::Entry& e) {
    return std::get_if<qui_onboarding::Callback>(&e);
}

TEST(Onboarding, TourShapes) {
    const auto basic = pyrelith::onboarding_basic_overview_sequence;
    const auto image = pyrelith::onboarding_image_export_sequence;
    ASSERT_EQ(basic.size(), 22u);
    ASSERT_EQ(image.size(), 19u);
    for (auto tour : {basic, image}) {
        for (const auto* step : {&tour.front(), &tour.back()}) {
            // Ends the test on a step of another kind, before the next line dereferences the null
            // pointer.
            ASSERT_NE(item(*step), nullptr);
            EXPECT_EQ(item(*step)->rect, "");
        }
        // The link is matched in two separate pieces, its start and its tail, which leaves the
        // host between them unpinned.
        EXPECT_NE(item(tour.back())->text.find("$link=https://"), std::string_view::npos);
        EXPECT_NE(item(tour.back())->text.find("/pyrelith/pages/getting_started.html{documentation} for more"),
                  std::string_view::npos);
    }
    EXPECT_EQ(item(basic[0])->title, "Basic Overview");
    // Checked first because std::get throws if the step holds another alternative.
    ASSERT_TRUE(std::holds_alternative<qui_onboarding::Click>(basic[15]));
    EXPECT_EQ(std::get<qui_onboarding::Click>(basic[15]).rect, "graph/nodes/Ground");
    EXPECT_EQ(item(basic[17])->rect, "node_details/parameters/ground_scale");
    EXPECT_EQ(item(basic[3])->text,
              "On the top of the viewport, you will find some tabs and dropdown menus:\n\n$b{Scene} is the default "
              "tab where you can view and manipulate everything.\n\n$b{Render} is the tab where you can preview "
              "what will be exported.\n\n$b{Export} is the tab where the exported images can be viewed.");

    // Steps 1, 9, 11 and 15 of the image export tour act; 1 and 9 the same
    // way, 11 and 15 on different parameters.
    std::vector<size_t> actions;
    for (size_t i = 0; i < image.size(); ++i)
        if (auto c = callback(image[i])) {
            actions.push_back(i);
            // The steps carry no data of their own: what a callback works on is the view passed to
            // it when it is called.
            EXPECT_EQ(c->udata, nullptr);
            EXPECT_NE(c->fn, nullptr);
        }
    EXPECT_EQ(actions, (std::vector<size_t>{1, 9, 11, 15}));
    EXPECT_EQ(callback(image[1])->fn, callback(image[9])->fn);
    EXPECT_NE(callback(image[11])->fn, callback(image[15])->fn);
    EXPECT_NE(callback(image[1])->fn, callback(image[11])->fn);
    // The form of the markup without a tag stands as written.
    EXPECT_EQ(item(image[4])->text, "New render passes can be added using by using the ${Add Render Pass} button");
}

// Works on the process-wide app, which the App_Defaults tests also read, so each test gets a fresh
// project and TearDown takes it away again.
class Onboarding_Jump : public ::testing::Test {
protected:
    // The graph is built with this registry's address, so the registry has to outlive it. TearDown
    // destroys the project before the fixture's members go.
    graph::Registry registry;
    // Borrowed from the project, which owns the graph; it dangles once the project is reset.
    graph::Graph_Context* graph = nullptr;
    pyrelith::App& app = pyrelith::app;

    void SetUp() override {
        nodes::registry_init(registry);
        app.session.project = std::make_unique<pyrelith::Project>();
        app.session.project->graph = std::make_unique<graph::Graph_Context>(&registry);
        graph = app.session.project->graph.get();
    }
    void TearDown() override {
        // Does no harm when the test has already reset the project itself.
        app.session.project.reset();
        app.editor.selected_node_ids.clear();
        // A focus left over from one test would break the next, which expects scroll to be false.
        app.editor.panels->parameter_focus = {};
    }
    graph::Node* add_oscillator(bool disabled) {
        graph::Node* n = graph::new_node<graph::Node_Oscillator>(registry);
        n->disabled = disabled;
        graph::add_node_without_selecting(*graph, n);
        return n;
    }
};

// The target sits between a disabled oscillator and a second enabled one, so a jump that took the
// first node regardless, or the last match, would select a different id.
TEST_F(Onboarding_Jump, SelectsTheFirstEnabledNodeRaisesItAndFocusesTheParameter) {
    add_oscillator(true);
    graph::Node* target = add_oscillator(false);
    add_oscillator(false);
    // The parameter with the highest index, so that "found" and "missing" differ.
    const auto& names = target->info->parameter_name_map;
    // The map runs from parameter name to index, so the comparison is on the second member, not on
    // the key order.
    const auto last = std::max_element(names.begin(), names.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    ASSERT_GT(last->second, 0);

    pyrelith::onboarding_jump(pyrelith::build_onboarding_jump_view(app), "Node_Oscillator", last->first);
    EXPECT_EQ(app.editor.selected_node_ids, std::vector<uint64_t>{target->id});
    // Three additions leave the counter at 3; raising the target takes the next value, 4, for both
    // node and counter.
    EXPECT_EQ(target->z_index, 4);  // above the three nodes as added
    EXPECT_EQ(graph->z_counter, 4);
    EXPECT_TRUE(app.editor.panels->parameter_focus.scroll);
    EXPECT_EQ(app.editor.panels->parameter_focus.param_idx, last->second);

    // Already on top: stays; an unknown parameter name focuses index 0.
    pyrelith::onboarding_jump(pyrelith::build_onboarding_jump_view(app), "Node_Oscillator", "no_such_parameter");
    // A second raise would have given 5. The index below drops from the highest to 0, which shows
    // that the focus was written again.
    EXPECT_EQ(target->z_index, 4);
    EXPECT_EQ(app.editor.panels->parameter_focus.param_idx, 0);
}

TEST_F(Onboarding_Jump, TourActionsWithoutARenderNodeChangeNothing) {
    add_oscillator(false);
    // Read after the node is added, so that any difference at the end comes from the actions.
    const int32_t z = graph->z_counter;
    pyrelith::Onboarding_Jump_View view = pyrelith::build_onboarding_jump_view(app);
    // These are the callback positions that TourShapes pins; inserting or removing a step before
    // them means updating both places.
    for (size_t i : {1, 9, 11, 15}) {
        const auto* c = callback(pyrelith::onboarding_image_export_sequence[i]);
        // All four actions share one view, passed by address, so it must stay alive across the
        // calls.
        c->fn(&view);
    }
    EXPECT_TRUE(app.editor.selected_node_ids.empty());
    EXPECT_FALSE(app.editor.panels->parameter_focus.scroll);
    EXPECT_EQ(graph->z_counter, z);
    // Without an open project the actions do nothing at all.
    app.session.project.reset();
    // Builds a new view, since the earlier one was made while the project was still open.
    pyrelith::onboarding_jump(pyrelith::build_onboarding_jump_view(app), "Node_Oscillator", "");
    EXPECT_TRUE(app.editor.selected_node_ids.empty());
}

// Depends on earlier tests leaving the global app as they found it: a project left behind by
// Onboarding_Jump would fail the null check.
TEST(App_Defaults, ViewportRectQualityAndCameraBeforeAnythingRuns) {
    const pyrelith::App& a = pyrelith::app;  // as the process starts
    EXPECT_EQ(a.editor.viewport_rect, (qui::Rect{0, 0, 4, 4}));
    EXPECT_EQ(a.session.project, nullptr);
    EXPECT_EQ(int64_t(a.session.simulation_request), 0);

    const pyrelith::Render_Quality_Settings& q = a.preferences.viewport_quality;
    // Ties the default to the Low preset; the field checks that follow pin the values themselves,
    // so changing preset and default together is still noticed.
    EXPECT_EQ(q, pyrelith::VIEWPORT_QUALITY_PRESETS[size_t(pyrelith::Render_Quality_Preset_Type::Low)]);
    EXPECT_EQ(q.lighting_quality, 1);
    EXPECT_TRUE(q.checkerboard_rendering && q.disable_checkerboard_part && q.raymarch_dithering);
    EXPECT_FALSE(q.raymarch_tricubic || q.raymarch_tricubic_smoke || q.raymarch_tricubic_shadows ||
                 q.raymarch_tricubic_ambient || q.raymarch_HQgradients);
    EXPECT_EQ(q.raymarch_tricubic_intensity, 1.0);
    EXPECT_EQ(q.raymarch_step_len, 1.5);
    EXPECT_EQ(q.raymarch_dithering_intensity, 1.0);
    EXPECT_EQ(q.SDF_aa, pyrelith::SDF_Aa_Mode::FXAA);
    EXPECT_EQ(q.SOIT_quality, pyrelith::SOIT_Quality::Low);

    const pyrelith::Camera_Control_Settings& c = a.preferences.camera_control;
    EXPECT_EQ(c, pyrelith::default_camera_control_settings);
    EXPECT_EQ(c.control_kind, pyrelith::Camera_Control_Kind::Default);
    EXPECT_EQ(c.zoom_axis, pyrelith::Camera_Zoom_Axis::Vertical);
    // 0.4 has no exact binary form, so this exact comparison holds for a double field but would
    // fail for a float one.
    EXPECT_EQ(c.orbit_sensitivity_degrees, 0.4);
    EXPECT_EQ(c.pan_sensitivity, 10.0);
    EXPECT_FALSE(c.orbit_invert_y || c.zoom_invert_direction_mouse || c.zoom_invert_direction_wheel);
}

// Builds each expected preset by copying the one below and changing the listed fields, then
// compares whole structs, so a difference in any other compared field fails too.
TEST(App_Defaults, QualityPresetsDifferWhereTheyShould) {
    // Binding three names requires exactly three presets; adding a fourth stops this from
    // compiling.
    const auto& [low, medium, high] = pyrelith::VIEWPORT_QUALITY_PRESETS;
    auto expect_medium = low;
    expect_medium.raymarch_tricubic = expect_medium.raymarch_tricubic_smoke = true;
    expect_medium.raymarch_tricubic_shadows = expect_medium.raymarch_tricubic_ambient = true;
    // The step length shrinks as quality rises: 1.5 for low, 1.0 for medium, 0.5 for high.
    expect_medium.raymarch_step_len = 1.0;
    EXPECT_EQ(medium, expect_medium);
    // Starts from medium, so the four tricubic flags stay on without being repeated.
    auto expect_high = expect_medium;
    expect_high.lighting_quality = 2;
    expect_high.raymarch_HQgradients = true;
    expect_high.raymarch_step_len = 0.5;
    expect_high.raymarch_dithering_intensity = 0.5;
    expect_high.SOIT_quality = pyrelith::SOIT_Quality::High;
    EXPECT_EQ(high, expect_high);
    // The comparisons above show that this field equals the low preset's; this line pins the
    // actual value.
    EXPECT_EQ(high.SDF_aa, pyrelith::SDF_Aa_Mode::FXAA);
}

}  // namespace tables_test
}  // namespace
