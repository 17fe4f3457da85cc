#include "nodes/node_simulation.hpp"

#include "graph/rows.hpp"
#include "nodes/node_emitter.hpp"
#include "nodes/node_particles_emitter.hpp"
#include "nodes/node_types.hpp"
#include "nodes/solver_settings.hpp"
#include "nodes/tab_items.hpp"

#include <limits>

namespace nodes {

using namespace graph;

namespace {
// The defaults of the settings the solver's programs read, from their table.
namespace solver_default {
#define NODES_DEFAULT(name, type, value, convert, uniform) constexpr auto name = value;
NODES_VORTICITY_SETTINGS(NODES_DEFAULT)
#undef NODES_DEFAULT
}  // namespace solver_default
// No lower limit: the bounds mode holds the lower end.
constexpr double unlimited = std::numeric_limits<double>::infinity();
}  // namespace

void simulation_update(Node_Simulation& node) {
    if (!node.adv_mode) {
        Node_Simulation_adv_parameters& r = node.remap_parameters;
        r = node.adv_parameters;
        const double m = node.master_flame * 0.01;
        r.advect_fuel = true;
        r.fuel_OIF = m * 100;
        r.combustion_ignition_temperature = 2600;
        r.combustion_temperature_gain = 12000 * m;
        r.combustion_flames_gain = 100;
        r.combustion_fuel_loss = 60 - 40 * m;
        r.combustion_gas_release = node.master_expansion * 0.01 * 300;
        r.extinction_smoke_temperature = 2160;
        r.extinction_flames_loss = 100;
        r.extinction_smoke_gain = node.master_smoke * 0.01 * 100;
        r.combustion_prog_combustion = 50;
        r.combustion_prog_extinction = 50;
        r.flames_oxygen_weight = 100;
    } else if (!node.previous_mode) {
        // Advanced mode was just switched on: its sliders start from what the
        // simple sliders produced.
        node.adv_parameters = node.remap_parameters;
    }
    node.previous_mode = node.adv_mode;
}

void simulation_get_tabs(Node_Simulation& node, Text_List& result) {
    for (const char* tab : {"Domain", "Simulation", "Time Control", "Projection"}) result.push(tab);
    if (node.simulation_mode == Simulation_Mode::Combustion)
        result.push("Combustion");
    else if (!node.adv_mode)
        result.push("Smoke behavior");
    for (const char* tab :
         {"Dissipation", "Diffusion", "Vorticity", "Force", "Wind", "Shredding", "Mask", "Visual", "Particles"})
        result.push(tab);
}

void simulation_get_parameters(Node_Simulation& node, std::string_view tab, Text_List& result) {
    const bool combustion = node.simulation_mode == Simulation_Mode::Combustion;
    if (tab == "Domain") {
        push_all(result, {"#current_size", "requested_num_voxels", "requested_voxel_size", "requested_upscaling",
                          "#apply_new_resolution", "fast_upscaler", "zero_position_x", "zero_position_y",
                          "zero_position_z"});
    } else if (tab == "Simulation") {
        result.push("simulation_mode");
        result.push("velocity_advection_mode");
        if (node.velocity_advection_mode == Advection_Mode::Cubic) result.push("velocity_limiting");
        result.push("voxel_advection_mode");
        if (node.voxel_advection_mode == Advection_Mode::Cubic) result.push("voxel_limiting");
        push_all(result, {"advection_accuracy", "advection_offset"});
    } else if (tab == "Time Control") {
        const bool loop = node.looping_mode == Simulation_Looping_Mode::Loop_Simulation;
        if (loop) {
            result.push(
                "#attention looping_mode Note: The following functionality does not work with the Loop Simulation "
                "mode: upscaling, GPU-particles, shape particles.\nThis mode is slower to compute and uses more "
                "memory; using sharp gradients can cause flickering. Consume at your own risk");
            result.push("#loop_bounds");
        } else {
            result.push("looping_mode");
        }
        if (node.looping_mode == Simulation_Looping_Mode::Repeat_Simulation) result.push("repeat_frames");
        if (loop) push_all(result, {"blending_mode", "blending_curve"});
        push_all(result, {"freeze_simulation", "timestep"});
    } else if (tab == "Projection") {
        push_all(result, {"hourglass_filter_strength", "reuse_pressure_solution", "prevent_velocity_leakage",
                          "collision_fudge", "projection_control_mode", "#projection_controls_quality"});
        if (node.projection_control_mode == Projection_Control_Mode::Advanced) {
            const bool locked = node.prevent_velocity_leakage;
            result.push("projection_controls.projection_iterations");
            result.push(locked ? "#locked projection_controls.multigrid_iterations"
                               : "projection_controls.multigrid_iterations");
            result.push(locked ? "#locked projection_controls.solve_iterations"
                               : "projection_controls.solve_iterations");
            push_all(result, {"projection_controls.sor_iterations", "projection_controls.correction_iterations"});
            result.push(locked ? "#locked projection_controls.smooth_omega" : "projection_controls.smooth_omega");
            result.push(locked ? "#locked projection_controls.solve_omega" : "projection_controls.solve_omega");
            result.push("projection_controls.sor_omega");
        }
    } else if (tab == "Combustion") {
        if (node.adv_mode) {
            push_all(result,
                     {"#attention adv_mode Unchecking \"Advanced parameters\" will reset your changes",
                      "adv_parameters.advect_fuel", "adv_parameters.fuel_OIF", "adv_parameters.flames_oxygen_weight",
                      "adv_parameters.combustion_ignition_temperature", "adv_parameters.combustion_temperature_gain",
                      "adv_parameters.combustion_flames_gain", "adv_parameters.combustion_fuel_loss",
                      "adv_parameters.combustion_gas_release", "adv_parameters.extinction_flames_loss",
                      "adv_parameters.extinction_smoke_temperature", "adv_parameters.extinction_smoke_gain",
                      "adv_parameters.combustion_prog_combustion", "adv_parameters.combustion_prog_extinction"});
        } else {
            push_all(result, {"adv_mode", "master_smoke", "master_flame", "master_expansion"});
        }
    } else if (tab == "Dissipation") {
        if (combustion)
            push_all(result, {"adv_parameters.temperature_cooling", "adv_parameters.force_dissipation_rate",
                              "adv_parameters.smoke_dissipation_rate", "adv_parameters.flames_dissipation_rate",
                              "adv_parameters.fuel_dissipation_rate", "adv_parameters.smoke_dissipation",
                              "adv_parameters.flames_dissipation", "adv_parameters.fuel_dissipation"});
        else
            push_all(result, {"adv_parameters.force_dissipation_rate", "adv_parameters.smoke_dissipation_rate",
                              "adv_parameters.smoke_dissipation"});
    } else if (tab == "Diffusion") {
        result.push("adv_parameters.smoke_diffusion_speed");
        if (combustion)
            push_all(result, {"adv_parameters.temperature_diffusion_speed", "adv_parameters.fuel_diffusion_speed",
                              "adv_parameters.flames_diffusion_speed"});
        else
            result.push("adv_parameters.color_diffusion_speed");
        result.push("adv_parameters.force_diffusion_speed");
    } else if (tab == "Vorticity") {
        push_all(result, {"vorticity", "large_vorticity", "vorticity_velocity", "vorticity_temperature",
                          "vorticity_smoke", "vorticity_constant", "vorticity_temperature_range",
                          "vorticity_smoke_range", "vorticity_ramp"});
    } else if (tab == "Force") {
        push_all(result, {"force_tightness_pc", "buoyancy", "smoke_weight"});
        if (combustion) result.push("fuel_weight");
        push_all(result, {"overall_gravity", "blocking_floor", "blocking_ceiling", "blocking_minus_x",
                          "blocking_plus_x", "blocking_minus_y", "blocking_plus_y"});
    } else if (tab == "Wind") {
        push_all(result, {"wind_direction", "wind_randomization", "wind_speed", "wind_chaos"});
    } else if (tab == "Shredding") {
        push_all(result, {"shredding_intensity", "shredding_temp_threshold", "shredding_threshold_width"});
    } else if (tab == "Mask") {
        push_all(result, {"mask_shape", "mask_intensity", "mask_distance"});
    } else if (tab == "Visual") {
        result.push("visual_enable");
        if (node.visual_enable) {
            push_all(result, {"persistent_gizmo", "visual_mode"});
            if (node.visual_mode == Vector_Grid_Vis_Mode::_2D_Grid)
                push_all(result, {"visual_density", "visual_axis", "visual_offset_x", "visual_offset_y",
                                  "visual_offset_z", "visual_size", "visual_min_size", "visual_heatmap"});
            else
                push_all(result, {"visual_arrow_type", "visual_density", "visual_min_size", "visual_size",
                                  "visual_arrow_color", "visual_arrow_thiccness"});
            result.push("visual_limit");
        }
    } else if (tab == "Particles") {
        push_all(result, {"part_particle_limit_M", "part_HQ_rendering", "part_trail_size"});
        if (node.part_trail_size != Particles_Trail_Size::_1) {
            result.push("part_trail_type");
            if (node.part_trail_type == Particles_Trail_Type::Sphere)
                push_all(result, {"part_trail_sphere_radius", "part_trail_sphere_stretch"});
            else
                push_all(result, {"part_trail_folding", "part_trail_color_attenuation", "part_trail_inertia",
                                  "part_trail_inverted_ramp"});
        }
    }
}

Node_Info node_simulation_info() {
    Node_Info info;
    info.label = "Simulation";
    info.description = "This node represents the global simulation controls.";
    info.max_instances = 1;
    info.tab_descriptions = {
        {"Projection",
         "Controls for enforcing the incompressibility constraint in the fluid simulation.\n\nFailure to enforce "
         "incompressibility will result in more fluid flowing into a region/voxel than flows out of it, or the other "
         "way around, which may result in artificial dissipation of velocity, vorticity or smoke, or flows that "
         "poorly follow collider surfaces or worst case bleed through them.\n\nIt is difficult to strike the perfect "
         "balance between performance and quality in general when controlling Projection, which is why this section "
         "has a lot of parameters.\n\nThe Projection Quality presets should give a good starting point for further "
         "tweaking. "},
        {"Dissipation",
         "Controls the rate at which various quantities are reduced (dissipated) over time.\n\nThere are two main "
         "dissipation modes:\n- Multiplicative: The reduction each time step is proportional to the amount of each "
         "quantity that already exist. This results in a typical exponential decay, which behaves like a smooth "
         "fade.\n- Subtractive: The amount reduces is constant each time step regardless of the amount of each "
         "quantity that already exists. This results in a linear decay, which behaves more like an erosion.\n\nThe "
         "parameters are specified in units of % per second, and distributed over time such that every second the "
         "reduction is equal to the value of each parameter. This ensures behaviors independent of time step "
         "sizes."},
        {"Diffusion",
         "Controls the rate at which various quantities are spread (diffused) over time.\n\nThis is implemented by "
         "applying a 3D Gaussian blur filter on each of the quantities each time step in such a way that a certain "
         "proportion of each voxel's original value will be spread outside of a sphere whose radius is equal to "
         "these parameter values every single second. Doubling a parameter value will spread twice as far in the "
         "same amount of time.\n\nTemperature (heat) and Force (viscosity) diffusion are the most most common "
         "quantities diffused.\n\nHigh temperature diffusion will stabilize flames similar to a candle flame and cool "
         "down explosions quickly.\nHigh force diffusion will smooth the movement and produce silky smooth smoke."},
    };
    info.vtable.update = checked<simulation_update>;
    info.vtable.get_parameters = checked<simulation_get_parameters>;
    info.vtable.get_tabs = checked<simulation_get_tabs>;
    info.parameters = rows({
        row("upscaling", "Upscaling", Upscaler_Setting::None, {}, "", Clamp::None, 0, No_Override),
        row("minimum_bounds", "Minimum Bounds", f64s(0, 0, 0), {0, 1}, "m", Clamp::None, 0, No_Override),
        row("maximum_bounds", "Maximum Bounds", f64s(0, 0, 0), {0, 1}, "m", Clamp::None, 0, No_Override),
        row("num_voxels", "Voxel count", ints(128, 128, 256), {0, 512}, "", Clamp::Min_Only, 0, No_Override),
        row("voxel_size", "Voxel size", 0.1, {0.001, 2}, "m", Clamp::Min_Only, 0, No_Override),
        row("requested_upscaling", "Upscaling", Upscaler_Setting::None, {}, "", Clamp::None, 0, No_Override),
        row("requested_minimum_bounds", "Minimum Bounds", f64s(0, 0, 0), {0, 1}, "m", Clamp::None, 0, No_Override),
        row("requested_maximum_bounds", "Maximum Bounds", f64s(0, 0, 0), {0, 1}, "m", Clamp::None, 0, No_Override),
        row("requested_num_voxels", "Voxel count", ints(128, 128, 256), {0, 512}, "", Clamp::Min_Only, 0, No_Override),
        row("requested_voxel_size", "Voxel size", 0.1, {0.001, 2}, "m", Clamp::Min_Only, 0, No_Override),
        row("zero_position_x", "Zero position on X", Zero_Positioning::Center, {}, "", Clamp::None, 0, No_Override),
        row("zero_position_y", "Zero position on Y", Zero_Positioning::Center, {}, "", Clamp::None, 0, No_Override),
        row("zero_position_z", "Zero position on Z", Zero_Positioning::Min, {}, "", Clamp::None, 0, No_Override),
        row("adv_mode", "Advanced parameters", false, {}, "", Clamp::None, 0, No_Override),
        row("previous_mode", ".", false),
        row("master_smoke", "Generated smoke", 15, {0, 100}, "%"),
        row("master_smoke_dissipation", "Smoke dissipation", 30, {0, 100}, "%"),
        row("master_flame", "Flame intensity", 40, {0, 100}, "%"),
        row("master_expansion", "Expansion", 20, {0, 100}, "%"),
        row("fast_upscaler", "Fast upscaler", false, {}, "", Clamp::None, 0, No_Override),
        row("looping_mode", "Looping Mode", Simulation_Looping_Mode::No_Looping, {}, "", Clamp::None, 0, No_Override),
        row("blending_mode", "Blending Mode", Blending_Mode::Dynamic_Blend, {}, "", Clamp::None, 0, No_Override),
        row("blending_curve", "Blending Curve", Blending_Curve::Quintic, {}, "", Clamp::None, 0, No_Override),
        row("loop_bounds", "Loop Bounds", Min_Max_Int{64, 127}, {0, 5000}, "", Clamp::None, 0, No_Override),
        row("freeze_simulation", "Freeze Simulation", false),
        row("repeat_frames", "Repeat Frame", Integer{128}, {0, 300}, "", Clamp::Min_Only, 0, No_Override),
        row("timestep", "Timestep", 60, {0, 300}, "Hz", Clamp::Min_Only).limits(-unlimited, max_timestep),
        row("velocity_advection_mode", "Velocity Advection method", Advection_Mode::Cubic),
        row("voxel_advection_mode", "Voxel Advection method", Advection_Mode::Cubic),
        row("voxel_limiting", "Prevent Voxel Overshoots", false),
        row("velocity_limiting", "Prevent Velocity Overshoots", false),
        row("advection_accuracy", "Advection accuracy", Advection_Accuracy::Second_Order),
        row("advection_offset", "Advection offset", f64s(0, 0, 0), {-15, 15}, "m/s"),
        row("simulation_mode", "Simulation Mode", Simulation_Mode::Combustion),
        row("adv_parameters.advect_fuel", "Advect fuel", true),
        row("force_tightness_pc", "Force Tightness", 0, {0, 100}, "%"),
        row("adv_parameters.fuel_OIF", "Oxygen in fuel", 45, {0, 100}, "%"),
        row("adv_parameters.combustion_ignition_temperature", "Combustion ignition temp", 2600, {0.0001, 6000}, "K", Clamp::Min_Only),
        row("adv_parameters.combustion_temperature_gain", "Combustion temp gain", 1700, {0, 10000}, "K/unit consumed"),
        row("adv_parameters.combustion_flames_gain", "Combustion flames gain", 100, {0, 100}, "%"),
        row("adv_parameters.combustion_fuel_loss", "Combustion fuel loss", 39.583, {0, 100}, "%"),
        row("adv_parameters.combustion_gas_release", "Combustion gas relase", 70.833, {0, 250}, "%"),
        row("adv_parameters.extinction_smoke_temperature", "Extinction smoke temp", 2160, {0, 6000}, "K"),
        row("adv_parameters.extinction_flames_loss", "Extinction flames loss", 100, {0, 100}, "%"),
        row("adv_parameters.extinction_smoke_gain", "Extinction smoke gain", 30, {0, 100}, "%"),
        row("adv_parameters.combustion_prog_combustion", "Progressive ignition", 50, {0, 100}, "%"),
        row("adv_parameters.combustion_prog_extinction", "Progressive extinction", 50, {0, 100}, "%"),
        row("adv_parameters.temperature_cooling", "Temperature dissipation (*)", 11, {0, 99.9999}, "%/s"),
        row("adv_parameters.flames_oxygen_weight", "Oxygen in flames (*)", 100, {0, 100}, "%/s"),
        row("adv_parameters.force_dissipation_rate", "Velocity dissipation (*)", 0, {0, 99.9999}, "%/s"),
        row("adv_parameters.smoke_dissipation_rate", "Smoke dissipation (*)", 85.833, {0, 99.9999}, "%/s"),
        row("adv_parameters.flames_dissipation_rate", "Flames dissipation (*)", 0, {0, 99.9999}, "%/s"),
        row("adv_parameters.fuel_dissipation_rate", "Fuel dissipation (*)", 0, {0, 99.9999}, "%/s"),
        row("adv_parameters.smoke_dissipation", "Smoke dissipation (-)", 0, {0, 1}, "units/s"),
        row("adv_parameters.flames_dissipation", "Flames dissipation (-)", 0, {0, 1}, "units/s"),
        row("adv_parameters.fuel_dissipation", "Fuel dissipation (-)", 0, {0, 1}, "units/s"),
        row("buoyancy", "Buoyancy", 100, {0, 250}, "% of gravity per 1000K", Clamp::Min_Only),
        row("smoke_weight", "Smoke weight", 0, {-250, 250}, "% of gravity"),
        row("fuel_weight", "Fuel weight", 0, {-250, 250}, "% of gravity"),
        row("vorticity", "Vorticity intensity", solver_default::vorticity, {0, 100}, "%"),
        row("vorticity_velocity", "Velocity mask", solver_default::vorticity_velocity, {0, 100}, "%"),
        row("vorticity_temperature", "Temperature mask", solver_default::vorticity_temperature, {0, 100}, "%"),
        row("vorticity_smoke", "Smoke mask", solver_default::vorticity_smoke, {0, 100}, "%"),
        row("vorticity_constant", "Constant mask", solver_default::vorticity_constant, {0, 100}, "%"),
        row("vorticity_temperature_range", "Temperature Range", solver_default::vorticity_temperature_range, {0, 10000}, "K"),
        row("vorticity_smoke_range", "Smoke Range", solver_default::vorticity_smoke_range, {0, 300}, "%"),
        row("large_vorticity", "Large vorticity intensity", solver_default::large_vorticity, {0, 100}, "%"),
        row("vorticity_ramp", "Vorticity ramp", solver_default::vorticity_ramp, {0.001, 5}),
        row("adv_parameters.force_diffusion_speed", "Velocity Diffusion Speed", 0, {0, 3}, "m/s"),
        row("adv_parameters.smoke_diffusion_speed", "Smoke Diffusion Speed", 0, {0, 3}, "m/s"),
        row("adv_parameters.color_diffusion_speed", "Color Diffusion Speed", 0, {0, 3}, "m/s"),
        row("adv_parameters.temperature_diffusion_speed", "Temperature Diffusion Speed", 0.77, {0, 3}, "m/s"),
        row("adv_parameters.flames_diffusion_speed", "Flames Diffusion Speed", 0, {0, 3}, "m/s"),
        row("adv_parameters.fuel_diffusion_speed", "Fuel Diffusion Speed", 0, {0, 3}, "m/s"),
        row("mask_shape", "Mask shape", Mask_Shape::Sphere),
        row("mask_intensity", "Mask intensity", 0, {0, 1}),
        row("mask_distance", "Mask distance", 0.25, {0, 1}),
        row("overall_gravity", "Gravity multiplier", 100, {-200, 200}, "%"),
        row("blocking_floor", "Solid Ground", false),
        row("blocking_ceiling", "Solid Ceiling", false),
        row("blocking_minus_x", "Solid Wall -X", false),
        row("blocking_plus_x", "Solid Wall +X", false),
        row("blocking_minus_y", "Solid Wall -Y", false),
        row("blocking_plus_y", "Solid Wall +Y", false),
        row("wind_direction", "Wind direction", f64s(0, 1, 0), {-1, 1}),
        row("wind_randomization", "Wind dir randomization", f64s(0.2, 0.2, 0), {0, 1}),
        row("wind_speed", "Wind speed", 0, {0, 10}, "m/s * length of final direction"),
        row("wind_chaos", "Wind chaos", 0, {0, 2}, "m/s", Clamp::Min_Only),
        row("shredding_intensity", "Shredding intensity", 0, {0, 200}, "%"),
        row("shredding_temp_threshold", "Shredding temp threshold", 1400, {0, 8000}, "K"),
        row("shredding_threshold_width", "Shredding threshold width", 200, {0, 1000}, "K"),
        row("visual_enable", "Enable gizmo", false),
        row("persistent_gizmo", "Persistent Gizmo", false),
        row("visual_mode", "Visual Mode", Vector_Grid_Vis_Mode::_3D_Grid),
        row("visual_arrow_type", "Arrow Type", Vector_Grid_Vis_Arrow_Type::Arrow),
        row("visual_density", "Density", 0.5, {0, 0.5}),
        row("visual_voxels_per_arrow", "Voxels per arrow", 4, {2, 32}),
        row("visual_min_size", "Arrow size scaling", 0, {0, 1}),
        row("visual_size", "Arrow size", 1, {0, 3}),
        row("visual_offset_x", "X Plane offset", 0.5, {0, 1}),
        row("visual_offset_y", "Y Plane offset", 0.5, {0, 1}),
        row("visual_offset_z", "Z Plane offset", 0.5, {0, 1}),
        row("visual_heatmap", "Heatmap", true),
        row("visual_axis", "Axis", Vector_Grid_Vis_Axis::X),
        row("visual_arrow_color", "Arrow Color", Vector_Grid_Vis_Arrow_Color::RGB),
        row("visual_arrow_thiccness", "Arrow Thickness", 1, {0, 1}),
        row("visual_limit", "Limit arrow count", true),
        row("part_trail_type", "Grouping Type", Particles_Trail_Type::Follow),
        row("part_trail_size", "Grouping size", Particles_Trail_Size::_1),
        row("part_trail_folding", "Trail supersampling", Particles_Trail_Folding::_1),
        row("part_particle_limit_M", "Particle max limit", Integer{26}, {1, 26}, "M.", Clamp::Both),
        row("part_HQ_rendering", "Particles HQ rendering", false),
        row("part_trail_inertia", "Trail inertia", 0, {-100, 100}, "%"),
        row("part_trail_inverted_ramp", "Trails inverted ramp", false),
        row("part_trail_color_attenuation", "Trail color attenuation", 12, {0, 50}, "%"),
        row("part_trail_sphere_radius", "Sphere scale", 1000, {100, 3000}, "%"),
        row("part_trail_sphere_stretch", "Sphere stretch", 100, {0, 300}, "%"),
        row("projection_control_mode", "Control Mode", Projection_Control_Mode::Simple, {}, "", Clamp::None, 0, No_Override),
        row("collision_fudge", "Collider Removal Amplifier", 14, {0, 100}, "%", Clamp::Both),
        row("hourglass_filter_strength", "Hourglass Filter Strength", 0, {0, 200}, "%", Clamp::Both),
        row("projection_controls.projection_iterations", "Projection Iterations", Integer{1}, {1, 4}, "", Clamp::Min_Only)
            .limits(-unlimited, max_projection_iterations),
        row("projection_controls.multigrid_iterations", "Multigrid Cycles", Integer{1}, {0, 4}, "", Clamp::Min_Only)
            .limits(-unlimited, max_multigrid_cycles),
        row("projection_controls.solve_iterations", "Solve Iterations", Integer{24}, {0, 64}, "", Clamp::Min_Only)
            .limits(-unlimited, max_solve_iterations),
        row("projection_controls.sor_iterations", "SOR Iterations", Integer{4}, {0, 20}, "", Clamp::Min_Only)
            .limits(-unlimited, max_sor_iterations),
        row("projection_controls.correction_iterations", "Correction Iterations", Integer{2}, {0, 5}, "", Clamp::Min_Only)
            .limits(-unlimited, max_correction_iterations),
        row("projection_controls.smooth_omega", "Smooth weight", 120, {0, 200}, "%", Clamp::Both),
        row("projection_controls.solve_omega", "Solve weight", 170, {0, 200}, "%", Clamp::Both),
        row("projection_controls.sor_omega", "SOR weight", 180, {0, 200}, "%", Clamp::Both),
        row("reuse_pressure_solution", "Reuse Projection Solution", false),
        row("prevent_velocity_leakage", "Prevent Velocity Leakage", false),
    });
    info.inputs = {
        pin("Forces",
            "Represents all forces that are applied globally to the entire simulation. Multiple forces will add to "
            "each other.",
            compatible_types_forces()),
        pin("Emitters",
            "Represents all active emitters which will inject voxel data into the simulation. Multiple emitters will "
            "compound.",
            {type_of<Node_Emitter>(), type_of<Node_Particles_Emitter>()}),
        pin("Colliders",
            "Represents all active colliders which will constrain the space where fluids can exist and move "
            "through.",
            {type_of<Node_Collider>()}),
    };
    info.outputs = {
        pin("Volume", "Represents the simulation data. Plugs into a Volume Processing or Scene node."),
        pin("Particles", "Represents particles data. Plugs into a Scene or Export Particles node"),
    };
    return info;
}

}  // namespace nodes
