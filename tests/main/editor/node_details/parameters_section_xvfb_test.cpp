// The Node Details section in the real main window on Xvfb with llvmpipe:
// a node with tabs in the section, its header's "Randomized" tab clicked
// with the pointer (a colour's three component lines), then the header's
// "more" button opening the additional-operations menu. Screenshots are left
// in the test artefact folder. Skipped when Xvfb or openbox is missing.

#include "main/editor/editor_panels.hpp"
#include "editor/window_xvfb_fixture.hpp"

#include "graph/context.hpp"
#include "graph/parameters.hpp"
#include "graph/registry.hpp"
#include "graph/types.hpp"
#include "main/editor/node_details/parameters_section.hpp"
#include "qui/draw.hpp"
#include "qui/style.hpp"
#include "qui/widget_draw.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace {
namespace parameters_section_xvfb_test {

using namespace std::chrono_literals;

class Parameters_Section_Xvfb : public main_test::Window_Xvfb {};

TEST_F(Parameters_Section_Xvfb, TabsAndMenuScreenshots) {
    graph::Graph_Context& g = *app.session.project->graph;
    app.session.project->playing = false;
    // A registered type with tabs and a three-component number (a colour or
    // a position) to randomise.
    graph::Type_Id chosen = nullptr;
    for (const auto& [name, type] : app.services.registry.node_string_type_map) {
        const graph::Node_Traits* traits = graph::find_node_traits(app.services.registry, type);
        if (!traits || !traits->info || traits->info->tabs.size() < 2) continue;
        graph::Node* probe = graph::new_node(app.services.registry, type);
        for (int64_t i = 0; i < probe->info->parameter_count && !chosen; ++i)
            if (graph::get_parameter_generic_typeid(*probe, i) == graph::type_of<std::array<double, 3>>()) chosen = type;
        graph::delete_node(probe);
        if (chosen) break;
    }
    ASSERT_NE(chosen, nullptr) << "a node type with tabs and a three-component number";
    graph::Node* node = graph::new_node(app.services.registry, chosen);
    graph::add_node_without_selecting(g, node);
    int64_t vector_idx = -1, scalar_idx = -1;
    for (int64_t i = 0; i < node->info->parameter_count; ++i) {
        const graph::Type_Id t = graph::get_parameter_generic_typeid(*node, i);
        if (vector_idx < 0 && t == graph::type_of<std::array<double, 3>>()) vector_idx = i;
        if (scalar_idx < 0 && t == graph::type_of<double>()) scalar_idx = i;
    }
    ASSERT_GE(vector_idx, 0);
    node->parameter_randomization[vector_idx] = {graph::Range{0.2, 0.8}, graph::Range{0, 1}, graph::Range{0.4, 0.6},
                                                 graph::Range{}};
    if (scalar_idx >= 0) node->parameter_randomization[scalar_idx] = {graph::Range{0.1, 0.9}, {}, {}, {}};
    g.active_node_id = node->id;
    app.editor.selected_node_ids = {node->id};
    pyrelith::node_details::Parameters_Section_State& s = app.editor.panels->parameters_section;
    ASSERT_TRUE(steps_until([&] { return !s.tab_items.empty() && app.editor.tour_anchors.find("parameters"); }));
    frames_pass(2);
    EXPECT_EQ(s.last_tab_idx, 0);
    EXPECT_FALSE(s.tab_items.empty()) << "the ordinary node view ran";
    EXPECT_FALSE(xvfb_->screenshot("parameters_section_node_details").empty());

    const qui::Rect* cell = app.editor.tour_anchors.find("parameters");
    ASSERT_NE(cell, nullptr);
    const qui::Rect c = *cell;

    // The fourth tab, where the header draws it.
    ASSERT_TRUE(click_on(pyrelith::node_details::parameters_section_tabs[3])) << seen();
    EXPECT_TRUE(steps_until([&] { return s.last_tab_idx == 3; })) << "the pointer chose \"Randomized\"";
    frames_pass(2);
    EXPECT_FALSE(xvfb_->screenshot("parameters_section_randomized").empty());

    // Back to Node Details by its tab; then "more", the second icon from the right.
    ASSERT_TRUE(click_on(pyrelith::node_details::parameters_section_tabs[0])) << seen();
    EXPECT_TRUE(steps_until([&] { return s.last_tab_idx == 0; }));
    frames_pass(2);
    ASSERT_EQ(click(c.x + c.w - 4 - 20 - 10, c.y + 12), 0);
    bool open = false;
    steps_until(
        [&] {
            for (const auto& [id, win] : ctx_->ui->window_state)
                if (win && win->open && win->popup) open = true;
            return open;
        });
    EXPECT_TRUE(open) << "\"more\" opened the additional-operations menu";
    frames_pass(2);
    EXPECT_FALSE(xvfb_->screenshot("parameters_section_more_menu").empty());
}

}  // namespace parameters_section_xvfb_test
}  // namespace
