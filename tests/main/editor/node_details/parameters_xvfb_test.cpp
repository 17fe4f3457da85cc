// The Node Details panel in the real main window on Xvfb with llvmpipe: a
// node with tabs shown in the panel, its screenshot left in the test
// artefact folder. Skipped when Xvfb or openbox is missing.
#include "editor/window_xvfb_fixture.hpp"
#include "shell_fixture.hpp"

#include "graph/context.hpp"
#include "graph/registry.hpp"
#include "main/shell/frame.hpp"
#include "main/shell/project_ops.hpp"
#include "main/shell/shortcuts.hpp"
#include "qui/draw.hpp"
#include "qui/layout.hpp"
#include "qui/sdl/sdl_platform.hpp"
#include "qui/widget_draw.hpp"
#include "support/xvfb.hpp"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <dlfcn.h>
#include <future>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {
namespace parameters_xvfb_test {

using namespace std::chrono_literals;

class Parameters_Xvfb : public main_test::Window_Xvfb {
protected:
};

TEST_F(Parameters_Xvfb, NodeDetailsPanelScreenshot) {
    graph::Graph_Context& g = *app.session.project->graph;
    // The registered type with tabs and the most parameters.
    graph::Type_Id best = nullptr;
    int64_t most = 0;
    for (const auto& [name, type] : app.services.registry.node_string_type_map) {
        const graph::Node_Traits* traits = graph::find_node_traits(app.services.registry, type);
        if (!traits || !traits->info || traits->info->tabs.size() < 2) continue;
        if (traits->info->parameter_count > most) best = type, most = traits->info->parameter_count;
    }
    ASSERT_NE(best, nullptr) << "a node type with tabs";
    graph::Node* node = graph::new_node(app.services.registry, best);
    graph::add_node_without_selecting(g, node);
    g.active_node_id = node->id;
    app.editor.selected_node_ids = {node->id};
    // The panel draws the node's rows; a frame more shows them settled.
    steps_until([&] { return app.editor.tour_anchors.find("node_details/first_parameter_name") != nullptr; });
    frames_pass(2);
    EXPECT_EQ(g.active_node_id, node->id);
    EXPECT_NE(app.editor.tour_anchors.find("node_details/first_parameter_name"), nullptr)
        << "the panel drew the node's rows";
    // The first row's buttons (one cell of 66 scaled pixels starting at the
    // reset button) end inside the window, left of the panel's scrollbar.
    const qui::Context& ui = *ctx_->ui;
    const qui::Rect* reset = app.editor.tour_anchors.find("node_details/first_reset_icon");
    ASSERT_NE(reset, nullptr);
    EXPECT_LE(reset->x + qui::unit_to_i32(ui, qui::Unit(66)), 1100 - ui.style.size(qui::Size_Id::Scrollbar_Size));
    const std::string shot = xvfb_->screenshot("node_details_panel");
    EXPECT_FALSE(shot.empty());
}

}  // namespace parameters_xvfb_test
}  // namespace
