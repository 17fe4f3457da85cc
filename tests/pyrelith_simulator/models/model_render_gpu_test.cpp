// The imported-geometry render: colour and camera distance of a drawn
// triangle, the clear of the first call, models skipped without a shown
// mask, fragments below the ground.

#include "gpu_fixture.hpp"
#include "voxel_fixture.hpp"

#include "pyrelith_simulator/gpu/framebuffer.hpp"
#include "pyrelith_simulator/models/model_render.hpp"
#include "pyrelith_simulator/models/models_gpu.hpp"

#include <gtest/gtest.h>

namespace pyrelith_simulator {
namespace {
namespace model_render_gpu_test {

// Renders one hand-made triangle into a small target and reads the pixels back. The fixture builds
// the textures, framebuffer, camera and a model that points at its own vertex buffer, so no scene
// upload is involved. The test then varies the masks and the ground, fills the target with stale
// values before each draw, and checks the centre pixel and one corner.
constexpr int32_t image = 32;

struct ModelRender : pyr_test::Simulator_Test {
    std::unique_ptr<pyr_test::Volume_Chains> chains;
    GLuint vertices = 0;
    Model model;

    void SetUp() override {
        Simulator_Test::SetUp();
        chains = std::make_unique<pyr_test::Volume_Chains>(*ctx);
        using F = Internal_Texture_Format;
        // Channel 3 holds a distance near 40 that is checked to 1e-3. 16-bit floats are 0.03125
        // apart there, so this target needs 32-bit ones.
        chains->make(Texture_Name::Render_Opaque, F::RGBA32F, {image, image, 0}, 1);
        chains->make(Texture_Name::Shadow, F::RGBA16F, {8, 8, 8}, 1, true);
        chains->make(Texture_Name::Mip0, F::RGBA16F, {8, 8, 8}, 1, true);
        const uint32_t draw[] = {GL_COLOR_ATTACHMENT0};
        ctx->framebuffer = make_framebuffer(draw);
        ctx->depthbuffer = attach_depth_renderbuffer(ctx->framebuffer, image, image);

        // Grid 32 of 0.5 world units centred on the origin; the camera 20
        // world units above it looking down, orthographic over [-4, 4].
        Simulation_Context& sim = ctx->sim_ctx;
        sim.num_voxels = {32, 32, 32};
        sim.voxel_size = 0.5f;
        sim.zero_position_in_units = {8, 8, 8};
        sim.cam_pos = {0, 0, 40};  // voxels from the grid centre: (40 + 16) x 0.5 - 8 = 20 world units
        sim.lighting_quality_multiplier = 1;
        // x and y are scaled by 0.25, taking [-4, 4] to [-1, 1], and w stays 1. Depth is -0.05 z,
        // so the camera height of 20 lands on -1 and the triangle at z = 0 on 0.
        sim.pvm_mat = {0.25f, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, -0.05f, 0, 0, 0, 0, 1};
        sim.uniforms_raymarch.scattering_intensity_shapes = 0.0f;
        ctx->shading_ctx.has_ground = false;

        std::vector<pyr_test::Transformed_Vertex> v;
        // The corners land on pixel coordinates 8 and 24 of 32, which covers the centre and leaves
        // the image corners empty. The third vector is the mask, set in its second channel only;
        // the last is the colour with the normal's z of 1.
        for (auto p : {std::array<float, 3>{-2, -2, 0}, {2, -2, 0}, {0, 2, 0}})
            v.push_back({{p[0], p[1], p[2], 0}, {0, 0, 0, 0}, {0, 1, 0, 0}, {0.2f, 0.4f, 0.6f, 1}});
        glCreateBuffers(1, &vertices);
        glNamedBufferData(vertices, static_cast<GLsizeiptr>(v.size() * sizeof(v[0])), v.data(), GL_STATIC_DRAW);
        sim.ssbo_transformed_vertices = vertices;
        sim.ssbo_transformed_vertices_size = static_cast<int64_t>(v.size() * sizeof(v[0]));

        model.uploaded = true;
        model.meshes.resize(1);
        model.meshes[0].length = 3;
        model.default_rendered_mask = true;
        model.albedo = {0.5f, 0.5f, 0.5f};
        // The slot points at a fixture member, so the model must not be deleted through it.
        sim.models = {&model, nullptr, nullptr, nullptr};
    }
    // The handles are read through ctx, so the GL objects go before the base class tears down.
    void TearDown() override {
        glDeleteBuffers(1, &vertices);
        glDeleteRenderbuffers(1, &ctx->depthbuffer);
        glDeleteFramebuffers(1, &ctx->framebuffer);
        chains.reset();
        Simulator_Test::TearDown();
    }
    // Returns four floats per pixel, row by row, so pixel (x, y) starts at 4 * (x + image * y).
    // The barrier makes earlier shader image writes visible to the read.
    std::vector<float> target() {
        glMemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT);
        std::vector<float> px(4 * image * image);
        glGetTextureImage(chains->handle(Texture_Name::Render_Opaque), 0, GL_RGBA, GL_FLOAT,
                          static_cast<GLsizei>(px.size() * sizeof(float)), px.data());
        return px;
    }
};

TEST_F(ModelRender, DrawsColourAndCameraDistanceOrNothing) {
    struct Case {
        const char* name;
        bool default_mask;
        std::array<bool, 4> masks;
        bool ground;
        bool drawn;
    };
    // In the third case the model shows mask 0, but the vertices are set only in mask 1, so
    // nothing appears.
    const Case cases[] = {
        {"shown by default", true, {false, false, false, false}, false, true},
        {"shown by its second mask", false, {false, true, false, false}, false, true},
        {"every mask off", false, {true, false, false, false}, false, false},
        {"below the ground", true, {false, false, false, false}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.default_rendered_mask = c.default_mask;
        model.rendered_masks = c.masks;
        // The last case differs from the first only in this flag; the ground distance is the same
        // for all.
        ctx->shading_ctx.has_ground = c.ground;
        ctx->shading_ctx.ground_data.ground_distance = -9.0f;  // the ground 1 world unit above the model
        // Stale content: the first call of the frame clears it.
        std::vector<float> stale(4 * image * image, 7.0f);
        glTextureSubImage2D(chains->handle(Texture_Name::Render_Opaque), 0, 0, 0, image, image, GL_RGBA, GL_FLOAT,
                            stale.data());
        // Reset for each case, so every draw counts as the first of its frame and must clear even
        // when it draws nothing.
        bool cleared = false;
        do_render_geometry(*ctx, {}, &cleared);
        EXPECT_TRUE(cleared);
        const auto px = target();
        // A pixel spans 8 / 32 = 0.25 world units, so the middle of pixel (16, 16) lies 0.125 off
        // the axis in x and y.
        const size_t centre = 4 * (16 + image * 16);
        if (c.drawn) {
            // Vertex colour plus the up-facing term, times the albedo.
            EXPECT_NEAR(px[centre + 0], 0.6f, 1e-4);
            // For green this is (0.4 + 1) x 0.5 = 0.7; red and blue follow the same sum.
            EXPECT_NEAR(px[centre + 1], 0.7f, 1e-4);
            EXPECT_NEAR(px[centre + 2], 0.8f, 1e-4);
            // 20 world units from the camera at 0.5 units per voxel.
            const float x = 0.125f, want = std::sqrt(2 * x * x + 400.0f) / 0.5f;
            // The value is about 40.0016. The tolerance is tight enough to reject a plain depth of
            // 40, which ignores the sideways offset.
            EXPECT_NEAR(px[centre + 3], want, 1e-3);
        } else {
            for (int k = 0; k < 4; ++k) EXPECT_EQ(px[centre + k], 0.0f);
        }
        // Pixel 0 lies outside the triangle in every case, so a 7 left here means the clear did
        // not happen.
        for (int k = 0; k < 4; ++k) EXPECT_EQ(px[static_cast<size_t>(k)], 0.0f) << "corner pixel";
    }
}

}  // namespace model_render_gpu_test
}  // namespace
}  // namespace pyrelith_simulator
