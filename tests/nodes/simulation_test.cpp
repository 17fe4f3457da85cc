// The Simulation node: record, derived combustion values, tabs and items.

#include "nodes_fixture.hpp"

#include "nodes/node_simulation.hpp"

namespace {

using nodes::Node_Simulation;
using nodes_test::Nodes_Test;
using Strings = std::vector<std::string>;

// Checks the registered record of the Simulation node, the combustion values it derives, and the
// tabs and items it offers in each mode. Each update writes remap_parameters, taking the governed
// fields from the sliders in simple mode and the rest from adv_parameters. previous_mode lets an
// update notice that advanced mode has just been switched on, which is when derived values are
// copied into adv_parameters. The tab and item tests change fields and read the lists with no
// update in between.
TEST_F(Nodes_Test, SimulationRecord) {
    const graph::Node_Info& info = *graph::find_node_traits(registry, graph::type_of<Node_Simulation>())->info;
    EXPECT_EQ(info.label, "Simulation");
    EXPECT_EQ(info.parameter_count, 130);
    EXPECT_EQ(info.max_instances, 1);
    EXPECT_FALSE(info.toggleable);
    EXPECT_EQ(info.inputs.size(), 3u);
    EXPECT_EQ(info.outputs.size(), 2u);
    EXPECT_EQ(info.tab_descriptions.size(), 3u);
    // Parameters are looked up by index, so inserting or moving one shifts the expectations here;
    // 129 is the last of the 130.
    EXPECT_EQ(info.parameters[41].label, "Combustion gas relase");
    EXPECT_EQ(info.parameters[14].label, ".");
    EXPECT_EQ(info.parameters[129].name, "prevent_velocity_leakage");
    EXPECT_EQ(info.parameters[3].bounds_mode, graph::Clamp::Min_Only);
    EXPECT_TRUE(info.parameters[3].no_override);
}

TEST_F(Nodes_Test, SimulationSimpleModeDerivesCombustion) {
    Node_Simulation* sim = add<Node_Simulation>();  // new_node runs one update
    // No slider has been moved, so these numbers belong to the default slider positions and change
    // along with the defaults or the mapping.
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
    // Simple mode leaves the advanced set alone: it keeps its own 45 while the value in effect is
    // 40.
    EXPECT_DOUBLE_EQ(sim->adv_parameters.fuel_OIF, 45);
}

TEST_F(Nodes_Test, SimulationAdvancedModeStartsFromDerivedValues) {
    Node_Simulation* sim = add<Node_Simulation>();
    // The update run by add was in simple mode, so the next one sees a switch from off to on.
    sim->adv_mode = true;
    nodes::simulation_update(*sim);
    // The derived 40 has replaced the advanced default of 45, so editing starts from what simple
    // mode was using.
    EXPECT_DOUBLE_EQ(sim->adv_parameters.fuel_OIF, 40);
    sim->adv_parameters.fuel_OIF = 70;
    nodes::simulation_update(*sim);
    EXPECT_DOUBLE_EQ(sim->adv_parameters.fuel_OIF, 70);  // edits survive while advanced

    sim->adv_mode = false;
    nodes::simulation_update(*sim);
    // Leaving advanced mode does not clear the edit of 70; it only stops being used, and the
    // derived 40 takes effect again.
    EXPECT_DOUBLE_EQ(sim->adv_parameters.fuel_OIF, 70);
    EXPECT_DOUBLE_EQ(sim->remap_parameters.fuel_OIF, 40);

    sim->adv_mode = true;  // ticking again copies the derived values over the edits
    nodes::simulation_update(*sim);
    EXPECT_DOUBLE_EQ(sim->adv_parameters.fuel_OIF, 40);
    // With the mode remembered, the next update sees no switch and copies nothing.
    EXPECT_TRUE(sim->previous_mode);
}

TEST_F(Nodes_Test, SimulationTabsFollowTheMode) {
    Node_Simulation* sim = add<Node_Simulation>();
    const Strings tail = {"Dissipation", "Diffusion", "Vorticity", "Force", "Wind",
                          "Shredding",   "Mask",      "Visual",    "Particles"};
    // Builds the whole expected list, so that each check names only the tabs between the fixed
    // head and the fixed tail.
    auto expect = [&](std::initializer_list<const char*> middle) {
        Strings e = {"Domain", "Simulation", "Time Control", "Projection"};
        e.insert(e.end(), middle.begin(), middle.end());
        e.insert(e.end(), tail.begin(), tail.end());
        return e;
    };
    EXPECT_EQ(tabs(sim), expect({"Combustion"}));
    sim->simulation_mode = nodes::Simulation_Mode::Colored_Smoke;
    EXPECT_EQ(tabs(sim), expect({"Smoke behavior"}));
    // A tab can be offered and still list no items in the current state.
    EXPECT_TRUE(items(sim, "Smoke behavior").empty());
    EXPECT_EQ(items(sim, "Force"), (Strings{"force_tightness_pc", "buoyancy", "smoke_weight", "overall_gravity",
                                            "blocking_floor", "blocking_ceiling", "blocking_minus_x",
                                            "blocking_plus_x", "blocking_minus_y", "blocking_plus_y"}));
    sim->adv_mode = true;
    // Advanced mode with colored smoke drops the middle tab altogether, leaving 13 tabs.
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
    // Asserted rather than expected, because the lines below index the list and step past its
    // first entry.
    ASSERT_EQ(loop.size(), 6u);
    // rfind limited to position 0 tests for a prefix. The attention entry carries looping_mode
    // itself, which is why the plain name is missing from the rest of the list.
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
    // Skips the first six entries and compares the eight after them. Locked controls stay in their
    // usual place, marked instead of removed.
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
    // The first entry is read next, so a wrong size has to end the test here.
    ASSERT_EQ(got.size(), 14u);
    EXPECT_EQ(got[0], "#attention adv_mode Unchecking \"Advanced parameters\" will reset your changes");
}

TEST_F(Nodes_Test, OnlyOneSimulationNode) {
    // Asked before any node is added, to show that the later refusal comes from the count and not
    // from the type.
    EXPECT_TRUE(graph::can_add_node_type_reason(context, graph::type_of<Node_Simulation>()).ok);
    Node_Simulation* sim = add<Node_Simulation>();
    sim->disabled = true;  // disabled nodes count as well
    const graph::Add_Node_Check check = graph::can_add_node_type_reason(context, graph::type_of<Node_Simulation>());
    EXPECT_FALSE(check.ok);
    // The text contains both the limit and the label from the node's record, so changing either
    // one changes this message.
    EXPECT_EQ(check.reason, "There can only be a maximum of 1 Simulation node");
}

}  // namespace
