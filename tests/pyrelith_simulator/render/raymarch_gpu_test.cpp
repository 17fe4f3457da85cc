// The volume ray-march on the GPU: an empty volume leaves the background
// untouched, a uniform slab integrates to the analytic opacity, non-finite
// input never reaches the image, every variant builds, and the colour model
// against a CPU reference through a small test kernel.

#include "gpu_fixture.hpp"
#include "support/xvfb.hpp"

#include "pyrelith_simulator/render/raymarch.hpp"

#include "quorvax_profiler/profiler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace pyrelith_simulator {
namespace {
namespace raymarch_gpu_test {

using T = Texture_Name;
using F = Internal_Texture_Format;
using A = Texture_Addressing_Mode;

// What a 16-bit float texture keeps of v.
float as_half(float v) {
    GLuint tex = 0;
    glCreateTextures(GL_TEXTURE_2D, 1, &tex);
    glTextureStorage2D(tex, 1, GL_R16F, 1, 1);
    glTextureSubImage2D(tex, 0, 0, 0, 1, 1, GL_RED, GL_FLOAT, &v);
    float out = 0.0f;
    glGetTextureImage(tex, 0, GL_RED, GL_FLOAT, sizeof out, &out);
    glDeleteTextures(1, &tex);
    return out;
}

struct Raymarch_Gpu : pyr_test::Simulator_Test {
    int n = 16;        // volume size
    int w = 64, h = 64;  // image size
    std::vector<T> made;

    void make(T name, F f, int x, int y, int z, bool linear, A a, int count, bool array = false) {
        ctx->textures[static_cast<size_t>(name)] =
            make_texture_chain(name, f, x, y, z, linear, a, array, static_cast<Swap_Chain_Size>(count));
        made.push_back(name);
    }

    void SetUp() override {
        Simulator_Test::SetUp();
        make(T::Advection, F::RGBA16F, n, n, n, true, A::Border, 2);
        make(T::Shadow, F::RGBA16F, n, n, n, true, A::Clamp, 1);
        make(T::Velocity, F::RGBA16F, n, n, n, true, A::Clamp, 2);
        make(T::Mip0, F::RGBA16F, n, n, n, true, A::Border, 2);
        make(T::Mip1, F::RGBA16F, n, n, n, true, A::Border, 2);
        make(T::Mip0_Adv, F::R8, n, n, n, true, A::Border, 2);
        make(T::Render_Accelerator, F::RG32F, w / 4, h / 4, 0, false, A::Clamp, 2);
        make(T::Gradient_Array_Texture, F::RGBA32F, 256, 64, 0, true, A::Clamp, 1, true);
        make(T::Render, F::RGBA32F, w, h, 0, false, A::Clamp, 2);
        make(T::Render_Particles_Occl, F::RGBA16F, w, h, 0, false, A::Clamp, 4);
        fill_volume(T::Shadow, {1, 1, 1, 0});

        Simulation_Context& s = ctx->sim_ctx;
        s.render_size = {w, h};
        s.upscaling = Upscaler_Setting::None;
        s.simulation_mode = Simulation_Mode::Combustion;
        s.lighting_quality_multiplier = 1;
        s.particles_data.main_rendering_mode = Main_Rendering_Mode::Volumetric;
        Uniforms_Raymarch& u = s.uniforms_raymarch;
        u.render_layer = Render_Layer::Render_Combined;
        u.scaling = 1.0f;
        u.raymarch_step_len = 0.5f;
        u.element_smoke_level = 1.0f;
        u.color_dense_smoke = {1, 1, 1, 1};
        // An orthographic camera looking down -z: every ray crosses the box
        // along one axis, parallel to the others.
        u.use_orthographic = true;
        u.orthographic_width = 10.0f;
        u.cam_pos = {0, 0, 50};
        u.cam_f = {0, 0, -1};
        u.cam_r = {1, 0, 0};
        u.cam_u = {0, 1, 0};
    }

    void TearDown() override {
        for (T t : made) delete_texture_chain(&ctx->textures[static_cast<size_t>(t)]);
        Simulator_Test::TearDown();
    }

    GLuint handle(T name, int64_t offset = 0) {
        return static_cast<GLuint>(chain_handle_at(ctx->textures[static_cast<size_t>(name)], offset));
    }

    void fill_volume(T name, std::array<float, 4> v, int64_t offset = 0) {
        std::vector<std::array<float, 4>> data(static_cast<size_t>(n * n * n), v);
        glTextureSubImage3D(handle(name, offset), 0, 0, 0, 0, n, n, n, GL_RGBA, GL_FLOAT, data.data());
    }

    // The background (the image the ray-march reads, Render offset 1): a
    // ramp that differs per pixel, alpha far beyond any shape distance.
    std::vector<float> put_background() {
        std::vector<float> bg(static_cast<size_t>(w * h * 4));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                float* p = &bg[static_cast<size_t>((y * w + x) * 4)];
                p[0] = static_cast<float>(x) / w;
                p[1] = static_cast<float>(y) / h;
                p[2] = 0.25f;
                p[3] = 1e9f;
            }
        glTextureSubImage2D(handle(T::Render, 1), 0, 0, 0, w, h, GL_RGBA, GL_FLOAT, bg.data());
        return bg;
    }

    void raymarch(Program_Type program, float composite_background = 1.0f, bool lowres = false) {
        Texture_Swap_Chain* out = &ctx->textures[static_cast<size_t>(T::Render)];
        glClearTexImage(handle(T::Render, 0), 0, GL_RGBA, GL_FLOAT, nullptr);
        do_raymarch_volume(*ctx, program, out, 1, 0, 0, {static_cast<float>(w), static_cast<float>(h)}, {0.5f, 0.5f},
                           0.0f, composite_background, 0.0f, {0, 0, 0, 0}, 1.0f, 1.0f, false, 1.0f, 0.0f, false, true,
                           lowres, false);
    }

    // A plume-like volume (a blob of smoke and heat with flames in its lower
    // part, lit by a light volume that varies across it, and empty space
    // around it that the empty-space mask marks), seen from an oblique
    // perspective camera, with the colour model's values set.
    void put_plume() {
        const auto blob = [](float x, float y, float z, float cx, float cy, float cz, float r) {
            const float d = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy) + (z - cz) * (z - cz));
            const float t = std::max(0.0f, 1.0f - d / r);
            return t * t;
        };
        std::vector<std::array<float, 4>> voxels(static_cast<size_t>(n * n * n)), light(voxels.size()),
            mip0(voxels.size());
        std::vector<uint8_t> mask(voxels.size());
        for (int z = 0; z < n; ++z)
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x) {
                    const size_t i = static_cast<size_t>((z * n + y) * n + x);
                    const float fx = x + 0.5f, fy = y + 0.5f, fz = z + 0.5f;
                    const float smoke = 1.6f * blob(fx, fy, fz, 8.0f, 7.5f, 8.5f, 6.5f);
                    const float flames = 0.9f * blob(fx, fy, fz, 8.5f, 8.0f, 5.0f, 3.5f);
                    voxels[i] = {smoke, 0.1f + 0.3f * smoke + 0.6f * flames, 0.0f, flames};
                    light[i] = {0.1f + 0.3f * fz / n, 0.2f + 0.2f * fx / n, 0.35f - 0.2f * fy / n, 0.4f * smoke};
                    mip0[i] = {smoke, 0.05f * smoke, 0.03f * flames, 0.02f};
                    // The mask as the accelerator's fill writes it: set wherever
                    // something is within two voxels.
                    mask[i] = 1.6f * blob(fx, fy, fz, 8.0f, 7.5f, 8.5f, 8.5f) > 0.0f ? 255 : 0;
                }
        glTextureSubImage3D(handle(T::Advection, 1), 0, 0, 0, 0, n, n, n, GL_RGBA, GL_FLOAT, voxels.data());
        glTextureSubImage3D(handle(T::Shadow), 0, 0, 0, 0, n, n, n, GL_RGBA, GL_FLOAT, light.data());
        glTextureSubImage3D(handle(T::Mip0), 0, 0, 0, 0, n, n, n, GL_RGBA, GL_FLOAT, mip0.data());
        glTextureSubImage3D(handle(T::Mip0_Adv), 0, 0, 0, 0, n, n, n, GL_RED, GL_UNSIGNED_BYTE, mask.data());

        Uniforms_Raymarch& u = ctx->sim_ctx.uniforms_raymarch;
        u.use_orthographic = false;
        const std::array<float, 3> pos{12.0f, -17.0f, 8.0f};
        const float len = std::sqrt(pos[0] * pos[0] + pos[1] * pos[1] + pos[2] * pos[2]);
        const std::array<float, 3> f{-pos[0] / len, -pos[1] / len, -pos[2] / len};
        std::array<float, 3> r{f[1], -f[0], 0.0f};  // f x up
        const float rl = std::sqrt(r[0] * r[0] + r[1] * r[1]);
        r = {0.45f * r[0] / rl, 0.45f * r[1] / rl, 0.0f};
        const std::array<float, 3> up{(r[1] * f[2] - r[2] * f[1]) , (r[2] * f[0] - r[0] * f[2]), (r[0] * f[1] - r[1] * f[0])};
        u.cam_pos = pos;
        u.cam_f = f;
        u.cam_r = r;
        u.cam_u = up;
        u.flames_coloring_source = 0;
        u.flames_masking_by_density = 1.0f;
        u.flames_masking_by_flames = 1.0f;
        u.element_flames_level = 1.0f;
        u.flames_alpha = 0.3f;
        u.flames_remap_scale = 1.0f;
        u.flames_remap_ramp = 1.0f;
        u.blackbody_scale = 0.3f;
        u.scattering_intensity = 1.0f;
        u.translucency_min = 10000.0f;
        u.translucency_scale = 1.0f;
        u.color_thin_smoke = {0.8f, 0.8f, 0.9f, 1.0f};
        u.raymarch_sharpening_intensityS = 0.5f;
        u.raymarch_sharpening_intensityT = 0.5f;
        u.raymarch_sharpening_intensityF = 0.5f;
        u.ao_intensity_em = {0.5f, 0.5f, 0.5f};
        u.ao_intensity_dl = {0.5f, 0.5f, 0.5f};
        u.ao_max_attenuation_em = 0.5f;
        u.ao_max_attenuation_dl = 0.5f;
        u.ao_radius = 1.0f;
        ctx->sim_ctx.steps = 7;
    }

    std::vector<float> image() {
        std::vector<float> out(static_cast<size_t>(w * h * 4), -1.0f);
        glGetTextureImage(handle(T::Render, 0), 0, GL_RGBA, GL_FLOAT, static_cast<GLsizei>(out.size() * 4),
                          out.data());
        return out;
    }
};

// Every variant builds on the device.
TEST_F(Raymarch_Gpu, AllVariantsBuild) {
    for (Program_Type p : {Program_Type::Raytrace_Raymarch_Combustion, Program_Type::Raytrace_Raymarch_Colored_Smoke,
                           Program_Type::Raytrace_Raymarch_Combustion_SOIT,
                           Program_Type::Raytrace_Raymarch_Colored_Smoke_SOIT,
                           Program_Type::Raytrace_Raymarch_LW_Combustion,
                           Program_Type::Raytrace_Raymarch_LW_Colored_Smoke,
                           Program_Type::Raytrace_Raymarch_LW_Combustion_SOIT,
                           Program_Type::Raytrace_Raymarch_LW_Colored_Smoke_SOIT,
                           Program_Type::Raytrace_Raymarch_Unlit_LW_Combustion,
                           Program_Type::Raytrace_Raymarch_Unlit_LW_Colored_Smoke}) {
        const Program_Type only[] = {p};
        EXPECT_TRUE(compile_programs(*ctx, false, only)) << static_cast<int>(p);
    }
}

// Nothing in the volume: every pixel, inside the box or not, is exactly the
// background, for the lit, full and unlit programs.
TEST_F(Raymarch_Gpu, EmptyVolumeIsExactlyTheBackground) {
    const std::vector<float> bg = put_background();
    fill_volume(T::Advection, {0, 0, 0, 0}, 1);
    ctx->sim_ctx.uniforms_raymarch.use_orthographic = false;
    ctx->sim_ctx.uniforms_raymarch.cam_r = {0.6f, 0, 0};
    ctx->sim_ctx.uniforms_raymarch.cam_u = {0, 0.6f, 0};
    for (Program_Type p : {Program_Type::Raytrace_Raymarch_LW_Combustion, Program_Type::Raytrace_Raymarch_Combustion,
                           Program_Type::Raytrace_Raymarch_Unlit_LW_Combustion,
                           Program_Type::Raytrace_Raymarch_LW_Colored_Smoke}) {
        raymarch(p);
        const std::vector<float> out = image();
        int wrong = 0;
        for (size_t i = 0; i < out.size(); i += 4) {
            if (out[i] != bg[i] || out[i + 1] != bg[i + 1] || out[i + 2] != bg[i + 2] || out[i + 3] != 0.0f) ++wrong;
        }
        EXPECT_EQ(wrong, 0) << static_cast<int>(p);
    }
}

// A uniform slab of smoke: opacity 1 - exp(-s * level * path) with the path
// the box's extent inside the half-voxel margin, and (with white light and
// colour) rgb = level * alpha; rays beside the box stay transparent.
TEST_F(Raymarch_Gpu, UniformSlabMatchesBeerLambert) {
    struct Case {
        float smoke, level, step;
        std::array<float, 3> forward, right, up;
    };
    const Case cases[] = {
        {0.2f, 0.5f, 0.5f, {0, 0, -1}, {1, 0, 0}, {0, 1, 0}},
        {0.05f, 1.0f, 1.0f, {0, 0, -1}, {1, 0, 0}, {0, 1, 0}},
        {0.3f, 1.0f, 0.25f, {-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
        {0.01f, 2.0f, 2.0f, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        Uniforms_Raymarch& u = ctx->sim_ctx.uniforms_raymarch;
        u.element_smoke_level = c.level;
        u.raymarch_step_len = c.step;
        u.cam_f = c.forward;
        u.cam_r = c.right;
        u.cam_u = c.up;
        u.cam_pos = {-50 * c.forward[0], -50 * c.forward[1], -50 * c.forward[2]};
        fill_volume(T::Advection, {c.smoke, 0, 0, 0}, 1);
        raymarch(Program_Type::Raytrace_Raymarch_LW_Combustion, 0.0f);
        const std::vector<float> out = image();

        const float path = static_cast<float>(n) - 1.0f;
        const float alpha = 1.0f - std::exp(-as_half(c.smoke) * c.level * path);
        // Pixel centres at orthographic offsets (2 (x + 0.5) / w - 1) * 10.
        auto offset = [&](int i, int size) { return (2.0f * (static_cast<float>(i) + 0.5f) / size - 1.0f) * 10.0f; };
        int inside = 0, outside = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const float* p = &out[static_cast<size_t>((y * w + x) * 4)];
                const float ox = std::abs(offset(x, w)), oy = std::abs(offset(y, h));
                if (ox < 7.3f && oy < 7.3f) {
                    ++inside;
                    ASSERT_NEAR(p[3], alpha, 1e-3) << x << "," << y << " smoke " << c.smoke;
                    ASSERT_NEAR(p[0], c.level * alpha, 2e-3) << x << "," << y;
                } else if (ox > 8.0f || oy > 8.0f) {
                    ++outside;
                    ASSERT_EQ(p[3], 0.0f) << x << "," << y;
                }
            }
        EXPECT_GT(inside, 1000);
        EXPECT_GT(outside, 1000);
    }
}

// The sampling jitter over a thin layer whose opacity depends on where the
// samples fall: the grain has no short period (an ordered 4 x 4 matrix
// repeats every fourth pixel and shows as a pattern), and it moves with the
// simulation step so the mean of a few frames is much smoother than one.
TEST_F(Raymarch_Gpu, JitterIsFineAndAveragesAway) {
    Uniforms_Raymarch& u = ctx->sim_ctx.uniforms_raymarch;
    u.raymarch_step_len = 2.0f;
    u.raymarch_dithering = true;
    u.raymarch_dithering_intensity = 1.0f;
    std::vector<std::array<float, 4>> layer(static_cast<size_t>(n * n * n), {0, 0, 0, 0});
    for (int i = 0; i < n * n; ++i) layer[static_cast<size_t>(8 * n * n + i)] = {1.0f, 0, 0, 0};  // one voxel
    glTextureSubImage3D(handle(T::Advection, 1), 0, 0, 0, 0, n, n, n, GL_RGBA, GL_FLOAT, layer.data());

    // The central 32 x 32 pixels, whose rays all cross the layer alike.
    const auto alpha = [&](const std::vector<float>& img, int x, int y) {
        return img[static_cast<size_t>(((y + 16) * w + x + 16) * 4 + 3)];
    };
    const auto spread = [&](const std::vector<double>& a) {
        double mean = 0, var = 0;
        for (double v : a) mean += v;
        mean /= static_cast<double>(a.size());
        for (double v : a) var += (v - mean) * (v - mean);
        return std::sqrt(var / static_cast<double>(a.size()));
    };
    constexpr int frames = 8;
    std::vector<double> first(32 * 32), mean(32 * 32, 0.0);
    for (int f = 0; f < frames; ++f) {
        ctx->sim_ctx.steps = 100 + f;
        raymarch(Program_Type::Raytrace_Raymarch_LW_Combustion, 0.0f);
        const std::vector<float> img = image();
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                if (f == 0) first[static_cast<size_t>(y * 32 + x)] = alpha(img, x, y);
                mean[static_cast<size_t>(y * 32 + x)] += alpha(img, x, y) / frames;
            }
        if (f == 0) {
            int repeats = 0;
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x + 4 < 32; ++x)
                    if (std::abs(alpha(img, x, y) - alpha(img, x + 4, y)) < 1e-4f) ++repeats;
            EXPECT_LT(repeats, 32 * 28 / 10) << "the grain repeats every fourth pixel";
        }
    }
    const double one = spread(first), averaged = spread(mean);
    std::printf("alpha spread: one frame %.5f, mean of %d frames %.5f\n", one, frames, averaged);
    EXPECT_GT(one, 1e-3) << "the layer's opacity should depend on where the samples fall";
    EXPECT_LT(averaged, one / 2.5) << "the grain does not average away over frames";
}

// Misses with show_masking give the grey 0.6; a shape texel's alpha is the
// distance at which the march stops (above 50000: no shape); the depth layer
// of the full program records where the smoke starts.
TEST_F(Raymarch_Gpu, MissesShapesAndDepth) {
    const float s = 0.2f;
    fill_volume(T::Advection, {s, 0, 0, 0}, 1);
    const float smoke = as_half(s);
    auto pixel = [&](const std::vector<float>& img, int x, int y) { return &img[static_cast<size_t>((y * w + x) * 4)]; };
    // Pixel (32, 32) looks through the box centre; (1, 1) misses it.
    Texture_Swap_Chain* out = &ctx->textures[static_cast<size_t>(T::Render)];
    auto run = [&](Program_Type p, bool show_masking) {
        do_raymarch_volume(*ctx, p, out, 1, 0, 0, {static_cast<float>(w), static_cast<float>(h)}, {0.5f, 0.5f}, 0.0f,
                           0.0f, 0.0f, {0, 0, 0, 0}, 1.0f, 1.0f, show_masking, 1.0f, 0.0f, false, true, false, false);
        return image();
    };
    put_background();
    {
        const std::vector<float> img = run(Program_Type::Raytrace_Raymarch_LW_Combustion, true);
        for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(pixel(img, 1, 1)[c], 0.6f);
    }

    // Shapes: a texel alpha of 45 stops the march 45 voxels from the camera
    // (2.5 voxels into the smoke; the shape is drawn opaque behind it); one
    // above 50000 is no shape and the whole path counts.
    ctx->sim_ctx.uniforms_raymarch.show_shapes = true;
    for (float distance : {45.0f, 60000.0f}) {
        std::vector<float> bg(static_cast<size_t>(w * h * 4), 0.0f);
        for (size_t i = 3; i < bg.size(); i += 4) bg[i] = distance;
        glTextureSubImage2D(handle(T::Render, 1), 0, 0, 0, w, h, GL_RGBA, GL_FLOAT, bg.data());
        const std::vector<float> img = run(Program_Type::Raytrace_Raymarch_LW_Combustion, false);
        const float path = distance < 50000.0f ? 2.5f : static_cast<float>(n) - 1.0f;
        const float alpha = 1.0f - std::exp(-smoke * path);
        EXPECT_NEAR(pixel(img, 32, 32)[0], alpha, 1e-3) << distance;  // white smoke in white light
        EXPECT_FLOAT_EQ(pixel(img, 32, 32)[3], distance < 50000.0f ? 1.0f : alpha) << distance;
    }
    ctx->sim_ctx.uniforms_raymarch.show_shapes = false;

    // Depth: the camera is 50 voxels from the centre, the smoke starts at
    // 42.5 and is found within one step.
    Uniforms_Raymarch& u = ctx->sim_ctx.uniforms_raymarch;
    u.render_layer = Render_Layer::Depth;
    u.depth_min = 40.0f;
    u.depth_max = 50.0f;
    {
        const std::vector<float> img = run(Program_Type::Raytrace_Raymarch_Combustion, false);
        EXPECT_NEAR(pixel(img, 32, 32)[0], 1.0f - (42.5f - 40.0f) / 10.0f, u.raymarch_step_len / 10.0f + 1e-4f);
        EXPECT_FLOAT_EQ(pixel(img, 32, 32)[3], 1.0f);
        // A miss of the depth layer is black and opaque when the range is in order.
        EXPECT_FLOAT_EQ(pixel(img, 1, 1)[0], 0.0f);
        EXPECT_FLOAT_EQ(pixel(img, 1, 1)[3], 1.0f);
    }
}

// NaN and infinite voxels, a zero box scaling and a zero step length must not
// put a single non-finite value into the image.
TEST_F(Raymarch_Gpu, NonFiniteInputNeverReachesTheImage) {
    put_background();
    std::vector<std::array<float, 4>> data(static_cast<size_t>(n * n * n), {0.2f, 1.0f, 0.1f, 0.3f});
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (size_t i = 0; i < data.size(); i += 7) data[i] = {nan, nan, nan, nan};
    for (size_t i = 3; i < data.size(); i += 11) data[i] = {inf, -inf, inf, inf};
    glTextureSubImage3D(handle(T::Advection, 1), 0, 0, 0, 0, n, n, n, GL_RGBA, GL_FLOAT, data.data());
    Uniforms_Raymarch& u = ctx->sim_ctx.uniforms_raymarch;
    u.flames_coloring_source = 0;
    u.flames_masking_by_density = 1.0f;
    u.flames_masking_by_flames = 1.0f;
    u.element_flames_level = 1.0f;
    u.element_fuel_level = 1.0f;
    u.flames_alpha = 1.0f;
    u.flames_remap_scale = 1.0f;
    u.flames_remap_ramp = 1.0f;
    u.blackbody_scale = 1.0f;
    u.translucency_min = 10000.0f;
    u.translucency_scale = 1.0f;
    u.raymarch_tricubic = true;
    u.raymarch_tricubic_intensity = 1.0f;
    for (float scaling : {1.0f, 0.0f}) {
        for (float step : {0.5f, 0.0f}) {
            u.scaling = scaling;
            u.raymarch_step_len = step;
            for (Program_Type p : {Program_Type::Raytrace_Raymarch_LW_Combustion,
                                   Program_Type::Raytrace_Raymarch_Combustion,
                                   Program_Type::Raytrace_Raymarch_Unlit_LW_Combustion}) {
                raymarch(p);
                const std::vector<float> out = image();
                EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return std::isfinite(v); }))
                    << static_cast<int>(p) << " scaling " << scaling << " step " << step;
            }
        }
    }
}

// A plume-like fixture volume (a blob of smoke and heat with flames in its
// lower part, lit by a light volume that varies across it, and empty space
// around it that the empty-space mask marks) seen from an oblique
// perspective camera, at the quality settings the presets and the export use
// and with the optional filters switched on one by one. The march is tuned
// for speed on the software rasteriser; such work must not change what a
// user sees: every pixel stays within 2/255 of the image the march gave
// before it (tests/data/march_fixture_reference.pam, 8-bit RGBA, the cases
// side by side). PYR_WRITE_MARCH_REFERENCE=1 writes that file anew instead of
// comparing; the image of this run is left in the test artifacts either way.
TEST_F(Raymarch_Gpu, QualityCasesMatchTheStoredImage) {
    const int side = w;
    put_background();
    put_plume();
    Uniforms_Raymarch& u = ctx->sim_ctx.uniforms_raymarch;

    struct Case {
        const char* name;
        Program_Type program;
        bool cubic, cubic_light, cubic_ambient, sharpen, ao, mip_skip;
        float intensity, step, dither;
    };
    using P = Program_Type;
    const Case cases[] = {
        {"Low", P::Raytrace_Raymarch_LW_Combustion, false, false, false, false, false, true, 1.0f, 1.5f, 1.0f},
        {"Medium", P::Raytrace_Raymarch_LW_Combustion, true, true, true, false, false, true, 1.0f, 1.0f, 1.0f},
        {"export", P::Raytrace_Raymarch_Combustion, true, true, true, false, false, true, 1.0f, 0.25f, 0.25f},
        {"half cubic", P::Raytrace_Raymarch_LW_Combustion, true, false, true, false, false, true, 0.5f, 0.5f, 0.5f},
        {"sharpened", P::Raytrace_Raymarch_LW_Combustion, true, true, false, true, false, false, 1.0f, 1.0f, 1.0f},
        {"occlusion", P::Raytrace_Raymarch_LW_Combustion, false, true, false, false, true, true, 1.0f, 0.5f, 0.0f},
        {"unlit", P::Raytrace_Raymarch_Unlit_LW_Combustion, false, false, false, false, false, true, 1.0f, 1.0f, 1.0f},
    };
    constexpr size_t count = std::size(cases);
    const int width = side * static_cast<int>(count);
    std::vector<uint8_t> now(static_cast<size_t>(width * side * 4));
    for (size_t k = 0; k < count; ++k) {
        const Case& c = cases[k];
        u.raymarch_tricubic = u.raymarch_tricubic_smoke = c.cubic;
        u.raymarch_tricubic_shadows = c.cubic_light;
        u.raymarch_tricubic_ambient = c.cubic_ambient;
        u.raymarch_sharpening = c.sharpen;
        u.ao_active = c.ao;
        u.raymarch_accelerator_mip = c.mip_skip;
        u.raymarch_tricubic_intensity = c.intensity;
        u.raymarch_step_len = c.step;
        u.raymarch_dithering = c.dither > 0.0f;
        u.raymarch_dithering_intensity = c.dither;
        raymarch(c.program);
        const std::vector<float> out = image();
        double alpha = 0;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                for (int ch = 0; ch < 4; ++ch) {
                    const float v = std::clamp(out[static_cast<size_t>((y * side + x) * 4 + ch)], 0.0f, 1.0f);
                    // Top row first, as image files keep it.
                    now[static_cast<size_t>(((side - 1 - y) * width + static_cast<int>(k) * side + x) * 4 + ch)] =
                        static_cast<uint8_t>(std::lround(v * 255));
                    if (ch == 3) alpha += v;
                }
        // The volume is there to be seen in every case.
        EXPECT_GT(alpha / (side * side), 0.05) << c.name;
    }

    const std::string header = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(side) +
                               "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    const auto write = [&](const std::string& path) {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr) << path;
        std::fwrite(header.data(), 1, header.size(), file);
        std::fwrite(now.data(), 1, now.size(), file);
        std::fclose(file);
    };
    const std::string stored = std::string(PYR_TEST_DATA) + "/march_fixture_reference.pam";
    write(pyr_test::artifact_dir() + "/march_fixture.pam");
    if (const char* regenerate = std::getenv("PYR_WRITE_MARCH_REFERENCE"); regenerate && regenerate[0] == '1') {
        write(stored);
        GTEST_SKIP() << "wrote " << stored;
    }

    std::vector<uint8_t> before(now.size());
    std::FILE* file = std::fopen(stored.c_str(), "rb");
    ASSERT_NE(file, nullptr) << stored;
    std::string head(header.size(), '\0');
    const size_t got = std::fread(head.data(), 1, head.size(), file);
    const size_t body = std::fread(before.data(), 1, before.size(), file);
    std::fclose(file);
    ASSERT_EQ(got, head.size());
    ASSERT_EQ(head, header);
    ASSERT_EQ(body, before.size());
    for (size_t k = 0; k < count; ++k) {
        int largest = 0, differing = 0;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                for (int ch = 0; ch < 4; ++ch) {
                    const size_t i = static_cast<size_t>((y * width + static_cast<int>(k) * side + x) * 4 + ch);
                    const int d = std::abs(static_cast<int>(now[i]) - static_cast<int>(before[i]));
                    largest = std::max(largest, d);
                    differing += d > 0;
                }
        std::printf("%s: largest difference %d/255, %d channel values differ\n", cases[k].name, largest, differing);
        EXPECT_LE(largest, 2) << cases[k].name;
    }
}

// A program built for one state of the march's switches draws exactly what
// the program reading them from uniforms draws: every colouring of fire and
// smoke (with and without the gradients some of them read), masking,
// occlusion, sharpening, the cubic blend, coloured smoke, and the full and
// unlit programs. The plume's values are such that each switch changes the
// image, so a build that drops or keeps the wrong code shows here.
TEST_F(Raymarch_Gpu, BuildsForOneStateDrawWhatTheGenericProgramDraws) {
    put_background();
    put_plume();
    // Gradient layers: a colour ramp and, in the running-sum layers, its
    // running sum.
    std::vector<std::array<float, 4>> gradients(256 * 64);
    for (int layer = 0; layer < 64; ++layer) {
        std::array<float, 4> sum{};
        for (int i = 0; i < 256; ++i) {
            const float x = static_cast<float>(i) / 255.0f;
            const std::array<float, 4> colour{x, 1.0f - x, 0.5f, 1.0f};
            for (size_t ch = 0; ch < 4; ++ch) sum[ch] += colour[ch];
            gradients[static_cast<size_t>(layer * 256 + i)] = layer >= 32 ? sum : colour;
        }
    }
    glTextureSubImage2D(handle(T::Gradient_Array_Texture), 0, 0, 0, 256, 64, GL_RGBA, GL_FLOAT, gradients.data());
    Uniforms_Raymarch& u = ctx->sim_ctx.uniforms_raymarch;
    u.flames_Ramp_color = {1.0f, 0.6f, 0.2f, 1.0f};
    u.flames_R_ramp = 0.7f;
    u.flames_G_ramp = 1.5f;
    u.flames_B_ramp = 3.0f;
    u.smoke_remap_scale = 1.0f;
    u.smoke_remap_ramp = 1.0f;
    u.smoke_R_ramp = 2.0f;
    u.smoke_G_ramp = 1.0f;
    u.smoke_B_ramp = 0.5f;
    u.color_dense_smoke = {0.2f, 0.25f, 0.3f, 1.0f};
    u.masking_intensity = 1.0f;
    u.masking_ramp = 1.0f;
    u.masking_reference = 0.05f;
    u.masking_width = 0.1f;
    u.raymarch_step_len = 0.75f;
    u.raymarch_dithering = true;
    u.raymarch_dithering_intensity = 1.0f;
    u.raymarch_accelerator_mip = true;

    constexpr uint32_t smoke_gradient = 1, fire_gradient = 2;
    struct Case {
        const char* name;
        Program_Type program;
        int fire, smoke;
        uint32_t gradients;
        bool masking, ao, sharpen, cubic, cubic_light, cubic_ambient;
        float intensity;
    };
    using P = Program_Type;
    const Case cases[] = {
        {"black body, one colour", P::Raytrace_Raymarch_LW_Combustion, 0, 0, 0, false, false, false, true, true, true, 1.0f},
        {"fire gradient", P::Raytrace_Raymarch_LW_Combustion, 0, 1, fire_gradient, false, false, false, true, false, true, 1.0f},
        {"ramps", P::Raytrace_Raymarch_LW_Combustion, 1, 1, 0, true, false, false, false, true, false, 1.0f},
        {"exposed gradients", P::Raytrace_Raymarch_LW_Combustion, 2, 2, smoke_gradient | fire_gradient, false, true,
         false, true, true, true, 0.5f},
        {"exposed fire without gradient", P::Raytrace_Raymarch_LW_Combustion, 2, 0, smoke_gradient, true, false, true,
         true, false, true, 1.0f},
        {"exposed smoke without gradient", P::Raytrace_Raymarch_LW_Combustion, 0, 2, fire_gradient, false, true, false,
         false, false, true, 1.0f},
        {"coloured smoke", P::Raytrace_Raymarch_LW_Colored_Smoke, 0, 1, 0, true, true, false, true, true, true, 0.5f},
        {"full program", P::Raytrace_Raymarch_Combustion, 1, 2, smoke_gradient, true, false, true, true, true, true, 1.0f},
        {"unlit", P::Raytrace_Raymarch_Unlit_LW_Combustion, 2, 1, fire_gradient, false, false, false, true, true, true,
         1.0f},
    };
    // The generic build reads the occlusion from the volume: the builds for
    // one state are compared in that form too.
    ctx->options.occlusion_form = Context_Options::Occlusion_Form::Volume;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ctx->sim_ctx.simulation_mode =
            c.program == P::Raytrace_Raymarch_LW_Colored_Smoke ? Simulation_Mode::Colored_Smoke : Simulation_Mode::Combustion;
        u.flames_coloring_source = c.fire;
        u.smoke_coloring_source = c.smoke;
        ctx->sim_ctx.uniforms_gradients.gradient_flags = c.gradients;
        u.masking_active = c.masking;
        u.ao_active = c.ao;
        u.raymarch_sharpening = c.sharpen;
        u.raymarch_tricubic = u.raymarch_tricubic_smoke = c.cubic;
        u.raymarch_tricubic_shadows = c.cubic_light;
        u.raymarch_tricubic_ambient = c.cubic_ambient;
        u.raymarch_tricubic_intensity = c.intensity;

        ctx->options.specialised_programs = true;
        raymarch(c.program);
        const std::vector<float> built = image();
        const auto& slot = std::get<Program_Compute>(ctx->programs[static_cast<size_t>(c.program)]);
        EXPECT_EQ(slot.consts[0], raymarch_state(u, c.gradients));
        ctx->options.specialised_programs = false;
        raymarch(c.program);
        const std::vector<float> generic = image();
        EXPECT_EQ(std::get<Program_Compute>(ctx->programs[static_cast<size_t>(c.program)]).consts[0], -1);

        // The compiler may fuse a multiplication and an addition that a
        // switch kept apart in the generic program: a last-bit difference,
        // far below what an image shows; dropped or wrongly kept code differs
        // by orders of magnitude more.
        double alpha = 0;
        for (size_t i = 3; i < built.size(); i += 4) alpha += built[i];
        EXPECT_EQ(pyr_test::differ_beyond_last_bits(built, generic), 0);
        EXPECT_GT(alpha / (w * h), 0.01);
    }
    // Switching back to a state drawn before takes the build made then.
    const size_t aside = ctx->program_builds_aside.size();
    ctx->options.specialised_programs = true;
    raymarch(P::Raytrace_Raymarch_Unlit_LW_Combustion);
    EXPECT_EQ(ctx->program_builds_aside.size(), aside);
    EXPECT_EQ(std::get<Program_Compute>(ctx->programs[static_cast<size_t>(P::Raytrace_Raymarch_Unlit_LW_Combustion)])
                  .consts[0],
              raymarch_state(u, fire_gradient));
}

// The occlusion read from the per-frame occlusion volume (one tap per sample)
// against the twelve density taps per sample it stands for (which the march
// takes where the volume would cost more): an occlusion strong enough to
// darken the plume by far more than the allowance, the plume reaching to
// within a voxel and a half of the walls (the volume's margin), with
// dithering, a ground (the march reaches the floor), coloured smoke (lit
// everywhere), the full program and a scaled box. The two images must stay
// within 2/255 per channel.
TEST_F(Raymarch_Gpu, OcclusionVolumeDrawsWhatTheTwelveTapsDraw) {
    put_background();
    put_plume();
    Uniforms_Raymarch& u = ctx->sim_ctx.uniforms_raymarch;
    u.ao_intensity_em = {3.0f, 3.0f, 3.0f};
    u.ao_intensity_dl = {3.0f, 2.5f, 2.0f};
    u.ao_max_attenuation_em = 0.95f;
    u.ao_max_attenuation_dl = 0.95f;
    u.raymarch_accelerator_mip = true;
    u.raymarch_tricubic_shadows = true;

    struct Case {
        const char* name;
        Program_Type program;
        float step, dither, scaling, radius;
        bool ground;
    };
    using P = Program_Type;
    const Case cases[] = {
        {"light-weight, dithered", P::Raytrace_Raymarch_LW_Combustion, 1.0f, 1.0f, 1.0f, 1.0f, false},
        {"full program, fine steps", P::Raytrace_Raymarch_Combustion, 0.25f, 0.25f, 1.0f, 1.0f, false},
        {"coloured smoke over a ground", P::Raytrace_Raymarch_LW_Colored_Smoke, 0.5f, 0.0f, 1.0f, 0.6f, true},
        {"scaled box, wide radius", P::Raytrace_Raymarch_LW_Combustion, 0.5f, 1.0f, 0.75f, 1.6f, false},
    };
    const auto bytes = [](const std::vector<float>& img) {
        std::vector<int> out(img.size());
        for (size_t i = 0; i < img.size(); ++i) out[i] = static_cast<int>(std::lround(std::clamp(img[i], 0.0f, 1.0f) * 255));
        return out;
    };
    // The plume as coloured smoke in a haze that fills the box to its walls
    // (where the occlusion kernel reaches outside), with a pale colour.
    std::vector<std::array<float, 4>> combustion(static_cast<size_t>(n * n * n)), coloured;
    glGetTextureImage(handle(T::Advection, 1), 0, GL_RGBA, GL_FLOAT,
                      static_cast<GLsizei>(combustion.size() * sizeof combustion[0]), combustion.data());
    for (const auto& v : combustion) coloured.push_back({v[0] + 0.3f, 0.9f, 0.8f, 0.7f});
    // Left in the artifacts to be looked at: a row per case, without
    // occlusion, with the twelve taps and with the volume (8-bit RGBA, top
    // row first).
    constexpr size_t count = std::size(cases);
    std::vector<uint8_t> sheet(static_cast<size_t>(3 * w * h * 4) * count);
    const auto put = [&](const std::vector<int>& img, size_t row, int column) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w * 4; ++x)
                sheet[(row * static_cast<size_t>(h) + static_cast<size_t>(h - 1 - y)) * static_cast<size_t>(3 * w * 4) +
                      static_cast<size_t>(column * w * 4 + x)] = static_cast<uint8_t>(img[static_cast<size_t>(y * w * 4 + x)]);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool smoke = c.program == P::Raytrace_Raymarch_LW_Colored_Smoke;
        ctx->sim_ctx.simulation_mode = smoke ? Simulation_Mode::Colored_Smoke : Simulation_Mode::Combustion;
        glTextureSubImage3D(handle(T::Advection, 1), 0, 0, 0, 0, n, n, n, GL_RGBA, GL_FLOAT,
                            (smoke ? coloured : combustion).data());
        ctx->shading_ctx.has_ground = c.ground;
        u.raymarch_step_len = c.step;
        u.raymarch_dithering = c.dither > 0.0f;
        u.raymarch_dithering_intensity = c.dither;
        u.scaling = c.scaling;
        u.ao_radius = c.radius;

        u.ao_active = false;
        raymarch(c.program);
        const std::vector<int> unoccluded = bytes(image());
        u.ao_active = true;
        ctx->options.occlusion_form = Context_Options::Occlusion_Form::Taps_Per_Sample;
        raymarch(c.program);
        const std::vector<int> taps = bytes(image());
        ctx->options.occlusion_form = Context_Options::Occlusion_Form::Volume;
        raymarch(c.program);
        const std::vector<int> volume = bytes(image());

        int largest = 0, occlusion = 0;
        double sum = 0;
        for (size_t i = 0; i < taps.size(); ++i) {
            const int d = std::abs(taps[i] - volume[i]);
            largest = std::max(largest, d);
            sum += d;
            occlusion = std::max(occlusion, std::abs(taps[i] - unoccluded[i]));
        }
        std::printf("%s: occlusion darkens by up to %d/255; volume against twelve taps: largest %d/255, mean %.4f\n",
                    c.name, occlusion, largest, sum / static_cast<double>(taps.size()));
        EXPECT_GE(occlusion, 8);
        EXPECT_LE(largest, 2);
        const auto row = static_cast<size_t>(&c - cases);
        put(unoccluded, row, 0);
        put(taps, row, 1);
        put(volume, row, 2);
    }
    const std::string header = "P7\nWIDTH " + std::to_string(3 * w) + "\nHEIGHT " + std::to_string(h * static_cast<int>(count)) +
                               "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    if (std::FILE* file = std::fopen((pyr_test::artifact_dir() + "/occlusion_volume.pam").c_str(), "wb")) {
        std::fwrite(header.data(), 1, header.size(), file);
        std::fwrite(sheet.data(), 1, sheet.size(), file);
        std::fclose(file);
    }
    ctx->shading_ctx.has_ground = false;
    ctx->options.occlusion_form = Context_Options::Occlusion_Form::By_Cost;
}

// A dense bottom layer seen edge-on over a ground with a high-contrast
// pattern: rays that cross the lowest half voxel of the box on their way to
// the ground must be stopped by its smoke when a ground is drawn, so the
// pattern does not show through the foot of a dense plume. Without a ground
// the march keeps its slab half a voxel inside the box.
TEST_F(Raymarch_Gpu, DenseFloorLayerHidesTheGround) {
    std::vector<std::array<float, 4>> volume(static_cast<size_t>(n * n * n), {0, 0, 0, 0});
    for (size_t i = 0; i < static_cast<size_t>(n * n); ++i) volume[i] = {4.0f, 0, 0, 0};  // z = 0
    glTextureSubImage3D(handle(T::Advection, 1), 0, 0, 0, 0, n, n, n, GL_RGBA, GL_FLOAT, volume.data());

    // The ground as the ground pass leaves it: stripes of 0 and 1, 4 pixels wide.
    std::vector<float> ground(static_cast<size_t>(w * h * 4));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = &ground[static_cast<size_t>((y * w + x) * 4)];
            const float v = ((x / 4) & 1) ? 1.0f : 0.0f;
            p[0] = p[1] = p[2] = v;
            p[3] = 1.0f;
        }
    glTextureSubImage2D(handle(T::Render, 1), 0, 0, 0, w, h, GL_RGBA, GL_FLOAT, ground.data());

    // Looking along +y at the floor: rows span box heights -0.75 .. 1.25
    // (1/32 voxel per row), columns stay well inside the box.
    Uniforms_Raymarch& u = ctx->sim_ctx.uniforms_raymarch;
    u.orthographic_width = 1.0f;
    u.cam_f = {0, 1, 0};
    u.cam_r = {1, 0, 0};
    u.cam_u = {0, 0, 1};
    u.cam_pos = {0, -50, -7.75f};
    const auto row_height = [&](int y) { return 0.25f + (2.0f * (static_cast<float>(y) + 0.5f) / h - 1.0f); };

    // Largest difference between a dark and a bright stripe over the rows
    // that cross only the bottom half voxel.
    const auto stripe_contrast = [&] {
        raymarch(Program_Type::Raytrace_Raymarch_LW_Combustion);
        const std::vector<float> out = image();
        float contrast = 0.0f;
        int rows = 0;
        for (int y = 0; y < h; ++y) {
            const float z = row_height(y);
            if (!(z > 0.08f && z < 0.42f)) continue;
            ++rows;
            float lo = 1e9f, hi = -1e9f;
            for (int x = 0; x < w; ++x) {
                const float v = out[static_cast<size_t>((y * w + x) * 4)];
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
            contrast = std::max(contrast, hi - lo);
        }
        EXPECT_GE(rows, 8);
        return contrast;
    };
    ctx->shading_ctx.has_ground = false;
    EXPECT_GT(stripe_contrast(), 0.9f) << "the fixture must show the ground through the unmarched layer";
    ctx->shading_ctx.has_ground = true;
    EXPECT_LT(stripe_contrast(), 0.02f);
    ctx->shading_ctx.has_ground = false;
}

// A thin layer of smoke standing on a drawn ground, seen edge-on: the
// bottom voxel layer reaches down to the floor, so every ray through its
// lower half crosses the layer's own density along the whole box and the
// ground's stripes show through at exp(-density * path) of their contrast,
// as they do at the layer's centre. Read against the box's empty border the
// layer would thin toward the floor (half its density at the floor itself)
// and the stripes would show more clearly the closer they lie to the smoke's
// foot. The tricubic filter, which blends the layer with the empty one above,
// must not thin it toward the floor either.
TEST_F(Raymarch_Gpu, ThinFloorLayerVeilsTheGroundEvenlyDownToTheFloor) {
    Uniforms_Raymarch& u = ctx->sim_ctx.uniforms_raymarch;
    u.orthographic_width = 1.0f;
    u.cam_f = {0, 1, 0};
    u.cam_r = {1, 0, 0};
    u.cam_u = {0, 0, 1};
    u.cam_pos = {0, -50, -7.75f};
    // Rows span box heights -0.75 .. 1.25, 1/32 voxel apart.
    const auto row_height = [&](int y) { return 0.25f + (2.0f * (static_cast<float>(y) + 0.5f) / h - 1.0f); };
    std::vector<float> ground(static_cast<size_t>(w * h * 4));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = &ground[static_cast<size_t>((y * w + x) * 4)];
            p[0] = p[1] = p[2] = ((x / 4) & 1) ? 1.0f : 0.0f;
            p[3] = 1.0f;
        }
    ctx->shading_ctx.has_ground = true;
    const float path = static_cast<float>(n) - 1.0f;  // the box's extent inside its side walls
    for (const float smoke : {0.05f, 0.1f})
        for (const bool tricubic : {false, true}) {
            std::vector<std::array<float, 4>> volume(static_cast<size_t>(n * n * n), {0, 0, 0, 0});
            for (size_t i = 0; i < static_cast<size_t>(n * n); ++i) volume[i] = {smoke, 0, 0, 0};  // z = 0
            glTextureSubImage3D(handle(T::Advection, 1), 0, 0, 0, 0, n, n, n, GL_RGBA, GL_FLOAT, volume.data());
            glTextureSubImage2D(handle(T::Render, 1), 0, 0, 0, w, h, GL_RGBA, GL_FLOAT, ground.data());
            u.raymarch_tricubic = tricubic;
            raymarch(Program_Type::Raytrace_Raymarch_LW_Combustion);
            const std::vector<float> out = image();
            const float expected = std::exp(-as_half(smoke) * path);
            float highest_row = -1.0f;  // contrast of the highest row inside the lower half voxel
            int rows = 0;
            for (int y = h - 1; y >= 0; --y) {
                const float z = row_height(y);
                if (!(z > 0.02f && z < 0.48f)) continue;
                ++rows;
                float lo = 1e9f, hi = -1e9f;
                for (int x = 0; x < w; ++x) {
                    lo = std::min(lo, out[static_cast<size_t>((y * w + x) * 4)]);
                    hi = std::max(hi, out[static_cast<size_t>((y * w + x) * 4)]);
                }
                const float contrast = hi - lo;
                if (highest_row < 0.0f) highest_row = contrast;
                if (!tricubic)
                    EXPECT_NEAR(contrast, expected, 0.01f) << "smoke " << smoke << " at height " << z;
                else
                    EXPECT_LE(contrast, highest_row + 0.01f) << "smoke " << smoke << " at height " << z;
            }
            EXPECT_GE(rows, 12);
        }
    u.raymarch_tricubic = false;
    ctx->shading_ctx.has_ground = false;
}

// The profiling scope, by resolution.
TEST_F(Raymarch_Gpu, ScopeLabels) {
    namespace qp = quorvax_profiler;
    qp::Null_Gpu gpu;
    qp::init(qp::flag_bit(qp::RECORDING), qp::null_backend(gpu));
    auto scopes = [&](bool lowres, Program_Type program = Program_Type::Raytrace_Raymarch_LW_Combustion) {
        const uint32_t active = qp::g_table.active.load();
        const uint32_t before = qp::g_table.counter.load() & ~qp::counter_buffer_bit;
        raymarch(program, 1.0f, lowres);
        const uint32_t after = qp::g_table.counter.load() & ~qp::counter_buffer_bit;
        std::string s;
        for (uint32_t k = before; k < after; ++k) {
            const qp::Event& e = qp::g_table.events[active][k];
            if (e.kind == qp::Event_Kind::Begin_OpenGL_Block) s += std::string(e.name()) + "{";
            if (e.kind == qp::Event_Kind::End_OpenGL_Block) s += "}";
        }
        return s;
    };
    EXPECT_EQ(scopes(false), "Render: Raymarch Volume{}");
    EXPECT_EQ(scopes(true), "Render: Raymarch Volume Lowres{}");
    // With occlusion the occlusion volume is made first, in a scope of its
    // own; the unlit programs and the layers that show no light read none.
    Uniforms_Raymarch& u = ctx->sim_ctx.uniforms_raymarch;
    u.ao_active = true;
    ctx->options.occlusion_form = Context_Options::Occlusion_Form::Volume;
    EXPECT_EQ(scopes(false), "Render: Raymarch Occlusion Volume{}Render: Raymarch Volume{}");
    EXPECT_EQ(scopes(false, Program_Type::Raytrace_Raymarch_Unlit_LW_Combustion), "Render: Raymarch Volume{}");
    u.render_layer = Render_Layer::Smoke_mask;
    EXPECT_EQ(scopes(false), "Render: Raymarch Volume{}");
    u.render_layer = Render_Layer::Normal;
    EXPECT_EQ(scopes(false), "Render: Raymarch Occlusion Volume{}Render: Raymarch Volume{}");
    qp::fini();
}

// ---- The colour model through a test kernel ---------------------------------

// Evaluates the colour model for the sample records in binding 0 and writes
// the combustion colour, the colour without emission, the fire colour and the
// smoke colour to binding 1.
constexpr const char* color_kernel = R"(#version 440 core
layout(local_size_x = 1) in;
layout(binding = 7) uniform sampler1DArray gradients_sampler;
#include "shaders/Common/volumetric_colors.glinc"
layout(std430, binding = 0) readonly buffer Inputs { vec4 inputs[]; };
layout(std430, binding = 1) writeonly buffer Outputs { vec4 outputs[]; };
uniform vec4 feature;
void main() {
    uint i = gl_GlobalInvocationID.x;
    vec4 a = inputs[i * 4u], b = inputs[i * 4u + 1u], direct = inputs[i * 4u + 2u], emission = inputs[i * 4u + 3u];
    vec3 ne;
    outputs[i * 4u] = vc_combustion_sample(a.x, a.y, a.z, a.w, b.x, b.y, direct.xyz, emission.xyz, feature, ne);
    outputs[i * 4u + 1u] = vec4(ne, 0.0);
    outputs[i * 4u + 2u] = vc_fire_color(a.y, a.z, b.y, a.x, 0.0);
    outputs[i * 4u + 3u] = vc_smoke_color(b.x, b.y, a.y, a.z);
}
)";

// The same model on the CPU.
struct Color_Reference {
    const Uniforms_Raymarch& u;
    uint32_t flags;
    std::array<float, 4> gradient_mean_fire;  // the constant fire gradient

    static float clamp01(float x) { return std::clamp(x, 0.0f, 1.0f); }
    static float smoothstep(float a, float b, float x) {
        float t = clamp01((x - a) / (b - a));
        return t * t * (3 - 2 * t);
    }
    float fire_t(float temperature) const {
        float t = std::max(u.flames_remap_offset + u.flames_remap_scale * temperature, 0.0f);
        if (u.flames_remap_clamp) t = std::min(t, 1.0f);
        return std::pow(t, u.flames_remap_ramp);
    }
    std::array<float, 4> fire(float tp, float temperature, float smoke, float flames) const {
        (void)tp;
        const float t = fire_t(temperature);
        std::array<float, 4> f{};
        if (u.flames_coloring_source == 0 && (flags & 2u)) {
            f = {0, 0, 0, 1};  // the fire gradient's layer is left black here
        } else if (u.flames_coloring_source == 0) {
            const float k = t * 4500.0f * u.blackbody_scale;
            const float fr[3] = {400, 600, 800};
            for (int c = 0; c < 3; ++c) {
                const float e = (330.0f / 7.0f) * fr[c] / k;
                f[static_cast<size_t>(c)] = e >= 80.0f ? 0.0f : (11.0f / 750000.0f) * fr[c] * fr[c] * fr[c] / (std::exp(e) - 1.0f);
            }
            f[3] = 1.0f;
        } else if (u.flames_coloring_source == 1) {
            const float ramps[4] = {u.flames_R_ramp, u.flames_G_ramp, u.flames_B_ramp, 1.0f};
            const float base[4] = {0, 0, 0, 1};
            for (size_t c = 0; c < 4; ++c) {
                const float wgt = std::pow(t, ramps[c]);
                f[c] = 5.0f * (base[c] * (1 - wgt) + u.flames_Ramp_color[c] * wgt);
            }
        } else if (u.flames_coloring_source == 2 && (flags & 2u)) {
            f = gradient_mean_fire;
        }
        const float trans = clamp01((temperature - u.translucency_min) * -u.translucency_scale);
        const float mask = u.flames_masking_by_density * clamp01(smoke) + u.flames_masking_by_flames * clamp01(flames);
        for (float& c : f) c *= trans * mask;
        return f;
    }
    std::array<float, 4> smoke_color(float density, float temperature) const {
        float d = u.smoke_remap_by_temp ? u.smoke_remap_offset_temp + u.smoke_remap_scale_temp * temperature
                                        : u.smoke_remap_offset + u.smoke_remap_scale * density;
        d = std::pow(1 - clamp01(d), u.smoke_remap_ramp);
        if (u.smoke_coloring_source == 0) return u.color_dense_smoke;
        const float ramps[4] = {u.smoke_R_ramp, u.smoke_G_ramp, u.smoke_B_ramp, 1.0f};
        std::array<float, 4> s{};
        for (size_t c = 0; c < 4; ++c) {
            const float wgt = std::pow(d, ramps[c]);
            s[c] = u.color_dense_smoke[c] * (1 - wgt) + u.color_thin_smoke[c] * wgt;
        }
        return s;
    }
    float stylise_smoke(float s) const {
        return s + (smoothstep(0.01f, 0.03f + 0.25f * (1 - u.translucency_limit), s) - s) * u.translucency_sharpen;
    }
    float stylise_flames(float f) const {
        return f + (smoothstep(0.01f, 0.04f + 0.5f * (1 - u.translucency_limit), f) - f) * u.translucency_sharpen;
    }
    // The combustion sample colour and the colour without emission.
    std::pair<std::array<float, 4>, std::array<float, 3>> combustion(float flames, float tp, float temperature,
                                                                       float fuel, float smoke, std::array<float, 3> direct,
                                                                       std::array<float, 3> emission,
                                                                       std::array<float, 4> fm) const {
        smoke = clamp01(smoke);
        const float raw = smoke;
        smoke = stylise_smoke(smoke);
        fuel = stylise_smoke(fuel);
        flames = stylise_flames(flames);
        const std::array<float, 4> F = fire(tp, temperature, smoke, flames);
        const std::array<float, 4> S = smoke_color(raw, temperature);
        const float m = std::max(fm[0], fm[1]);
        std::array<float, 3> fire_rgb{}, smoke_light{}, fuel_light{}, D{};
        for (size_t c = 0; c < 3; ++c) {
            D[c] = direct[c] * m;
            const float light = D[c] + emission[c] * u.scattering_intensity;
            fire_rgb[c] = F[c] * u.element_flames_level * fm[2];
            smoke_light[c] = light * S[c] * u.element_smoke_level;
            fuel_light[c] = light * u.color_fuel[c] * u.element_fuel_level;
        }
        smoke *= u.element_smoke_level;
        fuel *= u.element_fuel_level;
        const float total = std::max(0.0001f, smoke + fuel);
        const float a1 = smoke / total, a2 = fuel / total;
        const float L = clamp01(0.299f * fire_rgb[0] + 0.587f * fire_rgb[1] + 0.114f * fire_rgb[2]);
        const float glow = L * u.flames_alpha * F[3];
        std::array<float, 4> out{};
        std::array<float, 3> ne{};
        for (size_t c = 0; c < 3; ++c) {
            out[c] = smoke * smoke_light[c] * S[3] * a1 + fuel * fuel_light[c] * a2 + fire_rgb[c] * (1 + glow * 200);
            ne[c] = smoke * D[c] * S[c] * u.element_smoke_level * a1 * S[3] +
                    fuel * D[c] * u.color_fuel[c] * u.element_fuel_level * a2;
        }
        out[3] = clamp01(smoke * S[3] * a1 + fuel * a2 + clamp01(glow));
        return {out, ne};
    }
};

struct VolColor_Gpu : pyr_test::Simulator_Test {
    // The kernel stands in for one ray-march program's source in this test.
    static constexpr Program_Type kernel = Program_Type::Raytrace_Raymarch_Unlit_LW_Colored_Smoke;
    std::array<float, 4> fire_gradient{0.9f, 0.4f, 0.1f, 1.0f};
    void SetUp() override {
        Gl_Test::SetUp();
        use_sources({{"shaders/Rendering/cs_raytrace_raymarch_unlit_LW_Colored_Smoke.glsl", color_kernel}});
        auto& chain = ctx->textures[static_cast<size_t>(T::Gradient_Array_Texture)];
        chain = make_texture_chain(T::Gradient_Array_Texture, F::RGBA32F, 256, 64, 0, true, A::Clamp, true,
                                   static_cast<Swap_Chain_Size>(1));
        // The fire gradient's running sum (layer 33) of a constant colour.
        std::vector<float> sum(256 * 4);
        for (size_t i = 0; i < 256; ++i)
            for (size_t c = 0; c < 4; ++c) sum[i * 4 + c] = fire_gradient[c] * static_cast<float>(i + 1);
        glTextureSubImage2D(static_cast<GLuint>(chain_handle_at(chain, 0)), 0, 0, 33, 256, 1, GL_RGBA, GL_FLOAT,
                            sum.data());
    }
    void TearDown() override {
        delete_texture_chain(&ctx->textures[static_cast<size_t>(T::Gradient_Array_Texture)]);
        Simulator_Test::TearDown();
    }
};

// Combustion samples across the colouring sources against the CPU model:
// blackbody and ramp fire, ramp smoke, stylisation, the exposed ramp with and
// without its gradient (black without it; finite when both temperatures clamp
// to the table's end), and smoke + fuel = 0 without a division by zero.
TEST_F(VolColor_Gpu, CombustionSamplesMatchCpuModel) {
    Uniforms_Raymarch u{};
    u.smoke_coloring_source = 1;
    u.color_dense_smoke = {0.2f, 0.25f, 0.3f, 0.9f};
    u.color_thin_smoke = {0.9f, 0.8f, 0.7f, 0.6f};
    u.smoke_R_ramp = 1.0f;
    u.smoke_G_ramp = 2.0f;
    u.smoke_B_ramp = 0.5f;
    u.smoke_remap_scale = 1.5f;
    u.smoke_remap_ramp = 1.3f;
    u.flames_remap_offset = 0.1f;
    u.flames_remap_scale = 0.6f;
    u.flames_remap_ramp = 1.2f;
    u.flames_remap_clamp = true;
    u.blackbody_scale = 1.0f;
    u.flames_Ramp_color = {1.0f, 0.5f, 0.2f, 1.0f};
    u.flames_R_ramp = 1.0f;
    u.flames_G_ramp = 2.0f;
    u.flames_B_ramp = 3.0f;
    u.translucency_min = 10000.0f;
    u.translucency_scale = 0.001f;
    u.flames_masking_by_density = 0.3f;
    u.flames_masking_by_flames = 0.7f;
    u.translucency_limit = 0.4f;
    u.translucency_sharpen = 0.5f;
    u.element_smoke_level = 0.8f;
    u.element_flames_level = 1.2f;
    u.element_fuel_level = 0.6f;
    u.color_fuel = {0.3f, 0.6f, 0.9f};
    u.scattering_intensity = 0.5f;
    u.flames_alpha = 0.01f;

    // flames, previous temperature, temperature, fuel; previous smoke, smoke
    struct Sample {
        std::array<float, 4> a;
        std::array<float, 2> b;
    };
    const Sample samples[] = {
        {{0.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 0.0f}},  // nothing: a1 = a2 = 0
        {{0.5f, 1.0f, 1.2f, 0.2f}, {0.3f, 0.4f}},
        {{0.9f, 0.5f, 0.8f, 0.0f}, {0.9f, 1.5f}},
        {{0.02f, 2.0f, 0.3f, 0.7f}, {0.05f, 0.02f}},
        {{1.0f, 9.0f, 10.0f, 0.5f}, {0.5f, 0.5f}},  // both temperatures clamp at the table's end
    };
    const std::array<float, 3> direct{0.8f, 0.7f, 0.6f}, emission{0.1f, 0.2f, 0.3f};
    const std::array<float, 4> fm{1, 1, 1, 1};
    std::vector<std::array<float, 4>> in;
    for (const Sample& s : samples) {
        in.push_back(s.a);
        in.push_back({s.b[0], s.b[1], 0, 0});
        in.push_back({direct[0], direct[1], direct[2], 0});
        in.push_back({emission[0], emission[1], emission[2], 0});
    }
    GLuint buffers[2];
    glCreateBuffers(2, buffers);
    glNamedBufferData(buffers[0], static_cast<GLsizeiptr>(in.size() * 16), in.data(), GL_STATIC_DRAW);
    glNamedBufferData(buffers[1], static_cast<GLsizeiptr>(in.size() * 16), nullptr, GL_STATIC_DRAW);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, buffers[0]);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, buffers[1]);
    texture_bind_texture(*ctx, T::Gradient_Array_Texture, 7, 0);

    for (int source : {0, 1, 2}) {
        for (uint32_t flags : {0u, 3u}) {
            u.flames_coloring_source = source;
            do_update_uniforms_raymarch(*ctx, kernel, u);
            set_uniform_u32(*ctx, kernel, "gradient_flags", flags);
            set_uniform_f32x4(*ctx, kernel, "feature", fm);
            // The ramp smoke source is not under test with a gradient present.
            set_uniform_i32(*ctx, kernel, "smoke_coloring_source", 1);
            execute_compute(*ctx, kernel, static_cast<uint32_t>(std::size(samples)), 1, 1, true);
            std::vector<std::array<float, 4>> out(in.size());
            glGetNamedBufferSubData(buffers[1], 0, static_cast<GLsizeiptr>(out.size() * 16), out.data());

            const Color_Reference ref{u, flags, fire_gradient};
            for (size_t i = 0; i < std::size(samples); ++i) {
                const Sample& s = samples[i];
                auto [c, ne] = ref.combustion(s.a[0], s.a[1], s.a[2], s.a[3], s.b[1], direct, emission, fm);
                const std::array<float, 4> f = ref.fire(s.a[1], s.a[2], s.b[1], s.a[0]);
                const std::array<float, 4> sm = ref.smoke_color(s.b[1], s.a[2]);
                for (size_t k = 0; k < 4; ++k) {
                    SCOPED_TRACE(testing::Message() << "source " << source << " flags " << flags << " sample " << i
                                                    << " channel " << k);
                    ASSERT_TRUE(std::isfinite(out[i * 4][k]));
                    EXPECT_NEAR(out[i * 4][k], c[k], 1e-4f * std::max(1.0f, std::abs(c[k])));
                    if (k < 3) {
                        EXPECT_NEAR(out[i * 4 + 1][k], ne[k], 1e-4f);
                    }
                    EXPECT_NEAR(out[i * 4 + 2][k], f[k], 1e-4f * std::max(1.0f, std::abs(f[k])));
                    EXPECT_NEAR(out[i * 4 + 3][k], sm[k], 1e-4f);
                }
                if (source == 2 && flags == 0) {
                    EXPECT_EQ(out[i * 4 + 2][0], 0.0f);  // no fire gradient: black fire
                }
            }
        }
    }
    glDeleteBuffers(2, buffers);
}

// The smoke colour by source with and without the smoke gradient: the
// single colour, the exposed ramp (the mean of a constant gradient: that
// colour, whatever the densities; nothing without the gradient) and a source
// past the last (nothing).
TEST_F(VolColor_Gpu, SmokeColourFollowsItsSource) {
    const std::array<float, 4> smoke_gradient{0.3f, 0.5f, 0.7f, 0.8f};
    {
        auto& chain = ctx->textures[static_cast<size_t>(T::Gradient_Array_Texture)];
        std::vector<float> sum(256 * 4);
        for (size_t i = 0; i < 256; ++i)
            for (size_t c = 0; c < 4; ++c) sum[i * 4 + c] = smoke_gradient[c] * static_cast<float>(i + 1);
        glTextureSubImage2D(static_cast<GLuint>(chain_handle_at(chain, 0)), 0, 0, 32, 256, 1, GL_RGBA, GL_FLOAT,
                            sum.data());
    }
    Uniforms_Raymarch u{};
    u.color_dense_smoke = {0.2f, 0.25f, 0.3f, 0.9f};
    u.color_thin_smoke = {0.9f, 0.8f, 0.7f, 0.6f};
    u.smoke_remap_scale = 1.0f;
    u.smoke_remap_ramp = 1.0f;
    u.flames_coloring_source = 1;
    // Previous and current smoke (b.x, b.y) far apart and equal.
    const std::vector<std::array<float, 4>> in = {
        {0, 0, 0, 0}, {0.1f, 0.9f, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0},
        {0, 0, 0, 0}, {0.4f, 0.4f, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0},
    };
    GLuint buffers[2];
    glCreateBuffers(2, buffers);
    glNamedBufferData(buffers[0], static_cast<GLsizeiptr>(in.size() * 16), in.data(), GL_STATIC_DRAW);
    glNamedBufferData(buffers[1], static_cast<GLsizeiptr>(in.size() * 16), nullptr, GL_STATIC_DRAW);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, buffers[0]);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, buffers[1]);
    texture_bind_texture(*ctx, T::Gradient_Array_Texture, 7, 0);
    const std::array<float, 4> none{0, 0, 0, 0};
    struct Case {
        int source;
        uint32_t flags;
        std::array<float, 4> want;
    };
    const Case cases[] = {{0, 0u, u.color_dense_smoke}, {0, 1u, u.color_dense_smoke}, {2, 1u, smoke_gradient},
                          {2, 0u, none},                {2, 2u, none},                {3, 1u, none}};
    for (const Case& c : cases) {
        u.smoke_coloring_source = c.source;
        do_update_uniforms_raymarch(*ctx, kernel, u);
        set_uniform_u32(*ctx, kernel, "gradient_flags", c.flags);
        set_uniform_f32x4(*ctx, kernel, "feature", {1, 1, 1, 1});
        execute_compute(*ctx, kernel, 2, 1, 1, true);
        std::vector<std::array<float, 4>> out(in.size());
        glGetNamedBufferSubData(buffers[1], 0, static_cast<GLsizeiptr>(out.size() * 16), out.data());
        for (size_t i = 0; i < 2; ++i)
            for (size_t k = 0; k < 4; ++k)
                EXPECT_NEAR(out[i * 4 + 3][k], c.want[k], 1e-4f)
                    << "source " << c.source << " flags " << c.flags << " sample " << i << " channel " << k;
    }
    glDeleteBuffers(2, buffers);
}

}  // namespace raymarch_gpu_test
}  // namespace
}  // namespace pyrelith_simulator
