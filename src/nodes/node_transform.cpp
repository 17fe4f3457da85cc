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

void sync_control_pin(Node& node, bool parent_control, Input_Pin*& control_pin) {
    if (parent_control && !control_pin) {
        // The Import node type registers after the movable types; its id is
        // looked up by name so that this file does not depend on it.
        std::vector<Type_Id> accepted;
        if (node.info && node.info->registry) {
            const auto& names = node.info->registry->node_string_type_map;
            if (const auto it = names.find("Node_Import"); it != names.end()) accepted.push_back(it->second);
        }
        auto pin = std::make_unique<Input_Pin>();
        pin->parent = &node;
        pin->owned_info =
            new_pin_info("Import control", "The connected node will control this node's transform.", accepted, true);
        pin->info = pin->owned_info.get();
        control_pin = pin.get();
        node.inputs.push_back(std::move(pin));
    } else if (!parent_control && control_pin) {
        remove_pin(node, control_pin);
        control_pin = nullptr;
    }
}

void append_transform_items(bool parent_control, const Node_Transform& transform, bool with_rotation,
                            Text_List& result) {
    result.push("parent_control");
    if (parent_control) {
        const auto& p = transform.position;
        result.push(fmt::format("#text Position: x: {:.3f} m, y: {:.3f} m, z: {:.3f} m", p[0], p[1], p[2]));
        if (with_rotation) {
            const auto& r = transform.rotation;
            result.push(fmt::format("#text Rotation: x: {:.3f} °, y: {:.3f} °, z: {:.3f} °", r[0], r[1], r[2]));
        }
        result.push("#position_inherit");
        result.push("#rotation_inherit");
        result.push("#scale_inherit");
        result.push("position_offset");
        if (with_rotation) result.push("rotation_offset");
    } else {
        result.push("position");
        if (with_rotation) result.push("rotation");
    }
}

double downstream_timestep(Node& node) {
    const auto* sim = find_first_node_recursive<Node_Simulation>(&node, Direction::Downstream);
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

    const Node_Transform now = transform;
    for (int64_t index : {position_index, rotation_index})
        if (index >= 0) update_parameter_automation_and_modulation(node, index, t + dt);
    update(node);
    const Node_Transform ahead = transform;
    auto extrapolate = [](const std::array<double, 3>& a, const std::array<double, 3>& b) {
        return std::array<double, 3>{2 * a[0] - b[0], 2 * a[1] - b[1], 2 * a[2] - b[2]};
    };
    if (position_index >= 0) {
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
