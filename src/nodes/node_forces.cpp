/*
 * Builds the node records of the Point, Line and Toroidal forces, along with the row groups and
 * tab listings they draw on. Each info function starts from force_record and then sets its update
 * function, its listing function and its parameter table. The table gives a setting its label,
 * default and range, while the listing function names the settings to show on one tab for the
 * node's current values. Table, listing and struct are tied together by path strings that spell
 * the field names, so a renamed setting has to change in all three places.
 */
#include "nodes/node_forces.hpp"

#include "graph/rows.hpp"
#include "nodes/node_emitter.hpp"
#include "nodes/node_simulation.hpp"
#include "nodes/node_types.hpp"
#include "nodes/tab_items.hpp"

namespace nodes {

using namespace graph;

// Appends in display order, which is independent of the table order: the constant mask comes first
// here but last in force_weighting_rows.
void force_masking_items(Text_List& result) {
    push_all(result, {"weighting_constant", "weighting_velocity", "weighting_temperature", "weighting_smoke",
                      "smoke_range", "temperature_range"});
}

// Takes the two values it depends on instead of a node, so one compiled function serves node types
// that have no common force base. Enabled, it appends 11 items for the 2D grid and 9 for any other
// mode.
void force_visual_items(bool enabled, Vector_Grid_Vis_Mode mode, Text_List& result) {
    result.push("visual_enable");
    // The toggle is already listed at this point, so a disabled gizmo still shows the one control
    // that can turn it on again.
    if (!enabled) return;
    result.push("visual_mode");
    // The plane offsets, axis and heatmap are listed for the 2D grid alone, and the arrow type,
    // color and thickness for the other modes. Density, size and size scaling appear in both
    // branches, in a different order.
    if (mode == Vector_Grid_Vis_Mode::_2D_Grid)
        push_all(result, {"visual_density", "visual_axis", "visual_offset_x", "visual_offset_y", "visual_offset_z",
                          "visual_size", "visual_min_size", "visual_heatmap"});
    else
        push_all(result, {"visual_arrow_type", "visual_density", "visual_min_size", "visual_size",
                          "visual_arrow_color", "visual_arrow_thiccness"});
    // Pushed after the branch so that the limit closes the list in either mode.
    result.push("visual_limit");
}

// The default intensity is 0 %, so the other three rows can carry working defaults while the
// variation has no strength yet.
std::vector<Parameter_Info> force_chaos_rows() {
    return rows({
        row("chaos_scale", "Chaos scale", 0.75, {0, 10}).tip("Size of the random variation of the force."),
        row("chaos_speed", "Chaos anim speed", 3, {0, 10}).tip("How fast the random variation changes."),
        row("chaos_intensity", "Chaos intensity", 0, {0, 250}, "%").tip("Strength of the random variation."),
        row("chaos_seed", "Chaos seed", 1, {1, 10000}).tip("Selects the random variation."),
    });
}

// With these defaults the constant mask is 100 % and the three simulation masks are 0 %, which
// gives a force that does not depend on the simulation. The ranges reach down to -100, so a mask
// can also count against the force.
std::vector<Parameter_Info> force_weighting_rows() {
    return rows({
        row("weighting_velocity", "Velocity mask", 0, {-100, 100}, "%")
            .tip("Amplifies the force where the simulation moves fast."),
        row("weighting_temperature", "Temperature mask", 0, {-100, 100}, "%")
            .tip("Amplifies the force where the simulation is hot."),
        row("weighting_smoke", "Smoke mask", 0, {-100, 100}, "%").tip("Amplifies the force where there is smoke."),
        row("weighting_constant", "Constant mask", 100, {-100, 100}, "%")
            .tip("Base strength of the force, independent of the simulation."),
    });
}

// Each default spans its whole permitted range, 0 to 10000 K and 0 to 300 %, so a new node starts
// with the widest limits the rows allow.
std::vector<Parameter_Info> force_range_rows() {
    return rows({
        row("temperature_range", "Temperature Range", Min_Max_Float{0, 10000}, {0, 10000}, "K")
            .tip("The force does not act outside this temperature range."),
        row("smoke_range", "Smoke Range", Min_Max_Float{0, 300}, {0, 300}, "%")
            .tip("The force does not act outside this smoke density range."),
    });
}

// The flag says whether the node type has a visual_voxels_per_arrow field; a type without it must
// pass false, or the table would name a field the struct lacks.
std::vector<Parameter_Info> force_visual_rows(bool voxels_per_arrow) {
    std::vector<Parameter_Info> group = rows({
        row("visual_enable", "Enable gizmo", false).tip("Draws the force field as arrows in the viewport."),
        row("visual_mode", "Visual mode", Vector_Grid_Vis_Mode::_3D_Grid),
        row("visual_arrow_type", "Arrow type", Vector_Grid_Vis_Arrow_Type::Arrow),
        row("visual_density", "Density", 0.5, {0, 1}),
        row("visual_min_size", "Arrow size scaling", 0, {0, 1}),
        row("visual_size", "Arrow size", 1, {0, 3}),
        row("visual_offset_x", "X plane offset", 0.5, {0, 1}),
        row("visual_offset_y", "Y plane offset", 0.5, {0, 1}),
        row("visual_offset_z", "Z plane offset", 0.5, {0, 1}),
        row("visual_heatmap", "Heatmap", true),
        row("visual_axis", "Axis", Vector_Grid_Vis_Axis::X),
        row("visual_arrow_color", "Arrow color", Vector_Grid_Vis_Arrow_Color::RGB),
        row("visual_arrow_thiccness", "Arrow thickness", 1, {0, 1}),
        row("visual_limit", "Limit arrow count", true),
    });
    // Index 3 lies behind visual_enable, visual_mode and visual_arrow_type, so the new row lands
    // just before visual_density. Adding or removing a row among those first three means adjusting
    // the index.
    if (voxels_per_arrow) group.insert(group.begin() + 3, row("visual_voxels_per_arrow", "Voxel per arrow", 4, {2, 32}));
    return group;
}

// The path is a parameter because the flag's field name varies: most force structs call it
// force_active, while Vorticles has vorticles_active.
Row force_activity_row(const char* path) {
    return row(path, "Force activity", true).tip("Off stops all injection by this node.");
}
Row force_mode_row() {
    return row("mode", "Mode", Volume_Particle_Mode::Volume_And_Particles)
        .tip("Whether the force acts on the volume, the particles or both.");
}
Row force_tether_row() {
    return row("tether_shape", "Tether Mask Shapes", false)
        .tip("Applies this node's transform to the shapes of its Mask Shapes input.");
}
Row force_show_mask_row() {
    return row("show_mask", "Show Force Mask", false).tip("Shows the masked region as a solid shape.");
}
// The single range covers three components, each starting at 0 m.
Row force_position_row() { return row("position", "Position", f64s(0, 0, 0), {-50, 50}, "m"); }
// The range permits a full turn in either direction. Point leaves this row out because its struct
// has no rotation field.
Row force_rotation_row() { return row("rotation", "Rotation", f64s(0, 0, 0), {-360, 360}, "°"); }

std::vector<Pin_Info> force_mask_inputs() {
    return {pin("Mask Shapes", "Source shapes before transformation.", compatible_types_shapes_input())};
}

// The description's default value is given on the declaration in the header. The two listed types
// are the node kinds this pin is made for, which is why their headers are included above.
std::vector<Pin_Info> force_outputs(const char* description) {
    return {pin("Force", description, {type_of<Node_Emitter>(), type_of<Node_Simulation>()})};
}

namespace {

template <class T>
void general_head(const T&, Text_List& result) {
    // These are plain strings, so the compiler does not notice when a node type lacks one of the
    // fields; every type passed through force_get_parameters must have all four.
    push_all(result, {"force_active", "tether_shape", "show_mask", "mode"});
}

template <class T>
void falloff_items(const T& node, Text_List& result) {
    // falloff_type itself is not listed here, because the callers push it first and call this only
    // when it is not None. Linear, Quadratic and Cubic give these four items, Custom gives five.
    push_all(result, {"falloff_inverse", "falloff_percent", "falloff_distance", "falloff_start"});
    if (node.falloff_type == Falloff_Type::Custom) result.push("falloff_exponent");
}

// The tabs every force of this file shares; `general` lists its own tab.
template <class T, class General>
void force_get_parameters(T& node, std::string_view tab, Text_List& result, General general) {
    // The tab names are compared literally with those set in force_record, and a name that matches
    // no branch leaves the result untouched. A renamed tab therefore has to change in both places,
    // or it would come up empty.
    if (tab == "General") {
        general_head(node, result);
        // The type's own items follow the shared head, so the activity, tether, mask and mode
        // controls open the General tab of every force here.
        general(node, result);
    } else if (tab == "Transform") {
        append_transform_params(node, result);
    } else if (tab == "Chaos") {
        force_chaos_items(node, result);
    } else if (tab == "Masking") {
        force_masking_items(result);
    } else if (tab == "Visual") {
        force_visual_items(node.visual_enable, node.visual_mode, result);
    }
}

// The lambda captures nothing and receives the node and result as arguments, so the general part
// depends only on what force_get_parameters hands it.
void point_get_parameters(Node_Force_Point& node, std::string_view tab, Text_List& result) {
    force_get_parameters(node, tab, result, [](Node_Force_Point& n, Text_List& r) {
        push_all(r, {"repel_strength", "divergence_rate", "falloff_type"});
        // Without a falloff the curve's settings have nothing to act on, so only the type selector
        // stays visible.
        if (n.falloff_type != Falloff_Type::None) falloff_items(n, r);
    });
}

void line_get_parameters(Node_Force_Line& node, std::string_view tab, Text_List& result) {
    force_get_parameters(node, tab, result, [](Node_Force_Line& n, Text_List& r) {
        push_all(r, {"push_strength", "twist_strength", "repel_strength", "divergence_rate", "falloff_type"});
        // Returning here hides the segment settings along with the falloff ones, so a line without
        // falloff offers neither.
        if (n.falloff_type == Falloff_Type::None) return;
        r.push("use_segment");
        // The length is listed only while the segment is switched on. With a Custom falloff and
        // the segment on, the tab holds 4 shared items, 5 from the first push, 2 for the segment
        // and 5 for the falloff, 16 in all.
        if (n.use_segment) r.push("segment_length");
        falloff_items(n, r);
    });
}

void toroidal_get_parameters(Node_Force_Toroidal& node, std::string_view tab, Text_List& result) {
    force_get_parameters(node, tab, result, [](Node_Force_Toroidal& n, Text_List& r) {
        // The radius is listed whatever the falloff, unlike the segment settings of Line.
        push_all(r, {"push_strength", "twist_strength", "repel_strength", "radius", "divergence_rate",
                     "falloff_type"});
        if (n.falloff_type != Falloff_Type::None) falloff_items(n, r);
    });
}

template <class T>
void force_update(T& node) {
    // The whole update is the transform. Being a template, the function can be instantiated for
    // each node type, as the vtable assignments below require.
    update_transform(node);
}

std::vector<Parameter_Info> falloff_rows() {
    // All six rows are in the table regardless of the chosen curve; hiding them is left to the
    // listing functions. The exponent's range begins at 0.025 and so stays above zero.
    return rows({
        row("falloff_type", "Falloff", Falloff_Type::None).tip("The curve by which the force weakens with distance."),
        row("falloff_inverse", "Inverse falloff", false).tip("Makes the force strongest outside the radius."),
        row("falloff_percent", "Falloff percent", 100, {0, 100}, "%")
            .tip("Share of the force removed outside the falloff range."),
        row("falloff_distance", "Falloff radius", 5, {0, 50}, "m").tip("The falloff radius, from the inner bound."),
        row("falloff_start", "Falloff inner bound", 0, {0, 50}, "m")
            .tip("Distance within which the force does not fall off."),
        row("falloff_exponent", "Falloff exponent", 2.5, {0.025, 10}).tip("Exponent of the Custom falloff curve."),
    });
}

Row divergence_row() {
    // The unit is a rate per second, and the default of 0 adds no pressure.
    return row("divergence_rate", "Additional pressure rate", 0, {-100, 100}, "%/s")
        .tip("Injects pressure: positive values explode, negative values implode.");
}

// The rows of Line and Toroidal, which differ only in the push default and
// in the segment or radius rows after the falloff.
std::vector<Parameter_Info> axial_force_rows(double push, const char* push_tip, std::vector<Parameter_Info> shape) {
    // The list mixes single rows with whole groups, which rows joins into one table. Its order
    // differs from that of the tabs and from the table of Point, where the tether row comes before
    // the mode. The shape argument is taken by value so that it can be moved into place.
    return rows({
        force_chaos_rows(),
        force_activity_row("force_active"),
        force_mode_row(),
        force_position_row(),
        force_rotation_row(),
        transform_control_rows(),
        row("push_strength", "Push strength", push, {-5, 5}).tip(push_tip),
        row("twist_strength", "Twist strength", 0, {-5, 5}).tip("Positive values turn counter-clockwise."),
        row("repel_strength", "Repel strength", 0, {-5, 5})
            .tip("Positive values push away from the geometry, negative values pull towards it."),
        divergence_row(),
        falloff_rows(),
        std::move(shape),
        force_weighting_rows(),
        force_range_rows(),
        force_tether_row(),
        force_show_mask_row(),
        force_visual_rows(true),
    });
}

// Fills in what the three records have in common. The vtable entries and the parameters are left
// for the caller, and the record is not complete until both are set.
Node_Info force_record(const char* label, const char* description) {
    Node_Info info;
    info.label = label;
    info.description = description;
    // force_get_parameters has one branch for each of these names; a tab added here needs a branch
    // there.
    info.tabs = {"General", "Transform", "Chaos", "Masking", "Visual"};
    info.toggleable = true;
    info.inputs = force_mask_inputs();
    info.outputs = force_outputs();
    return info;
}

}  // namespace

Node_Info node_force_point_info() {
    Node_Info info = force_record("Force: Point",
                                  "This node represents a force that is generated around a point and can be used to "
                                  "inject custom velocities into the simulation and apply forces to particles.");
    // Both entries are typed for the point node. A record copied for another force has to name its
    // own struct in each of them.
    info.vtable.update = checked<force_update<Node_Force_Point>>;
    info.vtable.get_parameters = checked<point_get_parameters>;
    // Put together separately from axial_force_rows because Point has no push, twist or rotation,
    // and its repel strength runs from -2 to 2 instead of -5 to 5. The false argument departs from
    // the default that the other two forces use for the transform controls.
    info.parameters = rows({
        force_chaos_rows(),
        force_activity_row("force_active"),
        force_tether_row(),
        force_mode_row(),
        force_position_row(),
        transform_control_rows(false),
        row("repel_strength", "Repel Strength", 0, {-2, 2})
            .tip("Positive values push away from the point, negative values pull towards it."),
        divergence_row(),
        falloff_rows(),
        force_weighting_rows(),
        force_range_rows(),
        force_show_mask_row(),
        force_visual_rows(true),
    });
    return info;
}

// A new line pushes with strength 1 along its axis, while twist and repel start at 0.
Node_Info node_force_line_info() {
    Node_Info info = force_record(
        "Force: Line",
        "This node represents a force that is generated around a line and can be used to inject custom velocities "
        "into the simulation and apply forces to particles. This is useful for creating tornadoes, push forces, wind "
        "shears, rotating portals, and other various phenomenon.");
    info.vtable.update = checked<force_update<Node_Force_Line>>;
    info.vtable.get_parameters = checked<line_get_parameters>;
    // The two segment rows become the shape group and so land directly after the falloff rows.
    // Their paths must match use_segment and segment_length, the fields only the line struct has.
    info.parameters = axial_force_rows(1, "Pushes along the line.",
                                       rows({
                                           row("use_segment", "Use line segment", false)
                                               .tip("Limits the line to a segment."),
                                           row("segment_length", "Line segment length", 5, {0, 50}, "m"),
                                       }));
    return info;
}

// Push, twist and repel all start at 0 here, so a new torus exerts none of them until one is
// raised.
Node_Info node_force_toroidal_info() {
    Node_Info info = force_record("Force: Toroidal",
                                  "This node represents a toroidal force and can be used to inject custom velocities "
                                  "into the simulation and apply forces to particles. This emulates something akin "
                                  "to a magnetic field.");
    info.vtable.update = checked<force_update<Node_Force_Toroidal>>;
    info.vtable.get_parameters = checked<toroidal_get_parameters>;
    // The single radius row still goes through rows, because the shape parameter is a vector of
    // rows.
    info.parameters = axial_force_rows(0, "Pushes through and around the circle.",
                                       rows({row("radius", "Radius", 5, {0, 50}, "m").tip("Radius of the torus.")}));
    return info;
}

}  // namespace nodes
