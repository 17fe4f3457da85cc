// The real program under Xvfb with openbox playing a small version of the
// example whose sphere is animated (its radius and height keyed over 1.5 s),
// so the timeline shows lanes with keys, the moving playhead and the ruler.
// The screenshot "timeline_panel.png" lands in the test artefact folder.
// Skipped when Xvfb, openbox or xdotool is missing.

#include "editor/window_xvfb_fixture.hpp"
#include "graph/automation.hpp"
#include "main/example/example_graph.hpp"
#include "nodes/node_types.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {
namespace timeline_panel_xvfb_test {

namespace fs = std::filesystem;

constexpr int window_w = 1000, window_h = 640;

int64_t parameter_index(const graph::Node& node, std::string_view name) {
    const auto& params = node.info->parameters;
    for (size_t i = 0; i < params.size(); ++i)
        if (params[i].name == name) return int64_t(i);
    return -1;
}

// The example at 16³ with tiny pictures; the sphere's radius and height keyed.
bool write_keyed_example(const std::string& path) {
    graph::Registry registry;
    nodes::registry_init(registry);
    auto g = std::make_unique<graph::Graph_Context>(&registry);
    pyrelith::example::Graph_Builder b{registry, *g};
    const pyrelith::example::Example_Nodes e = b.ok ? pyrelith::example::build_example_graph(b, {16, 24, 32, 24, 1})
                                                    : pyrelith::example::Example_Nodes{};
    if (!b.ok || !e.sphere) return false;
    nodes::Node_Shape_Primitive& s = *e.sphere;
    const int64_t radius = parameter_index(s, "sphere_radius"), position = parameter_index(s, "position");
    if (radius < 0 || position < 0) return false;
    graph::add_parameter_automation(s, radius);
    graph::add_parameter_automation(s, position);
    const double base_y = s.position[1];
    const double base_r = s.sphere_radius;
    const std::array<std::array<double, 3>, 4> keys = {{{0, 1.0, 0}, {0.5, 1.6, 0.4}, {1.0, 0.8, 0.8}, {1.5, 1.2, 0.2}}};
    for (const auto& [t, r, y] : keys) {
        s.sphere_radius = base_r * r;
        s.position[1] = base_y + y;
        if (!graph::commit_current_parameter_value_to_automation(s, radius, 0, t)) return false;
        if (!graph::commit_current_parameter_value_to_automation(s, position, 1, t)) return false;
    }
    const auto bytes = pyrelith::example::project_file_bytes(registry, std::move(g));
    if (!bytes) return false;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
    return true;
}

class Timeline_Panel_Xvfb : public main_test::Window_Xvfb {
protected:
    Timeline_Panel_Xvfb() { launches_program_ = true; }
};

TEST_F(Timeline_Panel_Xvfb, PlayingExampleWithKeyedLanes) {
    const std::string project = tmp / "keyed.pyrel";
    ASSERT_TRUE(write_keyed_example(project));
    write_config(40, 40, window_w, window_h);
    start_program({project});
    ASSERT_FALSE(HasFatalFailure());
    // A while of play: the playhead moves on (twenty frames after it first
    // left the start), the keys stay.
    ASSERT_TRUE(wait_state([](const main_test::Frame_State& s) { return s.play == "playing" && s.position > 0; }))
        << seen();
    ASSERT_TRUE(frames_pass(20)) << seen();
    ASSERT_TRUE(alive()) << log();
    const std::string shot = screenshot("timeline_panel");
    ASSERT_FALSE(shot.empty());
    EXPECT_GT(fs::file_size(shot), 1000u);
    ASSERT_TRUE(alive()) << log();
}

}  // namespace timeline_panel_xvfb_test
}  // namespace
