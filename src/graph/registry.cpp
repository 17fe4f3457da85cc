/*
 * Turns node type descriptions into completed records and answers lookups on them. After
 * registry_init installs the fallback procedures, registry_add_node copies each description, fills
 * empty procedure slots, checks paths and tab items, and enters the type in three tables that must
 * agree: records by type, types by stored name, and registration order. A malformed description
 * ends in a fatal stop, not an error value. Pin searches walk the registration order and test both
 * pins' type lists before the application's link rule. Nothing here removes a single type; records
 * go when the whole registry is reset.
 */
#include "graph/registry.hpp"

#include "graph/context.hpp"
#include "qse/fatal.hpp"

#include <algorithm>

namespace graph {

namespace {

// Stands in for several slots, so a type that leaves them empty still has something callable
// there.
void default_noop(Node*) {}
void default_update_from_time(Node*, double) {}
void default_read_data(Node*, qse::Reader&, const qse::Object&) {}
void default_write_data(Node*, qse::Writer&) {}
void default_metadata(Node*, Metadata_Handler*) {}

// Ignores the tab name, so a type with several tabs and no procedure of its own lists all its
// parameters under each one.
void default_get_parameters(Node* node, std::string_view, Text_List& result) {
    for (const Parameter_Info& p : node->info->parameters) result.push(p.name);
}

void default_get_tabs(Node* node, Text_List& result) {
    for (const std::string& tab : node->info->tabs) result.push(tab);
}

bool contains(const std::vector<Type_Id>& list, Type_Id t) {
    return std::find(list.begin(), list.end(), t) != list.end();
}

// Every item a tab lists that is no tag item ("#...") must name a parameter:
// a misspelt item would silently drop its row, and the graph update would
// take the parameter's pin away every frame. Asked of a fresh node holding
// the defaults.
void check_tab_items(const Node_Traits& traits) {
    const Node_Info& info = *traits.info;
    // Without both procedures no trial node can be made and freed, so the tab items go unchecked.
    if (!traits.create || !traits.destroy) return;
    Node* node = detail::make_bare_node(traits);
    Text_List tabs, items;
    for_each_tab_item(*node, tabs, items, [&](std::string_view tab, std::string_view item) {
        if (!item.starts_with('#') && !info.parameter_name_map.contains(item))
            qse::fatal("{}: tab \"{}\" lists \"{}\", which names no parameter", traits.name, tab, item);
        return false;
    });
    traits.destroy(node);
}

}  // namespace

void registry_init(Registry& registry) {
    // Discards everything set earlier, including the link rule and the three type lists, so
    // callers must fill those in after this call.
    registry = Registry{};
    Node_Vtable& v = registry.node_default_vtable;
    v.init = default_noop;
    v.delete_ = default_noop;
    v.update = default_noop;
    v.update_from_time = default_update_from_time;
    v.get_parameters = default_get_parameters;
    v.get_tabs = default_get_tabs;
    v.read_data = default_read_data;
    v.write_data = default_write_data;
    v.modulator_output = nullptr;  // a type without its own is not a modulator
    v.read_metadata = default_metadata;
    v.write_metadata = default_metadata;
}

const Node_Info& registry_add_node(Registry& registry, const Node_Info& source, Type_Id type, Node* (*create)(),
                                   void (*destroy)(Node*)) {
    // The first registration wins: for a known type the new description and both procedures are
    // ignored.
    if (auto it = registry.node_traits.find(type); it != registry.node_traits.end()) return *it->second.info;
    if (!type || !base_type(type) || base_type(type)->kind != Type_Kind::Struct)
        qse::fatal("node type {} is not a described struct", type ? type->name : "?");

    auto owned = std::make_unique<Node_Info>(source);
    Node_Info& record = *owned;

    // Derived from the list itself, so a count already in the source is overwritten and loops up
    // to it stay in range.
    record.parameter_count = static_cast<int64_t>(record.parameters.size());
    record.registry = &registry;
    for (size_t i = 0; i < record.parameters.size(); ++i) {
        init_parameter(type, record.parameters[i]);
        // A later parameter with the same name replaces the earlier entry.
        record.parameter_name_map[record.parameters[i].name] = static_cast<int64_t>(i);
    }

    // Cuts a parameter list off the type name: "Node_X(3)" gives "Node_X", and a name without "("
    // stays whole. Two variants of one parametrised struct therefore collide and stop the program
    // below.
    std::string name = type->name.substr(0, type->name.find('('));
    if (registry.node_string_type_map.contains(name))
        qse::fatal("two node types are registered under the name \"{}\"", name);

    // Both the type and the registry pointer must be set before the check, which resolves paths
    // against the one and takes defaults from the other.
    record.type = type;
    check_node_info(record);

    // Only the owning pointer moves; the record stays where it is on the heap, so `record` remains
    // valid for the return.
    Node_Traits& traits = registry.node_traits[type] = Node_Traits{std::move(owned), name, create, destroy};
    registry.node_string_type_map[name] = type;
    registry.registration_order.push_back(type);
    // Runs last because the trial node needs the finished traits, the filled get_tabs and
    // get_parameters slots and the complete name map.
    check_tab_items(traits);
    return record;
}

void registry_add_node_types(Registry& registry, std::span<const Node_Type> types) {
    // The builder runs even for a type already registered; its result is then dropped.
    for (const Node_Type& t : types) registry_add_node(registry, t.build(), t.type, t.create, t.destroy);
}

void check_node_info(Node_Info& record) {
    if (!record.registry) qse::fatal("node type {} is checked before it is registered", record.label);
    const Node_Vtable& d = record.registry->node_default_vtable;
    Node_Vtable& v = record.vtable;
    if (!v.init) v.init = d.init;
    if (!v.delete_) v.delete_ = d.delete_;
    if (!v.update) v.update = d.update;
    if (!v.update_from_time) v.update_from_time = d.update_from_time;
    if (!v.get_parameters) v.get_parameters = d.get_parameters;
    if (!v.get_tabs) v.get_tabs = d.get_tabs;
    if (!v.read_data) v.read_data = d.read_data;
    if (!v.write_data) v.write_data = d.write_data;
    for (Parameter_Info& p : record.parameters) {
        // Text has no normalized form for automation or modulation to work on.
        if (p.type == type_of<std::string>()) p.no_override = true;
        // Called for its check alone, so the result is dropped: a path that does not resolve is
        // caught at registration.
        find_struct_field(record.type, p.name);
    }
}

void check_registry_for_bad_parameter_names(const Registry& registry,
                                            std::span<const Parameter_Name_Allowance> allowed) {
    // The table is unordered, so with several offending names the one reported first is not fixed.
    for (const auto& [type, traits] : registry.node_traits) {
        const Node_Info& record = *traits.info;
        for (int64_t i = 0; i < record.parameter_count; ++i) {
            const std::string& name = get_parameter_info(record, i).name;
            if (name.find("previous") == std::string::npos) continue;
            const bool ok = std::any_of(allowed.begin(), allowed.end(), [&](const Parameter_Name_Allowance& a) {
                // Type and full name must both match; an allowance for one node type does not
                // cover the same name on another.
                return a.type == record.type && a.name == name;
            });
            if (!ok)
                qse::fatal(
                    "Panic: serializing parameter {} on node {} -- this has been a cause of bugs. If you actually "
                    "want to do this, either rename the parameter or add it to the whitelist",
                    name, record.label);
        }
    }
}

// Frees the records that nodes point to and drops the default procedures too, so registry_init
// must run again before any new registration.
void registry_fini(Registry& registry) { registry = Registry{}; }

// Gives null for an unregistered type. The pointer survives later registrations, since the map
// does not move its elements, but not a reset.
const Node_Traits* find_node_traits(const Registry& registry, Type_Id type) {
    auto it = registry.node_traits.find(type);
    return it == registry.node_traits.end() ? nullptr : &it->second;
}

std::vector<Type_Id> get_pins_compatible_types(const Registry& registry, Any_Pin_Ptr pin) {
    std::vector<Type_Id> result;
    // An unset pin, or one without a parent node or description, matches nothing and gives an
    // empty list.
    if (pin.kind == Any_Pin_Ptr::Kind::None || !pin.pin || !pin.pin->parent || !pin.pin->info) return result;
    const bool given_is_input = pin.kind == Any_Pin_Ptr::Kind::Input;
    const Node_Info* given_record = pin.pin->parent->info;
    const Pin_Info_Base* given_desc = pin.pin->info;

    for (Type_Id t : registry.registration_order) {
        const Node_Info* record = registry.node_traits.at(t).info.get();
        // A link joins an output to an input, so a given input is compared with each type's
        // outputs and a given output with its inputs.
        std::span<const Pin_Info> candidates = given_is_input ? record->outputs : record->inputs;
        for (const Pin_Info& c : candidates) {
            const Node_Info* out_record = given_is_input ? record : given_record;
            const Node_Info* in_record = given_is_input ? given_record : record;
            const Pin_Info_Base* out_desc = given_is_input ? &c : given_desc;
            const Pin_Info_Base* in_desc = given_is_input ? given_desc : &c;

            // Each list names node types at the other end of the link, and an empty list accepts
            // any. An input listing only type A rejects an output on type B, whatever that
            // output's own list says.
            if (!in_desc->compatible_types.empty() && !contains(in_desc->compatible_types, out_record->type)) continue;
            if (!out_desc->compatible_types.empty() && !contains(out_desc->compatible_types, in_record->type)) continue;
            if (registry.check_pin_compatibility) {
                // The rule takes pins, not descriptions, so temporary ones are built. They carry
                // just a parent, its record and the pin description; a rule that reads other state
                // sees default values.
                Node out_node, in_node;
                out_node.info = out_record;
                in_node.info = in_record;
                Output_Pin out_pin;
                out_pin.parent = &out_node;
                out_pin.info = out_desc;
                Input_Pin in_pin;
                in_pin.parent = &in_node;
                in_pin.info = in_desc;
                if (!registry.check_pin_compatibility(out_pin, in_pin).can_link) continue;
            }
            result.push_back(t);
            // One fitting pin is enough; going on would add the type again.
            break;
        }
    }
    // Stable, so types with equal labels keep their registration order.
    std::stable_sort(result.begin(), result.end(), [&](Type_Id a, Type_Id b) {
        return registry.node_traits.at(a).info->label < registry.node_traits.at(b).info->label;
    });
    return result;
}

}  // namespace graph
