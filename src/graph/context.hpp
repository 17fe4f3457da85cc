#pragma once
// The graph context: creating and deleting nodes, the per-type instance
// limit, comment groups and notes, which type imports a file, and the
// upstream and downstream searches for a node of a given type.
//
// Creating a node does not add it to a context and deleting one does not take
// it out: callers add a new node with `add_node_without_selecting` and take a
// node out of `Graph_Context::nodes` before deleting it. Main thread only.

#include "graph/links.hpp"
#include "graph/node.hpp"
#include "graph/registry.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace graph {

// A node of a registered type with a random id (`random_node_id`),
// switched on, every parameter at its default and the pins of its record;
// then its `init`, the default presets of the curves that `init` added, and
// its `update`. An unregistered type stops the program.
Node* new_node(const Registry& registry, Type_Id type);
template <class T>
T* new_node(const Registry& registry) {
    return static_cast<T*>(new_node(registry, type_of<T>()));
}

// For the project reader: a node made like `new_node` (defaults, pins,
// `init`, curve presets) but with the stored id and without the `update`
// call, which the reader makes once the stored values are in place.
Node* new_node_for_restore(const Registry& registry, Type_Id type, uint64_t id);

// 8 bytes of the kernel's random source (getrandom, the pool behind
// "/dev/urandom") as a little-endian number, drawn ahead in batches per
// thread; when the kernel gives none, a number mixed from the clocks and a
// counter.
uint64_t random_node_id();

// Appends the node to the context and gives it the next z index, so that the
// newest node is drawn on top.
void add_node_without_selecting(Graph_Context& context, Node* node);

// Frees the node and everything it owns: its `delete` runs first, then every
// link to another node is removed from both ends, then its automation, pins,
// maps and curves go.
void delete_node(Node* node);

// With `delete_contents`, deletes every node, group and note of the context;
// without it, only forgets them (their new owner, such as the context pasted
// items were moved to, keeps them alive). The context is empty afterwards.
void delete_context(Graph_Context& context, bool delete_contents = true);

// Whether one more node of the type may be added: (false, "There can only be
// a maximum of 1 Simulation node") once the type's `max_instances` nodes are
// in the context, disabled and switched-off ones included.
struct Add_Node_Check {
    bool ok = true;
    std::string reason;
};
Add_Node_Check can_add_node_type_reason(const Graph_Context& context, Type_Id type);

// A group of size 400 x 200 named "Comment N", N = the number of groups
// before it plus one; appended to the context.
Group* add_group(Graph_Context& context);
// A group with the given comment (the project reader's).
Group* add_group_with_comment(Graph_Context& context, std::string_view comment);
// Takes the item out of the context, keeping the others' order, and frees
// it. The item must be in the context.
void remove_group(Graph_Context& context, Group* group);
void remove_note(Graph_Context& context, Note* note);

// Whether the type imports files with this name: the part after the last
// "." lower-cased is one of the record's `import_file_ext`.
bool can_import_file(const Node_Info_Base& record, std::string_view file_name);

// Depth-first search for a node of the type, starting with the node itself,
// upstream through input pins or downstream through output pins (effective
// links, pin order then link order). A disabled or switched-off node is
// neither returned nor passed through.
Node* find_first_node_recursive(Node* node, Type_Id type, Direction direction);
template <class T>
T* find_first_node_recursive(Node* node, Direction direction = Direction::Upstream) {
    return static_cast<T*>(find_first_node_recursive(node, type_of<T>(), direction));
}

// Whether `node` is of `type`, enabled and switched on.
inline bool is_live_node_of_type(const Node* node, Type_Id type) {
    return !node->disabled && node->on && node->info && node->info->type == type;
}
// Every enabled, switched-on node of the type, in context order.
std::vector<Node*> get_nodes_of_type(const Graph_Context& context, Type_Id type);
// The same into `out` (emptied first), whose storage a caller asking every
// frame keeps.
template <class T>
void get_nodes_of_type(const Graph_Context& context, std::vector<T*>& out) {
    out.clear();
    for (Node* node : context.nodes)
        if (is_live_node_of_type(node, type_of<T>())) out.push_back(static_cast<T*>(node));
}
template <class T>
std::vector<T*> get_nodes_of_type(const Graph_Context& context) {
    std::vector<T*> result;
    get_nodes_of_type(context, result);
    return result;
}

// Sorts by ascending z index (stable), the order in which the editor draws.
void sort_nodes_by_z_index(std::span<Node*> nodes);

namespace detail {
// A node of the type with its record's pins and every parameter at its
// default; none of the type's procedures has run. Freed with the traits'
// `destroy`.
Node* make_bare_node(const Node_Traits& traits);
}  // namespace detail

}  // namespace graph
