#pragma once
// A simulator context with every chain the model voxelisation touches at a
// small grid, a transformed-vertex buffer filled from a CPU triangle list,
// and CPU references for distances to an axis-aligned box.

#include "gpu_fixture.hpp"
#include "volume_chains.hpp"

#include "pyrelith_simulator/solver/voxelization.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace pyr_test {

// One transformed vertex as the animation passes write it: position +
// normal x, velocity + normal y, the four masks, colour + normal z.
struct Transformed_Vertex {
    std::array<float, 4> position;
    std::array<float, 4> velocity;
    std::array<float, 4> masks;
    std::array<float, 4> color;
};

// The twelve triangles of the box [lo, hi] (world units), outward facing.
inline std::vector<std::array<float, 3>> box_triangles(std::array<float, 3> lo, std::array<float, 3> hi) {
    std::vector<std::array<float, 3>> out;
    auto corner = [&](int i) {
        return std::array<float, 3>{(i & 1) ? hi[0] : lo[0], (i & 2) ? hi[1] : lo[1], (i & 4) ? hi[2] : lo[2]};
    };
    // Faces as corner quads, counter-clockwise seen from outside.
    const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& f : faces) {
        for (int k : {f[0], f[1], f[2], f[0], f[2], f[3]}) out.push_back(corner(k));
    }
    return out;
}

// Distance from p to the surface of the box [lo, hi] (inside or outside).
inline float box_surface_distance(std::array<float, 3> p, std::array<float, 3> lo, std::array<float, 3> hi) {
    float outside2 = 0.0f;
    float inside = 1e30f;
    bool in = true;
    for (int a = 0; a < 3; ++a) {
        const float d = std::max({lo[a] - p[a], 0.0f, p[a] - hi[a]});
        outside2 += d * d;
        if (p[a] < lo[a] || p[a] > hi[a]) in = false;
        inside = std::min({inside, p[a] - lo[a], hi[a] - p[a]});
    }
    return in ? inside : std::sqrt(outside2);
}

struct Voxel_Scene : Simulator_Test {
    int32_t grid = 32;  // voxels per axis; a fixture may choose another multiple of 32 in its constructor
    std::unique_ptr<Volume_Chains> chains;
    GLuint vertex_buffer = 0;

    void SetUp() override {
        Simulator_Test::SetUp();
        pyrelith_simulator::reset_voxelization_state();
        chains = std::make_unique<Volume_Chains>(*ctx);
        using F = pyrelith_simulator::Internal_Texture_Format;
        using T = pyrelith_simulator::Texture_Name;
        const std::array<int32_t, 3> n{grid, grid, grid};
        auto div = [&](int32_t d) { return std::array<int32_t, 3>{grid / d, grid / d, grid / d}; };
        for (size_t i = 0; i < 4; ++i) {
            const auto s = i == 0 ? n : std::array<int32_t, 3>{8, 8, 8};
            chains->make(pyrelith_simulator::animation_sdf_velocity_textures[i], F::RGBA16F, s, 1, true);
            chains->make(pyrelith_simulator::animation_mask_textures[i], F::RGBA8, s, 1, true);
        }
        chains->make(T::Animation_Mask, F::RGBA8, n, 1, true);
        chains->make(T::Voxelization_Multi_Viewport, F::RGBA16F, {16, 16, 0}, 1, true);
        for (T t : {T::Voxelization_Mask_R, T::Voxelization_Mask_G, T::Voxelization_Mask_B, T::Voxelization_Mask_A,
                    T::Voxelization_Dist_Tri})
            chains->make(t, F::R32UI, n, 1);
        chains->make(T::JFA, F::R32UI, n, 2);
        chains->make(T::Auxiliary_8x8x8_Mask, F::R8, div(8), 2, true);
        chains->make(T::Voxelization_16x16x16_Clear_Mask, F::R8UI, div(16), 1);
        chains->make(T::Voxelization_8x8x8_Masked_Neighboring_Masks, F::R32UI, div(8), 1);
        chains->make(T::Voxelization_16x16x16_Masked_Neighboring_Masks, F::R32UI, div(16), 1);
        chains->make(T::JFA_8x8x8_Combined_Collision_Mask, F::R8, div(8), 1, true);
        chains->make(T::JFA_16x16x16_Clear_Mask_Previous, F::R8UI, div(16), 4);
        chains->make(T::Mip0_Adv, F::R8, div(2), 2, true);
        // Stale contents where the pass must clear before it writes.
        for (T t : {T::Voxelization_16x16x16_Clear_Mask, T::JFA_16x16x16_Clear_Mask_Previous})
            chains->put_bytes(t, std::vector<uint8_t>(chains->texels(t), 0));

        auto& sim = ctx->sim_ctx;
        sim.num_voxels = {grid, grid, grid};
        sim.voxel_size = 0.5f;
        // World origin in the middle of the grid.
        sim.zero_position_in_units = {grid * 0.25f, grid * 0.25f, grid * 0.25f};
        glCreateBuffers(1, &vertex_buffer);
        sim.ssbo_transformed_vertices = vertex_buffer;
    }
    void TearDown() override {
        glDeleteBuffers(1, &vertex_buffer);
        chains.reset();
        ctx->voxelization_multiview_framebuffer.reset();
        Simulator_Test::TearDown();
    }

    // Fills the transformed-vertex buffer: every corner with the same
    // velocity (voxels per frame) and masks.
    void upload(const std::vector<std::array<float, 3>>& corners, std::array<float, 3> velocity,
                std::array<float, 4> masks) {
        std::vector<Transformed_Vertex> v;
        for (const auto& c : corners)
            v.push_back({{c[0], c[1], c[2], 0}, {velocity[0], velocity[1], velocity[2], 0}, masks, {1, 1, 1, 0}});
        const auto bytes = static_cast<GLsizeiptr>(v.size() * sizeof(Transformed_Vertex));
        glNamedBufferData(vertex_buffer, bytes, v.data(), GL_DYNAMIC_DRAW);
        ctx->sim_ctx.ssbo_transformed_vertices_size = bytes;
    }

    // Voxel centre of voxel (x, y, z) in world units.
    std::array<float, 3> world_centre(int x, int y, int z) const {
        const auto& sim = ctx->sim_ctx;
        return {(x + 0.5f) * sim.voxel_size - sim.zero_position_in_units[0],
                (y + 0.5f) * sim.voxel_size - sim.zero_position_in_units[1],
                (z + 0.5f) * sim.voxel_size - sim.zero_position_in_units[2]};
    }

    size_t index(int x, int y, int z) const { return index(x, y, z, grid); }
    static size_t index(int x, int y, int z, int n) { return static_cast<size_t>(x + n * (y + n * z)); }
};

}  // namespace pyr_test
