// The viewport's gizmo set-up over a real graph: scripted drags change
// exactly the dragged parameter, hovering changes nothing, the write-back
// table, the node-specific gizmo data, the arrow grid and the projections.
// The camera sits at (0, -10, 0) looking along +y with a 90-degree field of
// view over a 512 x 512 view: a point (x, 0, z) lands on NDC (x, z) / 10.

#include "overlay/manip_setup.hpp"

#include "graph/links.hpp"
#include "overlay_nodes_fixture.hpp"
#include "nodes/node_camera.hpp"
#include "nodes/node_emitter.hpp"
#include "nodes/node_forces.hpp"
#include "nodes/node_lights.hpp"
#include "nodes/node_particles_emitter.hpp"
#include "nodes/node_shapes.hpp"
#include "nodes/node_simulation.hpp"
#include "overlay/gizmo_math.hpp"
#include "overlay/node_xform.hpp"
#include "overlay/screen_space.hpp"
#include "pyrelith_simulator/gpu/types_structs.hpp"
#include "qui/context.hpp"

#include <cmath>

namespace {
namespace manip_setup_test {

using overlay::Manipulator;
using overlay::Vec3d;
using overlay::operator+;

constexpr uint64_t widget = 9;
constexpr std::array<int32_t, 2> view_size = {512, 512};

void expect_near3(const Vec3d& a, const Vec3d& b, double eps, const std::string& what = "") {
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], eps) << what << " [" << i << "]";
}
Vec3d v3(const std::array<double, 3>& a) { return {a[0], a[1], a[2]}; }

enum class Button { None, Pressed, Held };

class Manip_Setup_Test : public overlay_test::Overlay_Nodes_Test {
protected:
    void SetUp() override {
        Overlay_Nodes_Test::SetUp();
        camera = node<nodes::Node_Camera>();
        camera->exposed.position = {0, -10, 0};
        camera->exposed.field_of_view = 90;
        camera->exposed.projection = nodes::Camera_Projection::Perspective;
        camera->exposed.pitch = camera->exposed.roll = camera->exposed.yaw = 0;
        camera->vtable->update(camera);
        sim = node<nodes::Node_Simulation>();
        sim->visual_enable = false;
        sim_ctx.voxel_size = 0.1f;
        sim_ctx.num_voxels = {100, 40, 20};
        sim_ctx.zero_position_in_units = {5, 2, 0};
        sim_ctx.vector_grid_density = 1;
        ui.hover_id = widget;
    }
    overlay::Manip_Scene scene(graph::Node* active) { return {&context, active ? active->id : 0, camera, true, false}; }
    // One frame with the mouse on window pixel (x, y) (y down).
    void frame(graph::Node* active, double x, double y, Button b = Button::None, std::array<int32_t, 2> delta = {}) {
        ui.io.mouse_pos = {int32_t(x), int32_t(y)};
        ui.io.mouse_delta = delta;
        ui.io.mouse_down = b == Button::None ? qui::Mouse_Buttons{} : qui::Mouse_Buttons{qui::Mouse_Button::Left};
        ui.io.mouse_pressed = b == Button::Pressed ? qui::Mouse_Buttons{qui::Mouse_Button::Left} : qui::Mouse_Buttons{};
        overlay::manip_setup_for_rendering(overlay, sim_ctx, scene(active), widget, {0, 0}, view_size, 100, ui);
    }

    nodes::Node_Camera* camera = nullptr;
    nodes::Node_Simulation* sim = nullptr;
    pyrelith_simulator::Simulation_Context sim_ctx{};
    overlay::Overlay_Context overlay;
    qui::Context ui;
};

TEST_F(Manip_Setup_Test, ScriptedMoveChangesOnlyThePosition) {
    auto* e = node<nodes::Node_Emitter>();
    e->position = {0, 0, 0};
    e->rotation = {0, 120, 0};
    e->vtable->update(e);
    const auto rotation = e->rotation;
    const auto offsets = std::make_pair(e->position_offset, e->rotation_offset);
    frame(e, 300, 256);  // over the X arrow
    ASSERT_EQ(overlay.manipulators.size(), 1u);
    ASSERT_TRUE(overlay.manipulators[0].parts[overlay::PART_X]);
    EXPECT_TRUE(overlay.engaged);
    frame(e, 300, 256, Button::Pressed);
    EXPECT_TRUE(overlay.manipulators[0].dragging);
    EXPECT_EQ(e->position, (std::array<double, 3>{0, 0, 0}));
    frame(e, 332, 240, Button::Held, {32, -16});
    frame(e, 332, 240, Button::Held);
    EXPECT_NEAR(e->position[0], 1.25, 1e-9);
    EXPECT_EQ(e->position[1], 0);
    EXPECT_EQ(e->position[2], 0);
    EXPECT_EQ(e->rotation, rotation);
    EXPECT_EQ(std::make_pair(e->position_offset, e->rotation_offset), offsets);
    frame(e, 332, 240);
    EXPECT_FALSE(overlay.manipulators[0].dragging);
    EXPECT_NEAR(e->position[0], 1.25, 1e-9);
}

TEST_F(Manip_Setup_Test, HoverRewritesNothing) {
    // A rotate gizmo at rest must not store the equivalent Euler triple of
    // an angle beyond 90 degrees.
    auto* e = node<nodes::Node_Emitter>();
    e->rotation = {0, 120, 0};
    e->vtable->update(e);
    overlay.gizmo_mode = overlay::GIZMO_ROTATE;
    for (double x : {256.0, 300.0, 330.0, 400.0}) frame(e, x, 256);
    EXPECT_EQ(e->rotation, (std::array<double, 3>{0, 120, 0}));

    // A light far beyond the drag distance limit stays where it is.
    auto* light = node<nodes::Node_Light_Directional>();
    light->light_dir_definition = light->light_dir_definition_prev = nodes::Dir_Light_Definition_Type::Positions;
    light->light_source_position = {0, 20000, 0};
    light->light_target_position = {0, 20000, -1};
    overlay.gizmo_mode = overlay::GIZMO_MOVE;
    for (double x : {256.0, 257.0}) frame(light, x, 256);
    EXPECT_EQ(light->light_source_position, (std::array<double, 3>{0, 20000, 0}));
    EXPECT_EQ(light->light_target_position, (std::array<double, 3>{0, 20000, -1}));
}

TEST_F(Manip_Setup_Test, ScriptedRepelDragChangesOnlyTheRepelStrength) {
    auto* f = node<nodes::Node_Force_Toroidal>();
    connect(f, sim);
    f->radius = 2;
    f->push_strength = 1;
    f->repel_strength = 0.5;
    f->twist_strength = -0.9;  // its handle sits far from the repel handle
    f->visual_enable = false;
    f->vtable->update(f);
    // Hidden generic gizmo: the node-specific handles still work.
    overlay.gizmo_mode = overlay::GIZMO_HIDDEN;
    const Vec3d position = v3(f->position);
    frame(f, 307, 256);  // on the quarter point (2, 0, 0)
    ASSERT_FALSE(overlay.specific_manipulators.empty());
    ASSERT_EQ(overlay.specific_manipulators[0].kind, overlay::KIND_TORUS_FORCE);
    ASSERT_TRUE(overlay.specific_manipulators[0].parts[1]);
    frame(f, 307, 256, Button::Pressed);
    frame(f, 332, 256, Button::Held, {25, 0});
    EXPECT_LT(f->repel_strength, -15);
    EXPECT_EQ(f->push_strength, 1);
    EXPECT_EQ(f->twist_strength, -0.9);
    expect_near3(v3(f->position), position, 0);
    const double dragged = f->repel_strength;
    frame(f, 400, 256);
    EXPECT_EQ(f->repel_strength, dragged);  // released: nothing more written
}

TEST_F(Manip_Setup_Test, ScaleWriteBackByShape) {
    using T = nodes::Primitive_Emit_Type;
    auto* s = node<nodes::Node_Shape_Primitive>();
    overlay.gizmo_mode = overlay::GIZMO_SCALE;
    auto drag = [&](std::array<bool, 3> parts, bool center, Vec3d factor) {
        overlay.manipulators.assign(1, Manipulator{});
        Manipulator& m = overlay.manipulators[0];
        m.dragging = true;
        m.parts = parts;
        m.center = center;
        m.start_scale = overlay::get_node_scale(s);
        m.scale_factor = factor;
        overlay::apply_manip_change(overlay, s);
    };
    s->type = T::Box;
    s->box_size = {1, 2, 3};
    drag({true, false, false}, false, {2, 1, 1});
    EXPECT_EQ(s->box_size, (std::array<double, 3>{2, 2, 3}));

    s->type = T::Sphere;
    s->sphere_radius = 1.5;
    drag({}, true, {2, 2, 2});
    EXPECT_EQ(s->sphere_radius, 3);

    s->type = T::Torus;
    s->torus_inner_radius = 0.5;
    s->torus_outer_radius = 2;
    drag({}, true, {3, 3, 3});
    EXPECT_EQ(s->torus_outer_radius, 6);
    EXPECT_EQ(s->torus_inner_radius, 1.5);

    s->type = T::Cone;
    s->cone_radius_one = 1;
    s->cone_radius_two = 0.5;
    s->cone_height = 2;
    drag({}, true, {2, 2, 2});
    EXPECT_EQ(s->cone_height, 4);
    EXPECT_EQ(s->cone_radius_one, 2);
    EXPECT_EQ(s->cone_radius_two, 1);
    s->cone_height = 0;  // no height to keep the radii proportional to
    drag({}, true, {2, 2, 2});
    EXPECT_EQ(s->cone_radius_one, 2);
    EXPECT_TRUE(std::isfinite(s->cone_radius_two));

    // The rounded cylinder reads as sqrt 2 times its radius: an unchanged
    // drag keeps the radius.
    s->type = T::Rounded_Cylinder;
    s->rounded_cylinder_radius = 0.75;
    s->rounded_cylinder_height = 2;
    drag({true, true, false}, false, {1, 1, 1});
    EXPECT_NEAR(s->rounded_cylinder_radius, 0.75, 1e-12);
    drag({true, true, false}, false, {2, 2, 1});
    EXPECT_NEAR(s->rounded_cylinder_radius, 1.5, 1e-12);

    s->type = T::Capsule;
    s->capsule_radius = 0.3;
    drag({}, true, {5, 5, 5});
    EXPECT_EQ(s->capsule_radius, 0.3);

    // Not dragging: nothing written.
    s->type = T::Sphere;
    drag({}, true, {9, 9, 9});
    overlay.manipulators[0].dragging = false;
    s->sphere_radius = 1;
    overlay::apply_manip_change(overlay, s);
    EXPECT_EQ(s->sphere_radius, 1);
}

TEST_F(Manip_Setup_Test, MoveWriteBackThroughLightsAndPlacements) {
    overlay.gizmo_mode = overlay::GIZMO_MOVE;
    auto dragged = [&](Vec3d position, int64_t active_part) {
        overlay.manipulators.assign(1, Manipulator{});
        overlay.manipulators[0].dragging = true;
        overlay.manipulators[0].position = position;
        overlay.manipulators[0].active_part = active_part;
    };
    // Moving a spot light's source carries the target along; with the
    // target active only the target moves.
    auto* spot = node<nodes::Node_Light_Spot>();
    spot->light_position = {1, 1, 1};
    spot->light_target_position = {1, 1, 0};
    dragged({2, 1, 1}, 0);
    overlay::apply_manip_change(overlay, spot);
    EXPECT_EQ(spot->light_position, (std::array<double, 3>{2, 1, 1}));
    EXPECT_EQ(spot->light_target_position, (std::array<double, 3>{2, 1, 0}));
    dragged({5, 5, 5}, 1);
    overlay::apply_manip_change(overlay, spot);
    EXPECT_EQ(spot->light_position, (std::array<double, 3>{2, 1, 1}));
    EXPECT_EQ(spot->light_target_position, (std::array<double, 3>{5, 5, 5}));
    EXPECT_EQ(spot->active_part, 1);

    // A shape placed by two emitters: dragging the second gizmo moves the
    // shape's own position, taken back through that emitter's frame.
    auto* shape = node<nodes::Node_Shape_Primitive>();
    auto* e1 = node<nodes::Node_Emitter>();
    auto* e2 = node<nodes::Node_Emitter>();
    e1->position = {0, 0, 0};
    e1->rotation = {0, 0, 0};
    e2->position = {10, 0, 0};
    e2->rotation = {0, 0, 90};
    shape->position = {1, 0, 0};
    shape->rotation = {0, 0, 0};
    for (graph::Node* n : std::initializer_list<graph::Node*>{e1, e2, shape}) n->vtable->update(n);
    connect(shape, e1);
    connect(shape, e2);
    overlay::generate_manip_specific(overlay, sim_ctx, scene(nullptr));  // nothing to build
    overlay.manipulators.assign(2, Manipulator{});
    overlay.manipulators[1].dragging = true;
    overlay.manipulators[1].position = {10, 3, 0};  // the frame turns x into y
    overlay::apply_manip_change(overlay, shape);
    expect_near3(v3(shape->position), {3, 0, 0}, 1e-12);
}

TEST_F(Manip_Setup_Test, LightCameraAndForceGizmoData) {
    auto specific = [&](graph::Node* n) -> const std::vector<Manipulator>& {
        overlay::generate_manip_specific(overlay, sim_ctx, scene(n));
        return overlay.specific_manipulators;
    };
    // Directional light defined by positions, target straight below.
    auto* dir = node<nodes::Node_Light_Directional>();
    dir->light_dir_definition = dir->light_dir_definition_prev = nodes::Dir_Light_Definition_Type::Positions;
    dir->light_source_position = {1, 2, 5};
    dir->light_target_position = {1, 2, 4};
    const auto& d = specific(dir);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].kind, overlay::KIND_DIR_LIGHT);
    const overlay::Quatd qz = overlay::quat_axis_angle({0, 0, 1}, overlay::pi / 2);
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(d[0].start_rotation[i], qz[i], 1e-12);
    expect_near3(d[0].handle_positions[1], {1, 2, 4}, 0);

    // Spot light defined by angles: the handle sits on the light.
    auto* spot = node<nodes::Node_Light_Spot>();
    spot->light_dir_definition = nodes::Spot_Light_Definition_Type::Angles;
    spot->light_position = {1, 1, 1};
    spot->light_target_position = {3, 3, 3};
    spot->light_cone_angle = 30;
    const auto& s = specific(spot);
    expect_near3(s[0].handle_positions[1], {1, 1, 1}, 0);
    expect_near3(s[0].target, {3, 3, 3}, 0);
    EXPECT_NEAR(s[0].handle_values[0], overlay::pi / 6, 1e-12);

    // A rolled camera's gizmo ignores the roll.
    auto* other = node<nodes::Node_Camera>();
    other->exposed.yaw = 30;
    other->exposed.pitch = 10;
    other->vtable->update(other);
    const overlay::Quatd unrolled = specific(other)[0].start_rotation;
    other->exposed.roll = 30;
    other->vtable->update(other);
    EXPECT_EQ(specific(other)[0].start_rotation, unrolled);

    // Line force linked straight to the Simulation node.
    auto* line = node<nodes::Node_Force_Line>();
    connect(line, sim);
    line->position = {1, 2, 3};
    line->rotation = {0, 0, 0};
    line->use_segment = false;
    line->visual_enable = false;
    line->falloff_type = nodes::Falloff_Type::None;
    line->falloff_start = 4;
    line->vtable->update(line);
    const auto& l = specific(line);
    ASSERT_EQ(l.size(), 1u);
    expect_near3(l[0].position, {1, 2, 3}, 0);
    EXPECT_EQ(l[0].segment_length, 50);
    EXPECT_TRUE(l[0].infinite);
    expect_near3(l[0].box_size, {0, 0, 0}, 0);
    line->use_segment = true;
    line->segment_length = 0.001;
    line->push_strength = -1;
    const auto& l2 = specific(line);
    EXPECT_EQ(l2[0].segment_length, -0.01);
    EXPECT_FALSE(l2[0].infinite);
    expect_near3(l2[0].axis_point, {1, 2, 2}, 1e-12);
    // Not linked: no placement.
    graph::unlink_pin(line->outputs[0].get(), sim->inputs[0].get());
    EXPECT_TRUE(specific(line).empty());

    auto* torus = node<nodes::Node_Force_Toroidal>();
    connect(torus, sim);
    torus->twist_strength = 5;
    torus->push_strength = -3;
    torus->repel_strength = 1.5;
    torus->visual_enable = false;
    const auto& t = specific(torus);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].handle_values, (std::array<double, 3>{-2, 1.5, -2}));

    // Nothing manipulated, the box shown: one outline centred on the box.
    overlay::Manip_Scene none = scene(nullptr);
    none.show_bbox = true;
    overlay::generate_manip_specific(overlay, sim_ctx, none);
    ASSERT_EQ(overlay.specific_manipulators.size(), 1u);
    EXPECT_EQ(overlay.specific_manipulators[0].kind, overlay::KIND_BBOX);
    expect_near3(overlay.specific_manipulators[0].position, {0, 0, 1}, 1e-6);
    expect_near3(overlay.specific_manipulators[0].box_size, {10, 4, 2}, 1e-5);
}

TEST_F(Manip_Setup_Test, AReusedSlotKeepsNoDisplayValueOfAnotherKind) {
    // A pushing-backwards line force leaves a negative segment length and
    // its push direction in slot 0; the torus force drawn next in that slot
    // must not inherit them.
    auto* line = node<nodes::Node_Force_Line>();
    connect(line, sim);
    line->use_segment = true;
    line->segment_length = 2;
    line->push_strength = -1;
    line->visual_enable = false;
    overlay::generate_manip_specific(overlay, sim_ctx, scene(line));
    ASSERT_EQ(overlay.specific_manipulators.size(), 1u);
    ASSERT_LT(overlay.specific_manipulators[0].segment_length, 0);
    overlay.specific_manipulators[0].parts[overlay::PART_X] = true;  // hover state spans frames

    auto* torus = node<nodes::Node_Force_Toroidal>();
    connect(torus, sim);
    torus->visual_enable = false;
    overlay::generate_manip_specific(overlay, sim_ctx, scene(torus));
    ASSERT_EQ(overlay.specific_manipulators.size(), 1u);
    const Manipulator& t = overlay.specific_manipulators[0];
    EXPECT_EQ(t.kind, overlay::KIND_TORUS_FORCE);
    EXPECT_EQ(t.segment_length, 0);
    EXPECT_FALSE(t.infinite);
    expect_near3(t.axis_point, {0, 0, 0}, 0);
    EXPECT_TRUE(t.parts[overlay::PART_X]);
}

TEST_F(Manip_Setup_Test, ShapeListsAreSizedByPlacements) {
    auto* shape = node<nodes::Node_Shape_Primitive>();
    auto* shape2 = node<nodes::Node_Shape_Primitive>();
    auto* xf = node<nodes::Node_Shape_Transform>();
    auto* emitter = node<nodes::Node_Particles_Emitter>();
    emitter->position = {0, 0, 4};
    emitter->rotation = {0, 0, 0};
    emitter->vtable->update(emitter);
    shape->type = nodes::Primitive_Emit_Type::Sphere;
    shape->sphere_radius = 1;
    // The first shape reaches the emitter twice: directly and through the
    // transform node.
    connect(shape, emitter);
    connect(shape, xf);
    connect(xf, emitter);
    connect(shape2, emitter);
    overlay::generate_manip_specific(overlay, sim_ctx, scene(emitter));
    const auto& list = overlay.specific_manipulators;
    ASSERT_EQ(list.size(), 3u);
    for (const Manipulator& m : list) EXPECT_EQ(m.kind, overlay::KIND_SHAPE);
    expect_near3(list[0].position, {0, 0, 4}, 1e-12);
    expect_near3(list[0].inner_radius, {1.05, 1.05, 1.05}, 1e-12);

    // The shape itself: one entry per particle-emitter place.
    overlay::generate_manip_specific(overlay, sim_ctx, scene(shape));
    EXPECT_EQ(overlay.specific_manipulators.size(), 2u);
    emitter->on = false;
    overlay::generate_manip_specific(overlay, sim_ctx, scene(shape));
    EXPECT_TRUE(overlay.specific_manipulators.empty());
}

TEST(Vector_Grid, CellsAndCounts) {
    struct Case {
        const char* what;
        Vec3d box;
        double density;
        bool two_d;
        int64_t axis;
        std::array<int32_t, 3> cells;
        int64_t count;
    };
    const double f32_08 = double(0.8f);
    const Case cases[] = {
        {"3D", {10, 10, 10}, 1, false, 0, {10, 10, 10}, 1000},
        {"2D", {10, 10, 10}, 3.75, true, 2, {38, 38, 38}, 1444},
        {"2D across x", {10, 4, 2}, 7.5, true, 0, {75, 30, 15}, 450},
        {"2D across y", {10, 4, 2}, 7.5, true, 1, {75, 30, 15}, 1125},
        {"2D across z", {10, 4, 2}, 7.5, true, 2, {75, 30, 15}, 2250},
        {"single-precision density", {10, 10, 10}, f32_08, false, 0, {9, 9, 9}, 729},
        {"no density", {10, 10, 10}, 0, false, 0, {0, 0, 0}, 0},
        {"NaN size", {NAN, 10, 10}, 1, false, 0, {0, 10, 10}, 0},
        {"negative size", {-5, 10, 10}, 1, false, 0, {0, 10, 10}, 0},
        {"infinite density", {10, 10, 10}, INFINITY, false, 0, {0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        const overlay::Vector_Grid g = overlay::vector_grid_dims(c.box, c.density, c.two_d, c.axis);
        EXPECT_EQ(g.cells, c.cells) << c.what;
        EXPECT_EQ(g.count, c.count) << c.what;
    }
    // Too many arrows: thinned evenly, and the cells still match the count.
    for (bool two_d : {false, true}) {
        const overlay::Vector_Grid g = overlay::vector_grid_dims({1300, 1300, 1300}, two_d ? 100 : 1, two_d, 2);
        EXPECT_LE(g.count, overlay::max_vector_grid_arrows);
        EXPECT_GT(g.count, overlay::max_vector_grid_arrows / 2);
        EXPECT_EQ(g.cells[0], g.cells[1]);
        EXPECT_EQ(g.count, two_d ? int64_t(g.cells[0]) * g.cells[1] : int64_t(g.cells[0]) * g.cells[1] * g.cells[2]);
    }
}

TEST_F(Manip_Setup_Test, CameraProjection) {
    // Default camera, 60 degrees over 1600 x 900.
    camera->exposed.field_of_view = 60;
    camera->vtable->update(camera);
    auto* e = node<nodes::Node_Emitter>();
    overlay::manip_setup_for_rendering(overlay, sim_ctx, scene(e), widget, {0, 0}, {1600, 900}, 100, ui);
    const double t = std::tan(overlay::pi / 6);
    EXPECT_NEAR(overlay.fov, 60, 1e-9);
    // P . V: x row is right / t, the y row up * aspect / t.
    EXPECT_NEAR(overlay.view_projection[0], 1 / t, 1e-12);
    EXPECT_NEAR(overlay.view_projection[9], (16.0 / 9) / t, 1e-12);
    EXPECT_NEAR(overlay.aspect, 16.0 / 9, 1e-12);

    // A camera node with a square display in the same view is fitted.
    camera->display_resolution = {{1000}, {1000}};
    EXPECT_NEAR(overlay::display_fit(*camera, false, {1600, 900}), 16.0 / 9, 1e-6);
    overlay::Manip_Scene fitted = scene(e);
    fitted.default_camera = false;
    overlay::manip_setup_for_rendering(overlay, sim_ctx, fitted, widget, {0, 0}, {1600, 900}, 100, ui);
    EXPECT_GT(overlay.fov, 60);

    // A view without pixels skips the frame.
    overlay.fov = -1;
    overlay::manip_setup_for_rendering(overlay, sim_ctx, scene(e), widget, {0, 0}, {0, 900}, 100, ui);
    EXPECT_EQ(overlay.fov, -1);
}

TEST_F(Manip_Setup_Test, ScreenSpaceProjection) {
    // On the axis: the centre of the rectangle.
    for (double depth : {0.5, 10.0, 1000.0}) {
        const auto p = overlay::to_screen_space(0.1, *camera, true, {20, 30}, {1000, 500}, {0, depth - 10, 0});
        EXPECT_NEAR(p[0], 520, 1e-9);
        EXPECT_NEAR(p[1], 280, 1e-9);
    }
    // 90 degrees across the whole width: one unit ahead and one to the right
    // is the right edge at half height.
    auto p = overlay::to_screen_space(0.1, *camera, true, {0, 0}, {1000, 500}, {1, -9, 0});
    EXPECT_NEAR(p[0], 1000, 1e-9);
    EXPECT_NEAR(p[1], 250, 1e-9);
    // A square display in a 2:1 view spans only its middle 1000 pixels.
    camera->display_resolution = {{1000}, {1000}};
    p = overlay::to_screen_space(0.1, *camera, false, {0, 0}, {2000, 1000}, {1, -9, 0});
    EXPECT_NEAR(p[0], 1500, 1e-9);
    // Orthographic, 10 voxels of 0.1: one unit to the right is the right
    // edge at any depth.
    camera->exposed.projection = nodes::Camera_Projection::Orthographic;
    camera->exposed.orthographic_width = 10;
    for (double depth : {1.0, 50.0}) {
        p = overlay::to_screen_space(0.1, *camera, true, {0, 0}, {800, 600}, {1, depth, 0});
        EXPECT_NEAR(p[0], 800, 1e-9);
        EXPECT_NEAR(p[1], 300, 1e-9);
    }
}

}  // namespace manip_setup_test
}  // namespace
