/*
 * Describes a node that bursts several shapes: its defaults, ranges and output pin, and which
 * settings to show for its current state. `node_shape_burst_info` ties it together by putting the
 * callbacks in the node's function table and the parameter rows beside them. Init gives a node its
 * expansion curve, and each update refreshes its transform. The parameter listing reads the node's
 * own fields, so it has to be asked again after a setting that shows or hides others has changed.
 */
#include "nodes/node_shape_burst.hpp"

#include "graph/automation.hpp"
#include "graph/rows.hpp"
#include "nodes/node_types.hpp"
#include "nodes/tab_items.hpp"

namespace nodes {

using namespace graph;

namespace {

void shape_burst_init(Node_Shape_Burst& node) { add_curve(node, "sphere_scale", "Sphere scale", Curve_Preset::Ramp_up); }
// Nothing to release by hand: the members clean up after themselves, and `control_pin` is a plain
// pointer that is not freed here.
void shape_burst_delete(Node_Shape_Burst&) {}
void shape_burst_update(Node_Shape_Burst& node) { update_transform(node); }

}  // namespace

// Appends parameter names in the order they are to appear. A tab name that matches no branch adds
// nothing. A hidden parameter is only left out of the list; its value stays in the node and
// returns when it is shown again.
void shape_burst_get_parameters(Node_Shape_Burst& node, std::string_view tab, Text_List& result) {
    using S = Burst_Shape_Type;
    if (tab == "Main") {
        push_all(result, {"shape_active", "element_count", "seed", "burst_emission_type"});
        // A single burst waits for the trigger, while repeated bursts need an interval instead.
        // Single_Burst therefore lists trigger, duration and expansion duration; Repeated_Bursts
        // lists duration, interval and expansion duration.
        const bool single = node.burst_emission_type == Burst_Emission_Type::Single_Burst;
        if (single) result.push("trigger");
        result.push("complete_burst_duration");
        if (!single) result.push("complete_burst_interval");
        result.push("sphere_expansion_duration");
    } else if (tab == "Transform") {
        append_transform_params(node, result);
    } else if (tab == "Positions") {
        push_all(result, {"distribution_shape", "extend_x_axis", "extend_y_axis", "extend_z_axis"});
    } else if (tab == "Shapes") {
        // "#curvedata0" has no row in the table below: the "#" marks an entry that is not an
        // ordinary parameter.
        push_all(result, {"trigger_order", "sphere_initial_radius", "radius_distribution", "sphere_expansion_range",
                          "#curvedata0", "burst_shape_type"});
        const S type = node.burst_shape_type;
        // The thickness and width tests are independent. Ring passes both and gets four entries,
        // Hollow_Sphere gets only the width pair, and Sphere gets neither.
        if (type == S::Cylinder || type == S::Ring || type == S::Spike) {
            result.push("shape_relative_thickness_on");
            // The relative and absolute values are separate fields, so flipping the switch swaps
            // the one shown and converts nothing.
            result.push(node.shape_relative_thickness_on ? "shape_relative_thickness" : "shape_thickness");
        }
        if (type == S::Ring || type == S::Hollow_Sphere) {
            result.push("shape_relative_width_on");
            result.push(node.shape_relative_width_on ? "shape_relative_width" : "shape_width");
        }
        result.push("velocity_injection");
        // Turning a sphere, hollow or not, does not change how it looks, so the rotation settings
        // are offered for the other types only.
        if (type != S::Sphere && type != S::Hollow_Sphere) push_all(result, {"shape_rotation", "rotation_randomness"});
    }
}

Node_Info node_shape_burst_info() {
    Node_Info info;
    info.label = "Shape: Burst";
    info.description = "This node represents a shape burst.";
    info.tabs = {"Main", "Transform", "Positions", "Shapes"};
    info.toggleable = true;
    // `checked` adapts a function that takes a Node_Shape_Burst& to the table type shared with the
    // other nodes.
    info.vtable.init = checked<shape_burst_init>;
    info.vtable.delete_ = checked<shape_burst_delete>;
    info.vtable.update = checked<shape_burst_update>;
    info.vtable.get_parameters = checked<shape_burst_get_parameters>;
    // Arguments go by position, so the duration rows have to spell out the clamp to reach the
    // argument after it.
    const auto none = Clamp::None;
    // A row's name has to match a reflected field, and its default has to suit that field's type:
    // a bare 10 serves a double, while `element_count` needs Integer{8}. `element_count` is also
    // the one row here that asks for clamping at both ends, 1 and 20. The parent and inheritance
    // settings get their rows from `transform_control_rows`.
    info.parameters = rows({
        row("shape_active", "Shape Activity", true).tip("When off, the shape is ignored."),
        row("position", "Position", f64s(0, 0, 1.508), {-50, 50}, "m"),
        row("rotation", "Rotation", f64s(0, 0, 0), {-360, 360}, "°"),
        transform_control_rows(),
        row("shape_rotation", "Shape rotation", f64s(0, 0, 0), {-360, 360}, "°")
            .tip("Rotation of each elementary shape."),
        row("rotation_randomness", "Rotation randomness", f64s(0, 0, 0), {0, 180}, "°")
            .tip("Random spread of the shapes' rotation."),
        row("burst_shape_type", "Shape type", Burst_Shape_Type::Sphere).tip("The kind of elementary shape."),
        row("shape_relative_thickness_on", "Thickness is relative", true)
            .tip("Thickness relative to the shape's size, or absolute."),
        row("shape_relative_thickness", "Relative thickness", 10, {0, 100}, "%"),
        row("shape_thickness", "Absolute thickness", 0.5, {0, 10}, "m"),
        row("shape_relative_width_on", "Width is relative", true).tip("Width relative to the shape's size, or absolute."),
        row("shape_relative_width", "Relative width", 10, {0, 100}, "%"),
        row("shape_width", "Absolute width", 0.5, {0, 10}, "m"),
        row("sphere_initial_radius", "Initial radius", Min_Max_Float{2, 3}, {0.05, 10}, "m")
            .tip("Radius range of the spawned shapes."),
        row("velocity_injection", "Velocity injection", 100, {-200, 200}, "%")
            .tip("Velocity injected as the shapes grow."),
        row("element_count", "Amount of shapes", Integer{8}, {1, 20}, "", Clamp::Both)
            .tip("Number of shapes that burst."),
        row("seed", "Random seed", Integer{0}, {0, 10000}),
        row("burst_emission_type", "Emission type", Burst_Emission_Type::Single_Burst)
            .tip("One shot or endless repetition."),
        row("distribution_shape", "Distribution shape", Burst_Distribution_Shape::Ellipsoid_Random),
        row("extend_x_axis", "Extend on X axis", 5, {0, 25}, "m"),
        row("extend_y_axis", "Extend on Y axis", 5, {0, 25}, "m"),
        row("extend_z_axis", "Extend on Z axis", 0.5, {0, 25}, "m"),
        row("radius_distribution", "Size distribution", Burst_Size_Distribution_Type::Center_To_Outside),
        row("trigger", "Trigger", true).tip("A change from off to on starts a burst."),
        row("trigger_order", "Trigger order", Burst_Trigger_Order::Center_To_Outside),
        row("complete_burst_duration", "Burst duration", 0.5, {0, 10}, "s", none, 2),
        row("complete_burst_interval", "Burst interval", 2, {0, 10}, "s", none, 2),
        row("sphere_expansion_duration", "Range of shapes duration", Min_Max_Float{0.75, 2}, {0.01, 2}, "s", none, 2),
        row("sphere_expansion_range", "Range of expansion", Min_Max_Float{10, 100}, {0, 250}, "%"),
    });
    info.outputs = {pin("Shape", "Represents shape data.", compatible_types_shapes_output())};
    return info;
}

}  // namespace nodes
