// The uniform values the lighting pass uploads, worked out on the CPU: which
// light inherits the sun or the sky, the spot's cone edges (never equal, so
// the program never divides by zero), the options that skip lights, the
// common values and the bounded blur radius.

#include "pyrelith_simulator/models/models_gpu.hpp"
#include "pyrelith_simulator/render/lighting.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace pyrelith_simulator {
namespace {
namespace lighting_test {

// The sky's sun is a copy of the member sun, so passing that member to light_uniforms matches it
// field for field. GoogleTest builds a new fixture for each test, so tests may change the contexts
// freely.
struct Lighting_Uniforms : ::testing::Test {
    std::unique_ptr<Simulation_Context> sim = std::make_unique<Simulation_Context>();
    std::unique_ptr<Shading_Context> sh = std::make_unique<Shading_Context>();
    Directional_Light_Data sun{30.0f, 45.0f, 2.0f, {1.0f, 0.9f, 0.8f}, 50.0f};

    void SetUp() override {
        sim->voxel_size = 0.5f;
        sim->zero_position_in_units = {1.0f, 2.0f, 3.0f};
        sh->skybox_data.has_sun = true;
        sh->skybox_data.sun_light_data = sun;
        sh->skybox_data.background_style = Background_Style::Atmosphere;
    }
};

TEST_F(Lighting_Uniforms, OnlyTheSkysSunInheritsItsColour) {
    // The light's last field is a percentage: 50 gives 0.5.
    EXPECT_FLOAT_EQ(light_uniforms(sun, *sim, *sh).light_inherit_sun, 0.5f);
    Directional_Light_Data other = sun;
    other.intensity = 2.5f;  // one field apart is another light
    EXPECT_EQ(light_uniforms(other, *sim, *sh).light_inherit_sun, 0.0f);
    // The stored sun data still match here; without has_sun that match must not count.
    sh->skybox_data.has_sun = false;
    EXPECT_EQ(light_uniforms(sun, *sim, *sh).light_inherit_sun, 0.0f);
    // No other kind of light takes the sun's colour.
    sh->skybox_data.has_sun = true;
    EXPECT_EQ(light_uniforms(Point_Light_Data{{0, 0, 0}, 1, 0, {1, 1, 1}}, *sim, *sh).light_inherit_sun, 0.0f);
}

TEST_F(Lighting_Uniforms, AmbientInheritsTheSkyOnlyUnderASunAndABackground) {
    const Ambient_Light_Data amb{2.0f, {0.5f, 1.0f, 0.25f}, 40.0f, {0.5f, 0.5f, 2.0f}, 80.0f};
    Light_Uniforms u = light_uniforms(amb, *sim, *sh);
    EXPECT_EQ(u.light_mode, 3);
    EXPECT_FLOAT_EQ(u.ambient_inherit_sky, 0.8f);
    EXPECT_FLOAT_EQ(u.ambient_shadowing, 0.4f);
    // Colour times intensity: 2 * {0.5, 1, 0.25}.
    EXPECT_EQ(u.ambient_color, (std::array<float, 3>{1.0f, 2.0f, 0.5f}));
    // The occlusion colour is multiplied by the ambient colour already scaled by intensity: {0.5,
    // 0.5, 2} * {1, 2, 0.5} = {0.5, 1, 1}.
    EXPECT_EQ(u.ambient_occlusion_color, (std::array<float, 3>{0.5f, 1.0f, 1.0f}));
    sh->skybox_data.background_style = Background_Style::None;
    EXPECT_EQ(light_uniforms(amb, *sim, *sh).ambient_inherit_sky, 0.0f);
    // The background is back and the sun is gone, so each condition is shown to be required by
    // itself.
    sh->skybox_data.background_style = Background_Style::Shade;
    sh->skybox_data.has_sun = false;
    EXPECT_EQ(light_uniforms(amb, *sim, *sh).ambient_inherit_sky, 0.0f);
}

TEST_F(Lighting_Uniforms, PointAndSpotPositionsInVoxels) {
    const Point_Light_Data point{{1.0f, 0.0f, -1.0f}, 3.0f, 0.25f, {1.0f, 0.5f, 0.0f}};
    const Light_Uniforms u = light_uniforms(point, *sim, *sh);
    EXPECT_EQ(u.light_mode, 1);
    // The zero position is added before dividing by the voxel size: x is (1 + 1) / 0.5 = 4, z is
    // (-1 + 3) / 0.5 = 4.
    EXPECT_EQ(u.light_position, (std::array<float, 3>{4.0f, 4.0f, 4.0f}));
    EXPECT_EQ(u.light_color, (std::array<float, 3>{3.0f, 1.5f, 0.0f}));
    EXPECT_EQ(u.light_bulb_size, 0.25f);  // not converted
}

TEST_F(Lighting_Uniforms, SpotConeEdges) {
    struct Case {
        float cone, penumbra;
        float open, pen;  // expected cosines
    };
    // Angles are full cone widths, so the cosine is taken of half the angle: c(60) is cos 30°.
    // Dividing by 360 does the halving and the conversion to radians together.
    const auto c = [](double deg) { return static_cast<float>(std::cos(deg * 3.14159265358979 / 360.0)); };
    // The inner edge lies at cone minus penumbra: 60 and 20 give c(40). A negative difference is
    // held at 0, whose cosine is 1. When both edges would coincide, the outer cosine is lowered by
    // 1e-4.
    const Case cases[] = {
        {60, 20, c(60), c(40)},
        {60, 90, c(60), 1.0f},               // penumbra wider than the cone: fully lit only on the axis
        {60, 0, c(60) - 1e-4f, c(60)},       // no penumbra: a hard edge, not equal cosines
        {0, 0, 1.0f - 1e-4f, 1.0f},          // a cone of zero width
    };
    for (const Case& k : cases) {
        Spot_Light_Data s{};
        s.cone_angle = k.cone;
        s.penumbra_angle = k.penumbra;
        s.azimuth = 90.0f;
        const Light_Uniforms u = light_uniforms(s, *sim, *sh);
        SCOPED_TRACE(testing::Message() << "cone " << k.cone << " penumbra " << k.penumbra);
        EXPECT_EQ(u.light_mode, 2);
        // The tolerance is far below the 1e-4 gap, so a missing gap would still fail the hard-edge
        // rows.
        EXPECT_NEAR(u.opening_angle, k.open, 2e-6f);
        EXPECT_NEAR(u.opening_angle_pen, k.pen, 2e-6f);
        EXPECT_GT(u.opening_angle_pen - u.opening_angle, 0.0f);
        EXPECT_NEAR(u.dir[0], 1.0f, 1e-6f);
    }
}

// Azimuth 0 points along +y and turns toward +x; elevation lifts toward +z. The last row combines
// both: 180° reverses y, and -45° splits the length equally between -y and -z. A tolerance is
// needed because float sines and cosines do not land exactly on 0.
TEST_F(Lighting_Uniforms, DirectionFromAzimuthAndElevation) {
    const auto near = [](std::array<float, 3> a, std::array<float, 3> b) {
        for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], 1e-6f) << i;
    };
    near(light_direction(0, 0), {0, 1, 0});
    near(light_direction(90, 0), {1, 0, 0});
    near(light_direction(0, 90), {0, 0, 1});
    near(light_direction(180, -45), {0, -std::sqrt(0.5f), -std::sqrt(0.5f)});
}

TEST_F(Lighting_Uniforms, OptionsSkipLights) {
    const Light_Data amb = Ambient_Light_Data{}, dir = Directional_Light_Data{}, spot = Spot_Light_Data{};
    EXPECT_TRUE(light_dispatched(amb, {}));
    EXPECT_TRUE(light_dispatched(dir, {}));
    EXPECT_FALSE(light_dispatched(amb, {.skip_ambient = true}));
    // Using the occlusion cache holds back the ambient light just as skip_ambient does, but leaves
    // direct lights alone.
    EXPECT_FALSE(light_dispatched(amb, {.occlusion_cache = true}));
    EXPECT_TRUE(light_dispatched(dir, {.occlusion_cache = true}));
    EXPECT_FALSE(light_dispatched(spot, {.skip_direct = true}));
    EXPECT_TRUE(light_dispatched(amb, {.skip_direct = true}));
}

TEST_F(Lighting_Uniforms, CommonValues) {
    sh->shadowing_intensity = 50;
    sh->shapes_shadowing_intensity = 80;
    sh->mopf_phase_excentricity = 100;
    sh->mopf_octaves = 1000;
    sh->masking_low_freq = 10;
    sh->masking_med_freq = 20;
    sh->masking_hi_freq = 30;
    sh->extinction_color = {0.25f, 0.5f, 1.0f};
    sim->num_voxels = {32, 64, 16};
    sim->cam_pos = {1, -2, 3};
    sim->lighting_quality_multiplier = 0;
    Lighting_Common_Uniforms u = lighting_common_uniforms(*sim, *sh);
    EXPECT_FLOAT_EQ(u.shadowing_intensity, 0.5f);
    EXPECT_EQ(u.shapes_shadowing_intensity, 0.0f);  // shapes cast no shadow unless asked
    // 100 % would give 1; the value is capped just below it.
    EXPECT_FLOAT_EQ(u.mopf_phase_excentricity, 0.995f);
    EXPECT_EQ(u.mopf_octaves, 32);  // bounded loop
    // The three percentages sum to 0.1 + 0.2 + 0.3 = 0.6, and the extra 0.001 keeps the divisor
    // above zero when all are 0.
    EXPECT_NEAR(u.masking_normalization, 1.0f / 0.601f, 1e-5f);
    // Stored as the complement, 1 minus each channel.
    EXPECT_EQ(u.extinction_color, (std::array<float, 3>{0.75f, 0.5f, 0.0f}));
    // The camera is offset by half the grid, without dividing by the voxel size: 1 + 32 / 2 = 17,
    // -2 + 64 / 2 = 30, 3 + 16 / 2 = 11.
    EXPECT_EQ(u.viewpos, (std::array<float, 3>{17.0f, 30.0f, 11.0f}));
    // A multiplier of 0 is raised to 1.
    EXPECT_EQ(u.quality_multiplier, 1);
    EXPECT_FALSE(u.force_complete_lighting);

    sim->capture_data.shapes_cast_shadows = true;
    Model uploaded, pending;
    uploaded.uploaded = true;
    // The context holds plain pointers to these local models. A model not yet uploaded must not
    // force complete lighting, although its slot is occupied.
    sim->models[2] = &pending;
    EXPECT_FLOAT_EQ(lighting_common_uniforms(*sim, *sh).shapes_shadowing_intensity, 0.8f);
    EXPECT_FALSE(lighting_common_uniforms(*sim, *sh).force_complete_lighting);
    sim->models[3] = &uploaded;
    EXPECT_TRUE(lighting_common_uniforms(*sim, *sh).force_complete_lighting);
    // Emptying the slots leaves particles as the sole reason for the next result.
    sim->models = {};
    sim->particles_data.has_particles = true;
    EXPECT_TRUE(lighting_common_uniforms(*sim, *sh).force_complete_lighting);
}

TEST(Lighting_Blur, RadiusIsBounded) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // The radius is divided by the quality and by the third argument: 1 / (2 * 0.25) = 2.
    EXPECT_FLOAT_EQ(lighting_blur_radius(1.0f, 2, 0.25f), 2.0f);
    EXPECT_FLOAT_EQ(lighting_blur_radius(1.0f, 0, 0.25f), 4.0f);  // q below 1 counts as 1
    EXPECT_EQ(lighting_blur_radius(1e9f, 1, 0.1f), max_lighting_blur_radius);
    // A zero divisor must end at the bound, not as an infinite radius.
    EXPECT_EQ(lighting_blur_radius(1.0f, 1, 0.0f), max_lighting_blur_radius);
    // NaN in either float argument gives 0, so no NaN reaches the blur.
    EXPECT_EQ(lighting_blur_radius(nan, 1, 0.1f), 0.0f);
    EXPECT_EQ(lighting_blur_radius(1.0f, 1, nan), 0.0f);
    EXPECT_EQ(lighting_blur_radius(-1.0f, 1, 0.1f), 0.0f);
    EXPECT_EQ(lighting_blur_radius(inf, 1, 0.1f), max_lighting_blur_radius);
}

}  // namespace lighting_test
}  // namespace
}  // namespace pyrelith_simulator
