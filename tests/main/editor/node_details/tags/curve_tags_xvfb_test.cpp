// Curve-data editors and the modulator output panel in the real main
// window's Node Details on Xvfb with llvmpipe; screenshots are left in the
// test artefact folder. Skipped when Xvfb or openbox is missing.
#include "main/editor/editor_panels.hpp"
#include "editor/window_xvfb_fixture.hpp"

#include "graph/context.hpp"
#include "graph/links.hpp"
#include "graph/parameters.hpp"
#include "graph/signal_nodes.hpp"
#include "nodes/node_volume.hpp"

#include <gtest/gtest.h>

namespace {
namespace curve_tags_xvfb_test {

using namespace std::chrono_literals;

class Curve_Tags_Xvfb : public main_test::Window_Xvfb {
protected:
    template <class T>
    T* add() {
        T* n = graph::new_node<T>(app.services.registry);
        for (int64_t i = 0; i < n->info->parameter_count; ++i) graph::set_parameter_to_default(*n, i);
        graph::add_node_without_selecting(*app.session.project->graph, n);
        return n;
    }
    // Shows the node's tab, scrolled to the parameter `row` when given.
    void show(graph::Node* node, std::string_view tab, std::string_view row = {}) {
        graph::Graph_Context& g = *app.session.project->graph;
        g.active_node_id = node->id;
        app.editor.selected_node_ids = {node->id};
        app.editor.panels->parameter_focus.tab = std::string(tab);
        app.editor.panels->parameter_focus.scroll = !row.empty();
        if (!row.empty()) app.editor.panels->parameter_focus.param_idx = node->info->parameter_name_map.at(std::string(row));
        // The node's rows drawn, and the row scrolled to at rest.
        ASSERT_TRUE(steps_until([&] { return app.editor.tour_anchors.find("node_details/first_parameter_name"); }));
        if (row.empty()) {
            frames_pass(2);
            return;
        }
        const std::string label(graph::get_parameter_label(*node, node->info->parameter_name_map.at(std::string(row))));
        ASSERT_TRUE(wait_still([&](const main_test::Frame_State& s) -> const main_test::Shown* {
            for (const main_test::Shown& w : s.widgets)
                if (w.name == label && w.has("parameter")) return &w;
            return nullptr;
        })) << row << "\n" << seen();
    }
};

TEST_F(Curve_Tags_Xvfb, CurveEditorsAndModulatorOutputScreenshots) {
    auto* volume = add<nodes::Node_Volume>();
    volume->modulations[0].active = true;
    show(volume, "Post Modulation 1", "modulations.0.target_range");
    EXPECT_FALSE(screenshot("node_details_curve_data").empty());

    auto* osc = add<graph::Node_Oscillator>();
    osc->waveforms = {graph::Waveform::Sine, graph::Waveform::Saw, graph::Waveform::Pulse};
    osc->frequency = {1, 0.5, 2};
    osc->amount = {100, 100, 100};
    osc->attenuation = 100;
    auto* target = add<graph::Node_Oscillator>();
    const int64_t attenuation = target->info->parameter_name_map.at("attenuation");
    graph::link_pin(osc->outputs[0].get(), graph::add_parameter_pin(*target, attenuation));
    graph::set_component_modulation_bounds(*target, attenuation, 0, 0.25, 0.75);
    show(osc, "Output");
    EXPECT_FALSE(screenshot("node_details_modulator_output").empty());
}

}  // namespace curve_tags_xvfb_test
}  // namespace
