// Values a project file stores that the program holds on its own, on
// llvmpipe: held while the file is read (a count past what a frame can
// afford) or by the simulation's first set-up (a negative voxel count), they
// leave an unedited project unedited, with no "(Edited)" and nothing to save
// on quit, and the log names the node, the value stored and the value held;
// the file stays as it was. A project with an edit keeps its edit.

#include "shell_fixture.hpp"

#include "gpu_fixture.hpp"

#include "graph/context.hpp"
#include "main/shell/post_frame.hpp"
#include "main/shell/project_ops.hpp"
#include "nodes/node_simulation.hpp"
#include "support/export_scene.hpp"
#include "support/log_capture.hpp"

#include <algorithm>

namespace {
namespace held_values_gpu_test {

class Held_Values : public pyr_test::Simulator_Test {
protected:
    void SetUp() override {
        Simulator_Test::SetUp();
        std::filesystem::create_directories(tmp / "exe");
        main_test::start_services(*app, tmp / "exe", tmp / "exe");
        app->loop.clock = main_test::Test_Clock::clock();
        app->gpu.simulator = pyr_test::make_simulator(*app);
    }
    void TearDown() override {
        app->session.project.reset();
        ctx = std::move(app->gpu.simulator);
        main_test::stop_services(*app);
        Simulator_Test::TearDown();
    }
    nodes::Node_Simulation* simulation() {
        for (graph::Node* n : app->session.project->graph->nodes)
            if (auto* s = graph::node_cast<nodes::Node_Simulation>(n)) return s;
        return nullptr;
    }
    // The template scene on a small grid, changed by `change`, saved as a
    // file and opened again.
    std::string saved_template(const std::function<void(nodes::Node_Simulation&)>& change, const std::string& name) {
        pyrelith::new_project_internal(*app, true);
        nodes::Node_Simulation* sim = simulation();
        EXPECT_NE(sim, nullptr);
        if (!sim) return {};
        for (auto& v : sim->num_voxels) v.value = 16;
        for (auto& v : sim->requested_num_voxels) v.value = 16;
        change(*sim);
        const std::string path = tmp / name;
        EXPECT_TRUE(pyrelith::save_project_as(*app, path, false));
        return path;
    }
    bool logged(const pyr_test::Log_Capture& log, std::string_view text) {
        return std::any_of(log.lines.begin(), log.lines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }

    pyr_test::Temp_Dir tmp;
    std::unique_ptr<pyrelith::App> app = std::make_unique<pyrelith::App>();
};

TEST_F(Held_Values, HeldValuesLeaveAnUneditedProjectUnedited) {
    struct Case {
        std::string_view what;
        std::function<void(nodes::Node_Simulation&)> store;
        std::string logged;  // a part of the line the hold leaves in the log
        std::function<bool(const nodes::Node_Simulation&)> held;
    };
    const Case cases[] = {
        {"a negative voxel count, held by the set-up",
         [](nodes::Node_Simulation& s) { s.num_voxels[0].value = s.requested_num_voxels[0].value = -5; },
         "\"Simulation\": Voxel count -5 x 16 x 16 was changed to 32 x 32 x 32",
         [](const nodes::Node_Simulation& s) { return s.num_voxels[0].value == 32; }},
        {"a billion projection iterations, held as the file is read",
         [](nodes::Node_Simulation& s) { s.projection_controls.projection_iterations.value = 1e9; },
         "\"Simulation\": parameter projection_controls.projection_iterations stored as 1000000000 was held to",
         [](const nodes::Node_Simulation& s) {
             return s.projection_controls.projection_iterations.value == nodes::max_projection_iterations;
         }},
    };
    int k = 0;
    for (const Case& c : cases) {
        const std::string path = saved_template(c.store, "held" + std::to_string(k++) + ".pyrel");
        const std::string stored = pyr_test::read_file(path);
        pyr_test::Log_Capture log;
        ASSERT_TRUE(pyrelith::open_project_internal(*app, path)) << c.what;
        pyrelith::Post_Frame_Stages stages;
        for (int i = 0; i < 3; ++i) stages.simulate(*app, 0);
        ASSERT_NE(simulation(), nullptr);
        EXPECT_TRUE(c.held(*simulation())) << c.what;
        EXPECT_TRUE(logged(log, c.logged)) << c.what;
        EXPECT_FALSE(pyrelith::has_unsaved_changes(*app->session.project)) << c.what;
        // What any later operation commits first (a quit, a dialog answer)
        // finds nothing new.
        EXPECT_FALSE(pyrelith::commit_pending_edit(*app)) << c.what;
        EXPECT_FALSE(pyrelith::has_unsaved_changes(*app->session.project)) << c.what;
        EXPECT_EQ(pyr_test::read_file(path), stored) << c.what << ": the file is not written";
    }

    // An edit made before the set-up holds a value stays an edit.
    const std::string path = saved_template(
        [](nodes::Node_Simulation& s) { s.num_voxels[0].value = s.requested_num_voxels[0].value = -5; }, "edited.pyrel");
    ASSERT_TRUE(pyrelith::open_project_internal(*app, path));
    simulation()->label = "Renamed";
    EXPECT_TRUE(pyrelith::commit_pending_edit(*app));
    pyrelith::Post_Frame_Stages stages;
    stages.simulate(*app, 0);
    EXPECT_EQ(simulation()->num_voxels[0].value, 32);
    EXPECT_TRUE(pyrelith::has_unsaved_changes(*app->session.project));
}

}  // namespace held_values_gpu_test
}  // namespace
