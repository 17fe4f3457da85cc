#pragma once
// The node type registry: the one table through which the graph core knows
// node types. It maps each node struct type to its record and to the name
// project files store it under, maps that name back, holds the default
// procedures that fill a type's empty slots, the application's extra link
// rule and the node types that parameter pins accept.
//
// Filled once on the main thread during start-up, read-only afterwards.

#include "graph/node.hpp"

#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace graph {

// The answer of a link rule: whether the link may be made and, if not, why.
struct Link_Check {
    bool can_link = true;
    std::string reason;
};

using Pin_Compatibility_Checker = Link_Check (*)(const Output_Pin& output, const Input_Pin& input);

struct Node_Traits {
    std::unique_ptr<Node_Info> info;  // the registry's own copy of the record
    std::string name;  // the struct's name ("Node_Combine"), the node's type in project files
    // Make a value-initialised node struct of the type, and free one.
    Node* (*create)() = nullptr;
    void (*destroy)(Node* node) = nullptr;
};

// Holds the records of the types registered in it; nodes and graph contexts
// point into it, so it outlives them. Not copyable.
struct Registry {
    std::unordered_map<Type_Id, Node_Traits> node_traits;
    std::map<std::string, Type_Id, std::less<>> node_string_type_map;
    std::vector<Type_Id> registration_order;  // node types as they were registered
    Pin_Compatibility_Checker check_pin_compatibility = nullptr;  // empty = no extra rule
    Node_Vtable node_default_vtable;
    // Node types whose outputs may drive a numeric, boolean or enumeration
    // parameter pin; a colour pin; a colour-gradient pin.
    std::vector<Type_Id> compatible_types_modulator;
    std::vector<Type_Id> compatible_types_color;
    std::vector<Type_Id> compatible_types_color_gradient;
};

// Sets the default procedures and empties the tables. The node types, the
// three type lists and the application's link rule are added by the caller.
void registry_init(Registry& registry);

// Registers a node type: the registry keeps its own copy of the record,
// completes and checks it (a malformed record stops the program) and
// returns it. The check also asks a fresh node of the type (its defaults and
// its record's pins, before `init`) for the items of every tab: an item that
// does not begin with "#" must name a parameter. A type that is already registered is left as it is (and its
// record returned).
const Node_Info& registry_add_node(Registry& registry, const Node_Info& record, Type_Id type, Node* (*create)(),
                                   void (*destroy)(Node*));

namespace detail {
template <class T>
Node* create_node() {
    static_assert(std::is_base_of_v<Node, T>, "a node type derives from graph::Node");
    return new T{};
}
template <class T>
void destroy_node(Node* node) {
    delete static_cast<T*>(node);
}
}  // namespace detail

template <class T>
const Node_Info& registry_add_node(Registry& registry, const Node_Info& record) {
    return registry_add_node(registry, record, type_of<T>(), detail::create_node<T>, detail::destroy_node<T>);
}

// One line of a table of node types: the struct and its record's builder.
struct Node_Type {
    Type_Id type = nullptr;
    Node_Info (*build)() = nullptr;
    Node* (*create)() = nullptr;
    void (*destroy)(Node*) = nullptr;
};
template <class T>
Node_Type node_type(Node_Info (*build)()) {
    return {type_of<T>(), build, detail::create_node<T>, detail::destroy_node<T>};
}

// Registers the types of a table in table order, each with the record its
// builder returns.
void registry_add_node_types(Registry& registry, std::span<const Node_Type> types);

// Completes one record during registration: empty procedure slots, text
// parameters without overrides, every parameter path resolved.
void check_node_info(Node_Info& record);

// A parameter name that `check_registry_for_bad_parameter_names` lets pass
// on one node type.
struct Parameter_Name_Allowance {
    Type_Id type = nullptr;
    std::string_view name;
};

// Stops the program at the first registered parameter whose name contains
// "previous" (anywhere, dotted paths included) unless the list allows exactly
// that name on that type: such fields hold state derived from other fields,
// and storing them in project files has brought back stale state before.
void check_registry_for_bad_parameter_names(const Registry& registry,
                                            std::span<const Parameter_Name_Allowance> allowed);

// Forgets every registered type and the tables.
void registry_fini(Registry& registry);

// The description of parameter `index` (0 ..< parameter_count; not checked).
inline const Parameter_Info& get_parameter_info(const Node_Info& record, int64_t index) {
    return record.parameters[static_cast<size_t>(index)];
}
inline std::span<const Pin_Info> get_input_pin_info_bases(const Node_Info& record) { return record.inputs; }
inline std::span<const Pin_Info> get_output_pin_info_bases(const Node_Info& record) { return record.outputs; }

// The registered types that have at least one pin that could be linked to
// the given pin, each once, sorted by their records' labels.
std::vector<Type_Id> get_pins_compatible_types(const Registry& registry, Any_Pin_Ptr pin);

// The registration of a node's type.
const Node_Traits* find_node_traits(const Registry& registry, Type_Id type);

}  // namespace graph
