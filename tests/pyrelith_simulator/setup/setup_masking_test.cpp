// Uniform-array element names and the masking uniforms' derived values.

#include "pyrelith_simulator/setup/setup_masking.hpp"

#include <gtest/gtest.h>

namespace {
namespace setup_masking_test {

using namespace pyrelith_simulator;

// Checks the helpers of the masking set-up that need no graphics context. The name helpers build
// the text of a uniform-array element from its index and field. The other two work on a
// Uniforms_Masking filled in by the test: one derives per-element filter weights from it and
// leaves it to be reused with another mode, the other rewrites its modulation targets in place.
// Both depend on whether the simulation is combustion or coloured smoke.
TEST(Setup_Masking, ElementUniformNames) {
    EXPECT_EQ(advect_emitter_uniform_name(3, "start_shapes"), "emitter[3].start_shapes");
    EXPECT_EQ(advect_collider_uniform_name(3, "start_shapes"), "collider[3].start_shapes");
    EXPECT_EQ(advect_emitter_uniform_name(0, "flags"), "emitter[0].flags");
}

// Each weight vector has one slot per element, in the order smoke, temperature, fuel, flames. With
// the second argument true, the last three slots all take the coloured-smoke setting instead.
TEST(Setup_Masking, PostProcessWeights) {
    Uniforms_Masking m{};
    m.smoke_mb_style = 2;
    // Style 1 selects the box filter, 2 the gaussian and 3 the maximum, so temperature shows up in
    // box slot 1, fuel in max slot 2 and flames in gaussian slot 3.
    m.temperature_mb_style = 1, m.fuel_mb_style = 3, m.flames_mb_style = 2, m.colored_smoke_mb_style = 3;
    m.sharpen_smoke_intensity = 1, m.sharpen_temperature_intensity = 2, m.sharpen_fuel_intensity = 3,
    m.sharpen_flames_intensity = 4, m.sharpen_colored_smoke_intensity = 5;
    m.dilate_smoke = 1, m.dilate_temperature = 2, m.dilate_fuel = 3, m.dilate_flames = 4, m.dilate_colored_smoke = 5;

    // Without post-processing the smoke style still counts.
    m.volume_post_process = static_cast<int32_t>(Volume_Post_Process_Type::None);
    Mask_Weights w = mask_post_process_weights(m, false);
    EXPECT_EQ(w.gaussian, (f32x4{1, 0, 0, 0}));
    EXPECT_EQ(w.box, (f32x4{}));
    EXPECT_EQ(w.sharpen, (f32x4{}));

    m.volume_post_process = static_cast<int32_t>(Volume_Post_Process_Type::Motion_Blur);
    w = mask_post_process_weights(m, false);
    EXPECT_EQ(w.box, (f32x4{0, 1, 0, 0}));
    EXPECT_EQ(w.max, (f32x4{0, 0, 1, 0}));
    EXPECT_EQ(w.gaussian, (f32x4{1, 0, 0, 1}));
    w = mask_post_process_weights(m, true);
    EXPECT_EQ(w.max, (f32x4{0, 1, 1, 1}));

    m.volume_post_process = static_cast<int32_t>(Volume_Post_Process_Type::Sharpen);
    // Sharpen intensities are passed on negated, while the dilate amounts below keep their sign.
    EXPECT_EQ(mask_post_process_weights(m, false).sharpen, (f32x4{-1, -2, -3, -4}));
    EXPECT_EQ(mask_post_process_weights(m, true).sharpen, (f32x4{-1, -5, -5, -5}));
    m.volume_post_process = static_cast<int32_t>(Volume_Post_Process_Type::Dilate);
    EXPECT_EQ(mask_post_process_weights(m, false).dilate, (f32x4{1, 2, 3, 4}));
    EXPECT_EQ(mask_post_process_weights(m, true).dilate, (f32x4{1, 5, 5, 5}));
}

TEST(Setup_Masking, ColoredSmokeDropsCombustionModulations) {
    struct Case {
        int32_t mask, source, target, expected;
    };
    // An expected 1000 means the modulation is dropped. One reference to a combustion element is
    // enough for that, be it in the mask, the source or the last digit of the target; velocity as
    // mask or source is harmless.
    const Case cases[] = {
        {0, 0, 10, 10},     // add to smoke from smoke: kept
        {0, 0, 21, 1000},   // min of temperature
        {0, 0, 45, 1000},   // multiply everything
        {0, 0, 40, 40},     // multiply smoke
        {3, 0, 0, 1000},    // masked by fuel
        {9, 0, 0, 1000},    // masked by post-processed temperature
        {5, 0, 0, 0},       // masked by velocity
        {0, 2, 0, 1000},    // fuel as the source
        {0, 4, 0, 0},       // velocity as the source
        {0, 10, 0, 1000},   // post-processed flames as the source
    };
    for (const Case& c : cases) {
        // A fresh block per case leaves the other fields at zero, so only the three values in slot
        // 1 decide the outcome.
        Uniforms_Masking m{};
        m.modulation_mask_source[1] = c.mask;
        m.modulation_source_combustion[1] = c.source;
        m.modulation_target_combustion[1] = c.target;
        disable_combustion_modulations(m);
        EXPECT_EQ(m.modulation_target_combustion[1], c.expected) << c.mask << " " << c.source << " " << c.target;
    }
}

}  // namespace setup_masking_test
}  // namespace
