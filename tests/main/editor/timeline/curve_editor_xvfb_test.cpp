// The timeline's curve editor in the real main window on Xvfb with
// llvmpipe: a primitive whose radius and height are keyed, its curves shown,
// one key clicked with the mouse (its handles, the value scale and its
// tooltip appear). The screenshot "timeline_curve_editor.png" lands in the
// test artefact folder. Skipped when Xvfb or openbox is missing.
#include "main/editor/editor_panels.hpp"
#include "editor/window_xvfb_fixture.hpp"
#include "shell_fixture.hpp"

#include "graph/automation.hpp"
#include "graph/context.hpp"
#include "graph/parameters.hpp"
#include "graph/registry.hpp"
#include "main/editor/timeline/timeline.hpp"
#include "main/shell/frame.hpp"
#include "main/shell/project_ops.hpp"
#include "main/shell/shortcuts.hpp"
#include "qui/sdl/sdl_platform.hpp"
#include "qui/style.hpp"
#include "support/xvfb.hpp"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <dlfcn.h>
#include <future>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {
namespace curve_editor_xvfb_test {

using namespace std::chrono_literals;

class Curve_Editor_Xvfb : public main_test::Window_Xvfb {};

int64_t parameter_index(const graph::Node& node, std::string_view name) {
    const auto& params = node.info->parameters;
    for (size_t i = 0; i < params.size(); ++i)
        if (params[i].name == name) return int64_t(i);
    return -1;
}

TEST_F(Curve_Editor_Xvfb, KeyedCurvesWithASelectedKey) {
    graph::Graph_Context& g = *app.session.project->graph;
    graph::Node* n = graph::new_node(app.services.registry,
                                     app.services.registry.node_string_type_map.at("Node_Shape_Primitive"));
    graph::add_node_without_selecting(g, n);
    const int64_t radius = parameter_index(*n, "sphere_radius"), position = parameter_index(*n, "position");
    ASSERT_GE(radius, 0);
    ASSERT_GE(position, 0);
    graph::add_parameter_automation(*n, radius);
    graph::add_parameter_automation(*n, position);
    const std::array<std::array<double, 3>, 4> keys = {{{0, 0.2, 0.1}, {0.75, 0.7, 0.5}, {1.5, 0.35, 0.9}, {2.5, 0.6, 0.3}}};
    for (const auto& [t, r, y] : keys) {
        graph::set_component_from_normalized_f64(*n, radius, 0, r);
        graph::set_component_from_normalized_f64(*n, position, 1, y);
        ASSERT_TRUE(graph::commit_current_parameter_value_to_automation(*n, radius, 0, t));
        ASSERT_TRUE(graph::commit_current_parameter_value_to_automation(*n, position, 1, t));
    }
    pyrelith::Timeline_Context& tc = app.editor.panels->timeline;
    tc.curve_editor_mode = true;
    ASSERT_TRUE(steps_until([&] { return app.editor.tour_anchors.find("timeline/keys_body") != nullptr; }))
        << "the curve editor was drawn";
    const qui::Rect* anchor = app.editor.tour_anchors.find("timeline/keys_body");
    const qui::Rect body = *anchor;

    // The radius key at 0.75 s, where the curve editor puts it.
    const qui::Context& ui = *ctx_->ui;
    const double scale = ui.style.scale;
    const int32_t h = ui.style.size(qui::Size_Id::Height);
    const qui::Rect k{body.x, body.y - h / 2, body.w, body.h + h};
    const int32_t range = int32_t(std::trunc((k.h - h) * tc.zoom_y));
    const int32_t top = k.y + h / 2 - int32_t(std::trunc(range * tc.scroll_y));
    const curve::Key& key = *n->parameter_automation.at(radius).lanes[0].keys[1];
    const int32_t x = k.x + int32_t(std::trunc(key.position * tc.pixels_per_second * scale - tc.scroll_x));
    const int32_t y = top + int32_t(std::trunc((1 - key.value) * range));
    ASSERT_EQ(click(x, y), 0);
    // The key chosen, and its tooltip after the hover delay.
    EXPECT_TRUE(steps_until([&] { return tc.selection.selected.size() == 1 && state().window("#tooltip"); }))
        << seen();
    EXPECT_EQ(tc.selection.selected.size(), 1u) << "the clicked key alone";
    EXPECT_EQ(tc.curve_editor_axis_param, radius) << "the value scale reads the radius";
    const std::string shot = xvfb_->screenshot("timeline_curve_editor");
    EXPECT_FALSE(shot.empty());
}

}  // namespace curve_editor_xvfb_test
}  // namespace
