/*
 * Describes the light, skybox and ground nodes to the graph: their rows, pins and, where the
 * listed rows depend on a setting, the function that picks them. Directional and spot lights can
 * be aimed by two angles or by a target point, and the node stores both forms. When the user
 * switches between them, the update function calls `convert_direction`, which computes the newly
 * chosen form once from the other, through `light_angles` or `light_direction`. The previous
 * choice is stored in the node so that the switch can be noticed.
 */
#include "nodes/node_lights.hpp"

#include "graph/rows.hpp"
#include "nodes/tab_items.hpp"
#include "nodes/xform.hpp"

#include <cmath>

namespace nodes {

using namespace graph;

// Gives the direction in which the light travels, from angles in degrees that tell where it comes
// from. Azimuth 0 with elevation 0 gives (0, -1, 0), azimuth 90 gives (-1, 0, 0), and elevation 90
// gives (0, 0, -1), straight down whatever the azimuth. The length is 1 for any angles, so a
// caller can multiply the result by a distance.
std::array<double, 3> light_direction(double azimuth, double elevation) {
    const double a = azimuth * deg_to_rad, e = elevation * deg_to_rad;
    return {-std::cos(e) * std::sin(a), -std::cos(e) * std::cos(a), -std::sin(e)};
}

// The inverse of `light_direction`: returns azimuth and elevation in degrees for a light at
// `source` aimed at `target`. The distance between the points is lost. A source at (0, 0, 5) above
// a target at the origin gives elevation 90; the azimuth is then -90, which has no effect on a
// vertical light.
std::array<double, 2> light_angles(const std::array<double, 3>& source, const std::array<double, 3>& target) {
    const double dx = target[0] - source[0], dy = target[1] - source[1], dz = target[2] - source[2];
    // `atan2` also accepts zeros, so a target straight below or equal to the source needs no
    // special case; equal points give azimuth -90 and elevation 0. The azimuth lies between -270
    // and 90, so 135 comes back as -225, a full turn lower and the same direction.
    return {-std::atan2(dy, dx) * rad_to_deg - 90, -std::atan2(dz, std::sqrt(dx * dx + dy * dy)) * rad_to_deg};
}

namespace {

// Converts between the two definitions of a light's direction when the user
// switched the definition since the last update.
template <class Node_T, class Definition>
void convert_direction(Node_T& node, const std::array<double, 3>& source) {
    // In nearly all updates nothing was switched and both forms stay untouched. While one form is
    // in use the other is not refreshed, so it may be out of date until the next switch.
    if (node.light_dir_definition == node.light_dir_definition_prev) return;
    // A reference into the node, so writing to it below moves the stored target.
    std::array<double, 3>& target = node.light_target_position;
    if (node.light_dir_definition == Definition::Angles) {
        // The target is only read here and keeps its place, which lets a later switch back to
        // positions reuse its distance.
        const auto angles = light_angles(source, target);
        node.light_azimuth = angles[0];
        node.light_elevation = angles[1];
    } else {
        // Angles hold no distance, so the one between the source and the old target is kept: the
        // target swings round the source to the new direction. It has to be measured before the
        // loop overwrites the target.
        const double dx = target[0] - source[0], dy = target[1] - source[1], dz = target[2] - source[2];
        double r = std::sqrt(dx * dx + dy * dy + dz * dz);
        // With source and target in the same place there is no distance to keep, and the target
        // would stay on the source. Both lights start that way, at (0, 0, 5): with the default
        // angles of 45 and 45 the direction is about (-0.5, -0.5, -0.71), so a length of 10 puts
        // the target near (-5, -5, -2.07).
        if (r == 0) r = 10;
        const auto dir = light_direction(node.light_azimuth, node.light_elevation);
        for (int i = 0; i < 3; ++i) target[i] = source[i] + r * dir[i];
    }
    node.active_part = 0;
    // Recorded last, after the conversion, so the next update returns early. Without it each
    // update would convert again and overwrite what the user enters in the chosen form.
    node.light_dir_definition_prev = node.light_dir_definition;
}

// The tab argument is ignored, as this node defines no tabs. Only the rows of the chosen
// definition are listed, so the form that `convert_direction` would overwrite at the next switch
// is not offered for editing.
void light_directional_get_parameters(Node_Light_Directional& node, std::string_view, Text_List& result) {
    push_all(result, {"active", "light_dir_definition"});
    if (node.light_dir_definition == Dir_Light_Definition_Type::Positions)
        push_all(result, {"light_source_position", "light_target_position"});
    else
        push_all(result, {"light_azimuth", "light_elevation"});
    push_all(result, {"light_intensity", "light_color", "light_inherit_sun"});
}

// Unlike the directional light, a spot light lists its position under both definitions, because
// angles alone do not say where the cone starts. Only the target and the angles take turns.
void light_spot_get_parameters(Node_Light_Spot& node, std::string_view, Text_List& result) {
    push_all(result, {"active", "light_position", "light_dir_definition"});
    if (node.light_dir_definition == Spot_Light_Definition_Type::Positions)
        result.push("light_target_position");
    else
        push_all(result, {"light_azimuth", "light_elevation"});
    push_all(result, {"light_intensity", "light_color", "light_cone_angle", "light_penumbra_angle", "light_bulb_size"});
}

// The style row comes first and is always listed, so the user can leave any style again. The
// intensity is one field shared by three styles, and the background colour one shared by two, so a
// value set under one style carries over to the next.
void skybox_get_parameters(Node_Skybox& node, std::string_view, Text_List& result) {
    result.push("background_style");
    switch (node.background_style) {
    case Background_Style::None: break;
    case Background_Style::Uniform_Color: push_all(result, {"background_color", "background_intensity"}); break;
    case Background_Style::Atmosphere:
        push_all(result, {"background_atm_color", "background_intensity", "background_atm_MIE",
                          "background_atm_RAYLEIGH"});
        break;
    case Background_Style::Shade:
        push_all(result, {"background_color", "background_secondary_color", "background_intensity",
                          "background_shade_min", "background_shade_max"});
        break;
    }
}

// Without a ground only the style row remains. The three rows common to the visible styles follow,
// then those of the style itself: a grid has a scale but no colour rows, and a uniform colour has
// no scale.
void ground_get_parameters(Node_Ground& node, std::string_view, Text_List& result) {
    result.push("ground_style");
    if (node.ground_style == Ground_Style::None) return;
    push_all(result, {"ground_distance", "ground_lit_radius", "ground_shadow"});
    switch (node.ground_style) {
    case Ground_Style::Grid: result.push("ground_scale"); break;
    case Ground_Style::Checkerboard:
    case Ground_Style::Noise: push_all(result, {"ground_scale", "ground_primary", "ground_secondary"}); break;
    case Ground_Style::Uniform_Color: result.push("ground_primary"); break;
    // Already handled by the early return; the case is there so that the switch names this style
    // too.
    case Ground_Style::None: break;
    }
}

// Shared by the "active" rows of the four light types, so the wording stays the same.
const char* const active_tip = "The light will be ignored if this is set to false.";

// Fills in what the four light types have in common, including the single "Light" output. The
// caller adds the rows, and callbacks where it needs them: point and ambient lights set none, as
// their rows do not depend on a setting.
Node_Info light_record(const char* label, const char* description, const char* output_description) {
    Node_Info info;
    info.label = label;
    info.description = description;
    info.toggleable = true;
    info.outputs = {pin("Light", output_description)};
    return info;
}

}  // namespace

// Converts relative to the source position, which takes part in both directions: the angles are
// measured from it, and a computed target is placed at a distance from it. `Definition` cannot be
// deduced from the arguments, so the template arguments are written out.
void light_directional_update(Node_Light_Directional& node) {
    convert_direction<Node_Light_Directional, Dir_Light_Definition_Type>(node, node.light_source_position);
}

// The same conversion with the light's own position as the source, and with the spot light's own
// enum for the definition.
void light_spot_update(Node_Light_Spot& node) {
    convert_direction<Node_Light_Spot, Spot_Light_Definition_Type>(node, node.light_position);
}

Node_Info node_light_point_info() {
    Node_Info info = light_record("Light: Point", "This node represents a point light.", "Represents point light data.");
    info.parameters = rows({
        row("active", "Active", true).tip(active_tip),
        row("light_position", "Position", f64s(0, 0, 5), {-50, 50}, "m"),
        row("light_intensity", "Light intensity", 1, {0, 50}),
        row("light_color", "Light color", Color_Rgb{1, 1, 1}, {0, 1}),
        row("light_bulb_size", "Bulb size", 1, {0, 100}, "m"),
    });
    return info;
}

Node_Info node_light_ambient_info() {
    Node_Info info = light_record("Light: Ambient",
                                  "This node represents an ambient light. Ambient light can help lighten or darken "
                                  "areas not affected by light, as well as increase shadowing in occluded areas.",
                                  "Represents ambient light data.");
    info.parameters = rows({
        row("active", "Active", true).tip(active_tip),
        row("ambient_light_intensity", "Ambient intensity", 0.5, {0, 10}),
        row("ambient_color", "Ambient color", Color_Rgb{1, 1, 1}, {0, 1}),
        row("ambient_occlusion_color", "Occlusion color", Color_Rgb{0.35, 0.35, 0.35}, {0, 1}),
        row("ambient_shadowing", "Occlusion shadow intensity", 50, {0, 200}, "%"),
        row("ambient_inherit_sky", "Inherit sky color", 100, {0, 300}, "%")
            .tip("The percentage at which the sky colors are inherited from the skybox. This can help shade your "
                 "volume more realistically similar to how a HDRI map would."),
        row("ambient_position", "Position", f64s(0, 0, -2.5), {-50, 50}, "m"),
    });
    return info;
}

Node_Info node_light_directional_info() {
    Node_Info info = light_record("Light: Directional",
                                  "This node represent a directional light. This light type mimics the sun.",
                                  "Represents directional light data.");
    // The conversion depends on this callback; without it a switch of the definition would show
    // the other rows with their old values.
    info.vtable.update = checked<light_directional_update>;
    info.vtable.get_parameters = checked<light_directional_get_parameters>;
    // The definition and its previous value both start as Angles, so a new node converts nothing
    // at its first update. The previous value has an empty label and is left out by
    // `light_directional_get_parameters`; it has a row so that it is stored with the node.
    info.parameters = rows({
        row("active", "Active", true).tip(active_tip),
        row("light_dir_definition", "Direction definition", Dir_Light_Definition_Type::Angles),
        row("light_dir_definition_prev", "", Dir_Light_Definition_Type::Angles),
        row("light_azimuth", "Azimuth", 45, {-180, 180}, "°"),
        row("light_elevation", "Elevation", 45, {-90, 90}, "°"),
        row("light_source_position", "Source position", f64s(0, 0, 5), {-50, 50}, "m"),
        row("light_target_position", "Target position", f64s(0, 0, 5), {-50, 50}, "m"),
        row("light_intensity", "Light intensity", 1, {0, 50}),
        row("light_color", "Light color", Color_Rgb{1, 1, 1}, {0, 1}),
        row("light_inherit_sun", "Inherit sun color", 50, {-100, 300}, "%", Clamp::Min_Only)
            .tip("The percentage at which the directional light colors are inherited from the sun in the skybox. "
                 "The sun changes position as this light changes position, which in turn affects the color of the "
                 "sun due to light scattering in the atmosphere. This can help shade your volume more realistically "
                 "similar to how a HDRI map would."),
    });
    return info;
}

Node_Info node_light_spot_info() {
    Node_Info info =
        light_record("Light: Spot", "This node represent a spot light.", "Represents spot light data.");
    // Both callbacks are needed together: one changes which rows are listed after a switch, the
    // other fills those rows with matching values.
    info.vtable.update = checked<light_spot_update>;
    info.vtable.get_parameters = checked<light_spot_get_parameters>;
    info.parameters = rows({
        row("active", "Active", true).tip(active_tip),
        row("light_position", "Position", f64s(0, 0, 5), {-50, 50}, "m"),
        row("light_dir_definition", "Direction definition", Spot_Light_Definition_Type::Angles),
        row("light_azimuth", "Azimuth", 45, {-180, 180}, "°"),
        row("light_elevation", "Elevation", 45, {-90, 90}, "°"),
        row("light_target_position", "Target position", f64s(0, 0, 5), {-50, 50}, "m"),
        row("light_intensity", "Light intensity", 1, {0, 50}),
        row("light_color", "Light color", Color_Rgb{1, 1, 1}, {0, 1}),
        row("light_cone_angle", "Cone angle", 45, {0, 180}, "°", Clamp::Both),
        row("light_penumbra_angle", "Penumbra angle", 20, {0, 180}, "°", Clamp::Both),
        row("light_penumbra_ramp", "Penumbra ramp", 3, {1, 10}),
        row("light_bulb_size", "Bulb size", 1, {0, 50}, "m"),
        // Saved like the directional light's, so that a light reloaded in
        // Positions mode keeps its target instead of recomputing it from
        // stale angles.
        row("light_dir_definition_prev", "", Spot_Light_Definition_Type::Angles),
    });
    return info;
}

// Built without `light_record`, since its output is a skybox and not a light. The row keys must
// match the names used in `skybox_get_parameters`. Atmosphere is the starting style, so the plain
// colour and shade rows are hidden at first.
Node_Info node_skybox_info() {
    Node_Info info;
    info.label = "Skybox";
    info.description =
        "This node represents a skybox. This can shade the viewport background as a gradient, solid color, or an "
        "atmosphere. HDRI is not supported yet.";
    info.toggleable = true;
    info.vtable.get_parameters = checked<skybox_get_parameters>;
    info.parameters = rows({
        row("background_style", "Sky", Background_Style::Atmosphere),
        row("background_color", "Background color", Color_Rgb{0.5, 0.5, 0.5}, {0, 1}),
        row("background_secondary_color", "Background secondary color", Color_Rgb{0.2, 0.1, 0.8}, {0, 1}),
        row("background_intensity", "Sky intensity", 100, {0, 500}),
        row("background_atm_MIE", "Atmosphere mie", 0.1, {0.01, 100}, "%"),
        row("background_atm_RAYLEIGH", "Atmosphere rayleigh", 10, {0.01, 100}, "%"),
        row("background_atm_color", "Atmosphere color", Color_Rgb{0.19, 0.39, 1}, {0, 1}),
        row("background_shade_min", "Shade start pos", 50, {0, 100}, "%")
            .tip("The start position of the shade, 0% = bottom, 50% = horizon, 100% = zenith."),
        row("background_shade_max", "Shade end pos", 100, {0, 100}, "%")
            .tip("The end position of the shade, 0% = bottom, 50% = horizon, 100% = zenith."),
    });
    // The sun input names the directional light as its one accepted type, so the other light types
    // are not in its list.
    info.inputs = {pin("Sun", "Represents data from a directional light.", {type_of<Node_Light_Directional>()})};
    info.outputs = {pin("Skybox", "Represents skybox data.", {}, true)};
    return info;
}

// Like the skybox, the ground fills its own record and has no update callback, because no row is
// computed from another. It starts as a grid, so both colour rows are hidden until a style that
// uses them is chosen.
Node_Info node_ground_info() {
    Node_Info info;
    info.label = "Ground";
    info.description =
        "This node represents a visual representation of a ground plane. It contains no collision data.";
    info.toggleable = true;
    info.vtable.get_parameters = checked<ground_get_parameters>;
    info.parameters = rows({
        row("ground_style", "Ground material", Ground_Style::Grid),
        row("ground_distance", "Ground distance", 0, {-50, 50}, "m")
            .tip("The distance in meters between the simulation volume and the ground plane."),
        row("ground_scale", "Ground material scale", 0.5, {0.05, 2}, "tile/m", Clamp::Min_Only),
        row("ground_lit_radius", "Ground lit radius", 50000, {0, 50000}, "m", Clamp::Min_Only, 4)
            .tip("The radius of the lit area on the ground. The ground is lit by scattering from fire and direct "
                 "light contribution."),
        row("ground_shadow", "Ground shadow", 100, {0, 250}, "%"),
        row("ground_primary", "Ground primary color", Color_Rgb{0.102, 0.11, 0.114}, {0, 1}),
        row("ground_secondary", "Ground secondary color", Color_Rgb{0.4, 0.4, 0.4}, {0, 1}),
    });
    info.outputs = {pin("Ground", "Represents data for a ground plane.", {}, true)};
    return info;
}

}  // namespace nodes
