/*
 * Decides each frame what the parameter panel shows, from the selected ids and the graph's active
 * node id. The ids are first turned into node pointers, and that list settles whether all of them
 * are exporters and whether several share one type. A shared type leads to multi-edit; otherwise
 * the active node's view is drawn unless the empty state takes its place. The export button is
 * placed in the panel's corner when no active node was looked up or found, and is otherwise handed
 * to the node view.
 */
#include "main/editor/node_details/parameters_entry.hpp"

#include "graph/node.hpp"
#include "main/editor/node_details/multi_edit.hpp"
#include "main/editor/node_details/node_view.hpp"
#include "main/editor/node_details/tags/tag_handler.hpp"
#include "main/project/preferences.hpp"
#include "main/project/project.hpp"
#include "qui/layout.hpp"
#include "qui/shortcuts.hpp"
#include "qui/widgets/buttons.hpp"

#include <algorithm>
#include <cmath>

namespace pyrelith::node_details {

using qui::Unit;

void selected_nodes(const Parameters_Options& options, std::vector<graph::Node*>& out) {
    out.clear();
    // Without a graph or a selection list the output stays empty, which reads the same as nothing
    // selected.
    if (!options.graph || !options.selected_node_ids) return;
    for (uint64_t id : *options.selected_node_ids)
        if (graph::Node* node = find_node(*options.graph, id)) out.push_back(node);
}

void parameters(qui::Context& ctx, Parameters_Options* options, graph::Text_List* result) {
    const qui::Rect cell = qui::layout_peek(ctx);
    qui::layout_begin_column(ctx, Unit(), Unit());
    if (result) result->clear();
    if (!options || !options->graph) {
        qui::layout_end_column(ctx);
        return;
    }
    // Reused every frame (main thread only).
    static std::vector<graph::Node*> nodes;
    selected_nodes(*options, nodes);

    // all_of is true for an empty list, so the empty check keeps the button away when nothing is
    // selected.
    const bool exporters = !nodes.empty() && std::all_of(nodes.begin(), nodes.end(), [](const graph::Node* n) {
        return n->info && n->info->exporter;
    });
    const bool one = nodes.size() == 1;
    // At scale 1.5 the single-node width is lround(97.5) = 98 pixels; the lower bound keeps it at
    // 1 or more.
    const Title_Button export_button{one ? "Export" : "Export Selected", "export_all", "export-selected",
                                     std::max(1, int32_t(std::lround((one ? 65 : 114) * ctx.style.scale)))};
    const bool one_type = nodes.size() > 1 && std::all_of(nodes.begin(), nodes.end(), [&](const graph::Node* n) {
        return n->info == nodes.front()->info;
    });
    // A single node's view places the button on its title row, which
    // scrolls with the rows in a short panel; elsewhere it stays at the top.
    graph::Node* active = one_type ? nullptr : find_node(*options->graph, options->graph->active_node_id);
    if (exporters && !active) {
        const int32_t h = ctx.style.size(qui::Size_Id::Height);
        const int32_t pad_x = ctx.style.size(qui::Size_Id::Content_Padding_X);
        const int32_t pad_y = ctx.style.size(qui::Size_Id::Content_Padding_Y);
        // Right-aligned in the cell read on entry: with x 0, width 400, padding 10 and button
        // width 65 it starts at 325.
        qui::layout_push_next(ctx, {cell.x + cell.w - pad_x - export_button.width, cell.y + pad_y,
                                    export_button.width, h});
        if (qui::button(ctx, export_button.label, export_button.icon, qui::NO_TRUNCATE | qui::HAND_CURSOR) &
            qui::LEFT_CLICK)
            qui::perform_shortcut(ctx, export_button.command);
    }

    if (one_type)
        parameters_multiedit(ctx, options, nodes);
    else if (!no_active_node_header(ctx, options))
        parameters_node(ctx, options, active, result, exporters ? &export_button : nullptr);
    qui::layout_end_column(ctx);
}

}  // namespace pyrelith::node_details
