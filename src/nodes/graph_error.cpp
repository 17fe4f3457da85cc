/*
 * Collects one message for each gap that keeps a graph from rendering. The overload that returns a
 * list passes an empty one to the overload that does the work. That one looks up the single
 * enabled node of each required type, tests the links between them, then the lights input, and
 * last goes through the nodes for shape trees that are too deep. The link tests accept null, so a
 * missing node also brings up the messages of the links it would carry.
 */
#include "nodes/graph_error.hpp"

#include "graph/links.hpp"
#include "qts/utf8.hpp"

#include <fmt/format.h>
#include "nodes/node_scene.hpp"
#include "nodes/node_shading.hpp"
#include "nodes/node_simulation.hpp"
#include "nodes/node_traversal.hpp"
#include "nodes/node_volume.hpp"

namespace nodes {

using namespace graph;

namespace {

// The only enabled node of the type, or null when there is none or several.
template <class T>
Node* single_enabled(std::span<Node* const> nodes) {
    Node* found = nullptr;
    for (Node* n : nodes) {
        if (!node_is<T>(n) || n->disabled || !n->on) continue;
        // A second enabled match ends the search with null, so two active nodes of a type are
        // reported like none.
        if (found) return nullptr;
        found = n;
    }
    return found;
}

bool connected(const Node* a, const Node* b) { return a && b && are_nodes_directly_connected(*a, *b); }

}  // namespace

std::vector<std::string> get_all_graph_errors(std::span<Node* const> nodes, bool instructive) {
    std::vector<std::string> errors;
    get_all_graph_errors(nodes, instructive, errors);
    return errors;
}

void get_all_graph_errors(std::span<Node* const> nodes, bool instructive, std::vector<std::string>& errors) {
    // The strings already in `errors` are written over, so a caller that
    // asks every frame keeps their storage.
    size_t count = 0;
    // Fills the next slot, or appends once the old strings run out. With three old messages and
    // two new ones, slots 0 and 1 are overwritten and the third stays until the resize at the end.
    auto put = [&](std::string_view text) {
        if (count < errors.size()) errors[count].assign(text);
        else errors.emplace_back(text);
        ++count;
    };
    auto report = [&](const char* short_form, const char* instructive_form) {
        put(instructive ? instructive_form : short_form);
    };
    Node* sim = single_enabled<Node_Simulation>(nodes);
    Node* scene = single_enabled<Node_Scene>(nodes);
    Node* shading = single_enabled<Node_Shading>(nodes);
    // No message follows for a missing volume node, since the particles can link the simulation to
    // the scene without it.
    Node* volume = single_enabled<Node_Volume>(nodes);
    if (!sim) report("No \"Simulation\" node", "Create a \"Simulation\" node");
    if (!scene) report("No \"Scene\" node", "Create a \"Scene\" node");
    if (!shading) report("No \"Shading\" node", "Create a \"Shading\" node");
    // The simulation reaches the scene directly or through the Volume
    // Processing node.
    const bool through_volume = connected(volume, scene) && connected(sim, volume);
    if (!through_volume && !connected(sim, scene))
        report("No \"Volume\" no \"Particles\" connected to \"Scene\"",
               "Connect either \"Volume\" or \"Particles\" pins of the \"Scene\" node");
    if (!connected(scene, shading))
        report("\"Scene\" node not connected to \"Shading\"", "Connect the \"Scene\" node to the \"Shading\" node");
    // A missing shading node has its own message above, so its lights input is tested only when
    // the node exists.
    if (shading) {
        const Input_Pin* lights = find_input_pin_by_label(*shading, "Lights");
        if (!lights || !resolve_first_input_pin_link(*lights))
            report("Connect a lighting node to the \"Shading\" node", "Connect a lighting node to the \"Shading\" node");
    }
    // A shape tree deeper than the simulator's programs hold would draw
    // nothing; say so instead.
    for (Node* n : nodes) {
        if (n->disabled || !n->on || !is_shape_consumer(*n)) continue;
        const int64_t depth = get_shape_node_stack_depth(n);
        if (depth <= max_shape_stack_depth) continue;
        // The user's own label names the node in the message; an empty one falls back to the label
        // of its type.
        const std::string name = qts::quoted(n->label.empty() ? n->info->label : n->label);
        put(instructive ? fmt::format("Simplify the shapes of {}: they stack {} deep, at most {} are supported",
                                      name, depth, max_shape_stack_depth)
                        : fmt::format("Shapes of {} stack {} deep (at most {})", name, depth,
                                      max_shape_stack_depth));
    }
    // Drops messages left over from a longer earlier call.
    errors.resize(count);
}

}  // namespace nodes
