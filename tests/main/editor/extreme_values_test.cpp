// The editor over hostile numbers: a project whose stored values are absurd
// (positions of 1e308, a billion solver iterations, a timestep of 10^9, a
// sheet of a million rows) is held at load to what the editor can draw and
// a frame can afford; values that reach the fields some other way (direct
// writes, as automation through a wide bounds override can make) still cost
// only what is drawn. Under the sanitizer build this table runs every
// float-to-integer conversion of the main window's panels on such values.

#include "main/editor/editor_panels.hpp"
#include "editor/main_window_fixture.hpp"

#include "graph/finite.hpp"
#include "main/editor/timeline/timeline.hpp"
#include "main/project/preferences.hpp"
#include "nodes/node_render.hpp"
#include "nodes/node_simulation.hpp"
#include "pyrelith_simulator/setup/simulation_context.hpp"
#include "support/log_capture.hpp"

#include <algorithm>

#include <cmath>
#include <limits>
#include <memory>

namespace {
namespace extreme_values_test {

constexpr double huge = 1e308;

class Extreme_Values : public main_test::Main_Window_Test {
protected:
    graph::Graph_Context& graph() { return *app->session.project->graph; }
    template <class T>
    T* find() {
        for (graph::Node* n : graph().nodes)
            if (graph::node_is<T>(n)) return static_cast<T*>(n);
        return nullptr;
    }
    // Main-window frames with each node in turn in Node Details.
    void look_at_everything(int frames_per_node = 2) {
        for (graph::Node* n : graph().nodes) {
            graph().active_node_id = n->id;
            app->editor.selected_node_ids = {n->id};
            for (int i = 0; i < frames_per_node; ++i) frame();
        }
    }
    void set_extremes(nodes::Node_Simulation& sim, nodes::Node_Render& render) {
        nodes::Projection_Controls& p = sim.projection_controls;
        p.projection_iterations.value = huge;
        p.multigrid_iterations.value = 1e9;
        p.solve_iterations.value = huge;
        p.sor_iterations.value = 1e18;
        p.correction_iterations.value = huge;
        sim.timestep = 1e9;
        render.sizes.flipbook_col_row = {graph::Integer{1}, graph::Integer{1e6}};
        render.unbounded_num_frames.value = 1e7;
        render.first_frame.value = 2e6;
        render.stride_frames.value = 3000;
    }
};

TEST_F(Extreme_Values, LoadedValuesAreHeldToWhatTheEditorCanDraw) {
    auto* sim = make<nodes::Node_Simulation>();
    auto* render = make<nodes::Node_Render>();
    set_extremes(*sim, *render);
    sim->pos = {huge, -huge};
    render->pos = {-1e12, 3};
    graph::Group* group = graph::add_group(graph());
    group->pos = {huge, huge};
    group->size = {huge, 1e300};
    graph().notes.push_back(std::make_unique<graph::Note>());
    graph().notes.back()->pos = {-huge, 0};
    graph().notes.back()->size = {1e200, 50};
    const std::string path = tmp / "extreme.pyrel";
    ASSERT_TRUE(pyrelith::save_project_as(*app, path, true));
    pyr_test::Log_Capture log;
    ASSERT_TRUE(pyrelith::open_project_internal(*app, path));
    // Each held value says in the log what it was and what it is now.
    for (const std::string_view line :
         {"\"Simulation\": parameter projection_controls.projection_iterations stored as 1e+308 was held to",
          "\"Simulation\": position stored as 1e+308 x -1e+308 was held to 10000000 x -10000000",
          "a comment group: size stored as 1e+308 x 1e+300 was held to"})
        EXPECT_TRUE(std::any_of(log.lines.begin(), log.lines.end(),
                                [&](const std::string& l) { return l.find(line) != std::string::npos; }))
            << line;
    EXPECT_FALSE(pyrelith::has_unsaved_changes(*app->session.project)) << "held values are no edit";

    sim = find<nodes::Node_Simulation>();
    render = find<nodes::Node_Render>();
    ASSERT_TRUE(sim && render);
    const nodes::Projection_Controls& p = sim->projection_controls;
    struct Held {
        const char* what;
        double value, most;
    };
    const Held held[] = {
        {"projection iterations", p.projection_iterations.value, nodes::max_projection_iterations},
        {"multigrid cycles", p.multigrid_iterations.value, nodes::max_multigrid_cycles},
        {"solve iterations", p.solve_iterations.value, nodes::max_solve_iterations},
        {"SOR iterations", p.sor_iterations.value, nodes::max_sor_iterations},
        {"correction iterations", p.correction_iterations.value, nodes::max_correction_iterations},
        {"timestep", sim->timestep, nodes::max_timestep},
        {"flipbook rows", render->sizes.flipbook_col_row[1].value, nodes::max_flipbook_cells_per_side},
    };
    for (const Held& h : held) EXPECT_EQ(h.value, h.most) << h.what;
    EXPECT_EQ(render->sizes.flipbook_col_row[0].value, 1) << "a value inside its limits is read as stored";
    EXPECT_EQ(render->unbounded_num_frames.value, 1e7) << "frame counts have no such limit";
    const double limit = graph::canvas_limit;
    EXPECT_EQ(sim->pos, (std::array<double, 2>{limit, -limit}));
    EXPECT_EQ(render->pos, (std::array<double, 2>{-limit, 3}));
    ASSERT_EQ(graph().groups.size(), 1u);
    EXPECT_EQ(graph().groups[0]->pos, (std::array<double, 2>{limit, limit}));
    EXPECT_EQ(graph().groups[0]->size, (std::array<double, 2>{limit, limit}));
    ASSERT_EQ(graph().notes.size(), 1u);
    EXPECT_EQ(graph().notes[0]->pos, (std::array<double, 2>{-limit, 0}));
    EXPECT_EQ(graph().notes[0]->size, (std::array<double, 2>{limit, 50}));

    look_at_everything();
    // Fitting the graph to the view takes in the far-away nodes.
    perform("center-graph");
    frame();
    frame();
}

// Typed into Node Details, a billion (or 1e308) projection iterations are
// held to what a step can afford, whatever the row's clamp mode lets
// through; a count inside the limit is taken as typed.
TEST_F(Extreme_Values, TypedCountsAreHeldToTheirLimits) {
    auto* sim = make<nodes::Node_Simulation>();
    sim->projection_control_mode = nodes::Projection_Control_Mode::Advanced;
    graph().active_node_id = sim->id;
    app->editor.selected_node_ids = {sim->id};
    const std::string row_name = "node_details/parameters/projection_controls.projection_iterations";
    const int64_t index = sim->info->parameter_name_map.at("projection_controls.projection_iterations");
    app->editor.panels->parameter_focus = {.tab = "Projection", .scroll = true, .param_idx = index, .time = 0};
    for (int i = 0; i < 4; ++i) frame();
    struct Case {
        std::u32string typed;
        double want;
    };
    for (const Case& c : {Case{U"1e9", nodes::max_projection_iterations}, Case{U"1e308", nodes::max_projection_iterations},
                          Case{U"3", 3}}) {
        const qui::Rect* row = app->editor.tour_anchors.find(row_name);
        ASSERT_NE(row, nullptr) << "the row is drawn";
        const qui::Rect at = *row;
        // The value cell is right of the label column: a click there opens
        // typed entry.
        for (int32_t x = at.x + 230; x < at.x + at.w - 70 && d.ui().text_edit_state.id == 0; x += 20) {
            d.move(x, at.y + at.h / 2);
            frame();
            click();
            frame();
        }
        ASSERT_NE(d.ui().text_edit_state.id, 0u) << "typed entry open";
        d.type(c.typed);
        frame();
        d.tap(qui::Key::Return);
        frame();
        frame();
        EXPECT_EQ(sim->projection_controls.projection_iterations.value, c.want);
    }
}

TEST_F(Extreme_Values, UnheldValuesCostOnlyWhatIsDrawn) {
    auto* sim = make<nodes::Node_Simulation>();
    auto* render = make<nodes::Node_Render>();
    set_extremes(*sim, *render);
    // The solver's copy holds every count, whatever the node says.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Copied {
        double stored;
        int64_t projection, solve;
    };
    for (const Copied c : {Copied{huge, 8, 128}, Copied{1e9, 8, 128}, Copied{-huge, 0, 0}, Copied{nan, 0, 0},
                           Copied{3, 3, 3}}) {
        sim->projection_controls.projection_iterations.value = c.stored;
        sim->projection_controls.solve_iterations.value = c.stored;
        pyrelith_simulator::Simulation_Context copy{};
        pyrelith_simulator::copy_simulation_node(copy, *sim);
        EXPECT_EQ(copy.projection_iterations, c.projection) << c.stored;
        EXPECT_EQ(copy.solve_iterations, c.solve) << c.stored;
        EXPECT_LE(copy.multigrid_iterations, int64_t(nodes::max_multigrid_cycles));
        EXPECT_LE(copy.sor_iterations, int64_t(nodes::max_sor_iterations));
    }

    // The panels on values no reader held: positions far out, a timestep of
    // 10^9 (the ruler in frames), the timeline zoomed to its ends.
    sim->pos = {huge, -huge};
    render->pos = {nan, 1e300};
    graph::Group* group = graph::add_group(graph());
    group->pos = {-huge, huge};
    group->size = {huge, huge};
    app->preferences.use_frame_units = true;
    app->preferences.minimap_scale = 1e300;
    app->preferences.show_minimap = true;
    app->session.project->settings.loop = true;
    app->session.project->settings.loop_region = {0, huge};
    pyrelith::Timeline_Context& tc = app->editor.panels->timeline;
    for (const double pps : {1.0, 1e300}) {
        tc.pixels_per_second = pps;
        tc.zoom_y = 1e300;
        tc.curve_editor_mode = pps > 1;
        look_at_everything(1);
        EXPECT_LE(tc.pixels_per_second, pyrelith::timeline_max_pixels_per_second);
        EXPECT_LE(tc.zoom_y, pyrelith::curve_editor_max_zoom_y);
    }
}

}  // namespace extreme_values_test
}  // namespace
