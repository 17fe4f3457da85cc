#pragma once
// What a scene graph still lacks before it can render a picture. Read-only
// over the graph; computed fresh on every call.

#include "graph/node.hpp"

#include <span>
#include <string>
#include <vector>

namespace nodes {

// The messages of the missing pieces, in a fixed order; empty when the graph
// is complete. `instructive` asks for the form that tells the user what to do
// ("Create a "Simulation" node") instead of what is missing ("No "Simulation"
// node"). A type counts as present only when exactly one of its nodes is
// enabled (not disabled and switched on). Last come the enabled emitters,
// colliders and volume nodes whose shape tree stacks deeper than the
// simulator can evaluate.
std::vector<std::string> get_all_graph_errors(std::span<graph::Node* const> nodes, bool instructive);
// The same into `errors`, whose strings are reused: a caller asking every
// frame allocates nothing once the list has reached its length.
void get_all_graph_errors(std::span<graph::Node* const> nodes, bool instructive, std::vector<std::string>& errors);

}  // namespace nodes
