// The first simulated image, end to end on llvmpipe: the scene a new project
// starts from (every node at its defaults: a fire emitter with a sphere
// shape, a Volume node, a directional light that is also the sun of an
// atmosphere sky, a grid ground, the project's default camera) on a 64³ grid,
// set up with the project's default settings at the viewport's Medium
// quality preset, runs through the per-frame set-up and the solver steps of
// a rising plume; the viewport render sequence lights the volume, draws sky
// and ground, ray-marches, blooms and tone-maps into Render_Final at
// 256 x 256, which is written as a PNG through the asset library into the
// build tree (the path comes from the build). The checks are what a viewer
// sees: the plume stands out from the sky and the ground, is neither faint
// nor blown out, is not grainy, and looks the same on the first render of a
// state as after many.

#include "render_gpu_fixture.hpp"

#include "main/project/render_quality.hpp"
#include "nodes/node_emitter.hpp"
#include "nodes/node_lights.hpp"
#include "nodes/node_shapes.hpp"
#include "pyrelith_simulator/frame/solver_step.hpp"
#include "pyrelith_simulator/gpu/shader.hpp"
#include "pyrelith_simulator/gpu/texture.hpp"
#include "pyrelith_simulator/render/lighting.hpp"
#include "pyrelith_simulator/render/raymarch.hpp"
#include "pyrelith_simulator/render/viewport_render.hpp"
#include "qam/image.hpp"
#include "qam/qam.hpp"
#include "qio/qio.hpp"
#include "qts/qts.hpp"
#include "support/default_scene.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#ifndef PYR_FIRST_IMAGE_PNG
#define PYR_FIRST_IMAGE_PNG "first_image.png"
#endif

namespace pyrelith_simulator {
namespace {
namespace first_image_gpu_test {

constexpr int image_side = 256;
constexpr int grid = pyr_test::default_scene_grid;

using Rgba_Image = std::vector<float>;  // image_side² RGBA texels, row 0 at the bottom

// The vertical component of the camera ray through pixel (x, y): rays
// pointing down meet the ground, the others the sky.
double ray_z(const Uniforms_Raymarch& u, int x, int y) {
    const double nx = 2 * (x + 0.5) / image_side - 1, ny = 2 * (y + 0.5) / image_side - 1;
    return u.cam_f[2] + u.cam_r[2] * nx + u.cam_u[2] * ny;
}

// Whether the ray of pixel (x, y) misses the box grown by `margin` voxels on
// every side (the ray-march samples the box shrunk by half a voxel).
bool misses_box(const Uniforms_Raymarch& u, int x, int y, double margin) {
    const double nx = 2 * (x + 0.5) / image_side - 1, ny = 2 * (y + 0.5) / image_side - 1;
    const double o[3] = {u.cam_pos[0], u.cam_pos[1], u.cam_pos[2]};
    const double d[3] = {u.cam_f[0] + u.cam_r[0] * nx + u.cam_u[0] * ny, u.cam_f[1] + u.cam_r[1] * nx + u.cam_u[1] * ny,
                         u.cam_f[2] + u.cam_r[2] * nx + u.cam_u[2] * ny};
    const double half = grid / 2.0 + margin;
    double enter = -1e300, leave = 1e300;
    for (int a = 0; a < 3; ++a) {
        if (std::fabs(d[a]) < 1e-12) {
            if (std::fabs(o[a]) > half) return true;
            continue;
        }
        double t0 = (-half - o[a]) / d[a], t1 = (half - o[a]) / d[a];
        if (t0 > t1) std::swap(t0, t1);
        enter = std::max(enter, t0);
        leave = std::min(leave, t1);
    }
    return enter > leave || leave < 0;
}

float luma(const float* c) { return 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2]; }

class FirstImage_Gpu : public setup_test::Camera_Scene_Fixture {
protected:
    void SetUp() override {
        Camera_Scene_Fixture::SetUp();
        use_default_camera(image_side, image_side);
        inputs.playing = true;
        pyr_test::use_quality(inputs, pyrelith::VIEWPORT_QUALITY_PRESETS[static_cast<size_t>(
                                          pyrelith::Render_Quality_Preset_Type::Medium)]);
    }

    Texture_Swap_Chain& chain(Texture_Name name) { return ctx->textures[static_cast<size_t>(name)]; }
    Rgba_Image read_image(Texture_Name name, int64_t offset) {
        glFinish();
        Rgba_Image out(static_cast<size_t>(image_side) * image_side * 4, -1.0f);
        glGetTextureImage(static_cast<GLuint>(chain_handle_at(chain(name), offset)), 0, GL_RGBA, GL_FLOAT,
                          static_cast<GLsizei>(out.size() * sizeof(float)), out.data());
        return out;
    }
    static const float* at(const Rgba_Image& image, int x, int y) {
        return &image[(static_cast<size_t>(y) * image_side + x) * 4];
    }

    // One frame as the application runs it, without the viewport render.
    void frame(Solver_Passes& passes) {
        begin_change_hash(*ctx);
        ASSERT_TRUE(run(Draw_Mode::Raytracer));
        do_store_previous_state(context);
        finish_change_hash(*ctx, inputs.time);
        do_simulation(*ctx, Draw_Mode::No_Render, inputs.time, passes);
        inputs.time += 1.0 / 30.0;
    }

    // The viewport render sequence of the driver, every column traced in
    // one frame so the HDR image can be checked (the preset interleaves the
    // columns of two frames, which show this image once a still state has
    // drawn both).
    void render() {
        ctx->sim_ctx.vp_checkerboard_rendering = false;
        ASSERT_EQ(do_render(*ctx, Draw_Mode::Raytracer), Render_Status::Rendered);
    }

    // The finished image as 8-bit RGB, top row first, through the asset
    // library's PNG writer.
    void write_png(const Rgba_Image& image, const std::string& path) {
        std::vector<uint8_t> rgb(static_cast<size_t>(image_side) * image_side * 3);
        for (int y = 0; y < image_side; ++y)
            for (int x = 0; x < image_side; ++x)
                for (int c = 0; c < 3; ++c) {
                    const float v = std::clamp(at(image, x, image_side - 1 - y)[c], 0.0f, 1.0f);
                    rgb[(static_cast<size_t>(y) * image_side + x) * 3 + c] = static_cast<uint8_t>(std::lround(v * 255));
                }
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        qts::Context tasks;
        qio::Context files;
        qam::Context assets;
        qts::init(tasks, {});
        files.qts_ctx = &tasks;
        const qio::Mount_Flags read_write{qio::Mount_Flag::READ, qio::Mount_Flag::WRITE};
        files.sys_mount = qio::mount_unlocked(files, "sys", read_write, qio::MOUNT_SYS, {});
        ASSERT_TRUE(files.sys_mount);
        ASSERT_TRUE(qam::init(assets, &tasks, &files));
        auto png = qam::image_new("first image");
        ASSERT_NE(qam::image_add_layer(*png, "main", qam::Image_Format::RGB_UNORM8, image_side, image_side, rgb,
                                       qam::Layer_Data_Mode::Copy),
                  nullptr);
        qam::Resource* request = qam::write_file(assets, path, png.get(), "PNG", 0, 0);
        EXPECT_TRUE(qam::write(request));
        qam::dispose(request);
        qam::fini(assets);
        qio::fini(files);
        qts::fini(tasks);
    }

};

// Runs a reference tool on the file; its output, empty when the tool is missing.
std::string tool_output(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen((command + " 2>&1").c_str(), "r")) {
        char buf[512];
        while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        if (::pclose(p) != 0) out = "failed: " + out;
    }
    return out;
}
bool have_tool(const char* name) { return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0; }

using pyr_test::source_is_real;


// What a viewer reads off the finished image: the plume (volume opacity above
// a half) against the sky and the ground around it, its brightness, and its
// grain.
struct Image_Figures {
    int plume_pixels = 0;
    double brightness = 0;      // mean display luma of the plume
    double sky_contrast = 0;    // mean |plume - sky beside it| / sky beside it, plume over the sky
    double ground_contrast = 0; // the same over the ground
    double speckle = 0;         // mean |pixel - mean of its 4 neighbours| / brightness inside the plume
};

Image_Figures measure(const Rgba_Image& final_image, const Rgba_Image& hdr, const Uniforms_Raymarch& u) {
    const auto L = [&](int x, int y) { return static_cast<double>(luma(&final_image[(static_cast<size_t>(y) * image_side + x) * 4])); };
    const auto alpha = [&](int x, int y) { return hdr[(static_cast<size_t>(y) * image_side + x) * 4 + 3]; };
    Image_Figures f;
    double sky_sum = 0, ground_sum = 0, hf = 0;
    int sky_n = 0, ground_n = 0, hf_n = 0;
    for (int y = 1; y < image_side - 1; ++y) {
        // The background of this row: the uncovered pixels on the same side
        // of the horizon.
        double bg[2] = {0, 0};
        int bg_n[2] = {0, 0};
        for (int x = 0; x < image_side; ++x) {
            if (alpha(x, y) > 0.0f) continue;
            const int side = ray_z(u, x, y) < 0 ? 1 : 0;
            bg[side] += L(x, y);
            ++bg_n[side];
        }
        for (int x = 1; x < image_side - 1; ++x) {
            if (alpha(x, y) < 0.5f) continue;
            ++f.plume_pixels;
            f.brightness += L(x, y);
            const int side = ray_z(u, x, y) < 0 ? 1 : 0;
            if (bg_n[side] > 8) {
                const double ref = bg[side] / bg_n[side];
                (side ? ground_sum : sky_sum) += std::fabs(L(x, y) - ref) / std::max(ref, 0.02);
                ++(side ? ground_n : sky_n);
            }
            if (alpha(x - 1, y) >= 0.5f && alpha(x + 1, y) >= 0.5f && alpha(x, y - 1) >= 0.5f && alpha(x, y + 1) >= 0.5f) {
                hf += std::fabs(L(x, y) - (L(x - 1, y) + L(x + 1, y) + L(x, y - 1) + L(x, y + 1)) / 4);
                ++hf_n;
            }
        }
    }
    if (f.plume_pixels > 0) f.brightness /= f.plume_pixels;
    f.sky_contrast = sky_n > 0 ? sky_sum / sky_n : 0;
    f.ground_contrast = ground_n > 0 ? ground_sum / ground_n : 0;
    f.speckle = hf_n > 0 && f.brightness > 0 ? hf / hf_n / f.brightness : 0;
    return f;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Every uniform the passes of one solver step and one render set, on every
// program they use, is declared by that program's source: with the name
// checks on, an undeclared one stops the process and fails this test.
TEST_F(FirstImage_Gpu, OneStepAndOneRenderSetOnlyDeclaredUniforms) {
    if (!source_is_real("Rendering/cs_raytrace_raymarch_unlit_LW_Combustion.glsl"))
        GTEST_SKIP() << "the volume ray-march program is not built yet";
    const bool checks = uniform_name_checks();
    set_uniform_name_checks(true);
    const pyr_test::Default_Scene nodes = pyr_test::build_default_scene(*this);
    ASSERT_FALSE(HasFatalFailure());
    scene = nodes.scene;
    simulation = nodes.simulation;
    shading = nodes.shading;
    Solver_Passes passes;
    for (int i = 0; i < 2; ++i) frame(passes);  // the first frame hard-resets
    ASSERT_EQ(ctx->sim_ctx.steps, 1);
    render();
    set_uniform_name_checks(checks);
}

TEST_F(FirstImage_Gpu, PlumeFromASphereRendersToPng) {
    if (!source_is_real("Rendering/cs_raytrace_raymarch_unlit_LW_Combustion.glsl"))
        GTEST_SKIP() << "the volume ray-march program is not built yet";
    const pyr_test::Default_Scene nodes = pyr_test::build_default_scene(*this);
    ASSERT_FALSE(HasFatalFailure());
    scene = nodes.scene;
    simulation = nodes.simulation;
    shading = nodes.shading;
    // The one value changed from the defaults: the emitter's smoke rate, so
    // the fire leaves a dense plume within its first steps rather than a
    // faint puff.
    nodes.emitter->simple_smoke_rate = 1000;

    // One simulated second (60 steps at 60 Hz): the hot plume stands as a
    // column with its cap above the horizon; fewer steps leave a low mound
    // below it, more cost time without changing the picture.
    constexpr int steps = 60;
    Solver_Passes passes;
    auto t = std::chrono::steady_clock::now();
    for (int i = 0; i <= steps; ++i) frame(passes);  // the first frame hard-resets
    const double step_seconds = seconds_since(t) / steps;
    const Simulation_Context& sim = ctx->sim_ctx;
    ASSERT_EQ(sim.steps, steps);
    ASSERT_EQ(sim.render_size, (i64x2{image_side, image_side}));
    ASSERT_TRUE(ctx->shading_ctx.has_skybox);
    ASSERT_TRUE(ctx->shading_ctx.has_ground);
    ASSERT_FALSE(sim.unlit_mode);
    ASSERT_TRUE(sim.raymarch_accelerator) << "the project's default";

    // The first render of this state, as the first image of an export is.
    t = std::chrono::steady_clock::now();
    render();
    const double render_seconds = seconds_since(t);
    const Rgba_Image hdr = read_image(Texture_Name::Render, 0);
    const Rgba_Image backdrop = read_image(Texture_Name::Render, 1);  // sky and ground as the ray-march saw them
    const Rgba_Image final_image = read_image(Texture_Name::Render_Final, 0);
    const std::string png = PYR_FIRST_IMAGE_PNG;
    write_png(final_image, png);

    const Uniforms_Raymarch& u = sim.uniforms_raymarch;
    for (float v : hdr) ASSERT_TRUE(std::isfinite(v));
    for (float v : final_image) ASSERT_TRUE(std::isfinite(v));

    // Rays that miss the box give exactly the background behind them (and
    // nothing in front of it).
    int missed = 0;
    for (int y = 0; y < image_side; ++y)
        for (int x = 0; x < image_side; ++x) {
            if (!misses_box(u, x, y, 1.0)) continue;
            ++missed;
            const float* c = at(hdr, x, y);
            const float* b = at(backdrop, x, y);
            ASSERT_NEAR(c[0], b[0], 3e-5f * (1 + b[0])) << x << "," << y;
            ASSERT_NEAR(c[1], b[1], 3e-5f * (1 + b[1])) << x << "," << y;
            ASSERT_NEAR(c[2], b[2], 3e-5f * (1 + b[2])) << x << "," << y;
            ASSERT_EQ(c[3], 0.0f) << x << "," << y;
        }
    EXPECT_GT(missed, image_side * image_side / 8);

    // What a viewer sees.
    const Image_Figures f = measure(final_image, hdr, u);
    std::printf("first image: %d plume pixels, brightness %.3f, contrast against the sky %.3f and the ground %.3f, "
                "speckle %.4f; %.2f s per step, %.2f s per render\n",
                f.plume_pixels, f.brightness, f.sky_contrast, f.ground_contrast, f.speckle, step_seconds,
                render_seconds);
    EXPECT_GT(f.plume_pixels, image_side * image_side / 50) << "no plume to see";
    EXPECT_GT(f.brightness, 0.2) << "the plume is faint";
    EXPECT_LT(f.brightness, 0.8) << "the plume is blown out";
    EXPECT_GT(f.sky_contrast, 0.2) << "the plume does not stand out from the sky";
    EXPECT_GT(f.ground_contrast, 0.4) << "the plume does not stand out from the ground";
    EXPECT_LT(f.speckle, 0.03) << "the plume is grainy";

    // Many renders of the same state give the first render's image: the
    // lighting and the ground read a sky palette that was already full on
    // the first. The passes between are those whose state carries over from
    // render to render (the palette update and the lighting).
    for (int i = 0; i < 23; ++i) do_lighting_and_scattering(*ctx, {});
    render();
    const Rgba_Image again = read_image(Texture_Name::Render_Final, 0);
    double largest = 0, mean = 0;
    for (int y = 0; y < image_side; ++y)
        for (int x = 0; x < image_side; ++x) {
            const double d = std::fabs(luma(at(again, x, y)) - luma(at(final_image, x, y)));
            largest = std::max(largest, d);
            mean += d;
        }
    mean /= image_side * image_side;
    std::printf("first against 25th render: mean luma difference %.5f, largest %.5f\n", mean, largest);
    EXPECT_LT(largest, 2.0 / 255) << "the first render differs from the 25th";

    // The same state at the project's export quality (quarter-voxel steps,
    // half-resolution lighting, finer jitter), written beside the first
    // image: no grainier than Medium (what grain remains at 64³ is the
    // density field's own, not the march's sampling).
    pyr_test::use_quality(inputs, pyrelith::default_export_quality());
    inputs.playing = false;  // the set-up of a still frame: no step
    ASSERT_TRUE(run(Draw_Mode::Raytracer));
    ASSERT_EQ(sim.steps, steps);
    render();
    const Rgba_Image export_hdr = read_image(Texture_Name::Render, 0);
    const Rgba_Image export_image = read_image(Texture_Name::Render_Final, 0);
    write_png(export_image, std::filesystem::path(png).replace_filename("first_image_export_quality.png").string());
    const Image_Figures e = measure(export_image, export_hdr, sim.uniforms_raymarch);
    std::printf("export quality (step %.2f): %d plume pixels, brightness %.3f, speckle %.4f (Medium %.4f)\n",
                sim.uniforms_raymarch.raymarch_step_len, e.plume_pixels, e.brightness, e.speckle, f.speckle);
    ASSERT_EQ(sim.uniforms_raymarch.raymarch_step_len, 0.25f);
    EXPECT_GT(e.plume_pixels, f.plume_pixels / 2) << "the plume changed shape with the quality";
    EXPECT_LT(e.speckle, 1.15 * f.speckle) << "export quality is grainier than Medium";

    // The file opens in the reference tools.
    ASSERT_TRUE(std::filesystem::exists(png));
    if (have_tool("pngcheck")) {
        const std::string out = tool_output("pngcheck '" + png + "'");
        EXPECT_NE(out.find("OK"), std::string::npos) << out;
    }
    if (have_tool("identify")) {
        EXPECT_EQ(tool_output("identify -format '%wx%h' '" + png + "'"), "256x256");
    }
}

// The plume of the default scene rises as one column: from the emitter at the
// floor up to its cap every voxel on the axis holds smoke. A plume kicked
// upwards too hard is traced from below the floor every other step and
// leaves the emitter in puffs, with runs of empty voxels between them that
// the render shows as rings in the rising cap. A 32³ grid of the same box.
TEST_F(FirstImage_Gpu, PlumeRisesAsOneColumn) {
    const pyr_test::Default_Scene nodes = pyr_test::build_default_scene(*this);
    ASSERT_FALSE(HasFatalFailure());
    scene = nodes.scene;
    simulation = nodes.simulation;
    shading = nodes.shading;
    nodes.emitter->simple_smoke_rate = 1000;
    constexpr int n = grid / 2;
    const graph::Integer count{static_cast<double>(n)};
    simulation->num_voxels = {count, count, count};
    simulation->voxel_size = pyr_test::default_scene_voxel * 2;

    Solver_Passes passes;
    std::vector<float> field(static_cast<size_t>(n) * n * n * 4);
    const auto smoke_at = [&](int z) { return field[((static_cast<size_t>(z) * n + n / 2) * n + n / 2) * 4]; };
    for (int step = 0; step <= 24; ++step) {
        frame(passes);
        ASSERT_FALSE(HasFatalFailure());
        if (step < 8 || step % 4 != 0) continue;
        glFinish();
        ASSERT_EQ(chain(Texture_Name::Advection).size, (std::array<int32_t, 3>{n, n, n}));
        glGetTextureImage(static_cast<GLuint>(chain_handle_at(chain(Texture_Name::Advection), 0)), 0, GL_RGBA, GL_FLOAT,
                          static_cast<GLsizei>(field.size() * sizeof(float)), field.data());
        float densest = 0;
        for (int z = 0; z < n; ++z) densest = std::max(densest, smoke_at(z));
        ASSERT_GT(densest, 0.0f) << "step " << step;
        // The cap: the highest voxel on the axis with a tenth of the densest
        // smoke; below it none may hold less.
        int cap = 0;
        for (int z = 0; z < n; ++z)
            if (smoke_at(z) >= 0.1f * densest) cap = z;
        std::string profile;
        for (int z = 0; z <= cap; ++z) profile += std::to_string(smoke_at(z)) + " ";
        EXPECT_GE(cap, n / 4) << "step " << step << ": the plume has not left the emitter: " << profile;
        int gap = -1;
        for (int z = 0; z <= cap && gap < 0; ++z)
            if (smoke_at(z) < 0.1f * densest) gap = z;
        EXPECT_EQ(gap, -1) << "step " << step << ": a gap below the cap at " << cap << ": " << profile;
    }
}

}  // namespace first_image_gpu_test
}  // namespace
}  // namespace pyrelith_simulator
