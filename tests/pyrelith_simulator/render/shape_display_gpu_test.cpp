// The shape display: one shown sphere collider seen by an orthographic
// camera, checked per pixel against a CPU ray-sphere hit, by shading
// level; shapes left hidden keep the background without a shape march;
// neutral shapes leave the records unchanged.

#include "gpu_fixture.hpp"
#include "volume_chains.hpp"

#include "pyrelith_simulator/render/shape_display.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace pyrelith_simulator {
namespace {
namespace shape_display_gpu_test {

constexpr int32_t grid = 32;
constexpr int32_t image = 16;
constexpr float radius = 6.0f;
const std::array<float, 4> background{0.1f, 0.2f, 0.3f, 5.0f};

struct SdfDisplay : pyr_test::Simulator_Test {
    std::unique_ptr<pyr_test::Volume_Chains> chains;
    GLuint buffers[4] = {};

    void SetUp() override {
        Simulator_Test::SetUp();
        chains = std::make_unique<pyr_test::Volume_Chains>(*ctx);
        using F = Internal_Texture_Format;
        chains->make(Texture_Name::Advection, F::RGBA16F, {grid, grid, grid}, 1, true);
        chains->make(Texture_Name::Shadow, F::RGBA16F, {8, 8, 8}, 1, true);
        chains->make(Texture_Name::Mip0, F::RGBA16F, {8, 8, 8}, 1, true);
        chains->make_model_placeholders();
        chains->make(Texture_Name::Render_Accelerator, F::RG32F, {4, 4, 0}, 2);
        chains->make(Texture_Name::Render_Opaque, F::RGBA32F, {image, image, 0}, 1);
        chains->make(Texture_Name::Render, F::RGBA32F, {image, image, 0}, 2);
        std::vector<float> bg;
        for (int i = 0; i < image * image; ++i) bg.insert(bg.end(), background.begin(), background.end());
        glTextureSubImage2D(chains->handle(Texture_Name::Render, 0), 0, 0, 0, image, image, GL_RGBA, GL_FLOAT, bg.data());

        glCreateBuffers(4, buffers);
        for (GLuint b : buffers) glNamedBufferData(b, 65536, nullptr, GL_DYNAMIC_DRAW);
        Simulation_Context& s = ctx->sim_ctx;
        s.ssbo_distance_fields = buffers[0];
        s.ssbo_distance_fields_collider = buffers[1];
        s.ssbo_particles = buffers[2];
        s.ssbo_forces = buffers[3];
        s.render_size = {image, image};
        s.num_voxels = {grid, grid, grid};
        s.lighting_quality_multiplier = 1;
        s.upscaling = Upscaler_Setting::None;

        // Orthographic, looking down -z from 20 voxels above the centre:
        // pixel (x, y) looks along the column (x + 8.5, y + 8.5), so one
        // pixel is one voxel and a coarse pixel of the accelerator four.
        auto& r = s.uniforms_raymarch;
        r.cam_f = {0, 0, -1};
        r.cam_r = {1, 0, 0};
        r.cam_u = {0, 1, 0};
        r.cam_pos = {0, 0, 20};
        r.use_orthographic = true;
        r.orthographic_width = image / 2.0f;
        r.scaling = 1.0f;
        r.show_shapes = true;
        r.raymarch_dithering = false;
        r.checkerboard_rendering = false;

        Distance_Op sphere{};
        sphere.rot = sphere.previous_rot = {0, 0, 0, 1};
        sphere.pos = sphere.previous_pos = {16, 16, 16};
        sphere.scale = sphere.previous_scale = 1.0f;
        sphere.type = 0;
        sphere.params[0] = radius;
        s.uniforms_distance_ops_colliders = {sphere};
        s.uniforms_distance_ops_colliders_max_depth = 1;
        s.collision_uniforms.colliderCount = 1;
        auto& c = s.collision_uniforms.collider[0];
        c.start_shapes = 0;
        c.num_shapes = 1;
        c.flags = flag_word(Advect_Collider_Flags::SHOW_COLLIDER);
        c.collider_albedo = {0.3f, 0.6f, 0.9f};
        c.collider_emissive = {0.5f, 0.5f, 0.5f};
    }
    void TearDown() override {
        glDeleteBuffers(4, buffers);
        chains.reset();
        Simulator_Test::TearDown();
    }
    std::vector<float> read(Texture_Name name, int64_t offset, int32_t w, int32_t h) {
        glMemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT);
        std::vector<float> px(static_cast<size_t>(4 * w * h));
        glGetTextureImage(chains->handle(name, offset), 0, GL_RGBA, GL_FLOAT, static_cast<GLsizei>(px.size() * sizeof(float)),
                          px.data());
        return px;
    }
    void run(int level, bool neutral = false) {
        do_preraymarch_sdf(*ctx);
        const auto program = shape_display_program(ctx->sim_ctx, level);
        ASSERT_TRUE(program.has_value());
        Raymarch_SDF_Options o;
        o.neutral_shapes = neutral;
        do_raymarch_sdf(*ctx, *program, Texture_Name::Render, 0, 1, o);
    }
};

// Camera distance to the first point of the ray through pixel (x, y) whose
// distance to the sphere falls below half a voxel (where the march stops);
// negative for a miss.
float expected_depth(int x, int y) {
    const float dx = x + 8.5f - 16.0f, dy = y + 8.5f - 16.0f;
    const float r = radius + 0.5f;
    const float h2 = r * r - dx * dx - dy * dy;
    if (h2 < 0) return -1.0f;
    const float camera_z = 16.0f + 20.0f;
    return camera_z - (16.0f + std::sqrt(h2));
}

TEST_F(SdfDisplay, SphereHitsMatchARayTraceByLevel) {
    struct Case {
        const char* name;
        int level;
        bool neutral;
        std::array<float, 3> colour;
    };
    const Case cases[] = {{"albedo", 1, false, {0.3f, 0.6f, 0.9f}},
                          {"black", 2, false, {0, 0, 0}},
                          {"neutral albedo", 1, true, {1, 1, 1}}};
    const std::array<std::array<int, 2>, 6> pixels{{{7, 7}, {11, 7}, {7, 2}, {13, 9}, {15, 7}, {0, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto saved = ctx->sim_ctx.collision_uniforms.collider[0];
        run(c.level, c.neutral);
        const auto px = read(Texture_Name::Render, 1, image, image);
        for (auto [x, y] : pixels) {
            SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
            const size_t i = 4 * static_cast<size_t>(x + image * y);
            const float want = expected_depth(x, y);
            if (want < 0) {
                EXPECT_FLOAT_EQ(px[i], background[0]);
                EXPECT_FLOAT_EQ(px[i + 2], background[2]);
                EXPECT_FLOAT_EQ(px[i + 3], 1e9f);
            } else {
                EXPECT_NEAR(px[i + 3], want, 0.15f);
                for (int k = 0; k < 3; ++k) EXPECT_NEAR(px[i + static_cast<size_t>(k)], c.colour[static_cast<size_t>(k)], 1e-5);
            }
        }
        // The caller's records are as they were.
        EXPECT_EQ(ctx->sim_ctx.collision_uniforms.collider[0].collider_albedo, saved.collider_albedo);
        EXPECT_EQ(ctx->sim_ctx.collision_uniforms.collider[0].collider_emissive, saved.collider_emissive);
    }
    // The accelerator follows the render size: a quarter, at least 4 x 4.
    EXPECT_EQ(ctx->textures[static_cast<size_t>(Texture_Name::Render_Accelerator)].size[0], image / 4);
    const auto acc = read(Texture_Name::Render_Accelerator, 1, image / 4, image / 4);
    EXPECT_LT(acc[4 * (2 + 4 * 2)], 1e8f);
    EXPECT_FLOAT_EQ(acc[0], 1e9f);
}

// Nothing shown (a hidden collider, shapes switched off, an emitter shown
// only in the flags of a hidden display): every written pixel keeps the
// background colour with the "nothing here" depth, opaque geometry nearer
// than that replaces it when mixed in, and with checkerboard rendering every
// column is written too, so no shape of an earlier frame stays in the image.
TEST_F(SdfDisplay, HiddenShapesKeepTheBackground) {
    struct Case {
        const char* name;
        uint32_t collider_flags;
        bool show_shapes, mix_geometry, checkerboard;
    };
    const uint32_t shadow_only = flag_word(Advect_Collider_Flags::SHADOW_CASTER);
    const uint32_t shown = flag_word(Advect_Collider_Flags::SHOW_COLLIDER);
    const Case cases[] = {
        {"hidden collider", shadow_only, true, false, false},
        {"shapes off", shown, false, false, false},
        {"geometry mixed", 0, true, true, false},
        {"checkerboard", 0, true, true, true},
    };
    // Opaque geometry at depth 7 in the left half; nothing (alpha 0) elsewhere.
    const std::array<float, 4> opaque{0.9f, 0.8f, 0.7f, 7.0f};
    std::vector<float> geometry(static_cast<size_t>(4 * image * image), 0.0f);
    for (int y = 0; y < image; ++y)
        for (int x = 0; x < image / 2; ++x)
            std::copy(opaque.begin(), opaque.end(), geometry.begin() + 4 * (x + image * y));
    glTextureSubImage2D(chains->handle(Texture_Name::Render_Opaque, 0), 0, 0, 0, image, image, GL_RGBA, GL_FLOAT,
                        geometry.data());
    const std::vector<float> untouched(static_cast<size_t>(4 * image * image), -3.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Simulation_Context& s = ctx->sim_ctx;
        s.collision_uniforms.collider[0].flags = c.collider_flags;
        s.uniforms_raymarch.show_shapes = c.show_shapes;
        s.uniforms_raymarch.checkerboard_rendering = c.checkerboard;
        s.uniforms_raymarch.frame_oddness = 1;
        EXPECT_FALSE(shapes_displayed(s));
        glTextureSubImage2D(chains->handle(Texture_Name::Render, 1), 0, 0, 0, image, image, GL_RGBA, GL_FLOAT,
                            untouched.data());
        do_preraymarch_sdf(*ctx);
        Raymarch_SDF_Options o;
        o.mix_geometry = c.mix_geometry;
        o.checkerboard = c.checkerboard;
        do_raymarch_sdf(*ctx, *shape_display_program(s, 0), Texture_Name::Render, 0, 1, o);
        const auto px = read(Texture_Name::Render, 1, image, image);
        for (int y = 0; y < image; ++y)
            for (int x = 0; x < image; ++x) {
                SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
                const float* p = &px[4 * static_cast<size_t>(x + image * y)];
                std::array<float, 4> want{background[0], background[1], background[2], 1e9f};
                if (c.mix_geometry && x < image / 2) want = opaque;
                for (size_t k = 0; k < 4; ++k) ASSERT_FLOAT_EQ(p[k], want[k]) << k;
            }
    }
}

// What counts as a shown shape: a collider or an emitter with its display
// flag while shapes are shown, or any force.
TEST(SdfDisplayRules, ShapesDisplayed) {
    Simulation_Context sim{};
    sim.uniforms_raymarch.show_shapes = true;
    EXPECT_FALSE(shapes_displayed(sim));
    sim.collision_uniforms.colliderCount = 1;
    sim.collision_uniforms.collider[0].flags =
        flag_word(Advect_Collider_Flags::SHADOW_CASTER, Advect_Collider_Flags::COLLIDER_EMIT_LIGHT);
    EXPECT_FALSE(shapes_displayed(sim));
    // A shown collider past the count is not there.
    sim.collision_uniforms.collider[1].flags = flag_word(Advect_Collider_Flags::SHOW_COLLIDER);
    EXPECT_FALSE(shapes_displayed(sim));
    sim.collision_uniforms.colliderCount = 2;
    EXPECT_TRUE(shapes_displayed(sim));
    sim.uniforms_raymarch.show_shapes = false;
    EXPECT_FALSE(shapes_displayed(sim));
    sim.uniforms_raymarch.show_shapes = true;
    sim.collision_uniforms.colliderCount = 0;
    sim.advection_uniforms_limited.emitterCount = 1;
    sim.advection_uniforms_limited.emitter[0].flags = flag_word(Advect_Emitter_Flags::SHADOW_CASTER);
    EXPECT_FALSE(shapes_displayed(sim));
    sim.advection_uniforms_limited.emitter[0].flags = flag_word(Advect_Emitter_Flags::SHOW_EMITTER);
    EXPECT_TRUE(shapes_displayed(sim));
    sim.advection_uniforms_limited.emitterCount = 0;
    sim.uniforms_forces.resize(1);
    EXPECT_TRUE(shapes_displayed(sim));
}

TEST(SdfDisplayRules, TiersAndAcceleratorSize) {
    Simulation_Context sim{};
    sim.uniforms_distance_ops_max_depth = 4;
    sim.uniforms_distance_ops_colliders_max_depth = 1;
    EXPECT_EQ(shape_display_pre_program(sim), Program_Type::Raytrace_Pre_Raymarch_SDF_4);
    EXPECT_EQ(shape_display_program(sim, 3), Program_Type::Raytrace_Raymarch_SDF_L3_4);
    sim.uniforms_distance_ops_colliders_max_depth = 21;
    EXPECT_EQ(shape_display_program(sim, 0), Program_Type::Raytrace_Raymarch_SDF_L0_16);
    sim.uniforms_distance_ops_colliders_max_depth = 22;
    EXPECT_FALSE(shape_display_program(sim, 0).has_value());
    EXPECT_FALSE(shape_display_pre_program(sim).has_value());
    EXPECT_EQ(shape_accelerator_size({10, 100}), (std::array<int32_t, 2>{4, 25}));
}

}  // namespace shape_display_gpu_test
}  // namespace
}  // namespace pyrelith_simulator
