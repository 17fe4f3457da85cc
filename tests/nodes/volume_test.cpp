// The Volume Processing node: tabs that follow the modulations, the items of
// one modulation, the post-process items per simulation mode.

#include "nodes_fixture.hpp"

#include "nodes/node_simulation.hpp"
#include "nodes/node_volume.hpp"

namespace {

using namespace nodes;
using nodes_test::Nodes_Test;
using Strings = std::vector<std::string>;

// A modulation's tab shows when it is active itself or when the one before it is, and the first
// one always has a tab. So a user sees one free slot after an active one, while a gap stays
// closed.
TEST_F(Nodes_Test, VolumeTabsOfferTheNextModulation) {
    auto* volume = add<Node_Volume>();
    EXPECT_EQ(tabs(volume), (Strings{"Post Process", "Post Modulation 1", "Slicing Mask"}));
    volume->modulations[0].active = true;
    EXPECT_EQ(tabs(volume), (Strings{"Post Process", "Post Modulation 1", "Post Modulation 2", "Slicing Mask"}));
    volume->modulations[0].active = false;
    volume->modulations[2].active = true;
    // Only index 2 is active here: tab 3 shows for itself and tab 4 as its free successor. Tab 2
    // is gone because index 0 is inactive again.
    EXPECT_EQ(tabs(volume), (Strings{"Post Process", "Post Modulation 1", "Post Modulation 3", "Post Modulation 4",
                                     "Slicing Mask"}));
}

// Walks one modulation through its sources and mask, checking which items its tab lists. Tab
// titles count from one and member paths from zero, so "Post Modulation 2" edits modulations.1.
TEST_F(Nodes_Test, VolumeModulationItems) {
    auto* volume = add<Node_Volume>();
    // An inactive modulation offers nothing but its own switch.
    EXPECT_EQ(items(volume, "Post Modulation 2"), Strings{"modulations.1.active"});

    Node_Volume_Modulation& m = volume->modulations[1];
    m.active = true;
    m.source_combustion = Modulation_Source_Elements_Combustion::Noise;
    // The order matters as well as the content, since the lists are compared element by element.
    // The curve numbers are 3 * modulation + slot, so index 1 owns curves 3, 4 and 5; curve 5 is
    // missing until a mask source is chosen.
    const Strings noise = {"modulations.1.active",           "modulations.1.source_combustion",
                           "modulations.1.target_combustion", "modulations.1.operator_combustion",
                           "modulations.1.noise_seed",       "modulations.1.noise_size",
                           "modulations.1.noise_position",   "modulations.1.noise_speed",
                           "modulations.1.noise_octaves",    "modulations.1.noise_lacunarity",
                           "modulations.1.noise_gain",       "#noise_preview_1",
                           "#curve_data3",                   "modulations.1.source_range",
                           "modulations.1.target_range",     "#curve_data4",
                           "modulations.1.mask_source"};
    EXPECT_EQ(items(volume, "Post Modulation 2"), noise);

    m.mask_source = Masking_Source_Elements_Combustion::Smoke;
    Strings masked = noise;
    masked.insert(masked.end(), {"modulations.1.mask_source_range", "modulations.1.mask_target_range", "#curve_data5"});
    EXPECT_EQ(items(volume, "Post Modulation 2"), masked);

    m.source_combustion = Modulation_Source_Elements_Combustion::Constant;
    const Strings constant = items(volume, "Post Modulation 2");
    // The size is asserted so that the indexing below stays in range. Constant keeps the noise
    // items and inserts its amplitude at index 4, which pushes noise_seed to 5: 21 items against
    // 20.
    ASSERT_EQ(constant.size(), masked.size() + 1);
    EXPECT_EQ(constant[4], "modulations.1.constant_amplitude");
    EXPECT_EQ(constant[5], "modulations.1.noise_seed");

    m.source_combustion = Modulation_Source_Elements_Combustion::Velocity;
    // Velocity drops nine items, the number that belongs to noise: seven noise_ members, the
    // preview and #curve_data3. That leaves 11 of 20.
    EXPECT_EQ(items(volume, "Post Modulation 2").size(), masked.size() - 9);
    // There are four modulations, so a fifth tab name yields an empty list.
    EXPECT_TRUE(items(volume, "Post Modulation 5").empty());
}

TEST_F(Nodes_Test, VolumePostProcessFollowsTheSimulationMode) {
    auto* volume = add<Node_Volume>();
    EXPECT_EQ(items(volume, "Post Process"), Strings{"volume_post_process"});
    volume->volume_post_process = Volume_Post_Process_Type::Dilate;
    EXPECT_EQ(items(volume, "Post Process"), (Strings{"volume_post_process", "dilate_smoke", "dilate_temperature",
                                                      "dilate_flames", "dilate_fuel", "dilate_softness"}))
        << "without a simulation: combustion";

    auto* sim = add<Node_Simulation>();
    // The node learns the simulation mode through this link, so the expectations below mean
    // nothing if it fails.
    ASSERT_TRUE(link(sim, "Volume", volume, "Volume").can_link);
    sim->simulation_mode = Simulation_Mode::Colored_Smoke;
    // Colored smoke swaps temperature, flames and fuel for the colored smoke item; smoke and
    // softness stay in both modes.
    EXPECT_EQ(items(volume, "Post Process"),
              (Strings{"volume_post_process", "dilate_smoke", "dilate_colored_smoke", "dilate_softness"}));
    volume->volume_post_process = Volume_Post_Process_Type::Motion_Blur;
    EXPECT_EQ(items(volume, "Post Process"),
              (Strings{"volume_post_process", "motionblur_intensity", "smoke_mb_style", "colored_smoke_mb_style"}));
}

// The curves lie in one flat array at 3 * modulation + slot, with slots 0 per octave, 1 remapping
// and 2 masking. Index 4 is therefore modulation 1's remapping curve, and 11 is modulation 3's
// masking curve.
TEST_F(Nodes_Test, VolumeOwnsThreeCurvesPerModulation) {
    auto* volume = add<Node_Volume>();
    ASSERT_EQ(volume->curve_datas.size(), 12u);
    EXPECT_EQ(volume->curve_datas[0].name, "per_octave_curve_0");
    EXPECT_EQ(volume->curve_datas[4].name, "remapping_curve_1");
    EXPECT_EQ(volume->curve_datas[11].name, "masking_curve_3");
    EXPECT_EQ(volume->curve_datas[11].label, "Masking curve");
    EXPECT_FALSE(volume->curve_datas[0].keys.empty()) << "the ramp preset is applied";
}

}  // namespace
