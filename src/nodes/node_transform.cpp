/*
 * Estimates where an animated node was one simulation step ago by evaluating its animation one
 * step ahead and mirroring the change. The step length comes from the Simulation node downstream.
 * The node's fields are moved to the later time and then put back, so the order of evaluation and
 * `update` calls matters.
 */
#include "nodes/node_transform.hpp"

#include "graph/context.hpp"
#include "graph/links.hpp"
#include "graph/modulation.hpp"
#include "graph/registry.hpp"
#include "nodes/node_simulation.hpp"

#include <fmt/format.h>

#include <span>

namespace nodes {

using namespace graph;

double downstream_timestep(Node& node) {
    const auto* sim = find_first_node_recursive<Node_Simulation>(&node, Direction::Downstream);
    // Written as a negated comparison so that a NaN time step also yields 0.
    if (!sim || !(sim->timestep > 0)) return 0;
    return sim->timestep;
}

void extrapolate_previous_transform(Node& node, double t, const Node_Transform& transform,
                                    Node_Transform& previous_transform, void (*update)(Node&)) {
    const double timestep = downstream_timestep(node);
    if (timestep <= 0) return;
    const double dt = 1 / timestep;
    auto animated = [&](const char* name) -> int64_t {
        const auto it = node.info->parameter_name_map.find(name);
        if (it == node.info->parameter_name_map.end()) return -1;
        const int64_t index = it->second;
        const bool driven = node.parameter_automation.contains(index) || node.parameter_pins.contains(index);
        return driven ? index : -1;
    };
    const int64_t position_index = animated("position");
    const int64_t rotation_index = animated("rotation");
    if (position_index < 0 && rotation_index < 0) return;

    // `transform` must already hold the values at t. It is copied because the reference is read
    // again after `update` for the values one step ahead.
    const Node_Transform now = transform;
    for (int64_t index : {position_index, rotation_index})
        if (index >= 0) update_parameter_automation_and_modulation(node, index, t + dt);
    update(node);
    const Node_Transform ahead = transform;
    auto extrapolate = [](const std::array<double, 3>& a, const std::array<double, 3>& b) {
        return std::array<double, 3>{2 * a[0] - b[0], 2 * a[1] - b[1], 2 * a[2] - b[2]};
    };
    if (position_index >= 0) {
        // With x at 5 now and 5.1 ahead, the previous x is 2 * 5 - 5.1 = 4.9.
        previous_transform.position = extrapolate(now.position, ahead.position);
        update_parameter_automation_and_modulation(node, position_index, t);
    }
    if (rotation_index >= 0) {
        previous_transform.rotation = extrapolate(now.rotation, ahead.rotation);
        update_parameter_automation_and_modulation(node, rotation_index, t);
    }
    update(node);
}

}  // namespace nodes
