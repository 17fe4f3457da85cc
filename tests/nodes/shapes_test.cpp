// The shape nodes: their items per type, their links, the placement and its
// one-step extrapolation.

#include "nodes_fixture.hpp"

#include "graph/automation.hpp"
#include "graph/parameters.hpp"
#include "nodes/node_emitter.hpp"
#include "nodes/node_shapes.hpp"
#include "nodes/node_simulation.hpp"

#include <cmath>

namespace {

using namespace nodes;
using nodes_test::Nodes_Test;
using Strings = std::vector<std::string>;

// Checks shape nodes by setting their fields directly and reading back their item lists, links and
// placement. In the placement tests, update copies position and rotation into transform, and
// update_from_time then fills previous_transform for the fields that have automation. That second
// step needs the time step of a Simulation node, which it reaches through the output links of the
// shape or collider. Automated values therefore have to be written to the fields before update,
// and update has to run before update_from_time.
TEST_F(Nodes_Test, PrimitiveGeneralItemsFollowTheType) {
    auto* shape = add<Node_Shape_Primitive>();
    struct Case {
        Primitive_Emit_Type type;
        Strings own;
    };
    // The value 200 matches none of the types above it, so its empty list checks that such a type
    // still shows the two common items and nothing more.
    const Case cases[] = {
        {Primitive_Emit_Type::Sphere, {"sphere_radius", "sphere_trace"}},
        {Primitive_Emit_Type::Tube, {"tube_radius", "tube_height", "tube_cap_one", "tube_cap_two", "tube_thickness"}},
        {Primitive_Emit_Type::Capsule, {"capsule_radius", "capsule_length"}},
        {Primitive_Emit_Type::Rounded_Cone,
         {"rounded_cone_radius_one", "rounded_cone_radius_two", "rounded_cone_height"}},
        {Primitive_Emit_Type::Spiral, {"spiral_radius", "spiral_revolutions", "spiral_height", "spiral_pinching"}},
        {Primitive_Emit_Type::Hemisphere, {"hemisphere_radius"}},
        {static_cast<Primitive_Emit_Type>(200), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        shape->type = c.type;
        Strings expected = {"shape_active", "type"};
        expected.insert(expected.end(), c.own.begin(), c.own.end());
        EXPECT_EQ(items(shape, "General"), expected);
    }
    // Tab names are matched with case: "general" is not "General" and yields no items.
    EXPECT_TRUE(items(shape, "general").empty());
}

TEST_F(Nodes_Test, OperatorItemsFollowTheType) {
    auto* blend = add<Node_Shape_Blend>();
    // The vectors are compared in order, so a list such as smoothness before bias fixes the
    // display order as well as the set of items.
    const std::pair<Blend_Type, Strings> blends[] = {
        {Blend_Type::Union, {}},
        {Blend_Type::Intersection, {}},
        {Blend_Type::Subtraction, {"bias"}},
        {Blend_Type::Smooth_Subtraction, {"smoothness", "bias"}},
        {Blend_Type::Add, {"range", "bias", "amplitude"}},
        {Blend_Type::Morph, {"weight"}},
    };
    for (const auto& [type, own] : blends) {
        blend->type = type;
        Strings expected = {"shape_active", "type"};
        expected.insert(expected.end(), own.begin(), own.end());
        EXPECT_EQ(items(blend, ""), expected) << static_cast<int>(type);
    }
    auto* modifier = add<Node_Shape_Modifier>();
    const std::pair<Modifier_Type, Strings> modifiers[] = {
        {Modifier_Type::Rounding, {"thickness"}},
        {Modifier_Type::Golf_Ball, {"frequency", "amplitude"}},
        {Modifier_Type::Invert, {"offset"}},
        {Modifier_Type::Shell, {"shell_alignment", "shell_thickness"}},
    };
    for (const auto& [type, own] : modifiers) {
        modifier->type = type;
        Strings expected = {"shape_active", "type"};
        expected.insert(expected.end(), own.begin(), own.end());
        // Unlike the primitive, these operators give the same list for whatever tab name is passed
        // here, be it empty, unknown or "Transform".
        EXPECT_EQ(items(modifier, "any tab"), expected) << static_cast<int>(type);
    }
    auto* noise = add<Node_Shape_Noise>();
    const Strings noise_items = {"shape_active", "scale", "seed",  "octaves",         "lacunarity",
                                 "gain",         "amplitude", "bias", "animation_speed", "#noise_preview"};
    EXPECT_EQ(items(noise, ""), noise_items);
    EXPECT_EQ(items(noise, "Transform"), noise_items);
}

TEST_F(Nodes_Test, ImportControlSwitchAddsAndRemovesItsPin) {
    auto* shape = add<Node_Shape_Transform>();
    shape->position = {1, 2, 3};
    shape->rotation = {10, 20, 30};
    // The pin and the transform are brought up to date in update, so a changed field shows there
    // only after this call.
    shape->vtable->update(shape);
    EXPECT_EQ(items(shape, ""), (Strings{"shape_active", "parent_control", "position", "rotation"}));
    EXPECT_EQ(shape->transform.position, shape->position);
    EXPECT_EQ(shape->transform.rotation, shape->rotation);
    EXPECT_EQ(graph::find_input_pin_by_label(*shape, "Import control"), nullptr);

    shape->parent_control = true;
    // A non-zero offset makes the later position check meaningful: if the offset were applied
    // without a link, the result would be (6, 7, 8) instead of (1, 2, 3).
    shape->position_offset = {5, 5, 5};
    shape->vtable->update(shape);
    graph::Input_Pin* control = graph::find_input_pin_by_label(*shape, "Import control");
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control, shape->control_pin);
    EXPECT_TRUE(control->info->singleton);
    // Nothing drives the pin: the node keeps its own placement.
    EXPECT_EQ(shape->transform.position, shape->position);
    // With the switch on, position and rotation turn from editable items into text that shows the
    // node's own values, and the inherit and offset items join the list.
    EXPECT_EQ(items(shape, ""),
              (Strings{"shape_active", "parent_control", "#text Position: x: 1.000 m, y: 2.000 m, z: 3.000 m",
                       "#text Rotation: x: 10.000 °, y: 20.000 °, z: 30.000 °", "#position_inherit",
                       "#rotation_inherit", "#scale_inherit", "position_offset", "rotation_offset"}));
    // The two inputs are "Shapes" and "Import control". Update has to notice the pin it already
    // made, as it runs again and again with the switch on.
    shape->vtable->update(shape);
    EXPECT_EQ(shape->inputs.size(), 2u) << "a second update adds no second pin";

    shape->parent_control = false;
    shape->vtable->update(shape);
    // control_pin points at a pin held in inputs, so it has to become null when that pin is
    // removed, or it would dangle.
    EXPECT_EQ(shape->control_pin, nullptr);
    EXPECT_EQ(graph::find_input_pin_by_label(*shape, "Import control"), nullptr);
    EXPECT_EQ(shape->inputs.size(), 1u);
}

TEST_F(Nodes_Test, ShapeLinks) {
    auto* a = add<Node_Shape_Primitive>();
    auto* b = add<Node_Shape_Primitive>();
    auto* c = add<Node_Shape_Primitive>();
    auto* blend = add<Node_Shape_Blend>();
    auto* modifier = add<Node_Shape_Modifier>();
    auto* transform = add<Node_Shape_Transform>();
    auto* emitter = add<Node_Emitter>();
    auto* collider = add<Node_Collider>();

    EXPECT_TRUE(link(a, "Shape", blend, "Shape A").can_link);
    // A refused link leaves the first one in place, and "Shape A" and "Shape B" are counted
    // separately, so b still fits on the second input.
    EXPECT_EQ(link(b, "Shape", blend, "Shape A").reason, "Input can only have one connection");
    EXPECT_TRUE(link(b, "Shape", blend, "Shape B").can_link);
    EXPECT_TRUE(link(blend, "Shape", modifier, "Shape").can_link);
    EXPECT_EQ(link(c, "Shape", modifier, "Shape").reason, "Input can only have one connection");
    // "Shapes" accepts several links, and an output may feed several nodes: a and b already drive
    // the blend.
    for (graph::Node* shape : std::initializer_list<graph::Node*>{a, b, c})
        EXPECT_TRUE(link(shape, "Shape", transform, "Shapes").can_link);
    EXPECT_TRUE(link(modifier, "Shape", emitter, "Shapes").can_link);
    EXPECT_TRUE(link(modifier, "Shape", collider, "Shapes").can_link);
    // Emitters and colliders feed only the Simulation node.
    EXPECT_FALSE(link(collider, "Collider", transform, "Shapes").can_link);
}

// A key lane on each component of a vector parameter, linear from v0 at 0 s
// to v1 at 10 s.
void animate(graph::Node& node, const char* name, std::array<double, 3> v0, std::array<double, 3> v1) {
    // at() throws if the node has no parameter of that name, so a misspelt name fails here rather
    // than animating something else.
    const int64_t index = node.info->parameter_name_map.at(name);
    // The address comes back untyped. The cast holds only for parameters stored as three doubles,
    // which the caller has to make sure of.
    auto* field = static_cast<std::array<double, 3>*>(graph::parameter_address(node, index));
    graph::add_parameter_automation(node, index);
    // The commit takes its value from the field itself, so the field must be written first. After
    // the loop it still holds v1, not the value at any time under test.
    for (auto [value, t] : {std::pair{v0, 0.0}, std::pair{v1, 10.0}}) {
        *field = value;
        graph::commit_current_parameter_value_to_automation(node, index, -1, t);
    }
    // Both tangents of each key are made linear so that expected values follow from plain
    // proportion: from 0 to 10 over 10 s gives 2 at 2 s.
    for (graph::Lane& lane : node.parameter_automation[index].lanes)
        for (auto& key : lane.keys) key->tangents[0].mode = key->tangents[1].mode = curve::Tangent_Mode::Linear;
}

TEST_F(Nodes_Test, AnimatedPlacementIsExtrapolatedOneStepBack) {
    auto* sim = add<Node_Simulation>();
    auto* shape = add<Node_Shape_Primitive>();
    auto* collider = add<Node_Collider>();
    // The shape has no direct link to the simulation; the time step is found by way of the
    // collider.
    ASSERT_TRUE(link(shape, "Shape", collider, "Shapes").can_link);
    ASSERT_TRUE(link(collider, "Collider", sim, "Colliders").can_link);
    sim->timestep = 10;  // steps of 0.1 s

    // Only the rotation moves: 1 degree per second about z.
    animate(*shape, "rotation", {0, 0, 0}, {0, 0, 10});
    shape->position = {4, 5, 6};
    // The marker value -7 shows whether position is touched. It has no automation, so its previous
    // value must survive.
    shape->previous_transform.position = {-7, -7, -7};
    graph::update_all_node_parameters_from_automation(context, 2);
    shape->vtable->update(shape);
    // This evaluates the rotation one step ahead, at 2.1 s, and has to put the field back
    // afterwards.
    shape->vtable->update_from_time(shape, 2);
    // The previous value mirrors the next one around the current one: 2 * v(t) - v(t + step) = 4 -
    // 2.1 = 1.9. For linear motion that equals the value at 1.9 s.
    EXPECT_NEAR(shape->previous_transform.rotation[2], 2 * 2 - 2.1, 1e-4);
    EXPECT_EQ(shape->previous_transform.position, (std::array<double, 3>{-7, -7, -7}));
    EXPECT_NEAR(shape->rotation[2], 2, 1e-4) << "the field holds its value at t again";
    EXPECT_NEAR(shape->transform.rotation[2], 2, 1e-4);

    // Only the collider's position moves: 1 metre per second along x.
    animate(*collider, "position", {0, 0, 0}, {10, 0, 0});
    collider->previous_transform.rotation = {3, 3, 3};
    graph::update_all_node_parameters_from_automation(context, 5);
    collider->vtable->update(collider);
    collider->vtable->update_from_time(collider, 5);
    // The same rule on the collider: 10 - 5.1 = 4.9, one step of 0.1 m behind the current 5.
    EXPECT_NEAR(collider->previous_transform.position[0], 2 * 5 - 5.1, 1e-4);
    EXPECT_EQ(collider->previous_transform.rotation, (std::array<double, 3>{3, 3, 3}));
    EXPECT_NEAR(collider->transform.position[0], 5, 1e-4);
}

TEST_F(Nodes_Test, ExtrapolationNeedsASimulationWithAPositiveTimestep) {
    auto* sim = add<Node_Simulation>();
    auto* collider = add<Node_Collider>();
    animate(*collider, "position", {0, 0, 0}, {10, 0, 0});
    // Every stage below compares with this marker, so a single write to previous_transform shows
    // up.
    const Node_Transform untouched{{1, 1, 1}, {2, 2, 2}};

    // Not linked to the simulation: nothing changes.
    collider->previous_transform = untouched;
    collider->vtable->update_from_time(collider, 5);
    EXPECT_EQ(collider->previous_transform, untouched);

    // A time step of 0 would put the next step at an infinite time.
    ASSERT_TRUE(link(collider, "Collider", sim, "Colliders").can_link);
    sim->timestep = 0;
    collider->vtable->update_from_time(collider, 5);
    EXPECT_EQ(collider->previous_transform, untouched);
    // The field must not keep a value sampled at an infinite time either.
    for (double v : collider->position) EXPECT_TRUE(std::isfinite(v));

    // Without animation nothing changes either.
    sim->timestep = 60;
    // Link and time step are valid by now, so the lack of automation alone accounts for the
    // unchanged result.
    graph::remove_all_automation(*collider);
    collider->vtable->update_from_time(collider, 5);
    EXPECT_EQ(collider->previous_transform, untouched);

    // A switched-off collider ends the search for the simulation.
    animate(*collider, "position", {0, 0, 0}, {10, 0, 0});
    // The lanes are back and the time step is 60, which leaves the switch as the one condition
    // that fails.
    collider->on = false;
    collider->vtable->update_from_time(collider, 5);
    EXPECT_EQ(collider->previous_transform, untouched);
}

}  // namespace
