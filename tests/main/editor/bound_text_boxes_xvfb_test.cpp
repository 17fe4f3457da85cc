// A parameter's rename left for another node, then every node deleted, then
// another box typed into, through a real SDL window on Xvfb with xdotool's
// clicks and keys. Freed memory is filled with a pattern meanwhile (as
// MALLOC_PERTURB_ does), so a write into the deleted node would be a crash
// here rather than silent damage. Skipped when Xvfb or openbox is missing.

#include "editor/window_xvfb_fixture.hpp"

#include "graph/context.hpp"
#include "graph/parameters.hpp"
#include "graph/registry.hpp"
#include "main/editor/editor_panels.hpp"
#include "main/editor/graph_editor/graph_editor.hpp"
#include "main/project/text_owners.hpp"
#include "main/shell/project_ops.hpp"
#include "qui/shortcuts.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

#include <chrono>
#include <string>

namespace {
namespace bound_text_boxes_xvfb_test {

using namespace std::chrono_literals;

class Bound_Text_Boxes_Xvfb : public main_test::Window_Xvfb {
protected:
    void TearDown() override {
        mallopt(M_PERTURB, 0);
        Window_Xvfb::TearDown();
    }
    graph::Graph_Context& graph() { return *app.session.project->graph; }
    qui::Context& ui() { return *ctx_->ui; }
    graph::Node* node(uint64_t id) {
        for (graph::Node* n : graph().nodes)
            if (n->id == id) return n;
        return nullptr;
    }
    // The label `node` gives parameter `index`, when renamed.
    std::string renamed(uint64_t id, int64_t index) {
        graph::Node* n = node(id);
        if (!n) return "(no node)";
        auto it = n->parameter_label_overrides.find(index);
        return it == n->parameter_label_overrides.end() ? "(not renamed)" : it->second;
    }
    graph::Node* add(std::string_view type, double x) {
        graph::Node* n = graph::new_node(app.services.registry,
                                         app.services.registry.node_string_type_map.at(std::string(type)));
        n->pos = {x, 0};
        graph::add_node_without_selecting(graph(), n);
        return n;
    }
    // The middle of a node's title in the graph.
    std::array<int, 2> in_graph(const graph::Node* n) {
        const qui::Rect r = app.editor.panels->graph_section.editor->rects_cache.get(n);
        return {r.x + r.w / 2, r.y + std::min(r.h / 2, 6)};
    }
    // The Timeline's Search box: given the keyboard by its command, then
    // found under the pointer left of the curve editor's toggle on its row.
    std::optional<std::array<int, 2>> timeline_search() {
        qui::perform_shortcut(ui(), "search-timeline");
        steps_for(200ms);
        const uint64_t box = ui().active_id;
        const qui::Rect* toggle = app.editor.tour_anchors.find("timeline/toggle_curve_editor");
        if (box == 0 || !toggle) return std::nullopt;
        const int y = toggle->y + toggle->h / 2;
        std::optional<std::array<int, 2>> found;
        for (int x = toggle->x - 8; x > toggle->x - 700 && !found; x -= 10) {
            move(x, y);
            frames_pass(2);
            if (ui().hover_id == box) found = std::array<int, 2>{x, y};
        }
        keys({"Escape"});
        frames_pass(2);
        return found;
    }
};

TEST_F(Bound_Text_Boxes_Xvfb, ARenameLeftForAnotherNodeIsKeptAndGoesWithItsNode) {
    app.session.project->playing = false;
    const uint64_t simulation = add("Node_Simulation", 0)->id;
    const uint64_t skybox = add("Node_Skybox", 400)->id;
    ASSERT_TRUE(pyrelith::commit_pending_edit(app));
    qui::perform_shortcut(ui(), "center-graph");
    steps_for(500ms);
    const std::optional<std::array<int, 2>> search = timeline_search();
    ASSERT_TRUE(search.has_value()) << "the Timeline's Search box";
    mallopt(M_PERTURB, 0xa5);

    // Simulation chosen in the graph; its "Voxel count" renamed.
    const auto [sx, sy] = in_graph(node(simulation));
    click(sx, sy);
    ASSERT_TRUE(steps_until([&] { return graph().active_node_id == simulation; }, 30s));
    int64_t voxel_count = -1;
    for (int64_t i = 0; i < node(simulation)->info->parameter_count; ++i)
        if (graph::get_parameter_info(*node(simulation)->info, i).label == "Voxel count") voxel_count = i;
    ASSERT_GE(voxel_count, 0);
    app.editor.panels->parameter_focus = {.tab = {}, .scroll = true, .param_idx = voxel_count, .time = 0};
    const std::string row_anchor = "node_details/parameters/" + std::to_string(voxel_count);
    ASSERT_TRUE(steps_until([&] { return app.editor.tour_anchors.find(row_anchor) != nullptr; }, 30s));
    steps_for(300ms);
    const qui::Rect row = *app.editor.tour_anchors.find(row_anchor);
    move(row.x + 70, row.y + row.h / 2);
    steps_for(100ms);
    xdo({"click", "--repeat", "2", "--delay", "60", "1"});
    const qui::Text_Edit_State& st = ui().text_edit_state;
    ASSERT_TRUE(steps_until([&] {
        return st.id != 0 && st.owner.kind == uint64_t(pyrelith::Project_Text::Parameter_Label) &&
               st.owner.object == simulation;
    }, 30s)) << "the label's rename box has the keyboard";
    const int64_t parameter = int64_t(st.owner.index);
    xdo({"type", "--delay", "40", "Dense"});
    ASSERT_TRUE(steps_until([&] { return st.text == "Dense"; }, 30s));

    // Skybox clicked in the graph: the rename box is drawn no more, and the
    // name typed stays with Simulation.
    const auto [kx, ky] = in_graph(node(skybox));
    click(kx, ky);
    ASSERT_TRUE(steps_until([&] { return graph().active_node_id == skybox && st.id == 0; }, 30s));
    ASSERT_NE(node(simulation), nullptr);
    EXPECT_EQ(renamed(simulation, parameter), "Dense");
    screenshot("bound_text_boxes_renamed");

    // Everything deleted with the pointer over the graph.
    const qui::Rect graph_rect = app.editor.panels->graph_section.editor->canvas_rect;
    move(graph_rect.x + graph_rect.w / 2, graph_rect.y + graph_rect.h - 30);
    frames_pass(2);
    keys({"ctrl+a"});
    frames_pass(2);
    keys({"Delete"});
    ASSERT_TRUE(steps_until([&] { return graph().nodes.empty(); }, 30s)) << "every node deleted";

    // The Timeline's Search takes the keyboard and is typed into.
    click((*search)[0], (*search)[1]);
    xdo({"type", "--delay", "40", "smoke"});
    ASSERT_TRUE(steps_until([&] { return app.editor.panels->timeline.search_text == "smoke"; }, 30s))
        << "the Search box has what was typed";
    screenshot("bound_text_boxes_searched");

    // Undo brings the nodes back, Simulation with its new label.
    keys({"Escape"});
    frames_pass(2);
    move(graph_rect.x + graph_rect.w / 2, graph_rect.y + graph_rect.h - 30);
    frames_pass(2);
    keys({"ctrl+z"});
    ASSERT_TRUE(steps_until([&] { return node(simulation) != nullptr; }, 30s)) << "the deletion undone";
    EXPECT_EQ(renamed(simulation, parameter), "Dense");
    // Its row in Node Details, for the picture.
    graph().active_node_id = simulation;
    app.editor.panels->parameter_focus = {.tab = {}, .scroll = true, .param_idx = parameter, .time = 0};
    steps_for(800ms);
    screenshot("bound_text_boxes_undone");
    mallopt(M_PERTURB, 0);
}

}  // namespace bound_text_boxes_xvfb_test
}  // namespace
