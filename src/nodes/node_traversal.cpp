#include "nodes/node_traversal.hpp"

#include "graph/links.hpp"
#include "graph/registry.hpp"
#include "nodes/node_emitter.hpp"
#include "nodes/node_forces.hpp"
#include "nodes/node_import.hpp"
#include "nodes/node_particles_emitter.hpp"
#include "nodes/node_shape_burst.hpp"
#include "nodes/node_shape_particles.hpp"
#include "nodes/node_shapes.hpp"
#include "nodes/node_volume.hpp"
#include "qse/fatal.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <unordered_map>
#include <vector>

namespace nodes {

using namespace graph;

std::pair<double, double> export_frame_range(double first, double num, double stride) {
    const double f = std::round(first), n = std::round(num), s = std::round(stride);
    return {f, std::round(n * s + f - 1)};
}

std::pair<double, double> export_any_get_frame_range(const Node&) {
    // No export node type is registered yet; their ranges join here.
    return {0, 0};
}

bool node_simulation_has_particle_emitters(const Node& simulation) {
    const Input_Pin* emitters = find_input_pin_by_label(simulation, "Emitters");
    if (!emitters || !simulation.info || !simulation.info->registry) return false;
    // Looked up by name: the particles emitter registers as its own type.
    const auto& names = simulation.info->registry->node_string_type_map;
    const auto it = names.find("Node_Particles_Emitter");
    if (it == names.end()) return false;
    bool found = false;
    for_each_effective_link(*emitters, [&](Pin* pin) {
        if (pin->parent && pin->parent->info && pin->parent->info->type == it->second) found = true;
    });
    return found;
}

namespace {

// How a node type's depth is found.
enum class Depth_Rule { Unsupported, Source, Modifier, Blend, Combined };

struct Depth_Kind {
    Depth_Rule rule = Depth_Rule::Unsupported;
    bool active = false;  // the node's activity switch
};

Depth_Kind depth_kind(const Node& node) {
    if (auto* n = node_cast<Node_Shape_Primitive>(&node)) return {Depth_Rule::Source, n->shape_active};
    if (auto* n = node_cast<Node_Shape_Noise>(&node)) return {Depth_Rule::Source, n->shape_active};
    if (auto* n = node_cast<Node_Shape_Modifier>(&node)) return {Depth_Rule::Modifier, n->shape_active};
    if (auto* n = node_cast<Node_Shape_Blend>(&node)) return {Depth_Rule::Blend, n->shape_active};
    if (auto* n = node_cast<Node_Shape_Transform>(&node)) return {Depth_Rule::Combined, n->shape_active};
    if (auto* n = node_cast<Node_Emitter>(&node)) return {Depth_Rule::Combined, n->active};
    if (auto* n = node_cast<Node_Collider>(&node)) return {Depth_Rule::Combined, n->collider_active};
    if (node_is<Node_Volume>(&node)) return {Depth_Rule::Combined, true};
    if (auto* n = node_cast<Node_Shape_Burst>(&node)) return {Depth_Rule::Source, n->shape_active};
    if (auto* n = node_cast<Node_Shape_Particles>(&node)) return {Depth_Rule::Source, n->shape_active};
    if (node_is<Node_Import>(&node)) return {Depth_Rule::Source, true};
    if (auto* n = node_cast<Node_Particles_Emitter>(&node))
        return {Depth_Rule::Combined, n->part_emitter_active || n->part_emitter_burst};
    // A force's own switch is checked where its record is built; its mask
    // shapes count whenever it is on.
    if (node_is<Node_Force_Point>(&node) || node_is<Node_Force_Line>(&node) || node_is<Node_Force_Toroidal>(&node) ||
        node_is<Node_Force_Noise>(&node) || node_is<Node_Force_Vector_Field>(&node))
        return {Depth_Rule::Combined, true};
    return {};
}

// The node's shape input: the first "Shapes" input, else the first "Mask
// Shapes" one.
const Input_Pin* shape_input(const Node& node) {
    if (const Input_Pin* pin = find_input_pin_by_label(node, "Shapes")) return pin;
    return find_input_pin_by_label(node, "Mask Shapes");
}

class Depth_Walk {
public:
    int64_t depth(const Node* node) {
        if (!node || node->disabled || !node->on) return 0;
        // A shape shared by several branches is evaluated once.
        if (const auto it = known_.find(node); it != known_.end()) return it->second;
        const int64_t d = compute(*node);
        known_[node] = d;
        return d;
    }

private:
    int64_t compute(const Node& node) {
        const Depth_Kind kind = depth_kind(node);
        if (kind.rule == Depth_Rule::Unsupported) qse::fatal("Not yet supported or implemented");
        if (!kind.active) return 0;
        switch (kind.rule) {
        case Depth_Rule::Source: return 1;
        case Depth_Rule::Modifier: return depth(first_linked(node, "Shape"));
        case Depth_Rule::Blend: {
            const Node* a = first_linked(node, "Shape A");
            const Node* b = first_linked(node, "Shape B");
            if (!a || !b) return 0;
            return std::max(depth(a), depth(b) + 1);
        }
        case Depth_Rule::Combined: return combined(shape_input(node));
        case Depth_Rule::Unsupported: break;
        }
        return 0;
    }

    static const Node* first_linked(const Node& node, std::string_view label) {
        const Input_Pin* pin = find_input_pin_by_label(node, label);
        const Pin* linked = pin ? resolve_first_input_pin_link(*pin) : nullptr;
        return linked ? linked->parent : nullptr;
    }

    int64_t combined(const Input_Pin* pin) {
        if (!pin) return 0;
        std::vector<int64_t> depths;
        std::vector<const Node*> seen;
        for_each_effective_link(*pin, [&](Pin* linked) {
            // A node linked several times is walked once, taking all its
            // links: an Import with several meshes on this input stacks
            // mesh, mesh, union, which needs two entries.
            if (const auto it = std::find(seen.begin(), seen.end(), linked->parent); it != seen.end()) {
                int64_t& d = depths[static_cast<size_t>(it - seen.begin())];
                if (d > 0 && node_is<Node_Import>(linked->parent)) d = std::max<int64_t>(d, 2);
                return;
            }
            seen.push_back(linked->parent);
            depths.push_back(depth(linked->parent));
        });
        std::erase_if(depths, [](int64_t d) { return d <= 0; });
        if (depths.empty()) return 0;
        std::sort(depths.begin(), depths.end(), std::greater<>());
        if (depths.size() == 1) return depths[0];
        return std::max(depths[0], depths[1] + 1);
    }

    std::unordered_map<const Node*, int64_t> known_;
};

}  // namespace

bool shape_stack_depth_supported(const Node& node) { return depth_kind(node).rule != Depth_Rule::Unsupported; }

bool is_shape_consumer(const Node& node) {
    return node_is<Node_Emitter>(&node) || node_is<Node_Collider>(&node) || node_is<Node_Volume>(&node);
}

int64_t get_shape_node_stack_depth(const Node* node) { return Depth_Walk().depth(node); }

}  // namespace nodes
