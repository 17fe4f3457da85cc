#pragma once
// The Simulation node: every global setting of the fluid and particle
// simulation. A graph holds at most one; the simulation set-up reads its
// fields every frame, taking `adv_parameters` in advanced mode and
// `remap_parameters` (derived from the simple sliders by `update`) otherwise.

#include "graph/node.hpp"
#include "graph/values.hpp"
#include "nodes/parameter_types.hpp"

#include <array>
#include <cstdint>

namespace nodes {

using graph::Integer;
using graph::Min_Max_Float;
using graph::Min_Max_Int;

QSE_ENUM(Upscaler_Setting, uint8_t, None, X2, X3, X4)
QSE_ENUM(Zero_Positioning, uint8_t, Min, Center, Max)
QSE_ENUM(Simulation_Looping_Mode, uint8_t, No_Looping, Loop_Simulation, Repeat_Simulation)
QSE_ENUM(Blending_Mode, uint8_t, First_Interval, Second_Interval, Static_Blend, Dynamic_Blend)
QSE_ENUM(Blending_Curve, uint8_t, Linear, Smoothstep, Quadratic_Smoothstep, Quadratic, Cubic, Quintic)
QSE_ENUM(Advection_Mode, uint8_t, Linear, Cubic)
QSE_ENUM(Advection_Accuracy, uint8_t, First_Order, Second_Order, Fourth_Order)
QSE_ENUM(Simulation_Mode, uint8_t, Combustion, Colored_Smoke)
QSE_ENUM(Mask_Shape, uint8_t, Sphere, Box, Cylinder)
QSE_ENUM(Projection_Control_Mode, uint8_t, Simple, Advanced)
QSE_ENUM(Projection_Quality, int64_t, Fast, Balanced, Accurate, Extreme)
QSE_ENUM(Particles_Trail_Type, uint8_t, Follow, Sphere)
QSE_ENUM(Particles_Trail_Size, uint8_t, _1, _4, _8, _16, _32, _64, _128, _256, _512, _1024)
QSE_ENUM(Particles_Trail_Folding, uint8_t, _1, _2, _4, _8, _16, _32)

// The combustion, dissipation and diffusion settings.
struct Node_Simulation_adv_parameters {
    bool advect_fuel;
    double fuel_OIF;
    double combustion_ignition_temperature;
    double combustion_temperature_gain;
    double combustion_flames_gain;
    double combustion_fuel_loss;
    double combustion_gas_release;
    double extinction_smoke_temperature;
    double extinction_flames_loss;
    double extinction_smoke_gain;
    double combustion_prog_combustion;
    double combustion_prog_extinction;
    double temperature_cooling;
    double flames_oxygen_weight;
    double force_dissipation_rate;
    double smoke_dissipation_rate;
    double flames_dissipation_rate;
    double fuel_dissipation_rate;
    double smoke_dissipation;
    double flames_dissipation;
    double fuel_dissipation;
    double force_diffusion_speed;
    double smoke_diffusion_speed;
    double color_diffusion_speed;
    double temperature_diffusion_speed;
    double flames_diffusion_speed;
    double fuel_diffusion_speed;
};
GRAPH_REFLECT(Node_Simulation_adv_parameters, advect_fuel, fuel_OIF, combustion_ignition_temperature,
              combustion_temperature_gain, combustion_flames_gain, combustion_fuel_loss, combustion_gas_release,
              extinction_smoke_temperature, extinction_flames_loss, extinction_smoke_gain,
              combustion_prog_combustion, combustion_prog_extinction, temperature_cooling, flames_oxygen_weight,
              force_dissipation_rate, smoke_dissipation_rate, flames_dissipation_rate, fuel_dissipation_rate,
              smoke_dissipation, flames_dissipation, fuel_dissipation, force_diffusion_speed,
              smoke_diffusion_speed, color_diffusion_speed, temperature_diffusion_speed, flames_diffusion_speed,
              fuel_diffusion_speed)

// The most each projection count may be, typed, read from a file or taken
// by the solver: one step's work grows with their product (passes x cycles
// x sweeps), and a step must stay within what a frame can afford. Two to
// three times the sliders' ranges.
inline constexpr double max_projection_iterations = 8;
inline constexpr double max_multigrid_cycles = 8;
inline constexpr double max_solve_iterations = 128;
inline constexpr double max_sor_iterations = 64;
inline constexpr double max_correction_iterations = 16;
// The fastest simulation clock in steps per second. The timeline counts
// and draws frames at this rate, and a step of less than 0.1 ms of
// simulated time is no motion anyone can see.
inline constexpr double max_timestep = 10000;

// The pressure projection solver's iteration counts and weights (percent).
struct Projection_Controls {
    Integer projection_iterations;
    Integer multigrid_iterations;
    Integer solve_iterations;
    Integer sor_iterations;
    Integer correction_iterations;
    double smooth_omega;
    double solve_omega;
    double sor_omega;
};
GRAPH_REFLECT(Projection_Controls, projection_iterations, multigrid_iterations, solve_iterations, sor_iterations,
              correction_iterations, smooth_omega, solve_omega, sor_omega)

struct Node_Simulation : graph::Node {
    Upscaler_Setting upscaling;
    std::array<double, 3> minimum_bounds;
    std::array<double, 3> maximum_bounds;
    std::array<Integer, 3> num_voxels;
    double voxel_size;
    Upscaler_Setting requested_upscaling;
    std::array<double, 3> requested_minimum_bounds;
    std::array<double, 3> requested_maximum_bounds;
    std::array<Integer, 3> requested_num_voxels;
    double requested_voxel_size;
    Zero_Positioning zero_position_x;
    Zero_Positioning zero_position_y;
    Zero_Positioning zero_position_z;
    bool adv_mode;
    bool previous_mode;
    double master_smoke;
    double master_smoke_dissipation;
    double master_flame;
    double master_expansion;
    bool fast_upscaler;
    Simulation_Looping_Mode looping_mode;
    Blending_Mode blending_mode;
    Blending_Curve blending_curve;
    Min_Max_Int loop_bounds;
    bool freeze_simulation;
    Integer repeat_frames;
    double timestep;
    Advection_Mode velocity_advection_mode;
    Advection_Mode voxel_advection_mode;
    bool voxel_limiting;
    bool velocity_limiting;
    Advection_Accuracy advection_accuracy;
    std::array<double, 3> advection_offset;
    Simulation_Mode simulation_mode;
    Node_Simulation_adv_parameters adv_parameters;
    double force_tightness_pc;
    double buoyancy;
    double smoke_weight;
    double fuel_weight;
    double vorticity;
    double vorticity_velocity;
    double vorticity_temperature;
    double vorticity_smoke;
    double vorticity_constant;
    Min_Max_Float vorticity_temperature_range;
    Min_Max_Float vorticity_smoke_range;
    double large_vorticity;
    double vorticity_ramp;
    Mask_Shape mask_shape;
    double mask_intensity;
    double mask_distance;
    double overall_gravity;
    bool blocking_floor;
    bool blocking_ceiling;
    bool blocking_minus_x;
    bool blocking_plus_x;
    bool blocking_minus_y;
    bool blocking_plus_y;
    std::array<double, 3> wind_direction;
    std::array<double, 3> wind_randomization;
    double wind_speed;
    double wind_chaos;
    double shredding_intensity;
    double shredding_temp_threshold;
    double shredding_threshold_width;
    bool visual_enable;
    bool persistent_gizmo;
    Vector_Grid_Vis_Mode visual_mode;
    Vector_Grid_Vis_Arrow_Type visual_arrow_type;
    double visual_density;
    double visual_voxels_per_arrow;
    double visual_min_size;
    double visual_size;
    double visual_offset_x;
    double visual_offset_y;
    double visual_offset_z;
    bool visual_heatmap;
    Vector_Grid_Vis_Axis visual_axis;
    Vector_Grid_Vis_Arrow_Color visual_arrow_color;
    double visual_arrow_thiccness;
    bool visual_limit;
    Particles_Trail_Type part_trail_type;
    Particles_Trail_Size part_trail_size;
    Particles_Trail_Folding part_trail_folding;
    Integer part_particle_limit_M;
    bool part_HQ_rendering;
    double part_trail_inertia;
    bool part_trail_inverted_ramp;
    double part_trail_color_attenuation;
    double part_trail_sphere_radius;
    double part_trail_sphere_stretch;
    Projection_Control_Mode projection_control_mode;
    double collision_fudge;
    double hourglass_filter_strength;
    Projection_Controls projection_controls;
    bool reuse_pressure_solution;
    bool prevent_velocity_leakage;

    // Run-time state, not saved.
    Node_Simulation_adv_parameters remap_parameters;  // derived from the simple sliders
    std::array<double, 3> zero_position_in_units;    // grid origin offset in metres, set by the simulation set-up
    bool should_apply_new_resolution;                 // set by the resolution tool, cleared by the set-up
    uint64_t requested_resolution_hash;
    int64_t active_part = 0;  // the vector-view slice handle the viewport gizmo holds: 1 x, 2 y, 3 z
};
GRAPH_REFLECT(Node_Simulation, upscaling, minimum_bounds, maximum_bounds, num_voxels, voxel_size,
              requested_upscaling, requested_minimum_bounds, requested_maximum_bounds, requested_num_voxels,
              requested_voxel_size, zero_position_x, zero_position_y, zero_position_z, adv_mode, previous_mode,
              master_smoke, master_smoke_dissipation, master_flame, master_expansion, fast_upscaler, looping_mode,
              blending_mode, blending_curve, loop_bounds, freeze_simulation, repeat_frames, timestep,
              velocity_advection_mode, voxel_advection_mode, voxel_limiting, velocity_limiting, advection_accuracy,
              advection_offset, simulation_mode, adv_parameters, force_tightness_pc, buoyancy, smoke_weight,
              fuel_weight, vorticity, vorticity_velocity, vorticity_temperature, vorticity_smoke,
              vorticity_constant, vorticity_temperature_range, vorticity_smoke_range, large_vorticity,
              vorticity_ramp, mask_shape, mask_intensity, mask_distance, overall_gravity, blocking_floor,
              blocking_ceiling, blocking_minus_x, blocking_plus_x, blocking_minus_y, blocking_plus_y,
              wind_direction, wind_randomization, wind_speed, wind_chaos, shredding_intensity,
              shredding_temp_threshold, shredding_threshold_width, visual_enable, persistent_gizmo, visual_mode,
              visual_arrow_type, visual_density, visual_voxels_per_arrow, visual_min_size, visual_size,
              visual_offset_x, visual_offset_y, visual_offset_z, visual_heatmap, visual_axis, visual_arrow_color,
              visual_arrow_thiccness, visual_limit, part_trail_type, part_trail_size, part_trail_folding,
              part_particle_limit_M, part_HQ_rendering, part_trail_inertia, part_trail_inverted_ramp,
              part_trail_color_attenuation, part_trail_sphere_radius, part_trail_sphere_stretch,
              projection_control_mode, collision_fudge, hourglass_filter_strength, projection_controls,
              reuse_pressure_solution, prevent_velocity_leakage)

// Keeps `remap_parameters` and `adv_parameters` in step with `adv_mode`.
void simulation_update(Node_Simulation& node);
void simulation_get_tabs(Node_Simulation& node, graph::Text_List& result);
void simulation_get_parameters(Node_Simulation& node, std::string_view tab, graph::Text_List& result);

graph::Node_Info node_simulation_info();

}  // namespace nodes
