// Collision preparation: block marking, the per-voxel corner masks of a
// collider, collider velocity, and blocked box sides on every multigrid level.

#include "gpu_fixture.hpp"
#include "volume_chains.hpp"

#include "pyrelith_simulator/solver/collision_preparation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace pyrelith_simulator {
namespace {
namespace collision_gpu_test {

constexpr int32_t grid = 32;
constexpr std::array<Texture_Name, 5> levels{Texture_Name::Collision0, Texture_Name::Collision1,
                                             Texture_Name::Collision2, Texture_Name::Collision3,
                                             Texture_Name::Collision4};
constexpr std::array<float, 4> initial_velocity{1.0f, 2.0f, 3.0f, 0.0f};

struct CollPrepare : pyr_test::Simulator_Test {
    std::unique_ptr<pyr_test::Volume_Chains> chains;
    GLuint buffers[2] = {};

    void SetUp() override {
        Simulator_Test::SetUp();
        chains = std::make_unique<pyr_test::Volume_Chains>(*ctx);
        using F = Internal_Texture_Format;
        const std::array<int32_t, 3> n{grid, grid, grid};
        chains->make(Texture_Name::Velocity, F::RGBA16F, n, 2, true);
        for (int32_t k = 0; k < 5; ++k)
            chains->make(levels[static_cast<size_t>(k)], F::R8UI, {grid >> k, grid >> k, grid >> k}, 1);
        chains->make(Texture_Name::Workgroup_Mask_8, F::R32UI, {grid / 8, grid / 8, grid / 8}, 1);
        chains->make(Texture_Name::Workgroup_Mask_16, F::R32UI, {grid / 16, grid / 16, grid / 16}, 1);
        chains->make(Texture_Name::JFA_8x8x8_Combined_Collision_Mask, F::R8, {grid / 8, grid / 8, grid / 8}, 1);
        chains->make_model_placeholders();
        texture_chain_clear(&ctx->textures[static_cast<size_t>(Texture_Name::JFA_8x8x8_Combined_Collision_Mask)], 0);
        // Stale values everywhere: every texel must be rewritten.
        for (auto l : levels) chains->put_bytes(l, std::vector<uint8_t>(chains->texels(l), 0x5A));
        std::vector<float> v(4 * chains->texels(Texture_Name::Velocity));
        for (size_t i = 0; i < v.size(); ++i) v[i] = initial_velocity[i % 4];
        chains->put_rgba(Texture_Name::Velocity, 0, v);

        glCreateBuffers(2, buffers);
        glNamedBufferData(buffers[0], 32768, nullptr, GL_DYNAMIC_DRAW);
        glNamedBufferData(buffers[1], 65536, nullptr, GL_DYNAMIC_DRAW);
        Simulation_Context& s = ctx->sim_ctx;
        s.ssbo_distance_fields_collider = buffers[0];
        s.ssbo_particles = buffers[1];
        s.num_voxels = {grid, grid, grid};
        s.timestep = 100.0f;  // collider motion per step becomes velocity unscaled
        s.simulation_time = 0.0;
    }
    void TearDown() override {
        glDeleteBuffers(2, buffers);
        chains.reset();
        Simulator_Test::TearDown();
    }
    uint8_t at(const std::vector<uint8_t>& m, int32_t size, int x, int y, int z) const {
        return m[static_cast<size_t>(x + size * (y + size * z))];
    }
};

// The corner bits a cell of a level of size `size` keeps with the given
// blocked sides (bit 0 floor .. bit 5 plus y).
uint8_t expected_face_mask(uint32_t sides, int32_t size, int x, int y, int z) {
    uint8_t m = 255;
    if ((sides & 1) && z == 0) m &= 240;
    if ((sides & 2) && z == size - 1) m &= 15;
    if ((sides & 4) && x == 0) m &= 170;
    if ((sides & 8) && x == size - 1) m &= 85;
    if ((sides & 16) && y == 0) m &= 204;
    if ((sides & 32) && y == size - 1) m &= 51;
    return m;
}

TEST_F(CollPrepare, BlockedSidesMaskEveryLevelAndZeroTheWallVelocity) {
    struct Case {
        const char* name;
        uint32_t sides;
    };
    const Case cases[] = {{"none", 0}, {"floor", 1}, {"floor and plus x", 1 | 8}, {"all six", 63}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Simulation_Context& s = ctx->sim_ctx;
        s.blocking_floor = c.sides & 1, s.blocking_ceiling = c.sides & 2;
        s.blocking_minus_x = c.sides & 4, s.blocking_plus_x = c.sides & 8;
        s.blocking_minus_y = c.sides & 16, s.blocking_plus_y = c.sides & 32;
        ASSERT_EQ(bbox_collision_mask(s), c.sides);
        do_prepare_collision(*ctx);

        for (int32_t k = 0; k < 5; ++k) {
            const int32_t size = grid >> k;
            const auto m = chains->get_bytes(levels[static_cast<size_t>(k)]);
            int wrong = 0;
            for (int z = 0; z < size; ++z)
                for (int y = 0; y < size; ++y)
                    for (int x = 0; x < size; ++x)
                        if (at(m, size, x, y, z) != expected_face_mask(c.sides, size, x, y, z) && wrong++ < 3)
                            ADD_FAILURE() << "level " << k << " cell " << x << "," << y << "," << z << ": "
                                          << int(at(m, size, x, y, z));
            EXPECT_EQ(wrong, 0) << "level " << k;
        }

        // Velocity: zero on the blocked layers of the finest level only.
        const auto v = chains->get_rgba(Texture_Name::Velocity);
        int wrong = 0;
        for (int z = 0; z < grid; ++z)
            for (int y = 0; y < grid; ++y)
                for (int x = 0; x < grid; ++x) {
                    bool wall = expected_face_mask(c.sides, grid, x, y, z) != 255;
                    size_t i = 4 * static_cast<size_t>(x + grid * (y + grid * z));
                    for (size_t ch = 0; ch < 4; ++ch)
                        if (v[i + ch] != (wall ? 0.0f : initial_velocity[ch])) ++wrong;
                }
        EXPECT_EQ(wrong, 0);

        // Blocks within reach of a blocked side are marked, in both masks.
        const auto m8 = chains->get_words(Texture_Name::Workgroup_Mask_8);
        const auto m16 = chains->get_words(Texture_Name::Workgroup_Mask_16);
        for (int gz = 0; gz < grid / 8; ++gz)
            for (int gy = 0; gy < grid / 8; ++gy)
                for (int gx = 0; gx < grid / 8; ++gx) {
                    const float cx = 8.0f * gx + 4, cy = 8.0f * gy + 4, cz = 8.0f * gz + 4;
                    float d = 1e9f;
                    if (c.sides & 1) d = std::min(d, cz - 0.5f);
                    if (c.sides & 2) d = std::min(d, grid - 0.5f - cz);
                    if (c.sides & 4) d = std::min(d, cx - 0.5f);
                    if (c.sides & 8) d = std::min(d, grid - 0.5f - cx);
                    if (c.sides & 16) d = std::min(d, cy - 0.5f);
                    if (c.sides & 32) d = std::min(d, grid - 0.5f - cy);
                    const uint32_t expect = d <= 8.0f ? 1u : 0u;
                    EXPECT_EQ(m8[static_cast<size_t>(gx + 4 * (gy + 4 * gz))], expect) << gx << gy << gz;
                    const uint32_t word = m16[static_cast<size_t>(gx / 2 + 2 * (gy / 2 + 2 * (gz / 2)))];
                    EXPECT_EQ((word >> ((gx & 1) + 2 * (gy & 1) + 4 * (gz & 1))) & 1u, expect) << gx << gy << gz;
                }

        // Restore the stale values and velocity for the next case.
        for (auto l : levels) chains->put_bytes(l, std::vector<uint8_t>(chains->texels(l), 0x5A));
        std::vector<float> fresh(4 * chains->texels(Texture_Name::Velocity));
        for (size_t i = 0; i < fresh.size(); ++i) fresh[i] = initial_velocity[i % 4];
        chains->put_rgba(Texture_Name::Velocity, 0, fresh);
    }
}

// Watches the dispatches of the collision preparation through the GL entry
// points: a boundary pass that reads (texture unit 0) a mask some dispatch
// wrote (image units 0 and 1) since the last memory barrier may read the
// cells before that write lands, and loses the corners it cleared.
struct Barrier_Watch {
    static inline Barrier_Watch* active = nullptr;
    GLuint boundary_program = 0;
    std::set<GLint> written;
    std::vector<std::string> hazards;
    decltype(epoxy_glDispatchCompute) real_dispatch = nullptr;
    decltype(epoxy_glMemoryBarrier) real_barrier = nullptr;

    // `program` is current.
    explicit Barrier_Watch(GLuint program) : boundary_program(program) {
        // The entry points resolve themselves on their first call, through
        // the pointers replaced below: call them once first (no groups, no
        // waiting).
        glDispatchCompute(0, 0, 0);
        glMemoryBarrier(GL_ALL_BARRIER_BITS);
        real_dispatch = epoxy_glDispatchCompute;
        real_barrier = epoxy_glMemoryBarrier;
        active = this;
        epoxy_glDispatchCompute = &dispatch;
        epoxy_glMemoryBarrier = &barrier;
    }
    ~Barrier_Watch() {
        epoxy_glDispatchCompute = real_dispatch;
        epoxy_glMemoryBarrier = real_barrier;
        active = nullptr;
    }
    Barrier_Watch(const Barrier_Watch&) = delete;
    Barrier_Watch& operator=(const Barrier_Watch&) = delete;

    static GLint uniform(GLuint program, const char* name) {
        GLint v = 0;
        glGetUniformiv(program, glGetUniformLocation(program, name), &v);
        return v;
    }
    static void EPOXY_CALLSPEC dispatch(GLuint x, GLuint y, GLuint z) {
        Barrier_Watch& w = *active;
        GLint program = 0, unit = 0, read = 0, image0 = 0, image1 = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        if (static_cast<GLuint>(program) == w.boundary_program) {
            glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
            glActiveTexture(GL_TEXTURE0);
            glGetIntegerv(GL_TEXTURE_BINDING_3D, &read);
            glActiveTexture(static_cast<GLenum>(unit));
            if (w.written.count(read))
                w.hazards.push_back("u_fill_from_finer " +
                                    std::to_string(uniform(w.boundary_program, "u_fill_from_finer")) +
                                    " reads texture " + std::to_string(read));
        }
        glGetIntegeri_v(GL_IMAGE_BINDING_NAME, 0, &image0);
        glGetIntegeri_v(GL_IMAGE_BINDING_NAME, 1, &image1);
        w.written.insert({image0, image1});
        w.real_dispatch(x, y, z);
    }
    static void EPOXY_CALLSPEC barrier(GLbitfield bits) {
        active->written.clear();
        active->real_barrier(bits);
    }
};

// Each boundary pass reads the level before it (the finest level's faces the
// cells they rewrite); two faces share an edge, and on a level one cell deep
// (here the coarsest) the floor and the ceiling are the same cells. Every
// read of another pass's writes comes after a barrier, and the cells keep
// the corners of every face.
TEST_F(CollPrepare, FacePassesSeeTheFacesBeforeThem) {
    delete_texture_chain(&ctx->textures[static_cast<size_t>(Texture_Name::Collision4)]);
    chains->make(Texture_Name::Collision4, Internal_Texture_Format::R8UI, {1, 1, 1}, 1);
    const GLuint program = static_cast<GLuint>(use_program(*ctx, Program_Type::Prepare_Collisions_Boundaries));
    ASSERT_NE(program, 0u);
    struct Case {
        const char* name;
        uint32_t sides;
    };
    for (const Case& c : {Case{"floor and minus x", 1 | 4}, Case{"all six", 63}}) {
        SCOPED_TRACE(c.name);
        Simulation_Context& s = ctx->sim_ctx;
        s.blocking_floor = c.sides & 1, s.blocking_ceiling = c.sides & 2;
        s.blocking_minus_x = c.sides & 4, s.blocking_plus_x = c.sides & 8;
        s.blocking_minus_y = c.sides & 16, s.blocking_plus_y = c.sides & 32;
        std::vector<std::string> hazards;
        {
            Barrier_Watch watch(program);
            do_prepare_collision(*ctx);
            hazards = watch.hazards;
        }
        EXPECT_TRUE(hazards.empty()) << hazards.size() << " reads without a barrier, first: " << hazards.front();
        const auto m = chains->get_bytes(Texture_Name::Collision4);
        EXPECT_EQ(int(m[0]), int(expected_face_mask(c.sides, 1, 0, 0, 0)));
    }
}

// A moving sphere: corner bits clear exactly where nodes lie within 0.5 of
// the inside, touching voxels take the sphere's motion, and the coarse
// levels see the corners their nodes share with the finest level.
TEST_F(CollPrepare, SphereColliderCornersAndVelocity) {
    const float centre[3] = {16.3f, 15.8f, 16.1f};
    const float radius = 5.0f;
    const float motion[3] = {0.5f, -0.25f, 0.125f};
    Distance_Op sphere{};
    sphere.rot = {0, 0, 0, 1};
    sphere.previous_rot = {0, 0, 0, 1};
    sphere.pos = {centre[0], centre[1], centre[2]};
    sphere.previous_pos = {centre[0] - motion[0], centre[1] - motion[1], centre[2] - motion[2]};
    sphere.scale = sphere.previous_scale = 1.0f;
    sphere.type = 0;
    sphere.params[0] = radius;
    sphere.is_moving = 1;
    Simulation_Context& s = ctx->sim_ctx;
    s.uniforms_distance_ops_colliders = {sphere};
    s.uniforms_distance_ops_colliders_max_depth = 1;
    s.collision_uniforms.colliderCount = 1;
    auto& c = s.collision_uniforms.collider[0];
    c.velocity_transfer_volume = 1.0f;
    c.start_shapes = 0;
    c.num_shapes = 1;
    c.flags = flag_word(Advect_Collider_Flags::VOLUME_COLLIDER);

    do_prepare_collision(*ctx);

    auto node_distance = [&](int x, int y, int z) {
        float dx = x - centre[0], dy = y - centre[1], dz = z - centre[2];
        return std::sqrt(dx * dx + dy * dy + dz * dz) - radius;
    };
    const auto m = chains->get_bytes(Texture_Name::Collision0);
    const auto v = chains->get_rgba(Texture_Name::Velocity);
    int touching = 0, checked = 0;
    for (int z = 0; z < grid; ++z)
        for (int y = 0; y < grid; ++y)
            for (int x = 0; x < grid; ++x) {
                uint8_t expect = 255;
                bool ambiguous = false;
                for (int b = 0; b < 8; ++b) {
                    float d = node_distance(x + (b & 1), y + ((b >> 1) & 1), z + (b >> 2));
                    if (std::abs(d - 0.5f) < 0.02f) ambiguous = true;
                    if (d < 0.5f) expect &= static_cast<uint8_t>(~(1u << b));
                }
                if (ambiguous) continue;
                ++checked;
                const uint8_t got = at(m, grid, x, y, z);
                ASSERT_EQ(got, expect) << x << "," << y << "," << z;
                size_t i = 4 * static_cast<size_t>(x + grid * (y + grid * z));
                if (expect != 255) {
                    ++touching;
                    for (size_t ch = 0; ch < 3; ++ch) ASSERT_NEAR(v[i + ch], motion[ch], 2e-3f) << x << "," << y << "," << z;
                    ASSERT_EQ(v[i + 3], 0.0f);
                } else {
                    for (size_t ch = 0; ch < 4; ++ch) ASSERT_EQ(v[i + ch], initial_velocity[ch]);
                }
            }
    EXPECT_GT(touching, 500);
    EXPECT_GT(checked, grid * grid * grid - 200);

    // Level 1: corner b of coarse voxel X is the node 2 (X + d), free exactly
    // when the finest level has it free.
    const auto m1 = chains->get_bytes(Texture_Name::Collision1);
    for (int z = 0; z < grid / 2; ++z)
        for (int y = 0; y < grid / 2; ++y)
            for (int x = 0; x < grid / 2; ++x) {
                uint8_t expect = 255;
                bool ambiguous = false;
                for (int b = 0; b < 8; ++b) {
                    float d = node_distance(2 * (x + (b & 1)), 2 * (y + ((b >> 1) & 1)), 2 * (z + (b >> 2)));
                    if (std::abs(d - 0.5f) < 0.02f) ambiguous = true;
                    if (d < 0.5f) expect &= static_cast<uint8_t>(~(1u << b));
                }
                if (!ambiguous) {
                    ASSERT_EQ(at(m1, grid / 2, x, y, z), expect) << x << "," << y << "," << z;
                }
            }
}

// Two overlapping colliders count twice at a shared corner; a collider
// without the volume flag is ignored.
TEST_F(CollPrepare, OverlappingCollidersWeighTheirCorners) {
    auto box_sphere = [](float x, float y, float z, float move_x) {
        Distance_Op o{};
        o.rot = o.previous_rot = {0, 0, 0, 1};
        o.pos = {x, y, z};
        o.previous_pos = {x - move_x, y, z};
        o.scale = o.previous_scale = 1.0f;
        o.params[0] = 3.0f;
        o.is_moving = 1;
        return o;
    };
    Simulation_Context& s = ctx->sim_ctx;
    // Both contain node (16, 16, 16); only the first contains node (12, 16, 16).
    s.uniforms_distance_ops_colliders = {box_sphere(13.7f, 16.2f, 16.1f, 1.0f), box_sphere(18.3f, 16.2f, 16.1f, 0.5f),
                                         box_sphere(24.0f, 24.0f, 24.0f, 3.0f)};
    s.collision_uniforms.colliderCount = 3;
    for (int i = 0; i < 3; ++i) {
        auto& c = s.collision_uniforms.collider[static_cast<size_t>(i)];
        c.velocity_transfer_volume = 1.0f;
        c.start_shapes = i;
        c.num_shapes = 1;
        c.flags = i < 2 ? flag_word(Advect_Collider_Flags::VOLUME_COLLIDER) : flag_word(Advect_Collider_Flags::DO_COLLISIONS);
    }
    do_prepare_collision(*ctx);
    const auto m = chains->get_bytes(Texture_Name::Collision0);
    const auto v = chains->get_rgba(Texture_Name::Velocity);
    auto vel_x = [&](int x, int y, int z) { return v[4 * static_cast<size_t>(x + grid * (y + grid * z))]; };
    // Reference: per corner node, V sums the motions of the colliders within
    // 0.5 of it and c counts them; the voxel takes sum(c V) / sum(c).
    const float xs[2] = {13.7f, 18.3f}, moves[2] = {1.0f, 0.5f};
    float weighted = 0.0f, weights = 0.0f;
    uint8_t expect = 255;
    int shared_corners = 0;
    for (int b = 0; b < 8; ++b) {
        const float q[3] = {16.0f + (b & 1), 16.0f + ((b >> 1) & 1), 16.0f + (b >> 2)};
        float node_v = 0.0f, node_c = 0.0f;
        for (int i = 0; i < 2; ++i) {
            float d = std::sqrt((q[0] - xs[i]) * (q[0] - xs[i]) + (q[1] - 16.2f) * (q[1] - 16.2f) +
                                (q[2] - 16.1f) * (q[2] - 16.1f)) - 3.0f;
            if (d < 0.5f) node_v += moves[i], node_c += 1.0f;
        }
        if (node_c > 0) expect &= static_cast<uint8_t>(~(1u << b));
        if (node_c > 1) ++shared_corners;
        weighted += node_v * node_c;
        weights += node_c;
    }
    ASSERT_GT(shared_corners, 0) << "the fixture must have corners inside both";
    EXPECT_EQ(at(m, grid, 16, 16, 16), expect);
    EXPECT_NEAR(vel_x(16, 16, 16), weighted / weights, 3e-3f);
    // The third collider is not a volume collider: nothing around it.
    EXPECT_EQ(at(m, grid, 24, 24, 24), 255);
    EXPECT_EQ(vel_x(24, 24, 24), initial_velocity[0]);
}

}  // namespace collision_gpu_test
}  // namespace
}  // namespace pyrelith_simulator
