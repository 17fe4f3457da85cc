// The viewport render sequence on llvmpipe: the 2-D targets follow the render
// size in the modes that draw into them, a frame that cannot be drawn keeps
// the last image and says why, and the empty-space accelerator against a CPU
// march of the same rays.

#include "render_gpu_fixture.hpp"

#include "nodes/node_lights.hpp"

#include "pyrelith_simulator/frame/simulation_driver.hpp"
#include "pyrelith_simulator/render/backplate.hpp"
#include "pyrelith_simulator/render/bloom.hpp"
#include "pyrelith_simulator/render/postprocess.hpp"
#include "pyrelith_simulator/render/stylisation.hpp"
#include "pyrelith_simulator/render/viewport_render.hpp"
#include "qam/image.hpp"
#include "qam/qam.hpp"
#include "qio/qio.hpp"
#include "qts/qts.hpp"
#include "quorvax_profiler/profiler.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <string_view>
#include <variant>
#include <vector>

namespace pyrelith_simulator {
namespace {
namespace viewport_gpu_test {

using T = Texture_Name;
using pyr_test::level_param;
using pyr_test::source_is_real;

// The texels of a 2-D target at offset 0 as RGBA floats, or RG for a
// two-channel chain.
std::vector<float> read_target(Context& ctx, T name, bool rg = false) {
    glFinish();
    const Texture_Swap_Chain& c = ctx.textures[static_cast<size_t>(name)];
    const Handle h = chain_handle_at(c, 0);
    const size_t texels = static_cast<size_t>(level_param(h, GL_TEXTURE_WIDTH)) * level_param(h, GL_TEXTURE_HEIGHT);
    std::vector<float> out(texels * (rg ? 2 : 4), -1.0f);
    glGetTextureImage(static_cast<GLuint>(h), 0, rg ? GL_RG : GL_RGBA, GL_FLOAT,
                      static_cast<GLsizei>(out.size() * sizeof(float)), out.data());
    return out;
}
void fill_target(Context& ctx, T name, std::array<float, 4> value) {
    glClearTexImage(static_cast<GLuint>(chain_handle_at(ctx.textures[static_cast<size_t>(name)], 0)), 0, GL_RGBA,
                    GL_FLOAT, value.data());
}
bool target_holds(Context& ctx, T name, std::array<float, 4> value) {
    const std::vector<float> texels = read_target(ctx, name);
    for (size_t i = 0; i < texels.size(); ++i)
        if (texels[i] != value[i % 4]) return false;
    return !texels.empty();
}

constexpr std::array<float, 4> marker{0.25f, 0.5f, 0.75f, 1.0f};

class Viewport_Gpu : public pyr_test::Full_Context_Test {
protected:
    void SetUp() override {
        Full_Context_Test::SetUp();
        // A camera outside the box, looking at its centre.
        Uniforms_Raymarch& u = ctx->sim_ctx.uniforms_raymarch;
        u.cam_pos = {0, -40, 0};
        u.cam_f = {0, 1, 0};
        u.cam_r = {0.5f, 0, 0};
        u.cam_u = {0, 0, 0.5f};
        u.scaling = 1.0f;
    }
    void TearDown() override {
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "GL error left behind by the test";
        Full_Context_Test::TearDown();
    }

    Texture_Swap_Chain& chain(T name) { return ctx->textures[static_cast<size_t>(name)]; }
    std::array<GLint, 2> size_of(T name, int64_t offset = 0) {
        const Handle h = chain_handle_at(chain(name), offset);
        return {level_param(h, GL_TEXTURE_WIDTH), level_param(h, GL_TEXTURE_HEIGHT)};
    }
    std::array<GLint, 2> depthbuffer_size() {
        std::array<GLint, 2> s{};
        glGetNamedRenderbufferParameteriv(ctx->depthbuffer, GL_RENDERBUFFER_WIDTH, &s[0]);
        glGetNamedRenderbufferParameteriv(ctx->depthbuffer, GL_RENDERBUFFER_HEIGHT, &s[1]);
        return s;
    }
    void fill(T name, std::array<float, 4> value) { fill_target(*ctx, name, value); }
    bool holds(T name, std::array<float, 4> value) { return target_holds(*ctx, name, value); }
    std::vector<float> read(T name, bool rg = false) { return read_target(*ctx, name, rg); }
    void size_render(int32_t w, int32_t h) { ctx->sim_ctx.render_size = {w, h}; }
};

TEST_F(Viewport_Gpu, TinyViewportSizesEveryTarget) {
    size_render(3, 2);
    EXPECT_EQ(do_render(*ctx, Draw_Mode::Raytracer), Render_Status::Rendered);
    using S = std::array<GLint, 2>;
    EXPECT_EQ(size_of(T::Render), (S{4, 4}));
    EXPECT_EQ(size_of(T::Render, 1), (S{4, 4}));
    EXPECT_EQ(size_of(T::Render_Final), (S{4, 4}));
    EXPECT_EQ(size_of(T::Render_Extra), (S{4, 4}));
    EXPECT_EQ(size_of(T::Render_Accelerator), (S{4, 4}));
    EXPECT_EQ(size_of(T::Render_Opaque), (S{3, 2}));
    EXPECT_EQ(depthbuffer_size(), (S{3, 2}));
}

// Render and its accelerator follow the viewport in every mode that draws
// into them: the preview's captures too, but not the debug mode, which draws
// none of the 2-D targets and leaves Render_Final as it was.
TEST_F(Viewport_Gpu, TargetsFollowTheModesThatDrawIntoThem) {
    using S = std::array<GLint, 2>;
    size_render(40, 24);
    EXPECT_EQ(do_render(*ctx, Draw_Mode::Debug), Render_Status::Rendered);
    EXPECT_EQ(size_of(T::Render_Final), (S{40, 24}));
    EXPECT_EQ(size_of(T::Render_Opaque), (S{40, 24}));
    EXPECT_EQ(size_of(T::Render), (S{4, 4}));
    fill(T::Render_Final, marker);
    EXPECT_EQ(do_render(*ctx, Draw_Mode::Debug), Render_Status::Rendered);
    EXPECT_TRUE(holds(T::Render_Final, marker)) << "the debug mode wrote Render_Final";

    do_render(*ctx, Draw_Mode::Preview);
    EXPECT_EQ(size_of(T::Render), (S{40, 24}));
    EXPECT_EQ(size_of(T::Render_Accelerator), (S{10, 6}));
    EXPECT_EQ(size_of(T::Render_Flipbook), (S{40, 24}));
    EXPECT_EQ(size_of(T::Render_Flipbook_Lightdir), (S{40, 24}));

    size_render(64, 48);
    do_render(*ctx, Draw_Mode::Raytracer);
    EXPECT_EQ(size_of(T::Render), (S{64, 48}));
    EXPECT_EQ(size_of(T::Render_Accelerator), (S{16, 12}));
}

// A frame that cannot be drawn reports why and keeps the last image.
TEST_F(Viewport_Gpu, UndrawableFrameKeepsTheLastImageAndSaysWhy) {
    size_render(16, 16);
    do_render(*ctx, Draw_Mode::Raytracer);
    Simulation_Context& sim = ctx->sim_ctx;

    fill(T::Render_Final, marker);
    sim.uniforms_distance_ops_colliders_max_depth = 22;
    EXPECT_EQ(render_viewport(*ctx), Render_Status::Shape_Stack_Too_Deep);
    EXPECT_EQ(do_render(*ctx, Draw_Mode::Raytracer), Render_Status::Shape_Stack_Too_Deep);
    EXPECT_TRUE(holds(T::Render_Final, marker));

    sim.uniforms_distance_ops_colliders_max_depth = 21;
    sim.uniforms_raymarch.cam_pos[1] = std::nanf("");
    EXPECT_EQ(render_viewport(*ctx), Render_Status::Camera_Not_Finite);
    EXPECT_EQ(do_render(*ctx, Draw_Mode::Raytracer), Render_Status::Camera_Not_Finite);
    EXPECT_TRUE(holds(T::Render_Final, marker));

    sim.uniforms_raymarch.cam_pos[1] = -40;
    EXPECT_EQ(render_viewport(*ctx), Render_Status::Rendered);
    EXPECT_FALSE(holds(T::Render_Final, marker)) << "a drawable frame left the old image";
}

// The simulator's frame measures its step and its render on the GPU under
// the names the viewport statistics read ("Sim Time", "Render Time"): once
// the profiler has resolved a frame or two both have a duration, each no
// longer than the wall time the frames took; paused frames measure no step.
TEST_F(Viewport_Gpu, StepAndRenderAreMeasuredForTheStatistics) {
    struct Render_Passes : Simulation_Passes {
        void init_pools(Context&) override {}
        void render(Context& c, Draw_Mode mode) override { do_render(c, mode); }
    } passes;
    namespace qp = quorvax_profiler;
    qp::init(0);  // no recording: the delayed queries work without it
    size_render(32, 24);
    const auto resolved = [](std::string_view name) {
        const auto it = qp::g_state.delayed_queries.find(name);
        return it == qp::g_state.delayed_queries.end() ? 0u : it->second.count;
    };
    int64_t longest_frame_ns = 0;
    for (int frame = 0; frame < 60 && (resolved("Simulator: Step") < 2 || resolved("Simulator: Render") < 2); ++frame) {
        const auto start = std::chrono::steady_clock::now();
        ctx->sim_ctx.should_hard_reset = true;  // the step fills every volume: GPU work to measure
        do_simulation(*ctx, Draw_Mode::Raytracer, 0, passes);
        glFinish();
        longest_frame_ns = std::max<int64_t>(
            longest_frame_ns,
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
        qp::end_frame();
    }
    EXPECT_GE(resolved("Simulator: Step"), 2u);
    EXPECT_GE(resolved("Simulator: Render"), 2u);
    const int64_t step = qp::get_delayed_gpu_timestamp_mean("Simulator: Step");
    const int64_t render = qp::get_delayed_gpu_timestamp_mean("Simulator: Render");
    EXPECT_GT(render, 0) << "a 32 x 24 ray march takes time";
    EXPECT_GT(step, 0) << "filling the volumes takes time";
    EXPECT_LE(step, longest_frame_ns);
    EXPECT_LE(render, longest_frame_ns);

    // Paused (nothing to step or reset): the frames still render, but their
    // near-empty step is no step, or "Sim Speed" would read thousands of
    // millions of voxels a second.
    const auto paused_frames = [&](int n) {
        for (int frame = 0; frame < n; ++frame) {
            // As the frame set-up leaves a paused project's flags.
            ctx->sim_ctx.should_hard_reset = ctx->sim_ctx.should_soft_reset = ctx->sim_ctx.should_step = false;
            do_simulation(*ctx, Draw_Mode::Raytracer, 0, passes);
            glFinish();
            qp::end_frame();
        }
    };
    paused_frames(4);  // the measurements still in flight arrive
    const uint32_t steps_measured = resolved("Simulator: Step");
    const int64_t step_mean = qp::get_delayed_gpu_timestamp_mean("Simulator: Step");
    paused_frames(8);
    EXPECT_EQ(resolved("Simulator: Step"), steps_measured);
    EXPECT_EQ(qp::get_delayed_gpu_timestamp_mean("Simulator: Step"), step_mean);
    EXPECT_GE(resolved("Simulator: Render"), 4u) << "the render goes on being measured";
    qp::fini();
}

// ---- The empty-space accelerator ----

struct Vec {
    float x, y, z;
};
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec operator*(Vec a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float component(Vec v, int a) { return a == 0 ? v.x : (a == 1 ? v.y : v.z); }
Vec normalized(Vec v) {
    const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return {v.x / l, v.y / l, v.z / l};
}

// The march of one accelerator pixel on the CPU: the mip grid is half the
// voxel grid, read at the texel under each step's midpoint.
std::array<float, 2> cpu_march(const Uniforms_Raymarch& u, const std::vector<uint8_t>& mip, int mip_n, int voxels,
                               std::array<int, 2> image, int px, int py) {
    const float nx = 2.0f * (px + 0.5f) / image[0] - 1.0f, ny = 2.0f * (py + 0.5f) / image[1] - 1.0f;
    const Vec f{u.cam_f[0], u.cam_f[1], u.cam_f[2]}, r{u.cam_r[0], u.cam_r[1], u.cam_r[2]},
        up{u.cam_u[0], u.cam_u[1], u.cam_u[2]}, cam{u.cam_pos[0], u.cam_pos[1], u.cam_pos[2]};
    Vec dir, origin;
    if (u.use_orthographic) {
        dir = normalized(f);
        origin = cam + (r * nx + up * ny) * u.orthographic_width;
    } else {
        dir = normalized(f + r * nx + up * ny);
        origin = cam;
    }
    const float box = static_cast<float>(voxels);
    const Vec o = origin + Vec{box / 2, box / 2, box / 2};
    float t_entry = -1e30f, t_exit = 1e30f;
    for (int a = 0; a < 3; ++a) {
        const float d = component(dir, a), p = component(o, a);
        if (std::fabs(d) < 1e-12f) {
            if (p < 0.5f || p > box - 0.5f) t_entry = 1e30f;
            continue;
        }
        const float ta = (0.5f - p) / d, tb = (box - 0.5f - p) / d;
        t_entry = std::max(t_entry, std::min(ta, tb));
        t_exit = std::min(t_exit, std::max(ta, tb));
    }
    const Vec entry = o + dir * t_entry;
    for (int a = 0; a < 3; ++a)
        if (!(t_entry <= t_exit) || component(entry, a) < 0.49f || component(entry, a) > box - 0.49f) return {1e6f, 1e6f};
    auto filled = [&](Vec m) {
        int i[3];
        for (int a = 0; a < 3; ++a) i[a] = std::clamp(static_cast<int>(std::floor(component(m, a) * 0.5f)), 0, mip_n - 1);
        return mip[(static_cast<size_t>(i[2]) * mip_n + i[1]) * mip_n + i[0]] != 0;
    };
    const float start_t = u.use_orthographic ? t_entry : std::max(t_entry, 0.0f);
    const float span = t_exit - t_entry;
    std::array<float, 2> out{1e6f, 1e6f};
    const Vec start = o + dir * start_t;
    for (float t = 0;;) {
        const bool v = filled(start + dir * (t + 0.5f));
        t += 1;
        if (t >= span) break;
        if (v) {
            out[0] = t;
            break;
        }
    }
    const Vec exit = o + dir * t_exit;
    for (float t = 0;;) {
        const bool v = filled(exit - dir * (t + 0.5f));
        t += 1;
        if (v) {
            out[1] = t;
            break;
        }
        if (t >= span) break;
    }
    return out;
}

TEST_F(Viewport_Gpu, PreRaymarchDistancesMatchACpuMarch) {
    constexpr int voxels = 32, mip_n = voxels / 2, side = 24;
    texture_change_size(*ctx, T::Advection, voxels, voxels, voxels);
    texture_change_size(*ctx, T::Mip0_Adv, mip_n, mip_n, mip_n);
    texture_change_size(*ctx, T::Render_Accelerator, side, side, 0);
    // Nearest sampling, so the filtered read of the front march and the
    // texel read of the back march see the same blob.
    glTextureParameteri(static_cast<GLuint>(chain_handle_at(chain(T::Mip0_Adv), 0)), GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTextureParameteri(static_cast<GLuint>(chain_handle_at(chain(T::Mip0_Adv), 0)), GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    ctx->sim_ctx.upscaling = Upscaler_Setting::None;

    // An off-centre blob of radius 4 mip texels.
    std::vector<uint8_t> mip(static_cast<size_t>(mip_n) * mip_n * mip_n, 0);
    for (int z = 0; z < mip_n; ++z)
        for (int y = 0; y < mip_n; ++y)
            for (int x = 0; x < mip_n; ++x) {
                const float dx = x + 0.5f - 9, dy = y + 0.5f - 8, dz = z + 0.5f - 7;
                if (dx * dx + dy * dy + dz * dz < 16) mip[(static_cast<size_t>(z) * mip_n + y) * mip_n + x] = 255;
            }
    glTextureSubImage3D(static_cast<GLuint>(chain_handle_at(chain(T::Mip0_Adv), 0)), 0, 0, 0, 0, mip_n, mip_n, mip_n,
                        GL_RED, GL_UNSIGNED_BYTE, mip.data());

    struct Camera {
        const char* name;
        bool ortho;
        std::array<float, 3> pos, f, r, u;
    };
    const Camera cameras[] = {
        {"perspective, outside", false, {-3, -45, 2}, {0.05f, 1, -0.02f}, {0.6f, 0, 0}, {0, 0, 0.6f}},
        {"perspective, inside the box", false, {-6, -8, 5}, {0, 1, 0.1f}, {1.2f, 0, 0}, {0, -0.12f, 1.2f}},
        {"orthographic, oblique", true, {0, -40, 0}, {0.3f, 1, 0.2f}, {1, -0.3f, 0}, {0, -0.2f, 1}},
    };
    for (const Camera& c : cameras) {
        SCOPED_TRACE(c.name);
        Uniforms_Raymarch& u = ctx->sim_ctx.uniforms_raymarch;
        u.use_orthographic = c.ortho;
        u.orthographic_width = 24;
        u.cam_pos = c.pos;
        u.cam_f = c.f;
        u.cam_r = c.r;
        u.cam_u = c.u;
        fill(T::Render_Accelerator, {-1, -1, -1, -1});
        do_preraymarch_volume(*ctx);
        const std::vector<float> gpu = read(T::Render_Accelerator, true);
        int hits = 0, misses = 0, far = 0, inexact = 0;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                const auto expected = cpu_march(u, mip, mip_n, voxels, {side, side}, x, y);
                const float* g = &gpu[(static_cast<size_t>(y) * side + x) * 2];
                (expected[0] < 1e5f ? hits : misses) += 1;
                // Rounding can move a step's midpoint across a texel edge:
                // rarely, and by one step at most.
                for (int k = 0; k < 2; ++k) {
                    if (g[k] != expected[k]) ++inexact;
                    if (expected[k] >= 1e5f ? g[k] != 1e6f : std::fabs(g[k] - expected[k]) > 1.0f) {
                        ++far;
                        ADD_FAILURE() << "pixel " << x << "," << y << " channel " << k << ": " << g[k] << " vs "
                                      << expected[k];
                    }
                }
            }
        EXPECT_GT(hits, 4);
        EXPECT_GT(misses, 4);
        EXPECT_EQ(far, 0);
        EXPECT_LE(inexact, side * side / 50) << "accelerator differs from the CPU march";
    }

    // With the volume hidden every pixel is marked as such.
    ctx->sim_ctx.particles_data.main_rendering_mode = Main_Rendering_Mode::Particles_Experimental;
    do_preraymarch_volume(*ctx);
    for (float v : read(T::Render_Accelerator, true)) ASSERT_EQ(v, 1e9f);
}

// ---- Whole frames of the lit volume ----

// A 32³ grid set up from a node graph (simulation, shading lit by one
// directional light, scene, the default camera) holding a hot, smoky ball
// off the centre, seen at 64 x 64.
class LitImage_Gpu : public setup_test::Camera_Scene_Fixture {
protected:
    static constexpr int n = 32, side = 64;
    void SetUp() override {
        Camera_Scene_Fixture::SetUp();
        if (HasFatalFailure()) return;
        use_default_camera(side, side);
        centred_grid_scene(n, 0.5);
        auto* sun = add<nodes::Node_Light_Directional>();
        sun->active = true;
        sun->light_azimuth = 30;
        sun->light_elevation = 50;
        sun->light_intensity = 3;
        link(sun, "Light", shading, "Lights");

        first_frame();
        if (HasFatalFailure()) return;
        Simulation_Context& sim = ctx->sim_ctx;
        ASSERT_EQ(sim.render_size, (i64x2{side, side}));
        ASSERT_FALSE(sim.unlit_mode);
        sim.vp_checkerboard_rendering = false;

        std::vector<float> ball(static_cast<size_t>(n) * n * n * 4, 0.0f);
        for (int z = 0; z < n; ++z)
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x) {
                    const float dx = x + 0.5f - 19, dy = y + 0.5f - 15, dz = z + 0.5f - 13;
                    if (dx * dx + dy * dy + dz * dz >= 36) continue;
                    float* v = &ball[((static_cast<size_t>(z) * n + y) * n + x) * 4];
                    v[0] = 1.0f;  // smoke
                    v[1] = 0.6f;  // temperature
                    v[3] = 0.5f;  // flames
                }
        for (int64_t offset : {0, 1})
            glTextureSubImage3D(static_cast<GLuint>(chain_handle_at(chain(T::Advection), offset)), 0, 0, 0, 0, n, n, n,
                                GL_RGBA, GL_FLOAT, ball.data());
    }

    Texture_Swap_Chain& chain(T name) { return ctx->textures[static_cast<size_t>(name)]; }
    std::vector<float> read(T name) { return read_target(*ctx, name); }
    void fill(T name, std::array<float, 4> value) { fill_target(*ctx, name, value); }
    bool holds(T name, std::array<float, 4> value) { return target_holds(*ctx, name, value); }
    std::vector<float> frame_hdr() {
        EXPECT_EQ(do_render(*ctx, Draw_Mode::Raytracer), Render_Status::Rendered);
        return read(T::Render);
    }
    // The final image of the post-process chain, shapes' anti-aliasing pass
    // included, run again on the ray-marched image the last frame left.
    std::vector<float> final_of_the_chain() {
        Texture_Swap_Chain& render = chain(T::Render);
        Texture_Swap_Chain& final_image = chain(T::Render_Final);
        const std::array<float, 2> size{static_cast<float>(side), static_cast<float>(side)};
        do_bloom(*ctx, render, 0);
        do_raymarch_postprocess(*ctx, render, 0, final_image, false, size, {0.5f, 0.5f});
        do_raymarch_sdf_postprocess(*ctx, final_image, 0, 1, false, false);
        do_raymarch_postprocess_extra(*ctx, final_image, chain(T::Render_Extra));
        do_raymarch_postprocess_secondary(*ctx, final_image, true);
        return read(T::Render_Final);
    }
};

// Skipping empty space changes nothing the eye can see: the image with the
// accelerator and the mip skip on matches the image with both off.
TEST_F(LitImage_Gpu, AcceleratorsLeaveTheImageUnchanged) {
    if (!source_is_real("Utils/cs_mip_fill_accelerator.glsl") || !source_is_real("Rendering/cs_lighting_simple.glsl"))
        GTEST_SKIP() << "the lighting pass and its empty-space mip are not built yet";
    Simulation_Context& sim = ctx->sim_ctx;
    sim.raymarch_accelerator = sim.uniforms_raymarch.raymarch_accelerator = false;
    sim.raymarch_accelerator_mip = sim.uniforms_raymarch.raymarch_accelerator_mip = false;
    const std::vector<float> plain = frame_hdr();
    sim.raymarch_accelerator = sim.uniforms_raymarch.raymarch_accelerator = true;
    sim.raymarch_accelerator_mip = sim.uniforms_raymarch.raymarch_accelerator_mip = true;
    const std::vector<float> fast = frame_hdr();
    ASSERT_EQ(plain.size(), fast.size());
    // The skip really happened: the accelerator found the ball on some rays
    // and nothing on others.
    const std::vector<float> distances = read_target(*ctx, T::Render_Accelerator, true);
    const auto found = std::count_if(distances.begin(), distances.end(), [](float d) { return d < 1e5f; });
    EXPECT_GT(found, 8);
    EXPECT_LT(found, static_cast<long>(distances.size()) - 8);
    double volume = 0, worst = 0, total = 0;
    for (size_t i = 0; i < plain.size(); ++i) {
        if (i % 4 == 3) volume += plain[i];
        worst = std::max(worst, static_cast<double>(std::fabs(plain[i] - fast[i])));
        total += std::fabs(plain[i] - fast[i]);
    }
    EXPECT_GT(volume, 20.0) << "the ball does not show";
    EXPECT_LT(worst, 0.02);
    EXPECT_LT(total / static_cast<double>(plain.size()), 1e-3);
}

// The sky and the ground are kept between frames while nothing they read
// changes. After each change below a frame that may keep them must show
// exactly the image of a frame that draws everything; a frame with nothing
// changed must keep both. Checkerboard frames keep each column set apart.
TEST_F(LitImage_Gpu, KeptSkyAndGroundMatchAFullRedrawAfterEveryChange) {
    Simulation_Context& sim = ctx->sim_ctx;
    Shading_Context& sh = ctx->shading_ctx;
    ASSERT_FALSE(sh.lights_data.empty());
    ASSERT_TRUE(std::holds_alternative<Directional_Light_Data>(sh.lights_data[0]));
    sh.has_skybox = true;
    Skybox_Data& sky = sh.skybox_data;
    sky.has_sun = true;
    sky.sun_light_data = std::get<Directional_Light_Data>(sh.lights_data[0]);
    sky.background_style = Background_Style::Atmosphere;
    sky.background_intensity = 100;
    sky.background_atm_RAYLEIGH = sky.background_atm_MIE = 100;
    sky.background_atm_color = {1, 1, 1};
    sh.has_ground = true;
    Ground_Data& g = sh.ground_data;
    g.ground_style = Ground_Style::Checkerboard;
    g.ground_distance = 1.0f;
    g.ground_scale = 0.2f;
    g.ground_lit_radius = 1e5f;
    g.ground_shadow = 100.0f;
    g.ground_primary = {0.8f, 0.6f, 0.4f};
    g.ground_secondary = {0.1f, 0.2f, 0.3f};

    Pass_Reuse& sky_reuse = ctx->sky_reuse;
    Pass_Reuse& ground_reuse = ctx->ground_reuse;
    // The sky palette the ground reads eases toward a changed sky over many
    // frames; emptied before each frame, it takes the sky at once, so two
    // frames of one scene read the same palette.
    const auto frame = [&] {
        fill(T::Render_Sky_Palette, {0, 0, 0, 0});
        return frame_hdr();
    };
    const auto fresh = [&] {
        for (Pass_Reuse* r : ctx->reuses()) r->enabled = false;
        std::vector<float> image = frame();
        for (Pass_Reuse* r : ctx->reuses()) r->enabled = true;
        return image;
    };
    const std::vector<float> first = fresh();
    // The scene really shows a sky and a ground under it.
    {
        Texture_Swap_Chain& bg = chain(T::Render_Background);
        std::vector<float> sky_only(first.size()), with_ground(first.size());
        for (int64_t offset : {0, 1})
            glGetTextureImage(static_cast<GLuint>(chain_handle_at(bg, offset)), 0, GL_RGBA, GL_FLOAT,
                              static_cast<GLsizei>(first.size() * sizeof(float)),
                              (offset == 0 ? sky_only : with_ground).data());
        size_t ground_pixels = 0, sky_pixels = 0;
        for (size_t i = 0; i < first.size(); i += 4) {
            ground_pixels += with_ground[i] != sky_only[i] ? 1 : 0;
            sky_pixels += sky_only[i] > 0.0f ? 1 : 0;
        }
        EXPECT_GT(ground_pixels, first.size() / 4 / 10);
        EXPECT_GT(sky_pixels, first.size() / 4 / 10);
    }
    EXPECT_EQ(frame(), first);
    const int64_t sky_drawn = sky_reuse.computed, ground_drawn = ground_reuse.computed;
    EXPECT_EQ(frame(), first);
    EXPECT_EQ(frame(), first);
    EXPECT_EQ(sky_reuse.computed, sky_drawn);
    EXPECT_EQ(ground_reuse.computed, ground_drawn);
    EXPECT_EQ(sky_reuse.reused, 2);
    EXPECT_EQ(ground_reuse.reused, 2);

    struct Change {
        const char* what;
        bool sky, ground;  // which of the two must be drawn again
        std::function<void()> apply;
        bool stepped = false;  // after a step the ground is drawn without the dry run that counts
    };
    const Texture_Swap_Chain& adv = chain(T::Advection);
    const Change changes[] = {
        {"the camera", true, true, [&] { sim.uniforms_raymarch.cam_pos[2] += 2.0f; }},
        {"the sky's intensity", true, true, [&] { sky.background_intensity = 60; }},
        {"the ground's colour", false, true, [&] { g.ground_primary = {0.2f, 0.7f, 0.3f}; }},
        {"the ground's distance", false, true, [&] { g.ground_distance = 3.0f; }},
        {"the light's direction", false, true,
         [&] { std::get<Directional_Light_Data>(sh.lights_data[0]).azimuth += 40; }},
        {"the smoke above the ground", false, true,
         [&] {
             std::vector<float> slab(static_cast<size_t>(n) * n * 4, 0.0f);
             for (size_t i = 0; i < slab.size(); i += 4) slab[i] = 3.0f;
             glTextureSubImage3D(static_cast<GLuint>(chain_handle_at(adv, 1)), 0, 0, 0, 2, n, n, 1, GL_RGBA,
                                 GL_FLOAT, slab.data());
         }},
        {"a solver step's clock", false, true, [&] { sim.simulation_time += 1.0 / 60.0; }, true},
    };
    for (const Change& c : changes) {
        c.apply();
        const int64_t sky_before = sky_reuse.computed, ground_before = ground_reuse.computed;
        const std::vector<float> kept = frame();
        EXPECT_EQ(sky_reuse.computed, sky_before + (c.sky ? 1 : 0)) << c.what;
        EXPECT_EQ(ground_reuse.computed, ground_before + (c.ground && !c.stepped ? 1 : 0)) << c.what;
        EXPECT_EQ(kept, fresh()) << c.what;
        // The full redraw left no stored key: the next frame draws once
        // more, and the one after keeps it.
        frame();
        const int64_t sky_after = sky_reuse.computed, ground_after = ground_reuse.computed;
        EXPECT_EQ(frame(), kept) << c.what;
        EXPECT_EQ(sky_reuse.computed, sky_after) << c.what;
        EXPECT_EQ(ground_reuse.computed, ground_after) << c.what;
    }

    // Checkerboard frames: each column set is drawn once, then kept, and a
    // kept frame matches a full redraw of the same columns.
    sim.vp_checkerboard_rendering = true;
    std::vector<float> kept;
    for (int i = 0; i < 4; ++i) {
        advance_frame_oddness(sim);
        const int64_t sky_before = sky_reuse.computed, ground_before = ground_reuse.computed;
        kept = frame();
        EXPECT_EQ(sky_reuse.computed, sky_before + (i < 2 ? 1 : 0)) << "checkerboard frame " << i;
        EXPECT_EQ(ground_reuse.computed, ground_before + (i < 2 ? 1 : 0)) << "checkerboard frame " << i;
    }
    EXPECT_EQ(kept, fresh());
}

// With no shape shown and no model drawn the shape image holds no shape in
// any column, even one an earlier frame left in the columns a checkerboard
// frame does not draw, and the final image is that of the full chain with
// the shapes' anti-aliasing pass, bit for bit.
TEST_F(LitImage_Gpu, WithoutShapesTheFinalImageIsThatOfTheAntiAliasedChain) {
    Simulation_Context& sim = ctx->sim_ctx;
    sim.viewport_SDF_aa = SDF_Aa_Mode::FXAA;
    ASSERT_TRUE(viewport_copies_past_shape_antialiasing(sim, false, true)) << "the frame would run the pass";
    Texture_Swap_Chain& render = chain(T::Render);
    for (bool checkerboard : {false, true}) {
        sim.vp_checkerboard_rendering = checkerboard;
        for (int frame = 0; frame < 2; ++frame) {
            // A shape an earlier frame drew, a few voxels from the camera.
            const std::array<float, 4> shape{0.5f, 0.5f, 0.5f, 5.0f};
            glClearTexImage(static_cast<GLuint>(chain_handle_at(render, 1)), 0, GL_RGBA, GL_FLOAT, shape.data());
            advance_frame_oddness(sim);
            ASSERT_EQ(do_render(*ctx, Draw_Mode::Raytracer), Render_Status::Rendered);
            glFinish();
            std::vector<float> shapes(static_cast<size_t>(side) * side * 4);
            glGetTextureImage(static_cast<GLuint>(chain_handle_at(render, 1)), 0, GL_RGBA, GL_FLOAT,
                              static_cast<GLsizei>(shapes.size() * sizeof(float)), shapes.data());
            size_t left = 0;
            for (size_t i = 3; i < shapes.size(); i += 4) left += shapes[i] < 10000.0f ? 1 : 0;
            EXPECT_EQ(left, 0u) << "shape pixels left in the shape image, checkerboard " << checkerboard;
            const std::vector<float> drawn = read(T::Render_Final);

            // The chain again from the same ray-marched image, with the pass.
            EXPECT_EQ(drawn, final_of_the_chain()) << "checkerboard " << checkerboard << ", frame " << frame;
        }
    }
}

// A frame that traces every column has no column to fill in: the
// post-process leaves every traced pixel as the march drew it, even after a
// set-up made with the checkerboard on (the checkerboard switched off since,
// or a backplate shown). Its repair would otherwise swap pixels that differ
// from their neighbours, the ball's rim among them, for the neighbours' mean.
TEST_F(LitImage_Gpu, FrameTracingEveryColumnRepairsNoPixel) {
    Simulation_Context& sim = ctx->sim_ctx;
    sim.vp_checkerboard_rendering = false;
    sim.uniforms_postprocess.checkerboard_rendering = true;  // as a set-up with the checkerboard on leaves it
    ASSERT_EQ(do_render(*ctx, Draw_Mode::Raytracer), Render_Status::Rendered);
    const std::vector<float> drawn = read(T::Render_Final);

    // The chain again from the same ray-marched image, without the repair.
    sim.uniforms_postprocess.checkerboard_rendering = false;
    EXPECT_EQ(drawn, final_of_the_chain());
}

// The capture preview of the viewport's own capture type shows the viewport
// image (the captures are half floats, hence the tolerance).
TEST_F(LitImage_Gpu, PreviewOfTheViewportCaptureMatchesTheViewport) {
    Simulation_Context& sim = ctx->sim_ctx;
    sim.capture_data.capture_type = Capture_Type::Render_Viewport;
    ASSERT_EQ(do_render(*ctx, Draw_Mode::Raytracer), Render_Status::Rendered);
    const std::vector<float> viewport = read(T::Render_Final);
    ASSERT_EQ(do_render(*ctx, Draw_Mode::Preview), Render_Status::Rendered);  // sizes the capture images
    fill(T::Render_Flipbook, marker);
    ASSERT_EQ(do_render(*ctx, Draw_Mode::Preview), Render_Status::Rendered);
    if (holds(T::Render_Flipbook, marker)) GTEST_SKIP() << "the capture render is not built yet";
    const std::vector<float> preview = read(T::Render_Final);
    ASSERT_EQ(viewport.size(), preview.size());
    double worst = 0, signal = 0;
    for (size_t i = 0; i < viewport.size(); ++i) {
        if (i % 4 == 3) continue;  // the preview may be opaque where the viewport is not
        worst = std::max(worst, static_cast<double>(std::fabs(viewport[i] - preview[i])));
        signal += std::fabs(viewport[i]);
    }
    EXPECT_GT(signal, 1.0);
    EXPECT_LT(worst, 0.01);
}

// The lit ball in front of a camera backplate, the plate read from files
// through the asset library as the program reads it.
class Backplate_Image_Gpu : public LitImage_Gpu {
protected:
    pyr_test::Temp_Dir tmp;
    qts::Context tasks;
    qio::Context files;
    qam::Context assets;

    void SetUp() override {
        LitImage_Gpu::SetUp();
        if (HasFatalFailure()) return;
        qts::init(tasks, {});
        files.qts_ctx = &tasks;
        files.sys_mount =
            qio::mount_unlocked(files, "sys", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE}, qio::MOUNT_SYS, {});
        ASSERT_TRUE(files.sys_mount);
        ASSERT_TRUE(qam::init(assets, &tasks, &files));
        ctx->qam_ctx = &assets;
        ctx->qio_ctx = &files;
        // A plain sky, so that what stands behind the ball is known.
        Shading_Context& sh = ctx->shading_ctx;
        sh.has_skybox = true;
        sh.has_ground = false;
        sh.skybox_data.has_sun = false;
        sh.skybox_data.background_style = Background_Style::Uniform_Color;
        sh.skybox_data.background_color = {0.2f, 0.4f, 0.9f};
        sh.skybox_data.background_intensity = 100;
        ctx->sim_ctx.capture_data.capture_type = Capture_Type::Render_Viewport;
    }
    void TearDown() override {
        if (ctx) {
            ctx->qam_ctx = nullptr;
            ctx->qio_ctx = nullptr;
        }
        qam::fini(assets);
        qio::fini(files);
        qts::fini(tasks);
        LitImage_Gpu::TearDown();
    }
    // An opaque PNG of one colour, written through the library.
    std::string write_plate(const std::string& name, std::array<uint8_t, 3> rgb) {
        std::vector<uint8_t> px;
        for (int i = 0; i < 8 * 6; ++i) px.insert(px.end(), {rgb[0], rgb[1], rgb[2], 255});
        auto image = qam::image_new("plate");
        EXPECT_TRUE(qam::image_add_layer(*image, "rgba", qam::Image_Format::RGBA_UNORM8, 8, 6, px,
                                         qam::Layer_Data_Mode::Copy));
        const std::string path = tmp / name;
        qam::Resource* r = qam::write_file(assets, path, image.get(), "PNG", 0, 0);
        EXPECT_TRUE(qam::write(r));
        qam::dispose(r);
        return path;
    }
    void use_backplate(const std::string& file) {
        Backplate& b = ctx->sim_ctx.backplate;
        b.active = !file.empty();
        b.filename = file;
        b.animated = false;
        b.blend_mode = Blend_Mode::Straight_Alpha;
        b.last_filepath.clear();
        b.failed_filepath.clear();
        b.missing_filepath.clear();
    }
    // The viewport's final image and the export's capture of the same
    // frame, shown as the capture preview.
    std::pair<std::vector<float>, std::vector<float>> viewport_and_capture() {
        EXPECT_EQ(do_render(*ctx, Draw_Mode::Raytracer), Render_Status::Rendered);
        std::vector<float> viewport = read(T::Render_Final);
        EXPECT_EQ(do_render(*ctx, Draw_Mode::Preview), Render_Status::Rendered);
        return {std::move(viewport), read(T::Render_Final)};
    }
};

// The export writes what the viewport shows with the backplate: the plate's
// own colour wherever the ball leaves it free, the ball over it. A backplate
// that cannot be shown (a file that is not a picture, a missing file)
// leaves both images as they are without one: the sky.
TEST_F(Backplate_Image_Gpu, TheExportShowsWhatTheViewportShows) {
    const std::array<uint8_t, 3> orange{230, 120, 20};
    const std::string plate = write_plate("orange.png", orange);
    pyr_test::write_file(tmp / "notes.png", "a note, not a picture\n");

    use_backplate("");
    const auto [sky_viewport, sky_capture] = viewport_and_capture();
    // The sky really is behind the ball in both.
    ASSERT_GT(sky_viewport[2], sky_viewport[0] + 0.2f);
    ASSERT_NEAR(sky_capture[2], sky_viewport[2], 0.01f);

    struct Case {
        const char* what;
        std::string file;
        bool shown;
    };
    const Case cases[] = {
        {"a picture", plate, true},
        {"a text under a picture's name", tmp / "notes.png", false},
        {"a missing file", tmp / "missing.png", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        use_backplate(c.file);
        pyr_test::Log_Capture log;
        const auto [viewport, capture] = viewport_and_capture();
        ASSERT_EQ(viewport.size(), capture.size());
        ASSERT_EQ(viewport.size(), sky_viewport.size());
        size_t plate_pixels = 0, ball_pixels = 0;
        double worst = 0;
        for (size_t i = 0; i < viewport.size(); i += 4) {
            bool is_plate = true;
            for (size_t k = 0; k < 3; ++k) {
                worst = std::max(worst, static_cast<double>(std::fabs(viewport[i + k] - capture[i + k])));
                is_plate = is_plate && std::fabs(viewport[i + k] - orange[k] / 255.0f) < 2e-3f;
            }
            plate_pixels += is_plate;
            ball_pixels += std::fabs(viewport[i] - sky_viewport[i]) > 0.05f && !is_plate;
        }
        EXPECT_LT(worst, 0.01) << "the export differs from the viewport";
        const size_t pixels = viewport.size() / 4;
        if (c.shown) {
            EXPECT_GT(plate_pixels, pixels / 2) << "the plate shows around the ball";
            EXPECT_GT(ball_pixels, 20u) << "the ball stands over the plate";
            for (const char* corner : {"first", "last"}) {
                const size_t i = corner[0] == 'f' ? 0 : viewport.size() - 4;
                for (size_t k = 0; k < 3; ++k) {
                    EXPECT_NEAR(viewport[i + k], orange[k] / 255.0f, 2e-3) << corner << " pixel, channel " << k;
                    EXPECT_NEAR(capture[i + k], orange[k] / 255.0f, 4e-3) << corner << " pixel, channel " << k;
                }
                EXPECT_NEAR(capture[i + 3], 1.0f, 1e-3) << "the plate is opaque";
            }
        } else {
            EXPECT_EQ(plate_pixels, 0u);
            EXPECT_EQ(viewport, sky_viewport) << "the viewport shows the sky as without a backplate";
            EXPECT_EQ(capture, sky_capture) << "the export shows the sky as without a backplate";
            const auto said = std::count_if(log.lines.begin(), log.lines.end(), [&](const std::string& l) {
                return l.find("The backplate \"" + c.file + "\" cannot be shown") != std::string::npos;
            });
            EXPECT_EQ(said, 1) << "said once over both renders";
        }
    }
}

}  // namespace viewport_gpu_test
}  // namespace
}  // namespace pyrelith_simulator
