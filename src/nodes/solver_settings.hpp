#pragma once
// The Simulation node's settings, one list per solver pass or set-up step,
// one line per setting. Everything a setting needs is made from its line:
//
//   - its field in the node (nodes/node_simulation.hpp) and that field's
//     description, which the project files and the parameter paths use;
//   - its parameter row: label, default, bounds, unit, clamp, flags, and its
//     place among the node's parameters (nodes/node_simulation.cpp);
//   - its field in the simulator's settings record where the list's record
//     is `Simulation_Context`, and that field's entry in the record's field
//     list, which the change hash walks (pyrelith_simulator/gpu);
//   - the copy from the node into the record, which converts the node's unit
//     into the solver's (pyrelith_simulator/setup and frame);
//   - the check that keeps the record's value a finite number
//     (pyrelith_simulator/frame, `keep_finite_settings`);
//   - for the vorticity list, the upload into the pass's programs.
//
// Unit conversions happen in that copy only: the records hold what the
// programs get, and the passes use it as it stands.
//
// A list calls, for each setting,
//
//   S(at, name, row, type, field, convert, check)   copied into the list's record
//   N(at, name, row)                                read from the node as it stands
//
//   at       the parameter's index among the node's parameters: its place in
//            project files. Indices never change; a new setting takes the
//            next free one (the node checks that they run from 0 without a gap)
//   name     the field, in the struct the list belongs to; its parameter path
//            is the name after the list's prefix
//   row      the parameter row after its path, in the columns of
//            graph::row: (label, default, bounds, unit, clamp, exponent,
//            flags), trailing ones left out. The default's type is the
//            field's (a whole number is an f64, an Integer is written
//            `Integer{n}`); parenthesise a default that holds a comma
//   type     the record field's type, what the programs get
//   field    the record's field
//   convert  an expression of `v`, the node's value, giving the record's
//            value; it may read `node` (the Simulation node), `r` (the
//            record's value before the copy) and, where the list says so,
//            `dt`. The conversions of pyrelith_simulator/gpu/settings_lists.hpp
//            are at hand. Parenthesise it when it holds a top-level comma
//   check    `no_check`; or `finite(fallback)`: a value that is not a finite
//            number (a NaN, an infinity, a typed 1e40 past the 32-bit range)
//            is replaced by the last finite one, or by `fallback` before any,
//            and the user is told once, the message giving the record's
//            value; or `finite_shown(fallback, shown)`, the same with the
//            message giving `shown`, an expression of `v`
//
// The vorticity list adds the uniform the programs declare the setting by.
//
// Adding a setting: a line here and, for a pass, its use in the shader; its
// place on a tab in `simulation_get_parameters`. See docs/solver-settings.md.

#include "nodes/settings_list.hpp"

// ---- Grid (set-up). Record: Simulation_Context. A voxel size that is not a
// positive number keeps the last usable one (1 m before any).
#define NODES_GRID_SETTINGS(S, N)                                                                                   \
    S(0, upscaling, ("Upscaling", Upscaler_Setting::None, {}, "", Clamp::None, 0, No_Override), Upscaler_Setting,  \
      upscaling, v, no_check)                                                                                       \
    N(1, minimum_bounds, ("Minimum Bounds", f64s(0, 0, 0), {0, 1}, "m", Clamp::None, 0, No_Override))              \
    N(2, maximum_bounds, ("Maximum Bounds", f64s(0, 0, 0), {0, 1}, "m", Clamp::None, 0, No_Override))              \
    S(3, num_voxels, ("Voxel count", ints(128, 128, 256), {0, 512}, "", Clamp::Min_Only, 0, No_Override), i64x3,  \
      num_voxels, whole3(v), no_check)                                                                              \
    S(4, voxel_size, ("Voxel size", 0.1, {0.001, 2}, "m", Clamp::Min_Only, 0, No_Override), float, voxel_size,     \
      positive_or(v, r > 0 ? r : 1.0f), finite(1.0f))                                                               \
    N(5, requested_upscaling, ("Upscaling", Upscaler_Setting::None, {}, "", Clamp::None, 0, No_Override))          \
    N(6, requested_minimum_bounds, ("Minimum Bounds", f64s(0, 0, 0), {0, 1}, "m", Clamp::None, 0, No_Override))    \
    N(7, requested_maximum_bounds, ("Maximum Bounds", f64s(0, 0, 0), {0, 1}, "m", Clamp::None, 0, No_Override))    \
    N(8, requested_num_voxels,                                                                                      \
      ("Voxel count", ints(128, 128, 256), {0, 512}, "", Clamp::Min_Only, 0, No_Override))                          \
    N(9, requested_voxel_size, ("Voxel size", 0.1, {0.001, 2}, "m", Clamp::Min_Only, 0, No_Override))              \
    N(10, zero_position_x, ("Zero position on X", Zero_Positioning::Center, {}, "", Clamp::None, 0, No_Override))  \
    N(11, zero_position_y, ("Zero position on Y", Zero_Positioning::Center, {}, "", Clamp::None, 0, No_Override))  \
    N(12, zero_position_z, ("Zero position on Z", Zero_Positioning::Min, {}, "", Clamp::None, 0, No_Override))     \
    S(19, fast_upscaler, ("Fast upscaler", false, {}, "", Clamp::None, 0, No_Override), bool, fast_upscaler, v,    \
      no_check)

// ---- The simple combustion sliders, from which the node's `update` derives
// its combustion settings while advanced mode is off.
#define NODES_COMBUSTION_SLIDERS(S, N)                                                                              \
    N(13, adv_mode, ("Advanced parameters", false, {}, "", Clamp::None, 0, No_Override))                           \
    N(14, previous_mode, (".", false))                                                                              \
    N(15, master_smoke, ("Generated smoke", 15, {0, 100}, "%"))                                                     \
    N(16, master_smoke_dissipation, ("Smoke dissipation", 30, {0, 100}, "%"))                                       \
    N(17, master_flame, ("Flame intensity", 40, {0, 100}, "%"))                                                     \
    N(18, master_expansion, ("Expansion", 20, {0, 100}, "%"))

// ---- Clock and looping (set-up). Record: Simulation_Context. A rate that
// gives no usable step runs at 1 Hz. The loop bounds the set-up uses come
// from the project's loop region.
#define NODES_TIME_SETTINGS(S, N)                                                                                   \
    S(20, looping_mode,                                                                                             \
      ("Looping Mode", Simulation_Looping_Mode::No_Looping, {}, "", Clamp::None, 0, No_Override),                  \
      Simulation_Looping_Mode, looping_mode, v, no_check)                                                           \
    S(21, blending_mode, ("Blending Mode", Blending_Mode::Dynamic_Blend, {}, "", Clamp::None, 0, No_Override),     \
      Blending_Mode, blending_mode, v, no_check)                                                                    \
    S(22, blending_curve, ("Blending Curve", Blending_Curve::Quintic, {}, "", Clamp::None, 0, No_Override),        \
      Blending_Curve, blending_curve, v, no_check)                                                                  \
    N(23, loop_bounds, ("Loop Bounds", (Min_Max_Int{64, 127}), {0, 5000}, "", Clamp::None, 0, No_Override))        \
    N(24, freeze_simulation, ("Freeze Simulation", false))                                                          \
    S(25, repeat_frames, ("Repeat Frame", Integer{128}, {0, 300}, "", Clamp::Min_Only, 0, No_Override), int64_t,   \
      repeat_frames, static_cast<int64_t>(v.value), no_check)                                                       \
    S(26, timestep, ("Timestep", 60, {0, 300}, "Hz", Clamp::Min_Only, 0, No_Flags, at_most(::nodes::max_timestep)), float,  \
      timestep, usable_timestep(v), finite(60.0f))

// ---- Advection scheme (solver/advection.cpp). Record: Simulation_Context.
#define NODES_ADVECTION_SETTINGS(S, N)                                                                              \
    S(27, velocity_advection_mode, ("Velocity Advection method", Advection_Mode::Cubic), Advection_Mode,           \
      velocity_advection_mode, v, no_check)                                                                         \
    S(28, voxel_advection_mode, ("Voxel Advection method", Advection_Mode::Cubic), Advection_Mode,                 \
      voxel_advection_mode, v, no_check)                                                                            \
    S(29, voxel_limiting, ("Prevent Voxel Overshoots", false), bool, voxel_limiting, v, no_check)                  \
    S(30, velocity_limiting, ("Prevent Velocity Overshoots", false), bool, velocity_limiting, v, no_check)         \
    S(31, advection_accuracy, ("Advection accuracy", Advection_Accuracy::Second_Order), Advection_Accuracy,         \
      advection_accuracy, v, no_check)                                                                              \
    S(33, simulation_mode, ("Simulation Mode", Simulation_Mode::Combustion), Simulation_Mode, simulation_mode, v,  \
      no_check)

// ---- Combustion, dissipation and diffusion (the advection pass's step
// constants). Fields of `Node_Simulation_adv_parameters`, paths
// "adv_parameters.<name>"; the copy reads `remap_parameters` instead while
// advanced mode is off. Record: Uniforms_Advect_Simulation. Converts may
// read `dt`, the step's length in seconds: the dissipations are per second on
// the node and per step on the GPU.
#define NODES_COMBUSTION_SETTINGS(S, N)                                                                             \
    N(34, advect_fuel, ("Advect fuel", true))                                                                       \
    S(36, fuel_OIF, ("Oxygen in fuel", 45, {0, 100}, "%"), float, fuel_OIF, percent(v), no_check)                  \
    S(37, combustion_ignition_temperature,                                                                          \
      ("Combustion ignition temp", 2600, {0.0001, 6000}, "K", Clamp::Min_Only), float,                              \
      combustion_ignition_temperature, to_f32(v), no_check)                                                         \
    S(38, combustion_temperature_gain, ("Combustion temp gain", 1700, {0, 10000}, "K/unit consumed"), float,       \
      combustion_temperature_gain, to_f32(v), no_check)                                                             \
    S(39, combustion_flames_gain, ("Combustion flames gain", 100, {0, 100}, "%"), float, combustion_flames_gain,    \
      percent(v), no_check)                                                                                         \
    S(40, combustion_fuel_loss, ("Combustion fuel loss", 39.583, {0, 100}, "%"), float, combustion_fuel_loss,      \
      percent(v), no_check)                                                                                         \
    S(41, combustion_gas_release, ("Combustion gas relase", 70.833, {0, 250}, "%"), float, combustion_gas_release, \
      percent(v), no_check)                                                                                         \
    S(42, extinction_smoke_temperature, ("Extinction smoke temp", 2160, {0, 6000}, "K"), float,                    \
      extinction_smoke_temperature, to_f32(v + 0.001), no_check)                                                    \
    S(43, extinction_flames_loss, ("Extinction flames loss", 100, {0, 100}, "%"), float, extinction_flames_loss,    \
      percent(v), no_check)                                                                                         \
    S(44, extinction_smoke_gain, ("Extinction smoke gain", 30, {0, 100}, "%"), float, extinction_smoke_gain,       \
      percent(v), no_check)                                                                                         \
    S(45, combustion_prog_combustion, ("Progressive ignition", 50, {0, 100}, "%"), float,                          \
      combustion_prog_combustion, percent(v), no_check)                                                             \
    S(46, combustion_prog_extinction, ("Progressive extinction", 50, {0, 100}, "%"), float,                        \
      combustion_prog_extinction, percent(v), no_check)                                                             \
    S(47, temperature_cooling, ("Temperature dissipation (*)", 11, {0, 99.9999}, "%/s"), float,                    \
      temperature_cooling, per_step(v, dt), no_check)                                                               \
    S(48, flames_oxygen_weight, ("Oxygen in flames (*)", 100, {0, 100}, "%/s"), float, flames_oxygen_weight,       \
      to_f32(1 - v * 0.01), no_check)                                                                               \
    S(49, force_dissipation_rate, ("Velocity dissipation (*)", 0, {0, 99.9999}, "%/s"), float,                     \
      force_dissipation_rate, per_step(v, dt), no_check)                                                            \
    S(50, smoke_dissipation_rate, ("Smoke dissipation (*)", 85.833, {0, 99.9999}, "%/s"), float,                   \
      smoke_dissipation_rate, per_step(v, dt), no_check)                                                            \
    S(51, flames_dissipation_rate, ("Flames dissipation (*)", 0, {0, 99.9999}, "%/s"), float,                      \
      flames_dissipation_rate, per_step(v, dt), no_check)                                                           \
    S(52, fuel_dissipation_rate, ("Fuel dissipation (*)", 0, {0, 99.9999}, "%/s"), float, fuel_dissipation_rate,   \
      per_step(v, dt), no_check)                                                                                    \
    S(53, smoke_dissipation, ("Smoke dissipation (-)", 0, {0, 1}, "units/s"), float, smoke_dissipation,            \
      to_f32(v) * dt, no_check)                                                                                     \
    S(54, flames_dissipation, ("Flames dissipation (-)", 0, {0, 1}, "units/s"), float, flames_dissipation,         \
      to_f32(v) * dt, no_check)                                                                                     \
    S(55, fuel_dissipation, ("Fuel dissipation (-)", 0, {0, 1}, "units/s"), float, fuel_dissipation,               \
      to_f32(v) * dt, no_check)                                                                                     \
    S(68, force_diffusion_speed, ("Velocity Diffusion Speed", 0, {0, 3}, "m/s"), float, force_diffusion,           \
      to_f32(v), no_check)                                                                                          \
    S(69, smoke_diffusion_speed, ("Smoke Diffusion Speed", 0, {0, 3}, "m/s"), float, smoke_diffusion, to_f32(v),   \
      no_check)                                                                                                     \
    S(70, color_diffusion_speed, ("Color Diffusion Speed", 0, {0, 3}, "m/s"), float, color_diffusion, to_f32(v),   \
      no_check)                                                                                                     \
    S(71, temperature_diffusion_speed, ("Temperature Diffusion Speed", 0.77, {0, 3}, "m/s"), float,                \
      temperature_diffusion, to_f32(v), no_check)                                                                   \
    S(72, flames_diffusion_speed, ("Flames Diffusion Speed", 0, {0, 3}, "m/s"), float, flames_diffusion,           \
      to_f32(v), no_check)                                                                                          \
    S(73, fuel_diffusion_speed, ("Fuel Diffusion Speed", 0, {0, 3}, "m/s"), float, fuel_diffusion, to_f32(v),      \
      no_check)

// ---- Forces, wind, shredding and the volume mask (the advection pass's
// step constants). Record: Uniforms_Advect_Simulation. The weights are
// percentages of gravity, and so is the buoyancy, per 1000 K: read as a
// factor, the default 100 % lifted a 4000 K fire by 400 gravities and the
// plume left its emitter in puffs. The wind blows along its direction scaled
// by its speed, the record holding the unit direction and the speed apart.
#define NODES_FORCE_SETTINGS(S, N)                                                                                  \
    S(35, force_tightness_pc, ("Force Tightness", 0, {0, 100}, "%"), float, force_tightness, percent(v), no_check) \
    S(56, buoyancy, ("Buoyancy", 100, {0, 250}, "% of gravity per 1000K", Clamp::Min_Only), float, buoyancy,       \
      percent(v), no_check)                                                                                         \
    S(57, smoke_weight, ("Smoke weight", 0, {-250, 250}, "% of gravity"), float, smoke_weight, percent(v),         \
      no_check)                                                                                                     \
    S(58, fuel_weight, ("Fuel weight", 0, {-250, 250}, "% of gravity"), float, fuel_weight, percent(v), no_check)  \
    S(77, overall_gravity, ("Gravity multiplier", 100, {-200, 200}, "%"), float, overall_gravity,                  \
      to_f32(v * node.voxel_size * 0.1 * 0.01), no_check)                                                           \
    S(86, wind_speed, ("Wind speed", 0, {0, 10}, "m/s * length of final direction"), float, wind_speed,            \
      to_f32(std::abs(v)), finite(0.0f))                                                                            \
    S(84, wind_direction, ("Wind direction", f64s(0, 1, 0), {-1, 1}), f32x3, wind_direction,                       \
      wind_heading(v, node.wind_speed), finite(0.0f))                                                               \
    S(85, wind_randomization, ("Wind dir randomization", f64s(0.2, 0.2, 0), {0, 1}), f32x3, wind_randomization,    \
      to_f32x3(v), no_check)                                                                                        \
    S(87, wind_chaos, ("Wind chaos", 0, {0, 2}, "m/s", Clamp::Min_Only), float, wind_chaos, to_f32(v), no_check)   \
    S(88, shredding_intensity, ("Shredding intensity", 0, {0, 200}, "%"), float, shredding_intensity, percent(v),  \
      no_check)                                                                                                     \
    S(89, shredding_temp_threshold, ("Shredding temp threshold", 1400, {0, 8000}, "K"), float,                     \
      shredding_temp_threshold, to_f32(v), no_check)                                                                \
    S(90, shredding_threshold_width, ("Shredding threshold width", 200, {0, 1000}, "K"), float,                    \
      shredding_threshold_width, to_f32(v), no_check)                                                               \
    S(74, mask_shape, ("Mask shape", Mask_Shape::Sphere), int32_t, mask_shape, static_cast<int32_t>(v), no_check)  \
    S(75, mask_intensity, ("Mask intensity", 0, {0, 1}), float, mask_intensity, to_f32(v), no_check)               \
    S(76, mask_distance, ("Mask distance", 0.25, {0, 1}), float, mask_distance, to_f32(v), no_check)               \
    S(32, advection_offset, ("Advection offset", f64s(0, 0, 0), {-15, 15}, "m/s"), f32x3, advection_offset,        \
      to_f32x3(v), no_check)

// ---- Solid walls (solver boundaries). Record: Simulation_Context.
#define NODES_BOUNDARY_SETTINGS(S, N)                                                                               \
    S(78, blocking_floor, ("Solid Ground", false), bool, blocking_floor, v, no_check)                               \
    S(79, blocking_ceiling, ("Solid Ceiling", false), bool, blocking_ceiling, v, no_check)                          \
    S(80, blocking_minus_x, ("Solid Wall -X", false), bool, blocking_minus_x, v, no_check)                          \
    S(81, blocking_plus_x, ("Solid Wall +X", false), bool, blocking_plus_x, v, no_check)                            \
    S(82, blocking_minus_y, ("Solid Wall -Y", false), bool, blocking_minus_y, v, no_check)                          \
    S(83, blocking_plus_y, ("Solid Wall +Y", false), bool, blocking_plus_y, v, no_check)

// ---- Vorticity confinement (solver/vorticity.cpp, shader
// Simulation/Includes/confinement.glinc). Record: Simulation_Context; each
// line ends with the uniform's name. The strengths and masks are percentages
// on the node and fractions on the GPU; the large-scale strength acts at a
// quarter of the fine one's scale, and its messages give it so. The ramp
// goes as its reciprocal, floored so that a ramp of 0 gives more than 1000,
// which the programs read as "no ramp". The temperature range is in kelvin
// on both sides.
namespace nodes {
inline constexpr double large_vorticity_scale = 0.25;
}
#define NODES_VORTICITY_SETTINGS(S, N)                                                                              \
    S(59, vorticity, ("Vorticity intensity", 5, {0, 100}, "%"), float, vorticity, static_cast<float>(v) * 0.01f,   \
      finite_shown(0.0f, v), "vorticity")                                                                           \
    S(60, vorticity_velocity, ("Velocity mask", 100, {0, 100}, "%"), float, vorticity_velocity,                    \
      static_cast<float>(v) * 0.01f, no_check, "vorticity_velocity")                                                \
    S(61, vorticity_temperature, ("Temperature mask", 0, {0, 100}, "%"), float, vorticity_temperature,             \
      static_cast<float>(v) * 0.01f, no_check, "vorticity_temperature")                                             \
    S(62, vorticity_smoke, ("Smoke mask", 0, {0, 100}, "%"), float, vorticity_smoke,                               \
      static_cast<float>(v) * 0.01f, no_check, "vorticity_smoke")                                                   \
    S(63, vorticity_constant, ("Constant mask", 20, {0, 100}, "%"), float, vorticity_constant,                     \
      static_cast<float>(v) * 0.01f, no_check, "vorticity_constant")                                                \
    S(64, vorticity_temperature_range, ("Temperature Range", (Min_Max_Float{0, 10000}), {0, 10000}, "K"), f32x2,   \
      vorticity_temperature_range, (f32x2{static_cast<float>(v.min), static_cast<float>(v.max)}), no_check,        \
      "vorticity_temperature_thresholds")                                                                           \
    S(65, vorticity_smoke_range, ("Smoke Range", (Min_Max_Float{0, 300}), {0, 300}, "%"), f32x2,                   \
      vorticity_smoke_range, (f32x2{static_cast<float>(v.min) * 0.01f, static_cast<float>(v.max) * 0.01f}),        \
      no_check, "vorticity_smoke_thresholds")                                                                       \
    S(66, large_vorticity, ("Large vorticity intensity", 0, {0, 100}, "%"), float, large_vorticity,                \
      static_cast<float>(v * nodes::large_vorticity_scale) * 0.01f,                                                 \
      finite_shown(0.0f, v * nodes::large_vorticity_scale), "large_vorticity")                                      \
    S(67, vorticity_ramp, ("Vorticity ramp", 0.001, {0.001, 5}), float, vorticity_ramp,                            \
      1.0f / std::max(static_cast<float>(v), 0.000999f), no_check, "vorticity_ramp")

// ---- Pressure projection (solver/projection.cpp). Record:
// Simulation_Context. The control mode only chooses which rows the node
// shows.
#define NODES_PROJECTION_SETTINGS(S, N)                                                                             \
    N(117, projection_control_mode,                                                                                 \
      ("Control Mode", Projection_Control_Mode::Simple, {}, "", Clamp::None, 0, No_Override))                      \
    S(118, collision_fudge, ("Collider Removal Amplifier", 14, {0, 100}, "%", Clamp::Both), float,                 \
      collision_fudge, static_cast<float>(1.0 - v / 100.0), no_check)                                              \
    S(119, hourglass_filter_strength, ("Hourglass Filter Strength", 0, {0, 200}, "%", Clamp::Both), float,         \
      hourglass_filter_strength, static_cast<float>(v / 100.0), finite(0.0f))                                      \
    S(128, reuse_pressure_solution, ("Reuse Projection Solution", false), bool, reuse_pressure_solution, v,        \
      no_check)                                                                                                     \
    S(129, prevent_velocity_leakage, ("Prevent Velocity Leakage", false), bool, prevent_velocity_leakage, v,       \
      no_check)

// ---- The projection solver's iteration counts and weights. Fields of
// `Projection_Controls`, paths "projection_controls.<name>". Record:
// Simulation_Context. The weights are percentages on the node.
#define NODES_PROJECTION_CONTROLS(S, N)                                                                             \
    S(120, projection_iterations,                                                                                   \
      ("Projection Iterations", Integer{1}, {1, 4}, "", Clamp::Min_Only, 0, No_Flags,                               \
       at_most(::nodes::max_projection_iterations)),                                                                \
      int64_t, projection_iterations, count(v.value, ::nodes::max_projection_iterations), no_check)                 \
    S(121, multigrid_iterations,                                                                                    \
      ("Multigrid Cycles", Integer{1}, {0, 4}, "", Clamp::Min_Only, 0, No_Flags,                                    \
       at_most(::nodes::max_multigrid_cycles)),                                                                     \
      int64_t, multigrid_iterations, count(v.value, ::nodes::max_multigrid_cycles), no_check)                       \
    S(122, solve_iterations,                                                                                        \
      ("Solve Iterations", Integer{24}, {0, 64}, "", Clamp::Min_Only, 0, No_Flags,                                  \
       at_most(::nodes::max_solve_iterations)),                                                                     \
      int64_t, solve_iterations, count(v.value, ::nodes::max_solve_iterations), no_check)                           \
    S(123, sor_iterations,                                                                                          \
      ("SOR Iterations", Integer{4}, {0, 20}, "", Clamp::Min_Only, 0, No_Flags,                                     \
       at_most(::nodes::max_sor_iterations)),                                                                       \
      int64_t, sor_iterations, count(v.value, ::nodes::max_sor_iterations), no_check)                               \
    S(124, correction_iterations,                                                                                   \
      ("Correction Iterations", Integer{2}, {0, 5}, "", Clamp::Min_Only, 0, No_Flags,                               \
       at_most(::nodes::max_correction_iterations)),                                                                \
      int64_t, correction_iterations, count(v.value, ::nodes::max_correction_iterations), no_check)                 \
    S(125, smooth_omega, ("Smooth weight", 120, {0, 200}, "%", Clamp::Both), float, smooth_omega,                  \
      static_cast<float>(v / 100.0), finite(1.2f))                                                                  \
    S(126, solve_omega, ("Solve weight", 170, {0, 200}, "%", Clamp::Both), float, solve_omega,                     \
      static_cast<float>(v / 100.0), finite(1.7f))                                                                  \
    S(127, sor_omega, ("SOR weight", 180, {0, 200}, "%", Clamp::Both), float, sor_omega,                           \
      static_cast<float>(v / 100.0), finite(1.8f))

// ---- GPU particles (particles/). Record: Particles_Data, copied while
// particle emitters are linked. The trails group 2^(size + 1) particles
// (one for the first size) and fold 2^folding times.
#define NODES_PARTICLE_SETTINGS(S, N)                                                                               \
    S(107, part_trail_type, ("Grouping Type", Particles_Trail_Type::Follow), Particles_Trail_Type,                  \
      part_trail_type, v, no_check)                                                                                 \
    S(108, part_trail_size, ("Grouping size", Particles_Trail_Size::_1), int64_t, part_trail_group,                \
      trail_group(v), no_check)                                                                                     \
    S(109, part_trail_folding, ("Trail supersampling", Particles_Trail_Folding::_1), int64_t, part_trail_folding,  \
      trail_folding(v), no_check)                                                                                   \
    S(110, part_particle_limit_M, ("Particle max limit", Integer{26}, {1, 26}, "M.", Clamp::Both), int64_t,        \
      part_particle_pool_M, round_half_away(v.value), no_check)                                                     \
    S(111, part_HQ_rendering, ("Particles HQ rendering", false), bool, part_HQ_rendering, v, no_check)             \
    S(112, part_trail_inertia, ("Trail inertia", 0, {-100, 100}, "%"), float, part_trail_inertia, percent(v),      \
      no_check)                                                                                                     \
    S(113, part_trail_inverted_ramp, ("Trails inverted ramp", false), float, part_trail_inverted_ramp,             \
      v ? 1.0f : 0.0f, no_check)                                                                                    \
    S(114, part_trail_color_attenuation, ("Trail color attenuation", 12, {0, 50}, "%"), float,                     \
      part_trail_color_attenuation, to_f32(1.0 - v * 0.01), no_check)                                               \
    S(115, part_trail_sphere_radius, ("Sphere scale", 1000, {100, 3000}, "%"), float, part_trail_sphere_radius,    \
      percent(v), no_check)                                                                                         \
    S(116, part_trail_sphere_stretch, ("Sphere stretch", 100, {0, 300}, "%"), float, part_trail_sphere_stretch,    \
      percent(v), no_check)

// ---- The vector-field gizmo of the Simulation node (the viewport reads
// these from the node).
#define NODES_VECTOR_GRID_SETTINGS(S, N)                                                                            \
    N(91, visual_enable, ("Enable gizmo", false))                                                                   \
    N(92, persistent_gizmo, ("Persistent Gizmo", false))                                                            \
    N(93, visual_mode, ("Visual Mode", Vector_Grid_Vis_Mode::_3D_Grid))                                             \
    N(94, visual_arrow_type, ("Arrow Type", Vector_Grid_Vis_Arrow_Type::Arrow))                                     \
    N(95, visual_density, ("Density", 0.5, {0, 0.5}))                                                               \
    N(96, visual_voxels_per_arrow, ("Voxels per arrow", 4, {2, 32}))                                                \
    N(97, visual_min_size, ("Arrow size scaling", 0, {0, 1}))                                                       \
    N(98, visual_size, ("Arrow size", 1, {0, 3}))                                                                   \
    N(99, visual_offset_x, ("X Plane offset", 0.5, {0, 1}))                                                         \
    N(100, visual_offset_y, ("Y Plane offset", 0.5, {0, 1}))                                                        \
    N(101, visual_offset_z, ("Z Plane offset", 0.5, {0, 1}))                                                        \
    N(102, visual_heatmap, ("Heatmap", true))                                                                       \
    N(103, visual_axis, ("Axis", Vector_Grid_Vis_Axis::X))                                                          \
    N(104, visual_arrow_color, ("Arrow Color", Vector_Grid_Vis_Arrow_Color::RGB))                                   \
    N(105, visual_arrow_thiccness, ("Arrow Thickness", 1, {0, 1}))                                                  \
    N(106, visual_limit, ("Limit arrow count", true))

// Every list of the node's own fields (the nested structs' lists,
// NODES_COMBUSTION_SETTINGS and NODES_PROJECTION_CONTROLS, aside), for the
// expansions that treat them alike.
#define NODES_SIMULATION_OWN_SETTINGS(S, N)                                                                         \
    NODES_GRID_SETTINGS(S, N)                                                                                       \
    NODES_COMBUSTION_SLIDERS(S, N)                                                                                  \
    NODES_TIME_SETTINGS(S, N)                                                                                       \
    NODES_ADVECTION_SETTINGS(S, N)                                                                                  \
    NODES_FORCE_SETTINGS(S, N)                                                                                      \
    NODES_BOUNDARY_SETTINGS(S, N)                                                                                   \
    NODES_VORTICITY_SETTINGS(S, N)                                                                                  \
    NODES_PROJECTION_SETTINGS(S, N)                                                                                 \
    NODES_PARTICLE_SETTINGS(S, N)                                                                                   \
    NODES_VECTOR_GRID_SETTINGS(S, N)
