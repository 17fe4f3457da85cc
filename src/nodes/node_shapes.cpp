/*
 * Describes five kinds of shape node to the graph: a primitive, a noise field, a blend of two
 * shapes, a modifier and a transform. For each kind, an info function fills a Node_Info with
 * labels, hooks, parameter rows and pins, and a get_parameters function appends the names of the
 * rows that apply to the node's current state. Those names are plain strings, so a hook, its row
 * table and the reflected fields in the header must spell each parameter alike. The primitive and
 * the transform also have an update hook that passes the node to the shared update_transform. No
 * distances are computed here; the code deals in settings, placement and connections.
 */
#include "nodes/node_shapes.hpp"

#include "graph/rows.hpp"
#include "nodes/node_emitter.hpp"
#include "nodes/node_volume.hpp"
#include "nodes/node_types.hpp"
#include "nodes/tab_items.hpp"

namespace nodes {

using namespace graph;

// ---------------------------------------------------------------- Primitive

void shape_primitive_update(Node_Shape_Primitive& node) { update_transform(node); }

// Works on the pair transform and previous_transform, which it hands to the shared helper together
// with the time and a way to update the node again. Of the node kinds here, the primitive alone
// registers such a hook; Shape: Transform has a previous_transform too but sets just the plain
// update.
void shape_primitive_update_from_time(Node_Shape_Primitive& node, double t) {
    // The callback receives a plain Node, so it has to cast back to the primitive before it can
    // call the typed update. The cast is unchecked and holds because the node handed to the helper
    // is itself a Node_Shape_Primitive. The lambda captures nothing and works solely on its
    // argument.
    extrapolate_previous_transform(node, t, node.transform, node.previous_transform,
                                   [](Node& n) { shape_primitive_update(static_cast<Node_Shape_Primitive&>(n)); });
}

// Names are appended to result, which is not cleared first. A tab that matches neither string adds
// nothing.
void shape_primitive_get_parameters(Node_Shape_Primitive& node, std::string_view tab, Text_List& result) {
    // The two tab strings compared in this function must stay equal to the ones in info.tabs of
    // node_shape_primitive_info; renaming a tab in one place alone would leave it without
    // parameters.
    if (tab == "General") {
        push_all(result, {"shape_active", "type"});
        // Each primitive type has its own fields, even where labels agree: box_size and
        // rounded_box_size are separate, so changing the type does not carry a size over. With
        // Tube, for example, the tab gets the two common names plus five of its own, seven in
        // total. There is no default case, so a new enumerator without a case here would show just
        // shape_active and type.
        switch (node.type) {
        case Primitive_Emit_Type::Sphere: push_all(result, {"sphere_radius", "sphere_trace"}); break;
        case Primitive_Emit_Type::Box: result.push("box_size"); break;
        case Primitive_Emit_Type::Rounded_Box: push_all(result, {"rounded_box_size", "rounded_box_bevel"}); break;
        case Primitive_Emit_Type::Capsule: push_all(result, {"capsule_radius", "capsule_length"}); break;
        case Primitive_Emit_Type::Torus: push_all(result, {"torus_inner_radius", "torus_outer_radius"}); break;
        case Primitive_Emit_Type::Cylinder: push_all(result, {"cylinder_radius", "cylinder_height"}); break;
        case Primitive_Emit_Type::Rounded_Cylinder:
            push_all(result, {"rounded_cylinder_radius", "rounded_cylinder_height", "rounded_cylinder_bevel"});
            break;
        case Primitive_Emit_Type::Tube:
            push_all(result, {"tube_radius", "tube_height", "tube_cap_one", "tube_cap_two", "tube_thickness"});
            break;
        case Primitive_Emit_Type::Cone: push_all(result, {"cone_radius_one", "cone_radius_two", "cone_height"}); break;
        case Primitive_Emit_Type::Rounded_Cone:
            push_all(result, {"rounded_cone_radius_one", "rounded_cone_radius_two", "rounded_cone_height"});
            break;
        case Primitive_Emit_Type::Ellipsoid: result.push("ellipsoid_radius"); break;
        case Primitive_Emit_Type::Hemisphere: result.push("hemisphere_radius"); break;
        case Primitive_Emit_Type::Spiral:
            push_all(result, {"spiral_radius", "spiral_revolutions", "spiral_height", "spiral_pinching"});
            break;
        }
    } else if (tab == "Transform") {
        // The placement names come from the shared helper, which Shape: Transform uses as well, so
        // both nodes offer them in the same way.
        append_transform_params(node, result);
    }
}

// The eight placement rows shared by Shape: Primitive and Shape: Transform.
static std::vector<Parameter_Info> placement_rows() {
    // Single rows and a ready-made group can be mixed in one rows call, which is how
    // transform_control_rows fits in after position and rotation. The callers nest this group into
    // their own tables in the same manner.
    std::vector<Parameter_Info> group = rows({
        row("position", "Position", f64s(0, 0, 0), {-50, 50}, "m").tip("Local position of the shape."),
        row("rotation", "Rotation", f64s(0, 0, 0), {-360, 360}, "°").tip("Rotation of the shape in degrees."),
        transform_control_rows(),
    });
    return group;
}

// The row table holds the parameters of every primitive type at once;
// shape_primitive_get_parameters then picks the ones for the current type.
Node_Info node_shape_primitive_info() {
    Node_Info info;
    info.label = "Shape: Primitive";
    info.description = "This node represents a shape primitive.";
    // These strings are what the get_parameters hook receives as its tab argument and compares
    // against.
    info.tabs = {"General", "Transform"};
    info.toggleable = true;
    // The wrapper checked adapts a function that takes the concrete node type to the hook's
    // general Node signature.
    info.vtable.update = checked<shape_primitive_update>;
    info.vtable.update_from_time = checked<shape_primitive_update_from_time>;
    info.vtable.get_parameters = checked<shape_primitive_get_parameters>;
    // Many labels repeat, "Radius" above all, so the first string of a row is what identifies a
    // parameter. The run-time fields previous_radius, the three transforms and control_pin have no
    // row, just as they are left out of the reflection list. The ranges of tube_thickness and
    // ellipsoid_radius start at 0.001, where the other sizes start at 0.
    info.parameters = rows({
        row("shape_active", "Shape Activity", true).tip("When off, the shape is ignored."),
        row("type", "Type", Primitive_Emit_Type::Sphere).tip("The primitive's kind."),
        placement_rows(),
        row("sphere_radius", "Radius", 2.5, {0, 50}, "m"),
        row("sphere_trace", "Fill motion gaps", false)
            .tip("Replaces the sphere by a cone joining its previous and its current position."),
        row("hemisphere_radius", "Radius", 2.5, {0, 50}, "m"),
        row("spiral_radius", "Radius", 2.5, {0, 50}, "m"),
        row("spiral_revolutions", "Revolutions", 2, {0, 5}).tip("Number of turns."),
        row("spiral_height", "Height", 1, {0, 50}, "m"),
        row("spiral_pinching", "Pinching", 100, {0, 100}, "%").tip("Pinching of the spiral."),
        row("box_size", "Size", f64s(6, 6, 6), {0, 50}, "m", Clamp::Min_Only).tip("Edge lengths."),
        row("rounded_box_size", "Size", f64s(6, 6, 6), {0, 50}, "m", Clamp::Min_Only).tip("Edge lengths."),
        row("rounded_box_bevel", "Bevel", 1, {0, 50}, "m", Clamp::Min_Only).tip("Bevel radius."),
        row("capsule_radius", "Length", 3, {0, 50}, "m", Clamp::Min_Only).tip("Length of the capsule's axis."),
        row("capsule_length", "Radius", 3.5, {0, 50}, "m", Clamp::Min_Only).tip("Radius of the capsule."),
        row("torus_inner_radius", "Minor Radius", 1, {0, 50}, "m", Clamp::Min_Only)
            .tip("Radius of the ring's cross-section."),
        row("torus_outer_radius", "Major Radius", 3.125, {0, 50}, "m", Clamp::Min_Only)
            .tip("Distance from the centre to the middle of the ring."),
        row("cylinder_radius", "Radius", 3, {0, 50}, "m", Clamp::Min_Only),
        row("cylinder_height", "Height", 4, {0, 50}, "m", Clamp::Min_Only),
        row("rounded_cylinder_radius", "Radius", 3, {0, 50}, "m", Clamp::Min_Only),
        row("rounded_cylinder_height", "Height", 4, {0, 50}, "m", Clamp::Min_Only),
        row("rounded_cylinder_bevel", "Bevel", 1, {0, 50}, "m", Clamp::Min_Only).tip("Bevel radius."),
        row("tube_radius", "Radius", 3, {0, 50}, "m", Clamp::Min_Only).tip("Outer radius."),
        row("tube_height", "Height", 4, {0, 50}, "m", Clamp::Min_Only),
        row("tube_cap_one", "Cap One", true).tip("Closes the first end."),
        row("tube_cap_two", "Cap Two", false).tip("Closes the second end."),
        row("tube_thickness", "Thickness", 0.25, {0.001, 5}, "m").tip("Wall thickness."),
        row("cone_radius_one", "Radius One", 3, {0, 50}, "m").tip("Radius of the first end."),
        row("cone_radius_two", "Radius Two", 1, {0, 50}, "m").tip("Radius of the second end."),
        row("cone_height", "Height", 2, {0, 50}, "m"),
        row("rounded_cone_radius_one", "Radius One", 3, {0, 50}, "m").tip("Radius of the first end."),
        row("rounded_cone_radius_two", "Radius Two", 1, {0, 50}, "m").tip("Radius of the second end."),
        row("rounded_cone_height", "Height", 4, {0, 50}, "m"),
        row("ellipsoid_radius", "Radius", f64s(1, 2, 3), {0.001, 50}, "m").tip("Radii along X, Y and Z."),
    });
    // The accepted targets come from a list shared with Noise, Blend and Transform; the Modifier
    // builds its own.
    info.outputs = {pin("Shape", "The primitive shape.", compatible_types_shapes_output())};
    return info;
}

// ---------------------------------------------------------------- Noise

void shape_noise_get_parameters(Node* node, std::string_view, Text_List& result) {
    // Reads the names from the node's own info record, so a row added to the noise table appears
    // without a change here. The node's info pointer must be set, as it is used without a check.
    // The tab is ignored, since this node declares no tabs.
    for (const Parameter_Info& p : node->info->parameters) result.push(p.name);
    // This entry matches no row; with the nine rows of the noise table it makes ten names.
    result.push("#noise_preview");
}

Node_Info node_shape_noise_info() {
    Node_Info info;
    info.label = "Shape: Noise";
    info.description = "This node represents an emitter shape based on a noise field.";
    info.toggleable = true;
    // No checked wrapper is needed, because this function already takes a plain Node pointer.
    info.vtable.get_parameters = shape_noise_get_parameters;
    // Seed and octaves wrap their defaults in Integer to match their graph::Integer fields; the
    // bare numbers in the other rows belong to double fields.
    info.parameters = rows({
        row("shape_active", "Shape activity", true).tip("When off, the shape is ignored."),
        row("scale", "Scale", 1, {0, 100}, "", Clamp::Min_Only)
            .tip("Size of the noise: higher values give bigger shapes and details."),
        row("seed", "Seed", Integer{0}, {0, 65536}, "", Clamp::Min_Only).tip("Each seed gives a different noise."),
        row("octaves", "Octaves", Integer{1}, {1, 8}, "", Clamp::Both).tip("Number of noise layers."),
        row("lacunarity", "Lacunarity", 2, {0, 10}).tip("Ratio of scale between two consecutive octaves."),
        row("gain", "Gain", 0.5, {0, 2}).tip("Ratio of amplitude between two consecutive octaves."),
        row("amplitude", "Amplitude", 1, {0, 10}).tip("Amplitude of the resulting noise."),
        row("bias", "Bias", 0, {-10, 10}, "", Clamp::Both)
            .tip("Offset of the noise surface: negative values give more holes, positive values a fuller shape."),
        row("animation_speed", "Animation speed", 0, {-2, 2})
            .tip("Speed at which the noise evolves; 0 keeps it still."),
    });
    info.outputs = {pin("Shape", "The noise shape.", compatible_types_shapes_output())};
    return info;
}

// ---------------------------------------------------------------- Blend

void shape_blend_get_parameters(Node_Shape_Blend& node, std::string_view, Text_List& result) {
    push_all(result, {"shape_active", "type"});
    // Here the types share fields, unlike in the primitive: smoothness serves three operators and
    // bias three, so a value set for Smooth_Subtraction is still in place after a switch to
    // Subtraction. The default, Smooth_Intersection, lists shape_active, type and smoothness.
    switch (node.type) {
    case Blend_Type::Smooth_Union: result.push("smoothness"); break;
    case Blend_Type::Subtraction: result.push("bias"); break;
    case Blend_Type::Smooth_Subtraction: push_all(result, {"smoothness", "bias"}); break;
    case Blend_Type::Smooth_Intersection: result.push("smoothness"); break;
    case Blend_Type::Add: push_all(result, {"range", "bias", "amplitude"}); break;
    case Blend_Type::Morph: result.push("weight"); break;
    // Plain union and intersection have no setting of their own. They are spelled out so that the
    // switch names every operator.
    case Blend_Type::Union:
    case Blend_Type::Intersection: break;
    }
}

Node_Info node_shape_blend_info() {
    Node_Info info;
    info.label = "Shape: Blend";
    info.description = "This node blends multiple shapes in one shape.";
    info.toggleable = true;
    info.vtable.get_parameters = checked<shape_blend_get_parameters>;
    info.parameters = rows({
        row("shape_active", "Shape activity", true).tip("When off, the shape is ignored."),
        row("type", "Type", Blend_Type::Smooth_Intersection).tip("The operator that combines A and B."),
        row("range", "Range", 1.5, {0.01, 2}).tip("Range of distance values taken from the secondary shape."),
        row("smoothness", "Smoothness", 1.5, {0.01, 10})
            .tip("Smoothness of the blend: higher values widen the joining area."),
        row("amplitude", "Amplitude", 2, {0, 10}).tip("Remapping amplitude of the secondary shape's selected range."),
        row("bias", "Bias", 0, {-2, 2}).tip("Offset of the resulting surface."),
        row("weight", "Weight", 0, {0, 1}).tip("0 gives the first shape, 1 the second."),
    });
    // Two separate pins keep the operands apart, since their order matters: weight 0 gives A and
    // weight 1 gives B, and range and amplitude apply to B alone.
    info.inputs = {
        pin("Shape A", "The first shape.", compatible_types_shapes_input(), true),
        pin("Shape B", "The second (secondary) shape.", compatible_types_shapes_input(), true),
    };
    info.outputs = {pin("Shape", "The blend of both shapes.", compatible_types_shapes_output())};
    return info;
}

// ---------------------------------------------------------------- Modifier

void shape_modifier_get_parameters(Node_Shape_Modifier& node, std::string_view, Text_List& result) {
    push_all(result, {"shape_active", "type"});
    // Rounding and Shell keep separate thickness fields although both are labelled "Thickness", so
    // setting one leaves the other unchanged.
    switch (node.type) {
    case Modifier_Type::Rounding: result.push("thickness"); break;
    case Modifier_Type::Golf_Ball: push_all(result, {"frequency", "amplitude"}); break;
    case Modifier_Type::Invert: result.push("offset"); break;
    case Modifier_Type::Shell: push_all(result, {"shell_alignment", "shell_thickness"}); break;
    }
}

Node_Info node_shape_modifier_info() {
    Node_Info info;
    info.label = "Shape: Modifier";
    info.description = "This node allows modification of a shape.";
    info.toggleable = true;
    info.vtable.get_parameters = checked<shape_modifier_get_parameters>;
    info.parameters = rows({
        row("shape_active", "Shape activity", true).tip("When off, the shape is ignored."),
        row("type", "Type", Modifier_Type::Rounding)
            .tip("Rounding adds thickness and rounds the shape; Golf Ball adds regular bumps on the surface; Invert "
                 "swaps inside and outside; Shell turns a filled shape into a thin shell."),
        row("offset", "Offset", 0, {-20, 20}).tip("Moves the shape's limits."),
        row("thickness", "Thickness", 1, {0, 20}).tip("Extra thickness added to the shape."),
        row("shell_thickness", "Thickness", 1, {0, 20}).tip("Thickness of the shell around the surface."),
        row("shell_alignment", "Direction", Shell_Alignment_Mode::Centered)
            .tip("The side of the surface on which the shell grows."),
        row("frequency", "Frequency", 100, {0, 250}).tip("Number of bumps: higher values give more."),
        row("amplitude", "Amplitude", 0.5, {-10, 10}).tip("Size of the bumps."),
    });
    info.inputs = {pin("Shape", "The shape before modification.", compatible_types_shapes_input(), true)};
    // Its own list, without the Particles Emitter: a modified shape cannot
    // feed one directly.
    std::vector<Type_Id> outputs = {type_of<Node_Shape_Transform>(), type_of<Node_Shape_Modifier>(),
                                    type_of<Node_Shape_Blend>(),     type_of<Node_Emitter>(),
                                    type_of<Node_Collider>(),        type_of<Node_Volume>()};
    // As this list is local, a new node type that should accept modified shapes has to be added
    // here as well as to the shared list. The vector is moved into the pin and must not be read
    // afterwards.
    info.outputs = {pin("Shape", "The shape after modification.", std::move(outputs))};
    return info;
}

// ---------------------------------------------------------------- Transform

void shape_transform_update(Node_Shape_Transform& node) { update_transform(node); }

// Shows everything in one list and ignores the tab, as this node declares none; the primitive puts
// the same placement names under its "Transform" tab.
void shape_transform_get_parameters(Node_Shape_Transform& node, std::string_view, Text_List& result) {
    result.push("shape_active");
    append_transform_params(node, result);
}

Node_Info node_shape_transform_info() {
    Node_Info info;
    info.label = "Shape: Transform";
    info.description =
        "This node represents a shape transform. It can optionally combine several input shapes by plugging them all "
        "into the single pin, which is equivalent to chaining multiple Union blend nodes.";
    info.toggleable = true;
    info.vtable.update = checked<shape_transform_update>;
    info.vtable.get_parameters = checked<shape_transform_get_parameters>;
    info.parameters = rows({
        row("shape_active", "Shape Activity", true).tip("When off, the shapes are ignored."),
        placement_rows(),
    });
    // A single pin is enough because a union does not depend on the order of its operands. The
    // final true that the Blend and Modifier pins pass is left out here, where several links are
    // welcome.
    info.inputs = {pin("Shapes", "One or more shapes; several links act as a union.", compatible_types_shapes_input())};
    info.outputs = {pin("Shape", "The transformed shapes.", compatible_types_shapes_output())};
    return info;
}

}  // namespace nodes
