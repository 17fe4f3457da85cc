#include "main/shell/file_import.hpp"

#include "graph/context.hpp"
#include "main/shell/app.hpp"
#include "main/shell/dialog.hpp"
#include "nodes/node_camera.hpp"
#include "nodes/node_import.hpp"
#include "pyrelith_simulator/gpu/context.hpp"
#include "pyrelith_simulator/models/models_gpu.hpp"
#include "pyrelith_simulator/render/backplate.hpp"
#include "qui/shortcuts.hpp"
#include "qui/sdl/step.hpp"
#include "qts/utf8.hpp"

#include <algorithm>
#include <limits>

namespace pyrelith {

graph::Node* ui_graph_import_file(App& app, std::string_view path) {
    if (!app.session.project) return nullptr;
    graph::Graph_Context& g = *app.session.project->graph;
    const graph::Registry& registry = *g.registry;
    const graph::Type_Id* type = nullptr;
    for (const graph::Type_Id& t : registry.registration_order) {
        const auto it = registry.node_traits.find(t);
        if (it != registry.node_traits.end() && it->second.info && graph::can_import_file(*it->second.info, path)) {
            type = &t;
            break;
        }
    }
    if (!type) {
        show_error_dialog(app, "Import Error", "No node type can import this file.", qts::printable_text(path));
        return nullptr;
    }
    if (const graph::Add_Node_Check check = graph::can_add_node_type_reason(g, *type); !check.ok) {
        show_error_dialog(app, "Import Error", check.reason, qts::printable_text(path));
        return nullptr;
    }
    graph::Node* node = graph::new_node(registry, *type);
    g.nodes.push_back(node);
    node->z_index = ++g.z_counter;
    g.last_added_id = node->id;
    g.active_node_id = node->id;
    app.editor.selected_node_ids.assign(1, node->id);

    // Below the lowest node at the graph's left edge (within 40 units), with
    // a gap estimated from that node's pin count; the new node counts too.
    double best_x = std::numeric_limits<double>::infinity();
    double best_y = -std::numeric_limits<double>::infinity();
    double height = 0;
    for (const graph::Node* n : g.nodes) {
        if (best_x > n->pos[0] - 40 && n->pos[1] > best_y) {
            best_x = n->pos[0];
            best_y = n->pos[1];
            height = double(std::max(n->inputs.size(), n->outputs.size()) + 1) * 22 + 24;
        }
    }
    node->pos = {best_x, best_y + height};
    if (app.gpu.window_ctx && app.gpu.window_ctx->ui) qui::perform_shortcut(*app.gpu.window_ctx->ui, "center-graph-on-selection");
    ui_graph_import_file_to_node(app, *node, path);
    return node;
}

void load_camera_node_backplate(App& app, nodes::Node_Camera& camera, std::string_view path) {
    // `path` may view the camera's own file name, which the assignment frees.
    std::string file(path);
    set_last_directory(app.preferences.last_directories, Last_Directory_Type::Backplate, file, app.services.files);
    camera.backplate_filename = std::move(file);
    camera.use_back_plate = true;
    camera.backplate_first_frame = graph::Integer{0};
    // The renderer loads the image again on its next pass, also for the same
    // path, and tries a file that failed before once more.
    if (app.gpu.simulator) {
        pyrelith_simulator::Backplate& b = app.gpu.simulator->sim_ctx.backplate;
        b.last_filepath.clear();
        b.failed_filepath.clear();
    }
}

void ui_graph_import_file_to_node(App& app, graph::Node& node, std::string_view path) {
    if (auto* camera = graph::node_cast<nodes::Node_Camera>(&node)) {
        load_camera_node_backplate(app, *camera, path);
    } else if (auto* import = graph::node_cast<nodes::Node_Import>(&node)) {
        import->filename = std::string(path);
        // The old asset goes now; the post-frame reloads load the new file
        // for a node without an asset.
        import->failed = false;
        import->asset = nullptr;
        if (app.session.project) {
            auto& assets = app.session.project->import_assets;
            if (const auto it = assets.find(import->id); it != assets.end()) {
                pyrelith_simulator::asset_unimport(static_cast<pyrelith_simulator::Asset*>(it->second));
                assets.erase(it);
            }
        }
    }
}

int64_t backplate_frame_count(App& app, std::string_view first_file) {
    return pyrelith_simulator::backplate_file_count(&app.services.files, first_file);
}

}  // namespace pyrelith
