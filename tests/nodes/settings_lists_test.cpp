// The lists of settings a node's fields, rows and record copies are made
// from (nodes/solver_settings.hpp, nodes/render_settings.hpp): every
// parameter comes from exactly one line, at the index project files store it
// at, every saved field is such a parameter, and each survives a project
// file.

#include "nodes_fixture.hpp"

#include "graph/parameters.hpp"
#include "graph/types.hpp"
#include "nodes/node_scene.hpp"
#include "nodes/node_simulation.hpp"
#include "serialize/reader.hpp"
#include "serialize/writer.hpp"

#include <algorithm>
#include <cstring>

namespace {

using nodes_test::Nodes_Test;
using Strings = std::vector<std::string>;

// One line of a settings list as the macros below record it: the index written in the line and the
// full path of the parameter, with its struct's name and a dot in front when it is nested.
struct Line {
    int at;
    std::string path;
};

// The parameters of the node types in the order project files store them:
// a setting cannot be added, moved or dropped in one place only.
const Strings simulation_stored_order = {
    "upscaling", "minimum_bounds", "maximum_bounds", "num_voxels", "voxel_size", "requested_upscaling",
    "requested_minimum_bounds", "requested_maximum_bounds", "requested_num_voxels", "requested_voxel_size",
    "zero_position_x", "zero_position_y", "zero_position_z", "adv_mode", "previous_mode", "master_smoke",
    "master_smoke_dissipation", "master_flame", "master_expansion", "fast_upscaler", "looping_mode",
    "blending_mode", "blending_curve", "loop_bounds", "freeze_simulation", "repeat_frames", "timestep",
    "velocity_advection_mode", "voxel_advection_mode", "voxel_limiting", "velocity_limiting",
    "advection_accuracy", "advection_offset", "simulation_mode", "adv_parameters.advect_fuel",
    "force_tightness_pc", "adv_parameters.fuel_OIF", "adv_parameters.combustion_ignition_temperature",
    "adv_parameters.combustion_temperature_gain", "adv_parameters.combustion_flames_gain",
    "adv_parameters.combustion_fuel_loss", "adv_parameters.combustion_gas_release",
    "adv_parameters.extinction_smoke_temperature", "adv_parameters.extinction_flames_loss",
    "adv_parameters.extinction_smoke_gain", "adv_parameters.combustion_prog_combustion",
    "adv_parameters.combustion_prog_extinction", "adv_parameters.temperature_cooling",
    "adv_parameters.flames_oxygen_weight", "adv_parameters.force_dissipation_rate",
    "adv_parameters.smoke_dissipation_rate", "adv_parameters.flames_dissipation_rate",
    "adv_parameters.fuel_dissipation_rate", "adv_parameters.smoke_dissipation",
    "adv_parameters.flames_dissipation", "adv_parameters.fuel_dissipation", "buoyancy", "smoke_weight",
    "fuel_weight", "vorticity", "vorticity_velocity", "vorticity_temperature", "vorticity_smoke",
    "vorticity_constant", "vorticity_temperature_range", "vorticity_smoke_range", "large_vorticity",
    "vorticity_ramp", "adv_parameters.force_diffusion_speed", "adv_parameters.smoke_diffusion_speed",
    "adv_parameters.color_diffusion_speed", "adv_parameters.temperature_diffusion_speed",
    "adv_parameters.flames_diffusion_speed", "adv_parameters.fuel_diffusion_speed", "mask_shape",
    "mask_intensity", "mask_distance", "overall_gravity", "blocking_floor", "blocking_ceiling",
    "blocking_minus_x", "blocking_plus_x", "blocking_minus_y", "blocking_plus_y", "wind_direction",
    "wind_randomization", "wind_speed", "wind_chaos", "shredding_intensity", "shredding_temp_threshold",
    "shredding_threshold_width", "visual_enable", "persistent_gizmo", "visual_mode", "visual_arrow_type",
    "visual_density", "visual_voxels_per_arrow", "visual_min_size", "visual_size", "visual_offset_x",
    "visual_offset_y", "visual_offset_z", "visual_heatmap", "visual_axis", "visual_arrow_color",
    "visual_arrow_thiccness", "visual_limit", "part_trail_type", "part_trail_size", "part_trail_folding",
    "part_particle_limit_M", "part_HQ_rendering", "part_trail_inertia", "part_trail_inverted_ramp",
    "part_trail_color_attenuation", "part_trail_sphere_radius", "part_trail_sphere_stretch",
    "projection_control_mode", "collision_fudge", "hourglass_filter_strength",
    "projection_controls.projection_iterations", "projection_controls.multigrid_iterations",
    "projection_controls.solve_iterations", "projection_controls.sor_iterations",
    "projection_controls.correction_iterations", "projection_controls.smooth_omega",
    "projection_controls.solve_omega", "projection_controls.sor_omega", "reuse_pressure_solution",
    "prevent_velocity_leakage",
};
// The position in this list is the expected index, counted from 0: post_proc_extra_AKF_radius is 0
// and post_proc_extra_AKF_aniso is 1. Inserting a name in the middle would renumber all names
// after it, and files stored under the old numbers would no longer match.
const Strings scene_stored_order = {
    "post_proc_extra_AKF_radius", "post_proc_extra_AKF_aniso", "post_proc_extra_FDOG_sigma_m",
    "post_proc_extra_FDOG_phi", "post_proc_extra_FXDOG_sigma_m", "post_proc_extra_FXDOG_contrast",
    "post_proc_extra_FXDOG_luminosity", "post_proc_extra_GAU_sigma", "post_proc_extra_AKF_sharpness",
    "post_proc_extra_LIC_sigma", "post_proc_extra_P_FDOG_sigma_e", "post_proc_extra_P_FDOG_sigma_r",
    "post_proc_extra_P_FDOG_tau", "post_proc_extra_P_FXDOG_sigma", "post_proc_extra_P_FXDOG_k",
    "post_proc_extra_P_FXDOG_p", "real_gamma", "exposure", "color_vibrance", "channels_swizzling",
    "hdr_tonemapping_mode", "tonemap_dithering", "contrast", "brightness", "saturation", "quantization_RGB",
    "quantization_Hue", "quantization_Value", "quantization_Saturation", "quantization_dithering", "dither_type",
    "bloom_intensity", "bloom_radius", "rendering_style", "translucency_limit", "translucency_sharpen", "pixel_size",
    "edge_detect_color", "edge_detect_ramp", "edge_detect_style", "edge_detect_base", "kuwahara_intensity",
    "remap_ramp", "remap_color", "remap_style", "remap_weight_channels", "remap_dither_type",
    "remap_dither_intensity", "remap_dither_size", "chromatic_abb_distort", "chromatic_abb_iterations",
    "vignette_width", "vignette_offset", "vignette_roundness", "vignette_intensity",
};

// Compares three descriptions of a node with the stored order: the registered parameters, the
// lines of the settings lists, and the fields found by walking the node's type. A setting that is
// present in one but missing or misplaced in another fails here.
void expect_lines_hold_every_parameter_once(const graph::Node_Info& info, const std::vector<Line>& lines,
                                            const Strings& stored) {
    // This has to stop the test, because the loop reads info.parameters at every index of the
    // stored list.
    ASSERT_EQ(info.parameters.size(), stored.size());
    // Together with the count of 1 for each path in the loop, equal sizes leave no room for a line
    // whose name is not in the stored order.
    EXPECT_EQ(lines.size(), stored.size());
    for (size_t i = 0; i < stored.size(); ++i) {
        const std::string& path = stored[i];
        EXPECT_EQ(info.parameters[i].name, path) << "index " << i;
        const auto same = [&](const Line& l) { return l.path == path; };
        // Counting comes first because the search below stops at the first match and would not
        // notice a second line with the same path.
        EXPECT_EQ(std::ranges::count_if(lines, same), 1) << path;
        const auto line = std::ranges::find_if(lines, same);
        // A path without a line has already failed the count. The guard keeps the end iterator
        // from being read, and the loop goes on to report the remaining paths.
        if (line != lines.end()) {
            EXPECT_EQ(line->at, static_cast<int>(i)) << path;
        }
    }

    // The saved fields, down through nested settings structs.
    Strings fields;
    // A lambda cannot refer to itself by name, so it receives itself as the first argument. The
    // return type is written out because the recursive call needs it before the body is complete.
    const auto walk = [&](auto&& self, graph::Type_Id type, const std::string& prefix) -> void {
        for (const graph::Field_Info& f : type->fields) {
            const std::string path = prefix + std::string(f.name);
            // A struct that is itself a parameter type counts as one value and ends the walk. Any
            // other struct is entered with its name added to the prefix, so fuel_OIF inside
            // adv_parameters becomes adv_parameters.fuel_OIF.
            if (f.type->kind == graph::Type_Kind::Struct && !graph::is_parameter_type(f.type))
                self(self, f.type, path + ".");
            else
                fields.push_back(path);
        }
    };
    walk(walk, info.type, "");
    // The fields come in the order of declaration and the parameters in stored order, so both are
    // sorted before they are compared. A path that is missing, extra or doubled on either side
    // still makes them differ.
    std::ranges::sort(fields);
    Strings parameters = stored;
    std::ranges::sort(parameters);
    EXPECT_EQ(fields, parameters);
}

// Keeps the index and the name of a list line and ignores its other arguments. The semicolon is
// part of the macro, so that the lines of a list can expand one after another into statements. It
// needs a local vector called lines where it is used.
#define LINE(at, name, ...) lines.push_back({at, #name});

TEST_F(Nodes_Test, SimulationSettingsListsHoldEveryParameterOnce) {
    std::vector<Line> lines;
// The two nested lists hold bare names. Adjacent string literals join into one, so the struct's
// prefix ends up in the path and the result can be compared with the stored order.
#define COMBUSTION_LINE(at, name, ...) lines.push_back({at, "adv_parameters." #name});
#define CONTROLS_LINE(at, name, ...) lines.push_back({at, "projection_controls." #name});
    // Each list takes two macros for its lines. Passing the same one twice records both sorts of
    // line alike. The order in which the three lists are expanded does not matter, since a line is
    // found by its path and carries its own index.
    NODES_SIMULATION_OWN_SETTINGS(LINE, LINE)
    NODES_COMBUSTION_SETTINGS(COMBUSTION_LINE, COMBUSTION_LINE)
    NODES_PROJECTION_CONTROLS(CONTROLS_LINE, CONTROLS_LINE)
#undef COMBUSTION_LINE
#undef CONTROLS_LINE
    expect_lines_hold_every_parameter_once(
        *graph::find_node_traits(registry, graph::type_of<nodes::Node_Simulation>())->info, lines,
        simulation_stored_order);
}

// None of the stored Scene names has a prefix, so a single list with the plain macro covers them.
TEST_F(Nodes_Test, SceneSettingsListsHoldEveryParameterOnce) {
    std::vector<Line> lines;
    NODES_SCENE_SETTINGS(LINE, LINE)
    expect_lines_hold_every_parameter_once(*graph::find_node_traits(registry, graph::type_of<nodes::Node_Scene>())->info,
                                           lines, scene_stored_order);
}

#undef LINE

// Each parameter moved off its default survives a project file, which
// writes the same bytes again.
TEST_F(Nodes_Test, ListedSettingsRoundTripThroughAProjectFile) {
    // The order of creation matters: the nodes read back are compared by position, Simulation at 0
    // and Scene at 1.
    const std::vector<graph::Node*> made = {add<nodes::Node_Simulation>(), add<nodes::Node_Scene>()};
    // A fixed seed makes the random values the same on each run, so a failure can be repeated.
    graph::seed_random(100);
    for (graph::Node* node : made) {
        for (int64_t i = 0; i < node->info->parameter_count; ++i) {
            // A random value can land on the default again. For a bool drawn evenly that happens
            // every second time, and 32 tries in a row would fail about once in four billion.
            for (int tries = 0; tries < 32 && graph::parameter_is_default(*node, i); ++tries)
                graph::randomize_parameter_value(*node, i);
            // A parameter left at its default would come back equal even if it had never been
            // written, so the test insists on a change.
            EXPECT_FALSE(graph::parameter_is_default(*node, i)) << node->info->parameters[size_t(i)].name;
        }
    }

    const auto bytes = serialize::write_graph_context_to_bytes(context, false);
    ASSERT_TRUE(bytes.has_value());
    serialize::Read_Result read = serialize::read_graph_context_from_bytes(*bytes, registry);
    ASSERT_TRUE(read.context);
    // The loop below takes nodes from both lists with one index, so their lengths must agree
    // first.
    ASSERT_EQ(read.context->nodes.size(), made.size());
    for (size_t n = 0; n < made.size(); ++n) {
        const graph::Node& node = *made[n];
        const graph::Node& back = *read.context->nodes[n];
        // The parameter index, the type and the size all come from the first node. They are valid
        // for the second only if both have the same type.
        ASSERT_EQ(back.info->type, node.info->type);
        for (int64_t i = 0; i < node.info->parameter_count; ++i) {
            const graph::Parameter_Info& p = node.info->parameters[size_t(i)];
            // Comparing the raw bytes works for any parameter type without naming it, and it is
            // strict: a floating-point value has to return bit for bit, with no rounding on the
            // way.
            EXPECT_EQ(std::memcmp(graph::parameter_address(node, i), graph::parameter_address(back, i),
                                  size_t(p.type->size)),
                      0)
                << p.name;
        }
    }
    // Writing the context that was read also covers what the loop does not look at, since any
    // difference that reaches the file changes the bytes.
    const auto again = serialize::write_graph_context_to_bytes(*read.context, false);
    ASSERT_TRUE(again.has_value());
    // The comparison is done inside EXPECT_TRUE, so a failure says that the files differ without
    // printing their contents.
    EXPECT_TRUE(*again == *bytes);
    // The context that was read is separate from the fixture's own and is deleted here by hand.
    graph::delete_context(*read.context);
}

}  // namespace
