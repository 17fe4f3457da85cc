#pragma once
// Pins and links.
//
// A link runs from an output pin of one node to an input pin of another and
// is recorded on both ends. A pin may name a `passthrough` pin; it then
// stands for whatever that pin is linked to, and every query that follows
// links ("effective" links) resolves linked pins this way. The raw lists are
// what is stored and saved.
//
// A parameter can be exposed as an input pin (a parameter pin) so that
// signal nodes drive it; parameter pins follow the type's own input pins in
// `Node::inputs`, in ascending parameter index.
//
// Links are refused when they would close a cycle, but a graph loaded from a
// file may still hold cycles and self-links: every walk here carries a
// visited guard, so no graph makes it recurse without bound. Main thread
// only.

#include "graph/node.hpp"
#include "graph/registry.hpp"

#include <memory>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

namespace graph {

enum class Direction : int64_t { Upstream = 1, Downstream = 2 };

// ---------------------------------------------------------------- resolution

// The pin a linked pin stands for: the pin itself when it has no
// passthrough; otherwise the first resolvable pin among its passthrough
// pin's links (in link order, recursively), else the pin itself when
// `allow_self` is set, else null. A passthrough chain that comes back to a
// pin already being resolved resolves to nothing along that way.
Pin* resolve_link(Pin* pin, bool allow_self);
// The effective pins of all of a pin's links, in link order, without nulls.
std::vector<Pin*> resolve_links(const Pin& pin);
// The same without building a list.
template <class F>
void for_each_effective_link(const Pin& pin, F&& visit) {
    for (size_t i = 0; i < pin.raw_links.size(); ++i)
        if (Pin* r = resolve_link(pin.raw_links[i], false)) visit(r);
}
// The first effective pin of an input's links, or null.
Pin* resolve_first_input_pin_link(const Input_Pin& input);

// ---------------------------------------------------------------- links

// Whether output -> input may be linked, and if not, why ("Connection
// already exists", "Effective connection already exists", "Pins share the
// same parent", "Input can only have one connection", "Output can only have
// one connection", "Node is not compatible with input pin", "Output pin is
// not compatible with node", "Connection would result in a cycle", or the
// reason of the registry's `check_pin_compatibility`). `replacing` (a link
// the user draws) skips the effective-connection and single-link tests: the
// new link replaces the old one. Without `test_cycle` the cycle test is left
// to the caller (restoring many links at once, see `unlink_cycles`).
Link_Check can_link_pin_reason(const Registry& registry, const Output_Pin& output, const Input_Pin& input,
                               bool replacing, bool test_cycle = true);

// Makes the link without checking anything (nothing when either pin is
// null): a single-link pin first loses its links, and an input loses an
// older link that resolves to the same output.
void link_pin(Output_Pin* output, Input_Pin* input);

// Links the pins when `can_link_pin_reason` allows it and returns its answer;
// a refused link changes nothing. The project reader restores links this way
// (with `replacing` set), so a file cannot bring in a cycle or a self-link.
Link_Check try_link_pin(const Registry& registry, Output_Pin* output, Input_Pin* input, bool replacing,
                        bool test_cycle = true);

// Removes every link that closes a cycle among the nodes (self-links
// included), in one depth-first pass over their raw links: a link that leads
// back to a node still on the walk's path goes. Links to nodes outside the
// list are followed no further. Returns the number of links removed. Linear
// in nodes + links, so a graph restored without per-link cycle tests is
// made acyclic at once.
size_t unlink_cycles(std::span<Node* const> nodes);

// Removes the link from both ends: the first occurrence on each side is
// replaced by that list's last entry. The pins must be linked (otherwise the
// program stops).
void unlink_pin(Output_Pin* output, Input_Pin* input);

// Links the pin with every pin of the listed nodes that it may be linked to
// (not replacing), each right after its check, so a single-link input takes
// only the first compatible output.
void link_all_compatible_nodes(const Registry& registry, Any_Pin_Ptr pin, std::span<Node* const> nodes);

// ---------------------------------------------------------------- pins of a node

// The first input pin whose description's label equals the text, or null.
Input_Pin* find_input_pin_by_label(const Node& node, std::string_view label);

// Unlinks a pin from every peer (last link first) and frees it with its own
// description. The pin must not be in a node's lists any more.
void delete_pin(std::unique_ptr<Input_Pin> pin);
void delete_pin(std::unique_ptr<Output_Pin> pin);

// Takes the pin out of the node's inputs or outputs (keeping the others'
// order) and deletes it. The pin must belong to the node.
void remove_pin(Node& node, Pin* pin);

// Exposes a parameter as an input pin ("Parameter override"), whose
// compatible node types and single-link flag follow the parameter's type:
// colours take the registry's colour list, colour gradients its gradient
// list (one link), numbers, vectors, booleans and enumerations its modulator
// list, anything else any node type. Returns the pin.
Input_Pin* add_parameter_pin(Node& node, int64_t index);
// Removes the parameter's pin with its links. The parameter must have one.
void remove_parameter_pin(Node& node, int64_t index);

// ---------------------------------------------------------------- queries

// What a walk over connected nodes does with a node it meets.
enum class Walk { Skip, Enter, Stop };

namespace detail {
Node* walk_connected(Node* start, Direction direction, Walk (*enter)(Node*, void*), void* data);
}

// Walks from `start` (included) over the nodes reachable in one direction,
// depth first in pin and link order, following effective links. `enter(node)`
// decides for every node met whether the walk goes through it (Enter), passes
// it by (Skip), or ends there (Stop, which returns that node; otherwise the
// result is null). The caller guards against meeting a node twice. The path
// is kept on the heap, so chains of any length are fine.
template <class F>
Node* walk_connected(Node* start, Direction direction, F&& enter) {
    return detail::walk_connected(
        start, direction, [](Node* node, void* data) { return (*static_cast<std::remove_reference_t<F>*>(data))(node); },
        &enter);
}

// Appends the node and every node reachable from it in one direction, each
// once. Without `include_inactive` disabled and switched-off nodes are
// neither listed nor passed through.
void get_all_connected_graph_nodes_no_duplicate(Node* node, Direction direction, std::vector<Node*>& result,
                                                bool include_inactive);
// Whether some effective link of one of a's output or input pins belongs to b.
bool are_nodes_directly_connected(const Node& a, const Node& b);
// Whether the output is an effective link of an input pin of the node or of
// any node upstream of it.
bool is_pin_connected_to_node(const Output_Pin& output, const Node& node);

}  // namespace graph
