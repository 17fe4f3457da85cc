// The default key bindings beside the user's, the camera captures use, and
// starting a guided tour behind the unsaved-changes prompt.

#include "shell_fixture.hpp"

#include "graph/context.hpp"
#include "graph/links.hpp"
#include "main/shell/project_ops.hpp"
#include "main/shell/shortcuts.hpp"

#include <set>

namespace {
namespace shortcuts_test {

using pyrelith::init_shortcuts;

// Checks that default key bindings give way to the user's, that typed key sequences toggle editor
// flags, which Camera node a capture picks, and when a guided tour may replace the project. The
// binding tests read the registered list back through two helpers: one returns the first command
// on a stroke, or an empty string, the other counts a command's keys. The later tests share a
// fixture that begins with an empty graph, and each goes through its steps in order, later
// expectations resting on the state earlier ones left.
std::string command_of(const qui::Context& ui, std::string_view key) {
    // The key must parse, since the optional is dereferenced unchecked.
    const qui::Key_Stroke stroke = *qui::string_to_key_stroke(key);
    for (const qui::Shortcut_Item& s : ui.io.shortcuts.registered)
        if (s.key_stroke == stroke) return s.command;
    return {};
}
size_t keys_of(const qui::Context& ui, std::string_view command) {
    size_t n = 0;
    for (const qui::Shortcut_Item& s : ui.io.shortcuts.registered) n += s.command == command;
    return n;
}

TEST(DefaultShortcuts, EveryKeyParsesAndNoTwoShareAStroke) {
    // Parsed strokes are compared, not the key strings, so two spellings of one stroke would still
    // collide.
    std::set<std::pair<uint32_t, int>> strokes;
    for (const pyrelith::Default_Shortcut& d : pyrelith::default_shortcuts()) {
        const std::optional<qui::Key_Stroke> s = qui::string_to_key_stroke(d.key);
        ASSERT_TRUE(s) << d.key;
        EXPECT_TRUE(strokes.insert({s->modifiers.bits, int(s->key)}).second) << d.key;
    }
    // Adding or removing a default binding means changing this count too.
    EXPECT_EQ(pyrelith::default_shortcuts().size(), 108u);
}

TEST(DefaultShortcuts, TheUsersBindingsKeepTheirKeys) {
    auto ui = qui::create_context();
    qui::add_shortcut(*ui, "ctrl+s", "toggle-loop");         // the user took ctrl+s
    qui::add_shortcut(*ui, "ctrl+alt+o", "project-open");    // and bound open to another key too
    // Has to run after the user's bindings are registered, as those decide which defaults are
    // dropped.
    init_shortcuts(*ui);
    EXPECT_EQ(command_of(*ui, "ctrl+s"), "toggle-loop");
    EXPECT_EQ(keys_of(*ui, "project-save"), 0u) << "its only default key is taken";
    EXPECT_EQ(command_of(*ui, "ctrl+o"), "project-open");
    // A command the user has bound still gets its free default: ctrl+alt+o plus ctrl+o makes 2.
    EXPECT_EQ(keys_of(*ui, "project-open"), 2u);
    EXPECT_EQ(command_of(*ui, "ctrl+y"), "redo");
    EXPECT_EQ(command_of(*ui, "ctrl+shift+z"), "redo");
}

TEST(DeveloperKeySequences, EachTogglesItsFlag) {
    auto ui = qui::create_context();
    auto app = std::make_unique<pyrelith::App>();
    pyrelith::register_developer_key_sequences(*ui, *app);
    using K = qui::Key;
    // Progress is kept in cheat_code between calls, so the keys must be fed one by one in this
    // order.
    for (K k : {K::I, K::N, K::P, K::U, K::T}) qui::cheat_code_key_pressed(ui->io.cheat_code, k);
    EXPECT_TRUE(app->editor.input_feedback);
    for (K k : {K::Up, K::Up, K::Down, K::Down, K::Left, K::Right, K::Left, K::Right, K::B, K::A})
        qui::cheat_code_key_pressed(ui->io.cheat_code, k);
    EXPECT_TRUE(app->editor.input_flash);
    EXPECT_FALSE(app->editor.software_cursor);
}

class Camera_Query_Test : public main_test::Shell_Test {
protected:
    // Replaces the project with an empty one, so the nodes a test adds are the only ones.
    void SetUp() override {
        Shell_Test::SetUp();
        pyrelith::new_project_internal(*app, false);
    }
    graph::Node* add(std::string_view type) {
        graph::Node* n = graph::new_node(app->services.registry, app->services.registry.node_string_type_map.at(std::string(type)));
        n->on = true;
        graph::add_node_without_selecting(*app->session.project->graph, n);
        return n;
    }
    // A failed ASSERT returns from this helper only; the calling test carries on.
    void link_camera(graph::Node* camera, graph::Node* render) {
        graph::Input_Pin* in = graph::find_input_pin_by_label(*render, "Camera");
        ASSERT_TRUE(in);
        ASSERT_TRUE(graph::try_link_pin(app->services.registry, camera->outputs[0].get(), in, false).can_link);
    }
};

TEST_F(Camera_Query_Test, ActiveCameraThenTheCurrentRenderNodesCamera) {
    pyrelith::Project& p = *app->session.project;
    EXPECT_EQ(pyrelith::get_capture_current_camera(p, nullptr), nullptr) << "no Render node, no active camera";
    graph::Node* cam_a = add("Node_Camera");
    graph::Node* cam_b = add("Node_Camera");
    graph::Node* render_a = add("Node_Render");
    graph::Node* render_b = add("Node_Render");
    link_camera(cam_a, render_a);
    link_camera(cam_b, render_b);
    EXPECT_EQ(pyrelith::get_capture_current_camera(p, nullptr), cam_b) << "the last enabled Render node";
    p.current_render_node_id = render_a->id;
    EXPECT_EQ(pyrelith::get_capture_current_camera(p, nullptr), cam_a) << "the current Render node";
    // render_b is still on and linked to cam_b, but the lookup does not fall back to it while the
    // id names render_a.
    render_a->on = false;
    EXPECT_EQ(pyrelith::get_capture_current_camera(p, nullptr), nullptr) << "named, whatever its state";
    EXPECT_EQ(pyrelith::get_capture_current_camera(p, cam_b), cam_b) << "the active Camera node first";
    EXPECT_EQ(pyrelith::get_capture_current_camera(p, render_b), nullptr) << "an active node of another type";
}

TEST_F(Camera_Query_Test, TourStartsOnANewProjectOrAfterTheAnswer) {
    static const qui_onboarding::Entry steps[] = {qui_onboarding::Shortcut{"center-graph"}};
    // Set beforehand so that the check below proves the start cleared it.
    app->editor.show_home_screen = true;
    pyrelith::onboarding_start(*app, steps);
    EXPECT_EQ(app->editor.tour.sequence.size(), 1u) << "no unsaved changes: at once";
    EXPECT_FALSE(app->editor.show_home_screen);
    // The graph was empty before, so 12 nodes show that the tour brought in a new project.
    EXPECT_EQ(app->session.project->graph->nodes.size(), 12u) << "the template";

    app->editor.tour = {};
    add("Node_Camera");
    // The commit is what makes the added node count as an unsaved change.
    ASSERT_TRUE(pyrelith::undo_commit(app->session.project->undo, *app->session.project->graph));
    const pyrelith::Project* before = app->session.project.get();
    pyrelith::onboarding_start(*app, steps);
    ASSERT_TRUE(pyrelith::dialog_open(*app));
    pyrelith::dialog_press(*app, 1);
    EXPECT_EQ(app->session.project.get(), before) << "Cancel";
    EXPECT_TRUE(app->editor.tour.sequence.empty());
    // Cancel left the edit unsaved, so this second start has to ask again.
    pyrelith::onboarding_start(*app, steps);
    pyrelith::dialog_press(*app, 2);
    EXPECT_NE(app->session.project.get(), before) << "Don't Save";
    EXPECT_EQ(app->editor.tour.sequence.size(), 1u);
}

}  // namespace shortcuts_test
}  // namespace
