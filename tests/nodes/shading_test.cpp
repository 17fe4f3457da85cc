// The Shading node: derived lighting, mode switches and the items that depend
// on the Simulation node behind the Scene.

#include "nodes_fixture.hpp"

#include "graph/links.hpp"
#include "nodes/node_scene.hpp"
#include "nodes/node_shading.hpp"
#include "nodes/node_simulation.hpp"

namespace {

using nodes::Node_Scene;
using nodes::Node_Shading;
using nodes::Node_Simulation;
using nodes_test::Nodes_Test;
using Strings = std::vector<std::string>;

class Shading_Test : public Nodes_Test {
protected:
    // Shading -> Scene <- Simulation, so that the Shading node sees the
    // simulation mode.
    Node_Simulation* connect_simulation(Node_Shading* shading) {
        // A new Scene and a new Simulation are made on each call. The Shading node has no direct
        // link to the Simulation; it is reached through the Scene that both feed.
        auto* scene = add<Node_Scene>();
        auto* sim = add<Node_Simulation>();
        // The EXPECT form is needed because ASSERT macros return without a value and so do not
        // compile in a function that returns a pointer.
        EXPECT_TRUE(graph::try_link_pin(registry, shading->outputs[0].get(),
                                        graph::find_input_pin_by_label(*scene, "Shading"), false)
                        .can_link);
        EXPECT_TRUE(graph::try_link_pin(registry, sim->outputs[0].get(),
                                        graph::find_input_pin_by_label(*scene, "Volume"), false)
                        .can_link);
        // The caller gets the Simulation so that it can change its mode or disable it after
        // linking.
        return sim;
    }
};

TEST_F(Shading_Test, SimpleModeDerivesLighting) {
    struct Case {
        double sharpness, ao;
        double scattering, softness, attenuation;
        bool ao_active;
    };
    // The expected numbers follow from the two inputs. With sharpness s, scattering is (100 - s) /
    // 40 and softness is (100 - s) * 2, so 75 gives 0.625 and 50, and -20 gives 3 and 240.
    // Attenuation is 35 + 0.15 * ao, so 25 gives 38.75 and 0 leaves 35.
    const Case cases[] = {
        {75, 25, 0.625, 50, 38.75, true},
        {100, 0, 0, 0, 35, false},
        {-20, 25, 3, 240, 38.75, true},  // a sharpness below 0 widens the shadows
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sharpness);
        // A new node for each case keeps values derived earlier from leaking into the next one.
        auto* shading = add<Node_Shading>();
        shading->master_shadowing_sharpness = c.sharpness;
        shading->master_ao = c.ao;
        nodes::shading_update(*shading);
        const auto& r = shading->remap_parameters;
        EXPECT_DOUBLE_EQ(r.shadowing_scattering, c.scattering);
        EXPECT_DOUBLE_EQ(r.shadow_softness, c.softness);
        EXPECT_DOUBLE_EQ(r.ao_max_attenuation_dl, c.attenuation);
        EXPECT_DOUBLE_EQ(r.ao_max_attenuation_em, c.attenuation);
        EXPECT_EQ(r.ao_active, c.ao_active);
        // This value and the phase value below are the same in all three cases: neither sharpness
        // nor occlusion changes them.
        EXPECT_DOUBLE_EQ(r.max_shadow_density, 0.26);
        EXPECT_DOUBLE_EQ(r.mopf_phase_excentricity, 50);
        EXPECT_DOUBLE_EQ(r.ao_intensity, c.ao);
    }
}

TEST_F(Shading_Test, AdvancedModeStartsFromDerivedValues) {
    auto* shading = add<Node_Shading>();
    shading->master_shadowing_intensity = 300;
    // The update in simple mode has to run before the switch. It derives the values that the
    // advanced parameters then start from, so 300 set on the master control is found again in
    // adv_parameters.
    nodes::shading_update(*shading);
    shading->adv_mode = true;
    nodes::shading_update(*shading);
    EXPECT_DOUBLE_EQ(shading->adv_parameters.shadowing_intensity, 300);
    EXPECT_EQ(items(shading, "Lighting")[0],
              "#attention adv_mode Unchecking \"Advanced parameters\" will reset your changes");
    EXPECT_EQ(tabs(shading), (Strings{"Lighting", "Scattering", "AO (adv)", "Emissive masking", "Flames", "Smoke",
                                      "Fuel", "Rendering"}));
}

TEST_F(Shading_Test, WithoutASimulationTheColouringIsHidden) {
    auto* shading = add<Node_Shading>();
    EXPECT_EQ(items(shading, "Flames"), Strings{"#hidden flames_Ramp_color"});
    // The level is switched on, and the list still stops after it: the colour and density entries
    // also need a Simulation.
    shading->element_fuel_level = true;
    EXPECT_EQ(items(shading, "Fuel"), Strings{"element_fuel_level"});
    EXPECT_EQ(items(shading, "Smoke"), (Strings{"element_smoke_level", "smoke_density_min", "smoke_density_clamp",
                                                "smoke_density_scale"}));

    Node_Simulation* sim = connect_simulation(shading);
    // The same node now shows the rest of the Fuel entries, with nothing changed but the links.
    EXPECT_EQ(items(shading, "Fuel"), (Strings{"element_fuel_level", "#fuel_histogram", "color_fuel",
                                               "fuel_density_min", "fuel_density_scale"}));
    sim->simulation_mode = nodes::Simulation_Mode::Colored_Smoke;
    EXPECT_EQ(items(shading, "Flames"), Strings{"#hidden flames_Ramp_color"});
    // The mode leaves Colored_Smoke before the node is disabled, so the hidden entry that follows
    // cannot be blamed on that mode.
    sim->simulation_mode = nodes::Simulation_Mode::Combustion;
    sim->disabled = true;  // searches pass no disabled node
    EXPECT_EQ(items(shading, "Flames"), Strings{"#hidden flames_Ramp_color"});
}

TEST_F(Shading_Test, FlamesItems) {
    auto* shading = add<Node_Shading>();
    connect_simulation(shading);
    // With both switches off the list shrinks to entries that do not depend on them, and no
    // colouring source is offered.
    shading->element_flames_level = false;
    shading->flames_scattering_contribution = false;
    EXPECT_EQ(items(shading, "Flames"),
              (Strings{"element_flames_level", "flames_scattering_contribution", "flames_translucency_active",
                       "flames_density_min", "flames_density_scale", "flames_alpha"}));

    shading->element_flames_level = true;
    shading->flames_coloring_source = nodes::Flames_Coloring_Type::Exposed_Color_Gradient;
    nodes::shading_update(*shading);  // exposes "Fire color"
    // The warning checked below is about an existing pin without a link, so the test stops if the
    // update did not create it.
    ASSERT_NE(graph::find_input_pin_by_label(*shading, "Fire color"), nullptr);
    const Strings got = items(shading, "Flames");
    // The entry is searched for anywhere in the list, so its position is left open, but its text
    // must match in full.
    EXPECT_NE(std::find(got.begin(), got.end(),
                        "#attention flames_Ramp_color Connect the fire color pin to a gradient, color or modulator "
                        "node"),
              got.end());
    nodes::shading_update(*shading);  // an existing pin is kept as it is
    // Running the update again must not add a second pin for the same parameter.
    EXPECT_EQ(shading->parameter_pins.size(), 1u);
}

}  // namespace
