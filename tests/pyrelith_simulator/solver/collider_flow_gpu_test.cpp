// An imported cube used as a collider in a uniform flow: the mesh is
// voxelised into its distance field, and the projection (which opens with
// the collision preparation) must stop the flow at the cube's faces while
// leaving the flow far from it as it was.

#include "voxel_fixture.hpp"

#include "pyrelith_simulator/solver/projection.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <algorithm>
#include <cmath>

namespace pyrelith_simulator {
namespace {
namespace collider_flow_gpu_test {

using F = Internal_Texture_Format;
using T = Texture_Name;

constexpr std::array<float, 3> flow{1.0f, 0.0f, 0.0f};  // voxels per step

struct VoxelCollider : pyr_test::Voxel_Scene {
    GLuint buffers[2] = {};

    // Room for the flow to go round the cube.
    VoxelCollider() { grid = 64; }

    void SetUp() override {
        Voxel_Scene::SetUp();
        // The projection's volumes next to the voxelisation's.
        chains->make_projection_volumes(grid);
        glCreateBuffers(2, buffers);
        glNamedBufferData(buffers[0], 32768, nullptr, GL_DYNAMIC_DRAW);
        glNamedBufferData(buffers[1], 65536, nullptr, GL_DYNAMIC_DRAW);

        Simulation_Context& s = ctx->sim_ctx;
        s.ssbo_distance_fields_collider = buffers[0];
        s.ssbo_particles = buffers[1];
        s.timestep = 30.0f;
        s.projection_iterations = 2;
        s.smooth_omega = 1.2f, s.solve_omega = 1.7f, s.sor_omega = 1.8f;
        s.multigrid_iterations = 2, s.solve_iterations = 28, s.sor_iterations = 8, s.correction_iterations = 3;
        s.hourglass_filter_strength = 0;
    }
    void TearDown() override {
        glDeleteBuffers(2, buffers);
        Voxel_Scene::TearDown();
    }

    // The model in slot 0 as the one shape of a volume collider, read with
    // `thickness` voxels of collision thickness.
    void collide_with_model(float thickness) {
        Distance_Op mesh{};
        mesh.rot = mesh.previous_rot = {0, 0, 0, 1};
        mesh.scale = mesh.previous_scale = 1.0f;
        mesh.type = 16;  // a voxelised mesh
        mesh.params[0] = thickness;
        mesh.params[3] = std::bit_cast<float>(int32_t{-1});  // no mask channel weighs it
        mesh.params[4] = std::bit_cast<float>(int32_t{0});   // model slot
        Simulation_Context& s = ctx->sim_ctx;
        s.uniforms_distance_ops_colliders = {mesh};
        s.uniforms_distance_ops_colliders_max_depth = 1;
        s.collision_uniforms.colliderCount = 1;
        auto& c = s.collision_uniforms.collider[0];
        c.velocity_transfer_volume = 1.0f;
        c.start_shapes = 0;
        c.num_shapes = 1;
        c.flags = flag_word(Advect_Collider_Flags::VOLUME_COLLIDER);
    }

    void uniform_flow() {
        std::vector<float> v(4 * chains->texels(T::Velocity), 0.0f);
        for (size_t i = 0; i < v.size(); i += 4) v[i] = flow[0], v[i + 1] = flow[1], v[i + 2] = flow[2];
        chains->put_rgba(T::Velocity, 0, v);
    }
};

// A static cube ten voxels wide in the middle of a 64³ grid.
TEST_F(VoxelCollider, CubeStopsAUniformFlowAtItsFaces) {
    const std::array<float, 3> lo{-2.5f, -2.5f, -2.5f}, hi{2.5f, 2.5f, 2.5f};
    upload(pyr_test::box_triangles(lo, hi), {0, 0, 0}, {0, 0, 0, 0});
    std::array<Voxel_Model_Slot, max_models> slots{};
    const float thickness = 0.5f;  // world units: one voxel
    slots[0] = {true, 36, 0, thickness};
    do_voxelize_model_slots(*ctx, slots);
    collide_with_model(thickness / ctx->sim_ctx.voxel_size);
    uniform_flow();

    do_projection(*ctx);

    const std::vector<float> v = chains->get_rgba(T::Velocity);
    auto at = [&](int x, int y, int z, int c) { return v[4 * index(x, y, z) + static_cast<size_t>(c)]; };
    for (float f : v) ASSERT_TRUE(std::isfinite(f));

    // The flow across the faces normal to it (x), over the middle of the
    // faces: in the first open voxel in front of the upstream face and
    // behind the downstream one. A collider that lets the flow through
    // leaves the full flow there.
    const std::vector<uint8_t> corners = chains->get_bytes(T::Collision0);
    auto open = [&](int x, int y, int z) { return corners[index(x, y, z)] == 255; };
    const int mid = grid / 2;
    float into_faces = 0.0f, into_faces_sum = 0.0f;
    int face_samples = 0;
    for (int z = mid - 3; z <= mid + 3; ++z)
        for (int y = mid - 3; y <= mid + 3; ++y) {
            int front = 0, back = grid - 1;
            while (front + 1 < grid && open(front + 1, y, z)) ++front;
            while (back > 0 && open(back - 1, y, z)) --back;
            ASSERT_LT(front, mid - 4) << "no closed voxel in front of the cube at " << y << "," << z;
            ASSERT_GT(back, mid + 4) << "no closed voxel behind the cube at " << y << "," << z;
            const float in_front = std::fabs(at(front, y, z, 0)), behind = std::fabs(at(back, y, z, 0));
            into_faces = std::max({into_faces, in_front, behind});
            into_faces_sum += in_front + behind;
            ++face_samples;
        }
    // The velocities sit half a voxel off the wall, and without the
    // hourglass filter they keep a checkerboard: small, not exactly zero.
    EXPECT_LT(into_faces, 0.25f);
    EXPECT_LT(into_faces_sum / (2 * face_samples), 0.12f);

    // Far from the cube the flow is what it was.
    float far_change = 0.0f;
    int far_samples = 0;
    for (int z = 0; z < grid; ++z)
        for (int y = 0; y < grid; ++y)
            for (int x = 0; x < grid; ++x) {
                if (pyr_test::box_surface_distance(world_centre(x, y, z), lo, hi) / 0.5f < 16.0f) continue;
                ++far_samples;
                for (int c = 0; c < 3; ++c) far_change = std::max(far_change, std::fabs(at(x, y, z, c) - flow[c]));
            }
    EXPECT_GT(far_samples, 1000);
    EXPECT_LT(far_change, 0.1f);
}

}  // namespace collider_flow_gpu_test
}  // namespace
}  // namespace pyrelith_simulator
