/*
 * Declares the particle emitter node as one plain struct, with its parameters and its run-time
 * state side by side. The reflection list after the struct names the parameters, while the shape's
 * kind and sizes, the transforms and the pin pointer stay out of it. The enums hold the
 * alternatives that the struct's type, style, condition and out-of-bounds fields choose from. Of
 * the free functions, two fill a caller's text list for a given node, and the last returns the
 * description of the node type and needs no node. A new parameter therefore touches at least the
 * struct and the reflection list.
 */
#pragma once
// Emitter: Particles: spawns GPU particles from an emission shape (its
// "Shape" input) and can inject smoke, temperature, fuel, flames and velocity
// into the fluid where its particles are. Seven curves shape its particles
// over their life.

#include "graph/node.hpp"
#include "graph/values.hpp"
#include "nodes/transform_control.hpp"

#include <array>
#include <cstdint>
#include <string_view>

namespace nodes {

// Each enum is given uint8_t as its storage type. Code that switches over one of these has to
// cover an added entry as well, and a field that selects by enum may need a companion field for
// the new choice, as the style and filter fields of the struct show.
QSE_ENUM(Particle_Type, uint8_t, Lit, Emissive)
QSE_ENUM(Particle_Blend_Type, uint8_t, Translucent, Additive, Translucent_Additive)
QSE_ENUM(Particle_Emission_Type, uint8_t, Point, Box, Sphere, Ellipsoid, Hemisphere, Cylinder, Spiral, Torus,
         From_Polygons, Not_Allowed, Rounded_Box, Tube, Capsule, Rounded_Cylinder, Cone, Rounded_Cone)
QSE_ENUM(Particle_Emission_Style, uint8_t, Regular, Entangled, Clumped)
QSE_ENUM(Particle_Emission_Condition, uint8_t, Always, Velocity_Higher_Than, Velocity_Lower_Than,
         Inside_Masking_Shape, Outside_Masking_Shape)
QSE_ENUM(Particle_Initial_Color_Type, uint8_t, Uniform_Color, Random_Per_Particle, Per_Particle_Matching_Size,
         Per_Particle_Matching_Lifetime, Position_Based, Cycle_With_Time, Ping_Pong_With_Time, Velocity_Based)
QSE_ENUM(Particle_Initial_Temperature_Type, uint8_t, Uniform_Temperature, Random_Per_Particle,
         Per_Particle_Matching_Size, Per_Particle_Matching_Lifetime, Position_Based, Cycle_With_Time,
         Ping_Pong_With_Time, Velocity_Based)
QSE_ENUM(Particle_Color_Filter_Type, uint8_t, Uniform_Color_Modulation, Modulation_Over_Life, Modulation_Over_Size,
         Modulation_Over_Speed)
QSE_ENUM(Particles_Initial_Velocity_Type, uint8_t, Velocity_None, Velocity_Range, Velocity_Cone,
         Velocity_From_Position)
QSE_ENUM(Particle_Render_Type, uint8_t, Camera_Aligned, Camera_Aligned_Fixed_Size, Velocity_Aligned,
         Velocity_Aligned_Fixed_Size)
QSE_ENUM(Particle_Blur_Type, uint8_t, Uniform, Symmetric, Assymmetric, Reverse_Assymmetric)
QSE_ENUM(Particle_OOB_Type, uint8_t, Ignore, Kill, Stop, Bounce)

struct Node_Particles_Emitter : graph::Node {
    // Fields that are parameters have no initializer here, so a value has to be assigned to them
    // before anything reads them. The shape sizes and control_pin are not parameters and start at
    // zero or null instead.
    std::array<double, 3> position, rotation;
    bool parent_control;
    std::array<double, 3> position_offset, rotation_offset;
    // Three flags per quantity, one for each axis, so an axis can inherit while its neighbours do
    // not.
    std::array<bool, 3> position_inherit, rotation_inherit, scale_inherit;
    double part_emission_rate;
    bool part_emitter_active;
    double part_emission_burst_size;
    bool part_emitter_burst, part_emitter_burst_reset;
    Particle_Blend_Type part_blend_type;
    Particle_Type part_type;
    // The emission shape's kind and sizes: no parameters, filled by other
    // parts of the program.
    Particle_Emission_Type part_emission_type{};
    // Regular needs no further values. Entangled has its own count, and Clumped has a count and a
    // size, so the two styles keep separate settings when the user switches between them.
    Particle_Emission_Style part_emission_style;
    // graph::Integer is not a built-in integer. node_render.cpp reads it through a helper that
    // rounds and gives NaN a defined result, and code that counts with these fields needs the same
    // care.
    graph::Integer part_style_entangled_count, part_style_clumped_count;
    double part_style_clumped_size, part_emission_density, part_emission_cluster_size;
    Particle_Emission_Condition part_emission_cond;
    // The single reference speed for both velocity conditions, Velocity_Higher_Than and
    // Velocity_Lower_Than. The two masking conditions have no threshold here.
    double part_emission_velocity_ref;
    // From here to the torus radii, the sizes belong to the emission shape and are zero until
    // filled in. part_emission_surface in their midst is the exception: it is a parameter and is
    // listed for reflection.
    std::array<double, 3> part_emission_box_size{};
    double part_emission_sphere_radius = 0;
    std::array<double, 3> part_emission_ellipsoid_size{};
    double part_emission_cylinder_height = 0, part_emission_cylinder_radius = 0, part_emission_spiral_radius = 0,
           part_emission_spiral_revolutions = 0, part_emission_spiral_height = 0, part_emission_spiral_pinching = 0;
    bool part_emission_surface;
    double part_emission_torus_major_radius = 0, part_emission_torus_minor_radius = 0;
    double part_emission_jitter;
    bool part_emission_frozen, part_pause_until_unfreeze;
    // Two thresholds and two flags instead of one enum, so several ways to unfreeze can be set at
    // the same time.
    double part_unfreeze_min_simulation_force, part_unfreeze_min_particles_force;
    bool part_unfreeze_with_collision, part_unfreeze_with_mask;
    Particles_Initial_Velocity_Type part_initial_velocity_type;
    std::array<double, 3> pos_force_offset;
    bool part_cone_inherited;
    std::array<double, 3> part_cone_direction, part_min_speed, part_max_speed;
    bool part_extreme_speed;
    double part_cone_spread, part_cone_filled, part_cone_rounding;
    graph::Min_Max_Float part_emit_limits;
    double part_inject_smoke, part_inject_flames;
    graph::Min_Max_Float part_inject_temperature;
    double part_uniform_temperature, part_inject_fuel, part_inject_velocity;
    // There is one fading rate for each injected quantity: smoke, flames, temperature, fuel and
    // velocity. An added injected quantity needs its own rate here to match.
    double part_smoke_fading_rate, part_flames_fading_rate, part_temperature_fading_rate, part_fuel_fading_rate,
        part_velocity_fading_rate, part_bounce_randomization, part_tightness, part_speed_scale;
    graph::Min_Max_Float particles_mass_limits, particles_physics_limits;
    double particles_velocity_transfer, part_colliders_repulsion_distance, part_colliders_repulsion_intensity;
    graph::Min_Max_Float particles_bounciness_limits, particles_friction_limits;
    double particles_force_rnd_coherent, part_display_scale, part_gravity_intensity, part_velocity_damping;
    graph::Min_Max_Float particles_size_limits, particles_lifetime_limits;
    Particle_Initial_Temperature_Type particles_initial_temperature_type;
    Particle_Initial_Color_Type particles_initial_color_type;
    graph::Color_Rgba_Gradient particles_initial_color, particles_modulation_color;
    Particle_Color_Filter_Type particles_color_filter_type;
    // One range for each filter type that depends on a particle: life, size and speed.
    // Uniform_Color_Modulation has no range, as it does not vary with any of them.
    graph::Min_Max_Float particles_filter_life_limits, particles_filter_size_limits, particles_filter_speed_limits;
    bool particles_color_filter_flip;
    double particles_color_boost, particles_alpha, particles_alpha_att, particles_color_att, particles_time_rnd,
        particles_cycle_duration, particles_max_speed, particles_noise_frequency, particles_noise_speed,
        particles_fading_rate, particles_fading_probability, particles_velocity_scale;
    Particle_Render_Type particles_render_type;
    Particle_Blur_Type particles_blur_type;
    double particles_velocity_limit, particles_sharpness, particles_roundness, particles_occlusion;
    bool part_injection;
    // Both fields use the same enum, so bounds and ground offer the same reactions but can be set
    // differently, for example Kill at the bounds and Bounce on the ground.
    Particle_OOB_Type part_bound_type, part_ground_type;
    bool part_render, part_inject_light, part_inject_occlusion;
    graph::Integer seed;
    // These are state and not parameters, so they are absent from the reflection list. Code that
    // passes them along by one step has to write penultimate_transform first, then
    // previous_transform, or the older value is lost before it is copied.
    Node_Transform transform, previous_transform, penultimate_transform;
    // A raw pointer that does not own the pin: destroying the node does not delete it. It is null
    // until set, so test it before use.
    graph::Input_Pin* control_pin = nullptr;
};
// The names must match the members exactly. Leave a field out when it is state that the program
// fills, as with the shape sizes.
GRAPH_REFLECT(Node_Particles_Emitter, position, rotation, parent_control, position_offset, rotation_offset,
              position_inherit, rotation_inherit, scale_inherit, part_emission_rate, part_emitter_active,
              part_emission_burst_size, part_emitter_burst, part_emitter_burst_reset, part_blend_type, part_type,
              part_emission_style, part_style_entangled_count, part_style_clumped_count, part_style_clumped_size,
              part_emission_density, part_emission_cluster_size, part_emission_cond, part_emission_velocity_ref,
              part_emission_surface, part_emission_jitter, part_emission_frozen, part_pause_until_unfreeze,
              part_unfreeze_min_simulation_force, part_unfreeze_min_particles_force, part_unfreeze_with_collision,
              part_unfreeze_with_mask, part_initial_velocity_type, pos_force_offset, part_cone_inherited,
              part_cone_direction, part_min_speed, part_max_speed, part_extreme_speed, part_cone_spread,
              part_cone_filled, part_cone_rounding, part_emit_limits, part_inject_smoke, part_inject_flames,
              part_inject_temperature, part_uniform_temperature, part_inject_fuel, part_inject_velocity,
              part_smoke_fading_rate, part_flames_fading_rate, part_temperature_fading_rate, part_fuel_fading_rate,
              part_velocity_fading_rate, part_bounce_randomization, part_tightness, part_speed_scale,
              particles_mass_limits, particles_physics_limits, particles_velocity_transfer,
              part_colliders_repulsion_distance, part_colliders_repulsion_intensity, particles_bounciness_limits,
              particles_friction_limits, particles_force_rnd_coherent, part_display_scale, part_gravity_intensity,
              part_velocity_damping, particles_size_limits, particles_lifetime_limits,
              particles_initial_temperature_type, particles_initial_color_type, particles_initial_color,
              particles_modulation_color, particles_color_filter_type, particles_filter_life_limits,
              particles_filter_size_limits, particles_filter_speed_limits, particles_color_filter_flip,
              particles_color_boost, particles_alpha, particles_alpha_att, particles_color_att, particles_time_rnd,
              particles_cycle_duration, particles_max_speed, particles_noise_frequency, particles_noise_speed,
              particles_fading_rate, particles_fading_probability, particles_velocity_scale, particles_render_type,
              particles_blur_type, particles_velocity_limit, particles_sharpness, particles_roundness,
              particles_occlusion, part_injection, part_bound_type, part_ground_type, part_render, part_inject_light,
              part_inject_occlusion, seed)

void particles_emitter_get_tabs(Node_Particles_Emitter& node, graph::Text_List& result);
// The tab name is a view and does not own its characters, so an implementation that wants to keep
// it past the call must copy it.
void particles_emitter_get_parameters(Node_Particles_Emitter& node, std::string_view tab, graph::Text_List& result);

// Returned by value, so the caller owns its own copy of the description.
graph::Node_Info node_particles_emitter_info();

}  // namespace nodes
