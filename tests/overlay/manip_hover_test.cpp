// Gizmo sizing and hover on synthetic cameras looking down -z.

#include "overlay/manip_hover.hpp"

#include "overlay/gizmo_math.hpp"
#include "overlay/synthetic_camera.hpp"
#include "qui/context.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {
namespace manip_hover_test {

using overlay::Manipulator;
using overlay::Overlay_Context;
using overlay::Vec3d;

constexpr double max_distance = std::numeric_limits<double>::max();

// A 512 x 512 viewport at (100, 50) in the window.
constexpr std::array<int32_t, 2> vp_pos = {100, 50};
constexpr std::array<int32_t, 2> vp_size = {512, 512};

using overlay_test::ortho_context;
using overlay_test::perspective_context;

// The io with the mouse on viewport pixel (x, y), origin bottom-left.
qui::Io mouse_at(double x, double y) {
    qui::Io io;
    io.mouse_pos = {int32_t(vp_pos[0] + x), int32_t(vp_pos[1] + vp_size[1] - y)};
    return io;
}

Manipulator at(Vec3d p, int64_t kind = overlay::KIND_ORDINARY) {
    Manipulator m;
    m.position = p;
    m.kind = kind;
    return m;
}

void size_and_hover(Overlay_Context& ctx, const qui::Io& io) {
    ASSERT_TRUE(overlay::apply_manip_scale(ctx, vp_size, 1));
    ASSERT_TRUE(overlay::get_manip_hoverinfo(ctx, io, vp_pos, vp_size));
}

using Parts = std::array<bool, 3>;

TEST(Manip_Scale, ConstantScreenSize) {
    Overlay_Context ctx;
    ctx.fov = 60;
    ctx.gizmo_size = 1;
    ctx.camera_position = {1, 2, 3};
    ctx.manipulators = {at({1, 2, 13})};
    ctx.specific_manipulators = {at({1, 2, 23})};
    ASSERT_TRUE(overlay::apply_manip_scale(ctx, {800, 600}, 1));
    EXPECT_DOUBLE_EQ(ctx.manipulators[0].scale, 1.4);
    EXPECT_DOUBLE_EQ(ctx.specific_manipulators[0].scale, 2.8);  // twice as far
    ASSERT_TRUE(overlay::apply_manip_scale(ctx, {800, 600}, 2));  // the UI scale
    EXPECT_DOUBLE_EQ(ctx.manipulators[0].scale, 2.8);

    ctx.orthographic = true;
    ctx.orthographic_width = 10;
    for (std::array<int32_t, 2> size : {std::array<int32_t, 2>{800, 600}, {37, 4000}}) {
        ASSERT_TRUE(overlay::apply_manip_scale(ctx, size, 1));
        EXPECT_DOUBLE_EQ(ctx.manipulators[0].scale, 0.504);
        EXPECT_DOUBLE_EQ(ctx.specific_manipulators[0].scale, 0.504);
    }
}

TEST(Manip_Scale, UnusableCameraDropsTheFrame) {
    struct Case {
        const char* what;
        std::array<int32_t, 2> size;
        void (*spoil)(Overlay_Context&);
    };
    const Case cases[] = {
        {"zero-size viewport", {0, 0}, [](Overlay_Context&) {}},
        {"zero width", {0, 600}, [](Overlay_Context&) {}},
        {"NaN camera", {800, 600}, [](Overlay_Context& c) { c.camera_position[1] = NAN; }},
        {"zero field of view", {800, 600}, [](Overlay_Context& c) { c.fov = 0; }},
        {"infinite field of view", {800, 600}, [](Overlay_Context& c) { c.fov = INFINITY; }},
        {"orthographic without width", {800, 600}, [](Overlay_Context& c) { c.orthographic = true; }},
    };
    for (const Case& c : cases) {
        Overlay_Context ctx = perspective_context();
        ctx.manipulators = {at({0, 0, 0})};
        ctx.manipulators[0].scale = 0.75;
        ctx.manipulators[0].parts = {true, false, false};
        ctx.manipulators[0].hovered = true;
        ctx.hover_any = true;
        ctx.orthographic_width = 0;
        c.spoil(ctx);
        EXPECT_FALSE(overlay::apply_manip_scale(ctx, c.size, 1)) << c.what;
        EXPECT_FALSE(overlay::get_manip_hoverinfo(ctx, mouse_at(0, 0), vp_pos, c.size)) << c.what;
        // Last frame's size and hover stand; nothing became NaN.
        EXPECT_EQ(ctx.manipulators[0].scale, 0.75) << c.what;
        EXPECT_EQ(ctx.manipulators[0].parts, (Parts{true, false, false})) << c.what;
        EXPECT_TRUE(ctx.hover_any) << c.what;
    }
}

TEST(Manip_Hover, PickHitParts) {
    struct Case {
        const char* what;
        overlay::Arrow_Hit a;
        overlay::Corner_Hit c;
        std::optional<Parts> expected;
    };
    auto arrows = [](double x, double y, double z) {
        overlay::Arrow_Hit a;
        a.t = {x, y, z};
        for (size_t i = 0; i < 3; ++i) a.hit[i] = a.t[i] != max_distance;
        a.t_min = std::min({x, y, z});
        return a;
    };
    auto corner = [](double t, bool xy, bool yz, bool xz) {
        return overlay::Corner_Hit{t, xy || yz || xz, xy, yz, xz};
    };
    const overlay::Corner_Hit no_corner = corner(max_distance, false, false, false);
    const overlay::Arrow_Hit no_arrow = arrows(max_distance, max_distance, max_distance);
    const Case cases[] = {
        {"arrow and plane at one distance: the plane", arrows(5, max_distance, max_distance), corner(5, true, false, false), Parts{true, true, false}},
        {"arrow nearer than the plane", arrows(5, max_distance, max_distance), corner(5.0001, false, true, false), Parts{true, false, false}},
        {"plane nearer than the arrow", arrows(max_distance, 6, max_distance), corner(5, false, false, true), Parts{true, false, true}},
        {"two arrows at one distance: X", arrows(4, 4, max_distance), no_corner, Parts{true, false, false}},
        {"Y and Z tied: Y", arrows(max_distance, 3, 3), no_corner, Parts{false, true, false}},
        {"the nearest arrow", arrows(4, 3, 2), no_corner, Parts{false, false, true}},
        {"two planes tied: XY", no_arrow, corner(2, true, true, false), Parts{true, true, false}},
        {"YZ and XZ tied: YZ", no_arrow, corner(2, false, true, true), Parts{false, true, true}},
        {"nothing: the fallback decides", no_arrow, no_corner, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(overlay::pick_hit_parts(c.a, c.c), c.expected) << c.what;
}

TEST(Manip_Hover, MoveModeArrowPlaneAndCentre) {
    // gizmo_size 3: scale = 3 x 8 x 140 x 0.00036 = 1.2096 units = 38.7
    // pixels, so the arrows reach past the centre's 15.75-pixel disc.
    struct Case {
        const char* what;
        double x, y;
        Parts parts;
        bool center;
    };
    const double handle = 256 + 0.42 * 38.7;  // inside the XY handle's triangle
    const Case cases[] = {
        {"x shaft", 281, 256, {true, false, false}, false},
        {"y head", 256, 256 + 42, {false, true, false}, false},
        {"XY plane handle", handle, handle, {true, true, false}, false},
        {"centre", 260, 258, {false, false, false}, true},
        {"nothing near", 400, 400, {false, false, false}, false},
    };
    for (const Case& c : cases) {
        Overlay_Context ctx = ortho_context();
        ctx.gizmo_size = 3;
        ctx.manipulators = {at({0, 0, 0})};
        size_and_hover(ctx, mouse_at(c.x, c.y));
        const Manipulator& m = ctx.manipulators[0];
        EXPECT_EQ(m.parts, c.parts) << c.what;
        EXPECT_EQ(m.center, c.center) << c.what;
        EXPECT_EQ(m.hovered, c.center || c.parts[0] || c.parts[1] || c.parts[2]) << c.what;
        EXPECT_EQ(ctx.hover_any, m.hovered) << c.what;
    }
}

TEST(Manip_Hover, CentreRadiusAndFallbackDistance) {
    // Gizmo centres placed a fraction of a pixel off the mouse's grid.
    struct Case {
        const char* what;
        Vec3d position;  // world; 32 pixels per unit
        double x, y;     // mouse pixel
        bool center;
        Parts parts;
    };
    const double px = 1.0 / 32;
    const Case cases[] = {
        {"centre at 15.75 px", {0.25 * px, 0, 0}, 272, 256, true, {false, false, false}},
        {"centre at 15.76 px", {0.24 * px, 0, 0}, 272, 256, false, {true, false, false}},
        {"x axis 29.9 px below", {0, -0.1 * px, 0}, 268, 226, false, {true, false, false}},
        {"x axis 30 px below", {0, 0, 0}, 268, 226, false, {false, false, false}},
    };
    for (const Case& c : cases) {
        Overlay_Context ctx = ortho_context();
        ctx.manipulators = {at(c.position)};
        size_and_hover(ctx, mouse_at(c.x, c.y));
        EXPECT_EQ(ctx.manipulators[0].center, c.center) << c.what;
        EXPECT_EQ(ctx.manipulators[0].parts, c.parts) << c.what;
    }
    // A gizmo of scale 0 (at the camera) gets no fallback hover.
    Overlay_Context ctx = perspective_context();
    ctx.manipulators = {at({0, 0, 10})};
    size_and_hover(ctx, mouse_at(300, 300));
    EXPECT_EQ(ctx.manipulators[0].scale, 0);
    EXPECT_FALSE(ctx.manipulators[0].hovered);
}

TEST(Manip_Hover, ViewportEdgesAndCameraMoving) {
    const std::array<double, 2> inside[] = {{0, 0}, {511, 511}, {0, 300}};
    const std::array<double, 2> outside[] = {{512, 10}, {10, 512}, {-1, 10}};
    for (const auto& p : inside) EXPECT_TRUE(overlay::mouse_in_viewport(p, vp_size));
    for (const auto& p : outside) EXPECT_FALSE(overlay::mouse_in_viewport(p, vp_size));

    for (bool camera_moving : {false, true}) {
        Overlay_Context ctx = ortho_context();
        ctx.camera_moving = camera_moving;
        ctx.manipulators = {at({0, 0, 0})};
        size_and_hover(ctx, mouse_at(262, 256));
        EXPECT_EQ(ctx.manipulators[0].hovered, !camera_moving);
        EXPECT_EQ(ctx.hover_any, !camera_moving);
    }
    // The window's top-left pixel row lies outside: the flags clear.
    Overlay_Context ctx = ortho_context();
    ctx.manipulators = {at({0, 0, 0})};
    ctx.manipulators[0].parts = {true, true, true};
    ctx.manipulators[0].hovered = true;
    qui::Io io;
    io.mouse_pos = {vp_pos[0] + 262, vp_pos[1] - 1};
    size_and_hover(ctx, io);
    EXPECT_EQ(ctx.manipulators[0].parts, (Parts{false, false, false}));
    EXPECT_FALSE(ctx.manipulators[0].hovered);
}

TEST(Manip_Hover, MoveModeNearestGizmoKeepsItsHover) {
    // Two gizmos under the mouse's centre test, one nearer the camera.
    for (double second_z : {-2.0, 0.0}) {
        Overlay_Context ctx = ortho_context();
        ctx.manipulators = {at({0, 0, 0}), at({0, 0, second_z})};
        size_and_hover(ctx, mouse_at(258, 258));
        EXPECT_TRUE(ctx.manipulators[0].center);
        EXPECT_EQ(ctx.manipulators[1].center, second_z == 0) << "z " << second_z;
        EXPECT_EQ(ctx.manipulators[1].hovered, second_z == 0);
        EXPECT_TRUE(ctx.hover_any);
    }
}

TEST(Manip_Hover, TwoHandleGizmoSwitchesOnPress) {
    Overlay_Context ctx = ortho_context();
    Manipulator light = at({0, 0, 0}, overlay::KIND_SPOT_LIGHT);
    light.handle_positions = {Vec3d{0, 0, 0}, Vec3d{-4, -4, 0}};  // the target at pixel (128, 128)
    ctx.manipulators = {light};
    size_and_hover(ctx, mouse_at(130, 128));
    EXPECT_FALSE(ctx.manipulators[0].hovered);
    EXPECT_EQ(ctx.manipulators[0].active_part, 0);

    qui::Io io = mouse_at(130, 128);
    io.mouse_pressed = {qui::Mouse_Button::Left};
    size_and_hover(ctx, io);
    const Manipulator& m = ctx.manipulators[0];
    EXPECT_EQ(m.active_part, 1);
    EXPECT_EQ(m.position, (Vec3d{-4, -4, 0}));
    EXPECT_EQ(m.drag_start_position, (Vec3d{-4, -4, 0}));
    EXPECT_TRUE(m.center);
    EXPECT_TRUE(m.hovered);
    // With Left and Right pressed together nothing switches.
    Overlay_Context other = ortho_context();
    other.manipulators = {light};
    io.mouse_pressed.add(qui::Mouse_Button::Right);
    size_and_hover(other, io);
    EXPECT_EQ(other.manipulators[0].active_part, 0);
}

TEST(Manip_Hover, ScaleModeCentreWinsOverArrows) {
    Overlay_Context ctx = ortho_context();
    ctx.gizmo_mode = overlay::GIZMO_SCALE;
    ctx.gizmo_size = 3;  // 38.7 px arrows
    ctx.manipulators = {at({0, 0, 0}), at({0, 0, 0})};
    qui::Io io = mouse_at(256 + 30, 256);  // on the x shaft, 30 px out
    io.modifiers = {qui::Modifier_Key::Shift};
    size_and_hover(ctx, io);
    for (const Manipulator& m : ctx.manipulators) {  // no filter: both hovered
        EXPECT_TRUE(m.center);
        EXPECT_EQ(m.parts, (Parts{false, false, false}));
        EXPECT_TRUE(m.snap);
    }
    size_and_hover(ctx, mouse_at(256 + 36, 256));  // beyond 35 px: the arrow
    EXPECT_EQ(ctx.manipulators[0].parts, (Parts{true, false, false}));
    EXPECT_FALSE(ctx.manipulators[0].snap);
    // A gizmo turned a quarter about z has its x arrow along the world y.
    ctx.manipulators[0].start_rotation = {0, 0, std::sqrt(0.5), std::sqrt(0.5)};
    size_and_hover(ctx, mouse_at(256, 256 + 36));
    EXPECT_EQ(ctx.manipulators[0].parts, (Parts{true, false, false}));
    EXPECT_EQ(ctx.manipulators[1].parts, (Parts{false, true, false}));
}

TEST(Manip_Hover, DragFreezesTheFlags) {
    for (int64_t mode : {overlay::GIZMO_MOVE, overlay::GIZMO_ROTATE, overlay::GIZMO_SCALE}) {
        Overlay_Context ctx = ortho_context();
        ctx.gizmo_mode = mode;
        ctx.manipulators = {at({0, 0, 0})};
        ctx.manipulators[0].parts = {false, true, false};
        ctx.manipulators[0].hovered = true;
        ctx.specific_manipulators = {at({1, 1, 1})};
        ctx.specific_manipulators[0].dragging = true;
        size_and_hover(ctx, mouse_at(400, 400));
        EXPECT_EQ(ctx.manipulators[0].parts, (Parts{false, true, false})) << "mode " << mode;
        EXPECT_EQ(ctx.hover_any, mode != overlay::GIZMO_SCALE) << "mode " << mode;
    }
}

TEST(Manip_Hover, RotateModeRings) {
    // Seen from +z: the xy ring (about z) faces the viewer, the other two
    // are edge-on.
    Overlay_Context ctx = perspective_context();
    ctx.gizmo_mode = overlay::GIZMO_ROTATE;
    ctx.manipulators = {at({0, 0, 0})};
    ASSERT_TRUE(overlay::apply_manip_scale(ctx, vp_size, 1));
    const double r = ctx.manipulators[0].scale;  // 2.9 units, 10 from the camera
    ASSERT_TRUE(overlay::get_manip_hoverinfo(ctx, mouse_at(0, 0), vp_pos, vp_size));
    EXPECT_EQ(ctx.manipulators[0].show_whole, (std::array<bool, 3>{false, false, true}));
    {
        // Orthographic: the eye is taken a view width back along the view.
        Overlay_Context ortho = ortho_context();
        ortho.gizmo_mode = overlay::GIZMO_ROTATE;
        ortho.manipulators = {at({1, 1, 0})};
        size_and_hover(ortho, mouse_at(0, 0));
        EXPECT_EQ(ortho.manipulators[0].show_whole, (std::array<bool, 3>{false, false, true}));
        // A camera inside the sphere around the gizmo: every ring counts as
        // face-on.
        Overlay_Context inside = perspective_context();
        inside.gizmo_mode = overlay::GIZMO_ROTATE;
        inside.gizmo_size = 5;
        inside.manipulators = {at({0, 0, 0})};
        size_and_hover(inside, mouse_at(0, 0));
        EXPECT_EQ(inside.manipulators[0].show_whole, (std::array<bool, 3>{true, true, true}));
    }
    // The face-on ring is hovered near the outline circle of the sphere of
    // radius r seen from the camera, not inside it. Diagonal mouse positions
    // keep the ray out of the planes of the edge-on rings.
    const double dist = 10, s = std::sqrt(dist * dist - r * r), rho = r * s / dist;
    const double px_per_unit = 256 / (s * s / dist);  // in the circle's plane, tan(45) = 1
    const double on_outline = rho * px_per_unit / std::sqrt(2.0);
    size_and_hover(ctx, mouse_at(256 + on_outline, 256 + on_outline));
    EXPECT_EQ(ctx.manipulators[0].parts, (Parts{false, false, true}));
    size_and_hover(ctx, mouse_at(256 + 0.5 * on_outline, 256 + 0.5 * on_outline));
    EXPECT_EQ(ctx.manipulators[0].parts, (Parts{false, false, false}));

    // From +x the x ring (in the yz plane) faces the viewer.
    ctx.camera_position = {10, 0, 0};
    ctx.camera_forward = {-1, 0, 0};
    ctx.camera_right = {0, 1, 0};
    ctx.camera_up = {0, 0, 1};
    ctx.view_projection = {0, 0, 1, -1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 10};
    ASSERT_TRUE(overlay::get_manip_hoverinfo(ctx, mouse_at(0, 0), vp_pos, vp_size));
    EXPECT_EQ(ctx.manipulators[0].show_whole, (std::array<bool, 3>{true, false, false}));
    // The point (0.866 r, 0, 0.5 r) lies on the ring about y, on the
    // viewer's half: for an ordinary gizmo that is its y ring...
    const double y_pixel = 256 + 256 * 0.5 * r / (10 - 0.866 * r);
    size_and_hover(ctx, mouse_at(256, y_pixel));
    EXPECT_EQ(ctx.manipulators[0].parts, (Parts{false, true, false}));
    // ...a directional light has no y ring, and its x ring turned by a yaw of
    // 90 degrees is that same circle.
    ctx.manipulators[0].kind = overlay::KIND_DIR_LIGHT;
    ctx.manipulators[0].ring_yaw = M_PI / 2;
    size_and_hover(ctx, mouse_at(256, y_pixel));
    EXPECT_EQ(ctx.manipulators[0].show_whole, (std::array<bool, 3>{false, false, false}));
    EXPECT_EQ(ctx.manipulators[0].parts, (Parts{true, false, false}));
}

}  // namespace manip_hover_test
}  // namespace
