#pragma once
// The Volume Emitter and the Collider: place the shapes linked to their
// "Shapes" input into the fluid simulation, the emitter as a source of
// temperature, fuel, smoke, pressure and velocity, the collider as an
// obstacle for the volume, the particles or both. Both feed only the
// Simulation node; a graph holds at most eight of each.

#include "graph/node.hpp"
#include "graph/values.hpp"
#include "nodes/node_transform.hpp"
#include "nodes/parameter_types.hpp"

#include <array>
#include <cstdint>
#include <string_view>

namespace nodes {

// How one component is injected.
QSE_ENUM(Component_Emission_Type, uint8_t, No_Emission, Add, Add_Clamped, Replace)

struct Node_Emitter : graph::Node {
    double simple_temperature, simple_temperature_rate, temperature_max, simple_fuel, simple_fuel_rate, fuel_max,
        simple_smoke, simple_smoke_rate, smoke_max;
    Component_Emission_Type temperature_emission_type, fuel_emission_type, smoke_emission_type;
    std::array<double, 3> position, rotation;
    bool parent_control;
    std::array<double, 3> position_offset, rotation_offset;
    std::array<bool, 3> position_inherit, rotation_inherit, scale_inherit;
    double divergence_rate, velocity_transfer, divergence_rnd_scale, divergence_rnd_intensity;
    graph::Integer divergence_rnd_seed;
    double divergence_rnd_speed, temperature_tightness, smoke_tightness, fuel_tightness, emission_smoothness,
        burst_duration, burst_interval;
    bool active;
    graph::Color_Rgb smoke_primary_color;
    bool show_emitter, shadow_caster;
    graph::Color_Rgb emitter_albedo;
    bool emitter_emit_light;
    graph::Color_Rgb emitter_emissive;
    double emitter_emissive_intensity;

    // Run-time state, not saved; the simulation set-up copies `transform`
    // into `previous_transform` after each set-up.
    Node_Transform transform, previous_transform;
    graph::Input_Pin* control_pin;
};
GRAPH_REFLECT(Node_Emitter, simple_temperature, simple_temperature_rate, temperature_max, simple_fuel,
              simple_fuel_rate, fuel_max, simple_smoke, simple_smoke_rate, smoke_max, temperature_emission_type,
              fuel_emission_type, smoke_emission_type, position, rotation, parent_control, position_offset,
              rotation_offset, position_inherit, rotation_inherit, scale_inherit, divergence_rate,
              velocity_transfer, divergence_rnd_scale, divergence_rnd_intensity, divergence_rnd_seed,
              divergence_rnd_speed, temperature_tightness, smoke_tightness, fuel_tightness, emission_smoothness,
              burst_duration, burst_interval, active, smoke_primary_color, show_emitter, shadow_caster,
              emitter_albedo, emitter_emit_light, emitter_emissive, emitter_emissive_intensity)

struct Node_Collider : graph::Node {
    Volume_Particle_Mode mode;
    std::array<double, 3> position, rotation;
    bool parent_control;
    std::array<double, 3> position_offset, rotation_offset;
    std::array<bool, 3> position_inherit, rotation_inherit, scale_inherit;
    double velocity_transfer;
    bool collider_active, do_collisions, ignore_collisions, show_collider, collider_emit_light, shadow_caster;
    graph::Color_Rgb collider_albedo, collider_emissive;
    double collider_emissive_intensity;

    // Run-time state, not saved.
    Node_Transform transform, previous_transform;
    graph::Input_Pin* control_pin;
};
GRAPH_REFLECT(Node_Collider, mode, position, rotation, parent_control, position_offset, rotation_offset,
              position_inherit, rotation_inherit, scale_inherit, velocity_transfer, collider_active, do_collisions,
              ignore_collisions, show_collider, collider_emit_light, shadow_caster, collider_albedo,
              collider_emissive, collider_emissive_intensity)

void emitter_update(Node_Emitter& node);
// The Emission items follow the mode of the Simulation node downstream
// (every component when there is none).
void emitter_get_parameters(Node_Emitter& node, std::string_view tab, graph::Text_List& result);
void collider_update(Node_Collider& node);
void collider_update_from_time(Node_Collider& node, double t);
void collider_get_parameters(Node_Collider& node, std::string_view tab, graph::Text_List& result);

graph::Node_Info node_emitter_info();
graph::Node_Info node_collider_info();

}  // namespace nodes
