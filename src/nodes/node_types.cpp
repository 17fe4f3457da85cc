#include "nodes/node_types.hpp"

#include "graph/color_nodes.hpp"
#include "graph/signal_nodes.hpp"
#include "nodes/node_scene.hpp"
#include "nodes/node_shading.hpp"
#include "nodes/node_simulation.hpp"

namespace nodes {

using namespace graph;

std::span<const Node_Type> builtin_node_types() {
    // The registration order of all built-in types: Node_Camera,
    // Node_Color_Gradient, Node_Color_Selector, Node_Light_Point,
    // Node_Light_Directional, Node_Light_Ambient, Node_Light_Spot,
    // Node_Simulation, Node_Shading, Node_Ground, Node_Skybox, Node_Volume,
    // Node_Scene, Node_Emitter, Node_Particles_Emitter, Node_Shape_Primitive,
    // Node_Shape_Burst, Node_Shape_Noise, Node_Shape_Blend,
    // Node_Shape_Particles, Node_Shape_Modifier, Node_Shape_Transform,
    // Node_Import, Node_Collider, Node_Oscillator, Node_Adsr, Node_Midi,
    // Node_Cycle, Node_Constant, Node_Combine, Node_Math, Node_Time_Shift,
    // Node_Color, Node_Force_Point, Node_Force_Vorticles, Node_Force_Line,
    // Node_Force_Toroidal, Node_Force_Vector_Field, Node_Force_Noise,
    // Node_Render, Node_Export_VDB, Node_Export_Particles,
    // Node_Camera_Utility_Look_At. A scene type goes in as one line at its
    // place.
    static const Node_Type table[] = {
        node_type<Node_Color_Gradient>(node_color_gradient_info),
        node_type<Node_Color_Selector>(node_color_selector_info),
        node_type<Node_Simulation>(node_simulation_info),
        node_type<Node_Shading>(node_shading_info),
        node_type<Node_Scene>(node_scene_info),
        node_type<Node_Oscillator>(node_oscillator_info),
        node_type<Node_Adsr>(node_adsr_info),
        node_type<Node_Midi>(node_midi_info),
        node_type<Node_Cycle>(node_cycle_info),
        node_type<Node_Constant>(node_constant_info),
        node_type<Node_Combine>(node_combine_info),
        node_type<Node_Math>(node_math_info),
        node_type<Node_Time_Shift>(node_time_shift_info),
        node_type<Node_Color>(node_color_info),
    };
    return table;
}

std::vector<Type_Id> compatible_types_modulator() {
    return {type_of<Node_Constant>(), type_of<Node_Oscillator>(), type_of<Node_Adsr>(),       type_of<Node_Cycle>(),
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

void add_builtin_node_types(Registry& registry) {
    registry.compatible_types_modulator = compatible_types_modulator();
    registry.compatible_types_color = compatible_types_color();
    registry.compatible_types_color_gradient = compatible_types_color_gradient();
    registry_add_node_types(registry, builtin_node_types());
}

Link_Check check_pin_compatibility(const Output_Pin& output, const Input_Pin& input) {
    static const char* const refusal = "Output pin is not compatible with node";
    // A Simulation feeds a Scene pin by pin: Volume to Volume, Particles to
    // Particles.
    if (node_is<Node_Simulation>(output.parent) && node_is<Node_Scene>(input.parent)) {
        const std::string& out_label = output.info->label;
        const bool matching = (out_label == "Volume" || out_label == "Particles") && out_label == input.info->label;
        if (!matching) return {false, refusal};
    }
    return {};
}

std::span<const Parameter_Name_Allowance> parameter_name_allowances() {
    // Both copy their advanced settings once when advanced mode is switched
    // on, and must know the mode of the previous frame across a save.
    static const Parameter_Name_Allowance allowed[] = {
        {type_of<Node_Simulation>(), "previous_mode"},
        {type_of<Node_Shading>(), "previous_mode"},
    };
    return allowed;
}

void registry_init(Registry& registry) {
    graph::registry_init(registry);
    registry.check_pin_compatibility = check_pin_compatibility;
    add_builtin_node_types(registry);
    check_registry_for_bad_parameter_names(registry, parameter_name_allowances());
}

}  // namespace nodes
