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
    Node_Info* info = nullptr;
    std::string name;  // the struct's name ("Node_Combine"), the node's type in project files
    // Make a value-initialised node struct of the type, and free one.
    Node* (*create)() = nullptr;
    void (*destroy)(Node* node) = nullptr;
};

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

// Registers a node type with its record (which must outlive the registry):
// completes and checks the record (a malformed record stops the program).
// A type that is already registered is left as it is.
void registry_add_node(Registry& registry, Node_Info& record, Type_Id type, Node* (*create)(),
                       void (*destroy)(Node*));

template <class T>
void registry_add_node(Registry& registry, Node_Info& record) {
    static_assert(std::is_base_of_v<Node, T>, "a node type derives from graph::Node");
    registry_add_node(
        registry, record, type_of<T>(), []() -> Node* { return new T{}; },
        [](Node* node) { delete static_cast<T*>(node); });
}

// Completes one record during registration: empty procedure slots, text
// parameters without overrides, every parameter path resolved.
void check_node_info(Node_Info& record);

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
