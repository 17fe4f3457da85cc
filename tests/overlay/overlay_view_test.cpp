// The CPU side of the overlay renderer: trimming segments to the view, the
// pass jitter and side planes, and the generic gizmo's masks and matrices.

#include "overlay/render/render_manip.hpp"
#include "overlay/render/render_math.hpp"
#include "overlay/render/node_gizmos.hpp"
#include "overlay/render/view.hpp"

#include "synthetic_camera.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using overlay::operator*;
using overlay::operator+;
using overlay::operator-;

using overlay::Segment;
using overlay::Vec3d;

void expect_near(const Vec3d& a, const Vec3d& b, double tol = 1e-9) {
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tol) << "component " << i;
}

overlay::Overlay_Camera perspective_camera() { return overlay::camera_of(overlay_test::perspective_context()); }

TEST(Line_Cut_By_Plane, KeepsThePartInFrontOfTheCameraPoint) {
    const overlay::Overlay_Camera cam = perspective_camera();  // at z = 10 looking down -z
    const Vec3d origin = cam.position, normal = cam.forward;
    const Vec3d plane = {0, 0, 9};  // one unit in front of the camera point
    struct Case {
        const char* what;
        Segment s;
        Segment expected;
    };
    const Case cases[] = {
        {"wholly in front: second end first", {{0, 0, 0}, {1, 0, 0}}, {{1, 0, 0}, {0, 0, 0}}},
        {"end 0.005 behind still counts", {{0, 0, 0}, {0, 0, 10.005}}, {{0, 0, 10.005}, {0, 0, 0}}},
        {"end 1 behind: cut on the plane", {{0, 0, 0}, {0, 0, 11}}, {{0, 0, 0}, {0, 0, 9}}},
        {"wholly behind: nothing", {{0, 0, 11}, {1, 0, 12}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Segment r = overlay::line_cut_by_plane(c.s, cam, plane, normal, origin);
        expect_near(r.a, c.expected.a);
        expect_near(r.b, c.expected.b);
    }
}

TEST(Line_Cut_By_Plane, CutParameterToleranceIsAThousandth) {
    const overlay::Overlay_Camera cam = perspective_camera();
    // p0 in front of the camera point, p1 behind it: only p0 and the cut
    // point can qualify, and the cut lies just before p0.
    for (auto [t, kept] : {std::pair{-0.0005, true}, {-0.002, false}}) {
        const Segment r = overlay::line_cut_by_plane({{0, 0, 0}, {0, 0, 20}}, cam, {0, 0, 20 * t}, {0, 0, 1}, cam.position);
        if (kept) {
            expect_near(r.a, {0, 0, 0});
            expect_near(r.b, {0, 0, 20 * t}, 1e-12);
        } else {
            expect_near(r.a, {});
            expect_near(r.b, {});
        }
    }
}

TEST(Line_Project, TrimsToTheScreenInFrontOfTheCamera) {
    const overlay::Overlay_Context ctx = overlay_test::perspective_context();
    const overlay::Overlay_Camera cam = overlay::camera_of(ctx);
    const auto project = [&](Segment s) { return overlay::line_project(512, 512, s, ctx.view_projection, cam, cam.position); };

    // Wholly on screen: (p0, p1) with their projections.
    overlay::Line_Projection r = project({{-2, 1, 0}, {3, -4, 0}});
    expect_near(r.world_a, {-2, 1, 0});
    expect_near(r.world_b, {3, -4, 0});
    EXPECT_NEAR(r.ndc_a[0], -0.2, 1e-12);
    EXPECT_NEAR(r.ndc_b[1], -0.4, 1e-12);

    // From the centre to far beyond the right edge: the right-plane crossing first.
    r = project({{0, 0, 0}, {50, 0, 0}});
    expect_near(r.world_a, {10, 0, 0}, 1e-9);
    expect_near(r.world_b, {0, 0, 0});
    EXPECT_NEAR(r.ndc_a[0], 1.0, 1e-9);

    // Both ends on screen but behind the camera point: nothing.
    r = project({{0, 0, 12}, {0.1, 0, 13}});
    expect_near(r.world_a, {});
    expect_near(r.world_b, {});
}

TEST(Line_Project, OrthographicKeepsOnlyTheEnds) {
    const overlay::Overlay_Context ctx = overlay_test::ortho_context();
    const overlay::Overlay_Camera cam = overlay::camera_of(ctx);
    overlay::Line_Projection r = overlay::line_project(512, 512, {{-1, 0, 0}, {2, 1, 0}}, ctx.view_projection, cam, cam.position);
    expect_near(r.world_a, {-1, 0, 0});
    expect_near(r.world_b, {2, 1, 0});
    // One end off screen: the side planes cannot cut, so nothing is left.
    r = overlay::line_project(512, 512, {{0, 0, 0}, {20, 0, 0}}, ctx.view_projection, cam, cam.position);
    expect_near(r.world_a, {});
    expect_near(r.world_b, {});
}

TEST(Overlay_View, SideNormalsPointOutOfTheViewAndVanishInOrthographic) {
    const overlay::Overlay_Camera cam = perspective_camera();
    const overlay::Side_Normals n = overlay::side_normals(cam, 512, 512);
    // Bottom, right, top, left of a 90-degree square view looking down -z.
    const Vec3d expected[4] = {{0, -1, 1}, {1, 0, 1}, {0, 1, 1}, {-1, 0, 1}};
    for (size_t i = 0; i < 4; ++i) {
        expect_near({n[i][0], n[i][1], n[i][2]}, overlay::normalise(expected[i]), 1e-12);
        EXPECT_EQ(n[i][3], 1.0);
    }
    const overlay::Side_Normals o = overlay::side_normals(overlay::camera_of(overlay_test::ortho_context()), 512, 512);
    for (const auto& p : o) EXPECT_EQ(p, (std::array<double, 4>{0, 0, 0, 0}));
}

TEST(Overlay_View, PassOffsetsShiftByTheirSubPixelSample) {
    const std::array<double, 2> expected[4] = {{-0.25, -0.75}, {0.75, -0.25}, {-0.75, 0.25}, {0.25, 0.75}};
    for (uint32_t pass = 0; pass < 4; ++pass) {
        const auto o = overlay::pass_offset(pass, 200, 100);
        EXPECT_DOUBLE_EQ(o[0], expected[pass][0] / 200);
        EXPECT_DOUBLE_EQ(o[1], expected[pass][1] / 100);
        // The jitter moves every projected point by that offset.
        const overlay::Mat4d pv = overlay::jittered(overlay_test::perspective_context().view_projection, o);
        const overlay::Ndc n = overlay::ndc_of(pv, {3, -2, 1});
        EXPECT_NEAR(n.x, 3.0 / 9 + o[0], 1e-12);
        EXPECT_NEAR(n.y, -2.0 / 9 + o[1], 1e-12);
    }
}

TEST(Overlay_View, OrthographicVirtualCameraSitsOnTheRayThroughTheGizmo) {
    const overlay::Overlay_Context ctx = overlay_test::ortho_context();
    const overlay::Overlay_Camera cam = overlay::camera_of(ctx);
    const Vec3d p = {2, 1, -3};
    // The orthographic ray through p starts at (2, 1, 10); the virtual
    // camera lies `orthographic_width` (8) from p towards it.
    expect_near(overlay::virtual_camera(cam, ctx.view_projection, p), {2, 1, 5}, 1e-9);
    expect_near(overlay::virtual_camera(perspective_camera(), ctx.view_projection, p), {0, 0, 10});
}

TEST(Generic_Gizmo, HoverMasks) {
    using overlay::Manipulator;
    auto bits = [](std::initializer_list<int> b) {
        int64_t m = 0;
        for (int i : b) m |= int64_t(1) << i;
        return m;
    };
    Manipulator m;
    m.parts = {true, false, false};
    EXPECT_EQ(overlay::move_hover_mask(m), bits({3, 9, 10, 11}));
    m.parts = {false, true, true};
    EXPECT_EQ(overlay::move_hover_mask(m), bits({6, 10, 11}));

    Manipulator s;
    s.parts = {true, true, false};
    s.center = true;
    s.dragging = true;
    EXPECT_EQ(overlay::scale_hover_mask(s), bits({7, 8, 9, 10}));

    Manipulator r;
    r.kind = overlay::KIND_DIR_LIGHT;
    EXPECT_EQ(overlay::rotate_hover_mask(r), bits({2, 6, 7, 8, 21}));
    r.kind = overlay::KIND_ORDINARY;
    r.parts = {false, true, false};
    r.dragging = true;
    r.show_whole = {false, true, false};
    EXPECT_EQ(overlay::rotate_hover_mask(r), bits({11, 17, 24}));
}

TEST(Generic_Gizmo, HeadAndForegroundMatrices) {
    const overlay::Overlay_Context ctx = overlay_test::perspective_context();
    const overlay::Overlay_Camera cam = overlay::camera_of(ctx);
    // Along the view (z): 0.58 s large at distance s; across it 0.9 of that
    // at 1.135 x 0.9 s.
    const overlay::Mat4d along = overlay::construct_matrix_head(cam, {0, 0, 0}, {0, 0, 1}, 2);
    EXPECT_NEAR(along[10], 0.58 * 2, 1e-12);
    EXPECT_NEAR(along[14], 2, 1e-12);
    const overlay::Mat4d across = overlay::construct_matrix_head(cam, {0, 0, 0}, {1, 0, 0}, 2);
    EXPECT_NEAR(across[12], 1.135 * 0.9 * 2, 1e-12);

    overlay::Manipulator m;
    m.position = {1, 1, 0};
    m.scale = 1;
    const overlay::Mat4d model = overlay::translation(m.position);
    const overlay::Mat4d f = overlay::construct_matrix_foreground(ctx, m, model);
    const overlay::Ndc plain = overlay::ndc_of(ctx.view_projection * model, {0, 0, 0});
    const overlay::Ndc fore = overlay::ndc_of(f, {0, 0, 0});
    EXPECT_NEAR(fore.x, plain.x, 1e-12);
    EXPECT_NEAR(fore.y, plain.y, 1e-12);
    const Vec3d nearer = m.position + overlay::normalise(ctx.camera_position - m.position);
    EXPECT_NEAR(fore.z, overlay::ndc_of(ctx.view_projection, nearer).z, 1e-12);
}

TEST(Generic_Gizmo, SilhouetteFrameNeedsTheEyeOutsideTheSphere) {
    overlay::Mat4d frame = overlay::mat4d_identity;
    // Eye 5 from a sphere of radius 3: circle of radius 3 x 4 / 5 centred
    // 16 / 5 from the eye.
    ASSERT_TRUE(overlay::silhouette_frame({0, 0, 5}, {0, 0, 0}, 3, {0, 1, 0}, frame));
    EXPECT_NEAR(frame[14], 5 - 16.0 / 5, 1e-12);
    EXPECT_NEAR(std::hypot(frame[0], frame[1], frame[2]), 12.0 / 5, 1e-12);
    overlay::Mat4d untouched = overlay::mat4d_identity;
    EXPECT_FALSE(overlay::silhouette_frame({0, 0, 2}, {0, 0, 0}, 3, {0, 1, 0}, untouched));
    EXPECT_FALSE(overlay::silhouette_frame({0, 0, 3}, {0, 0, 0}, 3, {0, 1, 0}, untouched));
    EXPECT_EQ(untouched, overlay::mat4d_identity);
}

TEST(Specific_Gizmos, SpotConeAndFieldGridCounts) {
    // 90 degrees aimed 6 away: a cone 6 long with end radius 6.
    const overlay::Mat4d m = overlay::spot_light_matrix({0, 0, 0}, {0, 0, 0, 1}, overlay::pi / 2, {0, 0, -6});
    EXPECT_NEAR(m[10] * 3, 6, 1e-12);
    EXPECT_NEAR(m[0] * 0.8, 6, 1e-12);
    // Coinciding points fall back to a cone 10 long.
    EXPECT_NEAR(overlay::spot_light_matrix({1, 1, 1}, {0, 0, 0, 1}, 1, {1, 1, 1})[10] * 3, 10, 1e-12);

    EXPECT_EQ(overlay::field_grid_counts({10, 64, 0}, 3), (std::array<int32_t, 3>{30, 192, 0}));
    EXPECT_EQ(overlay::field_grid_counts({10, 64, 1}, 0.3), (std::array<int32_t, 3>{3, 20, 1}));
    EXPECT_EQ(overlay::field_grid_counts({10, 1, 1}, 0), (std::array<int32_t, 3>{0, 0, 0}));
}

}  // namespace
