#pragma once
// Shape: Particles: a small particle system simulated on the CPU (at most
// 1024 particles per node), whose particles form a shape of spheres or
// capsules, and whose impacts on colliders and the domain's sides form a
// second shape. Five properties can follow curves over each particle's life;
// the curves' keys travel as node metadata.

#include "graph/node.hpp"
#include "graph/values.hpp"
#include "nodes/transform_control.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace nodes {

QSE_ENUM(Particles_Spawn_Type, uint8_t, Single_Burst, Multi_Burst, Continuous)
QSE_ENUM(Particles_Initial_Speed_Type, uint8_t, Velocity_Range, Velocity_Cone, Velocity_From_Position)
QSE_ENUM(Particles_Initial_Position_Type, uint8_t, Center_Position, Range, Sphere)
QSE_ENUM(Particles_Collision_Type, uint8_t, Ignore, Kill, Kill_and_Generate_Impacts, Collide,
         Collide_and_Generate_Impacts)

inline constexpr size_t max_shape_particles = 1024;

// One CPU particle; created, moved and removed by the particle step.
struct Particle_CPU {
    float init_lifetime = 0, init_size = 0, current_life = 0, size = 0, shrinking = 0, dragging = 0;
    std::array<float, 3> position{}, velocity{};
    int32_t id = 0;
    std::array<float, 3> rotational_speed{};
    bool feedback_collision = false;
    std::array<float, 3> feedback_velocity{}, feedback_normal{}, feedback_position{};
    float impact_intensity = 0, impact_stored_size = 0;
    std::array<float, 3> impact_position{};
};

// A curve over a particle's life: keys (positions and values, parallel) and
// the 256-entry table the simulation set-up bakes from them.
#define PYR_LIFE_CURVE(prefix)                                                                                   \
    bool prefix##_scale_by_life;                                                                                 \
    graph::Curve_Interpolation prefix##_scale_life_interpolation;                                                \
    std::vector<double> prefix##_scale_life_key_positions, prefix##_scale_life_key_values;                       \
    std::array<float, 256> prefix##_scale_life_values{};

struct Node_Shape_Particles : graph::Node {
    // Kept by the particle step; never saved.
    bool has_bursted = false;
    float particles_emission_accumulation = 0;
    float time_before_next_burst = 0;
    int32_t particle_offset = 0;
    std::vector<Particle_CPU> simulation_particles;

    bool shape_active;
    std::array<double, 3> position, rotation;
    bool parent_control;
    std::array<double, 3> position_offset, rotation_offset;
    std::array<bool, 3> position_inherit, rotation_inherit, scale_inherit;
    Particles_Spawn_Type spawn_type;
    double spawn_rate, time_between_bursts;
    graph::Integer burst_size;
    bool emission;
    graph::Integer seed;
    bool capsules;
    double capsules_stretching;
    Particles_Initial_Speed_Type initial_speed_type;
    Particles_Initial_Position_Type initial_pos_type;
    std::array<double, 3> pos_range;
    double pos_radius;
    bool pos_surface;
    std::array<double, 3> cone_direction, min_speed, max_speed;
    bool extreme_speed;
    double cone_spread, emit_min, emit_max, gravity, speed_scale, force_pc, advection, tightness;
    graph::Min_Max_Float size_range, life_range, dragging_pc_range;
    Particles_Collision_Type collisions_shapes, collisions_z_minus, collisions_z_plus, collisions_y_minus,
        collisions_y_plus, collisions_x_minus, collisions_x_plus;
    double collisions_friction, collisions_bounce, collisions_transfer, impact_decay, impact_scale,
        impact_life_reduction, impact_velocity_scale_life_reduction, impact_velocity_scale_size;
    std::array<double, 3> min_init_rotation_speed, max_init_rotation_speed;
    PYR_LIFE_CURVE(size)
    PYR_LIFE_CURVE(advection)
    PYR_LIFE_CURVE(tightness)
    PYR_LIFE_CURVE(drag)
    PYR_LIFE_CURVE(chaos)
    graph::Min_Max_Float chaos_range;
    double scale_gravity_size = 0;
    Node_Transform transform;
    graph::Input_Pin* control_pin = nullptr;
};
#undef PYR_LIFE_CURVE
GRAPH_REFLECT(Node_Shape_Particles, shape_active, position, rotation, parent_control, position_offset,
              rotation_offset, position_inherit, rotation_inherit, scale_inherit, spawn_type, spawn_rate,
              time_between_bursts, burst_size, emission, seed, capsules, capsules_stretching, initial_speed_type,
              initial_pos_type, pos_range, pos_radius, pos_surface, cone_direction, min_speed, max_speed,
              extreme_speed, cone_spread, emit_min, emit_max, gravity, speed_scale, force_pc, advection, tightness,
              size_range, life_range, dragging_pc_range, collisions_shapes, collisions_z_minus, collisions_z_plus,
              collisions_y_minus, collisions_y_plus, collisions_x_minus, collisions_x_plus, collisions_friction,
              collisions_bounce, collisions_transfer, impact_decay, impact_scale, impact_life_reduction,
              impact_velocity_scale_life_reduction, impact_velocity_scale_size, min_init_rotation_speed,
              max_init_rotation_speed, size_scale_by_life, size_scale_life_interpolation, advection_scale_by_life,
              advection_scale_life_interpolation, tightness_scale_by_life, tightness_scale_life_interpolation,
              drag_scale_by_life, drag_scale_life_interpolation, chaos_scale_by_life, chaos_scale_life_interpolation,
              chaos_range)

// The key arrays of the five life curves, in metadata order: the metadata
// key and the array of each.
struct Life_Curve_Keys {
    const char* key;
    std::vector<double> Node_Shape_Particles::*array;
};
std::span<const Life_Curve_Keys> shape_particles_curve_keys();

void shape_particles_get_parameters(Node_Shape_Particles& node, std::string_view tab, graph::Text_List& result);
void shape_particles_read_metadata(Node_Shape_Particles& node, graph::Metadata_Handler* handler);
void shape_particles_write_metadata(Node_Shape_Particles& node, graph::Metadata_Handler* handler);

graph::Node_Info node_shape_particles_info();

}  // namespace nodes
