// The per-frame set-up from small graphs: node search, grid and unit
// conversions, reset/step/loop decisions, the change hash, and the frame
// driver's order of work observed through recording passes.

#include "setup_scene_fixture.hpp"

#include "support/log_capture.hpp"

#include "graph/parameters.hpp"
#include "graph/types.hpp"
#include "nodes/node_camera.hpp"
#include "nodes/node_emitter.hpp"
#include "nodes/node_forces.hpp"
#include "nodes/node_render.hpp"
#include "nodes/node_scene.hpp"
#include "nodes/node_shading.hpp"
#include "nodes/node_shapes.hpp"
#include "nodes/node_simulation.hpp"
#include "nodes/nodes_fixture.hpp"
#include "pyrelith_simulator/frame/simulation_driver.hpp"
#include "pyrelith_simulator/frame/simulation_setup.hpp"
#include "pyrelith_simulator/setup/simulation_context.hpp"
#include "support/default_scene.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {
namespace setup_cases {

using namespace pyrelith_simulator;
using Looping = Simulation_Looping_Mode;
using Request = Simulation_Request;

using Setup_Test = ::setup_test::Setup_Scene_Fixture;

// The distinct inputs let each expected number be traced to one conversion. Voxel counts round up
// to multiples of 32, so 33 becomes 64, 10 becomes 32 and 64 stays. Percentages become fractions,
// with the collision fudge inverted: 25 gives 1 - 0.25 = 0.75.
TEST_F(Setup_Test, GridComesFromTheSimulationNodeInVoxelUnits) {
    basic_scene();
    simulation->requested_num_voxels = {{{33}, {10}, {64}}};
    simulation->requested_voxel_size = 0.1;
    simulation->requested_upscaling = Upscaler_Setting::X2;
    // The requested grid takes effect because this flag is raised before the run. The set-up
    // consumes the flag, so the same request is not applied again on the next frame.
    simulation->should_apply_new_resolution = true;
    simulation->zero_position_x = Zero_Positioning::Center;
    simulation->zero_position_y = Zero_Positioning::Min;
    simulation->zero_position_z = Zero_Positioning::Max;
    simulation->timestep = 30;
    simulation->collision_fudge = 25;
    simulation->projection_controls.smooth_omega = 80;
    simulation->vorticity_ramp = 0;
    shading->smoke_remap_range = {0.2, 0.7};

    ASSERT_TRUE(run());
    const Simulation_Context& sim = ctx->sim_ctx;
    EXPECT_EQ(sim.num_voxels, (i64x3{64, 32, 64}));
    EXPECT_FALSE(simulation->should_apply_new_resolution);
    EXPECT_FLOAT_EQ(sim.voxel_size, 0.1f);
    EXPECT_EQ(sim.upscaling, Upscaler_Setting::X2);
    // The zero position is measured on the rounded grid, not the typed one. With 0.1 units per
    // voxel, Center on 64 voxels is 64 * 0.1 / 2 = 3.2, Min is 0, and Max on 64 voxels is the full
    // 6.4.
    EXPECT_FLOAT_EQ(sim.zero_position_in_units[0], 3.2f);
    EXPECT_FLOAT_EQ(sim.zero_position_in_units[1], 0.0f);
    EXPECT_FLOAT_EQ(sim.zero_position_in_units[2], 6.4f);
    EXPECT_FLOAT_EQ(sim.timestep, 30.0f);
    EXPECT_FLOAT_EQ(sim.collision_fudge, 0.75f);
    EXPECT_FLOAT_EQ(sim.smooth_omega, 0.8f);
    // A ramp of zero would make the reciprocal infinite, so a small floor is used in its place
    // before dividing.
    EXPECT_FLOAT_EQ(sim.vorticity_ramp, 1.0f / 0.000999f) << "the reciprocal of the smallest ramp";
    // The range is stored as a scale and an offset: 1 / (0.7 - 0.2) = 2 and -0.2 * 2 = -0.4. A
    // smoke value of 0.2 then maps to 0.4 - 0.4 = 0 and 0.7 maps to 1.4 - 0.4 = 1.
    EXPECT_FLOAT_EQ(sim.smoke_remap_offset, -0.4f);
    EXPECT_FLOAT_EQ(sim.smoke_remap_scale, 2.0f);
    EXPECT_TRUE(sim.sim_connect);
    EXPECT_FALSE(sim.vol_connect);
    EXPECT_FALSE(sim.part_connect);
    EXPECT_EQ(sim.particles_data.part_particle_pool_M, 1048576);
    EXPECT_EQ(setup.found.simulation, simulation);
    EXPECT_EQ(setup.found.upstream.size(), 3u);
}

// Sizes past the device's limits, typed or read from a file, are reduced in
// the node itself, with a notice among the errors while the node keeps the
// reduced value.
TEST_F(Setup_Test, GridAndImagesPastTheDeviceAreReducedWithANotice) {
    basic_scene();
    // The limits are lowered before the first run so that small grids can already pass them. The
    // 3D limit bounds the voxel grid and the 2D limit bounds the Render node's images further
    // down.
    ctx->limits.max_3d_texture_size = 256;
    ctx->limits.max_texture_size = 1024;
    auto* render = add<nodes::Node_Render>();
    struct Case {
        const char* what;
        double voxels;
        Upscaler_Setting upscaling;
        int64_t expected;
        std::string notice;  // empty: none
    };
    // The limit applies to the upscaled grid: 256 voxels at 2x would need 512 a side, so the node
    // drops to 128, which upscales to exactly 256. A count of zero is raised to 32, the smallest
    // grid step, and gets a notice too.
    const Case cases[] = {
        {"within", 128, Upscaler_Setting::None, 128, ""},
        {"at the side", 256, Upscaler_Setting::None, 256, ""},
        {"past the side", 4096, Upscaler_Setting::None, 256, "Voxel count 4096 x 4096 x 4096 was changed to 256 x 256 x 256"},
        {"upscaled past the side", 256, Upscaler_Setting::X2, 128, "with 2x upscaling"},
        {"typed 1e9", 1e9, Upscaler_Setting::None, 256, "changed to 256 x 256 x 256"},
        {"nothing", 0, Upscaler_Setting::None, 32, "at least 1"},
    };
    // The rows share one node and one context, so each row also checks that the previous row's
    // notice is gone once a different grid is typed. Both the node's value and the solver's value
    // must end up equal.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const graph::Integer n{c.voxels};
        simulation->num_voxels = {n, n, n};
        simulation->upscaling = c.upscaling;
        ASSERT_TRUE(run());
        EXPECT_EQ(simulation->num_voxels[2].value, double(c.expected));
        EXPECT_EQ(ctx->sim_ctx.num_voxels[0], c.expected);
        // The errors are captured by reference and searched at each call, so the same lambda can
        // be used again after the second run. An empty notice would match any error, which is why
        // rows without one are handled before it is called.
        const auto has_notice = [&] {
            return std::ranges::any_of(setup.errors, [&](const std::string& e) { return e.find(c.notice) != std::string::npos; });
        };
        if (c.notice.empty()) {
            // The streamed text is evaluated only when the check fails, that is when the list
            // holds at least one entry, so front() is never reached on an empty vector.
            EXPECT_TRUE(setup.errors.empty()) << setup.errors.front();
            continue;
        }
        EXPECT_TRUE(has_notice());
        // By the second run the node already holds the reduced count, which is within the limit.
        // The notice can therefore not come from comparing the value with the limit again; it has
        // to be remembered together with the reduced value.
        ASSERT_TRUE(run());
        EXPECT_TRUE(has_notice()) << "stays while the node keeps the reduced grid";
    }
    simulation->num_voxels = {graph::Integer{64}, graph::Integer{64}, graph::Integer{64}};
    simulation->upscaling = Upscaler_Setting::None;
    ASSERT_TRUE(run());
    EXPECT_TRUE(setup.errors.empty()) << "a new grid clears the notice";

    // The sprite size matters once the node exports a sequence. Width and height are limited
    // separately: 16385 falls to the 1024 limit while 24 is left as typed, so the aspect ratio is
    // not preserved.
    render->export_mode = nodes::Export_Image_Mode::Sequence;
    render->sizes.sprite_size = {graph::Integer{16385}, graph::Integer{24}};
    ASSERT_TRUE(run());
    EXPECT_EQ(render->sizes.sprite_size.width.value, 1024);
    EXPECT_EQ(render->sizes.sprite_size.height.value, 24);
    // The count is asserted fatally because the next line indexes the first entry, which would be
    // out of bounds if no notice had been raised.
    ASSERT_EQ(setup.errors.size(), 1u);
    EXPECT_NE(setup.errors[0].find("image size 16385 x 24 was reduced to 1024 x 24"), std::string::npos) << setup.errors[0];
    ASSERT_TRUE(run());
    EXPECT_EQ(setup.errors.size(), 1u);
    // A width the user types over the reduced one ends the notice, just as a new grid does for the
    // voxel count.
    render->sizes.sprite_size.width.value = 512;
    ASSERT_TRUE(run());
    EXPECT_TRUE(setup.errors.empty());
}

// A Render node's images within a texture side: the sequence image, the
// flipbook's columns and rows, and its sheet by whole cells.
TEST(Setup_Images, RenderImageSizesWithinATextureSide) {
    struct Case {
        std::array<double, 6> before, after;  // sprite w, h, sheet w, h, columns, rows
        bool changed;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // With a side of 1024, 1024.4 passes because it rounds to 1024, while 1024.6 rounds to 1025
    // and is reduced. A sheet may exceed the side because its cells are what must fit: 4 columns
    // allow 4 * 1024 = 4096. A column count of 1e9 is itself cut to 1024 first, so its sheet may
    // be 1024 * 1024 wide, and 2 rows allow a height of 2048.
    const Case cases[] = {
        {{512, 512, 2048, 2048, 4, 4}, {512, 512, 2048, 2048, 4, 4}, false},
        {{1024, 1024.4, 4096, 4096, 4, 4}, {1024, 1024.4, 4096, 4096, 4, 4}, false},
        {{1024.6, 1e6, 8192, 100, 4, 4}, {1024, 1024, 4096, 100, 4, 4}, true},
        {{512, 512, 1e9, 1e9, 1e9, 2}, {512, 512, 1024.0 * 1024, 2048, 1024, 2}, true},
        {{nan, 512, 512, 512, 0, 0}, {0, 512, 512, 512, 0, 0}, true},
    };
    for (const Case& c : cases) {
        nodes::Node_Export2_Image_Sizes s;
        s.sprite_size = {graph::Integer{c.before[0]}, graph::Integer{c.before[1]}};
        s.flipbook_size = {graph::Integer{c.before[2]}, graph::Integer{c.before[3]}};
        s.flipbook_col_row = {graph::Integer{c.before[4]}, graph::Integer{c.before[5]}};
        // The sizes are changed in place and the return value says whether anything was altered. A
        // fractional size that is accepted is left as typed, so 1024.4 counts as unchanged.
        EXPECT_EQ(clamp_render_image_sizes(s, 1024), c.changed) << c.before[0];
        const std::array<double, 6> after{s.sprite_size.width.value,   s.sprite_size.height.value,
                                          s.flipbook_size.width.value, s.flipbook_size.height.value,
                                          s.flipbook_col_row[0].value, s.flipbook_col_row[1].value};
        // Whole arrays can be compared because a NaN input comes out as 0. A NaN left in the
        // result would never compare equal, even to a NaN in the expected row.
        EXPECT_EQ(after, c.after) << c.before[0];
    }
}

// The node is fully configured and active before it is linked, so the first run shows that the
// link alone decides whether its settings reach the solver.
TEST_F(Setup_Test, VorticlesLinkedToTheSimulationInVoxelUnits) {
    basic_scene();
    simulation->voxel_size = 0.5;
    auto* vorticles = add<nodes::Node_Force_Vorticles>();
    vorticles->vorticles_active = true;
    vorticles->vorticles_count = {10000};
    vorticles->vorticles_spawn_position_type = nodes::Vorticles_Position_Type::Sphere;
    vorticles->vorticles_sphere_radius = 2;
    vorticles->vorticles_damping = 40;
    vorticles->transform.position = {1, 0, 0};
    vorticles->transform.rotation = {0, 0, 90};

    ASSERT_TRUE(run());
    EXPECT_FALSE(ctx->sim_ctx.vorticles_active);  // not linked yet

    link(vorticles, "Force", simulation, "Forces");
    ASSERT_TRUE(run());
    const Simulation_Context& sim = ctx->sim_ctx;
    EXPECT_TRUE(sim.vorticles_active);
    // The requested 10000 vorticles are capped at 512. Lengths are divided by the voxel size of
    // 0.5, so the radius of 2 becomes 4 voxels, and the damping of 40 percent becomes 0.4.
    EXPECT_EQ(sim.vorticles_count, 512);
    EXPECT_FLOAT_EQ(sim.vorticles_param0, 4.0f);
    EXPECT_FLOAT_EQ(sim.vorticles_param1, 0.0f);
    EXPECT_FLOAT_EQ(sim.vorticles_damping, 0.4f);
    // The zero position is added while both values are still in scene units, and the sum is then
    // divided by the voxel size. Dividing only one of the two would shift the vorticles relative
    // to the grid.
    EXPECT_FLOAT_EQ(sim.vorticles_position[0], (1 + static_cast<float>(simulation->zero_position_in_units[0])) / 0.5f);
    // The Euler angles in degrees arrive as a quaternion with the scalar part last. A turn of 90
    // degrees about z is (0, 0, sin 45, cos 45), so both non-zero parts equal the square root of
    // one half.
    EXPECT_NEAR(sim.vorticles_rotation[2], std::sqrt(0.5f), 1e-6);
    EXPECT_NEAR(sim.vorticles_rotation[3], std::sqrt(0.5f), 1e-6);
    EXPECT_NEAR(sim.vorticles_rotation[0], 0.0f, 1e-6);
}

// Three settings are chosen so that a plain conversion would divide by zero: the timestep, the
// voxel size and the width of the smoke range, which is 0.5 - 0.5 = 0.
TEST_F(Setup_Test, UnusableValuesNeverBecomeDivisors) {
    basic_scene();
    simulation->timestep = 0;
    simulation->voxel_size = 0;
    shading->smoke_remap_range = {0.5, 0.5};
    ASSERT_TRUE(run());
    const Simulation_Context& sim = ctx->sim_ctx;
    EXPECT_FLOAT_EQ(sim.timestep, 1.0f);
    EXPECT_GT(sim.voxel_size, 0.0f);
    EXPECT_TRUE(std::isfinite(sim.smoke_remap_scale));
    EXPECT_TRUE(std::isfinite(sim.smoke_remap_offset));

    // Playing with a zero timestep advances the clock by finite steps.
    inputs.playing = true;
    ASSERT_TRUE(run());
    EXPECT_TRUE(ctx->sim_ctx.should_step);
    // The timestep counts steps per second, so the replacement value of 1 advances the clock by 1
    // / 1 = 1 second. The first run left the clock at zero, hence exactly 1 after this one.
    EXPECT_DOUBLE_EQ(ctx->sim_ctx.simulation_time, 1.0);
}

// The vorticity settings reach the solver in its units: strengths and masks
// as fractions of the node's percentages (the large-scale strength at a
// quarter of that scale), the smoke range likewise, the temperature range in
// kelvin, and the ramp as its reciprocal.
TEST_F(Setup_Test, VorticitySettingsReachTheSolverInItsUnits) {
    // Every setting gets its own value so that two swapped fields would show up. The large-scale
    // strength is 40 / 100 / 4 = 0.1, and the smoke range's upper end of 250 gives 2.5, which
    // shows that it is not limited to 1.
    basic_scene();
    simulation->vorticity = 50;
    simulation->large_vorticity = 40;
    simulation->vorticity_velocity = 25;
    simulation->vorticity_temperature = 75;
    simulation->vorticity_smoke = 10;
    simulation->vorticity_constant = 100;
    simulation->vorticity_smoke_range = {20, 250};
    simulation->vorticity_temperature_range = {300, 4000};
    simulation->vorticity_ramp = 2;
    ASSERT_TRUE(run());
    const Simulation_Context& sim = ctx->sim_ctx;
    EXPECT_FLOAT_EQ(sim.vorticity, 0.5f);
    EXPECT_FLOAT_EQ(sim.large_vorticity, 0.1f);
    EXPECT_FLOAT_EQ(sim.vorticity_velocity, 0.25f);
    EXPECT_FLOAT_EQ(sim.vorticity_temperature, 0.75f);
    EXPECT_FLOAT_EQ(sim.vorticity_smoke, 0.1f);
    EXPECT_FLOAT_EQ(sim.vorticity_constant, 1.0f);
    EXPECT_FLOAT_EQ(sim.vorticity_smoke_range[0], 0.2f);
    EXPECT_FLOAT_EQ(sim.vorticity_smoke_range[1], 2.5f);
    EXPECT_FLOAT_EQ(sim.vorticity_temperature_range[0], 300.0f);
    EXPECT_FLOAT_EQ(sim.vorticity_temperature_range[1], 4000.0f);
    EXPECT_FLOAT_EQ(sim.vorticity_ramp, 0.5f);
}

// A solver setting that is not a finite number (NaN, an infinity, or a typed
// 1e40 that is infinite in 32 bits) would fill the volumes with NaN within a
// step: the set-up keeps its last finite value, or a safe one when there was
// none, says so once per setting, and takes the setting again once it is
// finite.
TEST_F(Setup_Test, NonFiniteSolverSettingsKeepTheirLastValue) {
    basic_scene();
    simulation->vorticity = 7;
    simulation->wind_speed = 2;
    simulation->projection_controls.sor_omega = 150;
    // This run is what gives the set-up values to fall back on. Without it the later checks would
    // see the safe defaults rather than 0.07, 2 and 1.5.
    ASSERT_TRUE(run());
    const Simulation_Context& sim = ctx->sim_ctx;
    ASSERT_FLOAT_EQ(sim.vorticity, 0.07f);
    ASSERT_TRUE(setup.errors.empty());

    // The capture starts after the first run, so its lines come from the non-finite values alone
    // and can be compared exactly with the expected list.
    pyr_test::Log_Capture log;
    simulation->vorticity = 1e40;
    simulation->wind_speed = NAN;
    simulation->projection_controls.sor_omega = INFINITY;
    simulation->hourglass_filter_strength = -INFINITY;
    // The value is finite and positive, so a plain test for NaN or zero lets it through, yet its
    // reciprocal is about 1e45 while a float ends near 3.4e38. It is corrected without a notice,
    // which is why the expected list has no entry for it.
    simulation->timestep = 1e-45;  // a step that would last longer than a float holds
    ASSERT_TRUE(run());
    EXPECT_FLOAT_EQ(sim.vorticity, 0.07f);
    EXPECT_FLOAT_EQ(sim.advection_uniforms.sim.wind_speed, 2.0f);
    EXPECT_FLOAT_EQ(sim.sor_omega, 1.5f);
    EXPECT_FLOAT_EQ(sim.hourglass_filter_strength, 0.0f);
    EXPECT_TRUE(std::isfinite(sim.timestep));
    EXPECT_TRUE(std::isfinite(sim.advection_uniforms.sim.dt));
    // The order is the one in which the set-up checks its settings, not the order of the
    // assignments above, and the vectors are compared element by element. The kept number is in
    // node units for the vorticity (7) but in solver units for the SOR weight (1.5, not 150).
    const std::vector<std::string> expected{
        "Wind speed is not a finite number: the simulation keeps 2",
        "Vorticity intensity is not a finite number: the simulation keeps 7",
        "SOR weight is not a finite number: the simulation keeps 1.5",
        "Hourglass Filter Strength is not a finite number: the simulation keeps 0",
    };
    EXPECT_EQ(setup.errors, expected);
    EXPECT_EQ(log.lines, expected);
    // Listed for the user while the values stay, logged once.
    ASSERT_TRUE(run());
    // The error list describes the current frame and is filled again on each run, whereas the log
    // keeps growing. An unchanged log size therefore shows that the repeated run wrote nothing.
    EXPECT_EQ(setup.errors, expected);
    EXPECT_EQ(log.lines.size(), expected.size());

    simulation->vorticity = 9;
    simulation->wind_speed = 3;
    simulation->projection_controls.sor_omega = 120;
    simulation->hourglass_filter_strength = 50;
    ASSERT_TRUE(run());
    EXPECT_FLOAT_EQ(sim.vorticity, 0.09f);
    EXPECT_FLOAT_EQ(sim.sor_omega, 1.2f);
    EXPECT_TRUE(setup.errors.empty());
}

// Before any finite value the safe ones: no wind, no vorticity, the preset
// weights.
TEST_F(Setup_Test, NonFiniteSolverSettingsFromTheStartTakeSafeValues) {
    // The bad values are in place before the first run, so there is nothing earlier to keep. The
    // smoothing weight falls back to 1.2 in solver units, where the node would show 120.
    basic_scene();
    simulation->vorticity = NAN;
    simulation->wind_speed = -INFINITY;
    simulation->projection_controls.smooth_omega = NAN;
    ASSERT_TRUE(run());
    const Simulation_Context& sim = ctx->sim_ctx;
    EXPECT_EQ(sim.vorticity, 0.0f);
    EXPECT_EQ(sim.advection_uniforms.sim.wind_speed, 0.0f);
    EXPECT_FLOAT_EQ(sim.smooth_omega, 1.2f);
    EXPECT_EQ(setup.errors.size(), 3u);
}

// Every number of a new project's nodes and camera made NaN, or infinite,
// at once: the set-up sizes its grids, render targets and tables from these
// and must never turn a non-finite value into an integer (the sanitizer
// build traps such casts), nor hand one on as a size.
TEST_F(Setup_Test, NonFiniteNumbersEverywhereStillSizeEverything) {
    const pyr_test::Default_Scene nodes = pyr_test::build_default_scene(*this);
    // A fatal assertion inside the helper returns only from the helper. Without this check the
    // test would carry on with node pointers that may not have been set.
    ASSERT_FALSE(HasFatalFailure());
    scene = nodes.scene;
    simulation = nodes.simulation;
    shading = nodes.shading;
    auto* camera = graph::new_node<nodes::Node_Camera>(registry);
    nodes::camera_update(*camera);
    inputs.default_camera = camera;
    inputs.viewport_size = inputs.overlay_size = {64, 48};
    inputs.playing = true;
    pyr_test::use_quality(inputs, pyrelith::VIEWPORT_QUALITY_PRESETS[1]);
    // Parameter types can be wrapped in several layers, such as a named type over an array of
    // named doubles. The loop peels one layer at a time until it reaches a plain type, and a null
    // type ends it and counts as not numeric.
    const auto numeric = [](graph::Type_Id t) {
        while (t && (t->kind == graph::Type_Kind::Named || t->kind == graph::Type_Kind::Array))
            t = t->kind == graph::Type_Kind::Named ? t->underlying : t->element;
        return t == graph::type_of<double>();
    };
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
        // The three bad values are applied in turn to the same scene and context. The later rounds
        // therefore start from a set-up that has already met non-finite input, not from a fresh
        // one.
        SCOPED_TRACE(bad);
        std::vector<graph::Node*> all(context.nodes.begin(), context.nodes.end());
        // The camera is handed over through the inputs, so it is appended here to have its own
        // parameters overwritten as well. The test created it and deletes it at the end.
        all.push_back(camera);
        for (graph::Node* n : all)
            for (int64_t i = 0; i < static_cast<int64_t>(n->info->parameters.size()); ++i) {
                if (!numeric(graph::get_parameter_generic_typeid(*n, i))) continue;
                // Vector parameters are written one component at a time, so a position or a range
                // becomes bad in all its parts and none of them can hide a missing check.
                for (int c = 0; c < graph::get_parameter_component_count(*n, i); ++c)
                    graph::set_component_from_normalized_f64(*n, i, c, bad);
            }
        for (Draw_Mode mode : {Draw_Mode::Raytracer, Draw_Mode::No_Render}) {
            ASSERT_TRUE(run(mode));
            const Simulation_Context& sim = ctx->sim_ctx;
            // Zero voxels are tolerated here but a negative count is not. The render size is held
            // to a stricter rule and must stay positive in both directions, even when nothing is
            // to be rendered.
            for (int a = 0; a < 3; ++a) EXPECT_GE(sim.num_voxels[a], 0) << a;
            EXPECT_GT(sim.render_size[0], 0);
            EXPECT_GT(sim.render_size[1], 0);
            EXPECT_TRUE(std::isfinite(sim.voxel_size) && sim.voxel_size > 0);
            EXPECT_GE(sim.lighting_quality_multiplier, 1);
        }
    }
    graph::delete_node(camera);
}

TEST_F(Setup_Test, IncompleteScenesLeaveTheSettingsAndTheRequestAlone) {
    struct Case {
        const char* name;
        // The builders capture nothing, so they convert to plain function pointers. They take the
        // fixture as an argument because they have no access to the test object otherwise.
        void (*build)(Setup_Test&);
    };
    const Case cases[] = {
        {"empty graph", [](Setup_Test&) {}},
        {"two scenes", [](Setup_Test& t) { t.basic_scene(); t.add<nodes::Node_Scene>(); }},
        {"no shading", [](Setup_Test& t) {
             t.scene = t.add<nodes::Node_Scene>();
             t.link(t.add<nodes::Node_Simulation>(), "Volume", t.scene, "Volume");
         }},
        {"simulation switched off", [](Setup_Test& t) { t.basic_scene(); t.simulation->on = false; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an emptied graph and a new context, so nodes from the previous
        // case cannot complete or spoil this one.
        graph::delete_context(context);
        ctx = std::make_unique<Context>();
        // Seven steps and a pending step-once serve as markers. A failed set-up has to return
        // before it touches either, so the request is still waiting when the scene becomes
        // complete.
        ctx->sim_ctx.steps = 7;
        request = Request::Step_Once;
        c.build(*this);
        EXPECT_FALSE(run());
        EXPECT_EQ(ctx->sim_ctx.steps, 7);
        EXPECT_EQ(request, Request::Step_Once);
    }
}

TEST(Reset_Decision, TableOfRequestsModesAndCounters) {
    struct Case {
        const char* name;
        bool first;
        Request request;
        bool playing;
        Looping looping;
        int64_t steps;
        bool mode_changed;
        bool freeze;
        bool hard, soft, step;
        int64_t steps_after;
    };
    // The loop covers steps 10 to 20. A reset at step 20 is still inside the first pass and starts
    // over, while at step 25 the loop has been cached, so a soft reset returns to step 21, just
    // past the end. Freezing stops the solver but not the counter, and looping overrides the
    // freeze.
    const Case cases[] = {
        {"first frame", false, Request::None, true, Looping::No_Looping, 5, false, false, true, false, false, 0},
        {"mode change", true, Request::None, true, Looping::No_Looping, 5, true, false, true, false, false, 0},
        {"hard-reset", true, Request::Hard_Reset, true, Looping::No_Looping, 5, false, false, true, false, false, 0},
        {"reset, not looping", true, Request::Reset, true, Looping::No_Looping, 50, false, false, true, false, false, 0},
        {"reset at loop end", true, Request::Reset, true, Looping::Loop_Simulation, 20, false, false, true, false, false, 0},
        {"reset past loop end", true, Request::Reset, true, Looping::Loop_Simulation, 25, false, false, false, true, false, 21},
        {"repeat reached", true, Request::None, true, Looping::Repeat_Simulation, 100, false, false, true, false, false, 0},
        {"repeat not reached", true, Request::None, true, Looping::Repeat_Simulation, 99, false, false, false, false, true, 100},
        {"paused", true, Request::None, false, Looping::No_Looping, 5, false, false, false, false, false, 5},
        {"step-once while paused", true, Request::Step_Once, false, Looping::No_Looping, 5, false, false, false, false, true, 6},
        {"frozen keeps counting", true, Request::None, true, Looping::No_Looping, 5, false, true, false, false, false, 6},
        {"frozen but looping steps", true, Request::None, true, Looping::Loop_Simulation, 5, false, true, false, false, true, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Simulation_Setup setup;
        // The flag reads the opposite way from its name: false marks the very first frame, which
        // hard-resets whatever the other inputs are.
        setup.first = c.first;
        auto sim = std::make_unique<Simulation_Context>();
        sim->timestep = 10;
        sim->looping_mode = c.looping;
        sim->loop_bounds = {10, 20};
        sim->repeat_frames = 100;
        sim->steps = c.steps;
        sim->simulation_time = 4.0;
        sim->simulation_time_first_interval = 1.0;
        sim->simulation_time_second_interval = 2.0;
        sim->simulation_mode = Simulation_Mode::Combustion;
        Request request = c.request;
        // The context holds the mode of the previous frame and the argument is the mode of the new
        // one. A change is seen by comparing the two, which is why the call passes a different
        // mode only for that row.
        decide_reset_and_step(setup, *sim, request, c.playing,
                              c.mode_changed ? Simulation_Mode::Colored_Smoke : Simulation_Mode::Combustion, c.freeze);
        EXPECT_EQ(sim->should_hard_reset, c.hard);
        EXPECT_EQ(sim->should_soft_reset, c.soft);
        EXPECT_EQ(sim->should_step, c.step);
        EXPECT_EQ(sim->steps, c.steps_after);
        // The request is used up in every row, including those that neither reset nor step, so one
        // click cannot act on two frames.
        EXPECT_EQ(request, Request::None);
        if (c.hard) {
            EXPECT_EQ(sim->simulation_time, 0.0);
        }
        if (c.soft) {
            // A soft reset takes the clock from the times stored for the loop: the main clock gets
            // the second interval's time and the secondary clock the first interval's. The 4.0 set
            // above must not survive.
            EXPECT_EQ(sim->simulation_time, 2.0);
            EXPECT_EQ(sim->simulation_time_secondary, 1.0);
        }
        // A count raised by one identifies the rows in which time passes, including the frozen one
        // that does not step. At 10 steps per second the clock moves by 0.1, from 4.0 to 4.1.
        if (c.steps_after == c.steps + 1) {
            EXPECT_DOUBLE_EQ(sim->simulation_time, 4.1);
        }
    }
}

TEST(Loop_Counters, CyclesProgressAndBoundaries) {
    auto sim = std::make_unique<Simulation_Context>();
    sim->looping_mode = Looping::Loop_Simulation;
    sim->blending_mode = Blending_Mode::Static_Blend;
    sim->loop_bounds = {10, 20};
    sim->should_step = true;

    struct Case {
        int64_t steps;
        int64_t cycles, progress, absolute;
        float fraction;
        bool reset_loop, capture, blend, static_blend;
    };
    // Both ends of the region belong to the loop, so a cycle lasts 11 steps, although the fraction
    // is taken over 10. Step 26 is 16 past the start, which is one full cycle plus 5: progress 5,
    // absolute step 10 + 5 = 15, fraction 5 / 10.
    const Case cases[] = {
        {5, 0, 0, 5, 0.0f, false, false, false, false},    // before the loop: absolute follows steps
        {10, 0, 0, 10, 0.0f, true, true, false, false},    // first boundary: capture
        {15, 0, 5, 15, 0.5f, false, false, false, false},
        {21, 1, 0, 10, 0.0f, true, false, true, true},     // second boundary: blend, no capture
        {26, 1, 5, 15, 0.5f, false, false, true, true},
    };
    // The rows share one context and have to stay in this order, because the time cached at step
    // 10 is what the boundary at step 21 needs.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steps);
        sim->steps = c.steps;
        sim->simulation_time = static_cast<double>(c.steps);
        update_loop_counters(*sim, false);
        EXPECT_EQ(sim->looped_cycles_count, c.cycles);
        EXPECT_EQ(sim->looped_progress_steps, c.progress);
        EXPECT_EQ(sim->looped_absolute_steps, c.absolute);
        EXPECT_FLOAT_EQ(sim->looped_progress_fraction, c.fraction);
        EXPECT_EQ(sim->should_reset_loop, c.reset_loop);
        EXPECT_EQ(sim->should_capture_loop, c.capture);
        EXPECT_EQ(sim->should_blend_loop, c.blend);
        EXPECT_EQ(sim->should_display_static_blend, c.static_blend);
    }
    // The first boundary cached time 10; the second reverts the clock to it.
    EXPECT_DOUBLE_EQ(sim->simulation_time_first_interval, 10.0);
    EXPECT_DOUBLE_EQ(sim->simulation_time_second_interval, 10.0);
}

TEST(Loop_Counters, EmptyOrReversedRegionLoopsNothing) {
    // Equal bounds would give a fraction with a length of zero below the line, and reversed bounds
    // a negative length. Step 30 lies past both regions, so a loop would show if one were started.
    for (i64x2 bounds : {i64x2{10, 10}, i64x2{20, 10}}) {
        auto sim = std::make_unique<Simulation_Context>();
        sim->looping_mode = Looping::Loop_Simulation;
        sim->loop_bounds = bounds;
        sim->should_step = true;
        sim->steps = 30;
        update_loop_counters(*sim, false);
        EXPECT_EQ(sim->looped_cycles_count, 0);
        EXPECT_EQ(sim->looped_absolute_steps, 30);
        EXPECT_FLOAT_EQ(sim->looped_progress_fraction, 0.0f);
        EXPECT_FALSE(sim->should_step_loop || sim->should_reset_loop || sim->should_capture_loop ||
                     sim->should_blend_loop || sim->should_display_first_interval);
    }
}

TEST_F(Setup_Test, EmptyLoopRegionIsStoredAsNoLooping) {
    basic_scene();
    simulation->timestep = 30;
    simulation->looping_mode = Looping::Loop_Simulation;
    // The region is given in seconds and stored in steps. At 30 steps per second the later region
    // of 1 to 2 seconds becomes steps 30 to 60.
    inputs.loop_region = {2.0, 2.0};
    ASSERT_TRUE(run());
    EXPECT_EQ(ctx->sim_ctx.looping_mode, Looping::No_Looping);
    inputs.loop_region = {1.0, 2.0};
    ASSERT_TRUE(run());
    // Looping returns without the node being set again, so the empty region changed only the
    // context's mode and left the user's choice in the node.
    EXPECT_EQ(ctx->sim_ctx.looping_mode, Looping::Loop_Simulation);
    EXPECT_EQ(ctx->sim_ctx.loop_bounds, (i64x2{30, 60}));
}

TEST_F(Setup_Test, ChangeHashSkipsUnchangedFramesAndNoHashFields) {
    basic_scene();
    // One frame as the application runs it; returns the driver's mode.
    auto frame = [&] {
        // The hash from two frames back has to be taken before the set-up runs, and the new one
        // finished after the state is stored, since the decision compares the two.
        const uint64_t two_ago = begin_change_hash(*ctx);
        run();
        do_store_previous_state(context);
        advance_frame_oddness(ctx->sim_ctx);
        finish_change_hash(*ctx, 1.5);
        return frame_draw_mode(Draw_Mode::Raytracer, two_ago, *ctx, true);
    };
    frame();  // the first frame hard-resets, so its settings differ from the next
    frame();
    frame();
    EXPECT_EQ(frame(), Draw_Mode::No_Render);  // same graph: nothing to draw

    // The comparison reaches back two frames, so a change stays visible twice. With hashes A, A,
    // B, B, B the first two B frames are compared with an A and are drawn, and the third is
    // compared with a B and is skipped.
    simulation->vorticity = 3;  // a hashed parameter: drawn on this frame and the next
    EXPECT_EQ(frame(), Draw_Mode::Raytracer);
    EXPECT_EQ(frame(), Draw_Mode::Raytracer);
    EXPECT_EQ(frame(), Draw_Mode::No_Render);

    ctx->sim_ctx.projection_recipe.assign(1, {});  // no_hash
    EXPECT_EQ(frame(), Draw_Mode::No_Render);

    // This frame is written out by hand so that the play position can differ from the 1.5 used so
    // far, and so that one pair of hashes can be judged twice. The last argument must be true for
    // a difference to be drawn; with false the frame stays undrawn.
    const uint64_t two_ago = begin_change_hash(*ctx);
    run();
    finish_change_hash(*ctx, 2.0);  // the play position alone counts
    EXPECT_EQ(frame_draw_mode(Draw_Mode::Preview, two_ago, *ctx, true), Draw_Mode::Preview);
    EXPECT_EQ(frame_draw_mode(Draw_Mode::Preview, two_ago, *ctx, false), Draw_Mode::No_Render);
}

TEST_F(Setup_Test, CameraIdOfAnotherNodeTypeUsesTheDefaultCamera) {
    basic_scene();
    // A voxel size of 1 makes scene units and voxels the same number, so the camera position below
    // can be written without a division.
    simulation->voxel_size = 1;
    nodes::Node_Camera fallback{};
    fallback.position = {5, 0, 0};
    fallback.field_of_view = 60;
    fallback.far_plane = 10;
    // The inputs hold only the address of this local camera, so it has to stay alive for as long
    // as the set-up runs with it.
    inputs.default_camera = &fallback;
    inputs.camera_id = scene->id;  // names the Scene node
    inputs.viewport_size = {400, 200};
    inputs.overlay_size = {400, 200};
    ASSERT_TRUE(run());
    const Simulation_Context& sim = ctx->sim_ctx;
    EXPECT_EQ(sim.render_size, (i64x2{400, 200}));
    EXPECT_FLOAT_EQ(sim.cam_aspect, 2.0f);
    // The camera is placed relative to the middle of the grid: half the voxel count is subtracted
    // from its x of 5, and the zero position is added.
    EXPECT_FLOAT_EQ(sim.cam_pos[0], 5.0f - sim.num_voxels[0] / 2.0f + sim.zero_position_in_units[0]);
}

TEST_F(Setup_Test, StorePreviousStateCopiesMovingNodes) {
    auto* emitter = add<nodes::Node_Emitter>();
    auto* shape = add<nodes::Node_Shape_Primitive>();
    shape->disabled = true;  // copied whether enabled or not
    emitter->transform.position = {1, 2, 3};
    shape->previous_transform.position = {4, 0, 0};
    shape->transform.position = {5, 0, 0};
    shape->sphere_radius = 2.5;
    // The values move down a chain, so the order matters: the previous position of 4 goes to the
    // penultimate slot before the current 5 overwrites it. The other way round both slots would
    // read 5.
    do_store_previous_state(context);
    EXPECT_EQ(emitter->previous_transform.position, emitter->transform.position);
    EXPECT_EQ(shape->penultimate_transform.position[0], 4);
    EXPECT_EQ(shape->previous_transform.position[0], 5);
    EXPECT_EQ(shape->previous_radius, 2.5);
}

// ------------------------------------------------------------------ driver

struct Recording_Passes : Simulation_Passes {
    // Each pass appends its name instead of doing any work, so the order of the driver's calls can
    // be compared as a list without a graphics device.
    std::vector<std::string> calls;
    bool model_uploaded(const Context&, int) override { return false; }
    void resize_volume_textures(Context&) override { calls.push_back("resize"); }
    void init_volumes(Context&) override { calls.push_back("init"); }
    void init_pools(Context&) override { calls.push_back("pools"); }
    void restore_loop_cache(Context&) override { calls.push_back("restore"); }
    void animate_models(Context&, double) override { calls.push_back("animate"); }
    void voxelize_models(Context&) override { calls.push_back("voxelize"); }
    void loop_step(Context&) override { calls.push_back("loop_step"); }
    void step(Context&) override { calls.push_back("step"); }
    void loop_cache_and_blend(Context&) override { calls.push_back("blend"); }
    void mask(Context&, bool, float, float) override { calls.push_back("mask"); }
    void render(Context&, Draw_Mode) override { calls.push_back("render"); }
    void loop_swap_back(Context&) override { calls.push_back("swap_back"); }
};

TEST(Simulation_Driver, CallsFollowTheFlags) {
    using Calls = std::vector<std::string>;
    struct Case {
        const char* name;
        bool hard, soft, step, step_loop;
        Draw_Mode mode;
        Calls expected;
    };
    // The resize, the blend and the swap back run even on an idle frame. Animation is added by
    // drawing, stepping or resetting, voxelization by a step or a hard reset but not by a soft
    // one. A hard reset leaves the restore out, because the cached loop would overwrite freshly
    // cleared volumes.
    const Case cases[] = {
        {"idle frame", false, false, false, false, Draw_Mode::No_Render, {"resize", "blend", "swap_back"}},
        {"render only", false, false, false, false, Draw_Mode::Raytracer,
         {"resize", "animate", "blend", "mask", "render", "swap_back"}},
        {"step without render", false, false, true, false, Draw_Mode::No_Render,
         {"resize", "animate", "voxelize", "step", "blend", "mask", "swap_back"}},
        {"hard wins over soft", true, true, false, false, Draw_Mode::No_Render,
         {"resize", "init", "pools", "animate", "voxelize", "blend", "mask", "swap_back"}},
        {"soft reset", false, true, false, false, Draw_Mode::Debug,
         {"resize", "restore", "animate", "blend", "mask", "render", "swap_back"}},
        {"looping step", false, false, true, true, Draw_Mode::Preview,
         {"resize", "animate", "voxelize", "loop_step", "step", "blend", "mask", "render", "swap_back"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto ctx = std::make_unique<Context>();
        Simulation_Context& sim = ctx->sim_ctx;
        sim.should_hard_reset = c.hard;
        sim.should_soft_reset = c.soft;
        sim.should_step = c.step;
        sim.should_step_loop = c.step_loop;
        // The depths differ so that the larger one can be recognised: the stack must hold the
        // deeper of the two operation trees, here 5 rather than 3.
        sim.uniforms_distance_ops_colliders_max_depth = 5;
        sim.uniforms_distance_ops_masks_max_depth = 3;
        sim.diffusion_state.cumulative_smoke_variance = 1;
        // The remembered program and image binding are given non-zero values, and the driver has
        // to clear both by the end of the frame. A leftover entry could make a later bind look
        // redundant and be skipped.
        ctx->current_bound_program = 9;
        ctx->current_image_unit_handle[2] = 4;
        Recording_Passes passes;
        do_simulation(*ctx, c.mode, 0.0, passes);
        EXPECT_EQ(passes.calls, c.expected);
        EXPECT_EQ(sim.sdf_stack_depth, 5);
        EXPECT_EQ(ctx->current_bound_program, 0u);
        EXPECT_EQ(ctx->current_image_unit_handle[2], 0u);
        // The accumulated variance belongs to the smoke now in the volumes, so a hard reset clears
        // it and a soft reset or an ordinary step keeps it.
        EXPECT_EQ(sim.diffusion_state.cumulative_smoke_variance, c.hard ? 0.0f : 1.0f);
    }
}

// A texture the driver could not hold stops the frame after the resize
// until the grid changes; then the resize is tried again.
TEST(Simulation_Driver, AnAllocationFailureStopsTheFramesOfItsGrid) {
    struct Failing_Passes : Recording_Passes {
        bool fail = true;
        void resize_volume_textures(Context& ctx) override {
            // The base version still records the call, so the test can tell a resize that failed
            // from one that was not attempted.
            Recording_Passes::resize_volume_textures(ctx);
            if (fail) ctx.allocation_error = "out of memory";
        }
    };
    auto ctx = std::make_unique<Context>();
    Simulation_Context& sim = ctx->sim_ctx;
    sim.num_voxels = {512, 512, 512};
    sim.should_step = true;
    Failing_Passes passes;
    do_simulation(*ctx, Draw_Mode::Raytracer, 0.0, passes);
    EXPECT_EQ(passes.calls, (std::vector<std::string>{"resize"}));
    EXPECT_EQ(ctx->allocation_error, "out of memory");
    // The list is emptied so that the second frame is judged alone. The error kept in the context
    // blocks that frame before it even reaches the resize.
    passes.calls.clear();
    do_simulation(*ctx, Draw_Mode::Raytracer, 0.0, passes);
    EXPECT_TRUE(passes.calls.empty()) << "not tried again for the same grid";

    // The failure is tied to the grid it happened with, so a different voxel count is what lets
    // the driver clear the error and try again.
    sim.num_voxels = {256, 256, 256};
    passes.fail = false;
    do_simulation(*ctx, Draw_Mode::Raytracer, 0.0, passes);
    EXPECT_TRUE(ctx->allocation_error.empty());
    EXPECT_EQ(passes.calls.front(), "resize");
    EXPECT_NE(std::ranges::find(passes.calls, "step"), passes.calls.end());
}

TEST(Simulation_Driver, VolumeSizesFollowTheGrid) {
    auto sim = std::make_unique<Simulation_Context>();
    sim->num_voxels = {32, 64, 96};
    sim->projection_iterations = 4;
    // Both returns must have the same type because the lambda's result type is deduced. A missing
    // chain is reported explicitly, since the zeros returned for it are also a legitimate size for
    // a chain that is not needed.
    auto size_of = [](const std::vector<Volume_Size>& sizes, Texture_Name name) {
        for (const Volume_Size& v : sizes)
            if (v.name == name) return v.size;
        ADD_FAILURE() << "no size for chain " << static_cast<int>(name);
        return std::array<int32_t, 3>{};
    };
    using S = std::array<int32_t, 3>;
    auto sizes = volume_texture_sizes(*sim, {});
    EXPECT_EQ(sizes.front().name, Texture_Name::Advection);
    // Each level halves the grid, so 32 x 64 x 96 becomes 2 x 4 x 6 at a sixteenth, 4 x 8 x 12 at
    // an eighth and 8 x 16 x 24 at a quarter. Chains of features that are off keep a small size of
    // 8 a side, or none at all.
    for (Texture_Name t : {Texture_Name::Collision4, Texture_Name::X4, Texture_Name::B4, Texture_Name::Mip3,
                           Texture_Name::Mip2_Shadow})
        EXPECT_EQ(size_of(sizes, t), (S{2, 4, 6}));
    EXPECT_EQ(size_of(sizes, Texture_Name::Collision3), (S{4, 8, 12}));
    EXPECT_EQ(size_of(sizes, Texture_Name::Velocity_Coarse), (S{8, 16, 24}));
    EXPECT_EQ(size_of(sizes, Texture_Name::Pressure_Accumulate), (S{32, 64, 96}));
    EXPECT_EQ(size_of(sizes, Texture_Name::Advection_Upscaled), (S{8, 8, 8}));
    EXPECT_EQ(size_of(sizes, Texture_Name::Velocity_Sync), (S{8, 8, 8}));
    EXPECT_EQ(size_of(sizes, Texture_Name::JFA_16x16x16_Clear_Mask_Previous), (S{0, 0, 0}));

    // A set recipe decides the pass count; upscaling, looping and models grow their chains.
    sim->projection_recipe.resize(1);
    sim->num_voxels = {64, 64, 64};
    sim->upscaling = Upscaler_Setting::X2;
    sim->looping_mode = Looping::Loop_Simulation;
    sizes = volume_texture_sizes(*sim, {false, false, true, false});
    // The recipe has one entry, so the four iterations set earlier no longer count and the
    // accumulation chain shrinks to 8 a side. It is needed at full size only when more than one
    // pass adds to the pressure.
    EXPECT_EQ(size_of(sizes, Texture_Name::Pressure_Accumulate), (S{8, 8, 8}));
    // Without a recipe, one iteration of three V-cycles runs two passes.
    const auto recipe = sim->projection_recipe;
    // The sizes computed above are a separate list, so clearing the recipe does not affect them.
    // The checks after it is put back still describe the upscaled, looping grid.
    sim->projection_recipe.clear();
    sim->projection_iterations = 1;
    sim->multigrid_iterations = 3;
    EXPECT_EQ(size_of(volume_texture_sizes(*sim, {}), Texture_Name::Pressure_Accumulate), (S{64, 64, 64}));
    sim->projection_recipe = recipe;
    EXPECT_EQ(size_of(sizes, Texture_Name::Advection_Upscaled), (S{128, 128, 128}));
    EXPECT_EQ(size_of(sizes, Texture_Name::Mip_Adv_Upscale), (S{64, 64, 64}));
    EXPECT_EQ(size_of(sizes, Texture_Name::Advection_Cache), (S{64, 64, 64}));
    EXPECT_EQ(size_of(sizes, Texture_Name::Velocity_Blend), (S{8, 8, 8}));
    EXPECT_EQ(size_of(sizes, Texture_Name::Animation_SDF_Velocity2), (S{64, 64, 64}));
    EXPECT_EQ(size_of(sizes, Texture_Name::Animation_Mask1), (S{8, 8, 8}));
    EXPECT_EQ(size_of(sizes, Texture_Name::JFA), (S{64, 64, 64}));
    EXPECT_EQ(size_of(sizes, Texture_Name::Voxelization_16x16x16_Clear_Mask), (S{4, 4, 4}));
}

TEST(Simulation_Context_Copies, LightingQualityMultiplier) {
    // Quality levels 0, 1 and 2 give multipliers 4, 2 and 1. A level outside that range, whether 7
    // or -1, also gives 1, so the result is never zero.
    const std::pair<int64_t, int32_t> cases[] = {{0, 4}, {1, 2}, {2, 1}, {7, 1}, {-1, 1}};
    for (auto [q, m] : cases) EXPECT_EQ(lighting_quality_multiplier(q), m) << q;
}

}  // namespace setup_cases
}  // namespace
