// Force records, and the advection, emitter and collider settings built
// from small graphs: records, voxel-unit conversions and the caps.

#include "setup_fixture.hpp"

#include "nodes/node_emitter.hpp"
#include "nodes/node_forces.hpp"
#include "nodes/node_shapes.hpp"
#include "nodes/node_simulation.hpp"
#include "nodes/node_volume.hpp"
#include "pyrelith_simulator/setup/setup_emitters.hpp"
#include "pyrelith_simulator/setup/setup_forces.hpp"
#include "qam/half.hpp"

#include <bit>
#include <cmath>
#include <memory>

namespace {
namespace setup_emitters_test {

using namespace pyrelith_simulator;

// Builds small graphs on the shared fixture, runs the setup functions on them and reads back the
// records left in sim_ctx. Expected positions throughout follow (p + (1, 2, 3)) / 0.5: the
// fixture's grid is shifted by (1, 2, 3) and has voxels of 0.5, so a change to either in the
// fixture moves these numbers.
class Emitter_Setup_Test : public setup_test::Setup_Fixture {
protected:
    // Switches a force on and links it into the "Forces" input of `into`, which may be the
    // simulation or an emitter. The link is checked with EXPECT because gtest's ASSERT macros
    // return without a value and so cannot be used in a function that returns a pointer.
    template <class F>
    F* force(nodes::Volume_Particle_Mode mode, graph::Node* into) {
        auto* n = add<F>();
        n->on = n->force_active = true;
        n->mode = mode;
        n->tether_shape = false;
        EXPECT_TRUE(link(n, "Force", into, "Forces").can_link);
        return n;
    }
    nodes::Node_Emitter* emitter() {
        auto* e = add<nodes::Node_Emitter>();
        e->on = e->active = true;
        // Current and previous transform are reset together, so the emitter does not appear to
        // have moved between frames. A test that moves it has to set both.
        e->transform = e->previous_transform = {};
        EXPECT_TRUE(link(e, "Emitter", simulation, "Emitters").can_link);
        return e;
    }
    // Runs the two passes over the graph as it stands now, so nodes must be added, linked and
    // configured before the call. Advection goes first, which also puts its messages first in
    // `errors`.
    void setup() {
        errors.clear();
        // Passes each node of the graph, linked to the simulation or not; CollidersLinkedOrNot
        // depends on this to have its loose collider seen.
        std::vector<graph::Node*> upstream(context.nodes.begin(), context.nodes.end());
        do_setup_advection(*sim_ctx, *simulation, upstream, env, errors);
        do_setup_colliders(*sim_ctx, *simulation, upstream, env, errors);
    }

    // The passes append to this list. setup() empties it first, but a test calling the do_setup
    // functions directly sees messages accumulate.
    std::vector<std::string> errors;
};

// A Volume force goes to one list, a Particles force to the other, and Volume_And_Particles to
// both.
TEST_F(Emitter_Setup_Test, ForceModesChooseTheLists) {
    using M = nodes::Volume_Particle_Mode;
    auto* volume = force<nodes::Node_Force_Point>(M::Volume, simulation);
    auto* particles = force<nodes::Node_Force_Point>(M::Particles, simulation);
    auto* both = force<nodes::Node_Force_Point>(M::Volume_And_Particles, simulation);
    // Distinct strengths serve as labels: params[0] carries repel_strength, so reading it back
    // tells which node made each record, and in what order.
    volume->repel_strength = 1, particles->repel_strength = 2, both->repel_strength = 3;
    both->transform.position = {1, 0, 0};
    ASSERT_TRUE(link(sphere(1), "Shape", both, "Mask Shapes").can_link);
    setup();
    auto strengths = [](const std::vector<Force>& list) {
        std::vector<float> s;
        for (const Force& f : list) s.push_back(f.params[0]);
        return s;
    };
    EXPECT_EQ(strengths(sim_ctx->uniforms_forces), (std::vector<float>{1, 3}));
    EXPECT_EQ(strengths(sim_ctx->uniforms_particles_forces), (std::vector<float>{2, 3}));
    EXPECT_EQ(sim_ctx->advection_uniforms.sim.start_forces, 0);
    EXPECT_EQ(sim_ctx->advection_uniforms.sim.num_forces, 2);
    // Scanned twice, the mask shape is appended twice, each record pointing
    // at its own copy.
    ASSERT_EQ(sim_ctx->uniforms_distance_ops.size(), 2u);
    // Shape ranges are a start index and a count into the one uniforms_distance_ops list, so the
    // volume copy takes index 0 and the particle copy index 1.
    EXPECT_EQ(sim_ctx->uniforms_forces[1].start_shapes, 0);
    EXPECT_EQ(sim_ctx->uniforms_forces[1].num_shapes, 1);
    EXPECT_EQ(sim_ctx->uniforms_particles_forces[1].start_shapes, 1);
    EXPECT_EQ(sim_ctx->uniforms_distance_ops[0].params[0], 2.0f);  // radius 1 in 0.5 voxels
    EXPECT_EQ(sim_ctx->uniforms_forces[0].num_shapes, 0);          // unlimited
    // Two shapes in the list still give a depth of 1: the depth is not the number of shapes.
    EXPECT_EQ(sim_ctx->uniforms_distance_ops_max_depth, 1);
    // Positions in voxel units.
    EXPECT_EQ(sim_ctx->uniforms_forces[1].pos, (f32x3{4, 4, 6}));
    EXPECT_EQ(sim_ctx->uniforms_particles_forces[1].pos, (f32x3{4, 4, 6}));
}

// Calls force_record directly, without setup(), so the node needs no link and no entry in a force
// list.
TEST_F(Emitter_Setup_Test, FalloffChaosAndWeighting) {
    auto* n = add<nodes::Node_Force_Line>();
    n->falloff_type = nodes::Falloff_Type::None;
    // Non-default values on purpose: with falloff None they must leave no trace in params[3] to
    // params[7].
    n->falloff_percent = 40, n->falloff_distance = 3, n->falloff_start = 1;
    n->chaos_scale = 0;
    n->weighting_smoke = 50, n->weighting_temperature = 25;
    n->temperature_range = {0, 4000};
    n->use_segment = false;
    Force f;
    ASSERT_TRUE(force_record(*simulation, *n, f));
    EXPECT_EQ(f.type, 1);
    // No falloff: constant strength.
    EXPECT_EQ((std::array<float, 5>{f.params[3], f.params[4], f.params[5], f.params[6], f.params[7]}),
              (std::array<float, 5>{1, 1, 1, 1, 0}));
    // A chaos scale of 0 must give a finite 5000, not a division by zero.
    EXPECT_FLOAT_EQ(f.chaos_params[0], 10000 * 0.5f);
    // -1 marks a line without a segment. It has to stay distinct from 0, which is a segment of no
    // length.
    EXPECT_EQ(f.params[8], -1.0f);
    // Two half floats share a word, smoke in the low 16 bits and temperature in the high 16. 50 %
    // is 0x3800 and 25 % is 0x3400, giving 0x34003800. The widening to uint32_t comes before the
    // shift.
    EXPECT_EQ(f.weighting_params[0], uint32_t{qam::f32_to_half(0.5f)} | uint32_t{qam::f32_to_half(0.25f)} << 16);
    EXPECT_EQ(f.weighting_params[3] >> 16, qam::f32_to_half(1.0f));

    n->falloff_type = nodes::Falloff_Type::Quadratic;
    n->use_segment = true;
    // A negative length is clamped to 0, so it cannot be mistaken for the -1 of a disabled
    // segment.
    n->segment_length = -2;
    ASSERT_TRUE(force_record(*simulation, *n, f));
    EXPECT_FLOAT_EQ(f.params[3], 1);
    // A falloff of 40 % leaves 1 - 0.4 = 0.6 of the strength.
    EXPECT_FLOAT_EQ(f.params[4], 0.6f);
    EXPECT_FLOAT_EQ(f.params[5], 0.5f);
    // Distances are in voxels: 3 / 0.5 = 6 for the falloff distance and 1 / 0.5 = 2 for its start.
    EXPECT_FLOAT_EQ(f.params[6], 6);
    EXPECT_FLOAT_EQ(f.params[7], 2);
    EXPECT_EQ(f.params[8], 0.0f);
    n->falloff_inverse = true;
    ASSERT_TRUE(force_record(*simulation, *n, f));
    // Inverting swaps the two end strengths, 1 and 0.6.
    EXPECT_FLOAT_EQ(f.params[3], 0.6f);
    EXPECT_FLOAT_EQ(f.params[4], 1);
}

TEST_F(Emitter_Setup_Test, NoiseAndVectorFieldRecords) {
    auto* noise = add<nodes::Node_Force_Noise>();
    noise->octaves.value = 4;
    noise->seed.value = 0;
    noise->curl_noise = true;
    noise->transform.rotation = {0, 0, 90};
    Force f;
    ASSERT_TRUE(force_record(*simulation, *noise, f));
    EXPECT_EQ(f.type, 2);
    // The octave count sits in the top byte of a float's bit pattern, 4 << 24 = 0x04000000.
    // Comparing the bits avoids reading packed integers as float values.
    EXPECT_EQ(std::bit_cast<uint32_t>(f.params[0]), 4u << 24);
    // With a seed of 0 the node's id fills this slot, again as raw bits.
    EXPECT_EQ(std::bit_cast<uint32_t>(f.params[8]), static_cast<uint32_t>(noise->id));
    EXPECT_EQ(f.curl_noise, 1u);
    EXPECT_EQ(f.chaos_params, (std::array<float, 7>{}));
    // Rotations become quaternions in x, y, z, w order, so 90 degrees about z gives sin(45°),
    // about 0.707, in the third component.
    EXPECT_NEAR(f.rot[2], std::sin(M_PI / 4), 1e-6);

    auto* field = add<nodes::Node_Force_Vector_Field>();
    field->scale = 2, field->strength = 50, field->size = {1, 2, 3};
    ASSERT_TRUE(force_record(*simulation, *field, f));
    EXPECT_EQ(f.type, 3);
    // Scale is converted to voxels, 2 / 0.5 = 4, and strength from percent, 50 to 0.5, while the
    // size's 3 arrives unconverted in params[3].
    EXPECT_EQ(f.scale, 4.0f);
    EXPECT_EQ(f.params[0], 0.5f);
    EXPECT_EQ(f.params[3], 3.0f);

    auto* point = add<nodes::Node_Force_Point>();
    point->transform.rotation = {30, 0, 0};  // ignored: point forces have no orientation
    ASSERT_TRUE(force_record(*simulation, *point, f));
    EXPECT_EQ(f.rot, (f32x4{0, 0, 0, 1}));
}

// Gives each component a different emission type, so that one record shows how Add, Replace and
// No_Emission are encoded.
TEST_F(Emitter_Setup_Test, EmitterWithASphereInVoxelUnits) {
    auto* e = emitter();
    e->temperature_emission_type = nodes::Component_Emission_Type::Add;
    e->simple_temperature_rate = 5;
    e->smoke_emission_type = nodes::Component_Emission_Type::Replace;
    e->simple_smoke = 300, e->smoke_max = 1000;
    e->fuel_emission_type = nodes::Component_Emission_Type::No_Emission;
    e->show_emitter = false, e->shadow_caster = true;
    auto* s = sphere(1);
    s->transform.position = {1, 1, 1};
    ASSERT_TRUE(link(s, "Shape", e, "Shapes").can_link);
    setup();
    EXPECT_TRUE(errors.empty());
    const Uniforms_Advect& a = sim_ctx->advection_uniforms;
    ASSERT_EQ(a.emitterCount, 1);
    const Uniforms_Advect_Emitter& r = a.emitter[0];
    // Add fills the rate and leaves strength and tightness at 0.
    EXPECT_EQ((std::array<float, 4>{r.temperature_strength, r.temperature_rate, r.temperature_max,
                                    r.temperature_tightness}),
              (std::array<float, 4>{0, 5, 100000, 0}));
    // Replace does the opposite: rate 0 and tightness 1. Smoke values are percentages, so 300
    // becomes 3 and the maximum of 1000 becomes 10.
    EXPECT_EQ((std::array<float, 4>{r.smoke_strength, r.smoke_rate, r.smoke_max, r.smoke_tightness}),
              (std::array<float, 4>{3, 0, 10, 1}));
    EXPECT_EQ(r.fuel_max, 100000.0f);
    // Compares the whole word, so a stray bit for the hidden emitter would fail too.
    EXPECT_EQ(r.flags, flag_word(Advect_Emitter_Flags::SHADOW_CASTER));
    EXPECT_EQ(r.emit_active, 1.0f);
    EXPECT_EQ(r.start_shapes, 0);
    EXPECT_EQ(r.num_shapes, 1);
    ASSERT_EQ(sim_ctx->uniforms_distance_ops.size(), 1u);
    // (1 + 1, 1 + 2, 1 + 3) / 0.5 = (4, 6, 8).
    EXPECT_EQ(sim_ctx->uniforms_distance_ops[0].pos, (f32x3{4, 6, 8}));
    EXPECT_EQ(sim_ctx->uniforms_distance_ops[0].params[0], 2.0f);
    EXPECT_EQ(sim_ctx->uniforms_distance_ops_max_depth, 1);
    EXPECT_EQ(sim_ctx->advection_uniforms_limited.emitterCount, 1);
    EXPECT_EQ(a.sim.dt, 1.0f / 30);
}

TEST_F(Emitter_Setup_Test, EmitterForcesTurnWithTheEmitter) {
    auto* e = emitter();
    e->transform = e->previous_transform = {{1, 0, 0}, {0, 0, 90}};
    auto* f = force<nodes::Node_Force_Line>(nodes::Volume_Particle_Mode::Volume, e);
    f->transform.position = {1, 0, 0};
    setup();
    ASSERT_EQ(sim_ctx->advection_uniforms.emitter[0].num_forces, 1);
    // Emitter forces live in the same list as the simulation's own, so the emitter's start_forces
    // is needed to find the record.
    const Force& r = sim_ctx->uniforms_forces[static_cast<size_t>(sim_ctx->advection_uniforms.emitter[0].start_forces)];
    // (1, 0, 0) turned to (0, 1, 0), moved by (1, 0, 0), then to voxels.
    EXPECT_NEAR(r.pos[0], (1 + 1) / 0.5, 1e-5);
    EXPECT_NEAR(r.pos[1], (1 + 2) / 0.5, 1e-5);
    EXPECT_NEAR(r.pos[2], 3 / 0.5, 1e-5);
    EXPECT_NEAR(r.rot[2], std::sin(M_PI / 4), 1e-6);
    // The global list does not hold it.
    EXPECT_EQ(sim_ctx->advection_uniforms.sim.num_forces, 0);
}

// Checks the conversion from user settings to per-step constants by calling the function directly,
// without setup().
TEST_F(Emitter_Setup_Test, SimulationConstants) {
    auto& p = simulation->adv_parameters;
    p.flames_oxygen_weight = 100;
    p.temperature_cooling = 0;
    p.smoke_dissipation_rate = 50;
    simulation->wind_speed = -2;
    simulation->wind_direction = {0, 3, 0};
    // Buoyancy is a percentage of gravity per 1000 K, as the weights are
    // percentages of gravity: 100 % lifts by one gravity per 1000 K.
    simulation->buoyancy = 100;
    simulation->smoke_weight = 50;
    const Uniforms_Advect_Simulation s = advection_simulation_constants(*simulation, *sim_ctx);
    EXPECT_FLOAT_EQ(s.buoyancy, 1.0f);
    EXPECT_FLOAT_EQ(s.smoke_weight, 0.5f);
    // Some settings are turned round: an oxygen weight of 100 becomes 0, and a cooling of 0
    // becomes a factor of 1.
    EXPECT_EQ(s.flames_oxygen_weight, 0.0f);
    EXPECT_EQ(s.temperature_cooling, 1.0f);
    // Losing 50 % per second becomes a factor for one step of 1/30 s: 0.5^(1/30), about 0.977,
    // which after 30 steps leaves half.
    EXPECT_FLOAT_EQ(s.smoke_dissipation_rate, std::pow(0.5f, 1.0f / 30));
    // The direction is normalised and takes over the sign of the speed: (0, 3, 0) at -2 becomes
    // (0, -1, 0) at 2.
    EXPECT_EQ(s.wind_direction, (f32x3{0, -1, 0}));
    EXPECT_EQ(s.wind_speed, 2.0f);

    simulation->wind_speed = 0;
    simulation->timestep = 0;
    const Uniforms_Advect_Simulation still = advection_simulation_constants(*simulation, *sim_ctx);
    EXPECT_EQ(still.wind_direction, (f32x3{0, 0, 0}));
    // A zero time step never becomes an infinite dt.
    EXPECT_EQ(still.dt, 0.0f);
    EXPECT_TRUE(std::isfinite(still.smoke_dissipation_rate));
}

TEST_F(Emitter_Setup_Test, CollidersLinkedOrNot) {
    using F = Advect_Collider_Flags;
    auto* linked = add<nodes::Node_Collider>();
    auto* loose = add<nodes::Node_Collider>();
    for (auto* c : {linked, loose}) {
        c->on = c->collider_active = true;
        // The optional flags are cleared explicitly because the checks below compare complete flag
        // words.
        c->ignore_collisions = c->show_collider = c->shadow_caster = c->collider_emit_light = false;
        c->mode = nodes::Volume_Particle_Mode::Volume;
        c->velocity_transfer = 50;
        ASSERT_TRUE(link(sphere(1), "Shape", c, "Shapes").can_link);
    }
    ASSERT_TRUE(link(linked, "Collider", simulation, "Colliders").can_link);
    setup();
    const Uniforms_Colliders& u = sim_ctx->collision_uniforms;
    ASSERT_EQ(u.colliderCount, 2);
    EXPECT_EQ(u.collider[0].flags, flag_word(F::DO_COLLISIONS, F::VOLUME_COLLIDER));
    EXPECT_EQ(u.collider[0].velocity_transfer_volume, 0.5f);
    // Mode Volume keeps the 50 % transfer out of the particle value.
    EXPECT_EQ(u.collider[0].velocity_transfer_particle, 0.0f);
    // Active but not linked: collides with nothing, transfers nothing.
    EXPECT_EQ(u.collider[1].flags, flag_word(F::DO_COLLISIONS));
    EXPECT_EQ(u.collider[1].velocity_transfer_volume, 0.0f);
    EXPECT_EQ(u.collider[1].start_shapes, 1);
    EXPECT_EQ(u.collider[1].num_shapes, 1);
    EXPECT_EQ(sim_ctx->uniforms_distance_ops_colliders_max_depth, 1);
}

TEST_F(Emitter_Setup_Test, CountsAreCappedWithAMessage) {
    // Nine colliders and nine emitters (made outside the graph, which holds
    // at most eight of each).
    std::vector<std::unique_ptr<graph::Node, void (*)(graph::Node*)>> owned;
    // Borrowed pointers only; `owned` keeps the nodes alive across both calls and frees them
    // through graph::delete_node.
    std::vector<graph::Node*> upstream;
    for (int i = 0; i < 9; ++i) {
        auto* c = graph::new_node<nodes::Node_Collider>(registry);
        c->on = c->collider_active = true;
        c->label = "collider " + std::to_string(i);
        auto* e = graph::new_node<nodes::Node_Emitter>(registry);
        e->on = e->active = true;
        e->label = "emitter " + std::to_string(i);
        upstream.push_back(c);
        upstream.push_back(e);
        for (graph::Node* n : {static_cast<graph::Node*>(c), static_cast<graph::Node*>(e)})
            owned.emplace_back(n, [](graph::Node* p) { graph::delete_node(p); });
    }
    do_setup_advection(*sim_ctx, *simulation, upstream, env, errors);
    do_setup_colliders(*sim_ctx, *simulation, upstream, env, errors);
    EXPECT_EQ(sim_ctx->advection_uniforms.emitterCount, 8);
    EXPECT_EQ(sim_ctx->collision_uniforms.colliderCount, 8);
    // Labels count from 0, so the dropped ninth node is number 8. The emitter message comes first
    // because advection ran first.
    EXPECT_EQ(errors, (std::vector<std::string>{"Only 8 emitters are simulated: \"emitter 8\" was dropped",
                                                "Only 8 colliders are simulated: \"collider 8\" was dropped"}));

    // More forces than the buffer holds.
    errors.clear();
    // 33 forces against room for 32 leaves one dropped. The nine emitters and colliders above are
    // not in the graph, so setup() does not see them and this is the only message.
    for (int i = 0; i < 33; ++i) force<nodes::Node_Force_Point>(nodes::Volume_Particle_Mode::Volume, simulation);
    setup();
    EXPECT_EQ(sim_ctx->uniforms_forces.size(), 32u);
    EXPECT_EQ(sim_ctx->advection_uniforms.sim.num_forces, 32);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("1 of the volume forces were dropped"), std::string::npos);
}

// The Volume node is handed over directly, and its shapes go to a mask list of their own.
TEST_F(Emitter_Setup_Test, VolumeMaskShapes) {
    auto* volume = add<nodes::Node_Volume>();
    volume->on = true;
    ASSERT_TRUE(link(sphere(1), "Shape", volume, "Mask Shapes").can_link);
    do_setup_volume_mask(*sim_ctx, *simulation, volume, env, errors);
    EXPECT_EQ(sim_ctx->uniforms_distance_ops_masks.size(), 1u);
    EXPECT_EQ(sim_ctx->masking_uniforms.num_shapes, 1);
    EXPECT_EQ(sim_ctx->uniforms_distance_ops_masks_max_depth, 1);
    // Without a Volume node the counts drop to 0 and the list stays.
    do_setup_volume_mask(*sim_ctx, *simulation, nullptr, env, errors);
    // After this the size of the list says nothing about active masks; num_shapes does.
    EXPECT_EQ(sim_ctx->masking_uniforms.num_shapes, 0);
    EXPECT_EQ(sim_ctx->uniforms_distance_ops_masks_max_depth, 0);
    EXPECT_EQ(sim_ctx->uniforms_distance_ops_masks.size(), 1u);
}

}  // namespace setup_emitters_test
}  // namespace
