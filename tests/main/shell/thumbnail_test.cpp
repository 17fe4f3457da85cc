// The automatic project thumbnail's decisions without a GPU: the trigger
// frame, the thumbnail size, which Simulation node counts, and that one
// arrival on the trigger frame takes one thumbnail.

#include "main/shell/thumbnail.hpp"

#include "shell_fixture.hpp"

#include "graph/context.hpp"
#include "main/project/project.hpp"
#include "main/shell/project_ops.hpp"
#include "nodes/node_render.hpp"
#include "nodes/node_simulation.hpp"
#include "pyrelith_simulator/gpu/context.hpp"

#include <gtest/gtest.h>

namespace {
namespace thumbnail_test {

using namespace pyrelith;

// Checks when a project takes its automatic thumbnail and how large that picture is, calling the
// decision functions directly and without a GPU. The plain tests feed values to the pure functions
// for trigger frame and size. The fixture tests build a project with simulation nodes, move the
// simulator clock through due_at and look at the answer. Successive calls share the session's
// taken flag, so their order within a test matters.
TEST(AutomaticThumbnail, TriggerFrameAndSize) {
    nodes::Node_Render r{};
    struct Trigger {
        double first, frames, stride;
        int64_t frame;
    };
    // The expected frames follow first + frames / 2 * stride, with a half rounded up: 10 + 50 =
    // 60, 0 + 12 * 2 = 24, and 0 + 2.5 becomes 3. Zero frames leave the first frame, 4.
    for (const Trigger& t : {Trigger{10, 100, 1, 60}, Trigger{0, 24, 2, 24}, Trigger{0, 5, 1, 3}, Trigger{4, 0, 1, 4}}) {
        r.first_frame.value = t.first;
        r.unbounded_num_frames.value = t.frames;
        r.stride_frames.value = t.stride;
        EXPECT_EQ(automatic_thumbnail_trigger_frame(&r), t.frame) << t.first << " " << t.frames << " " << t.stride;
    }
    EXPECT_EQ(automatic_thumbnail_trigger_frame(nullptr), 120);

    struct Size {
        std::array<int64_t, 2> output;
        std::array<int32_t, 2> thumbnail;
    };
    // Width is capped at 400 and height follows in proportion, rounded down: 1080 * 400 / 1920 =
    // 225, and 3 * 400 / 401 = 2.99 becomes 2. Smaller outputs keep their size, and 0x0 must come
    // through without a division by zero.
    for (const Size& s : {Size{{1920, 1080}, {400, 225}}, Size{{300, 200}, {300, 200}}, Size{{401, 3}, {400, 2}},
                          Size{{0, 0}, {0, 0}}})
        EXPECT_EQ(automatic_thumbnail_size(s.output), s.thumbnail) << s.output[0] << "x" << s.output[1];
}

class AutomaticThumbnailDue : public main_test::Shell_Test {
public:
    void SetUp() override {
        Shell_Test::SetUp();
        new_project_internal(*app, false);
        app->gpu.simulator = std::make_unique<pyrelith_simulator::Context>();
    }
    void TearDown() override {
        // The project goes first, while the application from the base fixture, whose registry made
        // its nodes, is still there.
        app->session.project.reset();
        Shell_Test::TearDown();
    }
    nodes::Node_Simulation* simulation() {
        auto* s = graph::new_node<nodes::Node_Simulation>(app->services.registry);
        s->on = true;
        // With 60 steps per second, due_at(2.0) means frame 2.0 * 60 = 120.
        s->timestep = 60;
        graph::add_node_without_selecting(*app->session.project->graph, s);
        return s;
    }
    bool due_at(double seconds) {
        app->gpu.simulator->sim_ctx.simulation_time = seconds;
        return automatic_thumbnail_due(*app);
    }
};

TEST_F(AutomaticThumbnailDue, OncePerArrivalOnTheTriggerFrame) {
    simulation();
    EXPECT_FALSE(due_at(1.0));
    EXPECT_TRUE(due_at(2.0)) << "frame 120";
    EXPECT_FALSE(due_at(2.0)) << "paused on the frame: already taken";
    EXPECT_FALSE(due_at(2.0));
    // Moving off the trigger frame arms the check again.
    EXPECT_FALSE(due_at(0.0));
    EXPECT_TRUE(due_at(2.0)) << "the next arrival takes a new one";

    // Cleared by hand, so that the running export is the one reason left to refuse.
    app->session.automatic_thumbnail_taken = false;
    app->export_session.state.running = true;
    EXPECT_FALSE(due_at(2.0)) << "never while exporting";
    app->export_session.state.running = false;

    Project_Thumbnail chosen;
    chosen.flags = thumbnail_flipbook;
    app->session.project->thumbnail = chosen;
    EXPECT_FALSE(due_at(2.0)) << "never over a chosen thumbnail";
}

TEST_F(AutomaticThumbnailDue, TwoSimulationNodesNeedAnActiveOne) {
    nodes::Node_Simulation* a = simulation();
    nodes::Node_Simulation* b = simulation();
    const graph::Graph_Context& g = *app->session.project->graph;
    EXPECT_EQ(thumbnail_simulation_node(g, std::nullopt), nullptr);
    EXPECT_EQ(thumbnail_simulation_node(g, b->id), b);
    // Two nodes and no active one give no frame to compare. This refusal must not count as the
    // arrival, because the same time succeeds below.
    EXPECT_FALSE(due_at(2.0));
    app->session.project->graph->active_node_id = a->id;
    EXPECT_TRUE(due_at(2.0));
}

}  // namespace thumbnail_test
}  // namespace
