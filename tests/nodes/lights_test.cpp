// Light direction conversions and the panel lists of the lights, sky and
// ground.

#include "nodes_fixture.hpp"

#include "nodes/node_lights.hpp"
#include "serialize/reader.hpp"
#include "serialize/writer.hpp"

namespace {

using nodes::Dir_Light_Definition_Type;
using nodes::Spot_Light_Definition_Type;
using nodes_test::Nodes_Test;
using Strings = std::vector<std::string>;

// Converts light directions between angles and target positions and checks that changing the
// definition carries the direction over. A light remembers the definition it last saw; update
// compares the two and converts only when they differ, so a test must call update after each
// change. The panel lists at the end follow the fields without one. This helper compares by
// component, with a default tolerance that suits the four to seven decimals written in the
// expected values.
void expect_near3(const std::array<double, 3>& a, const std::array<double, 3>& b, double tolerance = 1e-4) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tolerance) << "component " << i;
}

TEST_F(Nodes_Test, LightAnglesFromDirections) {
    struct Case {
        std::array<double, 3> d;
        double azimuth, elevation;
    };
    // The azimuth is -90 minus the angle of (x, y): for {3, 4, 0} that is -90 - 53.1301. The
    // elevation is positive for directions pointing down: the last vector has length 10 and z at
    // -7.07, which gives 45. Straight down has no horizontal part, and its azimuth settles at -90.
    const Case cases[] = {
        {{0, 0, -2}, -90, 90},
        {{3, 4, 0}, -143.1301, 0},
        {{1, 0, 0}, -90, 0},
        {{-5, -5, -7.0710678}, 45, 45},
    };
    for (const Case& c : cases) {
        const auto angles = nodes::light_angles({0, 0, 0}, c.d);
        EXPECT_NEAR(angles[0], c.azimuth, 1e-4);
        EXPECT_NEAR(angles[1], c.elevation, 1e-4);
    }
}

TEST_F(Nodes_Test, DirectionalLightSwitchesDefinitions) {
    auto* light = add<nodes::Node_Light_Directional>();
    light->vtable->update(light);  // nothing switched: nothing moves
    expect_near3(light->light_target_position, {0, 0, 5});

    // The switch derives the target from the current angles. It lands {-5, -5, -7.0710678} away
    // from {0, 0, 5}, the vector that stands for 45 and 45 degrees in the table above.
    light->light_dir_definition = Dir_Light_Definition_Type::Positions;
    // A value other than 0, so that the reset made by the switch can be seen.
    light->active_part = 2;
    light->vtable->update(light);
    expect_near3(light->light_target_position, {-5, -5, -2.0710678});
    EXPECT_EQ(light->active_part, 0);
    EXPECT_EQ(light->light_dir_definition_prev, Dir_Light_Definition_Type::Positions);

    // Moving the target in Positions mode leaves the angles alone until the
    // switch back.
    light->light_azimuth = 0;
    light->vtable->update(light);
    light->light_dir_definition = Dir_Light_Definition_Type::Angles;
    light->vtable->update(light);
    // The azimuth of 0 set above is stale and gets overwritten, because the switch back works from
    // the target.
    EXPECT_NEAR(light->light_azimuth, 45, 1e-6);
    EXPECT_NEAR(light->light_elevation, 45, 1e-6);

    // Azimuths come back in [-270, 90).
    light->light_azimuth = 135;
    light->light_dir_definition = Dir_Light_Definition_Type::Positions;
    light->vtable->update(light);
    light->light_dir_definition = Dir_Light_Definition_Type::Angles;
    light->vtable->update(light);
    // 135 and -225 differ by a full turn, so the direction is the same though the number is not.
    EXPECT_NEAR(light->light_azimuth, -225, 1e-6);
}

// Returns the first node of the type, or null if there is none; it does not check that there is
// just one. The node still belongs to the context.
template <class T>
T* only(const graph::Graph_Context& context) {
    for (graph::Node* n : context.nodes)
        if (auto* t = graph::node_cast<T>(n)) return t;
    return nullptr;
}

// A spot light saved in Positions mode keeps its target through a save and a
// reload, however stale its angles are.
TEST_F(Nodes_Test, SpotLightKeepsItsTargetThroughAReload) {
    auto* spot = add<nodes::Node_Light_Spot>();
    spot->light_position = {1, 2, 3};
    spot->light_dir_definition = Spot_Light_Definition_Type::Positions;
    // This update takes in the switch, and with it a target derived from the angles. The target
    // under test must be set afterwards or it would be overwritten.
    spot->vtable->update(spot);
    spot->light_target_position = {4, 6, 3};
    spot->light_azimuth = 30;
    spot->light_elevation = 10;

    const auto bytes = serialize::write_graph_context_to_bytes(context, false);
    ASSERT_TRUE(bytes.has_value());
    serialize::Read_Result read = serialize::read_graph_context_from_bytes(*bytes, registry);
    ASSERT_TRUE(read.context);
    auto* loaded = only<nodes::Node_Light_Spot>(*read.context);
    ASSERT_NE(loaded, nullptr);
    // The first update after loading must not see a switch. If the remembered definition were not
    // saved along, the stale 30 and 10 degrees would replace the target.
    loaded->vtable->update(loaded);
    expect_near3(loaded->light_target_position, {4, 6, 3});

    // Switching to Angles and back places the target along the angles, at
    // the same distance.
    loaded->light_azimuth = 30;
    loaded->light_elevation = 10;
    // Setting the remembered definition by hand makes the next update see a change from Angles to
    // Positions.
    loaded->light_dir_definition_prev = Spot_Light_Definition_Type::Angles;
    loaded->vtable->update(loaded);
    // The old target was 5 away from {1, 2, 3}. At 10 degrees of elevation that leaves 4.924
    // horizontally and 0.868 downwards, so z is 3 - 0.868 = 2.1318.
    expect_near3(loaded->light_target_position, {-1.4620, -2.2643, 2.1318});
    // The loaded context is separate from the fixture's and is deleted by hand. The loaded pointer
    // refers into it, so this has to come last.
    graph::delete_context(*read.context);
}

TEST_F(Nodes_Test, LightSkyAndGroundItems) {
    auto* directional = add<nodes::Node_Light_Directional>();
    EXPECT_EQ(items(directional, ""), (Strings{"active", "light_dir_definition", "light_azimuth", "light_elevation",
                                               "light_intensity", "light_color", "light_inherit_sun"}));
    auto* spot = add<nodes::Node_Light_Spot>();
    spot->light_dir_definition = Spot_Light_Definition_Type::Positions;
    // In Positions mode one target item takes the place of azimuth and elevation.
    EXPECT_EQ(items(spot, ""), (Strings{"active", "light_position", "light_dir_definition", "light_target_position",
                                        "light_intensity", "light_color", "light_cone_angle", "light_penumbra_angle",
                                        "light_bulb_size"}));
    auto* sky = add<nodes::Node_Skybox>();
    EXPECT_EQ(items(sky, ""), (Strings{"background_style", "background_atm_color", "background_intensity",
                                       "background_atm_MIE", "background_atm_RAYLEIGH"}));
    sky->background_style = nodes::Background_Style::None;
    // With the style None the list shrinks to the style itself, which must stay so that the user
    // can switch back.
    EXPECT_EQ(items(sky, ""), Strings{"background_style"});
    auto* ground = add<nodes::Node_Ground>();
    ground->ground_style = nodes::Ground_Style::None;
    EXPECT_EQ(items(ground, ""), Strings{"ground_style"});
    ground->ground_style = nodes::Ground_Style::Uniform_Color;
    EXPECT_EQ(items(ground, ""), (Strings{"ground_style", "ground_distance", "ground_lit_radius", "ground_shadow",
                                          "ground_primary"}));
    auto* point = add<nodes::Node_Light_Point>();
    EXPECT_EQ(items(point, ""),
              (Strings{"active", "light_position", "light_intensity", "light_color", "light_bulb_size"}));
    // The derived label of the hidden parameter.
    EXPECT_EQ(directional->info->parameters[2].label, "Light Dir Definition Prev");
}

}  // namespace
