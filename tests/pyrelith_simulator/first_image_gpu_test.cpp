// The first simulated image, end to end on llvmpipe: a plume scene built as a
// node graph (sphere shape -> emitter -> simulation, shading lit by a
// directional light, a sky with that light as its sun, a ground, scene, the
// project's default camera) runs through the per-frame set-up and thirty
// solver steps at 64³; the viewport render sequence lights the volume, draws
// sky and ground, ray-marches, blooms and tone-maps into Render_Final at
// 256 x 256, which is written as a PNG through the asset library into the
// build tree (the path comes from the build).

#include "render_gpu_fixture.hpp"

#include "nodes/node_emitter.hpp"
#include "nodes/node_lights.hpp"
#include "nodes/node_shapes.hpp"
#include "pyrelith_simulator/raymarch.hpp"
#include "pyrelith_simulator/solver_step.hpp"
#include "pyrelith_simulator/texture.hpp"
#include "pyrelith_simulator/viewport_render.hpp"
#include "qam/image.hpp"
#include "qam/qam.hpp"
#include "qio/qio.hpp"
#include "qts/qts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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

constexpr int image_side = 256;
constexpr int grid = 64;
constexpr double voxel = 0.25;

using Rgba_Image = std::vector<float>;  // image_side² RGBA texels, row 0 at the bottom

struct Vec3 {
    double x, y, z;
};
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 vec(const f32x3& v) { return {v[0], v[1], v[2]}; }

// Where a point (voxel units, relative to the box centre) lands in the image,
// in pixel coordinates (x right, y up), by the ray-march's perspective camera.
std::array<double, 2> project(const Uniforms_Raymarch& u, Vec3 p) {
    const Vec3 d = p - vec(u.cam_pos);
    const Vec3 f = vec(u.cam_f), r = vec(u.cam_r), up = vec(u.cam_u);
    const double depth = dot(d, f) / dot(f, f);
    const double nx = dot(d, r) / dot(r, r) / depth;
    const double ny = dot(d, up) / dot(up, up) / depth;
    return {(nx + 1) / 2 * image_side - 0.5, (ny + 1) / 2 * image_side - 0.5};
}

// Whether the ray of pixel (x, y) misses the box grown by `margin` voxels on
// every side (the ray-march samples the box shrunk by half a voxel).
bool misses_box(const Uniforms_Raymarch& u, int x, int y, double margin) {
    const double nx = 2 * (x + 0.5) / image_side - 1, ny = 2 * (y + 0.5) / image_side - 1;
    const Vec3 dir{u.cam_f[0] + u.cam_r[0] * nx + u.cam_u[0] * ny, u.cam_f[1] + u.cam_r[1] * nx + u.cam_u[1] * ny,
                   u.cam_f[2] + u.cam_r[2] * nx + u.cam_u[2] * ny};
    const double o[3] = {u.cam_pos[0], u.cam_pos[1], u.cam_pos[2]};
    const double d[3] = {dir.x, dir.y, dir.z};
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
    // one frame so the HDR image can be checked.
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

TEST_F(FirstImage_Gpu, PlumeFromASphereRendersToPng) {
    if (!source_is_real("Rendering/cs_raytrace_raymarch_unlit_LW_Combustion.glsl"))
        GTEST_SKIP() << "the volume ray-march program is not built yet";
    // A 64³ grid of quarter-unit voxels centred on the origin across and
    // standing on the ground.
    basic_scene();
    simulation->voxel_size = voxel;
    const graph::Integer count{static_cast<double>(grid)};
    simulation->num_voxels = {count, count, count};
    simulation->zero_position_x = simulation->zero_position_y = nodes::Zero_Positioning::Center;
    simulation->zero_position_z = nodes::Zero_Positioning::Min;
    simulation->timestep = 30;

    // The emitter sits on the camera's vertical plane of symmetry, next to the
    // box's axis, so that its plume is mirror-symmetric in the image about the
    // middle column.
    const double side = camera->right[0] * camera->position[0] + camera->right[1] * camera->position[1];
    const std::array<double, 3> centre{side * camera->right[0], side * camera->right[1], 3.0};
    ASSERT_NEAR(camera->right[2], 0.0, 1e-9);  // no roll: the camera's right axis is level
    auto* emitter = add<nodes::Node_Emitter>();
    emitter->active = true;
    emitter->simple_smoke_rate = 400;  // a dense plume within the first second
    link(emitter, "Emitter", simulation, "Emitters");
    auto* sphere = add<nodes::Node_Shape_Primitive>();
    sphere->shape_active = true;
    sphere->type = nodes::Primitive_Emit_Type::Sphere;
    sphere->sphere_radius = sphere->previous_radius = 1.25;
    sphere->sphere_trace = false;
    sphere->transform = sphere->previous_transform = {centre, {0, 0, 0}};
    link(sphere, "Shape", emitter, "Shapes");

    // A sun shining from behind the camera, in the camera's vertical plane of
    // symmetry so the lit plume stays mirror-symmetric, as the sky's sun;
    // an atmosphere sky and a plain ground below the box.
    const double forward_x = -camera->right[1], forward_y = camera->right[0];
    const double toward = forward_x * -camera->position[0] + forward_y * -camera->position[1] > 0 ? 1.0 : -1.0;
    auto* sun = add<nodes::Node_Light_Directional>();
    sun->active = true;
    sun->light_dir_definition = sun->light_dir_definition_prev = nodes::Dir_Light_Definition_Type::Angles;
    sun->light_azimuth = std::atan2(-toward * forward_x, -toward * forward_y) * 180.0 / 3.14159265358979;
    sun->light_elevation = 40;
    sun->light_intensity = 3;
    sun->light_color = {1.0, 0.92, 0.8};
    link(sun, "Light", shading, "Lights");
    auto* sky = add<nodes::Node_Skybox>();
    sky->background_style = nodes::Background_Style::Atmosphere;
    sky->background_intensity = 1;
    link(sky, "Skybox", scene, "Skybox");
    link(sun, "Light", sky, "Sun");
    auto* ground = add<nodes::Node_Ground>();
    ground->ground_style = nodes::Ground_Style::Uniform_Color;
    ground->ground_primary = {0.35, 0.33, 0.3};
    ground->ground_distance = 0;
    link(ground, "Ground", scene, "Ground");

    Solver_Passes passes;
    for (int i = 0; i < 31; ++i) frame(passes);  // the first frame hard-resets, then 30 steps
    const Simulation_Context& sim = ctx->sim_ctx;
    ASSERT_EQ(sim.steps, 30);
    ASSERT_EQ(sim.render_size, (i64x2{image_side, image_side}));

    ASSERT_TRUE(ctx->shading_ctx.has_skybox);
    ASSERT_TRUE(ctx->shading_ctx.has_ground);
    ASSERT_FALSE(sim.unlit_mode);
    render();
    const Rgba_Image hdr = read_image(Texture_Name::Render, 0);
    const Rgba_Image backdrop = read_image(Texture_Name::Render, 1);  // sky and ground as the ray-march saw them
    const Rgba_Image final_image = read_image(Texture_Name::Render_Final, 0);
    const std::string png = PYR_FIRST_IMAGE_PNG;
    write_png(final_image, png);

    const Uniforms_Raymarch& u = sim.uniforms_raymarch;
    for (float v : hdr) ASSERT_TRUE(std::isfinite(v));
    for (float v : final_image) ASSERT_TRUE(std::isfinite(v));

    // Sky above, ground below: both drawn, and not the same colour. (Until
    // the sky, ground and lighting programs exist the image is the unlit
    // volume over black, and only the geometry of the plume is checked.)
    const bool lit_path_built = source_is_real("Rendering/cs_raytrace_raymarch_skybox.glsl") &&
                                source_is_real("Rendering/cs_raytrace_raymarch_ground.glsl") &&
                                source_is_real("Rendering/cs_lighting_simple.glsl");
    const float* sky_pixel = at(backdrop, image_side / 2, image_side - 2);
    const float* ground_pixel = at(backdrop, image_side / 2, 1);
    if (lit_path_built) {
        EXPECT_GT(luma(sky_pixel), 0.01f) << "no sky";
        EXPECT_GT(luma(ground_pixel), 0.01f) << "no ground";
        EXPECT_GT(std::fabs(luma(sky_pixel) - luma(ground_pixel)) + std::fabs(sky_pixel[2] - ground_pixel[2]), 0.02f)
            << "sky and ground look the same";
    }

    // Rays that miss the box give exactly the background behind them (and
    // nothing in front of it).
    int missed = 0;
    for (int y = 0; y < image_side; ++y)
        for (int x = 0; x < image_side; ++x) {
            if (!misses_box(u, x, y, 1.0)) continue;
            ++missed;
            const float* c = at(hdr, x, y);
            const float* b = at(backdrop, x, y);
            ASSERT_NEAR(c[0], b[0], 1e-5f * (1 + b[0])) << x << "," << y;
            ASSERT_NEAR(c[1], b[1], 1e-5f * (1 + b[1])) << x << "," << y;
            ASSERT_NEAR(c[2], b[2], 1e-5f * (1 + b[2])) << x << "," << y;
            ASSERT_EQ(c[3], 0.0f) << x << "," << y;
        }
    EXPECT_GT(missed, image_side * image_side / 8);

    // The emitter's vertical axis in the image: the middle column.
    const Vec3 emitter_voxels{(centre[0] + sim.zero_position_in_units[0]) / voxel - grid / 2.0,
                              (centre[1] + sim.zero_position_in_units[1]) / voxel - grid / 2.0,
                              (centre[2] + sim.zero_position_in_units[2]) / voxel - grid / 2.0};
    const double radius_voxels = 1.25 / voxel;
    const auto middle = project(u, emitter_voxels);
    const auto top = project(u, {emitter_voxels.x, emitter_voxels.y, emitter_voxels.z + radius_voxels});
    const auto bottom = project(u, {emitter_voxels.x, emitter_voxels.y, emitter_voxels.z - radius_voxels});
    ASSERT_NEAR(middle[0], (image_side - 1) / 2.0, 0.05);
    ASSERT_GT(top[1], bottom[1] + 4);

    // The plume: opacity above the emitter, none below it (with a margin for
    // the soft edge of the emission).
    const int axis = image_side / 2;
    const int column_lo = axis - 24, column_hi = axis + 24;
    double above = 0, below = 0;
    for (int x = column_lo; x < column_hi; ++x) {
        for (int y = static_cast<int>(top[1]); y < std::min(image_side, static_cast<int>(top[1]) + 48); ++y)
            above += at(hdr, x, y)[3];
        for (int y = std::max(0, static_cast<int>(bottom[1]) - 40); y < static_cast<int>(bottom[1]) - 4; ++y)
            below += at(hdr, x, y)[3];
    }
    EXPECT_GT(above, 20.0) << "no plume above the emitter";
    EXPECT_LT(below, above * 0.01) << "smoke below the emitter";

    // The plume changes the image where it is: the lit volume over what is
    // behind it.
    double plume_luma = 0;
    for (int x = column_lo; x < column_hi; ++x)
        for (int y = static_cast<int>(top[1]); y < std::min(image_side, static_cast<int>(top[1]) + 48); ++y)
            plume_luma += std::fabs(luma(at(hdr, x, y)) - luma(at(backdrop, x, y)));
    if (lit_path_built) {
        EXPECT_GT(plume_luma / (48.0 * 48.0), 0.02) << "the plume does not show in the image";
    }

    // Mirror symmetry about the middle column (pixel x and 255 - x) of the
    // finished image: the sun, sky and ground are symmetric about that plane
    // too. The tolerance is for the grid's own anisotropy under this mirror,
    // measured against what the volume adds.
    double difference = 0, signal = 0;
    for (int y = 0; y < image_side; ++y)
        for (int x = 0; x < axis; ++x) {
            const int xr = image_side - 1 - x;
            difference += std::fabs(luma(at(final_image, x, y)) - luma(at(final_image, xr, y)));
            signal += std::fabs(luma(at(hdr, x, y)) - luma(at(backdrop, x, y))) +
                      std::fabs(luma(at(hdr, xr, y)) - luma(at(backdrop, xr, y)));
        }
    ASSERT_GT(signal, 0.0);
    EXPECT_LT(difference / signal, 0.15) << "the plume is not symmetric about the emitter's axis";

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

}  // namespace
}  // namespace pyrelith_simulator
