// The per-light values of the ground passes and the sky values, on the CPU:
// which lights take over the sky's colours, the spot cone's cosines (with a
// zero and an over-wide penumbra), positions in voxels, and non-finite
// settings kept out of the shaders.

#include "pyrelith_simulator/render/sky_ground.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

namespace pyrelith_simulator {
namespace {
namespace sky_ground_test {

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

// The rows the ground is drawn over hold every pixel whose ray meets the
// plane (found per pixel from the camera's geometry), start and end on
// blocks of four rows and take at most one block beyond the hits; a camera
// that cannot see the plane draws no row and a camera that is not finite
// draws every row.
TEST(SkyGround, GroundRowsHoldEveryPixelThatSeesThePlane) {
    struct Case {
        const char* what;
        f32x3 f, r, u, pos;
        bool orthographic;
        float plane_z;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"level", {0, 1, 0}, {0.6f, 0, 0}, {0, 0, 0.45f}, {0, -50, 10}, false, -20},
        {"tilted down", {0, 1, -0.4f}, {0.6f, 0, 0}, {0, 0.2f, 0.45f}, {0, -50, 10}, false, -20},
        {"tilted up, horizon below the image", {0, 1, 0.8f}, {0.6f, 0, 0}, {0, -0.2f, 0.45f}, {0, -50, 10}, false, -20},
        {"looking straight down", {0, 0, -1}, {0.6f, 0, 0}, {0, 0.6f, 0}, {0, 0, 40}, false, -20},
        {"rolled", {0, 1, 0}, {0.5f, 0, 0.3f}, {0, -0.25f, 0.4f}, {0, -50, 10}, false, -20},
        {"upside down", {0, 1, 0}, {0.6f, 0, 0}, {0, 0, -0.45f}, {0, -50, 10}, false, -20},
        {"below the plane", {0, 1, -0.4f}, {0.6f, 0, 0}, {0, 0, 0.45f}, {0, -50, -30}, false, -20},
        {"orthographic down", {0, 0.5f, -1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 40}, true, -20},
        {"orthographic up", {0, 0.5f, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 40}, true, -20},
        {"not finite", {0, 1, nan}, {0.6f, 0, 0}, {0, 0, 0.45f}, {0, -50, 10}, false, -20},
    };
    for (const std::array<int32_t, 2> size : {std::array<int32_t, 2>{64, 48}, std::array<int32_t, 2>{37, 101}})
        for (const Case& c : cases) {
            Uniforms_Raymarch u{};
            u.cam_f = c.f;
            u.cam_r = c.r;
            u.cam_u = c.u;
            u.cam_pos = c.pos;
            u.use_orthographic = c.orthographic;
            u.orthographic_width = 30;
            const Row_Range rows = ground_rows(u, size, c.plane_z);
            const int32_t w = size[0], h = size[1];
            int32_t first = h, end = 0;
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    const double nx = 2.0 * (x + 0.5) / w - 1.0, ny = 2.0 * (y + 0.5) / h - 1.0;
                    const double dz = c.orthographic ? c.f[2] : c.f[2] + c.r[2] * nx + c.u[2] * ny;
                    const bool ahead = c.orthographic || c.plane_z < c.pos[2];
                    if (dz < 0.0 && ahead) {
                        first = std::min(first, y);
                        end = y + 1;
                    }
                }
            if (std::isnan(c.f[2])) {
                EXPECT_EQ(rows, (Row_Range{0, h})) << c.what;
                continue;
            }
            if (first >= end) {
                EXPECT_EQ(rows[1] - rows[0], 0) << c.what << " " << w << "x" << h;
                continue;
            }
            EXPECT_LE(rows[0], first) << c.what << " " << w << "x" << h;
            EXPECT_GE(rows[1], end) << c.what << " " << w << "x" << h;
            EXPECT_EQ(rows[0] % 4, 0) << c.what;
            EXPECT_TRUE(rows[1] % 4 == 0 || rows[1] == h) << c.what;
            EXPECT_GE(rows[0], first / 4 * 4 - 4) << c.what;
            EXPECT_LE(rows[1], std::min(h, (end + 3) / 4 * 4 + 4)) << c.what;
        }
}

}  // namespace sky_ground_test
}  // namespace
}  // namespace pyrelith_simulator
