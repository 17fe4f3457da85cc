/*
 * Fills a registry with the built-in node types and supplies the two kinds of rule that decide
 * which links may be made: lists of accepted node types, and a finer check that looks at pin
 * labels. registry_init is the entry point: it lets the graph core set its defaults, installs the
 * check, then hands over the lists and the table. The type lists are built from type ids alone and
 * do not read the table, so a node description can call them while it is being built. The import
 * transform list serves twice, as a pin list and inside the check.
 */
#include "nodes/node_types.hpp"

#include "graph/color_nodes.hpp"
#include "graph/signal_nodes.hpp"
#include "nodes/node_camera.hpp"
#include "nodes/node_emitter.hpp"
#include "nodes/node_export.hpp"
#include "nodes/node_forces.hpp"
#include "nodes/node_import.hpp"
#include "nodes/node_lights.hpp"
#include "nodes/node_particles_emitter.hpp"
#include "nodes/node_render.hpp"
#include "nodes/node_scene.hpp"
#include "nodes/node_shape_burst.hpp"
#include "nodes/node_shape_particles.hpp"
#include "nodes/node_shading.hpp"
#include "nodes/node_shapes.hpp"
#include "nodes/node_simulation.hpp"
#include "nodes/node_volume.hpp"

#include <algorithm>

namespace nodes {

using namespace graph;

// The table is a function-local static, built on the first call and kept for the rest of the run,
// so the returned span stays valid and repeated calls see the same records.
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
        node_type<Node_Camera>(node_camera_info),
        node_type<Node_Color_Gradient>(node_color_gradient_info),
        node_type<Node_Color_Selector>(node_color_selector_info),
        node_type<Node_Light_Point>(node_light_point_info),
        node_type<Node_Light_Directional>(node_light_directional_info),
        node_type<Node_Light_Ambient>(node_light_ambient_info),
        node_type<Node_Light_Spot>(node_light_spot_info),
        node_type<Node_Simulation>(node_simulation_info),
        node_type<Node_Shading>(node_shading_info),
        node_type<Node_Ground>(node_ground_info),
        node_type<Node_Skybox>(node_skybox_info),
        node_type<Node_Volume>(node_volume_info),
        node_type<Node_Scene>(node_scene_info),
        node_type<Node_Emitter>(node_emitter_info),
        node_type<Node_Particles_Emitter>(node_particles_emitter_info),
        node_type<Node_Shape_Primitive>(node_shape_primitive_info),
        node_type<Node_Shape_Burst>(node_shape_burst_info),
        node_type<Node_Shape_Noise>(node_shape_noise_info),
        node_type<Node_Shape_Blend>(node_shape_blend_info),
        node_type<Node_Shape_Particles>(node_shape_particles_info),
        node_type<Node_Shape_Modifier>(node_shape_modifier_info),
        node_type<Node_Shape_Transform>(node_shape_transform_info),
        node_type<Node_Import>(node_import_info),
        node_type<Node_Collider>(node_collider_info),
        node_type<Node_Oscillator>(node_oscillator_info),
        node_type<Node_Adsr>(node_adsr_info),
        node_type<Node_Midi>(node_midi_info),
        node_type<Node_Cycle>(node_cycle_info),
        node_type<Node_Constant>(node_constant_info),
        node_type<Node_Combine>(node_combine_info),
        node_type<Node_Math>(node_math_info),
        node_type<Node_Time_Shift>(node_time_shift_info),
        node_type<Node_Color>(node_color_info),
        node_type<Node_Force_Point>(node_force_point_info),
        node_type<Node_Force_Vorticles>(node_force_vorticles_info),
        node_type<Node_Force_Line>(node_force_line_info),
        node_type<Node_Force_Toroidal>(node_force_toroidal_info),
        node_type<Node_Force_Vector_Field>(node_force_vector_field_info),
        node_type<Node_Force_Noise>(node_force_noise_info),
        node_type<Node_Render>(node_render_info),
        node_type<Node_Export_VDB>(node_export_vdb_info),
        node_type<Node_Export_Particles>(node_export_particles_info),
        node_type<Node_Camera_Utility_Look_At>(node_camera_utility_look_at_info),
    };
    return table;
}

// The two colour lists below spell out these eight types again instead of calling this function,
// so a new modulator has to be added in three places to drive numeric, colour and gradient pins
// alike.
std::vector<Type_Id> compatible_types_modulator() {
    return {type_of<Node_Constant>(), type_of<Node_Oscillator>(), type_of<Node_Adsr>(),       type_of<Node_Cycle>(),
            type_of<Node_Combine>(),  type_of<Node_Math>(),       type_of<Node_Time_Shift>(), type_of<Node_Midi>()};
}

// The eight modulators plus Node_Color and Node_Color_Selector. Node_Color_Gradient is left out,
// so a gradient does not count as a source for a plain colour pin.
std::vector<Type_Id> compatible_types_color() {
    return {type_of<Node_Constant>(),   type_of<Node_Oscillator>(), type_of<Node_Adsr>(),
            type_of<Node_Cycle>(),      type_of<Node_Combine>(),    type_of<Node_Math>(),
            type_of<Node_Time_Shift>(), type_of<Node_Color>(),      type_of<Node_Color_Selector>(),
            type_of<Node_Midi>()};
}

// Differs from the colour list in one entry: Node_Color_Gradient takes the place of
// Node_Color_Selector. Node_Color is in both, so a constant colour can feed either kind of pin.
std::vector<Type_Id> compatible_types_color_gradient() {
    return {type_of<Node_Constant>(),   type_of<Node_Oscillator>(), type_of<Node_Adsr>(),
            type_of<Node_Cycle>(),      type_of<Node_Combine>(),    type_of<Node_Math>(),
            type_of<Node_Time_Shift>(), type_of<Node_Color>(),      type_of<Node_Color_Gradient>(),
            type_of<Node_Midi>()};
}

std::vector<Type_Id> compatible_types_lights() {
    return {type_of<Node_Light_Point>(), type_of<Node_Light_Directional>(), type_of<Node_Light_Ambient>(),
            type_of<Node_Light_Spot>()};
}

// The order is not that of the table, where Node_Force_Vorticles comes second and not last, so
// positions in the two must not be matched up.
std::vector<Type_Id> compatible_types_forces() {
    return {type_of<Node_Force_Point>(), type_of<Node_Force_Line>(),         type_of<Node_Force_Toroidal>(),
            type_of<Node_Force_Noise>(), type_of<Node_Force_Vector_Field>(), type_of<Node_Force_Vorticles>()};
}

// Node_Import is listed as a whole because a list knows node types, not single outputs. Which of
// the Import's outputs may connect is narrowed by check_pin_compatibility.
std::vector<Type_Id> compatible_types_shapes_input() {
    return {type_of<Node_Shape_Primitive>(),  type_of<Node_Shape_Burst>(),    type_of<Node_Shape_Noise>(),
            type_of<Node_Shape_Particles>(),  type_of<Node_Shape_Modifier>(), type_of<Node_Shape_Transform>(),
            type_of<Node_Shape_Blend>(),      type_of<Node_Import>()};
}

// Five of the six forces are here; Node_Force_Vorticles is not, although it does appear among the
// import-controlled types below.
std::vector<Type_Id> compatible_types_shapes_output() {
    return {type_of<Node_Shape_Modifier>(),     type_of<Node_Shape_Transform>(), type_of<Node_Shape_Blend>(),
            type_of<Node_Emitter>(),            type_of<Node_Collider>(),        type_of<Node_Volume>(),
            type_of<Node_Particles_Emitter>(),  type_of<Node_Force_Point>(),     type_of<Node_Force_Noise>(),
            type_of<Node_Force_Line>(),         type_of<Node_Force_Vector_Field>(), type_of<Node_Force_Toroidal>()};
}

// The shape output list without Node_Shape_Transform: eleven entries instead of twelve. A new
// consumer of shapes has to be added to both lists if it is to take imported models too.
std::vector<Type_Id> compatible_types_models_output() {
    return {type_of<Node_Shape_Modifier>(), type_of<Node_Shape_Blend>(),        type_of<Node_Emitter>(),
            type_of<Node_Collider>(),       type_of<Node_Volume>(),             type_of<Node_Particles_Emitter>(),
            type_of<Node_Force_Point>(),    type_of<Node_Force_Noise>(),        type_of<Node_Force_Line>(),
            type_of<Node_Force_Vector_Field>(), type_of<Node_Force_Toroidal>()};
}

// check_pin_compatibility also reads this list to decide which nodes can be import-controlled.
// Adding a type here therefore also changes the link rule: its "Import control" input then refuses
// geometry and masks, and its other inputs refuse the remaining Import outputs.
std::vector<Type_Id> compatible_types_import_transforms_output() {
    return {type_of<Node_Collider>(),          type_of<Node_Emitter>(),        type_of<Node_Particles_Emitter>(),
            type_of<Node_Force_Line>(),        type_of<Node_Force_Noise>(),    type_of<Node_Force_Point>(),
            type_of<Node_Force_Toroidal>(),    type_of<Node_Force_Vector_Field>(), type_of<Node_Force_Vorticles>(),
            type_of<Node_Shape_Burst>(),       type_of<Node_Shape_Primitive>(), type_of<Node_Shape_Particles>(),
            type_of<Node_Shape_Transform>()};
}

std::vector<Type_Id> compatible_types_animation_camera_output() { return {type_of<Node_Camera>()}; }

void add_builtin_node_types(Registry& registry) {
    registry.compatible_types_modulator = compatible_types_modulator();
    registry.compatible_types_color = compatible_types_color();
    registry.compatible_types_color_gradient = compatible_types_color_gradient();
    registry_add_node_types(registry, builtin_node_types());
}

// Works by exclusion: each block can only refuse, and a link that no block refuses is accepted at
// the end. For an Import feeding a Collider, "Geometry" into "Import control" is refused,
// "Geometry" into another input passes, and "Transform" passes only into "Import control".
Link_Check check_pin_compatibility(const Output_Pin& output, const Input_Pin& input) {
    static const char* const refusal = "Output pin is not compatible with node";
    if (node_is<Node_Import>(output.parent) && !node_is<Node_Export_VDB>(input.parent)) {
        const std::string& out_label = output.info->label;
        static const std::vector<Type_Id> controlled = compatible_types_import_transforms_output();
        // The label alone does not decide: an output flagged unique is not treated as the fixed
        // transform, nor as geometry further down, even if it carries one of these labels.
        const bool fixed_transform = out_label == "Transform" && !output.info->unique;
        // The test of input.parent comes first so that a pin without a node is not dereferenced;
        // it simply counts as not controllable.
        const bool controllable = input.parent && std::find(controlled.begin(), controlled.end(),
                                                            input.parent->info->type) != controlled.end();
        // Geometry into a node outside the list, such as Node_Shape_Blend, skips the test below
        // and is accepted. The fixed transform is tested whatever the target, so it cannot slip
        // into a shape input that accepts Node_Import by type.
        if (fixed_transform || controllable) {
            const bool into_control = input.info->label == "Import control";
            const bool geometry = !output.info->unique &&
                                  (out_label == "Geometry" || out_label == "Mask 1" || out_label == "Mask 2" ||
                                   out_label == "Mask 3" || out_label == "Mask 4");
            // One comparison covers both wrong pairings: geometry into a control input (true,
            // true) and a non-geometry output into an ordinary input (false, false). The two mixed
            // cases are the permitted ones.
            if (geometry == into_control) return {false, refusal};
        }
    }
    // A Simulation feeds a Scene pin by pin: Volume to Volume, Particles to
    // Particles.
    if (node_is<Node_Simulation>(output.parent) && node_is<Node_Scene>(input.parent)) {
        const std::string& out_label = output.info->label;
        // Equal labels are not enough; the label must also be one of the two named, so any further
        // Simulation output is refused by the Scene until it is added here.
        const bool matching = (out_label == "Volume" || out_label == "Particles") && out_label == input.info->label;
        if (!matching) return {false, refusal};
    }
    return {};
}

// Each entry pairs a type with a parameter name, so the allowance does not extend to a
// "previous_mode" on another node type.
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
    // This has to run first: it sets the default procedures, and the link check assigned on the
    // next line must replace the default rather than be overwritten by it. The qualifier selects
    // the core's function instead of this one.
    graph::registry_init(registry);
    registry.check_pin_compatibility = check_pin_compatibility;
    add_builtin_node_types(registry);
    // Comes last because it examines the registered types; run before the table is added, it would
    // have no built-in parameter names to look at.
    check_registry_for_bad_parameter_names(registry, parameter_name_allowances());
}

}  // namespace nodes
