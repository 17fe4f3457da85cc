// Voxelisation of imported meshes: the narrow-band distance and velocity
// field, the grown masks and the collision tile mask against CPU
// references; the incremental clears across frames and slots; slots that
// take no part.

#include "voxel_fixture.hpp"

#include "pyrelith_simulator/solver/jump_flood.hpp"

#include <gtest/gtest.h>

namespace pyrelith_simulator {
namespace {
namespace voxelization_gpu_test {

using pyr_test::Voxel_Scene;
using V3 = std::array<float, 3>;

V3 sub(V3 a, V3 b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
V3 add(V3 a, V3 b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
V3 mul(V3 a, float s) { return {a[0] * s, a[1] * s, a[2] * s}; }
float dot(V3 a, V3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Closest point of triangle abc to p (by Voronoi regions).
V3 closest_on_triangle(V3 p, V3 a, V3 b, V3 c) {
    V3 ab = sub(b, a), ac = sub(c, a), ap = sub(p, a);
    float d1 = dot(ab, ap), d2 = dot(ac, ap);
    if (d1 <= 0 && d2 <= 0) return a;
    V3 bp = sub(p, b);
    float d3 = dot(ab, bp), d4 = dot(ac, bp);
    if (d3 >= 0 && d4 <= d3) return b;
    float vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) return add(a, mul(ab, d1 / (d1 - d3)));
    V3 cp = sub(p, c);
    float d5 = dot(ab, cp), d6 = dot(ac, cp);
    if (d6 >= 0 && d5 <= d6) return c;
    float vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) return add(a, mul(ac, d2 / (d2 - d6)));
    float va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0)
        return add(b, mul(sub(c, b), (d4 - d3) / ((d4 - d3) + (d5 - d6))));
    float denom = 1.0f / (va + vb + vc);
    return add(a, add(mul(ab, vb * denom), mul(ac, vc * denom)));
}

struct Nearest {
    float distance;
    V3 point;
};
Nearest nearest_on_mesh(V3 p, const std::vector<V3>& corners) {
    Nearest best{1e30f, {}};
    for (size_t t = 0; t + 2 < corners.size(); t += 3) {
        V3 q = closest_on_triangle(p, corners[t], corners[t + 1], corners[t + 2]);
        float d = std::sqrt(dot(sub(p, q), sub(p, q)));
        if (d < best.distance) best = {d, q};
    }
    return best;
}

// Whether some triangle lies at `distance` from p with 0.1 x its closest
// point (the vertex velocities are 0.1 x the positions) equal to `velocity`.
bool velocity_of_a_triangle_at(const std::vector<V3>& corners, V3 p, float distance, V3 velocity) {
    for (size_t t = 0; t + 2 < corners.size(); t += 3) {
        V3 q = closest_on_triangle(p, corners[t], corners[t + 1], corners[t + 2]);
        if (std::fabs(std::sqrt(dot(sub(p, q), sub(p, q))) - distance) > 0.02f) continue;
        V3 want = mul(q, 0.1f);
        if (std::fabs(want[0] - velocity[0]) < 0.01f && std::fabs(want[1] - velocity[1]) < 0.01f &&
            std::fabs(want[2] - velocity[2]) < 0.01f)
            return true;
    }
    return false;
}

std::vector<V3> octahedron(float r) {
    const V3 px{r, 0.3f, 0}, nx{-r, -0.2f, 0}, py{0.2f, r, 0.1f}, ny{0, -r, 0}, pz{0, 0.1f, r}, nz{0.3f, 0, -r};
    return {px, py, pz, py, nx, pz, nx, ny, pz, ny, px, pz, py, px, nz, nx, py, nz, ny, nx, nz, px, ny, nz};
}

struct VoxelField : Voxel_Scene {
    std::array<Voxel_Model_Slot, max_models> one_slot(size_t vertices, float thickness = 0.5f) const {
        std::array<Voxel_Model_Slot, max_models> s{};
        s[0] = {true, static_cast<int64_t>(vertices), 0, thickness};
        return s;
    }
};

// Distances, velocities and masks of a mesh against brute force over its
// triangles, for an axis-aligned cube and a tilted octahedron whose vertex
// velocities vary linearly with position (so the interpolated velocity at
// the closest point is known exactly).
TEST_F(VoxelField, DistanceVelocityAndMasksMatchBruteForce) {
    struct Case {
        const char* name;
        std::vector<V3> corners;
    };
    const std::vector<Case> cases{{"cube", pyr_test::box_triangles({-2.5f, -2.5f, -2.5f}, {2.5f, 2.5f, 2.5f})},
                                  {"octahedron", octahedron(3.2f)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_voxelization_state();
        std::vector<pyr_test::Transformed_Vertex> v;
        for (const V3& p : c.corners)
            v.push_back({{p[0], p[1], p[2], 0}, {0.1f * p[0], 0.1f * p[1], 0.1f * p[2], 0}, {1, 0, 0.5f, 0}, {1, 1, 1, 0}});
        const auto bytes = static_cast<GLsizeiptr>(v.size() * sizeof(v[0]));
        glNamedBufferData(vertex_buffer, bytes, v.data(), GL_DYNAMIC_DRAW);
        ctx->sim_ctx.ssbo_transformed_vertices_size = bytes;
        do_voxelize_model_slots(*ctx, one_slot(c.corners.size()));

        const auto d = chains->get_rgba(Texture_Name::Animation_SDF_Velocity0);
        const auto m = chains->get_rgba(Texture_Name::Animation_Mask0);
        const float vs = ctx->sim_ctx.voxel_size;
        double total_error = 0.0;
        int band = 0, far = 0, surface = 0, bad_distance = 0, bad_velocity = 0, bad_far = 0, bad_mask = 0;
        for (int z = 0; z < grid; ++z)
            for (int y = 0; y < grid; ++y)
                for (int x = 0; x < grid; ++x) {
                    const size_t i = 4 * index(x, y, z);
                    const Nearest n = nearest_on_mesh(world_centre(x, y, z), c.corners);
                    const float dv = n.distance / vs;
                    if (dv < 12.0f) {
                        ++band;
                        // An exact distance to one of the mesh's triangles:
                        // never below the true distance, and above it by at
                        // most the seed spacing where two seeds tie.
                        const float got = d[i + 3];
                        total_error += got - dv;
                        if (got < dv - 0.02f || got > dv + 1.1f) ++bad_distance;
                        // The velocity is that of the closest point on the
                        // triangle the distance was measured to.
                        if (dv < 3.0f && !velocity_of_a_triangle_at(c.corners, world_centre(x, y, z), got * vs,
                                                                    {d[i], d[i + 1], d[i + 2]}))
                            ++bad_velocity;
                    } else if (dv > 17.9f) {
                        ++far;
                        if (d[i] != 0.0f || d[i + 1] != 0.0f || d[i + 2] != 0.0f || d[i + 3] != 17.0f) ++bad_far;
                    }
                    if (dv < 0.5f * std::sqrt(3.0f)) {
                        ++surface;
                        // Next to the surface the masks of the mesh hold.
                        if (std::fabs(m[i] - 1.0f) > 0.01f || std::fabs(m[i + 2] - 0.5f) > 0.01f) ++bad_mask;
                    }
                    if (dv > 4.0f && (m[i] != 0.0f || m[i + 2] != 0.0f)) ++bad_mask;
                }
        EXPECT_GT(band, 1000);
        EXPECT_GT(surface, 100);
        EXPECT_EQ(bad_distance, 0);
        EXPECT_LT(total_error / band, 0.2);
        EXPECT_EQ(bad_velocity, 0);
        EXPECT_EQ(bad_far, 0);
        EXPECT_EQ(bad_mask, 0);
        if (std::string_view(c.name) == "cube") {
            EXPECT_GT(far, 0);
        }
    }
}

// The combined tile mask marks exactly the 8x8x8 tiles whose 4x4x4 cells
// lie, with a one-cell margin of the half-resolution shell, near voxels
// within the collision thickness of the surface.
TEST_F(VoxelField, CombinedCollisionMaskCoversTheShell) {
    const V3 lo{-2.5f, -2.5f, -0.5f}, hi{2.5f, 1.5f, 2.5f};
    const auto corners = pyr_test::box_triangles(lo, hi);
    upload(corners, {0, 0, 0}, {0, 0, 0, 0});
    const float thickness = 0.5f;  // one voxel
    do_voxelize_model_slots(*ctx, one_slot(corners.size(), thickness));

    std::vector<uint8_t> shell(static_cast<size_t>(grid / 2 * grid / 2 * grid / 2), 0);
    for (int z = 0; z < grid; ++z)
        for (int y = 0; y < grid; ++y)
            for (int x = 0; x < grid; ++x)
                if (pyr_test::box_surface_distance(world_centre(x, y, z), lo, hi) / 0.5f <= 1.0f)
                    shell[index(x / 2, y / 2, z / 2, grid / 2)] = 1;
    const int h = grid / 2, cells = grid / 4, tiles = grid / 8;
    std::vector<float> want(static_cast<size_t>(tiles * tiles * tiles), 0.0f);
    for (int gz = 0; gz < cells; ++gz)
        for (int gy = 0; gy < cells; ++gy)
            for (int gx = 0; gx < cells; ++gx) {
                bool any = false;
                for (int z = 2 * gz - 1; z <= 2 * gz + 2; ++z)
                    for (int y = 2 * gy - 1; y <= 2 * gy + 2; ++y)
                        for (int x = 2 * gx - 1; x <= 2 * gx + 2; ++x)
                            if (x >= 0 && y >= 0 && z >= 0 && x < h && y < h && z < h && shell[index(x, y, z, h)])
                                any = true;
                if (any) want[index(gx / 2, gy / 2, gz / 2, tiles)] = 1.0f;
            }
    const auto got = chains->get_rgba(Texture_Name::JFA_8x8x8_Combined_Collision_Mask);
    for (size_t t = 0; t < want.size(); ++t) EXPECT_EQ(got[4 * t], want[t]) << "tile " << t;
    EXPECT_NE(std::count(want.begin(), want.end(), 0.0f), 0);
}

// Far enough apart (64 voxels) that the passes gated by one model's
// surface never touch the other's neighbourhood.
struct VoxelFarApart : VoxelField {
    VoxelFarApart() { grid = 64; }
};

// A model that moves between frames leaves nothing behind: after the
// second frame every field equals that of a first frame at the new place,
// for one slot voxelised twice and for a second slot sharing the scratch
// textures with the first in one frame.
TEST_F(VoxelFarApart, IncrementalClearsLeaveNoGhosts) {
    const auto before = pyr_test::box_triangles({-14.0f, -14.0f, -14.0f}, {-11.0f, -11.5f, -11.0f});
    const auto after = pyr_test::box_triangles({10.0f, 10.5f, 10.0f}, {13.5f, 13.5f, 13.0f});
    auto fields = [&](Texture_Name d, Texture_Name m) {
        auto a = chains->get_rgba(d);
        auto b = chains->get_rgba(m);
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    upload(after, {0.25f, 0, 0}, {1, 1, 0, 0.5f});
    do_voxelize_model_slots(*ctx, one_slot(after.size()));
    const auto fresh = fields(Texture_Name::Animation_SDF_Velocity0, Texture_Name::Animation_Mask0);

    // One slot, two frames.
    reset_voxelization_state();
    upload(before, {0.25f, 0, 0}, {1, 1, 0, 0.5f});
    do_voxelize_model_slots(*ctx, one_slot(before.size()));
    upload(after, {0.25f, 0, 0}, {1, 1, 0, 0.5f});
    do_voxelize_model_slots(*ctx, one_slot(after.size()));
    EXPECT_EQ(fields(Texture_Name::Animation_SDF_Velocity0, Texture_Name::Animation_Mask0), fresh);

    // Two slots in one frame: slot 0 holds `before`, slot 1 `after`.
    using F = Internal_Texture_Format;
    chains->make(Texture_Name::Animation_SDF_Velocity1, F::RGBA16F, {grid, grid, grid}, 1, true);
    chains->make(Texture_Name::Animation_Mask1, F::RGBA8, {grid, grid, grid}, 1, true);
    // As a hard reset leaves them: far and motionless, no masks.
    std::vector<float> far(4 * chains->texels(Texture_Name::Animation_SDF_Velocity1), 0.0f);
    for (size_t i = 3; i < far.size(); i += 4) far[i] = 17.0f;
    chains->put_rgba(Texture_Name::Animation_SDF_Velocity1, 0, far);
    chains->put_rgba(Texture_Name::Animation_Mask1, 0, std::vector<float>(far.size(), 0.0f));
    std::vector<V3> both = before;
    both.insert(both.end(), after.begin(), after.end());
    upload(both, {0.25f, 0, 0}, {1, 1, 0, 0.5f});
    std::array<Voxel_Model_Slot, max_models> slots{};
    slots[0] = {true, static_cast<int64_t>(before.size()), 0, 0.5f};
    slots[1] = {true, static_cast<int64_t>(after.size()), static_cast<int64_t>(before.size()), 0.5f};
    reset_voxelization_state();
    do_voxelize_model_slots(*ctx, slots);
    EXPECT_EQ(fields(Texture_Name::Animation_SDF_Velocity1, Texture_Name::Animation_Mask1), fresh);
}

// Slots that take no part, or whose model has fewer than three transformed
// vertices (an empty frame, no frames at all), keep their fields; the
// combined collision mask ends empty.
TEST_F(VoxelField, SlotsWithoutTrianglesKeepTheirFields) {
    const auto cube = pyr_test::box_triangles({-2.5f, -2.5f, -2.5f}, {2.5f, 2.5f, 2.5f});
    upload(cube, {0, 0, 0}, {1, 0, 0, 0});
    std::vector<float> stale(4 * chains->texels(Texture_Name::Animation_SDF_Velocity0), 3.0f);
    struct Case {
        const char* name;
        Voxel_Model_Slot slot;
    };
    const Case cases[] = {{"not taking part", {false, 36, 0, 0.5f}},
                          {"no vertices", {true, 0, 0, 0.5f}},
                          {"two vertices", {true, 2, 0, 0.5f}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chains->put_rgba(Texture_Name::Animation_SDF_Velocity0, 0, stale);
        std::array<Voxel_Model_Slot, max_models> slots{};
        slots[0] = c.slot;
        do_voxelize_model_slots(*ctx, slots);
        EXPECT_EQ(chains->get_rgba(Texture_Name::Animation_SDF_Velocity0), stale);
        const auto mask = chains->get_rgba(Texture_Name::JFA_8x8x8_Combined_Collision_Mask);
        for (size_t t = 0; t < mask.size(); t += 4) EXPECT_EQ(mask[t], 0.0f);
    }
}

TEST(VoxelRules, DominantAxisTiesGoToTheLaterAxis) {
    EXPECT_EQ(voxelization_dominant_axis({1, 0.5f, 0.5f}), 0);
    EXPECT_EQ(voxelization_dominant_axis({1, 1, 0.5f}), 1);
    EXPECT_EQ(voxelization_dominant_axis({0.5f, 1, 1}), 2);
    EXPECT_EQ(voxelization_dominant_axis({-1, 1, -1}), 2);
    EXPECT_EQ(jump_flood_step_program(8), Program_Type::JFA_8);
    EXPECT_EQ(jump_flood_step_program(3), Program_Type::JFA);
}

}  // namespace voxelization_gpu_test
}  // namespace
}  // namespace pyrelith_simulator
