// The Simulation node: record, derived combustion values, tabs and items.

#include "nodes_fixture.hpp"

#include "graph/parameters.hpp"
#include "graph/types.hpp"
#include "nodes/node_simulation.hpp"
#include "nodes/solver_settings.hpp"
#include "serialize/reader.hpp"
#include "serialize/writer.hpp"

#include <algorithm>
#include <cstring>

namespace {

using nodes::Node_Simulation;
using nodes_test::Nodes_Test;
using Strings = std::vector<std::string>;

TEST_F(Nodes_Test, SimulationRecord) {
    const graph::Node_Info& info = *graph::find_node_traits(registry, graph::type_of<Node_Simulation>())->info;
    EXPECT_EQ(info.label, "Simulation");
    EXPECT_EQ(info.parameter_count, 130);
    EXPECT_EQ(info.max_instances, 1);
    EXPECT_FALSE(info.toggleable);
    EXPECT_EQ(info.inputs.size(), 3u);
    EXPECT_EQ(info.outputs.size(), 2u);
    EXPECT_EQ(info.tab_descriptions.size(), 3u);
    EXPECT_EQ(info.parameters[41].label, "Combustion gas relase");
    EXPECT_EQ(info.parameters[14].label, ".");
    EXPECT_EQ(info.parameters[129].name, "prevent_velocity_leakage");
    EXPECT_EQ(info.parameters[3].bounds_mode, graph::Clamp::Min_Only);
    EXPECT_TRUE(info.parameters[3].no_override);
}

TEST_F(Nodes_Test, SimulationSimpleModeDerivesCombustion) {
    Node_Simulation* sim = add<Node_Simulation>();  // new_node runs one update
    const auto& r = sim->remap_parameters;
    EXPECT_TRUE(r.advect_fuel);
    EXPECT_DOUBLE_EQ(r.fuel_OIF, 40);
    EXPECT_DOUBLE_EQ(r.combustion_temperature_gain, 4800);
    EXPECT_DOUBLE_EQ(r.combustion_fuel_loss, 44);
    EXPECT_DOUBLE_EQ(r.combustion_gas_release, 60);
    EXPECT_DOUBLE_EQ(r.extinction_smoke_gain, 15);
    EXPECT_DOUBLE_EQ(r.combustion_ignition_temperature, 2600);
    // Fields the sliders do not govern keep the advanced values.
    EXPECT_DOUBLE_EQ(r.temperature_diffusion_speed, 0.77);
    EXPECT_DOUBLE_EQ(sim->adv_parameters.fuel_OIF, 45);
}

TEST_F(Nodes_Test, SimulationAdvancedModeStartsFromDerivedValues) {
    Node_Simulation* sim = add<Node_Simulation>();
    sim->adv_mode = true;
    nodes::simulation_update(*sim);
    EXPECT_DOUBLE_EQ(sim->adv_parameters.fuel_OIF, 40);
    sim->adv_parameters.fuel_OIF = 70;
    nodes::simulation_update(*sim);
    EXPECT_DOUBLE_EQ(sim->adv_parameters.fuel_OIF, 70);  // edits survive while advanced

    sim->adv_mode = false;
    nodes::simulation_update(*sim);
    EXPECT_DOUBLE_EQ(sim->adv_parameters.fuel_OIF, 70);
    EXPECT_DOUBLE_EQ(sim->remap_parameters.fuel_OIF, 40);

    sim->adv_mode = true;  // ticking again copies the derived values over the edits
    nodes::simulation_update(*sim);
    EXPECT_DOUBLE_EQ(sim->adv_parameters.fuel_OIF, 40);
    EXPECT_TRUE(sim->previous_mode);
}

TEST_F(Nodes_Test, SimulationTabsFollowTheMode) {
    Node_Simulation* sim = add<Node_Simulation>();
    const Strings tail = {"Dissipation", "Diffusion", "Vorticity", "Force", "Wind",
                          "Shredding",   "Mask",      "Visual",    "Particles"};
    auto expect = [&](std::initializer_list<const char*> middle) {
        Strings e = {"Domain", "Simulation", "Time Control", "Projection"};
        e.insert(e.end(), middle.begin(), middle.end());
        e.insert(e.end(), tail.begin(), tail.end());
        return e;
    };
    EXPECT_EQ(tabs(sim), expect({"Combustion"}));
    sim->simulation_mode = nodes::Simulation_Mode::Colored_Smoke;
    EXPECT_EQ(tabs(sim), expect({"Smoke behavior"}));
    EXPECT_TRUE(items(sim, "Smoke behavior").empty());
    EXPECT_EQ(items(sim, "Force"), (Strings{"force_tightness_pc", "buoyancy", "smoke_weight", "overall_gravity",
                                            "blocking_floor", "blocking_ceiling", "blocking_minus_x",
                                            "blocking_plus_x", "blocking_minus_y", "blocking_plus_y"}));
    sim->adv_mode = true;
    EXPECT_EQ(tabs(sim), expect({}));
}

TEST_F(Nodes_Test, SimulationTimeControlItems) {
    Node_Simulation* sim = add<Node_Simulation>();
    EXPECT_EQ(items(sim, "Time Control"), (Strings{"looping_mode", "freeze_simulation", "timestep"}));
    sim->looping_mode = nodes::Simulation_Looping_Mode::Repeat_Simulation;
    EXPECT_EQ(items(sim, "Time Control"),
              (Strings{"looping_mode", "repeat_frames", "freeze_simulation", "timestep"}));
    sim->looping_mode = nodes::Simulation_Looping_Mode::Loop_Simulation;
    const Strings loop = items(sim, "Time Control");
    ASSERT_EQ(loop.size(), 6u);
    EXPECT_EQ(loop[0].rfind("#attention looping_mode Note: The following functionality", 0), 0u);
    EXPECT_NE(loop[0].find("shape particles.\nThis mode"), std::string::npos);
    EXPECT_EQ(Strings(loop.begin() + 1, loop.end()),
              (Strings{"#loop_bounds", "blending_mode", "blending_curve", "freeze_simulation", "timestep"}));
}

TEST_F(Nodes_Test, SimulationProjectionLocksWithLeakagePrevention) {
    Node_Simulation* sim = add<Node_Simulation>();
    EXPECT_EQ(items(sim, "Projection").size(), 6u);
    sim->projection_control_mode = nodes::Projection_Control_Mode::Advanced;
    sim->prevent_velocity_leakage = true;
    const Strings got = items(sim, "Projection");
    EXPECT_EQ(Strings(got.begin() + 6, got.end()),
              (Strings{"projection_controls.projection_iterations",
                       "#locked projection_controls.multigrid_iterations",
                       "#locked projection_controls.solve_iterations", "projection_controls.sor_iterations",
                       "projection_controls.correction_iterations", "#locked projection_controls.smooth_omega",
                       "#locked projection_controls.solve_omega", "projection_controls.sor_omega"}));
}

TEST_F(Nodes_Test, SimulationCombustionAttentionInAdvancedMode) {
    Node_Simulation* sim = add<Node_Simulation>();
    EXPECT_EQ(items(sim, "Combustion"), (Strings{"adv_mode", "master_smoke", "master_flame", "master_expansion"}));
    sim->adv_mode = true;
    const Strings got = items(sim, "Combustion");
    ASSERT_EQ(got.size(), 14u);
    EXPECT_EQ(got[0], "#attention adv_mode Unchecking \"Advanced parameters\" will reset your changes");
}

// The Simulation node's parameters in the order project files store them.
const Strings stored_parameter_order = {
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

// Every parameter of the node comes from exactly one line of the lists of
// settings, at its stored index, and every saved field of the node is such a
// parameter: a setting cannot be added, moved or dropped in one place only.
TEST_F(Nodes_Test, SimulationSettingsListsHoldEveryParameterOnce) {
    struct Line {
        int at;
        std::string path;
    };
    std::vector<Line> lines;
#define LINE(at, name, ...) lines.push_back({at, #name});
#define COMBUSTION_LINE(at, name, ...) lines.push_back({at, "adv_parameters." #name});
#define CONTROLS_LINE(at, name, ...) lines.push_back({at, "projection_controls." #name});
    NODES_SIMULATION_OWN_SETTINGS(LINE, LINE)
    NODES_COMBUSTION_SETTINGS(COMBUSTION_LINE, COMBUSTION_LINE)
    NODES_PROJECTION_CONTROLS(CONTROLS_LINE, CONTROLS_LINE)
#undef LINE
#undef COMBUSTION_LINE
#undef CONTROLS_LINE

    const graph::Node_Info& info = *graph::find_node_traits(registry, graph::type_of<Node_Simulation>())->info;
    ASSERT_EQ(info.parameters.size(), stored_parameter_order.size());
    EXPECT_EQ(lines.size(), stored_parameter_order.size());
    for (size_t i = 0; i < stored_parameter_order.size(); ++i) {
        const std::string& path = stored_parameter_order[i];
        EXPECT_EQ(info.parameters[i].name, path) << "index " << i;
        const auto count = std::ranges::count_if(lines, [&](const Line& l) { return l.path == path; });
        EXPECT_EQ(count, 1) << path;
        const auto line = std::ranges::find_if(lines, [&](const Line& l) { return l.path == path; });
        if (line != lines.end()) {
            EXPECT_EQ(line->at, static_cast<int>(i)) << path;
        }
    }

    // The saved fields, down through the nested settings structs.
    Strings fields;
    const auto walk = [&](auto&& self, graph::Type_Id type, const std::string& prefix) -> void {
        for (const graph::Field_Info& f : type->fields) {
            const std::string path = prefix + std::string(f.name);
            if (f.type->kind == graph::Type_Kind::Struct && !graph::is_parameter_type(f.type))
                self(self, f.type, path + ".");
            else
                fields.push_back(path);
        }
    };
    walk(walk, graph::type_of<Node_Simulation>(), "");
    std::ranges::sort(fields);
    Strings parameters = stored_parameter_order;
    std::ranges::sort(parameters);
    EXPECT_EQ(fields, parameters);
}

// Each parameter moved off its default survives a project file, which
// writes the same bytes again.
TEST_F(Nodes_Test, SimulationSettingsRoundTripThroughAProjectFile) {
    auto* sim = add<Node_Simulation>();
    const int64_t count = sim->info->parameter_count;
    graph::seed_random(100);
    for (int64_t i = 0; i < count; ++i) {
        for (int tries = 0; tries < 32 && graph::parameter_is_default(*sim, i); ++tries)
            graph::randomize_parameter_value(*sim, i);
        EXPECT_FALSE(graph::parameter_is_default(*sim, i)) << sim->info->parameters[size_t(i)].name;
    }

    const auto bytes = serialize::write_graph_context_to_bytes(context, false);
    ASSERT_TRUE(bytes.has_value());
    serialize::Read_Result read = serialize::read_graph_context_from_bytes(*bytes, registry);
    ASSERT_TRUE(read.context);
    ASSERT_EQ(read.context->nodes.size(), 1u);
    auto* back = graph::node_cast<Node_Simulation>(read.context->nodes[0]);
    ASSERT_TRUE(back);
    for (int64_t i = 0; i < count; ++i) {
        const graph::Parameter_Info& p = sim->info->parameters[size_t(i)];
        EXPECT_EQ(std::memcmp(graph::parameter_address(*sim, i), graph::parameter_address(*back, i),
                              size_t(p.type->size)),
                  0)
            << p.name;
    }
    const auto again = serialize::write_graph_context_to_bytes(*read.context, false);
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(*again == *bytes);
    graph::delete_context(*read.context);
}

TEST_F(Nodes_Test, OnlyOneSimulationNode) {
    EXPECT_TRUE(graph::can_add_node_type_reason(context, graph::type_of<Node_Simulation>()).ok);
    Node_Simulation* sim = add<Node_Simulation>();
    sim->disabled = true;  // disabled nodes count as well
    const graph::Add_Node_Check check = graph::can_add_node_type_reason(context, graph::type_of<Node_Simulation>());
    EXPECT_FALSE(check.ok);
    EXPECT_EQ(check.reason, "There can only be a maximum of 1 Simulation node");
}

}  // namespace
