// The per-light values of the ground passes and the sky values, on the CPU:
// which lights take over the sky's colours, the spot cone's cosines (with a
// zero and an over-wide penumbra), positions in voxels, and non-finite
// settings kept out of the shaders.

#include "pyrelith_simulator/render/sky_ground.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace pyrelith_simulator {
namespace {

Shading_Context sky_with_sun(Directional_Light_Data sun, Background_Style style = Background_Style::Atmosphere) {
    Shading_Context s{};
    s.has_skybox = true;
    s.skybox_data.has_sun = true;
    s.skybox_data.sun_light_data = sun;
    s.skybox_data.background_style = style;
    return s;
}

TEST(SkyGround, DirectionalInheritsSunOnlyWhenItIsTheSkysSun) {
    const Directional_Light_Data sun{45.0f, 30.0f, 2.0f, {1.0f, 0.5f, 0.25f}, 80.0f};
    Directional_Light_Data other = sun;
    other.elevation = 31.0f;

    struct Case {
        Shading_Context shading;
        Directional_Light_Data light;
        float inherit;
    };
    Shading_Context no_sun = sky_with_sun(sun);
    no_sun.skybox_data.has_sun = false;
    Shading_Context no_sky = sky_with_sun(sun);
    no_sky.has_skybox = false;
    const Case cases[] = {
        {sky_with_sun(sun), sun, 0.8f},
        {sky_with_sun(sun), other, 0.0f},
        {no_sun, sun, 0.0f},
        {no_sky, sun, 0.0f},
    };
    for (const Case& c : cases) {
        const Ground_Light_Uniforms u = ground_light_uniforms(c.light, c.shading, 1.0f, {0, 0, 0});
        EXPECT_EQ(u.light_mode, Ground_Light_Directional);
        EXPECT_FLOAT_EQ(u.light_inherit_sun, c.inherit);
        EXPECT_FLOAT_EQ(u.light_color[0], 2.0f);
        EXPECT_FLOAT_EQ(u.light_color[2], 0.5f);
    }
    // (sin az cos el, cos az cos el, sin el)
    const Ground_Light_Uniforms u = ground_light_uniforms(sun, sky_with_sun(sun), 1.0f, {0, 0, 0});
    const float c30 = std::sqrt(3.0f) / 2.0f, s45 = std::sqrt(0.5f);
    EXPECT_NEAR(u.light_dir[0], s45 * c30, 1e-6);
    EXPECT_NEAR(u.light_dir[1], s45 * c30, 1e-6);
    EXPECT_NEAR(u.light_dir[2], 0.5f, 1e-6);
}

TEST(SkyGround, SpotConeCosines) {
    Spot_Light_Data spot{{10, 20, 30}, 0.0f, -90.0f, 60.0f, 2.0f, 20.0f, 3.0f, 1.5f, {1, 1, 1}};
    const Shading_Context none{};
    Ground_Light_Uniforms u = ground_light_uniforms(spot, none, 0.5f, {2, 2, 2});
    EXPECT_EQ(u.light_mode, Ground_Light_Spot);
    EXPECT_FLOAT_EQ(u.opening_angle, std::cos(30.0f * std::numbers::pi_v<float> / 180));
    EXPECT_FLOAT_EQ(u.opening_angle_pen, std::cos(20.0f * std::numbers::pi_v<float> / 180));
    EXPECT_EQ(u.light_position, (f32x3{24, 44, 64}));  // (position + zero) / voxel size
    EXPECT_FLOAT_EQ(u.light_cone_ramp, 2.0f);
    EXPECT_FLOAT_EQ(u.light_bulb_size, 1.5f);
    EXPECT_NEAR(u.light_dir[2], -1.0f, 1e-6);
    EXPECT_EQ(u.light_inherit_sun, 0.0f);

    // No penumbra: both cosines equal (the shader draws a hard edge).
    spot.penumbra_angle = 0.0f;
    u = ground_light_uniforms(spot, none, 1.0f, {0, 0, 0});
    EXPECT_EQ(u.opening_angle, u.opening_angle_pen);
    // A penumbra wider than the cone opens to the axis.
    spot.penumbra_angle = 90.0f;
    u = ground_light_uniforms(spot, none, 1.0f, {0, 0, 0});
    EXPECT_EQ(u.opening_angle_pen, 1.0f);
}

TEST(SkyGround, PointAmbientAndNonFiniteValues) {
    const Point_Light_Data point{{1, 2, 3}, 4.0f, 0.5f, {0.5f, 1.0f, 0.25f}};
    Ground_Light_Uniforms u = ground_light_uniforms(point, Shading_Context{}, 2.0f, {1, 1, 1});
    EXPECT_EQ(u.light_mode, Ground_Light_Point);
    EXPECT_EQ(u.light_position, (f32x3{1.0f, 1.5f, 2.0f}));
    EXPECT_EQ(u.light_color, (f32x3{2.0f, 4.0f, 1.0f}));
    // A voxel size of 0 (a settings fault) gives finite positions.
    u = ground_light_uniforms(point, Shading_Context{}, 0.0f, {1, 1, 1});
    for (float v : u.light_position) EXPECT_TRUE(std::isfinite(v));

    const Ambient_Light_Data ambient{2.0f, {1.0f, 0.5f, 0.5f}, 40.0f, {0.5f, 0.5f, 1.0f}, 70.0f};
    const Directional_Light_Data sun{0, 45, 1, {1, 1, 1}, 0};
    u = ground_light_uniforms(ambient, sky_with_sun(sun), 1.0f, {0, 0, 0});
    EXPECT_EQ(u.light_mode, Ground_Light_Ambient);
    EXPECT_EQ(u.ambient_color, (f32x3{2.0f, 1.0f, 1.0f}));
    EXPECT_EQ(u.ambient_occlusion_color, (f32x3{1.0f, 0.5f, 1.0f}));
    EXPECT_FLOAT_EQ(u.ambient_shadowing, 0.4f);
    EXPECT_FLOAT_EQ(u.ambient_inherit_sky, 0.7f);
    // No sky colour to inherit without a background.
    EXPECT_EQ(ground_light_uniforms(ambient, sky_with_sun(sun, Background_Style::None), 1.0f, {0, 0, 0})
                  .ambient_inherit_sky,
              0.0f);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Directional_Light_Data bad{nan, 30.0f, std::numeric_limits<float>::infinity(), {1, 1, 1}, nan};
    u = ground_light_uniforms(bad, sky_with_sun(bad), 1.0f, {0, 0, 0});
    for (float v : u.light_dir) EXPECT_TRUE(std::isfinite(v));
    for (float v : u.light_color) EXPECT_TRUE(std::isfinite(v));
    EXPECT_TRUE(std::isfinite(u.light_inherit_sun));
}

TEST(SkyGround, SkyValuesArePercentFractions) {
    Skybox_Data sky{};
    sky.has_sun = false;
    sky.sun_light_data.azimuth = 12.0f;
    sky.background_style = Background_Style::Shade;
    sky.background_intensity = 150.0f;
    sky.background_atm_RAYLEIGH = 40.0f;
    sky.background_atm_MIE = 5.0f;
    sky.background_shade_min = 20.0f;
    sky.background_shade_max = 20.0f;
    Sky_Uniforms s = sky_uniforms(sky);
    EXPECT_EQ(s.background_style, 3);
    EXPECT_FLOAT_EQ(s.background_intensity, 1.5f);
    EXPECT_FLOAT_EQ(s.background_atm_RAYLEIGH, 0.4f);
    EXPECT_FLOAT_EQ(s.background_atm_MIE, 0.05f);
    EXPECT_FLOAT_EQ(s.background_shade_min, 0.2f);
    EXPECT_FLOAT_EQ(s.background_shade_max, 0.2f);
    EXPECT_EQ(s.light_azimuth, 0.0f);  // no sun: its angles are not taken
    sky.has_sun = true;
    s = sky_uniforms(sky);
    EXPECT_TRUE(s.has_sun);
    EXPECT_EQ(s.light_azimuth, 12.0f);
}

}  // namespace
}  // namespace pyrelith_simulator
