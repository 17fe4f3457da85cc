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
#include <cstdint>
#include <functional>
#include <utility>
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

// A walk's storage, kept per thread between walks: the viewport's notice and
// the simulation's set-up walk every frame, and allocate nothing once a
// graph of their size has been seen.
struct Depth_Storage {
    // The depths known in this walk, by node address (open addressing; a
    // null node marks a free slot), and the slots taken, to free them.
    std::vector<std::pair<const Node*, int64_t>> known;
    std::vector<size_t> taken;
    // The nodes linked to the inputs being combined and their depths, side
    // by side, a nested input's above its outer one's.
    std::vector<const Node*> seen;
    std::vector<int64_t> depths;
};

class Depth_Walk {
public:
    explicit Depth_Walk(Depth_Storage& s) : s_(s) {
        for (size_t slot : s_.taken) s_.known[slot] = {nullptr, 0};
        s_.taken.clear();
        s_.seen.clear();
        s_.depths.clear();
    }

    int64_t depth(const Node* node) {
        if (!node || node->disabled || !node->on) return 0;
        // A shape shared by several branches is evaluated once.
        if (const int64_t* d = find(node)) return *d;
        const int64_t d = compute(*node);
        remember(node, d);
        return d;
    }

private:
    static size_t hash(const Node* node) {
        return size_t((reinterpret_cast<uintptr_t>(node) >> 4) * uint64_t(0x9E3779B97F4A7C15ull) >> 17);
    }
    const int64_t* find(const Node* node) const {
        if (s_.known.empty()) return nullptr;
        const size_t mask = s_.known.size() - 1;
        for (size_t i = hash(node) & mask;; i = (i + 1) & mask) {
            if (s_.known[i].first == node) return &s_.known[i].second;
            if (!s_.known[i].first) return nullptr;
        }
    }
    void remember(const Node* node, int64_t d) {
        // At most half full, so a probe always ends at a free slot.
        if (2 * (s_.taken.size() + 1) > s_.known.size()) grow();
        const size_t mask = s_.known.size() - 1;
        size_t i = hash(node) & mask;
        while (s_.known[i].first && s_.known[i].first != node) i = (i + 1) & mask;
        if (!s_.known[i].first) s_.taken.push_back(i);
        s_.known[i] = {node, d};
    }
    void grow() {
        std::vector<std::pair<const Node*, int64_t>> old;
        old.reserve(s_.taken.size());
        for (size_t slot : s_.taken) old.push_back(s_.known[slot]);
        s_.known.assign(std::max<size_t>(64, 2 * s_.known.size()), {nullptr, 0});
        s_.taken.clear();
        for (const auto& [node, d] : old) remember(node, d);
    }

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
        // This input's entries are those from `first` on; a nested input's
        // come and go above them while one of them is walked.
        const size_t first = s_.seen.size();
        for_each_effective_link(*pin, [&](Pin* linked) {
            // A node linked several times is walked once, taking all its
            // links: an Import with several meshes on this input stacks
            // mesh, mesh, union, which needs two entries.
            const auto from = s_.seen.begin() + std::ptrdiff_t(first);
            if (const auto it = std::find(from, s_.seen.end(), linked->parent); it != s_.seen.end()) {
                int64_t& d = s_.depths[first + size_t(it - from)];
                if (d > 0 && node_is<Node_Import>(linked->parent)) d = std::max<int64_t>(d, 2);
                return;
            }
            // Both lists take the entry before the walk below adds its own.
            const size_t at = s_.seen.size();
            s_.seen.push_back(linked->parent);
            s_.depths.push_back(0);
            const int64_t d = depth(linked->parent);
            s_.depths[at] = d;
        });
        const auto begin = s_.depths.begin() + std::ptrdiff_t(first);
        const auto end = std::remove_if(begin, s_.depths.end(), [](int64_t d) { return d <= 0; });
        std::sort(begin, end, std::greater<>());
        const size_t n = size_t(end - begin);
        const int64_t result = n == 0 ? 0 : n == 1 ? *begin : std::max(begin[0], begin[1] + 1);
        s_.seen.resize(first);
        s_.depths.resize(first);
        return result;
    }

    Depth_Storage& s_;
};

}  // namespace

bool shape_stack_depth_supported(const Node& node) { return depth_kind(node).rule != Depth_Rule::Unsupported; }

bool is_shape_consumer(const Node& node) {
    return node_is<Node_Emitter>(&node) || node_is<Node_Collider>(&node) || node_is<Node_Volume>(&node);
}

int64_t get_shape_node_stack_depth(const Node* node) {
    thread_local Depth_Storage storage;
    return Depth_Walk(storage).depth(node);
}

}  // namespace nodes
