/*
 * Runs a series of exports as a state machine that the caller polls. variation_start takes a
 * snapshot of the graph and the ids of its export nodes; variation_update then moves on by one
 * variation when the host reports the exporter idle: it draws values, saves a copy if asked, looks
 * the nodes up and starts the export. Completion, a refused export and a cancel all end in
 * end_series, which hands the snapshot back to the host.
 */
#include "main/export/variation.hpp"

#include "graph/context.hpp"
#include "graph/modulation.hpp"
#include "main/project/project.hpp"
#include "qts/log.hpp"
#include "serialize/writer.hpp"

#include <fmt/format.h>

namespace pyrelith {

namespace {

// The series ends: the graph as it was before it, no overwrite confirmation.
void end_series(Variation_Exporter& v) {
    // Cleared before the host calls, so a callback that asks variation_user_graph already gets an
    // empty span.
    v.running = false;
    v.index = 0;
    if (v.host.graph_from_bytes && !v.graph_bytes.empty()) v.host.graph_from_bytes(v, v.graph_bytes);
    if (v.host.reset_overwrite_confirmation) v.host.reset_overwrite_confirmation(v);
}

void randomize_graph(graph::Graph_Context& graph) {
    for (graph::Node* n : graph.nodes) {
        // Each draw may not change the map, but the keys are copied so that it could.
        std::vector<int64_t> parameters;
        for (const auto& [parameter, ranges] : n->parameter_randomization) parameters.push_back(parameter);
        for (int64_t p : parameters) graph::randomize_value_for_parameter_randomization(*n, p, -1);
    }
}

}  // namespace

std::vector<graph::Node*> variation_nodes_to_export(const graph::Graph_Context& graph,
                                                    const Variation_Export_Config& config) {
    std::vector<graph::Node*> out;
    for (graph::Node* n : graph.nodes)
        if (n->info && n->info->exporter && !config.excluded_nodes.contains(n->id)) out.push_back(n);
    return out;
}

bool variation_start(Variation_Exporter& v) {
    graph::Graph_Context* graph = v.host.current_graph ? v.host.current_graph(v) : nullptr;
    if (!graph || !v.config) return false;
    std::optional<std::vector<uint8_t>> bytes = serialize::write_graph_context_to_bytes(*graph, false);
    if (!bytes || bytes->empty()) {
        qts::log_error("The variation series did not start: the graph could not be kept to restore it afterwards");
        return false;
    }
    v.graph_bytes = std::move(*bytes);
    // variation_update increments before it uses the index, so the first export is variation 0; a
    // total of three exports 0, 1 and 2 and ends at 3.
    v.index = -1;
    v.running = true;
    v.node_ids.clear();
    for (const graph::Node* n : variation_nodes_to_export(*graph, *v.config)) v.node_ids.push_back(n->id);
    // False can also mean that the host is still busy: the series then stays running and a later
    // update starts variation 0.
    return variation_update(v);
}

bool variation_update(Variation_Exporter& v) {
    if (!v.running || !v.host.export_idle || !v.host.export_idle(v)) return false;
    ++v.index;
    if (v.index >= v.config->total_variations) {
        end_series(v);
        return true;
    }
    graph::Graph_Context* graph = v.host.current_graph ? v.host.current_graph(v) : nullptr;
    // Variation 0 keeps the user's values unless randomize_first is set. Later draws go over the
    // values of the variation before, as the snapshot comes back only at the end.
    if (graph && (v.index != 0 || v.config->randomize_first)) randomize_graph(*graph);
    if (v.config->save_project_copies && v.host.save_project_copy)
        v.host.save_project_copy(v, fmt::format("{}/{}.{}", v.config->project_copy_directory,
                                                v.config->project_copy_filename, v.project_extension));
    // The nodes as they are in the graph now; one that is gone is left out.
    v.nodes.clear();
    if (graph)
        for (const uint64_t id : v.node_ids)
            for (graph::Node* n : graph->nodes)
                if (n->id == id) v.nodes.push_back(n);
    if (v.host.start_export && v.host.start_export(v, v.nodes)) return true;
    end_series(v);
    return false;
}

void variation_cancel(Variation_Exporter& v) {
    if (v.running) end_series(v);
}

std::span<const uint8_t> variation_user_graph(const Variation_Exporter& v) {
    // The snapshot stays in graph_bytes after the series, so the flag decides, not the buffer.
    if (!v.running) return {};
    return v.graph_bytes;
}

}  // namespace pyrelith
