// Generic gizmo drags on a synthetic perspective camera at (0, 0, 10) looking
// down -z with a 90-degree horizontal field of view over a 512 x 512
// viewport: a point (x, y, 0) lands on NDC (x / 10, y / 10).

#include "overlay/manip_drag.hpp"

#include "overlay/gizmo_math.hpp"
#include "overlay/synthetic_camera.hpp"
#include "qui/context.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {
namespace manip_drag_test {

using overlay::Manipulator;
using overlay::Overlay_Context;
using overlay::Vec3d;
using overlay::operator-;

// The id passed to update_manip as the viewport's own. A frame counts only while the toolkit's
// hover_id equals it.
constexpr uint64_t widget = 77;
// An offset that is neither zero nor equal in x and y makes a mix-up of window and viewport
// coordinates show in the results.
constexpr std::array<int32_t, 2> vp_pos = {100, 50};
constexpr std::array<int32_t, 2> vp_size = {512, 512};

// One gizmo in the given mode, with its scale set by hand because the sizing and hover passes do
// not run here. The tests set the part flags themselves for the same reason.
Overlay_Context camera(int64_t mode) {
    Overlay_Context ctx = overlay_test::perspective_context();
    ctx.gizmo_mode = mode;
    Manipulator m;
    m.scale = 1;
    ctx.manipulators = {m};
    return ctx;
}

// The toolkit with the viewport widget hot, the mouse on viewport pixel
// (x, y) (origin bottom-left) and only the left button held.
qui::Context ui_at(double x, double y, std::array<int32_t, 2> delta = {0, 0}) {
    qui::Context ui;
    ui.hover_id = widget;
    // Window y runs down while the tests count y up from the viewport's bottom edge: viewport
    // (256, 256) becomes window (356, 306).
    ui.io.mouse_pos = {int32_t(vp_pos[0] + x), int32_t(vp_pos[1] + vp_size[1] - y)};
    ui.io.mouse_delta = delta;
    // Held, not freshly pressed: mouse_pressed stays empty, so a test that needs a press sets it
    // itself. Holding Left with some motion is enough to begin a drag.
    ui.io.mouse_down = qui::Mouse_Buttons{qui::Mouse_Button::Left};
    return ui;
}

// Plays one frame. A drag that spans several frames is several calls on the same context.
void run(Overlay_Context& ctx, const qui::Context& ui) {
    overlay::update_manip(ctx, widget, vp_pos, vp_size, ui, ctx.view_projection);
}

// An eps of 0 demands exact equality, which the tests use where a position must not have been
// touched.
void expect_near(const Vec3d& a, const Vec3d& b, double eps, const char* what) {
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], eps) << what << " [" << i << "]";
}

// A move drag already under way whose summed motion is `delta` pixels.
Overlay_Context moving(std::array<bool, 3> parts, bool center, std::array<double, 2> delta) {
    Overlay_Context ctx = camera(overlay::GIZMO_MOVE);
    Manipulator& m = ctx.manipulators[0];
    m.parts = parts;
    m.center = center;
    // With dragging already set, the frame skips the start of a drag and so keeps the drag_delta
    // given here.
    m.dragging = true;
    m.drag_delta = delta;
    return ctx;
}

// One world unit at the gizmo is 0.1 NDC or 25.6 pixels, so a delta of (25.6, 51.2) moves the XY
// plane handle by (1, -2): pixel y runs down, world y up. An axis drag ignores motion across its
// axis, and the centre flag changes nothing once an axis is set.
TEST(Move_Drag, AxisPlaneAndFreeMoves) {
    struct Case {
        const char* what;
        std::array<bool, 3> parts;
        bool center;
        std::array<double, 2> delta;  // pixels, y down
        Vec3d expected;
    };
    const Case cases[] = {
        // The ray through (0.1, 0) has no y component: the X drag uses z = 0.
        {"x axis", {true, false, false}, false, {25.6, 0}, {1, 0, 0}},
        {"x axis, off-axis mouse", {true, false, false}, false, {25.6, -40}, {1, 0, 0}},
        {"y axis", {false, true, false}, false, {10, -51.2}, {0, 2, 0}},
        {"x axis with centre", {true, false, false}, true, {25.6, 0}, {1, 0, 0}},
        {"xy plane", {true, true, false}, false, {25.6, 51.2}, {1, -2, 0}},
        {"free move in the camera plane", {false, false, false}, true, {-25.6, 25.6}, {-1, -1, 0}},
    };
    for (const Case& c : cases) {
        Overlay_Context ctx = moving(c.parts, c.center, c.delta);
        // The mouse stays on the centre pixel and does not move in this frame; the result comes
        // from the summed drag_delta.
        run(ctx, ui_at(256, 256));
        expect_near(ctx.manipulators[0].position, c.expected, 1e-9, c.what);
        EXPECT_TRUE(ctx.manipulators[0].dragging) << c.what;
    }
}

// Snapping cuts toward zero: 1.7 gives 1, where rounding would give 2, and -0.4 gives 0, where a
// floor would give -1. The uncut offset stays in drag_offset.
TEST(Move_Drag, SnapTruncatesButKeepsTheRawOffset) {
    // (1.7, -0.4, 0) projects to NDC (0.17, -0.04).
    Overlay_Context ctx = moving({true, true, false}, false, {0.17 * 256, 0.04 * 256});
    ctx.manipulators[0].snap = true;
    run(ctx, ui_at(256, 256));
    expect_near(ctx.manipulators[0].position, {1, 0, 0}, 0, "snapped");
    expect_near(ctx.manipulators[0].drag_offset, {1.7, -0.4, 0}, 1e-9, "raw offset");
}

// Some part combinations define no move: an axis seen end-on has no direction on screen, and three
// axes without the centre flag select neither a line nor a plane.
TEST(Move_Drag, RejectedFramesMoveNothing) {
    struct Case {
        const char* what;
        std::array<bool, 3> parts;
        bool center;
    };
    const Case cases[] = {
        {"axis pointing at the camera", {false, false, true}, false},
        {"three axes without the centre", {true, true, true}, false},
    };
    for (const Case& c : cases) {
        Overlay_Context ctx = moving(c.parts, c.center, {30, 20});
        // A start away from the origin tells an untouched position from one reset to zero.
        ctx.manipulators[0].position = {0.5, 0.5, 0.5};
        run(ctx, ui_at(256, 256, {3, 4}));
        expect_near(ctx.manipulators[0].position, {0.5, 0.5, 0.5}, 0, c.what);
        // The motion still adds up.
        EXPECT_EQ(ctx.manipulators[0].drag_delta, (std::array<double, 2>{33, 24})) << c.what;
    }
}

// A press must clear the sum of the previous drag; the stale 99 pixels would otherwise throw the
// gizmo almost 3.9 units.
TEST(Move_Drag, PressStartsWithoutAJump) {
    Overlay_Context ctx = camera(overlay::GIZMO_MOVE);
    Manipulator& m = ctx.manipulators[0];
    m.parts = {true, false, false};
    m.drag_delta = {99, 99};  // left over from an earlier drag
    m.position = m.drag_start_position = {0.25, 0, 0};
    qui::Context ui = ui_at(300, 256, {5, 0});
    ui.io.mouse_pressed = qui::Mouse_Buttons{qui::Mouse_Button::Left};
    run(ctx, ui);
    EXPECT_TRUE(m.dragging);
    expect_near(m.position, {0.25, 0, 0}, 1e-12, "press frame");
    // A move applies the sum as it stood before this frame and adds the new motion afterwards, so
    // movement lags one frame behind the mouse.
    EXPECT_EQ(m.drag_delta, (std::array<double, 2>{5, 0}));  // shows on the next frame
    run(ctx, ui_at(305, 256));
    // No new motion came in this frame, so it applies just the 5 pixels stored by the press: 0.25
    // + 0.195 = 0.445.
    EXPECT_NEAR(m.position[0], 0.25 + 5.0 / 25.6, 1e-9);
}

// A dragged gizmo is kept within 10000 units of the camera, measured from the camera and not from
// the origin. The hit at 20000 is pulled back in the same direction, so y stays 0 and x ends just
// under 10000.
TEST(Move_Drag, DistanceLimitHoldsDragResultsOnly) {
    // NDC 2000 on the z = 0 plane is 20000 units out.
    Overlay_Context ctx = moving({false, false, false}, true, {2000 * 256, 0});
    run(ctx, ui_at(256, 256));
    const Vec3d v = ctx.manipulators[0].position - ctx.camera_position;
    EXPECT_NEAR(overlay::length(v), 10000, 1e-6);
    EXPECT_NEAR(v[1], 0, 1e-9);
    EXPECT_GT(v[0], 9999);

    // A gizmo far away that is not dragged stays where its node is.
    Overlay_Context idle = camera(overlay::GIZMO_MOVE);
    // Five times the limit, yet left alone, because the limit applies only to positions that a
    // drag produced.
    idle.manipulators[0].position = {0, 0, -50000};
    run(idle, ui_at(256, 256));
    expect_near(idle.manipulators[0].position, {0, 0, -50000}, 0, "idle");
}

// Each case has 25.6 pixels pending, which would put x at 1, so an unchanged position shows that
// the frame was refused. Losing the hot widget or hiding the gizmo only suspends the drag, while
// releasing Left or adding Right ends it.
TEST(Move_Drag, GatesLeaveEverythingAlone) {
    struct Case {
        const char* what;
        // A plain function pointer suffices because the lambdas capture nothing.
        void (*spoil)(Overlay_Context&, qui::Context&);
        bool dragging_after;
    };
    const Case cases[] = {
        {"another widget is hot", [](Overlay_Context&, qui::Context& ui) { ui.hover_id = 5; }, true},
        {"hidden gizmo", [](Overlay_Context& c, qui::Context&) { c.gizmo_mode = overlay::GIZMO_HIDDEN; }, true},
        {"right held with left",
         [](Overlay_Context&, qui::Context& ui) {
             ui.io.mouse_down = qui::Mouse_Buttons{qui::Mouse_Button::Left, qui::Mouse_Button::Right};
         },
         false},
        {"left released", [](Overlay_Context&, qui::Context& ui) { ui.io.mouse_down = {}; }, false},
    };
    for (const Case& c : cases) {
        Overlay_Context ctx = moving({true, false, false}, false, {25.6, 0});
        qui::Context ui = ui_at(10, 20, {1, 1});
        c.spoil(ctx, ui);
        run(ctx, ui);
        const Manipulator& m = ctx.manipulators[0];
        expect_near(m.position, {0, 0, 0}, 0, c.what);
        EXPECT_EQ(m.dragging, c.dragging_after) << c.what;
        // The frame's own (1, 1) motion is not added either, unlike in a rejected move, where the
        // sum goes on growing.
        EXPECT_EQ(m.drag_delta, (std::array<double, 2>{25.6, 0})) << c.what;
    }
}

// A scale drag from viewport pixel `from` to `to` (both y up).
Manipulator scale_drag(std::array<bool, 3> parts, bool center, std::array<double, 2> from, std::array<double, 2> to) {
    Overlay_Context ctx = camera(overlay::GIZMO_SCALE);
    Manipulator& m = ctx.manipulators[0];
    m.parts = parts;
    m.center = center;
    // A value that none of the cases would compute, so a factor that was never written can be
    // recognised.
    m.scale_factor = {7, 7, 7};
    run(ctx, ui_at(from[0], from[1]));  // no motion: records the start point only
    EXPECT_FALSE(m.dragging);
    // The one-pixel delta only serves to start the drag. The factor comes from the mouse positions
    // of the two frames.
    run(ctx, ui_at(to[0], to[1], {1, 0}));
    // The return type is a value, so the gizmo is copied before the local context goes away.
    return m;
}

// The factor is the current distance from the centre over the starting one, measured along the
// dragged direction. For x, 26 pixels growing to 78 gives 3 whatever y does; crossing to -26 gives
// 1, not -1, and standing on the perpendicular gives 0. Axes that are not dragged get 1, as do all
// three when they are flagged without the centre.
TEST(Scale_Drag, FactorsAcrossTheCentre) {
    struct Case {
        const char* what;
        std::array<bool, 3> parts;
        bool center;
        std::array<double, 2> from, to;
        Vec3d expected;
    };
    const Case cases[] = {
        {"uniform", {false, false, false}, true, {282, 256}, {256, 308}, {2, 2, 2}},
        {"uniform wins over axis flags", {true, false, false}, true, {282, 256}, {256, 308}, {2, 2, 2}},
        {"x", {true, false, false}, false, {282, 256}, {334, 400}, {3, 1, 1}},
        {"x across the centre", {true, false, false}, false, {282, 256}, {230, 256}, {1, 1, 1}},
        {"x on the perpendicular", {true, false, false}, false, {282, 256}, {256, 100}, {0, 1, 1}},
        {"xy diagonal", {true, true, false}, false, {282, 282}, {178, 178}, {3, 3, 1}},
        {"three axes", {true, true, true}, false, {282, 256}, {333, 256}, {1, 1, 1}},
    };
    for (const Case& c : cases) {
        const Manipulator m = scale_drag(c.parts, c.center, c.from, c.to);
        EXPECT_TRUE(m.dragging) << c.what;
        expect_near(m.scale_factor, c.expected, 1e-9, c.what);
    }
}

// A start on the centre has distance 0 and no ratio can be formed from it, so the sevens must
// survive although the drag itself is under way.
TEST(Scale_Drag, StartOnTheCentreWritesNoFactor) {
    for (bool center : {true, false}) {
        const Manipulator m = scale_drag({!center, false, false}, center, {256, 256}, {300, 256});
        expect_near(m.scale_factor, {7, 7, 7}, 0, center ? "uniform" : "axis");
    }
}

// A rotate drag under way with the given grab tangent and summed motion.
Overlay_Context turning(int64_t kind, std::array<bool, 3> parts, std::array<double, 2> tangent,
                        std::array<double, 2> delta) {
    Overlay_Context ctx = camera(overlay::GIZMO_ROTATE);
    Manipulator& m = ctx.manipulators[0];
    m.kind = kind;
    m.parts = parts;
    m.dragging = true;
    // The tangent is a direction in NDC with y up, whereas the summed motion is in pixels with y
    // down.
    m.grab_tangent = tangent;
    m.drag_delta = delta;
    return ctx;
}

// The angle is the motion along the grab tangent in NDC times 3.333 radians: 512 pixels are 2 NDC
// units, hence 6.666.
TEST(Rotate_Drag, GainAndSnapping) {
    // 2 NDC units along the tangent: 6.666 rad.
    Overlay_Context ctx = turning(overlay::KIND_ORDINARY, {false, false, true}, {1, 0}, {0, 0});
    // The sum starts at zero, so a rotation already uses the motion of the current frame, unlike a
    // move.
    run(ctx, ui_at(256, 256, {512, 0}));
    EXPECT_NEAR(ctx.manipulators[0].angle, 6.666, 1e-12);

    // Motion across the tangent turns nothing.
    ctx = turning(overlay::KIND_ORDINARY, {false, false, true}, {1, 0}, {0, 0});
    run(ctx, ui_at(256, 256, {0, 40}));
    EXPECT_EQ(ctx.manipulators[0].angle, 0);

    // This is 15 degrees in radians. Snapping goes to the nearest step on both sides of zero: 7
    // degrees falls back to 0, 8 rises to 15, and 37 gives two steps.
    const double step = 0.2617993877991494;
    const std::array<double, 2> snaps[] = {{7, 0}, {8, step}, {-7, 0}, {-8, -step}, {37, 2 * step}};
    for (const auto& [degrees, expected] : snaps) {
        // Inverts the gain to find the motion for a wanted angle: 8 degrees is 0.1396 rad, or
        // 0.0419 NDC, about 10.7 pixels.
        const double nd = degrees * overlay::deg_to_rad / 3.333;  // NDC along the tangent
        ctx = turning(overlay::KIND_ORDINARY, {false, false, true}, {1, 0}, {nd * 256, 0});
        ctx.manipulators[0].snap = true;
        run(ctx, ui_at(256, 256));
        EXPECT_NEAR(ctx.manipulators[0].angle, expected, 1e-12) << degrees;
    }
}

// The part flag alone does not fix the turn axis; the kind decides it too. The x ring of a
// directional light turns about world y even with a yaw, while a camera's x ring turns about an
// axis swung by the yaw and in the opposite sense.
TEST(Rotate_Drag, TurnAxesByKind) {
    struct Case {
        const char* what;
        int64_t kind;
        std::array<bool, 3> parts;
        double yaw;
        Vec3d axis;
        double sign;
    };
    const double a = 0.3;
    const Case cases[] = {
        {"ordinary z ring", overlay::KIND_ORDINARY, {false, false, true}, 0, {0, 0, 1}, 1},
        {"directional light x ring", overlay::KIND_DIR_LIGHT, {true, false, false}, a, {0, 1, 0}, 1},
        {"spot light y ring", overlay::KIND_SPOT_LIGHT, {false, true, false}, a, {0, -1, 0}, 1},
        {"camera x ring", overlay::KIND_CAMERA, {true, false, false}, a, {-std::sin(a), std::cos(a), 0}, -1},
    };
    for (const Case& c : cases) {
        Overlay_Context ctx = turning(c.kind, c.parts, {1, 0}, {51.2, 0});  // 0.2 NDC
        ctx.manipulators[0].ring_yaw = c.yaw;
        // A start other than identity exposes the order of multiplication: the turn goes on the
        // left of start_rotation, so it is applied about a world axis.
        ctx.manipulators[0].start_rotation = overlay::quat_axis_angle({1, 0, 0}, 0.5);
        run(ctx, ui_at(256, 256));
        const Manipulator& m = ctx.manipulators[0];
        const double angle = 0.2 * 3.333 * c.sign;
        EXPECT_NEAR(m.angle, angle, 1e-12) << c.what;
        const overlay::Quatd expected = overlay::quat_mul(overlay::quat_axis_angle(c.axis, angle), m.start_rotation);
        // Comparing component by component also fixes the quaternion's overall sign, although q
        // and -q are the same rotation.
        for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(m.rotation[i], expected[i], 1e-12) << c.what;
    }
}

TEST(Rotate_Drag, GrabOnTheRing) {
    // Z ring seen face-on; the mouse at (5, 0, 0): upward motion turns +z.
    Overlay_Context ctx = camera(overlay::GIZMO_ROTATE);
    Manipulator& m = ctx.manipulators[0];
    m.parts = {false, false, true};
    // Pixel 384 is 128 right of the centre, NDC 0.5, so the ray meets the ring's plane at x = 5.
    // That is far outside a gizmo of scale 1, but the grab needs only a direction from the centre.
    run(ctx, ui_at(384, 256, {0, -10}));
    ASSERT_TRUE(m.dragging);
    EXPECT_NEAR(m.grab_tangent[0], 0, 1e-9);
    EXPECT_NEAR(m.grab_tangent[1], 1, 1e-9);
    EXPECT_NEAR(m.angle_start, 0, 1e-12);
    // Ten pixels up are 10 / 256 NDC along the tangent, giving 0.130 rad in the very frame that
    // starts the drag.
    EXPECT_NEAR(m.angle, 2 * 10.0 / 512 * 3.333, 1e-9);

    // The whole-ring flag with the axis toward the camera: same turn, the
    // arc's angle mirrored for lights.
    for (int64_t kind : {overlay::KIND_ORDINARY, overlay::KIND_DIR_LIGHT}) {
        Overlay_Context c2 = camera(overlay::GIZMO_ROTATE);
        Manipulator& w = c2.manipulators[0];
        w.kind = kind;
        w.parts = {false, false, true};
        w.show_whole = {false, false, true};
        run(c2, ui_at(384, 256, {0, -10}));
        ASSERT_TRUE(w.dragging) << kind;
        if (kind == overlay::KIND_ORDINARY) {
            // With the whole-ring flag the reported angle changes sign while the rotation stays
            // the same, so angle alone does not tell which way the gizmo turned.
            EXPECT_NEAR(w.angle, -m.angle, 1e-9);
            for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(w.rotation[i], m.rotation[i], 1e-9);
        } else {
            EXPECT_NEAR(w.angle, -m.angle, 1e-9);
        }
    }
}

// A grab with no usable tangent must not begin a drag. On the centre the radius is zero, and a ray
// lying in the ring's plane has no single point of intersection.
TEST(Rotate_Drag, UndefinedGrabIsDropped) {
    struct Case {
        const char* what;
        std::array<bool, 3> parts;
        double x, y;
    };
    const Case cases[] = {
        {"grab on the centre", {false, false, true}, 256, 256},
        // The X ring's plane x = 0 contains the ray through the centre column.
        {"ray along the ring plane", {true, false, false}, 256, 300},
    };
    for (const Case& c : cases) {
        Overlay_Context ctx = camera(overlay::GIZMO_ROTATE);
        Manipulator& m = ctx.manipulators[0];
        m.parts = c.parts;
        // Both rotations start equal and away from identity, so a reset or a partial turn would
        // show in the comparison below.
        m.rotation = m.start_rotation = overlay::quat_axis_angle({0, 1, 0}, 0.25);
        run(ctx, ui_at(c.x, c.y, {3, -2}));
        EXPECT_FALSE(m.dragging) << c.what;
        // A division by a zero length would leave NaN or infinity in the stored state, where later
        // frames would pick it up.
        for (double v : m.rotation) EXPECT_TRUE(std::isfinite(v)) << c.what;
        for (double v : m.grab_tangent) EXPECT_TRUE(std::isfinite(v)) << c.what;
        EXPECT_EQ(m.rotation, m.start_rotation) << c.what;
        EXPECT_EQ(m.angle, 0) << c.what;
    }
}

TEST(Drag_Frames, EmptyViewportIsDropped) {
    Overlay_Context ctx = moving({true, false, false}, false, {25.6, 0});
    // Called directly because run() always passes the full viewport. A zero size offers no
    // pixel-to-NDC scale, so the frame is dropped before its (2, 2) motion is added and the sum
    // stays at 25.6.
    overlay::update_manip(ctx, widget, vp_pos, {0, 0}, ui_at(10, 10, {2, 2}), ctx.view_projection);
    expect_near(ctx.manipulators[0].position, {0, 0, 0}, 0, "position");
    EXPECT_EQ(ctx.manipulators[0].drag_delta, (std::array<double, 2>{25.6, 0}));
}

}  // namespace manip_drag_test
}  // namespace
