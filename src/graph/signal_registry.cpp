/*
 * Owns the application's node type records, enters them into a registry and lists the node types
 * that each sort of parameter pin accepts. The lists rest on type ids alone, so they need neither
 * the records nor a registry.
 */
#include "graph/signal_registry.hpp"

namespace graph {

Signal_Node_Records& signal_node_records() {
    // A function-local static runs the builders on the first call and keeps its address
    // afterwards, as the registry needs.
    static Signal_Node_Records records;
    return records;
}

void register_signal_node_types(Registry& registry, Signal_Node_Records& records) {
    // Every record is a Node_Info, so the compiler does not notice a type paired with another
    // type's record.
    registry_add_node<Node_Color_Gradient>(registry, records.color_gradient);
    registry_add_node<Node_Color_Selector>(registry, records.color_selector);
    registry_add_node<Node_Oscillator>(registry, records.oscillator);
    registry_add_node<Node_Adsr>(registry, records.adsr);
    registry_add_node<Node_Midi>(registry, records.midi);
    registry_add_node<Node_Cycle>(registry, records.cycle);
    registry_add_node<Node_Constant>(registry, records.constant);
    registry_add_node<Node_Combine>(registry, records.combine);
    registry_add_node<Node_Math>(registry, records.math);
    registry_add_node<Node_Time_Shift>(registry, records.time_shift);
    registry_add_node<Node_Color>(registry, records.color);
}

std::vector<Type_Id> compatible_types_modulator() {
    // The three lists are written out separately: a new modulator type has to be added to each.
    return {type_of<Node_Constant>(), type_of<Node_Oscillator>(), type_of<Node_Adsr>(), type_of<Node_Cycle>(),
            type_of<Node_Combine>(),  type_of<Node_Math>(),       type_of<Node_Time_Shift>(), type_of<Node_Midi>()};
}

std::vector<Type_Id> compatible_types_color() {
    return {type_of<Node_Constant>(),   type_of<Node_Oscillator>(), type_of<Node_Adsr>(),
            type_of<Node_Cycle>(),      type_of<Node_Combine>(),    type_of<Node_Math>(),
            type_of<Node_Time_Shift>(), type_of<Node_Color>(),      type_of<Node_Color_Selector>(),
            type_of<Node_Midi>()};
}

std::vector<Type_Id> compatible_types_color_gradient() {
    return {type_of<Node_Constant>(),   type_of<Node_Oscillator>(), type_of<Node_Adsr>(),
            type_of<Node_Cycle>(),      type_of<Node_Combine>(),    type_of<Node_Math>(),
            type_of<Node_Time_Shift>(), type_of<Node_Color>(),      type_of<Node_Color_Gradient>(),
            type_of<Node_Midi>()};
}

}  // namespace graph
