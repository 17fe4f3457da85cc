/*
 * Describes the Simulation node to the graph and keeps its two sets of combustion parameters in
 * step. node_simulation_info gathers the rows, tabs, pins and callbacks into one Node_Info. The
 * rows expand from the same setting lists that declare the node's fields, while the tab and row
 * callbacks are tied together only by tab names and read the node's current modes to choose what
 * to list. simulation_update turns the simple sliders into remap_parameters and hands them to
 * adv_parameters when advanced mode is switched on.
 */
#include "nodes/node_simulation.hpp"

#include "graph/rows.hpp"
#include "nodes/node_emitter.hpp"
#include "nodes/node_particles_emitter.hpp"
#include "nodes/node_types.hpp"
#include "nodes/solver_settings.hpp"
#include "nodes/tab_items.hpp"


namespace nodes {

using namespace graph;

namespace {

// The node's parameter rows, each made from its line in the lists of
// settings and placed at its index.
constexpr size_t parameter_count = 0 NODES_SIMULATION_OWN_SETTINGS(NODES_SETTING_COUNT, NODES_SETTING_COUNT)
    NODES_COMBUSTION_SETTINGS(NODES_SETTING_COUNT, NODES_SETTING_COUNT)
        NODES_PROJECTION_CONTROLS(NODES_SETTING_COUNT, NODES_SETTING_COUNT);
constexpr int parameter_indices[] = {
    NODES_SIMULATION_OWN_SETTINGS(NODES_SETTING_INDEX, NODES_SETTING_INDEX)
        NODES_COMBUSTION_SETTINGS(NODES_SETTING_INDEX, NODES_SETTING_INDEX)
            NODES_PROJECTION_CONTROLS(NODES_SETTING_INDEX, NODES_SETTING_INDEX)};
// simulation_rows writes table[at] unchecked into exactly parameter_count rows. With three
// settings, indices 0, 1, 3 would leave row 2 empty and write past the end, and 0, 1, 1 would
// overwrite a row; both stop the build here.
static_assert(indices_run_without_gap<parameter_count>(parameter_indices),
              "the Simulation node's settings must take the indices 0 .. n-1 once each");

// Each expansion assigns to its own slot, so the rows come out in index order however the lists
// are arranged. The local must stay named `table`, because the row macros below refer to it by
// that name.
std::vector<Parameter_Info> simulation_rows() {
    std::vector<Parameter_Info> table(parameter_count);
// Settings of a nested struct get a dotted name: fuel_OIF becomes "adv_parameters.fuel_OIF".
// simulation_get_parameters spells out these same strings, so a renamed setting must be changed
// there too.
#define NODES_COMBUSTION_ROW(at, name, columns, ...) \
    table[at] = graph::row("adv_parameters." #name, NODES_ROW_ARGS columns);
#define NODES_CONTROLS_ROW(at, name, columns, ...) \
    table[at] = graph::row("projection_controls." #name, NODES_ROW_ARGS columns);
    NODES_SIMULATION_OWN_SETTINGS(NODES_SETTING_ROW, NODES_SETTING_ROW)
    NODES_COMBUSTION_SETTINGS(NODES_COMBUSTION_ROW, NODES_COMBUSTION_ROW)
    NODES_PROJECTION_CONTROLS(NODES_CONTROLS_ROW, NODES_CONTROLS_ROW)
#undef NODES_COMBUSTION_ROW
#undef NODES_CONTROLS_ROW
    return table;
}

}  // namespace

// In simple mode each call rebuilds remap_parameters. In advanced mode parameters are written only
// on the first call after the switch, so later edits to adv_parameters stay. Returning to simple
// mode for a call and then switching again replaces the thirteen values set below with slider
// results.
void simulation_update(Node_Simulation& node) {
    if (!node.adv_mode) {
        Node_Simulation_adv_parameters& r = node.remap_parameters;
        // Copied whole and first: the dissipation and diffusion tabs edit adv_parameters in both
        // modes, and this copy is what carries them into remap_parameters. Placed after the
        // assignments below, it would undo them.
        r = node.adv_parameters;
        // The slider is a percentage. At 50, m is 0.5, which gives fuel_OIF 50, a temperature gain
        // of 6000 and a fuel loss of 60 - 20 = 40.
        const double m = node.master_flame * 0.01;
        r.advect_fuel = true;
        r.fuel_OIF = m * 100;
        r.combustion_ignition_temperature = 2600;
        r.combustion_temperature_gain = 12000 * m;
        r.combustion_flames_gain = 100;
        // Runs against the slider: 60 at master_flame 0 and 20 at 100, so a stronger flame setting
        // loses less fuel.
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
    // Recorded last, since the test above needs the mode of the previous call. Set earlier, the
    // switch to advanced mode would go unnoticed and adv_parameters would not receive the slider
    // results.
    node.previous_mode = node.adv_mode;
}

// simulation_get_parameters matches these names as text, so rename a tab in both functions or it
// will list no rows. The fixed names are split into two loops to let the mode-dependent tab sit
// between them.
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

// Appends one tab's rows to `result`, chosen from the node's current modes; a name that matches no
// branch adds nothing. Entries starting with # are not plain row names: some stand alone, such as
// #loop_bounds, and others put a tag before a row name, such as #locked.
void simulation_get_parameters(Node_Simulation& node, std::string_view tab, Text_List& result) {
    const bool combustion = node.simulation_mode == Simulation_Mode::Combustion;
    if (tab == "Domain") {
        push_all(result, {"#current_size", "requested_num_voxels", "requested_voxel_size", "requested_upscaling",
                          "#apply_new_resolution", "fast_upscaler", "zero_position_x", "zero_position_y",
                          "zero_position_z"});
    } else if (tab == "Simulation") {
        result.push("simulation_mode");
        result.push("velocity_advection_mode");
        // Velocity and voxel advection are set independently, so one, both or neither of the
        // limiting rows may be listed.
        if (node.velocity_advection_mode == Advection_Mode::Cubic) result.push("velocity_limiting");
        result.push("voxel_advection_mode");
        if (node.voxel_advection_mode == Advection_Mode::Cubic) result.push("voxel_limiting");
        push_all(result, {"advection_accuracy", "advection_offset"});
    } else if (tab == "Time Control") {
        const bool loop = node.looping_mode == Simulation_Looping_Mode::Loop_Simulation;
        if (loop) {
            // This single entry replaces the plain looping_mode row of the other branch: the row
            // name follows the tag, then comes the note. The adjacent literals join into one
            // string, so the spaces at their ends matter.
            result.push(
                "#attention looping_mode Note: The following functionality does not work with the Loop Simulation "
                "mode: upscaling, GPU-particles, shape particles.\nThis mode is slower to compute and uses more "
                "memory; using sharp gradients can cause flickering. Consume at your own risk");
            result.push("#loop_bounds");
        } else {
            result.push("looping_mode");
        }
        // No_Looping gets neither this row nor the blending pair, which belongs to
        // Loop_Simulation.
        if (node.looping_mode == Simulation_Looping_Mode::Repeat_Simulation) result.push("repeat_frames");
        if (loop) push_all(result, {"blending_mode", "blending_curve"});
        push_all(result, {"freeze_simulation", "timestep"});
    } else if (tab == "Projection") {
        push_all(result, {"hourglass_filter_strength", "reuse_pressure_solution", "prevent_velocity_leakage",
                          "collision_fudge", "projection_control_mode", "#projection_controls_quality"});
        if (node.projection_control_mode == Projection_Control_Mode::Advanced) {
            // Preventing leakage locks four of the eight rows: multigrid_iterations,
            // solve_iterations, smooth_omega and solve_omega. They are tagged rather than dropped,
            // so the rows keep their places when the option is toggled.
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
        // The thirteen rows after the note are exactly the values simulation_update derives in
        // simple mode. A row added here without an assignment there would carry its advanced value
        // into simple mode, with no row there to show it.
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
        // These rows edit adv_parameters even in simple mode, where simulation_update passes them
        // on to remap_parameters. Without combustion, the temperature, flames and fuel rows go,
        // leaving three of eight.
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
        // Color diffusion is offered only without combustion, in place of the temperature, fuel
        // and flames rows.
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
        // Switched off, the tab shows only its switch. Every mode other than the 2D grid takes the
        // arrow rows, so a new Vector_Grid_Vis_Mode value would get them too unless it is given
        // its own case.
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
        // A trail size of _1 leaves just the three rows above. For larger sizes the trail type
        // picks one of two groups, Sphere the first and Follow the second.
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
    // Keys must equal the names pushed by simulation_get_tabs; only these three tabs are given a
    // text.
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
    info.parameters = simulation_rows();
    // Labels are lookup keys as well as captions: node_simulation_has_particle_emitters finds its
    // pin by the text "Emitters" and returns false when there is none.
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
