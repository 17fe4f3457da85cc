// The per-frame gizmo input: `engaged`, the torus-force and slice handles.
// An orthographic camera at (0, 0, 10) looks down -z, 8 units wide over a
// 512 x 512 viewport: a world point (x, y, .) lands on pixel
// (256 + 32 x, 256 + 32 y) and the gizmo scale is 0.4032.

#include "overlay/manip_input.hpp"

#include "overlay/gizmo_math.hpp"
#include "overlay/synthetic_camera.hpp"
#include "qui/context.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {
namespace manip_input_test {

using overlay::Manipulator;
using overlay::Overlay_Context;

constexpr uint64_t widget = 77;
constexpr std::array<int32_t, 2> vp_pos = {100, 50};
constexpr std::array<int32_t, 2> vp_size = {512, 512};

Overlay_Context camera() {
    Overlay_Context ctx = overlay_test::ortho_context();
    ctx.gizmo_mode = overlay::GIZMO_MOVE;
    return ctx;
}

enum class Button { None, Pressed, Held };

qui::Context ui_at(double x, double y, Button b = Button::None) {
    qui::Context ui;
    ui.hover_id = widget;
    ui.io.mouse_pos = {int32_t(vp_pos[0] + x), int32_t(vp_pos[1] + vp_size[1] - y)};
    if (b != Button::None) ui.io.mouse_down = qui::Mouse_Buttons{qui::Mouse_Button::Left};
    if (b == Button::Pressed) ui.io.mouse_pressed = qui::Mouse_Buttons{qui::Mouse_Button::Left};
    return ui;
}

void frame(Overlay_Context& ctx, const qui::Context& ui) { overlay::user_input(ctx, widget, vp_pos, vp_size, ui); }

TEST(Gizmo_Input, EngagedLastsWhileLeftStaysHeld) {
    Overlay_Context ctx = camera();
    Manipulator m;
    ctx.manipulators = {m};
    frame(ctx, ui_at(256, 256));  // over the centre
    EXPECT_TRUE(ctx.engaged);
    frame(ctx, ui_at(400, 400, Button::Held));  // off the gizmo, button down
    EXPECT_FALSE(ctx.manipulators[0].hovered);
    EXPECT_TRUE(ctx.engaged);
    frame(ctx, ui_at(400, 400));
    EXPECT_FALSE(ctx.engaged);

    // Neither hot nor active: the hover flags are cleared and no drag runs.
    qui::Context cold = ui_at(256, 256, Button::Pressed);
    cold.hover_id = 3;
    frame(ctx, cold);
    EXPECT_EQ(ctx.manipulators[0].parts, (std::array<bool, 3>{}));
    EXPECT_FALSE(ctx.manipulators[0].dragging);
}

TEST(Gizmo_Input, EmptyViewportDropsTheFrame) {
    Overlay_Context ctx = camera();
    Manipulator m;
    m.kind = overlay::KIND_NOISE_VIEW;
    m.parts = {true, false, false};
    m.dragging = true;
    m.box_size = {1, 1, 1};
    m.handle_values = m.handle_start_values = {0.5, 0.5, 0.5};
    ctx.specific_manipulators = {m};
    overlay::user_input(ctx, widget, vp_pos, {0, 0}, ui_at(300, 300, Button::Held));
    EXPECT_EQ(ctx.specific_manipulators[0].handle_values, (std::array<double, 3>{0.5, 0.5, 0.5}));
    EXPECT_TRUE(ctx.specific_manipulators[0].dragging);
}

// A noise-field view at the origin with its slice handles shown.
Manipulator slice_view(double box) {
    Manipulator m;
    m.kind = overlay::KIND_NOISE_VIEW;
    m.slice_handles = 1;
    m.box_size = {box, box, box};
    m.handle_values = {0.3, 0.6, 0.9};
    return m;
}

TEST(Slice_Handles, FirstHandleWithinReachWins) {
    struct Case {
        double box;
        std::array<bool, 3> parts;
    };
    // The X and Y handles sit box * 16 pixels from the centre; the Z handle
    // projects onto the centre, where the mouse is.
    const Case cases[] = {
        {0.984375, {true, false, false}},  // 15.75 px: still within reach
        {0.99, {false, false, true}},
    };
    for (const Case& c : cases) {
        Overlay_Context ctx = camera();
        ctx.specific_manipulators = {slice_view(c.box)};
        frame(ctx, ui_at(256, 256));
        EXPECT_EQ(ctx.specific_manipulators[0].parts, c.parts) << c.box;
        EXPECT_TRUE(ctx.engaged) << c.box;
    }
    Overlay_Context ctx = camera();
    ctx.specific_manipulators = {slice_view(0.984375)};
    ctx.specific_manipulators[0].slice_handles = 0;
    frame(ctx, ui_at(256, 256));
    EXPECT_FALSE(ctx.specific_manipulators[0].hovered);
}

TEST(Slice_Handles, DragMovesOnlyTheHeldSliceAndClamps) {
    Overlay_Context ctx = camera();
    ctx.specific_manipulators = {slice_view(0.984375)};
    Manipulator& m = ctx.specific_manipulators[0];
    frame(ctx, ui_at(256, 256));
    frame(ctx, ui_at(256, 256, Button::Pressed));
    ASSERT_TRUE(m.dragging);
    EXPECT_DOUBLE_EQ(m.handle_values[0], 0.3);
    frame(ctx, ui_at(288, 250, Button::Held));  // 32 px along +x: two half-boxes on screen
    EXPECT_NEAR(m.handle_values[0], 0.8, 1e-12);
    EXPECT_EQ(m.parts, (std::array<bool, 3>{true, false, false}));  // held while dragging
    frame(ctx, ui_at(500, 250, Button::Held));
    EXPECT_EQ(m.handle_values[0], 1);
    frame(ctx, ui_at(0, 250, Button::Held));
    EXPECT_EQ(m.handle_values[0], 0);
    EXPECT_DOUBLE_EQ(m.handle_values[1], 0.6);
    EXPECT_DOUBLE_EQ(m.handle_values[2], 0.9);
    frame(ctx, ui_at(0, 250));
    EXPECT_FALSE(m.dragging);

    // An empty box gives no slice direction: nothing is written.
    Overlay_Context flat = camera();
    flat.specific_manipulators = {slice_view(0.984375)};
    Manipulator& f = flat.specific_manipulators[0];
    frame(flat, ui_at(256, 256));
    frame(flat, ui_at(256, 256, Button::Pressed));
    f.box_size = {0, 0, 0};
    frame(flat, ui_at(300, 256, Button::Held));
    EXPECT_DOUBLE_EQ(f.handle_values[0], 0.3);
}

// A torus force with ring radius 2 turned so that the ring lies in the xz
// plane: the push and repel discs of quarters 0 and 2 face the camera.
Manipulator torus(double push, double repel, double twist) {
    Manipulator m;
    m.kind = overlay::KIND_TORUS_FORCE;
    m.ring_radius = 2;
    m.model_matrix = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1};
    m.handle_values = {push, repel, twist};
    return m;
}

TEST(Torus_Handles, HoverPicksByDiscAndScreenDistance) {
    struct Case {
        const char* what;
        double push, repel, twist;
        double x, y;
        std::array<bool, 3> parts;
        int64_t quarter;
    };
    const Case cases[] = {
        {"on the quarter point the repel disc wins", 1, 1, 0, 320, 256, {false, true, false}, 0},
        {"away from it the push disc wins", 1, 1, 0, 327, 256, {true, false, false}, 0},
        {"no push disc at strength 0", 0, 1, 0, 327, 256, {false, true, false}, 0},
        {"quarter 2", 1, 0, 0, 190, 256, {true, false, false}, 2},
        {"twist at its turned point", 0, 0, 1, 256, 256, {false, false, true}, -1},
        {"a tie goes to the earlier handle", 0, 1, 1, 256, 256, {false, true, false}, 1},
        {"outside every disc", 1, 1, 1, 256, 400, {false, false, false}, 0},
    };
    for (const Case& c : cases) {
        Overlay_Context ctx = camera();
        ctx.specific_manipulators = {torus(c.push, c.repel, c.twist)};
        frame(ctx, ui_at(c.x, c.y));
        const Manipulator& m = ctx.specific_manipulators[0];
        EXPECT_EQ(m.parts, c.parts) << c.what;
        for (size_t i = 0; i < 3; ++i) {
            if (c.parts[i]) {
                EXPECT_EQ(m.handle_quarters[i], c.quarter) << c.what;
            }
        }
    }

    // A hovered generic gizmo part takes precedence; so does a moving camera.
    for (int spoil = 0; spoil < 2; ++spoil) {
        Overlay_Context ctx = camera();
        ctx.specific_manipulators = {torus(1, 1, 0)};
        Manipulator generic;
        generic.position = {2, 0, 0};
        if (spoil == 0) ctx.manipulators = {generic};
        ctx.camera_moving = spoil == 1;
        frame(ctx, ui_at(320, 256));
        EXPECT_FALSE(ctx.specific_manipulators[0].hovered) << spoil;
    }
}

TEST(Torus_Handles, RepelDragFollowsTheRayDistance) {
    Overlay_Context ctx = camera();
    ctx.specific_manipulators = {torus(1, 0.5, 0)};
    Manipulator& m = ctx.specific_manipulators[0];
    frame(ctx, ui_at(322, 256));  // 2 px from the quarter point: repel
    ASSERT_TRUE(m.parts[1]);
    EXPECT_FALSE(m.changed);
    frame(ctx, ui_at(322, 256, Button::Pressed));
    EXPECT_TRUE(m.changed);
    EXPECT_DOUBLE_EQ(m.handle_values[1], 0.5);
    frame(ctx, ui_at(354, 256, Button::Held));  // one world unit farther
    EXPECT_NEAR(m.handle_values[1], 0.5 - 20, 1e-9);
    EXPECT_TRUE(m.changed);
    EXPECT_EQ(m.handle_values[0], 1);  // the push strength is not touched
    frame(ctx, ui_at(354, 256));
    EXPECT_FALSE(m.changed);
    EXPECT_FALSE(m.dragging);
}

TEST(Torus_Handles, TwistDragAlongTheRingPlaneWritesNothing) {
    // The twist handle's drag plane (through the centre, across the ring's
    // axis) is the plane y = 0, which every ray of this camera runs along.
    Overlay_Context ctx = camera();
    ctx.specific_manipulators = {torus(0, 0, 1)};
    Manipulator& m = ctx.specific_manipulators[0];
    frame(ctx, ui_at(256, 256));
    ASSERT_TRUE(m.parts[2]);
    frame(ctx, ui_at(256, 256, Button::Pressed));
    frame(ctx, ui_at(300, 280, Button::Held));
    EXPECT_TRUE(m.dragging);
    EXPECT_EQ(m.handle_values[2], 1);
}

TEST(Torus_Handles, PushDragRaisesAlongTheRingTangent) {
    // Quarter 0 (world (2, 0, 0)): the push handle's tangent is the local
    // -y axis, world (0, 0, -1), so the drag axis is world +y: moving the
    // mouse up raises the value by the NDC distance, sideways not at all.
    Overlay_Context ctx = camera();
    ctx.specific_manipulators = {torus(0.25, 0, 0)};
    Manipulator& m = ctx.specific_manipulators[0];
    frame(ctx, ui_at(327, 256));
    ASSERT_TRUE(m.parts[0]);
    frame(ctx, ui_at(327, 256, Button::Pressed));
    frame(ctx, ui_at(327, 256 + 64, Button::Held));
    EXPECT_NEAR(m.handle_values[0], 0.5, 1e-9);  // 64 px = 0.25 NDC
    frame(ctx, ui_at(327 + 64, 256, Button::Held));
    EXPECT_NEAR(m.handle_values[0], 0.25, 1e-9);
}

}  // namespace manip_input_test
}  // namespace
