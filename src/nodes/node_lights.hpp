#pragma once
// The four lights (point, ambient, directional, spot), the Skybox and the
// Ground. The lights feed the Shading node's "Lights" input; Skybox and
// Ground the Scene node's inputs of those names.

#include "graph/node.hpp"
#include "graph/values.hpp"

#include <array>
#include <cstdint>
#include <string_view>

namespace nodes {

QSE_ENUM(Dir_Light_Definition_Type, uint8_t, Angles, Positions)
QSE_ENUM(Spot_Light_Definition_Type, uint8_t, Angles, Positions)
QSE_ENUM(Background_Style, uint8_t, None, Uniform_Color, Atmosphere, Shade)
QSE_ENUM(Ground_Style, uint8_t, None, Grid, Checkerboard, Noise, Uniform_Color)

struct Node_Light_Point : graph::Node {
    bool active;
    std::array<double, 3> light_position;
    double light_intensity;
    graph::Color_Rgb light_color;
    double light_bulb_size;
};
GRAPH_REFLECT(Node_Light_Point, active, light_position, light_intensity, light_color, light_bulb_size)

struct Node_Light_Ambient : graph::Node {
    bool active;
    double ambient_light_intensity;
    graph::Color_Rgb ambient_color;
    double ambient_shadowing;
    graph::Color_Rgb ambient_occlusion_color;
    double ambient_inherit_sky;
    std::array<double, 3> ambient_position;
};
GRAPH_REFLECT(Node_Light_Ambient, active, ambient_light_intensity, ambient_color, ambient_shadowing,
              ambient_occlusion_color, ambient_inherit_sky, ambient_position)

struct Node_Light_Directional : graph::Node {
    bool active;
    double light_azimuth, light_elevation, light_intensity;
    graph::Color_Rgb light_color;
    double light_inherit_sun;
    Dir_Light_Definition_Type light_dir_definition;
    std::array<double, 3> light_source_position, light_target_position;
    Dir_Light_Definition_Type light_dir_definition_prev;  // the definition the last update saw
    int64_t active_part = 0;                              // the gizmo part being dragged
};
GRAPH_REFLECT(Node_Light_Directional, active, light_azimuth, light_elevation, light_intensity, light_color,
              light_inherit_sun, light_dir_definition, light_source_position, light_target_position,
              light_dir_definition_prev)

struct Node_Light_Spot : graph::Node {
    bool active;
    std::array<double, 3> light_position;
    Spot_Light_Definition_Type light_dir_definition;
    double light_azimuth, light_elevation;
    std::array<double, 3> light_target_position;
    double light_cone_angle, light_penumbra_ramp, light_penumbra_angle, light_intensity;
    graph::Color_Rgb light_color;
    double light_bulb_size;
    Spot_Light_Definition_Type light_dir_definition_prev;  // the definition the last update saw
    int64_t active_part = 0;
};
GRAPH_REFLECT(Node_Light_Spot, active, light_position, light_dir_definition, light_azimuth, light_elevation,
              light_target_position, light_cone_angle, light_penumbra_ramp, light_penumbra_angle, light_intensity,
              light_color, light_bulb_size, light_dir_definition_prev)

struct Node_Skybox : graph::Node {
    Background_Style background_style;
    graph::Color_Rgb background_color, background_secondary_color;
    double background_intensity, background_atm_MIE, background_atm_RAYLEIGH;
    graph::Color_Rgb background_atm_color;
    double background_shade_min, background_shade_max;
};
GRAPH_REFLECT(Node_Skybox, background_style, background_color, background_secondary_color, background_intensity,
              background_atm_MIE, background_atm_RAYLEIGH, background_atm_color, background_shade_min,
              background_shade_max)

struct Node_Ground : graph::Node {
    Ground_Style ground_style;
    double ground_distance, ground_lit_radius, ground_shadow, ground_scale;
    graph::Color_Rgb ground_primary, ground_secondary;
};
GRAPH_REFLECT(Node_Ground, ground_style, ground_distance, ground_lit_radius, ground_shadow, ground_scale,
              ground_primary, ground_secondary)

// The unit vector in which light travels for an azimuth and elevation in
// degrees (azimuth 0 points along -Y, 90 along -X; elevation 90 straight
// down).
std::array<double, 3> light_direction(double azimuth, double elevation);
// The azimuth (in [-270, 90)) and elevation of the direction from `source`
// to `target`.
std::array<double, 2> light_angles(const std::array<double, 3>& source, const std::array<double, 3>& target);

void light_directional_update(Node_Light_Directional& node);
void light_spot_update(Node_Light_Spot& node);

graph::Node_Info node_light_point_info();
graph::Node_Info node_light_ambient_info();
graph::Node_Info node_light_directional_info();
graph::Node_Info node_light_spot_info();
graph::Node_Info node_skybox_info();
graph::Node_Info node_ground_info();

}  // namespace nodes
