// The shape particles' collision pass on the GPU against a CPU reference: the
// fluid velocity at each particle, a sphere collider pushing particles back
// along their path, dead particles ignored, and a read-back that stays
// within the feedback buffer.

#include "gpu_fixture.hpp"
#include "volume_chains.hpp"

#include "pyrelith_simulator/particles/shape_particles.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace pyrelith_simulator {
namespace {
namespace shape_particles_gpu_test {

// Runs the shape particle collision pass on the GPU and compares its feedback records with values
// worked out on the CPU from the same inputs. The fixture fills a 16-voxel cube with one constant
// fluid velocity and hands three buffers to the shared simulation context. A test then sets up the
// sphere with sphere_collider, fills uniforms_particles and runs the pass, in that order, because
// the pass takes its input from the context.
constexpr int32_t grid = 16;

struct ShapeParticlesGpu : pyr_test::Simulator_Test {
    std::unique_ptr<pyr_test::Volume_Chains> chains;
    GLuint buffers[3] = {};

    void SetUp() override {
        Simulator_Test::SetUp();
        chains = std::make_unique<pyr_test::Volume_Chains>(*ctx);
        using F = Internal_Texture_Format;
        chains->make(Texture_Name::Velocity, F::RGBA32F, {grid, grid, grid}, 1, true);
        chains->make(Texture_Name::Pressure, F::R32F, {grid, grid, grid}, 1, true);
        chains->make_model_placeholders();
        // Four floats per texel, the fourth left at 0. The flow is the same everywhere, so the
        // expected velocity does not depend on where a particle samples it.
        std::vector<float> v(4 * chains->texels(Texture_Name::Velocity));
        for (size_t i = 0; i < v.size(); i += 4) {
            v[i] = 1.0f;
            v[i + 1] = 2.0f;
            v[i + 2] = -3.0f;
        }
        chains->put_rgba(Texture_Name::Velocity, 0, v);
        glCreateBuffers(3, buffers);
        glNamedBufferData(buffers[0], 32768, nullptr, GL_DYNAMIC_DRAW);
        glNamedBufferData(buffers[1], shape_particles_buffer_bytes, nullptr, GL_DYNAMIC_DRAW);
        // The context keeps the buffer's name, not its size, so a test can reallocate this buffer
        // under the same name.
        glNamedBufferData(buffers[2], shape_particles_feedback_bytes, nullptr, GL_DYNAMIC_DRAW);
        Simulation_Context& s = ctx->sim_ctx;
        s.ssbo_distance_fields_collider = buffers[0];
        s.ssbo_particles = buffers[1];
        s.ssbo_particles_feedback = buffers[2];
        s.simulation_time = 0;
    }
    // Buffers and textures are released before the base teardown, the reverse of SetUp.
    void TearDown() override {
        glDeleteBuffers(3, buffers);
        chains.reset();
        Simulator_Test::TearDown();
    }

    // A still sphere collider at `centre` (voxel coordinates of the sample
    // point, position + 0.5).
    void sphere_collider(std::array<float, 3> centre, float radius, bool collide) {
        Distance_Op sphere{};
        // (0, 0, 0, 1) is the identity rotation. Every previous value equals the current one, so
        // the collider has no velocity of its own, and the tests rely on that.
        sphere.rot = sphere.previous_rot = {0, 0, 0, 1};
        sphere.pos = sphere.previous_pos = centre;
        sphere.scale = sphere.previous_scale = 1.0f;
        sphere.type = 0;
        sphere.params[0] = radius;
        Simulation_Context& s = ctx->sim_ctx;
        s.uniforms_distance_ops_colliders = {sphere};
        s.uniforms_distance_ops_colliders_max_depth = 1;
        // One collider made of one shape: its range starts at operation 0 and is 1 long, matching
        // the single entry in the operation list.
        s.collision_uniforms.colliderCount = 1;
        auto& c = s.collision_uniforms.collider[0];
        c.velocity_transfer_volume = 1.0f;
        c.start_shapes = 0;
        c.num_shapes = 1;
        c.collider_active = 1.0f;
        // With `collide` false the collider stays active and in place, and only the collision
        // response is switched off.
        c.flags = collide ? flag_word(Advect_Collider_Flags::DO_COLLISIONS) : 0u;
    }

    // `p` is the particle's position without the half-voxel offset that sphere_collider's centre
    // includes.
    static Particle_GPU particle(std::array<float, 3> p, float size, std::array<float, 3> v) {
        Particle_GPU g{};
        g.position = p;
        g.size = size;
        g.velocity = v;
        g.rotational_speed = {0, 0, 0, 1};
        return g;
    }
};

// The second particle samples at (8.5, 8.5, 12.5), 4 from the centre and so 1 off the surface. Its
// width is 1.5 + 0.5 = 2, so it collides and goes back by 1 along its path, from z = 12 to about
// 13. The third has width 1.75 and moves from x = 12 to about 12.75.
TEST_F(ShapeParticlesGpu, FluidVelocityAndSphereCollisionsMatchTheReference) {
    const std::array<float, 3> centre{8.5f, 8.5f, 8.5f};
    const float radius = 3.0f;
    sphere_collider(centre, radius, true);
    Simulation_Context& s = ctx->sim_ctx;
    s.uniforms_particles = {
        particle({2, 2, 2}, 0.5f, {0, 0, -1}),      // far from the sphere
        particle({8, 8, 12}, 0.5f, {0, 0, -2}),     // 1 voxel above it, falling
        particle({12, 8, 8}, 0.25f, {-1, 0, 0}),    // 1 voxel off its side
        particle({8, 8, 12}, -10000.0f, {0, 0, -2}) // dead: never collides
    };
    std::vector<Particle_GPU_Feedback> feedback;
    run_shape_particles_collisions(*ctx, Program_Type::Shapes_Particles_Collisions_2, 4, feedback);
    // The host block has 1024 records whatever the particle count, here 4.
    ASSERT_EQ(feedback.size(), 1024u);

    for (size_t i = 0; i < 4; ++i) {
        const Particle_GPU& p = s.uniforms_particles[i];
        const std::array<float, 3> q{p.position[0] + 0.5f, p.position[1] + 0.5f, p.position[2] + 0.5f};
        const std::array<float, 3> d{q[0] - centre[0], q[1] - centre[1], q[2] - centre[2]};
        const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        const float dist = len - radius;
        // The contact distance grows with the particle's size. The dead particle's size of -10000
        // makes it -9998.5, which no distance can fall below.
        const float width = 1.5f + p.size;
        const Particle_GPU_Feedback& f = feedback[i];
        if (dist < width) {
            SCOPED_TRACE(i);
            EXPECT_EQ(f.collision, 1.0f);
            const float vl = std::sqrt(p.velocity[0] * p.velocity[0] + p.velocity[1] * p.velocity[1] +
                                       p.velocity[2] * p.velocity[2]);
            // The particle goes back against its velocity by the missing distance, not along the
            // surface normal. The 0.0001 avoids a division by zero for a particle at rest, at the
            // cost of a tiny shortfall that the tolerance covers.
            for (size_t a = 0; a < 3; ++a) {
                EXPECT_NEAR(f.position[a], p.position[a] - p.velocity[a] / (vl + 0.0001f) * (width - dist), 2e-3f);
                EXPECT_NEAR(f.normal_at_collision[a], d[a] / len, 2e-2f);
                EXPECT_NEAR(f.local_velocity[a], 0.0f, 1e-5f);  // the still collider's velocity
            }
        } else {
            SCOPED_TRACE(i);
            EXPECT_EQ(f.collision, 0.0f);
            for (size_t a = 0; a < 3; ++a) EXPECT_EQ(f.position[a], p.position[a]);
            EXPECT_NEAR(f.local_velocity[0], 1.0f, 1e-5f);
            EXPECT_NEAR(f.local_velocity[1], 2.0f, 1e-5f);
            EXPECT_NEAR(f.local_velocity[2], -3.0f, 1e-5f);
        }
    }
    // Fixed expectations beside the computed ones: they make sure that both branches above were
    // really taken.
    EXPECT_EQ(feedback[1].collision, 1.0f);
    EXPECT_EQ(feedback[2].collision, 1.0f);
    EXPECT_EQ(feedback[3].collision, 0.0f);
    // Entries past the count are not written.
    EXPECT_EQ(feedback[4].collision, 0.0f);
}

// The particle is the one that collides in the test above, so the missing flag is the only reason
// for no contact here. The velocity reported is then the fluid's, not the still collider's.
TEST_F(ShapeParticlesGpu, CollidersWithoutCollisionsOnlyReportTheFluid) {
    sphere_collider({8.5f, 8.5f, 8.5f}, 3.0f, false);
    ctx->sim_ctx.uniforms_particles = {particle({8, 8, 12}, 0.5f, {0, 0, -2})};
    std::vector<Particle_GPU_Feedback> feedback;
    run_shape_particles_collisions(*ctx, Program_Type::Shapes_Particles_Collisions_16, 1, feedback);
    EXPECT_EQ(feedback[0].collision, 0.0f);
    EXPECT_NEAR(feedback[0].local_velocity[1], 2.0f, 1e-5f);
}

TEST_F(ShapeParticlesGpu, ReadBackStaysWithinASmallerBuffer) {
    // A feedback buffer with room for ten records: the read-back takes those
    // and leaves the rest of the host block zeroed rather than reading past it.
    glNamedBufferData(buffers[2], 10 * sizeof(Particle_GPU_Feedback), nullptr, GL_DYNAMIC_DRAW);
    sphere_collider({8.5f, 8.5f, 8.5f}, 3.0f, true);
    ctx->sim_ctx.uniforms_particles = {particle({2, 2, 2}, 0.5f, {0, 0, -1})};
    std::vector<Particle_GPU_Feedback> feedback;
    run_shape_particles_collisions(*ctx, Program_Type::Shapes_Particles_Collisions_2, 1, feedback);
    // The host block keeps its full length even though the GPU buffer now holds only ten records.
    ASSERT_EQ(feedback.size(), 1024u);
    EXPECT_NEAR(feedback[0].local_velocity[0], 1.0f, 1e-5f);
    // Reading past the end of a buffer object makes GL report GL_INVALID_VALUE, so a read-back of
    // the full 1024 records would be caught here.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace shape_particles_gpu_test
}  // namespace
}  // namespace pyrelith_simulator
