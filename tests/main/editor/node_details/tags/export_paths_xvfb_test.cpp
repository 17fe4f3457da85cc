// A VDB Export node's Export tab in the real main window on Xvfb with
// llvmpipe: the directory and file-name rows with the path preview and the
// Export Now row, left as a screenshot in the test artefact folder. Skipped
// when Xvfb or openbox is missing.
#include "editor/window_xvfb_fixture.hpp"

#include "graph/context.hpp"
#include "nodes/node_export.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace {
namespace export_paths_xvfb_test {

using namespace std::chrono_literals;

class Export_Paths_Xvfb : public main_test::Window_Xvfb {};

TEST_F(Export_Paths_Xvfb, ExportTabScreenshot) {
    graph::Graph_Context& g = *app.session.project->graph;
    auto* node = graph::new_node<nodes::Node_Export_VDB>(app.services.registry);
    graph::add_node_without_selecting(g, node);
    node->directory = "/tmp/renders/$(project)";
    node->filename = "shots/$(date)/smoke_####";
    g.active_node_id = node->id;
    app.editor.selected_node_ids = {node->id};
    // The panel draws the node's rows; a frame more shows them settled.
    steps_until([&] { return app.editor.tour_anchors.find("node_details/first_parameter_name") != nullptr; });
    frames_pass(2);
    EXPECT_EQ(g.active_node_id, node->id);
    EXPECT_NE(app.editor.tour_anchors.find("node_details/first_parameter_name"), nullptr)
        << "the panel drew the node's rows";
    EXPECT_FALSE(screenshot("export_paths_vdb").empty());
}

}  // namespace export_paths_xvfb_test
}  // namespace
