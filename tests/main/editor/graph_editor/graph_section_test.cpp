// The graph editor inside the main window: what the section carries out of
// the editor's action (the current Render node and camera), and the
// selection reaching the application's list of selected ids.

#include "editor/main_window_fixture.hpp"

#include "main/editor/graph_editor/graph_section.hpp"
#include "main/editor/editor_panels.hpp"
#include "main/shell/app.hpp"
#include "nodes/node_camera.hpp"

namespace {
namespace graph_section_test {

class Graph_Section : public main_test::Main_Window_Test {
protected:
    qui_graph_graph::Graph_Editor_State& editor() {
        EXPECT_NE(app->editor.panels->graph_section.editor, nullptr);
        return *app->editor.panels->graph_section.editor;
    }
    // Clicks the toggle at the top right of the node's header.
    void click_toggle(const graph::Node* n) {
        const qui::Rect r = editor().rects_cache.get(n);
        const qui::Style& st = d.ui().style;
        const int32_t hh = st.size(qui::Size_Id::Spacing_Y) + st.size(qui::Size_Id::Height);
        d.move(r.x + r.w - hh / 2, r.y + hh / 2);
        frame();
        click();
    }
};

TEST_F(Graph_Section, TogglesMakeNodesCurrentAndSelectionReachesTheApp) {
    app->editor.panels->main_window.fullscreen_panel = pyrelith::Fullscreen_Panel::Graph;
    // The floating viewport would cover the nodes' toggles at the top right.
    app->preferences.show_floating_viewport = false;
    graph::Node* r1 = add("Node_Render");
    graph::Node* r2 = add("Node_Render");
    graph::Node* cam = add("Node_Camera");
    r1->pos = {40, 40};
    r2->pos = {40, 200};
    cam->pos = {400, 40};
    frame();
    frame();
    frame();  // the view centred on the graph when the editor started
    {
        pyrelith::Project& p = *app->session.project;
        // With no current id the last Render node is the current one, when
        // it renders: a disabled or switched-off one is passed over.
        r1->on = r2->on = true;
        frame();
        EXPECT_EQ(app->editor.panels->graph_section.current_nodes.at(r1->info->type), r2);
        r2->disabled = true;
        frame();
        EXPECT_EQ(app->editor.panels->graph_section.current_nodes.at(r1->info->type), r1);
        r2->disabled = false;
        r2->on = false;
        frame();
        EXPECT_EQ(app->editor.panels->graph_section.current_nodes.at(r1->info->type), r1);
        r2->on = true;
        frame();
        click_toggle(r1);
        EXPECT_EQ(p.current_render_node_id, r1->id);
        click_toggle(r1);
        EXPECT_EQ(p.current_render_node_id, 0u) << "the current node's toggle unsets it";

        p.camera_transition.active = true;
        click_toggle(cam);
        EXPECT_EQ(p.current_camera_id, cam->id);
        EXPECT_FALSE(p.camera_transition.active);
        click_toggle(cam);
        EXPECT_EQ(p.current_camera_id, p.default_camera->id) << "back to the default camera";
    }

    app->session.project->graph->active_node_id = r1->id;
    frame();
    EXPECT_EQ(app->editor.selected_node_ids, std::vector<uint64_t>{r1->id});
    EXPECT_TRUE(qui_selection::is_selected(editor().selection, graph::Entity_Ptr{r1}));
}

}  // namespace graph_section_test
}  // namespace
