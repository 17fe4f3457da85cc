/*
 * Carries out the editor's global keyboard commands, once per pass. `handle_global_commands` asks
 * for each command id in turn whether it was performed and changes the preferences, the panels or
 * the open project accordingly. It then does upkeep that is needed whether or not a command came:
 * following the active node, checking bounds overrides and switching off simulation looping where
 * it cannot work. The result tells the caller whether the project is playing and no step or reset
 * was requested in this pass.
 */
#include "main/editor/main_window/commands.hpp"

#include "main/project/project_edits.hpp"
#include "graph/modulation.hpp"
#include "graph/parameters.hpp"
#include "graph/registry.hpp"
#include "main/editor/main_window/app_operations.hpp"
#include "main/editor/main_window/callbacks.hpp"
#include "main/editor/main_window/sections.hpp"
#include "main/project/render_quality.hpp"
#include "main/editor/editor_panels.hpp"
#include "main/shell/app.hpp"
#include "main/shell/project_ops.hpp"
#include "nodes/node_forces.hpp"
#include "nodes/node_shape_particles.hpp"
#include "nodes/node_simulation.hpp"
#include "nodes/node_traversal.hpp"
#include "qui/sdl/step.hpp"
#include "qui/shortcuts.hpp"
#include "qui/style.hpp"
#include "qui/window.hpp"

#include <algorithm>
#include <array>

namespace pyrelith {

namespace {

// The handlers below spell these ids out again as literals, so an id has to be renamed in both
// places.
constexpr std::string_view command_ids[] = {
    "toggle-follow-playhead", "pause", "force-play", "step-once", "reset", "hard-reset", "reset-camera", "quit",
    "force-quit", "toggle-debug", "toggle-profiler", "open-command-palette", "open-parameter-palette",
    "open-project-palette", "open-export-variations", "open-preferences", "open-project-settings", "show-onboarding",
    "toggle-floating-viewport", "toggle-viewport-settings", "toggle-viewport-stats", "toggle-viewport-simulation",
    "toggle-viewport-unlit-mode", "toggle-viewport-bounding-box", "toggle-viewport-shapes",
    "toggle-viewport-backplates", "toggle-software-cursor", "toggle-input-feedback", "toggle-node-graph-tree",
    "toggle-timeline-autokey", "toggle-fullscreen-viewport", "toggle-fullscreen-graph", "toggle-fullscreen-timeline",
    "toggle-fullscreen-node-details", "set-viewport-quality-low", "set-viewport-quality-medium",
    "set-viewport-quality-high", "randomize-parameters", "toggle-application-fullscreen",
    "toggle-corvin-sharex-mode", "switch-to-layout-1", "switch-to-layout-2", "switch-to-layout-3",
    "switch-to-layout-4", "switch-to-previous-node", "reset-zoom", "zoom-in", "zoom-out",
};

// The camera fields "reset-camera" puts back; the lens and the clip planes stay.
constexpr std::string_view camera_pose_fields[] = {"exposed.position", "exposed.yaw",  "exposed.pitch",
                                                   "exposed.roll",     "distance",     "exposed.projection"};

// Flips `value` and returns true when the command was performed, and otherwise leaves it alone.
bool toggled(qui::Context& ctx, std::string_view id, bool& value) {
    if (!qui::performed_shortcut(ctx, id)) return false;
    value = !value;
    return true;
}

void open_window(qui::Context& ctx, App& app, std::string_view id, std::string_view title) {
    // Only records the title. If two such commands arrive in one pass, the later call wins.
    if (qui::performed_shortcut(ctx, id)) app.preferences.open_window = title;
}

void toggle_fullscreen(qui::Context& ctx, App& app, std::string_view id, Fullscreen_Panel panel) {
    if (!qui::performed_shortcut(ctx, id)) return;
    Fullscreen_Panel& f = app.editor.panels->main_window.fullscreen_panel;
    // Repeating a command leaves fullscreen, while another panel's command switches straight over:
    // from Graph, the timeline command gives Timeline, and a second one gives None.
    f = f == panel ? Fullscreen_Panel::None : panel;
}

graph::Node* find_node(graph::Graph_Context& graph, uint64_t id) {
    for (graph::Node* n : graph.nodes)
        if (n->id == id) return n;
    return nullptr;
}

// The only enabled, switched-on Simulation node; null for none or several.
nodes::Node_Simulation* single_simulation(graph::Graph_Context& graph) {
    nodes::Node_Simulation* found = nullptr;
    for (graph::Node* n : graph.nodes) {
        auto* s = graph::node_cast<nodes::Node_Simulation>(n);
        if (!s || s->disabled || !s->on) continue;
        // A second match makes the choice ambiguous, so the search gives up instead of taking the
        // first.
        if (found) return nullptr;
        found = s;
    }
    return found;
}

template <class T>
bool graph_has(const graph::Graph_Context& graph) {
    // Only the node's type counts, so a disabled node is found as well, unlike in
    // `single_simulation`.
    return std::any_of(graph.nodes.begin(), graph.nodes.end(),
                       [](const graph::Node* n) { return graph::node_cast<T>(n) != nullptr; });
}

// Has to run every pass, not only on the command, because it notices a change of the active node
// by comparing with the last pass. Going from node 5 to node 9 stores 5 as the previous one and 9
// as the current one; the command then goes back to 5.
void previous_node(qui::Context& ctx, App& app) {
    Main_Window_State& mw = app.editor.panels->main_window;
    graph::Graph_Context* graph = app.session.project ? app.session.project->graph.get() : nullptr;
    // Without a project the id counts as 0, which also stands for "no previous node" in the check
    // below.
    const uint64_t current = graph ? graph->active_node_id : 0;
    if (current != mw.active_id) {
        mw.prev_active_id = mw.active_id;
        mw.active_id = current;
    }
    if (!qui::performed_shortcut(ctx, "switch-to-previous-node")) return;
    // The node may have been deleted since it was active.
    if (graph && mw.prev_active_id != 0 && find_node(*graph, mw.prev_active_id)) {
        // `mw.active_id` is left as it is on purpose. The next pass sees the difference and swaps
        // the two ids, so repeating the command goes back and forth between the same two nodes.
        graph->active_node_id = mw.prev_active_id;
        app.editor.selected_node_ids.assign(1, mw.prev_active_id);
    }
}

void interface_zoom(qui::Context& ctx) {
    double s = ctx.style.scale;
    // Keeps the style from being rebuilt in passes without a zoom command. The three tests are
    // independent, so a reset and a zoom-in in one pass give 1.2.
    bool any = false;
    if (qui::performed_shortcut(ctx, "reset-zoom")) s = 1.0, any = true;
    if (qui::performed_shortcut(ctx, "zoom-in")) s += 0.2, any = true;
    if (qui::performed_shortcut(ctx, "zoom-out")) s -= 0.2, any = true;
    if (any) set_interface_scale(ctx, s);
}

}  // namespace

// Views the static table above, so the span stays valid for the whole run.
const std::span<const std::string_view> global_command_ids = command_ids;

void set_interface_scale(qui::Context& ctx, double scale) {
    // Zooming in at 2.4 asks for 2.6 and stays at 2.4; zooming out at 0.4 likewise stays there.
    const double s = std::clamp(scale, 0.4, 2.4);
    qui::Style& style = ctx.style;
    // Scaling starts from the default sizes so that steps do not pile up. A padding of 10 is 12 at
    // scale 1.2, and going on to 1.4 must begin from 10 again, not from 12. Other parts of the
    // style, such as its colours, are not touched.
    style.sizes = ctx.default_style.sizes;
    style.font_sizes = ctx.default_style.font_sizes;
    style.scale = 1.0;
    qui::scale_style(style, s);
}

void reset_camera(App& app) {
    if (!app.session.project) return;
    Project& project = *app.session.project;
    graph::Node* camera = get_current_camera(project);
    if (!camera || !camera->info) return;
    const graph::Node_Info& info = *camera->info;
    // Parameters are matched by name because the reset needs their index. A pose field that this
    // camera does not have is simply never matched.
    for (int64_t i = 0; i < int64_t(info.parameters.size()); ++i) {
        const std::string& path = graph::get_parameter_info(info, i).name;
        if (std::find(std::begin(camera_pose_fields), std::end(camera_pose_fields), path) !=
            std::end(camera_pose_fields))
            graph::set_parameter_to_default(*camera, i);
    }
}

std::string_view simulation_looping_problem(graph::Graph_Context& graph) {
    // An empty result means no conflict, which includes a graph with no simulation in use or with
    // several. The tests run in order and only the first conflict is reported, so a graph with two
    // of them names just one. The texts are literals, so the returned view does not depend on the
    // graph.
    const nodes::Node_Simulation* s = single_simulation(graph);
    if (!s || s->looping_mode != nodes::Simulation_Looping_Mode::Loop_Simulation) return {};
    if (s->upscaling != nodes::Upscaler_Setting::None) return "Upscaling is enabled on simulation node";
    if (nodes::node_simulation_has_particle_emitters(*s)) return "Particles in use";
    if (graph_has<nodes::Node_Shape_Particles>(graph)) return "Shape: Particles node in use";
    if (graph_has<nodes::Node_Force_Vorticles>(graph)) return "Force: Vorticles node in use";
    return {};
}

void check_simulation_looping(App& app) {
    if (!app.session.project) return;
    graph::Graph_Context& graph = *app.session.project->graph;
    const std::string_view reason = simulation_looping_problem(graph);
    if (reason.empty()) return;
    editor_operations(app).show_dialog(
        "Simulation Looping Error",
        "Looping on the simulation node cannot be used with the current parameters and has been disabled", reason,
        "popup_warning", {"Continue"}, ignore_answer);
    // Not null here: a reason is given only when `single_simulation` found a node, and this relies
    // on `show_dialog` leaving the graph alone. Switching the mode off also keeps the dialog from
    // opening again on the next pass.
    single_simulation(graph)->looping_mode = nodes::Simulation_Looping_Mode::No_Looping;
}

bool handle_global_commands(qui::Context& ctx, App& app) {
    Preferences& prefs = app.preferences;
    Project* project = app.session.project.get();
    bool stopped = false;

    toggled(ctx, "toggle-follow-playhead", app.editor.follow_playhead);
    // The command is asked for before the project is tested, here and below, so that it is taken
    // even when there is nothing to act on.
    if (qui::performed_shortcut(ctx, "pause") && project && project->viewport_tab != 2)
        toggle_playing(*project);
    // Comes after "pause", so if both arrive in one pass the project ends up playing.
    if (qui::performed_shortcut(ctx, "force-play") && project) set_playing(*project, true);
    if (qui::performed_shortcut(ctx, "step-once") && project) {
        request_simulation_step_once(app);
        stopped = true;
    }
    if (qui::performed_shortcut(ctx, "reset") && project) {
        request_simulation_reset(app);
        stopped = true;
    }
    if (qui::performed_shortcut(ctx, "hard-reset") && project) {
        request_simulation_hard_reset(app);
        stopped = true;
    }
    if (qui::performed_shortcut(ctx, "reset-camera")) reset_camera(app);
    // A running export or variation series goes on while the question is
    // asked: its Save writes the user's graph whatever the series holds,
    // and only an answer that ends the program ends them (as the run's end
    // does); Cancel leaves them running.
    if (qui::performed_shortcut(ctx, "quit")) editor_operations(app).run_or_ask_to_save(quit_action, true);
    // Unlike "quit", this goes straight to the window's flag and asks nothing about unsaved
    // changes.
    if (qui::performed_shortcut(ctx, "force-quit") && app.gpu.window_ctx) app.gpu.window_ctx->quit = true;
    // Outside developer mode the id is left alone, to expire unhandled.
    if (prefs.debug) toggled(ctx, "toggle-debug", app.editor.show_debug_window);
    if (qui::performed_shortcut(ctx, "toggle-profiler")) {
        // NO_CREATE makes a missing window come back as null, so the two cases can be told apart:
        // an existing one is shown or hidden, a missing one is created by the second lookup. Both
        // must use the same label and seed to get the same id.
        qui::Window* w = qui::get_window_by_id(ctx, qui::hash_label("Profiler", qui::id_seed(ctx)), qui::NO_CREATE);
        if (w) w->open = !w->open;
        else qui::get_window_by_id(ctx, qui::hash_label("Profiler", qui::id_seed(ctx)), 0);
    }
    open_window(ctx, app, "open-command-palette", "Command Palette");
    open_window(ctx, app, "open-parameter-palette", "Parameter Palette");
    open_window(ctx, app, "open-project-palette", "Project Palette");
    open_window(ctx, app, "open-export-variations", "Export Variations");
    open_window(ctx, app, "open-preferences", "Preferences");
    open_window(ctx, app, "open-project-settings", "Project Settings");
    if (qui::performed_shortcut(ctx, "show-onboarding")) app.editor.show_guided_tours = true;
    toggled(ctx, "toggle-floating-viewport", prefs.show_floating_viewport);
    toggled(ctx, "toggle-viewport-settings", prefs.show_viewport_settings);
    toggled(ctx, "toggle-viewport-stats", prefs.show_viewport_stats);
    // Without a project the project's toggles are taken and go nowhere.
    std::array<bool, 4> no_project{};
    toggled(ctx, "toggle-viewport-simulation", project ? project->settings.show_simulation : no_project[0]);
    toggled(ctx, "toggle-viewport-unlit-mode", prefs.unlit);
    toggled(ctx, "toggle-viewport-bounding-box", project ? project->settings.show_bbox : no_project[1]);
    toggled(ctx, "toggle-viewport-shapes", project ? project->settings.show_shapes : no_project[2]);
    toggled(ctx, "toggle-viewport-backplates", project ? project->settings.show_backplates : no_project[3]);
    toggled(ctx, "toggle-software-cursor", app.editor.software_cursor);
    toggled(ctx, "toggle-input-feedback", app.editor.input_feedback);
    toggled(ctx, "toggle-node-graph-tree", prefs.show_graph_tree);
    toggled(ctx, "toggle-timeline-autokey", prefs.timeline_autokey);
    toggle_fullscreen(ctx, app, "toggle-fullscreen-viewport", Fullscreen_Panel::Viewport);
    toggle_fullscreen(ctx, app, "toggle-fullscreen-graph", Fullscreen_Panel::Graph);
    toggle_fullscreen(ctx, app, "toggle-fullscreen-timeline", Fullscreen_Panel::Timeline);
    toggle_fullscreen(ctx, app, "toggle-fullscreen-node-details", Fullscreen_Panel::Parameters);
    constexpr std::array<std::string_view, 3> quality = {"set-viewport-quality-low", "set-viewport-quality-medium",
                                                         "set-viewport-quality-high"};
    // The position in `quality` picks the preset, so this list and `VIEWPORT_QUALITY_PRESETS` must
    // keep the same order.
    for (size_t i = 0; i < quality.size(); ++i)
        if (qui::performed_shortcut(ctx, quality[i])) prefs.viewport_quality = VIEWPORT_QUALITY_PRESETS[i];
    if (qui::performed_shortcut(ctx, "randomize-parameters") && project) {
        for (graph::Node* n : project->graph->nodes)
            for (const auto& [index, ranges] : n->parameter_randomization)
                graph::randomize_value_for_parameter_randomization(*n, index, -1);
    }
    // Recognised so that it does not linger; it has no effect of its own.
    qui::performed_shortcut(ctx, "toggle-application-fullscreen");
    toggled(ctx, "toggle-corvin-sharex-mode", app.editor.screen_recording_mode);
    constexpr std::array<std::string_view, 4> layouts = {"switch-to-layout-1", "switch-to-layout-2",
                                                         "switch-to-layout-3", "switch-to-layout-4"};
    // The ids count from 1 but the index from 0: "switch-to-layout-3" passes 2.
    for (size_t i = 0; i < layouts.size(); ++i)
        if (qui::performed_shortcut(ctx, layouts[i])) ui_switch_layout(build_panel_layout_view(app), int64_t(i));
    previous_node(ctx, app);
    interface_zoom(ctx);

    // Runs after the commands, so values just changed by "randomize-parameters" are checked in the
    // same pass.
    if (project)
        for (graph::Node* n : project->graph->nodes) graph::check_and_update_bounds_overrides(*n);
    check_simulation_looping(app);

    // Asking for a step or a reset makes this false for the current pass only; `playing` itself is
    // not changed here, so a playing project reports true again on the next one.
    return project && project->playing && !stopped;
}

}  // namespace pyrelith
