// The later stages of one set-up frame from small graphs: emitter, collider
// and force records reaching the settings, what was dropped reaching the
// user's error list, lights, the vector field, the backplate, the particle
// reset, the current Render node and its capture settings.

#include "setup_scene_fixture.hpp"

#include "graph/color_nodes.hpp"
#include "graph/links.hpp"
#include "nodes/graph_error.hpp"
#include "nodes/imported_model.hpp"
#include "nodes/node_camera.hpp"
#include "nodes/node_emitter.hpp"
#include "nodes/node_forces.hpp"
#include "nodes/node_import.hpp"
#include "nodes/node_lights.hpp"
#include "nodes/node_particles_emitter.hpp"
#include "nodes/node_render.hpp"
#include "nodes/node_scene.hpp"
#include "nodes/node_shading.hpp"
#include "nodes/node_shape_particles.hpp"
#include "nodes/node_shapes.hpp"
#include "nodes/node_simulation.hpp"
#include "nodes/node_volume.hpp"
#include "pyrelith_simulator/frame/simulation_setup.hpp"
#include "pyrelith_simulator/gpu/settings_hash.hpp"
#include "pyrelith_simulator/setup/setup_camera.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace {
namespace setup_frame_test {

using namespace pyrelith_simulator;

class Setup_Frame_Test : public setup_test::Setup_Scene_Fixture {
public:
    // The shared scene must exist before its simulation node is changed. A voxel size of 0.5
    // doubles each position and length on the way to voxels, and Min on all axes adds no offset to
    // positions: (1, 1, 1) arrives as (2, 2, 2).
    void SetUp() override {
        Setup_Scene_Fixture::SetUp();
        basic_scene();
        simulation->voxel_size = 0.5;
        simulation->zero_position_x = simulation->zero_position_y = simulation->zero_position_z =
            nodes::Zero_Positioning::Min;
        simulation->timestep = 30;
    }

    nodes::Node_Shape_Primitive* sphere(double radius, std::array<double, 3> position) {
        auto* n = add<nodes::Node_Shape_Primitive>();
        n->shape_active = true;
        n->type = nodes::Primitive_Emit_Type::Sphere;
        // Previous and current values are equal, here and for the transform, so the sphere is at
        // rest and has no velocity of its own.
        n->sphere_radius = n->previous_radius = radius;
        n->sphere_trace = false;
        n->transform = n->previous_transform = {position, {0, 0, 0}};
        // The caller still has to link the node; unlinked, it reaches no emitter or collider.
        return n;
    }
};

TEST_F(Setup_Frame_Test, EmitterColliderAndForcesReachTheSettings) {
    auto* emitter = add<nodes::Node_Emitter>();
    emitter->active = true;
    emitter->transform = emitter->previous_transform = {};
    link(emitter, "Emitter", simulation, "Emitters");
    link(sphere(1, {1, 1, 1}), "Shape", emitter, "Shapes");
    auto* collider = add<nodes::Node_Collider>();
    collider->collider_active = true;
    link(collider, "Collider", simulation, "Colliders");
    // The blend node puts one operation on top of two sphere operations. That makes the three
    // collider records and the depth of 2 checked below.
    auto* blend = add<nodes::Node_Shape_Blend>();
    link(sphere(1, {0, 0, 0}), "Shape", blend, "Shape A");
    link(sphere(2, {0, 0, 0}), "Shape", blend, "Shape B");
    link(blend, "Shape", collider, "Shapes");
    auto* force = add<nodes::Node_Force_Point>();
    force->force_active = true;
    force->mode = nodes::Volume_Particle_Mode::Volume;
    force->transform.position = {2, 0, 0};
    link(force, "Force", simulation, "Forces");

    ASSERT_TRUE(run());
    const Simulation_Context& sim = ctx->sim_ctx;
    EXPECT_EQ(sim.advection_uniforms.emitterCount, 1);
    EXPECT_EQ(sim.advection_uniforms_limited.emitterCount, 1);
    // ASSERT, not EXPECT, because the next lines index the list.
    ASSERT_EQ(sim.uniforms_distance_ops.size(), 1u);
    EXPECT_EQ(sim.uniforms_distance_ops[0].pos, (f32x3{2, 2, 2}));  // (1, 1, 1) in 0.5 voxels
    // Radius 1 divided by the voxel size 0.5.
    EXPECT_EQ(sim.uniforms_distance_ops[0].params[0], 2.0f);
    EXPECT_EQ(sim.collision_uniforms.colliderCount, 1);
    EXPECT_EQ(sim.uniforms_distance_ops_colliders.size(), 3u);  // two spheres and their blend
    EXPECT_EQ(sim.uniforms_distance_ops_colliders_max_depth, 2);
    ASSERT_EQ(sim.uniforms_forces.size(), 1u);
    // A force position is converted like a shape position: 2 / 0.5 = 4.
    EXPECT_EQ(sim.uniforms_forces[0].pos, (f32x3{4, 0, 0}));
    EXPECT_TRUE(setup.errors.empty());
}

TEST_F(Setup_Frame_Test, DroppedItemsJoinTheGraphErrorsUntilFixed) {
    std::vector<graph::Node*> forces;
    // The list takes 32 volume forces, so 33 leave exactly one to drop.
    for (int i = 0; i < 33; ++i) {
        auto* force = add<nodes::Node_Force_Point>();
        force->force_active = true;
        force->mode = nodes::Volume_Particle_Mode::Volume;
        link(force, "Force", simulation, "Forces");
        forces.push_back(force);
    }
    auto* lights = add<nodes::Node_Light_Ambient>();
    link(lights, "Light", shading, "Lights");
    // The graph has to be free of errors of its own; otherwise the later comparison of
    // all_graph_errors with setup.errors would not hold.
    ASSERT_TRUE(nodes::get_all_graph_errors(context.nodes, true).empty());  // nothing stops the simulation

    // Capture starts before the first run, so the line count covers the message's first appearance
    // and its repeats.
    pyr_test::Log_Capture log;
    ASSERT_TRUE(run());
    EXPECT_EQ(ctx->sim_ctx.uniforms_forces.size(), 32u);
    ASSERT_EQ(setup.errors.size(), 1u);
    EXPECT_NE(setup.errors[0].find("1 of the volume forces were dropped"), std::string::npos);
    EXPECT_EQ(all_graph_errors(setup, context, true), setup.errors);
    EXPECT_EQ(log.lines.size(), 1u);
    // The message stays in setup.errors for as long as the problem lasts, but it is logged only
    // when new.
    ASSERT_TRUE(run());  // the same message again is not logged again
    EXPECT_EQ(log.lines.size(), 1u);

    // A disabled force is not counted, so 32 remain and the message must disappear without a
    // reset.
    forces.back()->disabled = true;
    ASSERT_TRUE(run());
    EXPECT_TRUE(setup.errors.empty());
    EXPECT_TRUE(all_graph_errors(setup, context, true).empty());

    // The graph's own problems come first.
    scene->on = false;
    // No setup has run since the errors were cleared, so setup.errors is empty and the result must
    // equal the graph's own list.
    const std::vector<std::string> errors = all_graph_errors(setup, context, false);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors, nodes::get_all_graph_errors(context.nodes, false));
}

// Particles a full pool could not take are reported once per emitter among
// the graph errors (by the emitter's name), kept until the next hard reset,
// and logged once.
TEST_F(Setup_Frame_Test, ParticlesPastTheFullPoolAreReportedPerEmitter) {
    auto* lights = add<nodes::Node_Light_Ambient>();
    link(lights, "Light", shading, "Lights");
    auto* a = add<nodes::Node_Particles_Emitter>();
    auto* b = add<nodes::Node_Particles_Emitter>();
    a->label = "Burst";
    link(a, "Particle Emitter", simulation, "Emitters");
    link(b, "Particle Emitter", simulation, "Emitters");
    link(sphere(1, {0, 0, 0}), "Shape", a, "Shape");
    link(sphere(1, {2, 0, 0}), "Shape", a, "Shape");  // two records for the first emitter
    ASSERT_TRUE(run());
    // Records are per shape: two for the first emitter at indices 0 and 1, then one for the
    // second, which has no shape linked but still gets a record.
    ASSERT_EQ(ctx->sim_ctx.particles_emitters_data.size(), 3u);
    EXPECT_TRUE(setup.errors.empty());

    pyr_test::Log_Capture log;
    auto& dropped = ctx->gpu_particles_ctx.dropped_particles;
    // The counts run parallel to particles_emitters_data, so index 1 belongs to the first emitter,
    // whose label the message must use.
    dropped = {0, 7, 0};  // the first emitter's second shape lost particles
    ASSERT_TRUE(run());
    ASSERT_EQ(setup.errors.size(), 1u);
    EXPECT_NE(setup.errors[0].find("\"Burst\" emits more particles than the pool holds"), std::string::npos)
        << setup.errors[0];
    EXPECT_EQ(all_graph_errors(setup, context, true), setup.errors);
    // Setup takes the counts and zeroes them in place. Left standing, they would be reported again
    // on later frames, even after the reset.
    EXPECT_EQ(dropped, (std::vector<int64_t>{0, 0, 0})) << "collected";
    EXPECT_EQ(log.lines.size(), 1u);

    // Both records of one emitter lost particles, yet they merge into the message that is already
    // there.
    dropped = {4, 4, 0};  // the same emitter again: still one message, not logged again
    ASSERT_TRUE(run());
    EXPECT_EQ(setup.errors.size(), 1u);
    EXPECT_EQ(log.lines.size(), 1u);

    // The first emitter's counts are zero this time, but its message is kept, so the list grows to
    // two.
    dropped = {0, 0, 9};  // the second emitter too: one message each
    ASSERT_TRUE(run());
    ASSERT_EQ(setup.errors.size(), 2u);
    // The second emitter was given no label, so the message falls back to the label of its node
    // type.
    EXPECT_NE(setup.errors[1].find(b->info->label), std::string::npos) << setup.errors[1];

    // Only a hard reset clears these messages; frames without new losses do not.
    request = Simulation_Request::Hard_Reset;
    ASSERT_TRUE(run());
    EXPECT_TRUE(setup.errors.empty()) << "a reset starts the particles afresh";
}

TEST_F(Setup_Frame_Test, ImportNodesTakeTheSlotOfTheirUploadedModel) {
    // Three slots with only slot 1 uploaded let the cases tell an existing model from an uploaded
    // one.
    std::vector<nodes::Imported_Model> models(3);
    models[1].uploaded = true;
    nodes::set_imported_models(models);
    auto* import = add<nodes::Node_Import>();
    nodes::Import_Asset asset;
    struct Case {
        bool has_asset;
        int64_t index;
        int64_t slot;
    };
    // The rejected cases are, in order, a missing asset, a negative index, a model not uploaded
    // (0) and an index past the three slots (7). Each gives -1, and only index 1 returns its own
    // slot.
    for (const Case& c : {Case{false, 1, -1}, Case{true, -1, -1}, Case{true, 0, -1}, Case{true, 1, 1},
                          Case{true, 7, -1}}) {
        asset.model_index = c.index;
        import->asset = c.has_asset ? &asset : nullptr;
        EXPECT_EQ(uploaded_model_slot(*import), c.slot) << c.has_asset << " " << c.index;
    }
    import->asset = nullptr;
    // The model list is set through a free function and is not part of the fixture, so it is
    // emptied here to keep it from reaching later tests.
    nodes::set_imported_models({});
}

// Four lights are made, and each of the last three fails one condition: it is switched off, its
// node is disabled, or its Shading node is not the scene's. Only the first may be collected.
TEST_F(Setup_Frame_Test, OnlyLightsReachingTheScenesShadingAreCollected) {
    auto* lit = add<nodes::Node_Light_Point>();
    lit->active = true;
    lit->light_intensity = 3;
    link(lit, "Light", shading, "Lights");
    auto* switched_off = add<nodes::Node_Light_Point>();
    switched_off->active = false;
    link(switched_off, "Light", shading, "Lights");
    auto* disabled = add<nodes::Node_Light_Ambient>();
    disabled->active = true;
    disabled->disabled = true;
    link(disabled, "Light", shading, "Lights");
    auto* elsewhere = add<nodes::Node_Light_Point>();  // lights a Shading node the scene does not use
    elsewhere->active = true;
    auto* other_shading = add<nodes::Node_Shading>();
    link(elsewhere, "Light", other_shading, "Lights");

    ASSERT_TRUE(run());
    EXPECT_TRUE(ctx->shading_ctx.has_shading);
    ASSERT_EQ(ctx->shading_ctx.lights_data.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<Point_Light_Data>(ctx->shading_ctx.lights_data[0]));
    // Switching off the one collected light must empty the list on the next run, so the list is
    // rebuilt and not added to.
    lit->active = false;
    ASSERT_TRUE(run());
    EXPECT_TRUE(ctx->shading_ctx.lights_data.empty());
}

TEST_F(Setup_Frame_Test, ShadingBlockSkyAndGround) {
    // The two parameter blocks hold different shadowing intensities, 80 and 10, so the checks
    // reveal which block was read.
    shading->adv_mode = false;  // simple mode: the block derived from the master values
    shading->remap_parameters.shadowing_intensity = 80;
    shading->remap_parameters.max_shadow_density = 5;
    // The fraction is cut off, not rounded: 3.7 becomes 3.
    shading->remap_parameters.mopf_octaves.value = 3.7;
    shading->adv_parameters.shadowing_intensity = 10;
    // With a single colour, the dense smoke takes color_single_smoke; the red set two lines below
    // must not show up.
    shading->smoke_coloring_source = nodes::Smoke_Coloring_Type::Single_Color;
    shading->color_single_smoke = {0.5, 0.5, 0.5, 0.25};
    shading->color_dense_smoke = {1, 0, 0, 1};
    ASSERT_TRUE(run());
    // A reference into the context, so the checks after the second run see the new values through
    // the same name.
    const Shading_Context& s = ctx->shading_ctx;
    EXPECT_TRUE(s.has_shading);
    EXPECT_FALSE(ctx->sim_ctx.vol_connect);  // the simulation reaches the scene directly: no volume shadows
    // The node asks for 80, but while the volume casts no shadows both shadow values are treated
    // as 0. The density then keeps only its added 0.001.
    EXPECT_EQ(s.shadowing_intensity, 0);
    EXPECT_FLOAT_EQ(s.max_shadow_density, 0.001f);
    EXPECT_EQ(s.mopf_octaves, 3);
    // Colour channels go from gamma to linear with the power 2.2, so 0.5 becomes about 0.218.
    // Alpha is not a colour and stays at 0.25.
    EXPECT_NEAR(s.color_dense_smoke[0], std::pow(0.5f, 2.2f), 1e-6);
    EXPECT_FLOAT_EQ(s.color_dense_smoke[3], 0.25f);
    EXPECT_FALSE(s.has_skybox);
    EXPECT_EQ(s.skybox_data.background_style, nodes::Background_Style::None);
    EXPECT_FALSE(s.has_ground);

    // Through a Volume node the volume casts shadows.
    auto* volume = add<nodes::Node_Volume>();
    graph::Input_Pin* scene_volume = graph::find_input_pin_by_label(*scene, "Volume");
    // The direct link from the simulation has to go first, so that the Volume node is the only
    // path into the scene's Volume input.
    graph::unlink_pin(scene_volume->link(0), scene_volume);
    link(simulation, "Volume", volume, "Volume");
    link(volume, "Volume", scene, "Volume");
    auto* skybox = add<nodes::Node_Skybox>();
    skybox->background_style = nodes::Background_Style::Shade;
    skybox->background_intensity = 2;
    link(skybox, "Skybox", scene, "Skybox");
    auto* sun = add<nodes::Node_Light_Directional>();
    sun->active = true;
    sun->light_intensity = 4;
    link(sun, "Light", skybox, "Sun");
    auto* ground = add<nodes::Node_Ground>();
    ground->ground_style = nodes::Ground_Style::Grid;
    ground->ground_distance = 1.5;
    link(ground, "Ground", scene, "Ground");
    ASSERT_TRUE(run());
    ASSERT_TRUE(ctx->sim_ctx.vol_connect);
    // Now the requested intensity passes through unchanged, and the density becomes 5 + 0.001.
    EXPECT_EQ(s.shadowing_intensity, 80);
    EXPECT_FLOAT_EQ(s.max_shadow_density, 5.001f);
    ASSERT_TRUE(s.has_skybox);
    EXPECT_EQ(s.skybox_data.background_style, nodes::Background_Style::Shade);
    EXPECT_EQ(s.skybox_data.background_intensity, 2);
    ASSERT_TRUE(s.skybox_data.has_sun);
    // The sun comes from the light linked to the skybox's own Sun input, not from the lights of
    // the Shading node.
    EXPECT_EQ(s.skybox_data.sun_light_data.intensity, 4);
    ASSERT_TRUE(s.has_ground);
    EXPECT_EQ(s.ground_data.ground_style, nodes::Ground_Style::Grid);
    EXPECT_EQ(s.ground_data.ground_distance, 1.5f);
    EXPECT_EQ(s.ground_data.ground_grid_smoothing, 0.75f);
}

TEST_F(Setup_Frame_Test, VectorFieldChangesAloneReachTheChangeHash) {
    auto* field = add<nodes::Node_Force_Vector_Field>();
    field->filename = "wind.fga";
    // The dimensions 2 x 1 x 1 match the two vectors set on the next line.
    field->num = {graph::Integer{2}, graph::Integer{1}, graph::Integer{1}};
    nodes::force_vector_field_set_vectors(*field, {{1, 0, 0, 1}, {0, 1, 0, 1}});
    // The hash is put back to the FNV offset basis before each run, so a result equal to the basis
    // means that the run folded nothing. Each call thus shows the changes of that one frame.
    const auto hash_of_run = [&] {
        ctx->hashes[0] = fnv1_offset_basis;
        run();
        return ctx->hashes[0];
    };
    EXPECT_NE(hash_of_run(), fnv1_offset_basis);  // new content: its vectors are folded
    uint64_t name_hash = fnv1_offset_basis;
    // The length 8 counts the characters of the name without the closing null byte.
    fnv1_fold_bytes(name_hash, "wind.fga", 8);
    EXPECT_EQ(ctx->sim_ctx.vf_data.filename_hash, name_hash);
    EXPECT_EQ(ctx->sim_ctx.vf_data.vectors_hash, field->vectors_hash);
    // The previous run stored the name and vector hashes in vf_data; when both match, the field is
    // not folded again.
    EXPECT_EQ(hash_of_run(), fnv1_offset_basis);  // unchanged: nothing folded

    field->filename = "other.fga";  // the same vectors from another file
    // The vectors are the same, so the name alone has to be enough to count as a change.
    EXPECT_NE(hash_of_run(), fnv1_offset_basis);
    EXPECT_EQ(hash_of_run(), fnv1_offset_basis);

    auto* second = add<nodes::Node_Force_Vector_Field>();  // two fields: the texture is left alone
    nodes::force_vector_field_set_vectors(*second, {{0, 0, 1, 1}});
    // The second field brings new vectors, yet with two fields in the graph neither is folded.
    EXPECT_EQ(hash_of_run(), fnv1_offset_basis);
}

TEST_F(Setup_Frame_Test, BackplateFollowsTheCameraAndTheClock) {
    // The camera is a local and inputs holds only a pointer to it, so it has to outlive every
    // run() in this test.
    nodes::Node_Camera camera{};
    camera.field_of_view = 60;
    camera.far_plane = 10;
    camera.use_back_plate = true;
    camera.animated_backplate = true;
    camera.backplate_filename = "plate_0001.png";
    camera.backplate_frame_rate.value = 25;
    // The first frame is subtracted from the frame counted by the clock, which gives -3 at time 0.
    // The negative number is kept, not clamped.
    camera.backplate_first_frame.value = 3;
    inputs.default_camera = &camera;
    inputs.show_backplates = true;
    struct Case {
        double time;
        int64_t frame;
    };
    // 1.16 x 25 is 28.999999999999996 in binary: counted as frame 29.
    for (const Case& c : {Case{0, -3}, Case{1.16, 26}, Case{1.19, 26}, Case{2.0, 47}}) {
        // The frame is time x rate, rounded down after a small allowance for binary error, minus
        // 3. At 1.19 s that is 29.75, so 29 - 3 = 26; at 2 s it is 50 - 3 = 47. Without the
        // allowance 1.16 s would give 25.
        inputs.time = c.time;
        ASSERT_TRUE(run());
        EXPECT_EQ(ctx->sim_ctx.backplate.current_frame, c.frame) << c.time;
    }
    const Backplate& b = ctx->sim_ctx.backplate;
    EXPECT_TRUE(b.active);
    EXPECT_TRUE(b.animated);
    EXPECT_EQ(b.filename, "plate_0001.png");
    EXPECT_EQ(b.frame_rate, 25);

    // A loaded image is faked by its path, so the check below can tell a cleared path from one
    // that was never set.
    ctx->sim_ctx.backplate.last_filepath = "plate_0047.png";
    inputs.show_backplates = false;  // hidden in the project: the loaded image is forgotten
    ASSERT_TRUE(run());
    EXPECT_FALSE(b.active);
    EXPECT_TRUE(b.last_filepath.empty());
}

TEST_F(Setup_Frame_Test, HardResetRestartsBurstsAndParticles) {
    // This node is not linked to anything, so the reset has to go through the nodes of the graph
    // and not just those the simulation uses.
    auto* particles = add<nodes::Node_Shape_Particles>();
    particles->has_bursted = false;
    particles->particles_emission_accumulation = 5;
    particles->time_before_next_burst = 2;
    particles->simulation_particles.resize(4);
    ctx->gpu_particles_ctx.burst_status = {true, false, true};
    ctx->sim_ctx.uniforms_particles.resize(3);

    ASSERT_TRUE(run());  // the first frame hard-resets
    ASSERT_TRUE(ctx->sim_ctx.should_hard_reset);
    // The flags are cleared but the vector keeps its three entries.
    EXPECT_EQ(ctx->gpu_particles_ctx.burst_status, (std::vector<bool>{false, false, false}));
    // A hard reset sets this flag to true, unlike the burst flags of the pool, which go to false.
    EXPECT_TRUE(particles->has_bursted);
    EXPECT_EQ(particles->particles_emission_accumulation, 0);
    EXPECT_EQ(particles->time_before_next_burst, 0);
    EXPECT_TRUE(particles->simulation_particles.empty());
    EXPECT_TRUE(ctx->sim_ctx.uniforms_particles.empty());

    // The same request state gives an ordinary second frame, which must leave the particles of the
    // node alone.
    particles->simulation_particles.resize(2);  // an ordinary frame keeps them
    ASSERT_TRUE(run());
    ASSERT_FALSE(ctx->sim_ctx.should_hard_reset);
    EXPECT_EQ(particles->simulation_particles.size(), 2u);
}

TEST_F(Setup_Frame_Test, LifeCurvesOfUsedShapeParticlesAreBaked) {
    auto* particles = add<nodes::Node_Shape_Particles>();
    auto* emitter = add<nodes::Node_Emitter>();
    emitter->active = true;
    link(emitter, "Emitter", simulation, "Emitters");
    // Baking is for shape particles in use, so the node is linked through an emitter into the
    // simulation.
    link(particles, "Shape", emitter, "Shapes");
    // Two keys describe a straight fall from 1 at birth to 0 at the end of life. In the baked
    // table position 0 is index 0 and position 1 is index 255.
    particles->size_scale_life_key_positions = {0, 1};
    particles->size_scale_life_key_values = {1, 0};
    ASSERT_TRUE(run());
    EXPECT_FLOAT_EQ(particles->size_scale_life_values[0], 1);
    EXPECT_NEAR(particles->size_scale_life_values[255], 0, 1e-6);
    EXPECT_NEAR(particles->chaos_scale_life_values[255], 1, 1e-6);  // no keys: the ramp 0 to 1
}

TEST_F(Setup_Frame_Test, ParticleEmitterRecordsPerShapeWithFiveGradientRows) {
    auto* gradient = add<graph::Node_Color_Gradient>();
    gradient->color_gradient.color_space = color_gradient::Color_Space::RGB;
    // A single key makes the gradient constant, so index 0 and index 200 can both be checked
    // against it. Colours are turned linear, 0.5 to about 0.218, while alpha stays at 0.8.
    gradient->color_gradient.keys = {{{0.5, 0.5, 0.5, 0.8}, 0.5}};
    std::vector<nodes::Node_Particles_Emitter*> emitters;
    for (int i = 0; i < 6; ++i) {
        auto* e = add<nodes::Node_Particles_Emitter>();
        link(e, "Particle Emitter", simulation, "Emitters");
        // The parameter has no input pin until this call adds one, so it must come before the link
        // to "Initial color".
        graph::add_parameter_pin(*e, e->info->parameter_name_map.at("particles_initial_color"));
        link(gradient, "Color", e, "Initial color");
        emitters.push_back(e);
    }
    link(sphere(1, {0, 0, 0}), "Shape", emitters[0], "Shape");
    emitters[0]->part_emitter_active = true;
    // The mask sphere goes to a separate input and adds no record of its own, so emitter 0 still
    // gives one.
    link(sphere(1, {0, 0, 0}), "Shape", emitters[0], "Mask Shapes");
    auto* idle = sphere(1, {0, 0, 0});
    // Emitter 1 has a shape linked but none active and gives no record. Emitters 2 to 5 have no
    // shape linked at all and give one each.
    idle->on = false;
    link(idle, "Shape", emitters[1], "Shape");  // only an inactive shape: no record

    ASSERT_TRUE(run());
    const Simulation_Context& sim = ctx->sim_ctx;
    ASSERT_EQ(sim.particles_emitters_data.size(), 5u);  // emitters 0, 2, 3, 4, 5
    // Gradient rows go by link, not by record. The five rows are taken by emitters 0 to 4, and
    // emitter 1 uses one up although it has no record. That leaves records 0 to 3 (emitters 0, 2,
    // 3 and 4) with a gradient and emitter 5 without.
    for (size_t k = 0; k < 4; ++k) {
        const Particles_Emitter_Data& r = sim.particles_emitters_data[k];
        ASSERT_TRUE(r.has_initial_color_gradient) << k;
        EXPECT_FALSE(r.has_color_over_life_gradient);
        EXPECT_NEAR(r.initial_color_gradient_data.colors[200][0], std::pow(0.5f, 2.2f), 1e-5);
        EXPECT_NEAR(r.initial_color_gradient_data.colors[0][3], 0.8f, 1e-6);
    }
    EXPECT_FALSE(sim.particles_emitters_data[4].has_initial_color_gradient);  // the sixth link
    EXPECT_EQ(sim.particles_emitters_sim_data.size(), 1u);  // only the emitter with an active shape
    ASSERT_EQ(sim.uniforms_distance_ops_particles.size(), 1u);
    EXPECT_EQ(sim.uniforms_distance_ops_particles[0].params[0], 2.0f);  // radius 1 in 0.5 voxels
    EXPECT_EQ(sim.uniforms_distance_ops_particles_max_depth, 1);

    // Setup runs once per frame, so lists that were not cleared first would grow with each frame.
    ASSERT_TRUE(run());  // the lists are rebuilt, not extended
    EXPECT_EQ(sim.particles_emitters_data.size(), 5u);
    EXPECT_EQ(sim.uniforms_distance_ops_particles.size(), 1u);
}

TEST_F(Setup_Frame_Test, ProjectionRecipeFromTheProjectText) {
    // Each "Projection:" line opens a new pass, and the lines after it are that pass's steps. A
    // step starts with its level, and its third field is the iteration count.
    inputs.projection_recipe = "Projection:\n0 Corner 4 1.0\n1 Vertex 2 0.5\nProjection:\n0 Corner 8 1.0\n";
    ASSERT_TRUE(run());
    const auto& recipe = ctx->sim_ctx.projection_recipe;
    ASSERT_EQ(recipe.size(), 2u);
    ASSERT_EQ(recipe[0].size(), 2u);
    // The second step of the first pass, "1 Vertex 2 0.5", has level 1; the only step of the
    // second pass has 8 iterations.
    EXPECT_EQ(recipe[0][1].level, 1);
    EXPECT_EQ(recipe[1][0].iterations, 8);
    EXPECT_TRUE(setup.errors.empty());

    // A text that does not parse: no recipe (the V-cycles run) and the user is told.
    std::string broken = "Projection:\n0 Sideways 4 1.0\n";
    inputs.projection_recipe = broken;
    ASSERT_TRUE(run());
    // The good recipe of the run before must not stay in use when the new text fails to parse.
    EXPECT_TRUE(ctx->sim_ctx.projection_recipe.empty());
    ASSERT_EQ(setup.errors.size(), 1u);
    // The message quotes the word that could not be read, so the user can find it in the text.
    EXPECT_NE(setup.errors[0].find("Sideways"), std::string::npos);
    ASSERT_TRUE(run());  // still reported while the text stays
    // The error is renewed on each run, not added a second time.
    EXPECT_EQ(setup.errors.size(), 1u);

    // An empty text is a valid choice, not a parse error: no recipe and no message.
    inputs.projection_recipe = {};
    ASSERT_TRUE(run());
    EXPECT_TRUE(ctx->sim_ctx.projection_recipe.empty());
    EXPECT_TRUE(setup.errors.empty());
}

// ------------------------------------------------------------ Render node

TEST_F(Setup_Frame_Test, CurrentRenderNodeFallsBackToTheLastOne) {
    auto* first = add<nodes::Node_Render>();
    auto* last = add<nodes::Node_Render>();
    // Different capture types let the later checks see which of the two nodes was used.
    first->preview_capture_type = nodes::Capture_Type::Depth;
    last->preview_capture_type = nodes::Capture_Type::Albedo;
    EXPECT_EQ(select_render_node(context, first->id), first);
    // An id of 0 means that no node is current, so the node added last is chosen.
    EXPECT_EQ(select_render_node(context, 0), last);

    // An id naming another node type: the last Render node, logged once.
    pyr_test::Log_Capture log;
    // The scene's id does exist in the graph, so finding a node is not enough; its type has to be
    // checked too.
    inputs.render_id = scene->id;
    ASSERT_TRUE(run());
    // The second run repeats the wrong id, and the count below must still be 1.
    ASSERT_TRUE(run());
    EXPECT_EQ(ctx->sim_ctx.capture_data.capture_type, nodes::Capture_Type::Albedo);
    EXPECT_EQ(std::count_if(log.lines.begin(), log.lines.end(),
                            [](const std::string& l) { return l.find("not a Render node") != std::string::npos; }),
              1);

    // A valid id takes over again at once, even though it names the earlier node.
    inputs.render_id = first->id;
    ASSERT_TRUE(run());
    EXPECT_EQ(ctx->sim_ctx.capture_data.capture_type, nodes::Capture_Type::Depth);
}

// Without a current id, a disabled or switched-off Render node is passed
// over for the last one that renders; named by id it is taken as it is.
TEST_F(Setup_Frame_Test, FallbackRenderNodeIsTheLastThatIsEnabledAndOn) {
    auto* a = add<nodes::Node_Render>();
    auto* b = add<nodes::Node_Render>();
    struct Case {
        const char* name;
        bool b_disabled, b_on, a_on;
        uint64_t render_id;
        const nodes::Node_Render* expected;
    };
    // With id 0 the search goes backwards past nodes that are disabled or off, and it gives null
    // when none is left, so callers must be ready for a null result. The two cases naming b by id
    // return it in either state.
    const Case cases[] = {
        {"both render: the last", false, true, true, 0, b},
        {"the last disabled", true, true, true, 0, a},
        {"the last switched off", false, false, true, 0, a},
        {"none renders", true, true, false, 0, nullptr},
        {"a disabled node named by id", true, true, true, b->id, b},
        {"a switched-off node named by id", false, false, true, b->id, b},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All three switches are set for each case, so nothing is left over from the case before.
        b->disabled = c.b_disabled;
        b->on = c.b_on;
        a->on = c.a_on;
        EXPECT_EQ(select_render_node(context, c.render_id), c.expected);
    }
}

TEST(Render_Node_Setup, CaptureSettingsAndRaymarchFractions) {
    nodes::Node_Render node{};
    node.preview_capture_type = nodes::Capture_Type::Shapes_Alpha;
    // A reference, so the settings below are written into the node itself.
    nodes::Node_Render_Settings& r = node.render;
    r.common.invert_shapes_alpha = true;
    r.common.render_volume = true;
    r.common.shapes_rendering = nodes::Shape_Rendering_Mode::Holdout;
    // Ranges are percentages on the node. The capture data keeps 10 and 90, while the raymarch
    // uniforms get the fractions 0.1 and 0.9.
    r.smoke = {10, 90};
    r.flames = {20, 80};
    // Temperature, like depth further down, is not a percentage and reaches the uniforms
    // undivided: 2000 stays 2000.
    r.temperature = {300, 2000};
    // These percentages become reciprocals: 100 / 50 = 2, 100 / 200 = 0.5, and 0 gives infinity.
    r.derivative_normal = {50, 200, 0};
    r.depth = {1, 30};
    r.six_point.six_points_global_att_pc_fr = 42;
    r.six_point.six_points_gamma = 2.2;

    auto sim = std::make_unique<Simulation_Context>();
    sim->capture_data.preview_background_color = {0.1f, 0.2f, 0.3f};  // not the Render node's to write
    do_render_node_setup(*sim, node);
    const Capture_Data& c = sim->capture_data;
    EXPECT_EQ(c.capture_type, nodes::Capture_Type::Shapes_Alpha);
    EXPECT_TRUE(c.invert_shapes_alpha);
    EXPECT_TRUE(c.volume_rendered);
    EXPECT_FALSE(c.particles_rendered);
    EXPECT_EQ(c.shapes_rendering, nodes::Shape_Rendering_Mode::Holdout);
    EXPECT_EQ(c.smoke_range_min_pc, 10);  // percentages stay percentages here
    EXPECT_EQ(c.six_points_global_att_pc_fr, 42);
    EXPECT_FLOAT_EQ(c.six_points_gamma, 2.2f);
    // Setup of the Render node must leave this field alone, so the value written before the call
    // has to survive it.
    EXPECT_EQ(c.preview_background_color, (f32x3{0.1f, 0.2f, 0.3f}));

    const Uniforms_Raymarch& u = sim->uniforms_raymarch;
    EXPECT_FLOAT_EQ(u.smoke_range_min, 0.1f);
    EXPECT_FLOAT_EQ(u.smoke_range_max, 0.9f);
    EXPECT_FLOAT_EQ(u.flames_range_min, 0.2f);
    EXPECT_FLOAT_EQ(u.flames_range_max, 0.8f);
    EXPECT_EQ(u.temperature_range_max, 2000);
    EXPECT_EQ(u.depth_max, 30);
    EXPECT_FLOAT_EQ(u.derivative_normal_low, 2.0f);
    EXPECT_FLOAT_EQ(u.derivative_normal_med, 0.5f);
    // Dividing by zero in floating point gives infinity here, and that is the expected value. A
    // guard that replaced it with a finite number would break this check.
    EXPECT_TRUE(std::isinf(u.derivative_normal_high));
}

}  // namespace setup_frame_test
}  // namespace

namespace {
namespace setup_frame_test {

TEST(Setup_Change_Hash, ParticlePoolBookkeepingCounts) {
    auto ctx = std::make_unique<pyrelith_simulator::Context>();
    // Starts the hash afresh on each call, so results depend only on the context and the constant
    // 0.5 and can be compared with one another.
    const auto hash = [&] {
        pyrelith_simulator::begin_change_hash(*ctx);
        pyrelith_simulator::finish_change_hash(*ctx, 0.5);
        return ctx->hashes[0];
    };
    const uint64_t before = hash();
    // Hashing twice without a change must give the same value, or each comparison below would pass
    // for the wrong reason.
    EXPECT_EQ(hash(), before);
    // One entry that is false must differ from an empty list, so the number of entries counts and
    // not just the flags that are set.
    ctx->gpu_particles_ctx.burst_status = {false};
    EXPECT_NE(hash(), before);
    const uint64_t with_burst = hash();
    // The length is the same as before; only the flag's value has changed.
    ctx->gpu_particles_ctx.burst_status = {true};
    EXPECT_NE(hash(), with_burst);
    // Emptied again so that the pool size is the one difference from the state hashed first.
    ctx->gpu_particles_ctx.burst_status.clear();
    ctx->gpu_particles_ctx.pool_size = 1024;
    EXPECT_NE(hash(), before);
}

}  // namespace setup_frame_test
}  // namespace
