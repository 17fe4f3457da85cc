// The Volume Emitter's and the Collider's items.

#include "nodes_fixture.hpp"

#include "nodes/node_emitter.hpp"
#include "nodes/node_simulation.hpp"

namespace {

using namespace nodes;
using nodes_test::Nodes_Test;
using Strings = std::vector<std::string>;

TEST_F(Nodes_Test, EmitterEmissionItemsFollowTheSimulationMode) {
    auto* emitter = add<Node_Emitter>();
    // The full list for the default emission types, in display order. The comparisons check order
    // as well as content.
    const Strings all = {"fuel_emission_type",        "simple_fuel_rate",   "smoke_emission_type",
                         "simple_smoke_rate",         "smoke_primary_color", "temperature_emission_type",
                         "simple_temperature",        "emission_smoothness"};
    EXPECT_EQ(items(emitter, "Emission"), all) << "no simulation downstream";

    auto* sim = add<Node_Simulation>();
    ASSERT_TRUE(link(emitter, "Emitter", sim, "Emitters").can_link);
    // The emitter looks up the linked simulation each time its items are asked for, so a change of
    // mode shows without an update. Colored smoke has no fuel or temperature items.
    sim->simulation_mode = Simulation_Mode::Colored_Smoke;
    EXPECT_EQ(items(emitter, "Emission"),
              (Strings{"smoke_emission_type", "simple_smoke_rate", "smoke_primary_color", "emission_smoothness"}));
    // Combustion brings fuel and temperature back but drops smoke_primary_color.
    sim->simulation_mode = Simulation_Mode::Combustion;
    EXPECT_EQ(items(emitter, "Emission"),
              (Strings{"fuel_emission_type", "simple_fuel_rate", "smoke_emission_type", "simple_smoke_rate",
                       "temperature_emission_type", "simple_temperature", "emission_smoothness"}));

    // Each type picks its own value items: Replace shows an amount (simple_fuel) in place of a
    // rate, Add_Clamped adds a maximum to the rate, and No_Emission leaves just the type itself.
    emitter->fuel_emission_type = Component_Emission_Type::Replace;
    emitter->smoke_emission_type = Component_Emission_Type::Add_Clamped;
    emitter->temperature_emission_type = Component_Emission_Type::No_Emission;
    EXPECT_EQ(items(emitter, "Emission"),
              (Strings{"fuel_emission_type", "simple_fuel", "smoke_emission_type", "simple_smoke_rate", "smoke_max",
                       "temperature_emission_type", "emission_smoothness"}));

    // A switched-off emitter finds no simulation and lists every component.
    emitter->fuel_emission_type = Component_Emission_Type::Add;
    // The types return to the values behind the full list, so the comparison below depends on the
    // switch alone. The link and the Combustion mode are still in place.
    emitter->smoke_emission_type = Component_Emission_Type::Add;
    emitter->temperature_emission_type = Component_Emission_Type::Replace;
    emitter->on = false;
    EXPECT_EQ(items(emitter, "Emission"), all);
    // The tab name is case-sensitive here too.
    EXPECT_TRUE(items(emitter, "emission").empty());
}

TEST_F(Nodes_Test, ShadowSwitchOnlyWhileShapesAreHidden) {
    auto* emitter = add<Node_Emitter>();
    auto* collider = add<Node_Collider>();
    emitter->show_emitter = true;
    EXPECT_EQ(items(emitter, "Visuals"), (Strings{"show_emitter", "emitter_albedo", "emitter_emit_light",
                                                  "emitter_emissive", "emitter_emissive_intensity"}));
    // Hiding the shape inserts shadow_caster right after the switch and removes nothing, so five
    // items become six.
    emitter->show_emitter = false;
    EXPECT_EQ(items(emitter, "Visuals")[1], "shadow_caster");
    EXPECT_EQ(items(emitter, "Visuals").size(), 6u);
    EXPECT_EQ(items(collider, "Visuals"), (Strings{"show_collider", "collider_albedo", "collider_emit_light",
                                                   "collider_emissive", "collider_emissive_intensity"}));
    // The collider follows the same rule with its own show_collider switch.
    collider->show_collider = false;
    EXPECT_EQ(items(collider, "Visuals")[1], "shadow_caster");
    EXPECT_EQ(items(collider, "General"), (Strings{"collider_active", "ignore_collisions", "mode"}));
    EXPECT_EQ(items(collider, "Transform"), (Strings{"parent_control", "position", "rotation"}));
}

}  // namespace
