// The camera in voxel coordinates: ray-march extents by aspect, clip planes,
// the raster matrices, and the choice of the viewport camera.

#include "graph/context.hpp"
#include "graph/registry.hpp"
#include "nodes/node_camera.hpp"
#include "nodes/node_scene.hpp"
#include "nodes/node_types.hpp"
#include "pyrelith_simulator/setup/setup_camera.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace {
namespace camera_setup_test {

using namespace pyrelith_simulator;

// m (column-major) applied to (x, y, z, 1).
std::array<float, 4> apply(const f32x4x4& m, std::array<float, 3> p) {
    // Column-major storage puts column c at m[4 * c], so row r gathers elements r, 4 + r, 8 + r
    // and 12 + r. The last one is the translation, taken whole because w is 1. Nothing is divided
    // by w here; callers do that themselves.
    std::array<float, 4> out{};
    for (int r = 0; r < 4; ++r)
        out[r] = m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r];
    return out;
}

// A grid of 64x32x64 voxels of 0.5 units spans 32x16x32 units, so half of it is 16, 8 and 16. The
// zero position of 16 on x cancels the half extent on that axis only, which lets the position
// checks tell the two terms apart. The camera looks along +y with z up, so right, forward and up
// are plain axes and single components can be checked.
class Camera_Setup_Test : public ::testing::Test {
protected:
    void SetUp() override {
        Simulation_Context& sim = ctx->sim_ctx;
        sim.voxel_size = 0.5f;
        sim.num_voxels = {64, 32, 64};
        sim.zero_position_in_units = {16, 0, 0};
        camera.projection = nodes::Camera_Projection::Perspective;
        camera.position = {1, 2, 3};
        camera.field_of_view = 90;
        camera.forward = {0, 1, 0};
        camera.right = {1, 0, 0};
        camera.up = {0, 0, 1};
        camera.near_plane = 0.1;
        camera.far_plane = 100;
    }
    // GoogleTest builds a new fixture for each test, so aspects and planes changed by one test
    // don't reach the next.
    std::unique_ptr<Context> ctx = std::make_unique<Context>();
    nodes::Node_Camera camera{};
};

TEST_F(Camera_Setup_Test, PerspectiveCameraInVoxelCoordinates) {
    Simulation_Context& sim = ctx->sim_ctx;
    // Both aspects are inputs of the setup and must be set before the call; equal values mean no
    // letterbox and no widening.
    sim.cam_aspect = sim.viewport_aspect = 1.5f;
    do_camera_setup(*ctx, camera, {300, 200}, {0.5f, 0.5f});

    // (position - N v / 2 + Z) / v
    EXPECT_FLOAT_EQ(sim.cam_pos[0], (1 - 16 + 16) / 0.5f);
    // The division by the voxel size comes last: y is (2 - 8) / 0.5 = -12 and z is (3 - 16) / 0.5
    // = -26.
    EXPECT_FLOAT_EQ(sim.cam_pos[1], (2 - 8 + 0) / 0.5f);
    EXPECT_FLOAT_EQ(sim.cam_pos[2], (3 - 16 + 0) / 0.5f);
    EXPECT_NEAR(sim.uniforms_raymarch.cam_r[0], 1.0f, 1e-6);
    // At 90 degrees the half width at unit distance is tan(45) = 1, which cam_r keeps. The up
    // vector is that divided by the aspect, 1 / 1.5.
    EXPECT_NEAR(sim.uniforms_raymarch.cam_u[2], 1 / 1.5f, 1e-6);
    EXPECT_FALSE(sim.uniforms_raymarch.use_orthographic);

    // The symmetric frustum has no window offset.
    EXPECT_NEAR(sim.pvm_mat[8], 0.0f, 1e-6);  // P[2][0] only feeds through the view
    // The model and view matrices agree with cam_pos: the camera's own
    // position maps to the eye, a point ahead of it to the image centre.
    const f32x4x4 identity_check = sim.model_mat;
    const auto eye_in_voxels = apply(identity_check, {1, 2, 3});
    EXPECT_NEAR(eye_in_voxels[0], sim.cam_pos[0], 1e-4);
    EXPECT_NEAR(eye_in_voxels[1], sim.cam_pos[1], 1e-4);
    EXPECT_NEAR(eye_in_voxels[2], sim.cam_pos[2], 1e-4);
    const auto ahead = apply(sim.pvm_mat, {1, 12, 3});  // 10 units along forward
    // Stops the test before the divisions below if the point has come out behind the eye or at w =
    // 0.
    ASSERT_GT(ahead[3], 0.0f);
    EXPECT_NEAR(ahead[0] / ahead[3], 0.0f, 1e-5);
    EXPECT_NEAR(ahead[1] / ahead[3], 0.0f, 1e-5);
    const float depth = ahead[2] / ahead[3];
    EXPECT_GT(depth, -1.0f);
    EXPECT_LT(depth, 1.0f);
    // A point right of the centre at the edge of the field of view lands on x = 1.
    const auto edge = apply(sim.pvm_mat, {11, 12, 3});
    // The point is 10 to the right and 10 ahead, so 45 degrees off the axis, half of the 90 degree
    // field of view.
    EXPECT_NEAR(edge[0] / edge[3], 1.0f, 1e-4);
}

// A wider camera keeps half width 1, and up is 1 divided by the viewport aspect of 1. A narrower
// camera keeps its half height, 1 / 1 = 1, and right grows to that times the viewport aspect, 2.
TEST_F(Camera_Setup_Test, AspectDecidesWhichExtentIsKept) {
    struct Case {
        float camera_aspect, viewport_aspect;
        float r_scale, u_scale;
    };
    const Case cases[] = {
        {2.0f, 1.0f, 1.0f, 1.0f},  // wider camera: horizontal kept, letterbox
        {1.0f, 2.0f, 2.0f, 1.0f},  // narrower camera: vertical kept
    };
    for (const Case& c : cases) {
        ctx->sim_ctx.cam_aspect = c.camera_aspect;
        ctx->sim_ctx.viewport_aspect = c.viewport_aspect;
        do_camera_setup(*ctx, camera, {100, 100}, {0.5f, 0.5f});
        EXPECT_NEAR(ctx->sim_ctx.uniforms_raymarch.cam_r[0], c.r_scale, 1e-6) << c.camera_aspect;
        EXPECT_NEAR(ctx->sim_ctx.uniforms_raymarch.cam_u[2], c.u_scale, 1e-6) << c.camera_aspect;
    }
}

TEST_F(Camera_Setup_Test, ClipPlanesInWrongOrderOrAtZeroStayUsable) {
    Simulation_Context& sim = ctx->sim_ctx;
    sim.cam_aspect = sim.viewport_aspect = 1.0f;
    camera.near_plane = 100;
    camera.far_plane = 0;  // swapped, and a near plane of zero
    do_camera_setup(*ctx, camera, {64, 64}, {0.5f, 0.5f});
    // The ordering and the zero plane both enter divisions in a perspective matrix, so every
    // element is checked, not just those the point below uses.
    for (float x : sim.pvm_mat) EXPECT_TRUE(std::isfinite(x));
    // A point 10 units ahead lies between the planes.
    const auto ahead = apply(sim.pvm_mat, {1, 12, 3});
    EXPECT_GT(ahead[2] / ahead[3], -1.0f);
    // The bound is strict for a reason: with a near plane of exactly zero the usual perspective
    // depth is 1 for every point, finite but useless for depth testing.
    EXPECT_LT(ahead[2] / ahead[3], 1.0f);
}

TEST_F(Camera_Setup_Test, OrthographicCameraUsesItsWidth) {
    Simulation_Context& sim = ctx->sim_ctx;
    // Matches the 200x100 display resolution below, so the width of 10 needs no aspect correction
    // and cam_r stays at 1.
    sim.cam_aspect = sim.viewport_aspect = 2.0f;
    camera.projection = nodes::Camera_Projection::Orthographic;
    camera.orthographic_width = 10;
    camera.display_resolution = {{200}, {100}};
    do_camera_setup(*ctx, camera, {200, 100}, {0.5f, 0.5f});
    EXPECT_TRUE(sim.use_orthographic);
    EXPECT_TRUE(sim.uniforms_raymarch.use_orthographic);
    EXPECT_FLOAT_EQ(sim.uniforms_raymarch.orthographic_width, 10.0f);
    EXPECT_NEAR(sim.uniforms_raymarch.cam_r[0], 1.0f, 1e-6);
    for (float x : sim.pvm_mat) EXPECT_TRUE(std::isfinite(x));
}

TEST(Viewport_Camera, IdOfAnotherNodeTypeFallsBackToTheDefaultCamera) {
    graph::Registry registry;
    nodes::registry_init(registry);
    {
        // The inner scope ends the graph before the registry it points to is shut down.
        graph::Graph_Context graph{&registry};
        auto* scene = graph::new_node<nodes::Node_Scene>(registry);
        graph::add_node_without_selecting(graph, scene);
        auto* camera = graph::new_node<nodes::Node_Camera>(registry);
        graph::add_node_without_selecting(graph, camera);
        nodes::Node_Camera fallback{};

        // Addresses are compared because the function returns a reference: either the node in the
        // graph or the caller's fallback, which must therefore outlive the result.
        EXPECT_EQ(&select_viewport_camera(graph, camera->id, fallback), camera);
        // For non-negative ids the sum plus one is larger than either, so no node here has it.
        EXPECT_EQ(&select_viewport_camera(graph, camera->id + scene->id + 1, fallback), &fallback);
        // Capturing starts only now, so the message must come from the lookup of the scene node
        // and not from the two before it.
        pyr_test::Log_Capture log;
        EXPECT_EQ(&select_viewport_camera(graph, scene->id, fallback), &fallback);
        EXPECT_TRUE(log.has("not a camera"));
        // The context is deleted before registry_fini, while the node types it was filled from are
        // still registered.
        graph::delete_context(graph);
    }
    graph::registry_fini(registry);
}

TEST(Viewport_Camera, SizesAndAspects) {
    auto ctx = std::make_unique<Context>();
    ctx->sim_ctx.voxel_size = 1;
    ctx->sim_ctx.num_voxels = {32, 32, 32};
    nodes::Node_Camera camera{};
    camera.field_of_view = 60;
    camera.forward = {0, 1, 0};
    camera.right = {1, 0, 0};
    camera.up = {0, 0, 1};
    camera.far_plane = 10;
    camera.display_resolution = {{1280}, {0}};  // no usable height

    // A height of 2 is raised to 4, and the viewport aspect follows the raised size: 2560 / 4 =
    // 640, not 1280. With a display height of zero the camera has no aspect of its own and takes
    // the viewport's.
    do_viewport_camera_setup(*ctx, camera, false, {2560, 2}, {4000, 4000}, Draw_Mode::Raytracer);
    // A reference into the context, so the checks after the second setup read the new values
    // through it.
    const Simulation_Context& sim = ctx->sim_ctx;
    EXPECT_EQ(sim.render_size, (i64x2{1920, 4}));
    EXPECT_EQ(sim.output_size, (i64x2{2560, 4}));
    EXPECT_FLOAT_EQ(sim.viewport_aspect, 640.0f);
    EXPECT_FLOAT_EQ(sim.cam_aspect, 640.0f);

    // Now that both sides are usable and fit the region, the display resolution sets the sizes and
    // the camera aspect.
    camera.display_resolution = {{640}, {360}};
    do_viewport_camera_setup(*ctx, camera, false, {1000, 800}, {800, 800}, Draw_Mode::Preview);
    EXPECT_EQ(sim.render_size, (i64x2{640, 360}));
    EXPECT_EQ(sim.output_size, (i64x2{640, 360}));
    EXPECT_NEAR(sim.cam_aspect, 640.0f / 360.0f, 1e-6);
}

}  // namespace camera_setup_test
}  // namespace
