#include "main/editor/graph_editor/graph_section.hpp"

#include "main/editor/main_window/file_import.hpp"
#include "main/export/export.hpp"
#include "main/shell/app.hpp"
#include "main/shell/export_host.hpp"
#include "main/shell/project_ops.hpp"
#include "nodes/node_camera.hpp"
#include "nodes/node_render.hpp"
#include "qui/layout.hpp"

namespace pyrelith {

namespace {

graph::Node* node_by_id(const graph::Graph_Context& g, uint64_t id) {
    if (id == 0) return nullptr;
    for (graph::Node* n : g.nodes)
        if (n->id == id) return n;
    return nullptr;
}

// The camera and the Render node the viewport and the export use now.
void fill_current_nodes(const Project& project, std::map<graph::Type_Id, graph::Node*>& current) {
    const graph::Graph_Context& g = *project.graph;
    graph::Node* camera = node_by_id(g, project.current_camera_id);
    if (!graph::node_is<nodes::Node_Camera>(camera)) camera = project.default_camera;
    current[graph::type_of<nodes::Node_Camera>()] = camera;
    graph::Node* render = node_by_id(g, project.current_render_node_id);
    if (!graph::node_is<nodes::Node_Render>(render)) {
        render = nullptr;
        for (graph::Node* n : g.nodes)
            if (graph::node_is<nodes::Node_Render>(n) && !n->disabled && n->on) render = n;
    }
    current[graph::type_of<nodes::Node_Render>()] = render;
}

void carry_out(qui::Context& ctx, App& app, const qui_graph_graph::Graph_Action& action) {
    using Kind = qui_graph_graph::Graph_Action_Kind;
    Project& project = *app.session.project;
    switch (action.kind) {
    case Kind::None: break;
    case Kind::Export: {
        if (app.export_session.state.running) export_cancel(export_session(app));
        export_init(app, action.nodes, false, app.preferences.export_warn_on_overwrite, ctx.current_time);
        break;
    }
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
    case Kind::Make_Current: {
        graph::Node* node = action.nodes.empty() ? nullptr : action.nodes.front();
        if (action.type == graph::type_of<nodes::Node_Render>()) {
            project.current_render_node_id = node ? node->id : 0;
        } else if (action.type == graph::type_of<nodes::Node_Camera>()) {
            project.camera_transition.active = false;
            graph::Node* fallback = project.default_camera;
            project.current_camera_id = node ? node->id : fallback ? fallback->id : 0;
        }
        break;
    }
    }
}

}  // namespace

void ui_graph_editor(qui::Context& ctx, App& app, qui::Rect body) {
    if (!app.session.project || !app.session.project->graph) return;
    Project& project = *app.session.project;
    Graph_Section_State& section = app.editor.graph_section;
    qui_graph_graph::Graph_Options& options = section.options;
    fill_current_nodes(project, section.current_nodes);
    options.current_nodes = &section.current_nodes;
    options.selected_node_ids = &app.editor.selected_node_ids;
    options.status_bar = &app.editor.status_bar;
    options.show_graph_tree = &app.preferences.show_graph_tree;
    options.graph_tree_split = &app.preferences.graph_tree_split;
    options.grid_type = &app.preferences.graph_grid_type;
    options.onboarding_anchors = &app.editor.tour_anchors;
    options.window_request = &section.window_request;
    options.minimap = {&app.preferences.show_minimap, &app.preferences.minimap_scale, &app.preferences.minimap_location};
    options.node_ui_registry = &app.services.node_ui_registry;
    options.action.kind = qui_graph_graph::Graph_Action_Kind::None;
    options.action.type = nullptr;
    options.action.nodes.clear();
    options.action.node_id = 0;
    options.graph_generation = project.graph_generation;
    // A frame nested inside the simulation step (the smooth-UI yield): the
    // step walks the graph's nodes and links meanwhile.
    options.hold_structure = ctx.nested_frame || inside_step(app);

    qui::push_layout(ctx, body);
    qui_graph_graph::graph(ctx, *project.graph, options, section.search, section.search_active);
    qui::pop_layout(ctx);
    section.editor = qui_graph_graph::find_graph_editor_state(ctx);
    carry_out(ctx, app, options.action);
}

}  // namespace pyrelith
