/*
 * Describes the volume emitter and the collider to the graph: their pins, default values, tabs and
 * the parameters each tab shows. Both place themselves through update_transform and build their
 * Transform and Visuals tabs with the same helpers. The emitter also looks downstream for its
 * simulation and leaves out the settings that the simulation's mode has no use for. The collider
 * adds an update for a given time, which works on its current and previous transforms. The names
 * pushed for a tab must match the rows of that node's info function.
 */
#include "nodes/node_emitter.hpp"

#include "graph/context.hpp"
#include "graph/rows.hpp"
#include "nodes/node_simulation.hpp"
#include "nodes/node_types.hpp"
#include "nodes/tab_items.hpp"

namespace nodes {

using namespace graph;

namespace {

// The type switch of one emitted component, then the settings its value uses.
void push_component(Text_List& result, const char* type_item, Component_Emission_Type type, const char* target,
                    const char* rate, const char* max) {
    // The switch itself is listed even when nothing is emitted, as the user needs it to turn the
    // component back on.
    result.push(type_item);
    // Add_Clamped, for example, lists the switch, the rate and the ceiling, and Replace the switch
    // and the target. The names arrive as plain strings in the order target, rate, max, so two of
    // them swapped would compile and show the wrong setting.
    switch (type) {
    case Component_Emission_Type::No_Emission: break;
    case Component_Emission_Type::Add: result.push(rate); break;
    case Component_Emission_Type::Add_Clamped: push_all(result, {rate, max}); break;
    case Component_Emission_Type::Replace: result.push(target); break;
    }
}

// Visuals of a node that can draw its shapes: the shadow switch is offered
// only while the shapes themselves are hidden.
void push_visuals(Text_List& result, bool shown, const char* show, std::initializer_list<const char*> rest) {
    result.push(show);
    // Both node types share this row name, so each info function has to declare a "shadow_caster"
    // row.
    if (!shown) result.push("shadow_caster");
    // The surface and light settings are listed whether or not the shapes are shown.
    push_all(result, rest);
}

// Shared by the output pins of both nodes, so that neither links to another type of node.
std::vector<Type_Id> simulation_only() { return {type_of<Node_Simulation>()}; }

}  // namespace

// ---------------------------------------------------------------- Volume Emitter

void emitter_update(Node_Emitter& node) { update_transform(node); }

void emitter_get_parameters(Node_Emitter& node, std::string_view tab, Text_List& result) {
    // The simulation lies downstream because the emitter's output feeds it. The search may find
    // none while the emitter is still unlinked.
    const auto* sim = find_first_node_recursive<Node_Simulation>(&node, Direction::Downstream);
    // Without a simulation both flags are true, so an unlinked emitter offers the settings of
    // either mode. Once linked, at most one holds: combustion brings in fuel and temperature,
    // coloured smoke brings in the smoke colour.
    const bool combustion = !sim || sim->simulation_mode == Simulation_Mode::Combustion;
    const bool colored = !sim || sim->simulation_mode == Simulation_Mode::Colored_Smoke;
    if (tab == "Activity") {
        push_all(result, {"active", "burst_duration", "burst_interval"});
    } else if (tab == "Transform") {
        // The helper lists the parameters of the transform controls, whose rows come from
        // transform_control_rows in the info function.
        append_transform_params(node, result);
    } else if (tab == "Emission") {
        if (combustion)
            push_component(result, "fuel_emission_type", node.fuel_emission_type, "simple_fuel", "simple_fuel_rate",
                           "fuel_max");
        // Smoke is emitted in every mode, so its settings carry no condition, unlike fuel before
        // it and temperature after it.
        push_component(result, "smoke_emission_type", node.smoke_emission_type, "simple_smoke", "simple_smoke_rate",
                       "smoke_max");
        if (colored) result.push("smoke_primary_color");
        if (combustion)
            push_component(result, "temperature_emission_type", node.temperature_emission_type, "simple_temperature",
                           "simple_temperature_rate", "temperature_max");
        // Applies to the emission as a whole, so it closes the list in every mode.
        result.push("emission_smoothness");
    } else if (tab == "Pressure") {
        push_all(result, {"divergence_rate", "divergence_rnd_intensity", "divergence_rnd_scale", "divergence_rnd_seed",
                          "divergence_rnd_speed"});
    } else if (tab == "Forces") {
        result.push("velocity_transfer");
    } else if (tab == "Visuals") {
        // Emitters start with their shapes hidden, so the shadow switch appears in this tab from
        // the beginning.
        push_visuals(result, node.show_emitter, "show_emitter",
                     {"emitter_albedo", "emitter_emit_light", "emitter_emissive", "emitter_emissive_intensity"});
    }
}

Node_Info node_emitter_info() {
    Node_Info info;
    info.label = "Emitter: Volume";
    info.description =
        "This node represents an emitter that can inject Flames, Fuel, Smoke, Temperature, and Velocity into the "
        "simulation based on a volumetric shape.";
    // The names are matched as text in emitter_get_parameters; a tab without a branch there would
    // come up empty.
    info.tabs = {"Activity", "Transform", "Emission", "Pressure", "Forces", "Visuals"};
    info.max_instances = 8;
    info.toggleable = true;
    // No update for a given time is registered here, unlike for the collider.
    info.vtable.update = checked<emitter_update>;
    info.vtable.get_parameters = checked<emitter_get_parameters>;
    // Each component has a target, a rate and a ceiling, and its emission type decides which of
    // them the user sees. With the defaults in combustion mode, fuel shows its rate of 25 and
    // smoke its rate of 10, because both are added, while temperature shows its target of 4100,
    // because it is replaced. Values of the types not chosen stay in the node, so switching back
    // finds them again.
    info.parameters = rows({
        row("simple_temperature", "Temperature", 4100, {0, 10000}, "K", Clamp::Min_Only)
            .tip("Temperature the shapes are set to."),
        row("simple_fuel_rate", "Fuel rate", 25, {0, 1500}, "%/s", Clamp::Min_Only).tip("Rate at which fuel is added."),
        row("simple_smoke_rate", "Smoke rate", 10, {0, 1500}, "%/s", Clamp::Min_Only)
            .tip("Rate at which smoke is added."),
        row("temperature_emission_type", "Temperature emission", Component_Emission_Type::Replace)
            .tip("Whether and how temperature is injected."),
        row("fuel_emission_type", "Fuel emission", Component_Emission_Type::Add)
            .tip("Whether and how fuel is injected."),
        row("smoke_emission_type", "Smoke emission", Component_Emission_Type::Add)
            .tip("Whether and how smoke is injected."),
        row("simple_temperature_rate", "Temperature rate", 6000, {0, 10000}, "K", Clamp::Min_Only)
            .tip("Temperature added per second."),
        row("simple_fuel", "Fuel", 30, {0, 120}, "%", Clamp::Min_Only).tip("Fuel strength the shapes are set to."),
        row("simple_smoke", "Smoke", 100, {0, 120}, "%", Clamp::Min_Only).tip("Smoke strength the shapes are set to."),
        row("temperature_max", "Max temperature", 6000, {0, 10000}, "K").tip("Ceiling of the added temperature."),
        row("fuel_max", "Max fuel", 60, {0, 200}, "%").tip("Ceiling of the added fuel density."),
        row("smoke_max", "Max smoke", 500, {0, 1000}, "%").tip("Ceiling of the added smoke density."),
        row("position", "Position", f64s(0, 0, 0), {-50, 50}, "m").tip("World position of the emitter."),
        row("rotation", "Rotation", f64s(0, 0, 0), {-360, 360}, "°").tip("World orientation, degrees per axis."),
        transform_control_rows(),
        row("divergence_rate", "Additional pressure rate", 0, {-1000, 1000}, "%/s")
            .tip("Injected pressure: positive values explode, negative values implode."),
        row("velocity_transfer", "Velocity transfer", 100, {-200, 200}, "%")
            .tip("Share of the emitter's or its shapes' own motion passed to the fluid."),
        row("divergence_rnd_scale", "Pressure random scale", 0.1, {0, 1}, "", Clamp::Min_Only)
            .tip("Scale of the random pressure pattern: higher values give smaller details."),
        row("divergence_rnd_intensity", "Pressure random intensity", 75, {0, 100}, "%", Clamp::Min_Only)
            .tip("Strength of the random pressure pattern."),
        row("divergence_rnd_seed", "Pressure random seed", Integer{0}, {0, 65536}, "", Clamp::Min_Only)
            .tip("Seed of the random pressure pattern."),
        row("divergence_rnd_speed", "Pressure random speed", 0, {0, 20})
            .tip("Speed at which the random pressure pattern evolves."),
        row("temperature_tightness", "Temperature tightness", 100, {0, 100}, "%")
            .tip("0 favours the rate up to the maximum, 100 the target value."),
        row("smoke_tightness", "Smoke tightness", 0, {0, 100}, "%")
            .tip("0 favours the rate up to the maximum, 100 the target value."),
        row("fuel_tightness", "Fuel tightness", 100, {0, 100}, "%")
            .tip("0 favours the rate up to the maximum, 100 the target value."),
        row("emission_smoothness", "Emission gradient", 0.5, {0, 100})
            .tip("Small values follow the shape closely, larger values emit more diffusely around it."),
        row("burst_duration", "Duration of burst", 0.5, {0, 10}, "s").tip("Emission time of one emitter cycle."),
        row("burst_interval", "Time between bursts", 0, {0, 10}, "s").tip("Pause of one emitter cycle."),
        row("active", "Emitter activity", true).tip("When off, nothing is emitted."),
        row("smoke_primary_color", "Smoke color", Color_Rgb{1, 0.5, 0}, {0, 1}).tip("Colour of the emitted smoke."),
        row("show_emitter", "Show emitter", false).tip("Renders the emitter's shapes in the scene."),
        row("shadow_caster", "Shadow caster", false).tip("Renders the shadow of the shapes."),
        row("emitter_albedo", "Emitter color", Color_Rgb{0.5, 0.5, 0.5}, {0, 1}).tip("Surface colour of the shapes."),
        row("emitter_emit_light", "Emit light", true).tip("The shapes become an emissive light source."),
        row("emitter_emissive", "Emissive light color", Color_Rgb{0.5, 0.5, 1}, {0, 1}).tip("Emissive colour."),
        row("emitter_emissive_intensity", "Emissive light intensity", 0, {0, 50}).tip("Emissive intensity."),
    });
    // Besides its shapes an emitter accepts forces of its own, an input that the collider does not
    // have.
    info.inputs = {
        pin("Shapes", "The shapes inside which the emitter injects.", compatible_types_shapes_input()),
        pin("Forces", "Forces applied to this emitter.", compatible_types_forces()),
    };
    // The pin's type limit agrees with the downstream search in emitter_get_parameters, which
    // looks for this same node type.
    info.outputs = {pin("Emitter", "The emission data passed to the Simulation node.", simulation_only())};
    return info;
}

// ---------------------------------------------------------------- Collider

void collider_update(Node_Collider& node) { update_transform(node); }

// Hands the helper the time, both transforms and a way to run this node's update, so the shared
// code needs to know nothing about colliders.
void collider_update_from_time(Node_Collider& node, double t) {
    // The cast in the callback holds as long as the helper calls it with the node passed here,
    // which is a collider.
    extrapolate_previous_transform(node, t, node.transform, node.previous_transform,
                                   [](Node& n) { collider_update(static_cast<Node_Collider&>(n)); });
}

// Unlike the emitter's list, this one depends on the node alone, so linking a simulation or
// changing its mode does not alter it.
void collider_get_parameters(Node_Collider& node, std::string_view tab, Text_List& result) {
    if (tab == "General") {
        // Two separate switches: by their rows, the first turns off velocity injection along with
        // the collisions, while the second bypasses the collision and keeps the collider visible.
        push_all(result, {"collider_active", "ignore_collisions", "mode"});
    } else if (tab == "Transform") {
        append_transform_params(node, result);
    } else if (tab == "Physics") {
        result.push("velocity_transfer");
    } else if (tab == "Visuals") {
        // Colliders start with their shapes shown, so the shadow switch comes up only after the
        // user hides them.
        push_visuals(result, node.show_collider, "show_collider",
                     {"collider_albedo", "collider_emit_light", "collider_emissive", "collider_emissive_intensity"});
    }
}

Node_Info node_collider_info() {
    Node_Info info;
    info.label = "Collider";
    info.description =
        "This node represents a collider for volumes or particles. The input shapes can range from standard "
        "primitives to animated meshes.";
    // Matched as text in collider_get_parameters, so the names must change in both places
    // together.
    info.tabs = {"General", "Transform", "Physics", "Visuals"};
    info.max_instances = 8;
    info.toggleable = true;
    info.vtable.update = checked<collider_update>;
    // Registered in addition to the plain update, since the collider keeps a previous transform
    // next to the current one.
    info.vtable.update_from_time = checked<collider_update_from_time>;
    info.vtable.get_parameters = checked<collider_get_parameters>;
    // Position and rotation carry the same names, defaults and ranges as in the emitter, and the
    // transform control rows come from the same function, because both nodes rely on the shared
    // transform code. A change to these rows in one node should be weighed for the other.
    info.parameters = rows({
        row("mode", "Mode", Volume_Particle_Mode::Volume_And_Particles)
            .tip("Whether the collider affects the volume, the particles or both."),
        row("position", "Position", f64s(0, 0, 0), {-50, 50}, "m").tip("World position of the collider root."),
        row("rotation", "Rotation", f64s(0, 0, 0), {-360, 360}, "°")
            .tip("Orientation of the collider root, degrees per axis."),
        transform_control_rows(),
        row("velocity_transfer", "Velocity transfer", 100, {-200, 200}, "%")
            .tip("Share of the collider's or its shapes' motion passed to the fluid."),
        row("collider_active", "Collider activity", true)
            .tip("When off, the collider does nothing: no collisions, no velocity injection."),
        row("do_collisions", "Do collisions", true).tip("Collisions on; velocity injection is not affected."),
        row("ignore_collisions", "Ignore collisions", false)
            .tip("Bypasses the collision while keeping the collider visible (holdouts, visualisation)."),
        row("show_collider", "Show collider", true).tip("Renders the collider's shapes in the scene."),
        row("collider_emit_light", "Emit light", true).tip("The shapes become an emissive light source."),
        row("shadow_caster", "Shadow caster", false).tip("Renders the shadow of the shapes."),
        row("collider_albedo", "Collider color", Color_Rgb{0.5, 0.5, 1}, {0, 1}).tip("Surface colour of the shapes."),
        row("collider_emissive", "Emissive light color", Color_Rgb{0.5, 0.5, 1}, {0, 1}).tip("Emissive colour."),
        row("collider_emissive_intensity", "Emissive light intensity", 0, {0, 100}).tip("Emissive intensity."),
    });
    info.inputs = {pin("Shapes", "The shapes that collide.", compatible_types_shapes_input())};
    // Uses the same type list as the emitter's output, so a collider links to a simulation and to
    // nothing else.
    info.outputs = {pin("Collider", "Velocity and collision data passed to the Simulation node.", simulation_only())};
    return info;
}

}  // namespace nodes
