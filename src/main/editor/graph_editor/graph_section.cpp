#include "main/editor/graph_editor/graph_section.hpp"

#include "main/project/project_edits.hpp"
#include "graph/modulation.hpp"
#include "main/shell/file_import.hpp"
#include "main/editor/main_window/panel_layout.hpp"
#include "main/editor/main_window/sections.hpp"
#include "main/export/export.hpp"
#include "main/editor/editor_panels.hpp"
#include "main/shell/app.hpp"
#include "main/shell/export_host.hpp"
#include "main/shell/progress_window.hpp"
#include "main/shell/project_ops.hpp"
#include "nodes/node_camera.hpp"
#include "nodes/node_render.hpp"
#include "qts/log.hpp"
#include "qui/layout.hpp"
#include "qui/shortcuts.hpp"

#include <array>

namespace pyrelith {

namespace {

graph::Node* node_by_id(const graph::Graph_Context& g, uint64_t id) {
    if (id == 0) return nullptr;
    for (graph::Node* n : g.nodes)
        if (n->id == id) return n;
    return nullptr;
}

// Every seed-like parameter with a randomization range gets a new value
// inside its range, all components at once.
void randomize_all(graph::Graph_Context& g) {
    for (graph::Node* n : g.nodes)
        for (const auto& [index, ranges] : n->parameter_randomization)
            graph::randomize_value_for_parameter_randomization(*n, index, -1);
}

}  // namespace

void fill_current_nodes(const Project& project, std::map<graph::Type_Id, graph::Node*>& current) {
    const graph::Graph_Context& g = *project.graph;
    graph::Node* camera = node_by_id(g, project.current_camera_id);
    if (!graph::node_is<nodes::Node_Camera>(camera)) camera = project.default_camera;
    current[graph::type_of<nodes::Node_Camera>()] = camera;
    graph::Node* render = node_by_id(g, project.current_render_node_id);
    if (!graph::node_is<nodes::Node_Render>(render)) {
        // The last of the enabled, switched-on Render nodes in graph order.
        render = nullptr;
        for (graph::Node* n : g.nodes)
            if (graph::node_is<nodes::Node_Render>(n) && !n->disabled && n->on) render = n;
    }
    current[graph::type_of<nodes::Node_Render>()] = render;
}

void carry_out_graph_action(qui::Context& ctx, App& app, const qui_graph_graph::Graph_Action& action) {
    using Kind = qui_graph_graph::Graph_Action_Kind;
    Project& project = *app.session.project;
    switch (action.kind) {
    case Kind::None: break;
    case Kind::Export: {
        // A series' exports are its own; ending it would put its graph, and
        // so other nodes than these, back.
        if (app.export_session.variations.running) {
            qts::log_warn("No export starts while a variation series runs");
            break;
        }
        if (app.export_session.state.running) {
            if (inside_step(app)) break;
            export_stop(app, "another export started");
        }
        export_init(app, action.nodes, false, app.preferences.export_warn_on_overwrite, ctx.current_time);
        break;
    }
    case Kind::Cancel_Export: cancel_export_and_series(app); break;
    case Kind::Import_File: {
        if (ctx.io.dropped_files.empty()) break;
        // The node takes the file outside the simulation step; it is looked
        // up again there, as anything may have happened to it meanwhile.
        run_outside_step(app, [id = action.node_id, path = ctx.io.dropped_files.back()](App& a) {
            if (!a.session.project || !a.session.project->graph) return;
            if (graph::Node* n = node_by_id(*a.session.project->graph, id)) ui_graph_import_file_to_node(a, *n, path);
        });
        break;
    }
    case Kind::Set_Current: {
        graph::Node* node = action.nodes.empty() ? nullptr : action.nodes.front();
        if (action.node_type == graph::type_of<nodes::Node_Render>()) {
            make_render_node_current(project, node ? node->id : 0);
        } else if (action.node_type == graph::type_of<nodes::Node_Camera>()) {
            graph::Node* fallback = project.default_camera;
            make_camera_current(project, node ? node->id : fallback ? fallback->id : 0);
        }
        break;
    }
    }
}

void ui_graph_section(qui::Context& ctx, App& app, bool with_tree) {
    const qui_panel_tree::Handle leaf = push_panel_tree_layout(ctx, app, with_tree, "graph");
    handle_toggle_fullscreen_under_mouse(ctx, app, Fullscreen_Panel::Graph);
    // The graph's search key opens this header's search box wherever the
    // mouse is.
    if (qui::performed_shortcut(ctx, "search-node-graph")) qui::perform_shortcut(ctx, "search-section");

    Graph_Section_State& section = app.editor.panels->graph_section;
    Preferences& prefs = app.preferences;
    const std::array<qui::Section_Button, 6> buttons = {{
        {prefs.show_graph_tree ? "graph_tree_active" : "graph_tree", "Toggle graph tree"},
        {"randomize", "Randomize all seed parameter values"},
        {"center_view", "Move view to center of nodes"},
        {"center_view_selection", "Move view to center of selected nodes"},
        {"default_zoom", "Reset zoom to default"},
        fullscreen_button(app, Fullscreen_Panel::Graph),
    }};
    constexpr std::string_view title = "Node Graph";
    const qui::Section_Press press = qui::begin_section_label(ctx, title, &section.search, buttons);
    Project* project = app.session.project.get();
    if (press.pressed) {
        switch (press.index) {
        case -1:
            if (leaf != 0) app.editor.panel_tree_state.dragged = leaf;
            break;
        case 0: qui::perform_shortcut(ctx, "toggle-node-graph-tree"); break;
        case 1:
            if (project && project->graph) randomize_all(*project->graph);
            break;
        case 2: qui::perform_shortcut(ctx, "center-graph"); break;
        case 3: qui::perform_shortcut(ctx, "center-graph-on-selection"); break;
        case 4: qui::perform_shortcut(ctx, "reset-graph-zoom"); break;
        case 5: toggle_section_fullscreen(app, Fullscreen_Panel::Graph); break;
        default: break;
        }
    }
    // The search box's id is derived, under the header's id, from where the
    // text lives; while it has the keyboard the editor runs its node search.
    qui::push_id_string(ctx, title);
    const bool search_active = ctx.active_id != 0 && ctx.active_id == qui::get_id_ptr(ctx, &section.search);
    qui::pop_id(ctx);

    if (project && project->graph) {
        qui_graph_graph::Graph_Options& options = section.options;
        fill_current_nodes(*project, section.current_nodes);
        options.current_nodes = &section.current_nodes;
        options.selected_node_ids = &app.editor.selected_node_ids;
        options.status_bar = &app.editor.status_bar;
        options.show_graph_tree = &prefs.show_graph_tree;
        options.graph_tree_split = &prefs.graph_tree_split;
        options.grid_type = &prefs.graph_grid_type;
        options.tour_anchors = &app.editor.tour_anchors;
        // A node's pop-out window is opened by title like every other window.
        options.pending_window = &prefs.open_window;
        options.minimap = {&prefs.show_minimap, &prefs.minimap_scale, &prefs.minimap_location};
        options.node_ui_registry = &app.services.node_ui_registry;
        options.action.kind = qui_graph_graph::Graph_Action_Kind::None;
        options.action.node_type = nullptr;
        options.action.nodes.clear();
        options.action.node_id = 0;
        options.graph_generation = project->graph_generation;
        options.fit_view = &app.editor.fit_graph_view;
        // A frame nested inside the simulation step (the smooth-UI yield): the
        // step walks the graph's nodes and links meanwhile, so a link drawn or
        // a node added now is made right after the step, on the graph as it
        // is then.
        // An export or a variation series holds nodes of the graph until it
        // ends: no node or link goes meanwhile (its progress window keeps the
        // input; this holds for what reaches the editor all the same).
        options.hold_structure = ctx.nested_frame || inside_step(app) || export_holds_graph(app);
        if (!options.defer_structure_edit)
            options.defer_structure_edit = [&app](qui_graph_graph::Structure_Edit edit) {
                queue_after_step(app, [edit = std::move(edit)](App& a) {
                    if (!a.session.project || !a.session.project->graph) return;
                    if (export_holds_graph(a)) {
                        qts::log_warn("The graph's nodes and links stay as they are while an export runs: cancel "
                                      "it to change them");
                        return;
                    }
                    edit(*a.session.project->graph);
                });
            };

        qui_graph_graph::graph(ctx, *project->graph, options, section.search, search_active);
        section.editor = qui_graph_graph::find_graph_editor_state(ctx);
        carry_out_graph_action(ctx, app, options.action);
    }
    qui::pop_layout(ctx);
}

}  // namespace pyrelith
