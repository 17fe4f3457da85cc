// Shape particles on the CPU: the generator, the spawn schedule of each spawn
// type, box and collider reactions, impacts, the shared list with its
// capacity across nodes, and the feedback hand-back.

#include "../nodes/nodes_fixture.hpp"

#include "nodes/node_shape_particles.hpp"
#include "pyrelith_simulator/particles/shape_particles.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

namespace pyrelith_simulator {
namespace {
namespace shape_particles_test {

using nodes::Node_Shape_Particles;
using nodes::Particles_Collision_Type;
using nodes::Particles_Spawn_Type;

// Each test calls the step function directly with this hand-filled frame, so no simulation loop
// runs. The frame is a member, so a test that changes frame.steps or frame.dt changes it for its
// later calls too. Tests have to advance frame.steps themselves, and step 1 stands for the first
// step after a reset.
struct ShapeParticles : nodes_test::Nodes_Test {
    Shape_Particles_Frame frame;

    void SetUp() override {
        Nodes_Test::SetUp();
        frame.dt = 1.0f / 60.0f;
        frame.steps = 1;
        frame.simulation_time = 0;
        frame.voxel_size = 0.1f;
        frame.num_voxels = {32, 32, 32};
        // 32 voxels of 0.1 span 3.2 units, so the origin lies at 1.6 from the low corner. A world
        // coordinate x becomes (x + 1.6) / 0.1 voxels; the record tests below rely on this.
        frame.zero_position_in_units = {1.6f, 1.6f, 1.6f};  // box from -1.6 to 1.6 on each axis
    }

    // A node whose particles sit still at the origin for ten seconds.
    Node_Shape_Particles* quiet_node(Particles_Spawn_Type type, double burst = 3) {
        // The node belongs to the fixture's graph, which is how build_shape_particle_list and the
        // feedback hand-back find it through context.nodes.
        auto* n = add<Node_Shape_Particles>();
        n->on = n->shape_active = n->emission = true;
        n->spawn_type = type;
        n->burst_size.value = burst;
        n->spawn_rate = 30;
        n->time_between_bursts = 0.04;
        n->seed.value = 7;
        n->initial_pos_type = nodes::Particles_Initial_Position_Type::Center_Position;
        n->initial_speed_type = nodes::Particles_Initial_Speed_Type::Velocity_Range;
        // Equal ends collapse each random range to one value, so the results below do not depend
        // on what the generator draws.
        n->min_speed = n->max_speed = {0, 0, 0};
        n->extreme_speed = false;
        n->min_init_rotation_speed = n->max_init_rotation_speed = {0, 0, 0};
        n->life_range = {10, 10};
        n->size_range = {0.1, 0.1};
        n->dragging_pc_range = {0, 0};
        n->chaos_range = {0, 0};
        n->gravity = n->advection = n->tightness = 0;
        n->speed_scale = 1;
        n->collisions_shapes = n->collisions_z_minus = n->collisions_z_plus = n->collisions_y_minus =
            n->collisions_y_plus = n->collisions_x_minus = n->collisions_x_plus = Particles_Collision_Type::Ignore;
        // Friction and bounce are percentages: at bounce 50 a particle leaves a surface with half
        // its normal speed.
        n->collisions_friction = 0;
        n->collisions_bounce = 50;
        n->collisions_transfer = 0;
        n->impact_decay = 0.05;
        n->impact_scale = 100;
        n->impact_life_reduction = n->impact_velocity_scale_life_reduction = n->impact_velocity_scale_size = 0;
        n->size_scale_by_life = n->advection_scale_by_life = n->tightness_scale_by_life = n->drag_scale_by_life =
            n->chaos_scale_by_life = false;
        n->transform = {};
        return n;
    }

    // Particles spawned by the node on each of `steps` steps from a reset.
    std::vector<int64_t> spawned_per_step(Node_Shape_Particles& n, int steps) {
        // Spawns are counted as growth of the particle list, which holds only while nothing dies.
        // The ten-second lives see to that: seven steps last about 0.12 s.
        std::vector<int64_t> out;
        for (int s = 1; s <= steps; ++s) {
            // Counting starts at 1 on each call, and frame.steps is left at the last step run, so
            // a test that carries on has to continue from there.
            frame.steps = s;
            const size_t before = n.simulation_particles.size();
            step_shape_particles_node(n, frame, 1024);
            out.push_back(static_cast<int64_t>(n.simulation_particles.size() - before));
        }
        return out;
    }
};

TEST_F(ShapeParticles, GeneratorFollowsItsRecurrence) {
    // From state 1: y = 134775813, r = (y + 1) / 2^32; the state then grows by
    // 1 (9x >= 2) plus trunc(r x) = 0.
    Shape_Particles_Random g{1};
    // The expected value is divided in double and rounded to float once, so the comparison can be
    // exact.
    EXPECT_EQ(g.next(), static_cast<float>(134775814.0 / 4294967296.0));
    EXPECT_EQ(g.state, 2);
    // State 2 gives y = 2 x 134775813 = 269551626, and adding 1 gives the numerator.
    EXPECT_EQ(g.next(), static_cast<float>(269551627.0 / 4294967296.0));
    // A negative product keeps the remainder's magnitude.
    Shape_Particles_Random n{-5};
    // The product is -673879065; adding 1 gives -673879064, whose magnitude is the numerator.
    EXPECT_EQ(n.next(), static_cast<float>(673879064.0 / 4294967296.0));
    // 9x is -45, below 2, so nothing is added for it, and r x is about -0.78, which truncates to
    // 0. The state therefore stays put.
    EXPECT_EQ(n.state, -5);
    // Wrapping states and extreme seeds still give values in [0, 1).
    for (int64_t start : {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min(),
                          shape_particles_seed_base(1e300, std::nan("")), shape_particles_seed_base(-1e300, 1e300)}) {
        Shape_Particles_Random w{start};
        for (int i = 0; i < 200; ++i) {
            const float r = w.next();
            ASSERT_GE(r, 0.0f);
            // The upper bound is worth checking because a quotient just below 1, such as
            // 4294967295 / 2^32, rounds to 1.0f when stored as a float.
            ASSERT_LT(r, 1.0f);
        }
    }
    // The two arguments add up: 0.5 contributes 30 and 2 contributes 182546, which makes 182576.
    EXPECT_EQ(shape_particles_seed_base(0.5, 2), 30 + 2 * 91273);
}

TEST_F(ShapeParticles, SpawnScheduleByType) {
    struct Case {
        Particles_Spawn_Type type;
        std::vector<int64_t> expected;
    };
    // A period of 0.04 s is 2.4 steps, so the next burst falls on the third step after the last:
    // steps 1, 4 and 7. The overshoot is not carried over, or the gaps would not all be three
    // steps. The continuous type must keep its fraction between steps, since each step earns only
    // half a particle.
    const Case cases[] = {
        // Once on the first step after the reset.
        {Particles_Spawn_Type::Single_Burst, {3, 0, 0, 0, 0, 0, 0}},
        // On the first step (the countdown starts at -dt), then every 0.04 s.
        {Particles_Spawn_Type::Multi_Burst, {3, 0, 0, 3, 0, 0, 3}},
        // 30 per second at 60 steps per second: one every second step.
        {Particles_Spawn_Type::Continuous, {0, 1, 0, 1, 0, 1, 0}},
    };
    for (const Case& c : cases) {
        Node_Shape_Particles* n = quiet_node(c.type);
        // The single burst is still expected on step 1, so the step itself has to re-arm a node
        // whose flag says it has already fired.
        n->has_bursted = true;  // as a hard reset leaves it
        EXPECT_EQ(spawned_per_step(*n, 7), c.expected) << static_cast<int>(c.type);
    }
}

TEST_F(ShapeParticles, SingleBurstRearmsWhenEmissionIsSwitchedOffAndOn) {
    Node_Shape_Particles* n = quiet_node(Particles_Spawn_Type::Single_Burst);
    EXPECT_EQ(spawned_per_step(*n, 3), (std::vector<int64_t>{3, 0, 0}));
    n->emission = false;
    // The step with emission off is needed: the node can only notice the switch while it is being
    // stepped, and setting the field off and on between two steps would leave no trace.
    frame.steps = 4;
    step_shape_particles_node(*n, frame, 1024);
    n->emission = true;
    frame.steps = 5;
    const size_t before = n->simulation_particles.size();
    step_shape_particles_node(*n, frame, 1024);
    EXPECT_EQ(n->simulation_particles.size() - before, 3u);
}

TEST_F(ShapeParticles, InactiveNodeIsFrozenAndLeftOutOfTheList) {
    Node_Shape_Particles* a = quiet_node(Particles_Spawn_Type::Single_Burst, 2);
    Node_Shape_Particles* b = quiet_node(Particles_Spawn_Type::Single_Burst, 4);
    spawned_per_step(*a, 1);
    // Node b runs its own first step, so the counter has to stand at 1 for its burst to fire.
    frame.steps = 1;
    step_shape_particles_node(*b, frame, 1024);
    a->shape_active = false;
    // This is a copy, not a reference; otherwise the checks below would compare the node's list
    // with itself.
    const auto frozen = a->simulation_particles;
    frame.steps = 2;
    step_shape_particles_node(*a, frame, 1024);
    EXPECT_EQ(a->simulation_particles.size(), frozen.size());
    EXPECT_EQ(a->simulation_particles[0].current_life, frozen[0].current_life);

    std::vector<Particle_GPU> list;
    std::vector<std::string> errors;
    // Only b's four particles count. Node a still holds its two, but takes no room in the list, so
    // b starts at offset 0 as well.
    EXPECT_EQ(build_shape_particle_list(context.nodes, frame, list, errors), 4);
    EXPECT_EQ(a->particle_offset, 0);
    EXPECT_EQ(b->particle_offset, 0);
    EXPECT_TRUE(errors.empty());
}

TEST_F(ShapeParticles, FloorBouncesAndSidesKill) {
    // A burst of 0 spawns nothing, so the list holds just the particles placed by hand, in a known
    // order.
    Node_Shape_Particles* n = quiet_node(Particles_Spawn_Type::Single_Burst, 0);
    n->collisions_z_minus = Particles_Collision_Type::Collide;
    n->collisions_x_plus = Particles_Collision_Type::Kill_and_Generate_Impacts;
    nodes::Particle_CPU falling;
    falling.init_lifetime = 10;
    falling.init_size = falling.size = 0.1f;
    // One step moves it by 1.2 / 60 = 0.02 to -1.51, past the contact height of -1.5, which is the
    // box floor at -1.6 plus the particle's size of 0.1.
    falling.position = {0, 0, -1.49f};
    falling.velocity = {0.6f, 0, -1.2f};
    nodes::Particle_CPU leaving = falling;
    // One step takes it to about 1.507. That is still inside the box side at 1.6, but beyond 1.5,
    // where a particle of size 0.1 touches it.
    leaving.position = {1.49f, 0, 0};
    leaving.velocity = {1, 0, 0};
    n->simulation_particles = {falling, leaving};
    frame.steps = 2;
    step_shape_particles_node(*n, frame, 1024);
    ASSERT_EQ(n->simulation_particles.size(), 2u);
    const auto& f = n->simulation_particles[0];
    EXPECT_FLOAT_EQ(f.position[2], -1.6f + 0.1f);
    EXPECT_FLOAT_EQ(f.velocity[2], 0.6f);  // |-1.2| x 50 % upwards
    EXPECT_FLOAT_EQ(f.velocity[0], 0.6f);  // no friction
    EXPECT_LT(f.current_life, f.init_lifetime);
    // Past the x+ side: dead, but kept while its impact fades.
    const auto& l = n->simulation_particles[1];
    // Death is expressed as a life beyond the initial lifetime, not by removal, which is why both
    // particles are still in the list.
    EXPECT_GT(l.current_life, l.init_lifetime);
    EXPECT_FLOAT_EQ(l.impact_intensity, 1.0f);
    EXPECT_FLOAT_EQ(l.impact_position[0], l.position[0]);
}

TEST_F(ShapeParticles, ColliderKillLeavesAFadingImpact) {
    Node_Shape_Particles* n = quiet_node(Particles_Spawn_Type::Single_Burst, 0);
    n->collisions_shapes = Particles_Collision_Type::Kill_and_Generate_Impacts;
    nodes::Particle_CPU p;
    p.init_lifetime = 10;
    p.init_size = p.size = 0.2f;
    // The flag and position are set by hand here in place of a GPU read-back, which
    // distribute_shape_particle_feedback would otherwise write into the particle.
    p.feedback_collision = true;
    p.feedback_position = {0.5f, 0.25f, 0};
    n->simulation_particles = {p};
    n->impact_decay = 0.04;
    frame.steps = 2;
    step_shape_particles_node(*n, frame, 1024);
    ASSERT_EQ(n->simulation_particles.size(), 1u);
    const Particle_GPU g = shape_particle_record(*n, n->simulation_particles[0], frame);
    // A dead particle's record carries this size while its impact fields stay valid, so the impact
    // can outlive the particle.
    EXPECT_EQ(g.size, -10000.0f);
    // With impact_scale at 100 the impact starts at the particle's own size: 0.2 units are 2
    // voxels. Its x position is 2.1 / 0.1 = 21 voxels.
    EXPECT_NEAR(g.impact_size, 0.2f / 0.1f, 1e-5f);
    EXPECT_NEAR(g.impact_position[0], (0.5f + 1.6f) / 0.1f, 1e-4f);
    // The impact fades over impact_decay (0.04 s: under 3 steps), then the
    // particle goes; its impact size shrinks on the way.
    float last = g.impact_size;
    int steps = 0;
    while (!n->simulation_particles.empty() && steps < 10) {
        // The frame counter takes the values 3, 4 and 5. The limit of 10 in the loop condition
        // ends the test with a failure, not a hang, if the particle never goes.
        frame.steps = 3 + steps++;
        step_shape_particles_node(*n, frame, 1024);
        // The last pass removes the particle, so element 0 exists only while the list is not
        // empty.
        if (!n->simulation_particles.empty()) {
            const float s = shape_particle_record(*n, n->simulation_particles[0], frame).impact_size;
            EXPECT_LT(s, last);
            last = s;
        }
    }
    // 0.04 s is 2.4 steps, so the impact survives two more steps and is gone on the third.
    EXPECT_EQ(steps, 3);
}

TEST_F(ShapeParticles, ColliderBounceReflectsTheNormalComponent) {
    Node_Shape_Particles* n = quiet_node(Particles_Spawn_Type::Single_Burst, 0);
    n->collisions_shapes = Particles_Collision_Type::Collide_and_Generate_Impacts;
    n->collisions_friction = 50;
    nodes::Particle_CPU p;
    p.init_lifetime = 10;
    p.init_size = p.size = 0.1f;
    p.velocity = {1, 0, -2};
    p.feedback_collision = true;
    p.feedback_normal = {0, 0, 1};
    p.feedback_position = {0.25f, 0, 0.5f};
    n->simulation_particles = {p};
    frame.steps = 2;
    step_shape_particles_node(*n, frame, 1024);
    const auto& q = n->simulation_particles[0];
    // Tangential x halves (friction 50 %), normal z reverses at 50 %.
    EXPECT_FLOAT_EQ(q.velocity[0], 0.5f);
    EXPECT_FLOAT_EQ(q.velocity[2], 1.0f);
    // The move starts from the contact point in the feedback, not from the particle's own
    // position, and uses the velocity after the bounce: 0.25 + 0.5 / 60.
    EXPECT_FLOAT_EQ(q.position[0], 0.25f + 0.5f * frame.dt);
    EXPECT_FLOAT_EQ(q.position[2], 0.5f + 1.0f * frame.dt);
    EXPECT_FLOAT_EQ(q.impact_intensity, 1.0f);
}

TEST_F(ShapeParticles, SpawnedPositionsAndVelocitiesFollowTheirShapes) {
    Node_Shape_Particles* n = quiet_node(Particles_Spawn_Type::Single_Burst, 200);
    n->initial_pos_type = nodes::Particles_Initial_Position_Type::Sphere;
    n->pos_radius = 0.5;
    n->pos_surface = true;
    n->initial_speed_type = nodes::Particles_Initial_Speed_Type::Velocity_From_Position;
    n->emit_min = n->emit_max = 2;
    n->transform.position = {0.25, 0, 0};
    // A sphere looks the same however it is turned, so only the velocity check below can catch a
    // rotation applied to the position or the velocity alone.
    n->transform.rotation = {0, 0, 90};
    // At speed 2 a particle moves 2e-6 in this step, far below the 1e-4 tolerance on the radius.
    frame.dt = 1e-6f;  // spawn, barely move
    spawned_per_step(*n, 1);
    ASSERT_EQ(n->simulation_particles.size(), 200u);
    for (const auto& p : n->simulation_particles) {
        // The offset is taken from the node's centre at x = 0.25. Its length is 0.5, so speed 2
        // outwards is offset / 0.5 x 2, the factor 4 used below.
        const float dx = p.position[0] - 0.25f, dy = p.position[1], dz = p.position[2];
        ASSERT_NEAR(std::sqrt(dx * dx + dy * dy + dz * dz), 0.5f, 1e-4f);
        // Outwards at speed 2, whatever the rotation.
        ASSERT_NEAR(p.velocity[0], dx * 4, 1e-3f);
        ASSERT_NEAR(p.velocity[1], dy * 4, 1e-3f);
        ASSERT_NEAR(p.velocity[2], dz * 4, 1e-3f);
    }
}

TEST_F(ShapeParticles, SharedListIsCappedAcrossNodesWithAGraphError) {
    Node_Shape_Particles* a = quiet_node(Particles_Spawn_Type::Single_Burst, 800);
    Node_Shape_Particles* b = quiet_node(Particles_Spawn_Type::Single_Burst, 800);
    // Absurd whole-number parameters are held to the per-node limit.
    Node_Shape_Particles* c = quiet_node(Particles_Spawn_Type::Single_Burst, 1e300);
    // Seeds that are not a number or far out of integer range must still give a full, normal
    // burst.
    a->seed.value = std::nan("");
    b->seed.value = -1e300;
    int64_t total = 0;
    std::vector<std::string> errors;
    for (Node_Shape_Particles* n : {a, b, c}) {
        // Each node is given the room the earlier ones left: 1024, then 224, then 0. The return
        // value is the number of particles that did not fit: 0, then 800 - 224 = 576, then 1024,
        // which also shows that 1e300 was held to 1024.
        const int64_t cut = step_shape_particles_node(*n, frame, 1024 - total);
        total += static_cast<int64_t>(n->simulation_particles.size());
        if (cut > 0) errors.push_back(std::to_string(cut));
    }
    EXPECT_EQ(a->simulation_particles.size(), 800u);
    EXPECT_EQ(b->simulation_particles.size(), 224u);
    EXPECT_EQ(c->simulation_particles.size(), 0u);
    EXPECT_EQ(errors, (std::vector<std::string>{"576", "1024"}));

    // Lists filled beyond the room (e.g. a node switched back on) are trimmed
    // when the list is built, so no offset + count passes the buffer.
    c->simulation_particles.resize(50, a->simulation_particles[0]);
    std::vector<Particle_GPU> list;
    // Cleared so that the single message expected below can only come from building the list.
    errors.clear();
    EXPECT_EQ(build_shape_particle_list(context.nodes, frame, list, errors), 1024);
    EXPECT_EQ(list.size(), 1024u);
    EXPECT_EQ(b->particle_offset, 800);
    // Offset 1024 is one past the last entry, which is valid because the node's list has been
    // emptied and its count is 0.
    EXPECT_EQ(c->particle_offset, 1024);
    EXPECT_TRUE(c->simulation_particles.empty());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("50 particles"), std::string::npos) << errors[0];
}

TEST_F(ShapeParticles, RecordsAndFeedbackConvertBetweenWorldAndVoxels) {
    Node_Shape_Particles* n = quiet_node(Particles_Spawn_Type::Single_Burst, 0);
    nodes::Particle_CPU p;
    p.init_lifetime = 2;
    p.current_life = 0.5f;
    p.size = 0.3f;
    // By (x + 1.6) / 0.1 these become 20, 0 and 26 voxels; the y value sits exactly on the box's
    // low side.
    p.position = {0.4f, -1.6f, 1.0f};
    p.velocity = {1, 2, 3};
    p.rotational_speed = {0, 0, static_cast<float>(std::numbers::pi / 2)};
    n->simulation_particles = {p, p};
    const Particle_GPU g = shape_particle_record(*n, p, frame);
    EXPECT_NEAR(g.position[0], 20.0f, 1e-4f);
    EXPECT_NEAR(g.position[1], 0.0f, 1e-4f);
    EXPECT_NEAR(g.position[2], 26.0f, 1e-4f);
    EXPECT_NEAR(g.size, 3.0f, 1e-5f);
    EXPECT_NEAR(g.velocity[2], 0.3f, 1e-6f);
    EXPECT_EQ(g.current_life, 0.5f);
    // A quarter turn about z.
    EXPECT_NEAR(g.rotational_speed[2], std::sqrt(0.5f), 1e-6f);
    // The record holds a quaternion with its scalar part last: for 90 degrees about z, both sin
    // 45° and cos 45° are the square root of 0.5.
    EXPECT_NEAR(g.rotational_speed[3], std::sqrt(0.5f), 1e-6f);

    std::vector<Particle_GPU_Feedback> feedback(2);
    // Entry 0 stays zeroed, which must read as no collision. Going back, voxel 20 gives 20 x 0.1 -
    // 1.6 = 0.4 and voxel 0 gives -1.6.
    feedback[1] = {{20, 16, 0}, 1.0f, {0, 0, 1}, 0, {5, 0, 0}, 0};
    distribute_shape_particle_feedback(context.nodes, feedback, frame);
    const auto& q = n->simulation_particles[1];
    EXPECT_TRUE(q.feedback_collision);
    EXPECT_FALSE(n->simulation_particles[0].feedback_collision);
    EXPECT_NEAR(q.feedback_position[0], 0.4f, 1e-5f);
    EXPECT_NEAR(q.feedback_position[2], -1.6f, 1e-5f);
    EXPECT_NEAR(q.feedback_velocity[0], 0.5f, 1e-6f);
    // A short read-back leaves the rest alone.
    n->simulation_particles[1].feedback_collision = false;
    distribute_shape_particle_feedback(context.nodes, std::span(feedback).first(1), frame);
    EXPECT_FALSE(n->simulation_particles[1].feedback_collision);
}

TEST_F(ShapeParticles, CollisionProgramByStackDepth) {
    struct Case {
        int64_t depth;
        std::optional<Program_Type> program;
    };
    // The smallest program that can hold the depth is chosen: 3 no longer fits the first one. The
    // largest is accepted up to depth 21, and from 22 there is no program, so callers have to
    // handle an empty result.
    const Case cases[] = {{0, Program_Type::Shapes_Particles_Collisions_2},
                          {2, Program_Type::Shapes_Particles_Collisions_2},
                          {3, Program_Type::Shapes_Particles_Collisions_4},
                          {8, Program_Type::Shapes_Particles_Collisions_8},
                          {21, Program_Type::Shapes_Particles_Collisions_16},
                          {22, std::nullopt}};
    for (const Case& c : cases) EXPECT_EQ(shape_particles_collision_program(c.depth), c.program) << c.depth;
}

}  // namespace shape_particles_test
}  // namespace
}  // namespace pyrelith_simulator
