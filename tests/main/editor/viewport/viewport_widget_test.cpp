// The viewport widget over the headless frame driver: the real graph and
// node types, a simulator context that has never touched a GPU (only its
// output size and grid are read), the widget drawn into a known rectangle.

#include "main/editor/editor_panels.hpp"
#include "main_window_fixture.hpp"

#include "graph/automation.hpp"
#include "graph/links.hpp"
#include "main/editor/graph_editor/graph_editor.hpp"
#include "main/editor/main_window/sections.hpp"
#include "main/editor/viewport/camera_control.hpp"
#include "main/editor/viewport/camera_transition.hpp"
#include "main/editor/viewport/entity_icons.hpp"
#include "main/editor/viewport/orientation_gizmo.hpp"
#include "main/editor/viewport/viewport_widget.hpp"
#include "main/example/example_graph.hpp"
#include "main/project/project.hpp"
#include "nodes/node_camera.hpp"
#include "nodes/node_emitter.hpp"
#include "nodes/node_forces.hpp"
#include "nodes/node_lights.hpp"
#include "nodes/node_simulation.hpp"
#include "pyrelith_simulator/gpu/context.hpp"
#include "qui/layout.hpp"
#include "qui/renderer/decode.hpp"

#include <cmath>

namespace main_test {
namespace {
namespace viewport_widget_test {

using pyrelith::Camera_Control_Kind;
using pyrelith::Camera_Drag;
using qui::Mouse_Button;
using V3 = std::array<double, 3>;

class Viewport_Test : public Main_Window_Test {
protected:
    void SetUp() override {
        Main_Window_Test::SetUp();
        app->gpu.simulator = std::make_unique<pyrelith_simulator::Context>();
        app->gpu.simulator->sim_ctx.output_size = {640, 360};
        app->preferences.show_viewport_camera_gizmo = false;
        sim = graph::node_cast<nodes::Node_Simulation>(add("Node_Simulation"));
        sim->on = true;
        sim->voxel_size = 0.1;
        nodes::Node_Camera& c = camera();
        c.exposed.position = {0, 0, 0};
        c.exposed.pitch = c.exposed.yaw = c.exposed.roll = 0;
        c.exposed.field_of_view = 90;
        c.distance = 10;
        nodes::camera_update(c);
    }
    void TearDown() override {
        app->gpu.simulator.reset();
        Main_Window_Test::TearDown();
    }

    pyrelith::Project& project() { return *app->session.project; }
    nodes::Node_Camera& camera() {
        return *graph::node_cast<nodes::Node_Camera>(pyrelith::get_current_camera(project()));
    }

    // One frame with only the widget, in `image`; `before` runs first (input
    // the driver has no event for, such as the wheel).
    void widget_frame(const std::function<void(qui::Context&)>& before = {}) {
        d.frame([&](qui::Context& ctx) {
            if (before) before(ctx);
            qui::push_layout(ctx, image);
            qui::layout(ctx, {0}, {0});
            pyrelith::ui_viewport_widget(ctx, pyrelith::build_viewport_view(*app));
            qui::pop_layout(ctx);
        });
    }
    // The button of the node's icon `entry` (each in its own scope).
    uint64_t selector_id(graph::Node* node, uint64_t entry = 0) {
        qui::Context& ctx = d.ui();
        qui::push_id_ptr(ctx, node);
        qui::push_id_raw(ctx, qui::get_id_int(ctx, entry));
        const uint64_t id = qui::get_id_string(ctx, "##selector");
        qui::pop_id(ctx);
        qui::pop_id(ctx);
        return id;
    }
    void remove(graph::Node* node) {
        std::erase(project().graph->nodes, node);
        graph::delete_node(node);
    }
    // Glyphs and icons drawn inside `r` in the last frame.
    size_t textured_in(qui::Rect r) {
        size_t n = 0;
        for (const auto& p : qui_renderer::decode_draw_list(d.ui().draw_list()))
            if (p.kind == qui_renderer::Prim_Kind::Rect_Textured && p.position.x >= r.x && p.position.y >= r.y &&
                p.position.x + p.size.x <= r.x + r.w && p.position.y + p.size.y <= r.y + r.h)
                ++n;
        return n;
    }
    // The colour of the disc drawn with its centre at `p`, if any.
    std::optional<qui_renderer::Color> disc_at(std::array<float, 2> p) {
        std::optional<qui_renderer::Color> c;
        for (const auto& prim : qui_renderer::decode_draw_list(d.ui().draw_list()))
            if (prim.kind == qui_renderer::Prim_Kind::Circle && std::abs(prim.position.x - p[0]) < 0.5f &&
                std::abs(prim.position.y - p[1]) < 0.5f && prim.outer_radius < 20)
                c = prim.color;
        return c;
    }
    nodes::Node_Emitter* emitter_at(const V3& p) {
        auto* e = graph::node_cast<nodes::Node_Emitter>(add("Node_Emitter"));
        e->on = true;
        e->position = p;
        e->transform.position = p;
        return e;
    }

    qui::Rect image{100, 80, 1000, 500};
    nodes::Node_Simulation* sim = nullptr;
};

// ---------------------------------------------------------------- icons and projection

TEST_F(Viewport_Test, EntityIconsSitWhereTheCameraProjectsTheirNodes) {
    app->preferences.show_viewport_icons = true;
    struct Case {
        const char* name;
        V3 world;
        bool graph_camera;  // a Camera node with a 500 x 500 display instead of the default camera
        bool orthographic;
        std::array<int32_t, 2> expected;  // window pixels
    };
    // The image is 1000 x 500 at (100, 80); the camera at the origin looks
    // along +Y with +X to its right.
    const Case cases[] = {
        {"on the axis", {0, 7, 0}, false, false, {600, 330}},
        // Field of view 90 spans the whole width: one unit right at one unit
        // ahead is the right edge (the icon's left half is inside).
        {"edge of the default camera", {1, 1, 0}, false, false, {1096, 330}},
        // A square display in a 2:1 view: the same angle spans the middle
        // 500 pixels only.
        {"fitted camera", {1, 1, 0}, true, false, {850, 330}},
        // Width 10 voxels of 0.1: one unit right is the right edge, at any depth.
        {"orthographic", {1, 25, 0}, false, true, {1096, 330}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nodes::Node_Camera* cam = &camera();
        if (c.graph_camera) {
            cam = graph::node_cast<nodes::Node_Camera>(add("Node_Camera"));
            cam->on = true;
            cam->exposed = camera().exposed;
            cam->display_resolution.width.value = 500;
            cam->display_resolution.height.value = 500;
            project().current_camera_id = cam->id;
        }
        cam->exposed.projection = c.orthographic ? nodes::Camera_Projection::Orthographic
                                                 : nodes::Camera_Projection::Perspective;
        cam->exposed.orthographic_width = 10;
        nodes::Node_Emitter* e = emitter_at(c.world);
        d.move(c.expected[0], c.expected[1]);
        widget_frame();
        widget_frame();
        EXPECT_EQ(d.ui().hover_id, selector_id(e));
        // Two pixels off the icon's square: not hovered.
        d.move(c.expected[0] + 16, c.expected[1]);
        widget_frame();
        EXPECT_NE(d.ui().hover_id, selector_id(e));
        // A click on the icon makes the emitter the active node.
        d.move(c.expected[0], c.expected[1]);
        widget_frame();
        d.press();
        widget_frame();
        d.release();
        widget_frame();
        EXPECT_EQ(project().graph->active_node_id, e->id);
        ASSERT_FALSE(app->editor.selected_node_ids.empty());
        EXPECT_EQ(app->editor.selected_node_ids.back(), e->id);
        EXPECT_EQ(e->z_index, project().graph->z_counter);
        remove(e);
        app->editor.selected_node_ids.clear();
        if (c.graph_camera) {
            project().current_camera_id = 0;
            remove(cam);
        }
    }
}

TEST_F(Viewport_Test, IconsOfForcesPerPlaceAndOfActiveLights) {
    pyrelith::Entity_Icon_Scene scene;
    scene.node_icon = "forces_small";
    overlay::Placements scratch;
    pyrelith::Entity_Icon_Set set;

    // A Line force feeding two emitters acts at both.
    auto* line = graph::node_cast<nodes::Node_Force_Line>(add("Node_Force_Line"));
    line->on = true;
    line->transform.position = {0, 0, 1};
    nodes::Node_Emitter* a = emitter_at({5, 0, 0});
    nodes::Node_Emitter* b = emitter_at({-5, 0, 0});
    for (nodes::Node_Emitter* e : {a, b}) {
        for (auto& in : e->inputs)
            if (graph::try_link_pin(app->services.registry, line->outputs[0].get(), in.get(), false).can_link) break;
    }
    pyrelith::entity_icons_of(*line, scene, scratch, set);
    ASSERT_EQ(set.entries.size(), 2u);
    EXPECT_EQ(set.parts, 2);
    EXPECT_EQ(set.entries[0].position, (V3{5, 0, 1}));
    EXPECT_EQ(set.entries[1].position, (V3{-5, 0, 1}));
    // Active: the first place is the one being edited and takes no click.
    EXPECT_TRUE(pyrelith::entity_icon_inert(set, true, 0));
    EXPECT_FALSE(pyrelith::entity_icon_inert(set, true, 1));

    // An active spot light by positions: its light and its target.
    auto* spot = graph::node_cast<nodes::Node_Light_Spot>(add("Node_Light_Spot"));
    spot->light_dir_definition = nodes::Spot_Light_Definition_Type::Positions;
    spot->light_position = {0, 0, 5};
    spot->light_target_position = {1, 2, 0};
    spot->active_part = 1;
    scene.active = true;
    pyrelith::entity_icons_of(*spot, scene, scratch, set);
    ASSERT_EQ(set.entries.size(), 2u);
    EXPECT_EQ(set.entries[0].icon, "light_spot_viewport");
    EXPECT_EQ(set.entries[1].icon, "light_dir_target_viewport_active");
    EXPECT_FALSE(pyrelith::entity_icon_inert(set, true, 0));
    EXPECT_TRUE(pyrelith::entity_icon_inert(set, true, 1));
    spot->light_dir_definition = nodes::Spot_Light_Definition_Type::Angles;
    pyrelith::entity_icons_of(*spot, scene, scratch, set);
    EXPECT_EQ(set.entries.size(), 1u);

    // An active simulation in the slice view: three handles, no icon of its own.
    sim->visual_mode = nodes::Vector_Grid_Vis_Mode::_2D_Grid;
    scene.voxel_size = 0.5;
    scene.num_voxels = {10, 20, 30};
    pyrelith::entity_icons_of(*sim, scene, scratch, set);
    ASSERT_EQ(set.entries.size(), 4u);
    EXPECT_FALSE(set.entries[0].placed);
    EXPECT_EQ(set.entries[1].position, (V3{-2.5, 0, 7.5}));
    EXPECT_EQ(set.entries[2].position, (V3{0, -5, 7.5}));
    EXPECT_EQ(set.entries[3].position, (V3{0, 0, 15}));
    for (size_t i = 1; i < 4; ++i) EXPECT_TRUE(pyrelith::entity_icon_inert(set, true, i));
}

// ---------------------------------------------------------------- camera control

TEST(Camera_Bindings, EachSchemeSelectsItsDrag) {
    using qui::Modifier_Key;
    struct Row {
        Camera_Control_Kind kind;
        qui::Mouse_Buttons down;
        qui::Modifiers mods;
        bool alt_press, hovered;
        double wheel;
        Camera_Drag expected;
    };
    const auto L = Mouse_Button::Left, M = Mouse_Button::Middle, R = Mouse_Button::Right;
    const auto D = Camera_Control_Kind::Default, B = Camera_Control_Kind::Blender,
               I = Camera_Control_Kind::Industry_Compatible;
    const Row rows[] = {
        {D, {L}, {}, false, false, 0, Camera_Drag::Orbit},
        {D, {L}, {}, false, true, 0, Camera_Drag::None},  // the gizmo takes the drag
        {D, {L}, {Modifier_Key::Ctrl}, false, true, 0, Camera_Drag::Zoom},
        {D, {L}, {Modifier_Key::Ctrl}, false, false, 0.05, Camera_Drag::None},  // the wheel zooms instead
        {D, {M}, {}, false, false, 0, Camera_Drag::Pan},
        {D, {R}, {}, false, false, 0, Camera_Drag::First_Person},
        {D, {L, R}, {}, false, false, 0, Camera_Drag::Orbit},
        {D, {}, {}, false, false, 0, Camera_Drag::None},
        {B, {M}, {}, false, false, 0, Camera_Drag::Orbit},
        {B, {M}, {Modifier_Key::Shift}, false, false, 0, Camera_Drag::Pan},
        {B, {M}, {Modifier_Key::Ctrl}, false, false, 0, Camera_Drag::Zoom},
        {B, {M}, {Modifier_Key::Alt}, false, false, 0, Camera_Drag::None},
        {B, {M}, {}, false, true, 0, Camera_Drag::None},
        {B, {L}, {}, false, false, 0, Camera_Drag::None},
        {I, {L}, {}, false, false, 0, Camera_Drag::None},  // no Alt: nothing
        {I, {L}, {Modifier_Key::Alt}, false, true, 0, Camera_Drag::Orbit},
        {I, {M}, {Modifier_Key::Alt}, false, true, 0, Camera_Drag::Pan},
        {I, {M}, {Modifier_Key::Alt}, true, false, 0, Camera_Drag::Orbit},  // emulated Alt+Left
        {I, {R}, {Modifier_Key::Alt}, false, false, 0, Camera_Drag::Zoom},
        {I, {R}, {Modifier_Key::Alt}, false, false, -0.05, Camera_Drag::None},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        const Row& r = rows[i];
        pyrelith::Camera_Buttons in{r.down, r.mods, r.alt_press, r.hovered, r.wheel};
        EXPECT_EQ(pyrelith::camera_drag_for(r.kind, in), r.expected);
    }
}

TEST_F(Viewport_Test, DragsOrbitPanAndZoomAboutTheFixedPivot) {
    nodes::Node_Camera& c = camera();
    const V3 pivot{0, 10, 0};
    // Orbit: a left drag of 10 pixels right turns the yaw by -4 degrees.
    d.move(600, 300);
    widget_frame();
    d.press();
    widget_frame();
    d.move(610, 300);
    widget_frame();
    EXPECT_NEAR(c.exposed.yaw, -4, 1e-9);
    nodes::camera_update(c);
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(c.position[i] + c.distance * c.forward[i], pivot[i], 1e-9);
    EXPECT_TRUE(c.moved_by_input);
    d.release();
    widget_frame();

    // The wheel zooms 5 % toward the pivot per unit (0.05 per wheel step).
    d.move(600, 300);
    widget_frame([](qui::Context& ctx) { ctx.io.scroll_delta = {0, 20}; });
    EXPECT_NEAR(c.distance, 10 * 0.95, 1e-9);
    nodes::camera_update(c);
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(c.position[i] + c.distance * c.forward[i], pivot[i], 1e-9);

    // Middle drag pans at 0.1 per pixel, the scene following the mouse.
    const V3 before = c.exposed.position;
    d.press(Mouse_Button::Middle);
    widget_frame();
    d.move(600, 310);
    widget_frame();
    d.release(Mouse_Button::Middle);
    widget_frame();
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(c.exposed.position[i] - before[i], 0.1 * 10 * c.up[i], 1e-9);
}

TEST_F(Viewport_Test, ZoomStaysInsideItsBounds) {
    nodes::Node_Camera& c = camera();
    struct Row {
        double distance, amount, expected;
    };
    for (const Row& r : {Row{0.001, 1, 0.001}, Row{10000, -1, 10000}, Row{0.0011, 5, 0.001}, Row{9999, -5, 10000},
                         Row{1, 1, 0.95}}) {
        c.distance = r.distance;
        c.exposed.position = {0, -r.distance, 0};
        nodes::camera_update(c);
        pyrelith::camera_zoom(c, r.amount);
        EXPECT_DOUBLE_EQ(c.distance, r.expected);
        EXPECT_NEAR(c.exposed.position[1], -r.expected, 1e-12);  // the pivot at the origin stays
    }
    // Orthographic: narrower by 3 per unit, never down to nothing.
    c.exposed.projection = nodes::Camera_Projection::Orthographic;
    c.exposed.orthographic_width = 10;
    nodes::camera_update(c);
    pyrelith::camera_zoom(c, 1);
    EXPECT_DOUBLE_EQ(c.exposed.orthographic_width, 7);
    pyrelith::camera_zoom(c, 5);
    EXPECT_GT(c.exposed.orthographic_width, 0);
    EXPECT_DOUBLE_EQ(c.exposed.orthographic_width, pyrelith::camera_min_orthographic_width);
    EXPECT_DOUBLE_EQ(c.distance, 0.95);  // untouched by an orthographic zoom
    // A locked camera does not move.
    c.locked = true;
    EXPECT_FALSE(pyrelith::camera_zoom(c, -1));
    EXPECT_DOUBLE_EQ(c.exposed.orthographic_width, pyrelith::camera_min_orthographic_width);
}

// ---------------------------------------------------------------- transitions

TEST(Camera_Transition, AnglesGoTheShortWay) {
    struct Row {
        double a, b, end;
    };
    // End points of a full transition; a half turn goes the negative way.
    for (const Row& r : {Row{0, 180, -180}, Row{80, 260, -100}, Row{10, 190, -170}, Row{170, 180, 180},
                         Row{-90, 180, -180}, Row{170, -170, 190}, Row{300, 480, -240}, Row{350, 10, 10}}) {
        SCOPED_TRACE(r.a);
        const double end = pyrelith::lerp_angle(r.a, r.b, 1);
        EXPECT_NEAR(end, r.end, 1e-9);
        // Never more than half a turn from start to end.
        EXPECT_LE(std::abs(end - pyrelith::lerp_angle(r.a, r.b, 0)), 180 + 1e-9);
    }
}

TEST_F(Viewport_Test, PresetViewEndsOnThePivotAtTheTargetAngles) {
    nodes::Node_Camera& c = camera();
    c.exposed.yaw = 300;  // the opposite side from here once spun 540 degrees
    c.exposed.pitch = 20;
    nodes::camera_update(c);
    const V3 pivot{c.position[0] + c.distance * c.forward[0], c.position[1] + c.distance * c.forward[1],
                   c.position[2] + c.distance * c.forward[2]};
    d.move(5, 5);  // off the image: the commands run
    perform("camera-roll-right");
    widget_frame();
    const pyrelith::Camera_Transition& t = project().camera_transition;
    ASSERT_TRUE(t.active);
    double swept = 0, last = c.exposed.yaw;
    for (int i = 0; i < 10 && t.active; ++i) {
        d.advance(0.05);
        widget_frame();
        swept += std::abs(c.exposed.yaw - last);
        last = c.exposed.yaw;
    }
    EXPECT_FALSE(t.active);
    EXPECT_LE(swept, 180 + 1e-6);
    nodes::camera_update(c);
    EXPECT_NEAR(std::remainder(c.exposed.yaw - 120, 360), 0, 1e-9);
    EXPECT_DOUBLE_EQ(c.exposed.pitch, 20);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(c.exposed.position[i], t.pivot[i] - c.distance * c.forward[i]);
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(t.pivot[i], pivot[i], 1e-12);

    // The front view from yaw 0 runs to -180.
    c.exposed.yaw = 0;
    c.exposed.pitch = 0;
    nodes::camera_update(c);
    perform("camera-front");
    widget_frame();
    d.advance(0.35);
    widget_frame();
    EXPECT_FALSE(t.active);
    EXPECT_DOUBLE_EQ(c.exposed.yaw, -180);
    nodes::camera_update(c);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(c.exposed.position[i], t.pivot[i] - c.distance * c.forward[i]);

    // A step acts in the frame of its command; a drag stops a transition.
    perform("camera-orbit-left");
    widget_frame();
    EXPECT_FALSE(t.active);
    EXPECT_NEAR(c.exposed.yaw, 165, 1e-9);
    perform("camera-top");
    widget_frame();
    ASSERT_TRUE(t.active);
    d.move(600, 300);
    widget_frame();
    d.press();
    widget_frame();
    d.move(603, 300);
    widget_frame();
    EXPECT_FALSE(t.active);
    d.release();
    widget_frame();
}

TEST_F(Viewport_Test, FocusOnANodeAtTheCameraLeavesTheAnglesAlone) {
    nodes::Node_Camera& c = camera();
    c.exposed.position = {1, 2, 3};
    c.exposed.pitch = 10;
    c.exposed.yaw = 20;
    nodes::camera_update(c);
    nodes::Node_Emitter* e = emitter_at({1, 2, 3});
    project().graph->active_node_id = e->id;
    app->editor.selected_node_ids = {e->id};
    d.move(5, 5);
    perform("focus-camera-on-active");
    widget_frame();
    EXPECT_FALSE(pending("focus-camera-on-active"));  // consumed
    EXPECT_DOUBLE_EQ(c.exposed.pitch, 10);
    EXPECT_DOUBLE_EQ(c.exposed.yaw, 20);
    // Elsewhere the camera turns to it: ahead and 45 degrees up.
    e->position = {1, 12, 13};
    perform("focus-camera-on-active");
    widget_frame();
    EXPECT_NEAR(c.exposed.pitch, 45, 1e-6);
    EXPECT_NEAR(c.exposed.yaw, 0, 1e-6);
    EXPECT_EQ(c.exposed.position, (V3{1, 2, 3}));
}

// ---------------------------------------------------------------- orientation gizmo

TEST_F(Viewport_Test, OrientationGizmoOrderLayoutAndClick) {
    nodes::Node_Camera& c = camera();
    const auto axes = pyrelith::camera_gizmo_axes(c);
    // Looking along +Y: +Y farthest, then the side axes in table order, -Y nearest.
    const int64_t order[] = {1, 0, 2, 3, 5, 4};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(axes[i].index, order[i]);
    EXPECT_EQ(axes[1].direction[0], 1);   // +X to the right
    EXPECT_EQ(axes[2].direction[1], -1);  // +Z up (y grows downward)

    const pyrelith::Camera_Gizmo_Layout l = pyrelith::camera_gizmo_layout(14, image);
    EXPECT_EQ(l.u, 8);
    EXPECT_EQ(l.centre, (std::array<float, 2>{148, 532}));
    EXPECT_EQ(l.arm, 32);
    EXPECT_EQ(l.disc_radius, 8);
    EXPECT_EQ(l.hit_radius, 12);
    EXPECT_EQ(l.area_radius, 44);

    // A click on the Z disc (above the centre) turns the camera to look down.
    app->preferences.show_viewport_camera_gizmo = true;
    d.ui().style.font_sizes[size_t(qui::Font_Id::Font)] = 14;
    d.move(148, 532 - 32);
    widget_frame();
    widget_frame();
    // The hovered disc is white; the others keep their colours.
    EXPECT_EQ(disc_at({148, 500}), (qui_renderer::Color{255, 255, 255, 255}));
    EXPECT_EQ(disc_at({180, 532}), (qui_renderer::Color{127, 0, 30, 215}));  // +X, among the farthest: dimmed
    d.press();
    widget_frame();
    d.release();
    widget_frame();
    const pyrelith::Camera_Transition& t = project().camera_transition;
    ASSERT_TRUE(t.active);
    EXPECT_EQ(t.target_pitch, -90);
    EXPECT_EQ(t.target_yaw, 0);
    d.advance(1);
    widget_frame();

    // Pressing on a disc and moving 3 pixels orbits instead.
    const double yaw = c.exposed.yaw;
    d.move(148 + 32, 532);
    widget_frame();
    d.press();
    widget_frame();
    d.move(148 + 35, 532);
    widget_frame();
    d.release();
    widget_frame();
    EXPECT_NEAR(c.exposed.yaw, yaw - 3 * 0.4, 1e-9);
    EXPECT_FALSE(t.active);
}

// Discs of radius 10 with grab margins to 15, in drawing order: B behind,
// F in front of it and overlapping it, L alone.
TEST(Orientation_Gizmo, TheDiscSeenUnderThePointerTakesIt) {
    const std::vector<std::array<float, 2>> discs{{0, 0}, {14, 0}, {60, 0}};
    struct Row {
        const char* what;
        std::array<float, 2> p;
        int disc;
    };
    const Row rows[] = {
        {"on the front disc", {16, 2}, 1},
        {"where both are drawn: the front one", {7, 0}, 1},
        {"on the back disc's visible part, inside the front disc's margin", {1, 0}, 0},
        {"on the back disc's visible part, away from the front disc", {-6, 3}, 0},
        {"in the back disc's margin, over the front disc", {12, 5}, 1},
        {"in the back disc's margin, nothing drawn", {-13, 0}, 0},
        {"in the front disc's margin, nothing drawn", {27, 0}, 1},
        {"in the lone disc's margin", {60, -14}, 2},
        {"in both margins, nearer the back disc", {5, 11.5f}, 0},
        {"in both margins as far from each: the front one", {7, 12}, 1},
        {"on the margin's edge", {0, -15}, 0},
        {"just past the margin", {0, -15.5f}, -1},
        {"between F and L, past both margins", {40, 0}, -1},
    };
    for (const Row& r : rows) EXPECT_EQ(pyrelith::camera_gizmo_disc_at(discs, 10, 15, r.p), r.disc) << r.what;

    // A disc hidden under one drawn at the same place never takes the pointer.
    const std::vector<std::array<float, 2>> stacked{{0, 0}, {0, 0}};
    for (const std::array<float, 2> p : {std::array<float, 2>{3, 0}, {0, 12}})
        EXPECT_EQ(pyrelith::camera_gizmo_disc_at(stacked, 10, 15, p), 1);
}

// The square a driven test points at: wholly on the part of the disc that is
// seen (inside it, outside every disc drawn after it, inside the clip), at
// the disc's middle where that is seen well enough.
TEST(Orientation_Gizmo, TheVisibleZoneLiesWhereTheDiscIsSeen) {
    // B, F over it, L alone; C, with G drawn over its middle.
    const std::vector<std::array<float, 2>> discs{{0, 0}, {14, 0}, {60, 0}, {0, 40}, {6, 40}};
    const float r = 10;
    struct Row {
        const char* what;
        size_t k;
        qui::Rect clip;
        std::array<int, 2> centre;
        int least_side;
    };
    const qui::Rect all{-100, -100, 300, 200};
    const Row rows[] = {
        // B's middle, 4 from F's edge, lies in F's grab margin too.
        {"the back disc's middle, beside the front disc", 0, all, {0, 0}, 5},
        {"the front disc, whole", 1, all, {14, 0}, 13},
        {"the lone disc, whole", 2, all, {60, 0}, 13},
        // Clipped at x = 63 (the last pixel in): its middle 3 deep.
        {"the lone disc's middle, near the clip", 2, {0, -100, 64, 200}, {60, 0}, 3},
        // C's crescent left of G: 3 deep at most, at (-7, 40).
        {"a disc whose middle is covered: the middle of what is seen", 3, all, {-7, 40}, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const qui::Rect z = pyrelith::camera_gizmo_visible_zone(discs, r, row.k, row.clip);
        EXPECT_EQ(z.x + z.w / 2, row.centre[0]);
        EXPECT_EQ(z.y + z.h / 2, row.centre[1]);
        EXPECT_GE(z.w, row.least_side);
        EXPECT_EQ(z.w, z.h);
        for (int y = z.y; y < z.y + z.h; ++y)
            for (int x = z.x; x < z.x + z.w; ++x) {
                const auto dist = [&](size_t j) { return std::hypot(x - discs[j][0], y - discs[j][1]); };
                ASSERT_LT(dist(row.k), r) << x << "," << y;
                for (size_t j = row.k + 1; j < discs.size(); ++j) ASSERT_GT(dist(j), r) << x << "," << y;
                ASSERT_TRUE(x >= row.clip.x && x < row.clip.x + row.clip.w && y >= row.clip.y &&
                            y < row.clip.y + row.clip.h);
                ASSERT_EQ(pyrelith::camera_gizmo_disc_at(discs, r, 1.5f * r, {float(x), float(y)}), int(row.k));
            }
    }
    // Nothing seen, nothing to point at: a disc under another at its place,
    // one outside the clip.
    const std::vector<std::array<float, 2>> stacked{{0, 0}, {0, 0}};
    EXPECT_EQ(pyrelith::camera_gizmo_visible_zone(stacked, r, 0, all).w, 0);
    EXPECT_EQ(pyrelith::camera_gizmo_visible_zone(discs, r, 2, {0, -100, 40, 200}).w, 0);
}

// The example project's camera angles (yaw 30.5, pitch 2) draw the far +Y
// disc partly behind the near +X disc to its right, and the far -X disc
// partly behind the near -Y disc (the order: +Y, -X, +Z, -Z, +X, -Y). The
// pointer on the middle of a partly hidden disc, inside its neighbour's grab
// margin, hovers that disc (it turns white) and a click brings the view to
// its side; beside a disc, where nothing is drawn, its margin takes the
// pointer.
TEST_F(Viewport_Test, OrientationGizmoDiscTakesThePointerWhereItIsSeen) {
    nodes::Node_Camera& c = camera();
    app->preferences.show_viewport_camera_gizmo = true;
    d.ui().style.font_sizes[size_t(qui::Font_Id::Font)] = 14;  // 8-pixel discs, 32 from the centre at (148, 532)
    struct Disc {
        std::array<float, 2> centre;
        qui_renderer::Color color;
    };
    // The gizmo's discs as the last frame drew them, in order.
    const auto drawn_discs = [&] {
        std::vector<Disc> out;
        for (const auto& prim : qui_renderer::decode_draw_list(d.ui().draw_list()))
            if (prim.kind == qui_renderer::Prim_Kind::Circle && prim.outer_radius > 7 && prim.outer_radius < 9)
                out.push_back({{prim.position.x, prim.position.y}, prim.color});
        return out;
    };
    const qui_renderer::Color white{255, 255, 255, 255};
    struct Row {
        const char* what;
        size_t hidden, over;        // in drawing order: the partly hidden disc, the disc over it
        V3 look;                    // the direction the view then has
    };
    const Row rows[] = {
        {"+Y behind +X", 0, 4, {0, -1, 0}},
        {"-X behind -Y", 1, 5, {1, 0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        c.exposed.position = {0, -10, 0};
        c.exposed.yaw = 30.5;
        c.exposed.pitch = 2;
        nodes::camera_update(c);
        d.move(5, 5);
        widget_frame();
        const std::vector<Disc> before = drawn_discs();
        ASSERT_EQ(before.size(), 6u);
        const Disc hidden = before[row.hidden], over = before[row.over];
        // Drawn overlapping, the hidden disc's centre inside the grab margin
        // of the one over it but not under its drawn circle.
        const float gap = std::hypot(hidden.centre[0] - over.centre[0], hidden.centre[1] - over.centre[1]);
        ASSERT_GT(gap, 8);
        ASSERT_LT(gap, 12);
        EXPECT_GT(int(row.hidden == 0 ? hidden.color.g : hidden.color.r), 100);  // green +Y, red -X
        d.move(int32_t(std::lround(hidden.centre[0])), int32_t(std::lround(hidden.centre[1])));
        widget_frame();
        widget_frame();
        const std::vector<Disc> hovered = drawn_discs();
        ASSERT_EQ(hovered.size(), 6u);
        EXPECT_EQ(hovered[row.hidden].color, white);
        EXPECT_EQ(hovered[row.over].color, over.color);
        d.press();
        widget_frame();
        d.release();
        widget_frame();
        ASSERT_TRUE(project().camera_transition.active);
        d.advance(1);
        widget_frame();
        for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(c.forward[i], row.look[i], 1e-6) << i;
    }

    // Looking down +Y from its side (yaw 180): +Z is 32 pixels above the
    // centre, alone. 11 pixels above it is its margin, where nothing is drawn.
    c.exposed.yaw = 180;
    c.exposed.pitch = 0;
    nodes::camera_update(c);
    d.move(148, 532 - 32 - 11);
    widget_frame();
    widget_frame();
    EXPECT_EQ(disc_at({148, 500}), white);
    d.press();
    widget_frame();
    d.release();
    widget_frame();
    d.advance(1);
    widget_frame();
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(c.forward[i], (V3{0, 0, -1})[i], 1e-6) << i;
}

// ---------------------------------------------------------------- the widget's own rules

TEST_F(Viewport_Test, LetterboxBarsKeepTheDisplayAspect) {
    const qui::Rect r{10, 20, 1001, 400};
    const pyrelith::Letterbox side = pyrelith::letterbox_bars(r, 1000, 1000);
    ASSERT_TRUE(side.shown);
    EXPECT_EQ(side.first, (qui::Rect{10, 20, 300, 400}));
    EXPECT_EQ(side.second, (qui::Rect{10 + 400 + 300, 20, 301, 400}));  // the right bar takes the odd pixel
    const pyrelith::Letterbox top = pyrelith::letterbox_bars({10, 20, 1001, 401}, 1000, 100);
    EXPECT_EQ(top.first, (qui::Rect{10, 20, 1001, 150}));
    EXPECT_EQ(top.second, (qui::Rect{10, 20 + 100 + 150, 1001, 151}));
    // A resolution below one pixel has no aspect: no bars.
    EXPECT_FALSE(pyrelith::letterbox_bars(r, 0.5, 100).shown);
    EXPECT_FALSE(pyrelith::letterbox_bars(r, 100, 0).shown);
    EXPECT_FALSE(pyrelith::letterbox_bars(r, std::nan(""), 100).shown);
}

TEST_F(Viewport_Test, WheelOverTheImageKeysTheCameraWhilePaused) {
    auto* cam = graph::node_cast<nodes::Node_Camera>(add("Node_Camera"));
    cam->on = true;
    project().current_camera_id = cam->id;
    const int64_t position = cam->info->parameter_name_map.at("exposed.position");
    graph::add_parameter_automation(*cam, position);
    app->preferences.timeline_autokey = true;
    project().play_position = 2;
    d.move(600, 300);
    widget_frame();
    widget_frame([](qui::Context& ctx) { ctx.io.scroll_delta = {0, 20}; });
    const graph::Automation& a = cam->parameter_automation.at(position);
    for (size_t lane = 0; lane < 3; ++lane) {
        ASSERT_EQ(a.lanes[lane].keys.size(), 1u);
        EXPECT_DOUBLE_EQ(a.lanes[lane].keys[0]->position, 2);
    }
    // Playing: nothing is keyed.
    project().playing = true;
    project().play_position = 3;
    widget_frame([](qui::Context& ctx) { ctx.io.scroll_delta = {0, 20}; });
    EXPECT_EQ(a.lanes[0].keys.size(), 1u);
}

// A file dropped on the image is the current camera's backplate, loaded
// again by the renderer even under a path it already holds; the default
// camera takes none.
TEST_F(Viewport_Test, AFileDroppedOnTheImageBecomesTheCurrentCamerasBackplate) {
    const std::string path = "/tmp/plate.png";
    const auto drop = [&] {
        widget_frame([&](qui::Context& ctx) { ctx.io.dropped_files = {path}; });
    };
    d.move(600, 300);
    widget_frame();
    drop();
    EXPECT_FALSE(camera().use_back_plate);
    EXPECT_TRUE(camera().backplate_filename.empty());

    auto* cam = graph::node_cast<nodes::Node_Camera>(add("Node_Camera"));
    cam->on = true;
    project().current_camera_id = cam->id;
    cam->backplate_first_frame.value = 7;
    pyrelith_simulator::Backplate& b = app->gpu.simulator->sim_ctx.backplate;
    b.last_filepath = path;
    b.failed_filepath = path;
    widget_frame();
    drop();
    EXPECT_TRUE(cam->use_back_plate);
    EXPECT_EQ(cam->backplate_filename, path);
    EXPECT_EQ(cam->backplate_first_frame.value, 0);
    EXPECT_TRUE(b.last_filepath.empty());
    EXPECT_TRUE(b.failed_filepath.empty());
}

TEST_F(Viewport_Test, ARenderNodeNamedAsCurrentCameraMeansTheDefaultCamera) {
    graph::Node* render = add("Node_Render");
    project().current_camera_id = render->id;
    EXPECT_EQ(pyrelith::get_current_camera(project()), project().default_camera);
    app->preferences.show_viewport_icons = true;
    nodes::Node_Camera& c = camera();
    d.move(600, 300);
    perform("camera-zoom-in");
    d.move(5, 5);
    widget_frame();
    EXPECT_NEAR(c.distance, 9.5, 1e-9);
    d.move(600, 300);
    widget_frame([](qui::Context& ctx) { ctx.io.scroll_delta = {0, 20}; });
    EXPECT_NEAR(c.distance, 9.5 * 0.95, 1e-9);
}

TEST_F(Viewport_Test, TheMainWindowHostsTheWidget) {
    // The main window shows the scene only for a graph that can simulate:
    // the example's graph, its Simulation node in place of the fixture's.
    graph::Graph_Context& g = *project().graph;
    std::erase(g.nodes, static_cast<graph::Node*>(sim));
    graph::delete_node(sim);
    pyrelith::example::Graph_Builder b{app->services.registry, g};
    const pyrelith::example::Example_Nodes ex = pyrelith::example::build_example_graph(b, {16, 4, 32, 24, 1});
    ASSERT_TRUE(b.ok);
    sim = ex.simulation;
    app->preferences.show_viewport_icons = true;
    frame();
    ASSERT_NE(app->editor.viewport_widget_id, 0u);
    const qui::Rect r = app->editor.viewport_rect;
    ASSERT_GT(r.w, 100);
    ASSERT_GT(r.h, 100);

    // With the graph editor and Node Details beside it, an icon click makes
    // its node the active node, and that outlives the frames that follow.
    nodes::Node_Emitter* e = emitter_at({0, 7, 0});  // on the camera's axis: the image centre
    const auto click_icon = [&] {
        d.move(r.x + r.w / 2, r.y + r.h / 2);
        frame();
        frame();
        // The icon over the image takes the pointer.
        EXPECT_NE(d.ui().hover_id, app->editor.viewport_widget_id);
        EXPECT_NE(d.ui().hover_id, 0u);
        click();
        for (int i = 0; i < 3; ++i) frame();
    };
    click_icon();
    EXPECT_EQ(g.active_node_id, e->id);
    EXPECT_EQ(app->editor.selected_node_ids, std::vector<uint64_t>{e->id});
    EXPECT_EQ(e->z_index, g.z_counter);
    ASSERT_NE(app->editor.panels->graph_section.editor, nullptr);
    qui_graph_graph::Graph_Editor_State& editor = *app->editor.panels->graph_section.editor;
    EXPECT_TRUE(qui_selection::is_selected(editor.selection, graph::Entity_Ptr{e}));

    // A click on another node in the graph editor takes over, and the
    // viewport leaves it so: the first of the example's nodes that the canvas
    // shows, clicked where the editor finds it under the pointer.
    const qui::Rect clip = editor.canvas_clip;
    graph::Node* other = nullptr;
    std::array<int32_t, 2> at{};
    for (graph::Node* n : {static_cast<graph::Node*>(ex.simulation), static_cast<graph::Node*>(ex.sphere),
                           static_cast<graph::Node*>(ex.render)}) {
        const qui::Rect nr = editor.rects_cache.get(n);
        const int32_t x = nr.x + nr.w / 2;
        for (int32_t y = std::max(nr.y, clip.y) + 2; !other && y < std::min(nr.y + nr.h, clip.y + clip.h); y += 4) {
            if (x <= clip.x || x >= clip.x + clip.w) break;
            d.move(x, y);
            frame();
            if (editor.hovered_node == n) other = n, at = {x, y};
        }
        if (other) break;
    }
    ASSERT_NE(other, nullptr) << "no node of the example inside the canvas";
    d.move(at[0], at[1]);
    frame();
    click();
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_EQ(g.active_node_id, other->id);
    EXPECT_EQ(app->editor.selected_node_ids, std::vector<uint64_t>{other->id});

    // And the icon again.
    click_icon();
    EXPECT_EQ(g.active_node_id, e->id);
    EXPECT_EQ(app->editor.selected_node_ids, std::vector<uint64_t>{e->id});
}

TEST_F(Viewport_Test, LockedCameraShowsTheNoteAndStaysPut) {
    nodes::Node_Camera& c = camera();
    c.locked = true;
    d.move(600, 300);
    widget_frame();
    d.press();
    widget_frame();
    d.move(650, 300);
    widget_frame();
    d.release();
    widget_frame();
    EXPECT_DOUBLE_EQ(c.exposed.yaw, 0);
    EXPECT_DOUBLE_EQ(c.distance, 10);
    // "Camera Locked" in the image's bottom-right corner: twelve glyphs.
    const qui::Rect corner{image.x + image.w - 105, image.y + image.h - 30, 105, 30};
    EXPECT_GE(textured_in(corner), 12u);
    c.locked = false;
    widget_frame();
    EXPECT_EQ(textured_in(corner), 0u);
}

}  // namespace viewport_widget_test
}  // namespace
}  // namespace main_test
