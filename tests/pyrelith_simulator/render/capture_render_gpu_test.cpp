// Capture renders on llvmpipe: a 32³ scene set up from a node graph, its
// volume written directly, captured at 600 x 300 into the flipbook chain.
// The passes are checked by what they leave in the images: full coverage
// across the dispatch tiles, flames left out of the smoke layer, the raw hdr
// path, inverted alpha, the borrowed uniforms put back, the early returns,
// and the six-point maps (untouched offsets, same result at every lighting
// quality multiplier).

#include "render_gpu_fixture.hpp"

#include "pyrelith_simulator/frame/simulation_driver.hpp"
#include "pyrelith_simulator/gpu/settings_hash.hpp"
#include "pyrelith_simulator/gpu/texture.hpp"
#include "pyrelith_simulator/particles/particles_render.hpp"
#include "pyrelith_simulator/render/bloom.hpp"
#include "pyrelith_simulator/render/capture_render.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <string_view>
#include <vector>

namespace pyrelith_simulator {
namespace {
namespace capture_render_gpu_test {

constexpr int width = 600, height = 300;
constexpr int grid = 32;
using Image = std::vector<float>;  // RGBA texels, row 0 at the bottom
using T = Texture_Name;
using C = Capture_Type;
using pyr_test::source_is_real;

uint64_t hash_of(const auto& record) {
    uint64_t h = 0xcbf29ce484222325ull;
    fold_settings(h, record);
    return h;
}

class Capture_Gpu : public setup_test::Camera_Scene_Fixture {
protected:
    void SetUp() override {
        Camera_Scene_Fixture::SetUp();
        if (HasFatalFailure()) return;
        use_default_camera(width, height);
        centred_grid_scene(grid, 0.25);
        first_frame();
        if (HasFatalFailure()) return;
        Simulation_Context& sim = ctx->sim_ctx;
        ASSERT_EQ(sim.render_size, (i64x2{width, height}));
        texture_change_size(*ctx, T::Render_Flipbook, width, height, 0);
        resize_SOIT_textures(*ctx, width, height);
        sim.capture_data.shapes_rendering = Shape_Rendering_Mode::Regular_lit;
        sim.lighting_quality_multiplier = 1;
        glFinish();
    }
    Texture_Swap_Chain& chain(T name) { return ctx->textures[static_cast<size_t>(name)]; }

    // Every voxel of the simulation's rendered field (both textures of the
    // chain) from f(x, y, z) = (smoke, temperature, fuel, flames).
    void fill_volume(const std::function<std::array<float, 4>(int, int, int)>& f) {
        Texture_Swap_Chain& c = chain(T::Advection);
        ASSERT_EQ(c.size, (std::array<int32_t, 3>{grid, grid, grid}));
        std::vector<float> texels(static_cast<size_t>(grid) * grid * grid * 4);
        for (int z = 0; z < grid; ++z)
            for (int y = 0; y < grid; ++y)
                for (int x = 0; x < grid; ++x) {
                    const auto v = f(x, y, z);
                    std::copy(v.begin(), v.end(), texels.begin() + ((static_cast<size_t>(z) * grid + y) * grid + x) * 4);
                }
        for (int64_t offset = 0; offset < 2; ++offset)
            glTextureSubImage3D(static_cast<GLuint>(chain_handle_at(c, offset)), 0, 0, 0, 0, grid, grid, grid, GL_RGBA,
                                GL_FLOAT, texels.data());
    }
    // A ball of radius 8 voxels at the centre.
    void fill_ball(std::array<float, 4> inside) {
        fill_volume([inside](int x, int y, int z) {
            const float dx = x + 0.5f - grid / 2.0f, dy = y + 0.5f - grid / 2.0f, dz = z + 0.5f - grid / 2.0f;
            return dx * dx + dy * dy + dz * dz < 64.0f ? inside : std::array<float, 4>{0, 0, 0, 0};
        });
    }
    // The camera on the -y side of the box, looking at its centre.
    void look_at_centre(float distance = 60.0f) {
        Uniforms_Raymarch& u = ctx->sim_ctx.uniforms_raymarch;
        u.use_orthographic = false;
        u.cam_pos = {0, -distance, 0};
        u.cam_f = {0, 1, 0};
        u.cam_r = {0.5f, 0, 0};
        u.cam_u = {0, 0, 0.25f};
    }

    void fill(T name, int64_t offset, std::array<float, 4> value) {
        glClearTexImage(static_cast<GLuint>(chain_handle_at(chain(name), offset)), 0, GL_RGBA, GL_FLOAT, value.data());
    }
    Image read(T name, int64_t offset) {
        glFinish();
        const Texture_Swap_Chain& c = chain(name);
        Image out(static_cast<size_t>(c.size[0]) * c.size[1] * 4, -1.0f);
        glGetTextureImage(static_cast<GLuint>(chain_handle_at(c, offset)), 0, GL_RGBA, GL_FLOAT,
                          static_cast<GLsizei>(out.size() * sizeof(float)), out.data());
        return out;
    }
    static const float* at(const Image& image, int x, int y) { return &image[(static_cast<size_t>(y) * width + x) * 4]; }

    Render_Status capture(C type, bool hdr = false, Blend_Mode blend = Blend_Mode::Premultiplied_Alpha) {
        const Render_Status s = render_image(*ctx, T::Render_Flipbook, type, blend, hdr, 0, {0, 0, 0},
                                             {float(width), float(height)}, {0.5f, 0.5f}, {width, height});
        glFinish();
        return s;
    }
    Render_Status sixpoint(bool normal_map, bool bbf) {
        const Render_Status s = render_sixpoint_image(*ctx, T::Render_Flipbook_Lightdir, {width, height}, normal_map,
                                                      bbf, {float(width), float(height)}, {0.5f, 0.5f});
        glFinish();
        return s;
    }
};

// A camera inside a box full of smoke: every ray meets smoke at once, so
// every pixel of the 600 x 300 capture has opacity. The ray march runs in
// 256 x 256 tiles (3 x 2 here); a tile left out or cut short would leave the
// cleared zero behind.
TEST_F(Capture_Gpu, WholeImageFilledAcrossTiles) {
    fill_volume([](int, int, int) { return std::array<float, 4>{1.0f, 0, 0, 0}; });
    Uniforms_Raymarch& u = ctx->sim_ctx.uniforms_raymarch;
    look_at_centre();
    u.cam_pos = {0, 0, 0};
    ASSERT_EQ(capture(C::Render_All, true), Render_Status::Rendered);
    const Image image = read(T::Render_Flipbook, 0);
    ASSERT_EQ(image.size(), static_cast<size_t>(width) * height * 4);
    float lowest = 1.0f;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const float a = at(image, x, y)[3];
            ASSERT_TRUE(std::isfinite(a)) << x << "," << y;
            lowest = std::min(lowest, a);
            ASSERT_GT(a, 0.05f) << "unwritten pixel at " << x << "," << y;
        }
    // No seam along the tile borders: the columns and rows either side agree.
    for (int y = 0; y < height; y += 7)
        for (int x : {255, 511}) EXPECT_NEAR(at(image, x, y)[3], at(image, x + 1, y)[3], 0.02f) << x << "," << y;
    for (int x = 0; x < width; x += 7) EXPECT_NEAR(at(image, x, 255)[3], at(image, x, 256)[3], 0.02f) << x;
}

// Flames alone (no smoke) burn brightly in the beauty layer and are gone
// from the smoke layer; the flames' share of scattering comes back after.
TEST_F(Capture_Gpu, SmokeLayerShowsNoFlames) {
    fill_ball({0.0f, 3000.0f, 0.0f, 1.0f});  // hot flames, no smoke
    look_at_centre();
    Simulation_Context& sim = ctx->sim_ctx;
    sim.flames_contribution_to_scattering = 0.6f;
    const float flames_level = sim.uniforms_raymarch.element_flames_level;
    ASSERT_GT(flames_level, 0.0f);

    auto brightest = [&] {
        const Image image = read(T::Render_Flipbook, 0);
        float m = 0;
        for (size_t i = 0; i < image.size(); i += 4) m = std::max({m, image[i], image[i + 1], image[i + 2]});
        return m;
    };
    ASSERT_EQ(capture(C::Render_All, true), Render_Status::Rendered);
    const float beauty = brightest();
    ASSERT_EQ(capture(C::Smoke, true), Render_Status::Rendered);
    const float smoke = brightest();
    EXPECT_GT(beauty, 0.05f) << "the flames do not show in the beauty layer";
    EXPECT_LT(smoke, beauty * 0.01f);
    EXPECT_EQ(sim.flames_contribution_to_scattering, 0.6f);
    EXPECT_EQ(sim.uniforms_raymarch.element_flames_level, flames_level);
}

// In hdr the beauty layer is the ray march itself (offset 1) with its alpha
// made positive: no bloom (its levels keep a marker), no tone mapping.
TEST_F(Capture_Gpu, HdrSkipsBloomAndPostprocess) {
    fill_ball({1.0f, 3000.0f, 0, 1.0f});
    look_at_centre();
    ctx->sim_ctx.uniforms_postprocess.bloom_intensity = 0.8f;
    const std::array<float, 4> marker{0.125f, 0.25f, 0.5f, 1.0f};
    resize_bloom_textures(*ctx);
    fill(T::Render_Bloom0, 0, marker);

    ASSERT_EQ(capture(C::Render_All, true), Render_Status::Rendered);
    const Image result = read(T::Render_Flipbook, 0), raw = read(T::Render_Flipbook, 1);
    int covered = 0;
    for (size_t i = 0; i < result.size(); i += 4) {
        for (int c = 0; c < 3; ++c) ASSERT_EQ(result[i + c], raw[i + c]) << i / 4;
        ASSERT_EQ(result[i + 3], std::fabs(raw[i + 3])) << i / 4;
        covered += raw[i + 3] > 0.5f;
    }
    EXPECT_GT(covered, 200) << "the ball is not in the picture";
    const Image bloom = read(T::Render_Bloom0, 0);
    EXPECT_EQ(bloom[0], marker[0]);
    EXPECT_EQ(bloom[2], marker[2]);

    // The same capture without hdr is post-processed.
    ASSERT_EQ(capture(C::Render_All, false), Render_Status::Rendered);
    const Image processed = read(T::Render_Flipbook, 0);
    double difference = 0;
    for (size_t i = 0; i < processed.size(); ++i) difference += std::fabs(processed[i] - result[i]);
    EXPECT_GT(difference, 1.0);
}

// Motion vectors are not post-processed: their borders are grown by five
// passes alternating between offsets 1 and 2, the last (the smoothing pass)
// into offset 2, and that image, not the one before it at offset 1, is what
// the capture leaves at offset 0 after the anti-aliasing pass.
TEST_F(Capture_Gpu, MotionVectorsKeepTheirGrownBorders) {
    if (!source_is_real("Rendering/cs_expand_borders2.glsl")) GTEST_SKIP() << "the border programs are not built yet";
    fill_ball({1.0f, 0, 0, 0});
    look_at_centre();
    const Texture_Swap_Chain& velocity = chain(T::Velocity);
    for (int64_t offset = 0; offset < 2; ++offset) {
        const std::array<float, 4> moving{4.0f, 0.0f, 2.0f, 0.0f};
        glClearTexImage(static_cast<GLuint>(chain_handle_at(velocity, offset)), 0, GL_RGBA, GL_FLOAT, moving.data());
    }
    ctx->sim_ctx.capture_data.outer_blur_radius = 2.0f;
    ctx->sim_ctx.capture_data.inner_blur_radius = 1.0f;
    ASSERT_EQ(capture(C::Motion_Vector), Render_Status::Rendered);
    const Image result = read(T::Render_Flipbook, 0), before = read(T::Render_Flipbook, 1),
                grown = read(T::Render_Flipbook, 2);
    double smoothed = 0, moved = 0;
    for (size_t i = 0; i < result.size(); i += 4) {
        for (int c = 0; c < 3; ++c) ASSERT_EQ(result[i + c], grown[i + c]) << i / 4;
        ASSERT_EQ(result[i + 3], std::fabs(grown[i + 3])) << i / 4;
        for (int c = 0; c < 2; ++c) {
            smoothed += std::fabs(before[i + c] - grown[i + c]);
            moved += std::fabs(grown[i + c] - 0.5f);
        }
    }
    EXPECT_GT(moved, 100.0) << "no motion in the picture";
    EXPECT_GT(smoothed, 1.0) << "the last pass changed nothing";
}

// The preview draws the sky behind the volume; a backplate switched on whose
// file is missing does not count, and the sky is drawn as without it. Layers
// other than the preview keep a transparent background.
TEST_F(Capture_Gpu, PreviewSkyAndMissingBackplate) {
    fill_ball({1.0f, 0, 0, 0});
    look_at_centre();
    Shading_Context& shading = ctx->shading_ctx;
    shading.has_skybox = true;
    shading.has_ground = false;
    shading.skybox_data.background_style = nodes::Background_Style::Uniform_Color;
    shading.skybox_data.background_color = {0.25f, 0.5f, 0.75f};
    shading.skybox_data.background_intensity = 1.0f;
    auto corner = [&] {
        const Image image = read(T::Render_Flipbook, 0);
        return std::array<float, 3>{at(image, 2, 2)[0], at(image, 2, 2)[1], at(image, 2, 2)[2]};
    };
    ASSERT_EQ(capture(C::Render_Viewport, true), Render_Status::Rendered);
    const auto sky = corner();
    EXPECT_GT(sky[2], sky[0]) << "no sky behind the preview";
    EXPECT_GT(sky[0], 0.0f);

    ctx->sim_ctx.backplate.active = true;
    ctx->sim_ctx.backplate.filename = "missing_plate.png";
    ASSERT_EQ(capture(C::Render_Viewport, true), Render_Status::Rendered);
    EXPECT_EQ(corner(), sky);

    ASSERT_EQ(capture(C::Render_All, true), Render_Status::Rendered);
    EXPECT_EQ(corner(), (std::array<float, 3>{0, 0, 0}));
}

// The alpha layer is grey: alpha, or 1 - alpha with the node's inversion.
TEST_F(Capture_Gpu, AlphaLayerInverts) {
    if (!source_is_real("Rendering/cs_alpha_only.glsl")) GTEST_SKIP() << "the alpha-only program is not built yet";
    fill_ball({1.0f, 0, 0, 0});
    look_at_centre();
    ASSERT_EQ(capture(C::Alpha), Render_Status::Rendered);
    const Image plain = read(T::Render_Flipbook, 0);
    ctx->sim_ctx.capture_data.invert_render_alpha = true;
    ASSERT_EQ(capture(C::Alpha), Render_Status::Rendered);
    const Image inverted = read(T::Render_Flipbook, 0);
    int ball = 0;
    for (size_t i = 0; i < plain.size(); i += 4) {
        for (int c = 0; c < 3; ++c) ASSERT_NEAR(inverted[i + c], 1.0f - plain[i + c], 2e-3f) << i / 4;
        ASSERT_EQ(plain[i + 3], 1.0f);
        ASSERT_NEAR(plain[i], plain[i + 1], 1e-6f);
        ball += plain[i] > 0.5f;
    }
    EXPECT_GT(ball, 200);
    // The shapes' alpha layer follows the shapes' switch, not this one.
    ASSERT_EQ(capture(C::Shapes_Alpha), Render_Status::Rendered);
    EXPECT_NEAR(read(T::Render_Flipbook, 0)[0], 0.0f, 1e-3f);
}

// Whatever a capture changes in the shared blocks is back afterwards: the
// ray-march block, the post-process block (bloom and checkerboard are
// switched off for captures), the flames' scattering share, and the
// lighting multiplier. Checked for a normal capture, one that stops early and
// a six-point map.
TEST_F(Capture_Gpu, SharedUniformsRestored) {
    fill_ball({1.0f, 2.0f, 0.5f, 0.5f});
    look_at_centre();
    Simulation_Context& sim = ctx->sim_ctx;
    sim.uniforms_raymarch.checkerboard_rendering = true;
    sim.uniforms_raymarch.show_bbox = true;
    sim.uniforms_raymarch.show_shapes = true;
    sim.uniforms_raymarch.raymarch_accelerator = true;
    sim.uniforms_postprocess.bloom_intensity = 0.7f;
    sim.uniforms_postprocess.checkerboard_rendering = true;
    sim.flames_contribution_to_scattering = 0.3f;
    sim.lighting_quality_multiplier = 2;
    const uint64_t raymarch = hash_of(sim.uniforms_raymarch), postprocess = hash_of(sim.uniforms_postprocess);

    auto unchanged = [&](const char* what) {
        SCOPED_TRACE(what);
        EXPECT_EQ(hash_of(sim.uniforms_raymarch), raymarch);
        EXPECT_EQ(hash_of(sim.uniforms_postprocess), postprocess);
        EXPECT_EQ(sim.uniforms_postprocess.bloom_intensity, 0.7f);
        EXPECT_TRUE(sim.uniforms_postprocess.checkerboard_rendering);
        EXPECT_TRUE(sim.uniforms_raymarch.show_bbox);
        EXPECT_EQ(sim.uniforms_raymarch.render_layer, Render_Layer::Render_Combined);
        EXPECT_EQ(sim.flames_contribution_to_scattering, 0.3f);
        EXPECT_EQ(sim.lighting_quality_multiplier, 2);
    };
    ASSERT_EQ(capture(C::Smoke), Render_Status::Rendered);
    unchanged("smoke");
    ASSERT_EQ(capture(C::Shapes_All), Render_Status::Rendered);
    unchanged("shapes");
    ASSERT_EQ(sixpoint(false, false), Render_Status::Rendered);
    unchanged("six-point");
    sim.uniforms_distance_ops_max_depth = 22;
    ASSERT_EQ(capture(C::Render_All), Render_Status::Shape_Stack_Too_Deep);
    unchanged("too deep");
}

// A stack no shape program can evaluate is reported, not drawn as a stale
// image; a non-finite camera draws nothing at all.
TEST_F(Capture_Gpu, EarlyReturns) {
    fill_ball({1.0f, 0, 0, 0});
    look_at_centre();
    Simulation_Context& sim = ctx->sim_ctx;
    sim.uniforms_distance_ops_colliders_max_depth = 25;
    EXPECT_EQ(capture(C::Render_All), Render_Status::Shape_Stack_Too_Deep);
    EXPECT_EQ(capture(C::Shapes_Alpha), Render_Status::Shape_Stack_Too_Deep);
    // Shapes hidden by the node and no particles: no shape pass, nothing missing.
    sim.capture_data.shapes_rendering = Shape_Rendering_Mode::Ignore;
    EXPECT_EQ(capture(C::Render_All, true), Render_Status::Rendered);
    sim.uniforms_distance_ops_colliders_max_depth = 0;

    const std::array<float, 4> marker{0.5f, 0.25f, 0.125f, 0.75f};
    for (int64_t offset = 0; offset < 3; ++offset) fill(T::Render_Flipbook, offset, marker);
    sim.uniforms_raymarch.cam_pos[1] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(capture(C::Render_All), Render_Status::Camera_Not_Finite);
    for (int64_t offset = 0; offset < 3; ++offset) {
        const Image image = read(T::Render_Flipbook, offset);
        for (size_t i = 0; i < image.size(); i += 4)
            ASSERT_EQ((std::array<float, 4>{image[i], image[i + 1], image[i + 2], image[i + 3]}), marker) << offset;
    }
}

// A TLR map draws the right, left and up images only, a BBF map the down,
// forward and back ones: the other three offsets keep what they held.
TEST_F(Capture_Gpu, SixPointMapsWriteOnlyTheirDirections) {
    fill_ball({1.0f, 0, 0, 0});
    look_at_centre();
    texture_change_size(*ctx, T::Render_Flipbook_Lightdir, width, height, 0);
    const std::array<float, 4> marker{0.5f, 0.25f, 0.125f, 0.75f};
    auto holds_marker = [&](int64_t offset) {
        const Image image = read(T::Render_Flipbook_Lightdir, offset);
        for (size_t i = 0; i < image.size(); i += 4)
            if (std::array<float, 4>{image[i], image[i + 1], image[i + 2], image[i + 3]} != marker) return false;
        return true;
    };
    for (bool bbf : {false, true}) {
        SCOPED_TRACE(bbf ? "BBF" : "TLR");
        for (int64_t offset = 1; offset < 7; ++offset) fill(T::Render_Flipbook_Lightdir, offset, marker);
        ASSERT_EQ(sixpoint(false, bbf), Render_Status::Rendered);
        for (int64_t offset = 1; offset < 7; ++offset) {
            const bool drawn = bbf ? offset >= 4 : offset <= 3;
            EXPECT_EQ(holds_marker(offset), !drawn) << "offset " << offset;
        }
    }
}

// The relight of a six-point map fills the lighting volume at full
// resolution; the ray march must read it so at any viewport lighting
// quality. A ball dense enough to shade itself then gives the same direction
// images at multipliers 1 and 2 (read at multiplier 2, the images would show
// the light of the empty corner of the box instead).
TEST_F(Capture_Gpu, SixPointMapIndependentOfLightingMultiplier) {
    if (!source_is_real("Rendering/cs_lighting_simple.glsl") || !source_is_real("Utils/cs_mip_reduction.glsl"))
        GTEST_SKIP() << "the lighting programs are not built yet";
    fill_ball({1.0f, 0, 0, 0});
    look_at_centre();
    texture_change_size(*ctx, T::Render_Flipbook_Lightdir, width, height, 0);
    Simulation_Context& sim = ctx->sim_ctx;
    sim.capture_data.six_points_global_att_pc = 100;
    sim.capture_data.six_points_density_boost = 1;
    ctx->shading_ctx.max_shadow_density = 5.0f;  // the ball shades itself

    std::array<Image, 3> reference;
    sim.lighting_quality_multiplier = 1;
    ASSERT_EQ(sixpoint(false, false), Render_Status::Rendered);
    for (int i = 0; i < 3; ++i) reference[static_cast<size_t>(i)] = read(T::Render_Flipbook_Lightdir, i + 1);

    sim.lighting_quality_multiplier = 2;
    ASSERT_EQ(sixpoint(false, false), Render_Status::Rendered);
    EXPECT_EQ(sim.lighting_quality_multiplier, 2);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Image image = read(T::Render_Flipbook_Lightdir, i + 1);
        const Image& ref = reference[static_cast<size_t>(i)];
        // Compared where the ball is (the background is the same either way).
        double lit = 0, difference = 0;
        int ball = 0;
        for (size_t k = 0; k < image.size(); k += 4) {
            if (ref[k + 3] < 0.5f) continue;
            ++ball;
            for (int c = 0; c < 3; ++c) {
                lit += ref[k + c];
                difference += std::fabs(image[k + c] - ref[k + c]);
            }
        }
        ASSERT_GT(ball, 1000) << "the ball is not in the picture";
        ASSERT_GT(lit, ball * 0.1) << "the ball is not lit";
        EXPECT_LT(difference, lit * 0.02);
    }
    // The right light brightens the right half of the ball, the left light the
    // left half: the directions follow the camera's right axis.
    auto halves = [&](const Image& image) {
        std::array<double, 2> sum{};
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (at(image, x, y)[3] >= 0.5f) sum[x < width / 2 ? 0 : 1] += at(image, x, y)[0];
        return sum;
    };
    const auto right = halves(reference[0]), left = halves(reference[1]);
    EXPECT_GT(right[1], 2 * right[0]);
    EXPECT_GT(left[0], 2 * left[1]);
}

}  // namespace capture_render_gpu_test
}  // namespace
}  // namespace pyrelith_simulator
