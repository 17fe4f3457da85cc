/*
 * Completes parameter descriptions, copies type records, makes pin descriptions and holds two
 * small helpers for reporting bad input. `init_parameter` edits a description in place: it locates
 * the field, settles and classifies the type, then fills in the values that depend on it. A
 * description that contradicts its node struct stops the program.
 */
#include "graph/node.hpp"

#include "graph/finite.hpp"
#include "graph/parameters.hpp"
#include "qse/fatal.hpp"

namespace graph {

Type_Id init_parameter(Type_Id node_type, Parameter_Info& info) {
    Field_Ref field = find_struct_field(node_type, info.name);
    info.offset = field.offset;
    Type_Id declared = info.default_value.type();
    // The offset is later used with the declared type, so a default of another type would misread
    // the field's bytes.
    if (declared && declared != field.type)
        qse::fatal("parameter \"{}\" of {}: the default value is {} but the field is {}", info.name, node_type->name,
                   declared->name, field.type->name);
    // Without a default the field itself tells the declared type.
    info.type = declared ? declared : field.type;
    info.kind = classify_value(info.type);
    if (info.kind == Value_Kind::None)
        qse::fatal("parameter \"{}\" of {}: {} is not a parameter type", info.name, node_type->name, info.type->name);
    if (info.label.empty()) info.label = prettify_name(info.name);
    if (info.power == 0) info.power = 1;
    // Runs after classification because it needs the kind; bounds given for a colour or gradient
    // are overwritten.
    if (info.kind == Value_Kind::Color || info.kind == Value_Kind::Color_Alpha || info.kind == Value_Kind::Gradient ||
        info.kind == Value_Kind::Gradient_Alpha)
        info.bounds = {0, 1};
    return info.type;
}

void wrong_node_type(Type_Id expected, const Node* node) {
    // Each pointer is tested before it is followed, so a null node or one without a type record
    // still gets a readable message.
    const char* actual = !node ? "no node" : node->info && node->info->type ? node->info->type->name.c_str() : "an unregistered node";
    qse::fatal("a procedure of {} was called with {}", expected ? expected->name : "?", actual);
}

Node_Info clone_node_info(const Node_Info& record) { return record; }

std::unique_ptr<Pin_Info_Base> new_pin_info(std::string_view label, std::string_view description,
                                            std::span<const Type_Id> compatible_types, bool singleton) {
    auto info = std::make_unique<Pin_Info_Base>();
    info->unique = true;
    info->label = label;
    info->description = description;
    info->compatible_types.assign(compatible_types.begin(), compatible_types.end());
    info->singleton = singleton;
    return info;
}

// Does nothing without a handler or a tally.
void refuse_non_finite(Metadata_Handler* handler, std::string_view what) {
    if (handler && handler->non_finite) handler->non_finite->refuse(what);
}

}  // namespace graph
