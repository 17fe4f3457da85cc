// The project step: once per frame the timeline moves and the graph is
// evaluated at the new position.

#include "main/project/project.hpp"

#include "graph/modulation.hpp"
#include "nodes/node_simulation.hpp"
#include "quorvax_profiler/profiler.hpp"

#include <cmath>

namespace pyrelith {

namespace {

// Steps per second of the one enabled Simulation node; 60 when there is none
// or more than one.
double simulation_rate(const graph::Graph_Context& graph) {
    const nodes::Node_Simulation* found = nullptr;
    int count = 0;
    for (graph::Node* n : graph.nodes) {
        if (n->disabled || !n->on) continue;
        if (auto* s = graph::node_cast<nodes::Node_Simulation>(n)) {
            found = s;
            ++count;
        }
    }
    return count == 1 ? found->timestep : 60.0;
}

}  // namespace

void step_project(Project& project, bool sync_timeline_to_sim, double simulation_time) {
    BEGIN_BLOCK("Step Project");
    if (project.playing) {
        if (sync_timeline_to_sim) {
            project.play_position = simulation_time;
        } else if (simulation_time != project.last_simulation_time) {
            const double rate = project.graph ? simulation_rate(*project.graph) : 60.0;
            project.play_position += rate > 1 ? 1 / rate : 1.0;
            project.last_simulation_time = simulation_time;
        }
        const double start = project.settings.loop_region[0];
        const double end = project.settings.loop_region[1];
        if (project.settings.loop && project.play_position >= end) {
            // The wrap length is never shorter than one second.
            const double length = std::max(end - start, 1.0);
            const double x = project.play_position - start;
            double r = std::fabs(x) - std::round(std::fabs(x) / length) * length;
            if (r < 0) r += length;
            project.play_position = start + std::copysign(r, x);
        }
    }
    if (project.graph) graph::update_graph(*project.graph, project.play_position);
}

nodes::Node_Simulation* single_enabled_simulation(const graph::Graph_Context& graph) {
    nodes::Node_Simulation* found = nullptr;
    for (graph::Node* n : graph.nodes) {
        if (!n || n->disabled || !n->on) continue;
        if (auto* s = graph::node_cast<nodes::Node_Simulation>(n)) {
            if (found) return nullptr;
            found = s;
        }
    }
    return found;
}

}  // namespace pyrelith
