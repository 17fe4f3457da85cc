// The render half of the set-up on small graphs: the uniform blocks the
// render passes read, the colour and curve tables with their flags and
// change-hash folds, and the guards that keep degenerate settings finite.

#include "setup_scene_fixture.hpp"

#include "curve/curve.hpp"
#include "graph/color_nodes.hpp"
#include "graph/links.hpp"
#include "nodes/node_lights.hpp"
#include "nodes/node_volume.hpp"
#include "pyrelith_simulator/gpu/record_fields.hpp"
#include "pyrelith_simulator/gpu/settings_hash.hpp"
#include "pyrelith_simulator/setup/setup_render.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <type_traits>
#include <vector>

namespace {
namespace setup_render_test {

using namespace pyrelith_simulator;

// Runs the whole set-up on small node graphs and checks what it leaves in the context for the
// render passes. Tests edit the nodes that basic_scene() made, link further ones where needed,
// call run() and then read the uniform blocks, the baked curve tables or the change hash. State
// carries over from one run to the next within a test: the frame clock advances, the curve rows of
// one run are used by the next, and unchanged tables are not baked again. Edits to a node
// therefore count only from the following run.
class RenderSetup_Test : public setup_test::Setup_Scene_Fixture {
public:
    void SetUp() override {
        Setup_Scene_Fixture::SetUp();
        basic_scene();
        // Half a unit per voxel, so lengths double when they are turned into voxels: a position of
        // 1 becomes 2. It is set after basic_scene(), which provides the simulation node.
        simulation->voxel_size = 0.5;
        simulation->timestep = 30;
    }

    // Simulation -> Volume -> Scene in place of the direct link.
    nodes::Node_Volume* volume_scene() {
        auto* volume = add<nodes::Node_Volume>();
        graph::Input_Pin* scene_volume = graph::find_input_pin_by_label(*scene, "Volume");
        // The scene's input still holds the direct link from the simulation. It is removed first,
        // so that the Volume node is the only way left to the scene.
        graph::unlink_pin(scene_volume->link(0), scene_volume);
        link(simulation, "Volume", volume, "Volume");
        link(volume, "Volume", scene, "Volume");
        return volume;
    }

    // Makes a two-key RGB gradient with its keys at 0 and 1. The node is not linked yet, so it has
    // no effect until the caller connects its "Color" output.
    graph::Node_Color_Gradient* gradient(std::array<double, 4> from, std::array<double, 4> to) {
        auto* g = add<graph::Node_Color_Gradient>();
        g->color_gradient.color_space = color_gradient::Color_Space::RGB;
        g->color_gradient.keys = {{from, 0.0}, {to, 1.0}};
        return g;
    }

    // The change hash the set-up leaves, started from the offset basis.
    uint64_t table_hash() {
        // The set-up folds into whatever value is already there. Starting each time from the same
        // basis makes two results comparable: equal settings give equal hashes.
        ctx->hashes[0] = fnv1_offset_basis;
        EXPECT_TRUE(run());
        return ctx->hashes[0];
    }

    // Both accessors return references into the context, so they show the values of the latest run
    // and not a snapshot.
    const Uniforms_Raymarch& raymarch() const { return ctx->sim_ctx.uniforms_raymarch; }
    const Uniforms_Masking& masking() const { return ctx->sim_ctx.masking_uniforms; }
};

// Names of the floating-point uniforms of a block that are not finite.
template <class Block>
std::vector<std::string> non_finite(const Block& block) {
    // A name is added once per bad component, so a vector with two infinities is listed twice.
    std::vector<std::string> bad;
    for_each_field(block, [&](std::string_view name, const auto& value, bool) {
        using T = std::decay_t<decltype(value)>;
        // The type of each field is known at compile time, so the branches are picked there.
        // Integer and boolean fields match none of them and are skipped.
        if constexpr (std::is_same_v<T, float>) {
            if (!std::isfinite(value)) bad.emplace_back(name);
        } else if constexpr (std::is_same_v<T, f32x3> || std::is_same_v<T, f32x4>) {
            for (float v : value)
                if (!std::isfinite(v)) bad.emplace_back(name);
        } else if constexpr (std::is_same_v<T, std::array<float, max_modulations>> ||
                             std::is_same_v<T, std::array<f32x4, max_modulations>>) {
            // Per-modulation arrays hold either plain floats or vectors of four, and the vectors
            // need one more loop. All slots are checked, including those beyond the active count.
            for (const auto& v : value) {
                if constexpr (std::is_same_v<std::decay_t<decltype(v)>, float>) {
                    if (!std::isfinite(v)) bad.emplace_back(name);
                } else {
                    for (float c : v)
                        if (!std::isfinite(c)) bad.emplace_back(name);
                }
            }
        }
    });
    return bad;
}

// Follows the clock over four set-ups, then checks how scene settings are converted: percentages
// are divided by 100 (40 becomes 0.4), the edge ramp is inverted (4 becomes 0.25) and enumerations
// arrive as their numbers.
TEST_F(RenderSetup_Test, FrameNumbersAndThePostProcessBlocks) {
    scene->exposure = 1.5;
    scene->hdr_tonemapping_mode = nodes::Tonemapping_Mode::Hable;
    scene->bloom_intensity = 0.75;
    scene->tonemap_dithering = 40;
    scene->quantization_RGB.value = 6.5;  // rounded half away from zero
    scene->post_proc_extra_AKF_aniso = 30;
    scene->vignette_intensity = 25;
    scene->edge_detect_ramp = 4;
    scene->channels_swizzling = nodes::Swizzle_Components::GBR;
    simulation->timestep = 4;
    inputs.playing = true;

    ASSERT_TRUE(run());  // the first frame hard-resets: time 0
    const Simulation_Context& sim = ctx->sim_ctx;
    EXPECT_EQ(sim.frameID, 0);
    // Kept as a value because `sim` refers to the live context, whose oddness flips with the next
    // run.
    const int64_t first_oddness = sim.frame_oddness;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(run());  // three steps of 1/4 s: 45 frames at 60 per second
    // Three steps of a quarter second are 0.75 s, and 0.75 x 60 = 45.
    EXPECT_EQ(sim.frameID, 45);
    EXPECT_EQ(sim.frame_oddness, 1 - first_oddness);  // alternated once per set-up
    EXPECT_EQ(sim.uniforms_postprocess.frame_count, 45);
    EXPECT_EQ(raymarch().frame_count, 45);
    EXPECT_EQ(sim.uniforms_postprocess.frame_oddness, sim.frame_oddness);
    EXPECT_EQ(raymarch().frame_oddness, sim.frame_oddness);

    const Uniforms_Postprocess& p = sim.uniforms_postprocess;
    EXPECT_FLOAT_EQ(p.exposure, 1.5f);
    EXPECT_EQ(p.hdr_tonemapping_mode, 2);
    EXPECT_FLOAT_EQ(p.bloom_intensity, 0.75f);
    const Uniforms_Postprocess_Secondary& s = sim.uniforms_postprocess_secondary;
    EXPECT_FLOAT_EQ(s.tonemap_dithering, 0.4f);
    EXPECT_EQ(s.quantization_RGB, 7);
    EXPECT_FLOAT_EQ(s.post_proc_extra_AKF_anisotropy, 0.3f);
    EXPECT_FLOAT_EQ(s.vignette_intensity, 0.25f);
    EXPECT_FLOAT_EQ(s.edge_detect_ramp, 0.25f);
    EXPECT_EQ(raymarch().channels_swizzling, 3);
}

// Covers four choices in one scene: the simple or the advanced lighting block, the viewport or the
// export quality, the simulation shown or hidden, and flames that reach the scene with or without
// a Volume node.
TEST_F(RenderSetup_Test, RaymarchBlockReadsTheChosenLightingBlockAndTheQualityInForce) {
    // Simple mode: the lighting comes from the derived block, not the advanced one.
    shading->adv_mode = false;
    // The two blocks are given opposite values. Reading the advanced one by mistake would give
    // 10^0 - 1 = 0 instead of 9.
    shading->remap_parameters.scattering_intensity = 100;
    shading->adv_parameters.scattering_intensity = 0;
    shading->remap_parameters.scattering_intensity_ground = 100;
    shading->remap_parameters.ao_intensity = 50;
    shading->remap_parameters.ao_intensity_em = 100;
    shading->remap_parameters.ao_intensity_dl = 200;
    // Extinction works per channel as a factor of one minus its value, so the three channels keep
    // a half, all and none of the occlusion.
    shading->remap_parameters.ao_extinction = {0.5, 0, 1};
    shading->element_smoke_level = true;
    shading->element_flames_level = true;
    shading->flames_scattering_contribution_intensity = 40;
    shading->smoke_density_scale = 150;
    // The two qualities differ in both settings, so each draw mode shows which one it took.
    inputs.render.viewport_quality.raymarch_tricubic = false;
    inputs.render.viewport_quality.raymarch_step_len = 1.5;
    inputs.render.export_quality.raymarch_tricubic = true;
    inputs.render.export_quality.raymarch_step_len = 0.25;
    inputs.render.show_bbox = true;
    auto* ground = add<nodes::Node_Ground>();
    ground->ground_distance = 10;
    link(ground, "Ground", scene, "Ground");

    ASSERT_TRUE(run(Draw_Mode::Raytracer));
    const Simulation_Context& sim = ctx->sim_ctx;
    EXPECT_FLOAT_EQ(raymarch().scattering_intensity, 9.0f);  // 10^1 - 1
    // The ground 10 units away weakens its scattering by e = exp(-1).
    EXPECT_NEAR(raymarch().scattering_intensity_ground, std::pow(10.0f, std::exp(-1.0f)) - 1.0f, 1e-5);
    // Overall intensity times emission intensity times the channel's factor: 0.5 x 1 x (1 - 0.5) =
    // 0.25. The second channel keeps the full 0.5, and the third, with an extinction of 1, drops
    // to 0.
    EXPECT_NEAR(raymarch().ao_intensity_em[0], 0.5f * 0.5f, 1e-6);
    EXPECT_NEAR(raymarch().ao_intensity_em[1], 0.5f, 1e-6);
    // The 200 % intensity doubles the overall half: 0.5 x 2 x (1 - 0) = 1.
    EXPECT_NEAR(raymarch().ao_intensity_dl[1], 1.0f, 1e-6);
    EXPECT_EQ(raymarch().ao_intensity_em[2], 0.0f);
    EXPECT_FLOAT_EQ(raymarch().smoke_density_scale, 1.5f);
    EXPECT_EQ(raymarch().element_smoke_level, 1.0f);
    EXPECT_FALSE(raymarch().raymarch_tricubic);
    EXPECT_FLOAT_EQ(raymarch().raymarch_step_len, 1.5f);
    EXPECT_TRUE(raymarch().show_bbox);
    // The simulation reaches the scene without a Volume node: flames add no scattering.
    EXPECT_FALSE(sim.vol_connect);
    EXPECT_EQ(sim.flames_contribution_to_scattering, 0.0f);

    // Outside the viewport render: the export quality, no bounding box.
    ASSERT_TRUE(run(Draw_Mode::Preview));
    EXPECT_TRUE(raymarch().raymarch_tricubic);
    EXPECT_FLOAT_EQ(raymarch().raymarch_step_len, 0.25f);
    EXPECT_FALSE(raymarch().show_bbox);

    // Hidden simulation: no element is shown.
    inputs.render.show_simulation = false;
    // The shading node still has its smoke and flames switched on; the project's switch overrides
    // both.
    ASSERT_TRUE(run());
    EXPECT_EQ(raymarch().element_smoke_level, 0.0f);
    EXPECT_EQ(raymarch().element_flames_level, 0.0f);

    // Through a Volume node the flames feed the scattering.
    inputs.render.show_simulation = true;
    volume_scene();
    ASSERT_TRUE(run());
    EXPECT_TRUE(sim.vol_connect);
    EXPECT_FLOAT_EQ(sim.flames_contribution_to_scattering, 0.4f);
}

// Two derived values are checked by table: the translucency range of the flames, and the render
// scale that follows from the upscaler.
TEST_F(RenderSetup_Test, FlameTranslucencyAndRenderScaling) {
    struct Case {
        bool active;
        double level, width;
        float min, scale;
    };
    // Inactive translucency gives 10000 and 1 whatever the level and width. When active, the level
    // passes through and the scale is one over the width, so 2 gives 0.5; a width of 0 is held at
    // 1e-6, which gives a scale of about a million.
    for (const Case& c : {Case{false, 3, 2, 10000, 1}, Case{false, 0, 0, 10000, 1}, Case{true, 3, 2, 2, 0.5f},
                          Case{true, 1, 0, 1, 1.0f / 1e-6f}}) {
        shading->flames_translucency_active = c.active;
        shading->flames_translucency_level = c.level;
        shading->flames_translucency_width = c.width;
        ASSERT_TRUE(run());
        EXPECT_FLOAT_EQ(raymarch().translucency_min, c.min) << c.active << " " << c.width;
        EXPECT_FLOAT_EQ(raymarch().translucency_scale, c.scale) << c.active << " " << c.width;
    }

    struct Scaling {
        bool view_upscale;
        nodes::Upscaler_Setting upscaling;
        float scaling;
    };
    // The scale is one over the upscaling factor, X4 giving 0.25. With upscaling switched off in
    // the view it stays 1 even though the simulation node asks for X4.
    for (const Scaling& c : {Scaling{true, nodes::Upscaler_Setting::None, 1}, Scaling{true, nodes::Upscaler_Setting::X2, 0.5f},
                             Scaling{true, nodes::Upscaler_Setting::X3, 1 / 3.0f},
                             Scaling{true, nodes::Upscaler_Setting::X4, 0.25f},
                             Scaling{false, nodes::Upscaler_Setting::X4, 1}}) {
        inputs.render.view_upscale = c.view_upscale;
        simulation->upscaling = c.upscaling;
        ASSERT_TRUE(run());
        EXPECT_FLOAT_EQ(raymarch().scaling, c.scaling);
    }
}

// Sets each divisor to zero in one scene: empty remap ranges, a zero translucency width, edge ramp
// and noise size, and a box without height. The results may be large but must stay finite, since
// an infinity or NaN in a uniform would spread through the shader's arithmetic.
TEST_F(RenderSetup_Test, DegenerateSettingsNeverGiveInfinities) {
    nodes::Node_Volume* volume = volume_scene();
    shading->smoke_remap_range = {0.5, 0.5};
    shading->smoke_remap_range_temp = {0, 0};
    shading->flames_remap_range = {2, 2};
    shading->flames_translucency_active = true;
    shading->flames_translucency_width = 0;
    scene->edge_detect_ramp = 0;
    volume->modulations[0].active = true;
    volume->modulations[0].noise_size = 0;
    volume->modulations[1].active = true;
    // Negative zero compares equal to zero but would divide to minus infinity. The check at the
    // end takes the absolute value, so either sign of the large result is accepted.
    volume->modulations[1].noise_size = -0.0;
    // The ground's offset is taken as a fraction of the box height, so zero voxels in z would mean
    // a division by zero together with the ground at -4.
    simulation->num_voxels[2].value = 0;  // a grid not yet sized
    auto* ground = add<nodes::Node_Ground>();
    ground->ground_distance = -4;
    link(ground, "Ground", scene, "Ground");

    ASSERT_TRUE(run());
    const Simulation_Context& sim = ctx->sim_ctx;
    // Comparing with an empty list, and not just testing for emptiness, makes a failure print the
    // names of the offending fields.
    EXPECT_EQ(non_finite(sim.uniforms_raymarch), std::vector<std::string>{});
    EXPECT_EQ(non_finite(sim.uniforms_postprocess_secondary), std::vector<std::string>{});
    EXPECT_EQ(non_finite(sim.masking_uniforms), std::vector<std::string>{});
    // A zero-width range is a hard step at its value: offset + scale x value = 0 there.
    EXPECT_NEAR(raymarch().smoke_remap_offset + raymarch().smoke_remap_scale * 0.5f, 0.0f, 1e-3f);
    // The other reciprocals become steep but finite in the same way, so each bound checks that the
    // guard kept a very large value and did not fall back to a harmless 1 or 0.
    EXPECT_GT(raymarch().flames_remap_scale, 1e5f);
    EXPECT_GT(sim.uniforms_postprocess_secondary.edge_detect_ramp, 1e5f);
    EXPECT_GT(masking().modulation_noise_size[0], 1e5f);
    EXPECT_GT(std::fabs(masking().modulation_noise_size[1]), 1e5f);
}

// Switches on modulations 0 and 2 out of the list and checks that they fill slots 0 and 1 of the
// uniform arrays without a gap, each with its own settings and curves.
TEST_F(RenderSetup_Test, MaskingFromTheVolumeNodeWithActiveModulationsPacked) {
    nodes::Node_Volume* volume = volume_scene();
    // 64 voxels of 0.5 make the box 32 units high, the number behind the ground fraction below.
    simulation->num_voxels = {graph::Integer{64}, graph::Integer{64}, graph::Integer{64}};
    volume->x_minus_border = 10;
    volume->z_minus_border = 20;
    volume->motionblur_intensity = 50;
    volume->volume_post_process = nodes::Volume_Post_Process_Type::Sharpen;
    // Turning all of them off first makes the count depend only on the two switched on below.
    for (auto& m : volume->modulations) m.active = false;
    nodes::Node_Volume_Modulation& first = volume->modulations[0];
    first.active = true;
    first.noise_speed = 1;
    first.noise_size = 4;
    first.noise_position = {1, 2, 3};
    first.noise_octaves.value = 2.6;
    first.target_combustion = nodes::Modulation_Target_Elements_Combustion::Flames;
    first.operator_combustion = nodes::Modulation_Operator_Combustion::Multiply;
    first.source_range = {10, 90};
    // Modulation 1 stays off, so this one, at index 2 in the node, lands in slot 1.
    nodes::Node_Volume_Modulation& third = volume->modulations[2];
    third.active = true;
    third.noise_speed = 3;
    auto* ground = add<nodes::Node_Ground>();
    ground->ground_distance = -16;  // half the box height below its origin
    link(ground, "Ground", scene, "Ground");

    ASSERT_TRUE(run());
    ASSERT_TRUE(run());  // the curve rows of the previous frame are now known
    const Uniforms_Masking& m = masking();
    EXPECT_EQ(m.show_sim, 1u);
    EXPECT_FLOAT_EQ(m.x_minus_border, 0.1f);
    // The border's 20 % plus the ground's share of the height: 16 / 32 = 0.5, together 0.7.
    EXPECT_FLOAT_EQ(m.z_minus_border, 0.2f + 0.5f);
    EXPECT_FLOAT_EQ(m.motionblur_intensity, 0.5f);
    EXPECT_EQ(m.volume_post_process, static_cast<int32_t>(nodes::Volume_Post_Process_Type::Sharpen));

    EXPECT_EQ(m.modulation_count, 2);
    EXPECT_FLOAT_EQ(m.modulation_noise_speed[0], 1.0f);
    EXPECT_FLOAT_EQ(m.modulation_noise_speed[1], 3.0f);
    EXPECT_EQ(m.modulation_noise_position[0], (f32x4{2, 4, 6, 0}));  // in voxels of 0.5
    // The size is passed as its reciprocal, a frequency: 4 becomes 0.25. The octave count of 2.6
    // is rounded to 3.
    EXPECT_FLOAT_EQ(m.modulation_noise_size[0], 0.25f);
    EXPECT_EQ(m.modulation_noise_octaves[0], 3);
    // Flames is element 2 and Multiply is operator 4, packed as element plus ten times operator:
    // 42.
    EXPECT_EQ(m.modulation_target_combustion[0], 2 + 10 * 4);
    EXPECT_FLOAT_EQ(m.modulation_source_min[0], 0.1f);
    EXPECT_FLOAT_EQ(m.modulation_source_max[0], 0.9f);
    // Each slot reads its own modulation's curves, whatever slot it lands in.
    ASSERT_GE(volume->curve_datas.size(), 9u);
    // A modulation owns three consecutive curves (octave ramp, source ramp, mask ramp), so the one
    // at index i starts at curve 3i. Slot 1 must therefore point at curves 6 to 8 of the third
    // modulation, and not at 3 to 5, which its slot number would suggest.
    EXPECT_EQ(m.modulation_per_octave_ramp[0], volume->curve_datas[0].unique_id);
    EXPECT_EQ(m.modulation_per_octave_ramp[1], volume->curve_datas[6].unique_id);
    EXPECT_EQ(m.modulation_source_ramp[1], volume->curve_datas[7].unique_id);
    EXPECT_EQ(m.modulation_mask_ramp[1], volume->curve_datas[8].unique_id);
    EXPECT_NE(volume->curve_datas[6].unique_id, volume->curve_datas[3].unique_id);
}

// The masking pass scales the densities by `show_sim`: it follows the
// project's switch even without a Volume node, or such a scene shows nothing.
TEST_F(RenderSetup_Test, SimulationShownWithoutAVolumeNode) {
    ASSERT_TRUE(run());
    EXPECT_EQ(masking().show_sim, 1u);
    inputs.render.show_simulation = false;
    ASSERT_TRUE(run());
    EXPECT_EQ(masking().show_sim, 0u);
}

// First checks the numbering of the rows, then when a table is baked: at once after its keys
// change, and not at all while they stay the same.
TEST_F(RenderSetup_Test, CurveParametersGetConsecutiveRowsAndTheirTables) {
    nodes::Node_Volume* volume = volume_scene();
    ASSERT_TRUE(run());
    // Every curve of the scene has its own row, counted from 0 in list order.
    std::vector<int64_t> rows;
    // The rows are collected in the order of the set-up's own upstream list. Comparing each with
    // its position proves that there are neither gaps nor duplicates across nodes.
    for (graph::Node* node : setup.found.upstream)
        for (const graph::Curve_Data& c : node->curve_datas) rows.push_back(c.unique_id);
    ASSERT_FALSE(rows.empty());
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i], static_cast<int64_t>(i));

    // Keys at 0.25 and 0.75: held at the end keys outside them.
    graph::Curve_Data& curve = volume->curve_datas[1];
    curve::clear_keys_array(curve.keys);
    curve::add_key_to_array(curve.keys, false, 0.25, 0.2);
    curve::add_key_to_array(curve.keys, false, 0.75, 0.9);
    const uint64_t before = table_hash();
    // Of the 256 entries, 63 is the last one below a quarter, and from 192 on they have reached
    // three quarters. The middle entry must lie strictly between the two key values.
    for (int k = 0; k <= 63; ++k) EXPECT_FLOAT_EQ(curve.values[k], 0.2f) << k;
    for (int k = 192; k <= 255; ++k) EXPECT_FLOAT_EQ(curve.values[k], 0.9f) << k;
    EXPECT_GT(curve.values[128], 0.2f);
    EXPECT_LT(curve.values[128], 0.9f);

    // A table is baked again only when its keys change; the change reaches the hash.
    EXPECT_EQ(table_hash(), before);
    // The value is planted straight in the table without touching the keys. It survives the next
    // run, which shows that the bake was skipped.
    curve.values[100] = -7;
    table_hash();
    EXPECT_EQ(curve.values[100], -7.0f);
    // A changed key forces a new bake: the last entry follows it to 0.5, the planted -7 is
    // overwritten, and the hash moves so that the change is noticed.
    curve.keys[1]->value = 0.5;
    EXPECT_NE(table_hash(), before);
    EXPECT_FLOAT_EQ(curve.values[255], 0.5f);
    EXPECT_GT(curve.values[100], 0.2f);
}

TEST(RenderSetup, CurveTablesWithoutKeysOrWithOne) {
    graph::Curve_Data curve;
    // Fills the table with stale values first. Without keys the bake must still write all entries,
    // as zeros, and with a single key it holds that key's value over the whole range.
    curve.values.fill(3);
    bake_curve_data(curve);
    for (float v : curve.values) EXPECT_EQ(v, 0.0f);
    curve::add_key_to_array(curve.keys, false, 0.5, 0.3);
    bake_curve_data(curve);
    for (float v : curve.values) EXPECT_FLOAT_EQ(v, 0.3f);
}

// Links and unlinks gradients step by step, comparing the flags and the change hash after each
// run. A flag tells the shader that a table is in use, and the hash tells the viewport that the
// picture changed.
TEST_F(RenderSetup_Test, ColourTablesSetTheirFlagsAndReachTheChangeHash) {
    shading->smoke_coloring_source = nodes::Smoke_Coloring_Type::Exposed_Color_Gradient;
    shading->flames_coloring_source = nodes::Flames_Coloring_Type::Exposed_Color_Gradient;
    // Applies the two colouring choices to the node before its colour pins are looked up by label
    // and linked.
    nodes::shading_update(*shading);
    // A reference, so each check below sees the flags of the run just before it.
    const uint32_t& flags = ctx->sim_ctx.uniforms_gradients.gradient_flags;

    const uint64_t unlinked = table_hash();
    EXPECT_EQ(flags, 0u);

    auto* smoke = gradient({0, 0, 0, 1}, {1, 1, 1, 1});
    link(smoke, "Color", shading, "Smoke color");
    const uint64_t with_smoke = table_hash();
    EXPECT_EQ(flags, gradient_flag_smoke);
    EXPECT_NE(with_smoke, unlinked);

    auto* fire = gradient({1, 0, 0, 1}, {1, 1, 0, 1});
    link(fire, "Color", shading, "Fire color");
    const uint64_t with_both = table_hash();
    EXPECT_EQ(flags, gradient_flag_smoke | gradient_flag_fire);

    // Editing a gradient changes what the viewport shows.
    smoke->color_gradient.keys[1].color = {0.5, 0.5, 0.5, 1};
    EXPECT_NE(table_hash(), with_both);

    // The scene's colour ramp is folded as well once its pin is linked.
    const uint64_t without_ramp = table_hash();
    // The ramp has to be given an input pin before it can be linked, because the link finds the
    // pin by its label.
    graph::add_parameter_pin(*scene, scene->info->parameter_name_map.find("remap_color")->second);
    link(gradient({0, 0, 1, 1}, {0, 1, 0, 1}), "Color", scene, "Color ramp");
    EXPECT_NE(table_hash(), without_ramp);

    // Unlinking the smoke gradient clears its flag only.
    graph::Input_Pin* pin = graph::find_input_pin_by_label(*shading, "Smoke color");
    graph::unlink_pin(pin->link(0), pin);
    // Only the flags matter here, so the hash is dropped; the call is needed for its run, which
    // rebuilds them.
    table_hash();
    EXPECT_EQ(flags, gradient_flag_fire);
}

}  // namespace setup_render_test
}  // namespace
