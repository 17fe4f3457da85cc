// Key editing through the whole Timeline panel in the main window: keys are
// found on screen with the mouse, dragged, deleted, jumped to, and the
// graph replaced by an undo in the middle of a drag. Under the sanitizers
// these runs read nothing that was freed.

#include "keys_fixture.hpp"

#include "main/project/project.hpp"
#include "main/shell/frame.hpp"
#include "qui/shortcuts.hpp"

#include <optional>

namespace timeline_keys_test {
namespace {
namespace timeline_keys_panel_test {

using qui::Key;

class Timeline_Panel_Keys : public Keys_Test {
protected:
    // One main-window frame, then the undo handling the shell runs after it.
    void main_frame() {
        d.frame([&](qui::Context& ctx) {
            pyrelith::ui_main(ctx, *app);
            pyrelith::handle_project_undo_redo(*app);
        });
    }
    void main_move(int32_t x, int32_t y) {
        d.move(x, y);
        main_frame();
    }
    // The keys area as the curve editor registers it for guided tours.
    qui::Rect keys_area() {
        const bool mode = tc().curve_editor_mode;
        tc().curve_editor_mode = true;
        main_frame();
        const qui::Rect* anchor = app->editor.tour_anchors.find("timeline/keys_body");
        const std::optional<qui::Rect> body = anchor ? std::optional<qui::Rect>(*anchor) : std::nullopt;
        tc().curve_editor_mode = mode;
        main_frame();
        if (!body) return {};
        const int32_t h = height();
        return {body->x, body->y - h / 2, body->w, body->h + h};
    }
    // Clicks down the column of time t until the key is selected.
    std::optional<std::array<int32_t, 2>> find_key(const curve::Key* k) {
        const qui::Rect kr = keys_area();
        if (kr.w <= 0) return std::nullopt;
        const int32_t x = kr.x + int32_t(std::trunc(k->position * tc().pixels_per_second - tc().scroll_x));
        for (int32_t y = kr.y + 2; y < kr.y + kr.h; y += 4) {
            main_move(x, y);
            d.press();
            main_frame();
            d.release();
            main_frame();
            if (selected(k)) return std::array<int32_t, 2>{x, y};
        }
        return std::nullopt;
    }
    void settle() {
        for (int i = 0; i < 3; ++i) main_frame();
    }
};

TEST_F(Timeline_Panel_Keys, DragPastAnotherKeyLeavesTheLaneInTimeOrder) {
    curve::Key* a = key_at(node, K_Level, 0, 1, 0.2);
    curve::Key* b = key_at(node, K_Level, 0, 2, 0.8);
    settle();
    const auto at = find_key(a);
    ASSERT_TRUE(at) << "the key is drawn in its lane";
    main_move((*at)[0], (*at)[1]);
    d.press();
    main_frame();
    main_move((*at)[0] + 10, (*at)[1]);
    main_move((*at)[0] + 10 + int32_t(2 * tc().pixels_per_second), (*at)[1]);
    d.release();
    main_frame();
    const auto& keys = lane(node, K_Level).keys;
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].get(), b) << "sorted after the panel ran";
    EXPECT_EQ(keys[1].get(), a);
    EXPECT_NEAR(a->position, 3, 1e-9);
}

TEST_F(Timeline_Panel_Keys, DeleteAndGoToKeyInOneFrame) {
    curve::Key* a = key_at(node, K_Level, 0, 1, 0.2);
    key_at(node, K_Level, 0, 2, 0.8);
    settle();
    ASSERT_TRUE(find_key(a));
    project().play_position = 0;
    perform("delete");
    perform("go-to-next-key");
    main_frame();
    main_frame();
    EXPECT_EQ(times(node, K_Level), (std::vector<double>{2}));
    EXPECT_DOUBLE_EQ(project().play_position, 1) << "the deleted key was still shown when the jump ran";
    perform("go-to-previous-key");
    main_frame();
    EXPECT_DOUBLE_EQ(project().play_position, 1);
}

// The graph is replaced while a key is held and dragged: the drag goes on
// over the new graph's keys without touching the freed ones, and moves none
// of the new ones (the selection went with the old graph).
TEST_F(Timeline_Panel_Keys, UndoDuringAKeyDrag) {
    // A built-in node type, so that the snapshot reads it back.
    graph::Node* sim = add("Node_Simulation");
    int64_t param = -1;
    for (int64_t i = 0; i < sim->info->parameter_count && param < 0; ++i)
        if (sim->info->parameters[size_t(i)].kind == graph::Value_Kind::F64) param = i;
    ASSERT_GE(param, 0);
    graph::add_parameter_automation(*sim, param);
    const uint64_t sim_id = sim->id;  // the node itself goes with the replaced graph
    curve::Key* a = key_at(sim, param, 0, 1, 0.2);
    key_at(sim, param, 0, 2, 0.8);
    std::erase(graph().nodes, static_cast<graph::Node*>(node));  // only the simulation's lane
    graph::delete_node(node);
    node = nullptr;
    settle();
    pyrelith::Project& p = project();
    ASSERT_TRUE(pyrelith::undo_commit(p.undo, *p.graph, pyrelith::undo_project_values(p)));
    const auto at = find_key(a);
    ASSERT_TRUE(at);
    a->position = 1.5;
    ASSERT_TRUE(pyrelith::undo_commit(p.undo, *p.graph, pyrelith::undo_project_values(p)));
    settle();

    const uint64_t generation = p.graph_generation;
    const int32_t x = (*at)[0] + int32_t(0.5 * tc().pixels_per_second);
    main_move(x, (*at)[1]);
    d.press();
    main_frame();
    main_move(x + 10, (*at)[1]);
    main_move(x + 30, (*at)[1]);
    ASSERT_TRUE(tc().selection.dragging);
    perform("undo");
    main_frame();
    ASSERT_NE(p.graph_generation, generation) << "the graph was replaced";
    main_move(x + 60, (*at)[1]);
    main_move(x + 90, (*at)[1]);
    d.release();
    main_frame();
    main_frame();

    // The undone graph's node, found again by id.
    graph::Node* restored = nullptr;
    for (graph::Node* n : p.graph->nodes)
        if (n->id == sim_id) restored = n;
    ASSERT_TRUE(restored);
    // The drag so far is an edit of its own, the step the undo takes back:
    // the keys are where they were when the drag began.
    EXPECT_EQ(times(restored, param), (std::vector<double>{1.5, 2})) << "the snapshot's keys, unmoved";
    EXPECT_TRUE(tc().selection.selected.empty());
}

}  // namespace timeline_keys_panel_test
}  // namespace
}  // namespace timeline_keys_test
