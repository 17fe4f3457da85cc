// Light nodes as light records.

#include "nodes/node_lights.hpp"
#include "nodes/node_scene.hpp"
#include "nodes/nodes_fixture.hpp"
#include "pyrelith_simulator/setup/setup_lights.hpp"

#include <gtest/gtest.h>

namespace {
namespace light_data_test {

using namespace pyrelith_simulator;

TEST(Light_Angles, FromTwoPositions) {
    struct Case {
        std::array<double, 3> source, target;
        float azimuth, elevation;
    };
    // Azimuth starts at -90 for +x and falls to -180 for +y. When the two positions share x and y
    // there is no horizontal direction, and the azimuth stays at the +x value instead of becoming
    // NaN; only the elevation tells straight up, -90, from the same point, 0.
    const Case cases[] = {
        {{0, 0, 0}, {5, 0, 0}, -90.0f, 0.0f},   // along +x
        {{1, 1, 1}, {1, 1, 9}, -90.0f, -90.0f},  // straight above
        {{0, 0, 0}, {0, 3, 0}, -180.0f, 0.0f},  // along +y
        {{2, 2, 2}, {2, 2, 2}, -90.0f, 0.0f},   // same point
    };
    for (const Case& c : cases) {
        const auto a = light_angles_from_positions(c.source, c.target);
        EXPECT_NEAR(a[0], c.azimuth, 1e-4);
        EXPECT_NEAR(a[1], c.elevation, 1e-4);
    }
}

using Light_Data_Test = nodes_test::Nodes_Test;

TEST_F(Light_Data_Test, EachKindBecomesItsRecord) {
    auto* point = add<nodes::Node_Light_Point>();
    point->light_position = {1, 2, 3};
    point->light_intensity = 7;
    point->light_color = {0.5, 0.25, 1};
    point->light_bulb_size = 0.1;
    // Kept in a named variable because pd below refers into it. The other kinds copy their record
    // out of the temporary result instead.
    const auto p = light_data_from_node(*point);
    // Tests for a value first and for its kind second, so std::get below can't throw.
    ASSERT_TRUE(p && std::holds_alternative<Point_Light_Data>(*p));
    const auto& pd = std::get<Point_Light_Data>(*p);
    EXPECT_EQ(pd.position, (f32x3{1, 2, 3}));
    EXPECT_FLOAT_EQ(pd.intensity, 7);
    // These colours are exact in binary, so the conversion from double can be compared without
    // tolerance.
    EXPECT_EQ(pd.color, (f32x3{0.5f, 0.25f, 1}));

    auto* sun = add<nodes::Node_Light_Directional>();
    sun->light_dir_definition_prev = nodes::Dir_Light_Definition_Type::Positions;
    sun->light_source_position = {0, 0, 0};
    sun->light_target_position = {4, 0, 0};
    // Has to be ignored: the definition is by positions, and a target along +x gives -90, not 33.
    sun->light_azimuth = 33;
    const auto dd = std::get<Directional_Light_Data>(*light_data_from_node(*sun));
    EXPECT_NEAR(dd.azimuth, -90.0f, 1e-4);

    auto* spot = add<nodes::Node_Light_Spot>();
    // The opposite choice: the stored angles pass through unchanged.
    spot->light_dir_definition_prev = nodes::Spot_Light_Definition_Type::Angles;
    spot->light_azimuth = 12;
    spot->light_elevation = -30;
    spot->light_position = {9, 8, 7};
    spot->light_cone_angle = 40;
    const auto sd = std::get<Spot_Light_Data>(*light_data_from_node(*spot));
    EXPECT_FLOAT_EQ(sd.azimuth, 12);
    EXPECT_FLOAT_EQ(sd.elevation, -30);
    EXPECT_EQ(sd.position, (f32x3{9, 8, 7}));
    EXPECT_FLOAT_EQ(sd.cone_angle, 40);

    auto* ambient = add<nodes::Node_Light_Ambient>();
    ambient->ambient_light_intensity = 0.4;
    ambient->ambient_inherit_sky = 1;
    const auto ad = std::get<Ambient_Light_Data>(*light_data_from_node(*ambient));
    EXPECT_FLOAT_EQ(ad.light_intensity, 0.4f);
    EXPECT_FLOAT_EQ(ad.inherit_sky, 1);

    // A node that isn't a light gives an empty result, not a default record.
    EXPECT_FALSE(light_data_from_node(*add<nodes::Node_Scene>()).has_value());
}

}  // namespace light_data_test
}  // namespace
