// Node transforms for the gizmos: rotations, getters and setters of every
// placed type (controlled ones too), the manipulated node and the
// downstream placements, cross-checked with the simulator's own nesting.

#include "overlay/node_xform.hpp"

#include "graph/links.hpp"
#include "overlay_nodes_fixture.hpp"
#include "nodes/node_camera.hpp"
#include "nodes/node_emitter.hpp"
#include "nodes/node_forces.hpp"
#include "nodes/node_import.hpp"
#include "nodes/node_lights.hpp"
#include "nodes/node_particles_emitter.hpp"
#include "nodes/node_shape_burst.hpp"
#include "nodes/node_shape_particles.hpp"
#include "nodes/node_shapes.hpp"
#include "nodes/node_simulation.hpp"
#include "nodes/xform.hpp"
#include "overlay/gizmo_math.hpp"
#include "pyrelith_simulator/setup/setup_shapes.hpp"

#include <random>

namespace {

using overlay::Quatd;
using overlay::Vec3d;
using overlay::operator+;

// An eps of 0 asks for exact equality, which the tests use where a value is stored and read back
// with no arithmetic between.
void expect_near3(const Vec3d& a, const Vec3d& b, double eps, const std::string& what = "") {
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], eps) << what << " [" << i << "]";
}
// Two quaternions of the same rotation (q and -q are one).
void expect_same_turn(const Quatd& a, const Quatd& b, double eps, const std::string& what = "") {
    // The absolute dot product of two unit quaternions is the cosine of half the angle between
    // them, so the error in d grows with the square of that angle. An eps of 1e-6 still admits a
    // turn of about 2.8e-3 radians. A quaternion that is not of unit length fails too, as d then
    // moves away from 1.
    const double d = std::fabs(a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]);
    EXPECT_NEAR(d, 1, eps) << what;
}

TEST(Node_Rotations, EulerQuaternionRoundTrips) {
    std::mt19937 rng(7);
    // Tilt stays inside ±90 and the outer angles inside ±180, where an Euler triple is the only
    // one for its rotation. That is what lets the round trip compare angle by angle.
    std::uniform_real_distribution<double> angle(-179, 179), tilt(-89, 89);
    for (int i = 0; i < 200; ++i) {
        const Vec3d e{angle(rng), tilt(rng), angle(rng)};
        const Quatd q = overlay::quat_from_euler_degrees(e);
        expect_near3(overlay::euler_degrees_from_quat(q), e, 1e-9, "round trip");
        // The same rotation as the node types' single-precision maths.
        const nodes::Quatf f = nodes::quat_from_euler_degrees({e[0], e[1], e[2]});
        // Compared as a turn, since the two implementations may differ in sign; the looser eps
        // allows for float rounding.
        expect_same_turn(q, {f[0], f[1], f[2], f[3]}, 1e-6, "single precision peer");
        // Rz Ry Rx applied to a vector.
        const Vec3d v{0.3, -1.2, 2};
        const Vec3d turned = overlay::rotate(q, v);
        // The innermost call acts first: x, then y, then z, all about fixed axes. Swapping two of
        // them gives a different vector for general angles.
        const Vec3d by_axes = overlay::rotate(
            overlay::quat_axis_angle({0, 0, 1}, e[2] * overlay::deg_to_rad),
            overlay::rotate(overlay::quat_axis_angle({0, 1, 0}, e[1] * overlay::deg_to_rad),
                            overlay::rotate(overlay::quat_axis_angle({1, 0, 0}, e[0] * overlay::deg_to_rad), v)));
        expect_near3(turned, by_axes, 1e-9, "axis order");
    }
    // |y| above 90 comes back as the equivalent triple.
    const Vec3d e = overlay::euler_degrees_from_quat(overlay::quat_from_euler_degrees({0, 120, 0}));
    // The middle angle becomes 180 - 120 = 60, and x and z each take a half turn to make up for
    // it. The check is per angle, so -180 in either place would fail although it is the same
    // rotation.
    expect_near3(e, {180, 60, 180}, 1e-9);
    expect_same_turn(overlay::quat_from_euler_degrees(e), overlay::quat_from_euler_degrees({0, 120, 0}), 1e-12);
    // Roll, pitch and yaw are radians and match the x, y and z angles in that order.
    expect_same_turn(overlay::quaternion_from_roll_pitch_yaw(0.1, 0.2, 0.3),
                     overlay::quat_from_euler_degrees(
                         {0.1 * overlay::rad_to_deg, 0.2 * overlay::rad_to_deg, 0.3 * overlay::rad_to_deg}),
                     1e-12);
}

class Node_Xform_Test : public overlay_test::Overlay_Nodes_Test {
protected:
    static void update(graph::Node* n) { n->vtable->update(n); }
};

// Writes the fields directly, not through the overlay setters, so the walk tests don't depend on
// those. A type without a rotation_offset member silently ignores r. The update comes last so that
// it sees both new fields.
template <class T>
void set_pose(T& n, Vec3d p, Vec3d r) {
    n.position = {p[0], p[1], p[2]};
    if constexpr (requires { n.rotation_offset; }) n.rotation = {r[0], r[1], r[2]};
    n.vtable->update(&n);
}

TEST_F(Node_Xform_Test, EveryPlacedTypeReadsAndWritesItsFields) {
    const Vec3d p{1.5, -2, 3.25};
    const Vec3d r{10, 20, 30};
    // The rotation flag is checked against whether get_node_rotation returns a value, and the last
    // three against node_has_manipulator. A new placed type needs a row here.
    struct Row {
        graph::Node* node;
        bool rotation;  // has a rotate gizmo
        bool move, rotate, scale;
    };
    std::vector<Row> rows = {
        {node<nodes::Node_Emitter>(), true, true, true, false},
        {node<nodes::Node_Particles_Emitter>(), true, true, true, false},
        {node<nodes::Node_Collider>(), true, true, true, false},
        {node<nodes::Node_Shape_Particles>(), true, true, true, true},
        {node<nodes::Node_Shape_Primitive>(), true, true, true, true},
        {node<nodes::Node_Shape_Burst>(), true, true, true, false},
        {node<nodes::Node_Shape_Transform>(), true, true, true, false},
        {node<nodes::Node_Force_Line>(), true, true, true, false},
        {node<nodes::Node_Force_Toroidal>(), true, true, true, false},
        {node<nodes::Node_Force_Vector_Field>(), true, true, true, false},
        {node<nodes::Node_Force_Noise>(), true, true, true, true},
        {node<nodes::Node_Force_Point>(), false, true, false, false},
        {node<nodes::Node_Force_Vorticles>(), false, true, false, false},
        {node<nodes::Node_Import>(), true, true, true, true},
    };
    for (const Row& row : rows) {
        const std::string what = row.node->info->label;
        overlay::set_node_position(row.node, false, p);
        // Also called for the rows without a rotation, where it must do no harm and the getter
        // must still come back empty.
        overlay::set_node_rotation(row.node, r);
        update(row.node);
        // An ASSERT, because the next line dereferences the optional.
        ASSERT_TRUE(overlay::get_node_position(row.node, false)) << what;
        // Written with the target flag false and read with it true: for these types the flag must
        // make no difference.
        expect_near3(*overlay::get_node_position(row.node, true), p, 0, what);
        EXPECT_EQ(overlay::get_node_rotation(row.node).has_value(), row.rotation) << what;
        if (row.rotation) expect_near3(*overlay::get_node_rotation(row.node), r, 0, what);
        EXPECT_EQ(overlay::node_has_manipulator(row.node->info->type, overlay::GIZMO_MOVE), row.move) << what;
        EXPECT_EQ(overlay::node_has_manipulator(row.node->info->type, overlay::GIZMO_ROTATE), row.rotate) << what;
        EXPECT_EQ(overlay::node_has_manipulator(row.node->info->type, overlay::GIZMO_SCALE), row.scale) << what;
        EXPECT_FALSE(overlay::node_has_manipulator(row.node->info->type, overlay::GIZMO_HIDDEN)) << what;
    }

    // Lights: the target is asked for separately; no rotation.
    auto* spot = node<nodes::Node_Light_Spot>();
    overlay::set_node_position(spot, false, p);
    overlay::set_node_position(spot, true, {9, 9, 9});
    // Read from the field itself, to show that writing the target afterwards left the light's own
    // position alone.
    expect_near3(Vec3d{spot->light_position[0], spot->light_position[1], spot->light_position[2]}, p, 0);
    expect_near3(*overlay::get_node_position(spot, true), {9, 9, 9}, 0);
    EXPECT_FALSE(overlay::get_node_rotation(spot));
    auto* point = node<nodes::Node_Light_Point>();
    overlay::set_node_position(point, true, p);  // target means nothing here
    expect_near3(*overlay::get_node_position(point, false), p, 0);

    // The camera reads its effective angles and writes the exposed ones.
    auto* cam = node<nodes::Node_Camera>();
    overlay::set_node_position(cam, false, p);
    overlay::set_node_rotation(cam, {5, 6, 7});
    // The triple maps to pitch, roll, yaw in that order, so the second angle is roll and not
    // pitch.
    EXPECT_EQ(cam->exposed.pitch, 5);
    EXPECT_EQ(cam->exposed.roll, 6);
    EXPECT_EQ(cam->exposed.yaw, 7);
    // Needed before the reads below, since the getter takes the effective angles and not the
    // exposed ones just written.
    update(cam);
    expect_near3(*overlay::get_node_rotation(cam), {5, 6, 7}, 1e-12);
    expect_near3(*overlay::get_node_position(cam, false), p, 0);

    // Types without a place.
    auto* sim = node<nodes::Node_Simulation>();
    EXPECT_FALSE(overlay::get_node_position(sim, false));
    EXPECT_FALSE(overlay::get_node_rotation(sim));
    // The scale getter returns a plain vector, so a node without a scale reads as 1 on each axis
    // and not as an empty value.
    expect_near3(overlay::get_node_scale(sim), {1, 1, 1}, 0);
    EXPECT_FALSE(overlay::node_has_manipulator(sim->info->type, overlay::GIZMO_MOVE));
}

TEST_F(Node_Xform_Test, ScaleReadByShape) {
    using T = nodes::Primitive_Emit_Type;
    auto* s = node<nodes::Node_Shape_Primitive>();
    s->sphere_radius = 2;
    s->box_size = {1, 2, 3};
    s->tube_radius = 3;
    s->tube_height = 4;
    s->cylinder_radius = 5;
    s->cylinder_height = 6;
    // A tube of radius 3 expects sqrt(3² + 3²) = sqrt(18), about 4.24, across and its height of 4
    // along z, while a cylinder uses its plain radius. Capsule and ellipsoid read as unit scale
    // whatever the sizes set above.
    const std::pair<T, Vec3d> cases[] = {
        {T::Sphere, {2, 2, 2}},   {T::Box, {1, 2, 3}},     {T::Tube, {std::sqrt(18.0), std::sqrt(18.0), 4}},
        {T::Cylinder, {5, 5, 6}}, {T::Capsule, {1, 1, 1}}, {T::Ellipsoid, {1, 1, 1}},
    };
    for (const auto& [type, scale] : cases) {
        s->type = type;
        expect_near3(overlay::get_node_scale(s), scale, 1e-12);
    }
    auto* shape_particles = node<nodes::Node_Shape_Particles>();
    expect_near3(overlay::get_node_scale(shape_particles), {1, 1, 1}, 0);
}

TEST_F(Node_Xform_Test, ControlledSettersWriteTheOffset) {
    auto* import = node<nodes::Node_Import>();
    auto* line = node<nodes::Node_Force_Line>();
    line->parent_control = true;
    update(line);
    // Keep this after parent_control is switched on and the update has run, as it uses
    // line->control_pin.
    graph::link_pin(import->outputs[5].get(), line->control_pin);
    std::mt19937 rng(11);
    // The scale stays well above 0 so that the parent frame can be inverted, and the tilt stays
    // clear of ±90, where Euler angles degenerate.
    std::uniform_real_distribution<double> coord(-20, 20), angle(-170, 170), tilt(-80, 80), scale(20, 400);
    for (int i = 0; i < 50; ++i) {
        import->curr_xform.position = {coord(rng), coord(rng), coord(rng)};
        import->curr_xform.rotation = {angle(rng), tilt(rng), angle(rng)};
        import->curr_xform.pivot = {coord(rng), coord(rng), coord(rng)};
        import->curr_xform.scale = scale(rng);
        const std::array<double, 3> plain = line->position;
        const Vec3d p{coord(rng), coord(rng), coord(rng)};
        const Vec3d r{angle(rng), tilt(rng), angle(rng)};
        // No update runs between the new parent frame and the setters, so they have to work from
        // the import's current transform and not from what the line derived in the last round.
        overlay::set_node_position(line, false, p);
        overlay::set_node_rotation(line, r);
        EXPECT_EQ(line->position, plain);  // the offset is what changes
        // Recomputes line->transform from the new offsets. The tolerance below grows with the
        // coordinate: 1e-5 at 0, about 2e-3 at 20.
        update(line);
        // M . offset + T = p, and the effective rotation is the one asked for.
        for (size_t k = 0; k < 3; ++k)
            EXPECT_NEAR(line->transform.position[k], p[k], 1e-5 * (1 + std::fabs(p[k]) * 10));
        const Vec3d got = *overlay::get_node_rotation(line);
        // Compared as turns, because the effective angles may come back as another triple of the
        // same rotation.
        expect_same_turn(overlay::quat_from_euler_degrees(got), overlay::quat_from_euler_degrees(r), 1e-5);
    }

    // A singular parent frame leaves the offsets alone.
    import->curr_xform.scale = 0;
    // With a parent scale of 0 no offset can reach the requested point, so the setters must return
    // without writing. The values differ from the ones requested, so a stray write would show.
    line->position_offset = {1, 2, 3};
    line->rotation_offset = {4, 5, 6};
    overlay::set_node_position(line, false, {7, 7, 7});
    overlay::set_node_rotation(line, {8, 8, 8});
    EXPECT_EQ(line->position_offset, (std::array<double, 3>{1, 2, 3}));
    EXPECT_EQ(line->rotation_offset, (std::array<double, 3>{4, 5, 6}));

    // Identity frame with translation T: p - T.
    import->curr_xform = {};
    import->curr_xform.position = {1, 2, 3};
    // 5 - 1, 5 - 2 and 5 - 3 give the expected 4, 3, 2.
    overlay::set_node_position(line, false, {5, 5, 5});
    expect_near3({line->position_offset[0], line->position_offset[1], line->position_offset[2]}, {4, 3, 2}, 1e-6);
}

TEST_F(Node_Xform_Test, ManipulatedNode) {
    auto* sim = node<nodes::Node_Simulation>();
    auto* emitter = node<nodes::Node_Emitter>();
    auto* line = node<nodes::Node_Force_Line>();
    line->force_active = true;
    line->visual_enable = true;
    sim->visual_enable = sim->persistent_gizmo = false;
    // With no simulation showing its gizmo the selected node is the answer, and an unknown id
    // gives null.
    EXPECT_EQ(overlay::get_active_manipulator_node(context, emitter->id), emitter);
    EXPECT_EQ(overlay::get_active_manipulator_node(context, 12345), nullptr);

    sim->visual_enable = sim->persistent_gizmo = true;
    // A single simulation with both flags on takes over from the selected emitter, and even from
    // an id that matches no node. The flags are switched together here, so neither is tested
    // alone.
    EXPECT_EQ(overlay::get_active_manipulator_node(context, emitter->id), sim);
    EXPECT_EQ(overlay::get_active_manipulator_node(context, 12345), sim);
    // A selected force that is active and visible wins over the simulation; hiding it hands the
    // gizmo back.
    EXPECT_EQ(overlay::get_active_manipulator_node(context, line->id), line);
    line->visual_enable = false;
    EXPECT_EQ(overlay::get_active_manipulator_node(context, line->id), sim);

    auto* second = node<nodes::Node_Simulation>();
    second->visual_enable = second->persistent_gizmo = true;
    // Two such simulations leave no single one to choose, so the selection counts again. A
    // disabled one is not counted, which brings the first back.
    EXPECT_EQ(overlay::get_active_manipulator_node(context, emitter->id), emitter);
    second->disabled = true;
    EXPECT_EQ(overlay::get_active_manipulator_node(context, emitter->id), sim);
}

TEST_F(Node_Xform_Test, DownstreamWalks) {
    auto* shape = node<nodes::Node_Shape_Primitive>();
    auto* xf = node<nodes::Node_Shape_Transform>();
    auto* xf2 = node<nodes::Node_Shape_Transform>();
    auto* emitter = node<nodes::Node_Emitter>();
    auto* sim = node<nodes::Node_Simulation>();
    // The poses turn about different axes, so composing them in the wrong order gives a different
    // result.
    set_pose(*shape, {1, 0, 0}, {0, 0, 45});
    set_pose(*xf, {0, 2, 0}, {0, 0, 90});
    set_pose(*xf2, {0, 0, 3}, {30, 0, 0});
    set_pose(*emitter, {5, 0, 0}, {0, 90, 0});
    overlay::Placements out;

    // Unlinked: no places at all.
    overlay::get_downstream_transforms(shape, out, nullptr, false);
    EXPECT_EQ(out.size(), 0u);

    // A chain: shape -> transform -> emitter.
    connect(shape, xf);
    connect(xf, emitter);
    overlay::get_downstream_transforms(shape, out, nullptr, false);
    ASSERT_EQ(out.size(), 1u);
    // The emitter is the outer frame: its quarter turn about y leaves {0, 2, 0} as it is, so the
    // place is {5, 2, 0}. The shape's own pose is not part of a placement.
    const Quatd qe = overlay::quat_from_euler_degrees({0, 90, 0});
    const Quatd qx = overlay::quat_from_euler_degrees({0, 0, 90});
    expect_near3(out.positions[0], Vec3d{5, 0, 0} + overlay::rotate(qe, {0, 2, 0}), 1e-9, "chain position");
    expect_same_turn(overlay::quat_from_euler_degrees(out.rotations[0]), overlay::quat_mul(qe, qx), 1e-9);

    // The same place as the simulator builds for the shape inside the
    // emitter: the gizmo's world frame is the placement times the shape.
    pyrelith_simulator::Compound_Transform root;
    // Built from the outside in: emitter, transform, shape. The shape's {1, 0, 0} turns to {0, 1,
    // 0}, which puts it at {5, 3, 0}.
    const auto built = pyrelith_simulator::do_compound_transform(
        *shape,
        pyrelith_simulator::do_compound_transform(*xf, pyrelith_simulator::do_compound_transform(*emitter, root)));
    const Quatd qp = overlay::quat_from_euler_degrees(out.rotations[0]);
    const Vec3d world = out.positions[0] + overlay::rotate(qp, {1, 0, 0});
    expect_near3(world, {built.position[0], built.position[1], built.position[2]}, 1e-5, "simulator position");
    const Quatd q = overlay::quat_mul(qp, overlay::quat_from_euler_degrees({0, 0, 45}));
    expect_same_turn(q, {built.rotation[0], built.rotation[1], built.rotation[2], built.rotation[3]}, 1e-5);

    // A diamond: two paths to one emitter are two places.
    connect(shape, xf2);
    connect(xf2, emitter);
    out.clear();
    overlay::get_downstream_transforms(shape, out, nullptr, false);
    EXPECT_EQ(out.size(), 2u);

    // A cycle between the transforms ends; the paths to the emitter stay.
    connect(xf, xf2);
    connect(xf2, xf);
    out.clear();
    overlay::get_downstream_transforms(shape, out, nullptr, false);
    EXPECT_EQ(out.size(), 4u);  // xf, xf -> xf2, xf2, xf2 -> xf
    // A cycle that comes back to where the walk began ends as well.
    overlay::get_downstream_transforms(xf, out, nullptr, false);
    EXPECT_EQ(out.size(), 6u);  // xf's own two: the emitter, xf2 -> emitter

    // A switched-off anchor removes its places; a node of no placement is
    // the world frame.
    emitter->on = false;
    out.clear();
    // All four paths end at this one emitter, so switching it off leaves none.
    overlay::get_downstream_transforms(shape, out, nullptr, false);
    EXPECT_EQ(out.size(), 0u);
    auto* force = node<nodes::Node_Force_Point>();
    graph::link_pin(force->outputs[0].get(), sim->inputs[0].get());
    overlay::get_downstream_transforms(force, out, nullptr, false);
    ASSERT_EQ(out.size(), 1u);
    expect_near3(out.positions[0], {0, 0, 0}, 0);
    expect_near3(out.rotations[0], {0, 0, 0}, 0);
    // ... which is no place of any one anchor.
    out.clear();
    overlay::get_downstream_transforms(force, out, emitter, false);
    EXPECT_EQ(out.size(), 0u);
}

TEST_F(Node_Xform_Test, ParticlesOnlyFollowsParticleEmittersBeyondTheFirstLevel) {
    auto* shape = node<nodes::Node_Shape_Primitive>();
    auto* xf = node<nodes::Node_Shape_Transform>();
    auto* emitter = node<nodes::Node_Emitter>();
    auto* particles = node<nodes::Node_Particles_Emitter>();
    set_pose(*particles, {0, 0, 7}, {0, 0, 0});
    connect(shape, emitter);
    connect(shape, xf);
    connect(xf, emitter);
    connect(xf, particles);
    overlay::Placements out;
    overlay::get_downstream_transforms(shape, out, nullptr, true);
    // The path from the transform to the plain emitter is the one dropped.
    ASSERT_EQ(out.size(), 2u);  // the emitter directly, the particles emitter behind the transform
    // The third argument keeps just the places of that anchor, so one entry is appended, at index
    // 2.
    overlay::get_downstream_transforms(shape, out, particles, true);
    ASSERT_EQ(out.size(), 3u);
    expect_near3(out.positions[2], {0, 0, 7}, 1e-12);
}

TEST_F(Node_Xform_Test, WalkLimits) {
    // Twelve stacked diamonds make 4096 paths to the emitter: the walk stops
    // at its frame cap instead of listing them all.
    auto* shape = node<nodes::Node_Shape_Primitive>();
    auto* emitter = node<nodes::Node_Emitter>();
    // Both entries start as the shape, and the first round uses one of them so that the shape is
    // not linked twice to the same node.
    std::array<graph::Node*, 2> level{shape, shape};
    for (int i = 0; i < 12; ++i) {
        std::array<graph::Node*, 2> next{node<nodes::Node_Shape_Transform>(), node<nodes::Node_Shape_Transform>()};
        for (size_t k = 0; k < (i == 0 ? 1u : 2u); ++k)  // the first level is the shape alone
            for (graph::Node* to : next) connect(level[k], to);
        level = next;
    }
    for (graph::Node* from : level) connect(from, emitter);
    overlay::Placements out;
    overlay::get_downstream_transforms(shape, out, nullptr, false);
    // Each level doubles the paths, 2, 4, 8 up to 4096, so the result has to sit exactly at the
    // cap.
    EXPECT_EQ(out.size(), overlay::max_placements);
    EXPECT_EQ(out.rotations.size(), overlay::max_placements);

    // A chain longer than the depth cap places nothing; a short one does.
    for (int length : {10, 80}) {
        auto* start = node<nodes::Node_Shape_Primitive>();
        graph::Node* last = start;
        for (int i = 0; i < length; ++i) {
            auto* t = node<nodes::Node_Shape_Transform>();
            connect(last, t);
            last = t;
        }
        connect(last, emitter);
        out.clear();
        overlay::get_downstream_transforms(start, out, nullptr, false);
        EXPECT_EQ(out.size(), length < overlay::max_placement_depth ? 1u : 0u) << length;
    }
}

}  // namespace
