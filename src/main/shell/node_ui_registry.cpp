/*
 * Gives each node type an icon name and a header colour, and finds the icon for a single node. A
 * constant table keyed by registry type name is turned into a map keyed by type id, so a later
 * lookup compares no names. The lookup asks the registry's get_icon hook first, which reads the
 * kind that shape, blend and MIDI nodes are set to, and falls back to the type's entry when the
 * hook returns an empty view. The views handed out point at string literals or into the registry's
 * map, so the registry must outlive them.
 */
#include "main/shell/node_ui_registry.hpp"

#include "main/editor/menu_organization.hpp"
#include "graph/registry.hpp"
#include "graph/signal_nodes.hpp"
#include "nodes/node_shapes.hpp"

#include <array>

namespace pyrelith {

namespace {

using C = qui::Color_Id;

// The first column has to match the registered type name exactly: build_node_ui_registry passes
// over a row it cannot find, without a message. The size is written out, so an extra row does not
// compile, while a removed row leaves a blank one at the end until the number is lowered.
constexpr std::array<Node_Ui_Row, 43> rows{{
    {"Node_Camera", "camera_node", C::Node_Camera},
    {"Node_Color", "color_node", C::Node_Gradient},
    {"Node_Color_Gradient", "color_gradient_node", C::Node_Gradient},
    {"Node_Color_Selector", "color_selector_node", C::Node_Gradient},
    {"Node_Light_Point", "light_point_node", C::Node_Light1},
    {"Node_Light_Directional", "light_directional_node", C::Node_Light1},
    {"Node_Light_Ambient", "light_ambient_node", C::Node_Light1},
    {"Node_Light_Spot", "light_spot_node", C::Node_Light1},
    {"Node_Shading", "shading_node", C::Node_Light1},
    {"Node_Skybox", "sky_node", C::Node_Sky},
    {"Node_Ground", "ground_node", C::Node_Ground},
    {"Node_Shape_Primitive", "primitive_node", C::Node_Primitive1},
    {"Node_Shape_Burst", "burst_node", C::Node_Primitive1},
    {"Node_Shape_Noise", "noise_node", C::Node_Primitive1},
    {"Node_Shape_Blend", "blend_node", C::Node_Primitive2},
    {"Node_Shape_Particles", "particle_node", C::Node_Primitive2},
    {"Node_Shape_Modifier", "modifier_node", C::Node_Primitive1},
    {"Node_Shape_Transform", "transform_node", C::Node_Primitive1},
    {"Node_Simulation", "simulation_node", C::Node_Simulation},
    {"Node_Volume", "volume_node", C::Node_Primitive2},
    {"Node_Scene", "scene_node", C::Node_Render},
    {"Node_Emitter", "emitter_node", C::Node_Emitter},
    {"Node_Particles_Emitter", "particles_emitter_node", C::Node_Particles_Emitter},
    {"Node_Collider", "collider_node", C::Node_Collider_Red},
    {"Node_Force_Point", "point_node", C::Node_Forces},
    {"Node_Force_Vorticles", "vorticles_node", C::Node_Forces},
    {"Node_Force_Line", "line_node", C::Node_Forces},
    {"Node_Force_Toroidal", "toroidal_node", C::Node_Forces},
    {"Node_Force_Vector_Field", "vector_field_node", C::Node_Forces},
    {"Node_Force_Noise", "force_noise_node", C::Node_Forces},
    {"Node_Oscillator", "oscillator_node", C::Node_Primitive2},
    {"Node_Midi", "midi_keyboard_node", C::Node_Primitive3},
    {"Node_Adsr", "adsr_node", C::Node_Primitive3},
    {"Node_Cycle", "cycle_node", C::Node_Primitive2},
    {"Node_Constant", "constant_node", C::Node_Primitive2},
    {"Node_Combine", "combine_node", C::Node_Primitive2},
    {"Node_Math", "math_node", C::Node_Primitive2},
    {"Node_Time_Shift", "time_shift_node", C::Node_Primitive2},
    {"Node_Import", "import_node", C::Node_Import},
    {"Node_Render", "render_node", C::Node_Export},
    {"Node_Export_VDB", "export_vdb_node", C::Node_Export},
    {"Node_Export_Particles", "export_particles_node", C::Node_Export},
    {"Node_Camera_Utility_Look_At", "camera_node", C::Node_Camera},
}};

// Icons by the kind of shape, blend or MIDI control a node is set to; a
// value outside the tables keeps the type's icon.
std::string_view primitive_icon(nodes::Primitive_Emit_Type type) {
    using T = nodes::Primitive_Emit_Type;
    // There is no default case, so a compiler that warns about unhandled enumerators can point
    // here when a shape is added.
    switch (type) {
    case T::Sphere: return "sphere_node";
    case T::Box:
    case T::Rounded_Box: return "cube_node";
    case T::Capsule: return "capsule_node";
    case T::Torus: return "torus_node";
    case T::Cylinder:
    case T::Rounded_Cylinder: return "cylinder_node";
    case T::Tube: return "tube_node";
    case T::Cone:
    case T::Rounded_Cone: return "cone_node";
    case T::Ellipsoid: return "ellipsoid_node";
    case T::Hemisphere: return "hemisphere_node";
    case T::Spiral: return "spiral_node";
    }
    // The empty view sends node_icon_name on to the type's row, which for this node type names
    // "primitive_node".
    return {};
}

// Smooth variants share the icon of their hard counterpart, so Union and Smooth_Union look the
// same in a panel.
std::string_view blend_icon(nodes::Blend_Type type) {
    using T = nodes::Blend_Type;
    switch (type) {
    case T::Union:
    case T::Smooth_Union: return "union_node";
    case T::Subtraction:
    case T::Smooth_Subtraction: return "subtract_node";
    case T::Intersection:
    case T::Smooth_Intersection: return "intersect_node";
    case T::Add: return "blend_add_node";
    case T::Morph: return "blend_morph_node";
    }
    return {};
}

// Note_Trigger gives the same name as the Node_Midi row of the table, so a Control_Change node is
// the one that looks different from its type.
std::string_view midi_icon(graph::Midi_Control_Type type) {
    using T = graph::Midi_Control_Type;
    switch (type) {
    case T::Note_Trigger: return "midi_keyboard_node";
    case T::Control_Change: return "midi_knob_node";
    }
    return {};
}

// Installed as the registry's get_icon; the unnamed parameter is there to fit that pointer's
// signature. node_cast gives null for a node of another type, so a node that is none of the three
// falls through to the empty view.
std::string_view node_own_icon(const Node_Ui_Registry&, const graph::Node& node) {
    if (const auto* p = graph::node_cast<nodes::Node_Shape_Primitive>(&node)) return primitive_icon(p->type);
    if (const auto* b = graph::node_cast<nodes::Node_Shape_Blend>(&node)) return blend_icon(b->type);
    if (const auto* m = graph::node_cast<graph::Node_Midi>(&node)) return midi_icon(m->control_type);
    return {};
}

}  // namespace

// The span refers to a constant with static storage and stays valid for the whole run.
std::span<const Node_Ui_Row> node_ui_rows() { return rows; }

Node_Ui_Registry build_node_ui_registry(const graph::Registry& registry) {
    Node_Ui_Registry r;
    // The member is a span, so the menu's categories are referred to and not copied.
    r.menu_organization = menu_organization;
    r.get_icon = node_own_icon;
    for (const Node_Ui_Row& row : rows) {
        const auto it = registry.node_string_type_map.find(row.type_name);
        // A type the registry lacks gets no entry, and node_icon_name then answers with an empty
        // name for it.
        if (it != registry.node_string_type_map.end())
            r.node_ui_info[it->second] = {std::string(row.icon), row.color};
    }
    return r;
}

// Makes an owned copy, for a caller that keeps the name longer than the registry's entry lives.
std::string node_icon(const Node_Ui_Registry& registry, const graph::Node& node) {
    return std::string(node_icon_name(registry, node));
}

// A primitive set to Box yields "cube_node" from the hook; a Node_Camera gets nothing from it and
// ends at "camera_node" from the map.
std::string_view node_icon_name(const Node_Ui_Registry& registry, const graph::Node& node) {
    // The hook is null in a registry that build_node_ui_registry did not fill; the type's entry
    // then decides alone.
    if (registry.get_icon) {
        const std::string_view own = registry.get_icon(registry, node);
        if (!own.empty()) return own;
    }
    if (!node.info) return {};
    const auto it = registry.node_ui_info.find(node.info->type);
    return it == registry.node_ui_info.end() ? std::string_view() : std::string_view(it->second.icon);
}

}  // namespace pyrelith
