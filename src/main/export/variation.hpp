#pragma once
// The variation exporter: a series of exports of the same scene, each after
// drawing new values for every parameter that has a randomisation range,
// optionally saving a project copy per variation. The graph is restored from
// a snapshot taken at the start when the series ends or an export cannot
// start.
//
// It reaches the application only through six host procedures the shell
// installs at start-up (shell/variation_host.cpp), so the series logic runs
// and is tested without a window or a GPU.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace graph {
struct Graph_Context;
struct Node;
}  // namespace graph

namespace pyrelith {

struct Variation_Export_Config;
struct Variation_Exporter;

struct Variation_Host {
    bool (*start_export)(Variation_Exporter& v, std::span<graph::Node* const> nodes) = nullptr;
    bool (*export_idle)(Variation_Exporter& v) = nullptr;
    graph::Graph_Context* (*current_graph)(Variation_Exporter& v) = nullptr;
    void (*graph_from_bytes)(Variation_Exporter& v, std::span<const uint8_t> bytes) = nullptr;
    bool (*save_project_copy)(Variation_Exporter& v, std::string_view path) = nullptr;
    void (*reset_overwrite_confirmation)(Variation_Exporter& v) = nullptr;
};

struct Variation_Exporter {
    Variation_Export_Config* config = nullptr;
    bool running = false;
    int64_t index = 0;  // the current variation from 0; -1 right after the start
    std::vector<uint8_t> graph_bytes;  // the graph as it was when the series started
    // The export nodes of the series by id, found again in the current graph
    // before each export: the graph the series started on may have been
    // replaced since (its own restore, an undo), freeing its nodes.
    std::vector<uint64_t> node_ids;
    std::vector<graph::Node*> nodes;  // of the export starting now, found by `node_ids`
    std::string project_extension;     // of project copies
    Variation_Host host;
    void* host_data = nullptr;  // the application, for the host procedures
};

// The graph's nodes of exporter types, in graph order, without the excluded ones.
std::vector<graph::Node*> variation_nodes_to_export(const graph::Graph_Context& graph,
                                                    const Variation_Export_Config& config);
// Begins a series; returns what its first update returns. A graph that
// cannot be snapshot starts none: nothing could put it back.
bool variation_start(Variation_Exporter& v);
// Once per frame: when the previous export has ended, the next variation's
// export starts, or the series ends. True when an export started or the
// series ended in this call.
bool variation_update(Variation_Exporter& v);
// Ends the series at once and restores the graph (the progress window's Cancel).
void variation_cancel(Variation_Exporter& v);
// The user's graph while a series runs (its snapshot, a graph image): the
// live graph then holds the values drawn for the current variation, which
// are no edit of the user's and belong in no write of the project but the
// series' own copies. Empty when no series runs.
std::span<const uint8_t> variation_user_graph(const Variation_Exporter& v);

}  // namespace pyrelith
