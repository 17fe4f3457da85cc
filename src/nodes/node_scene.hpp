#pragma once
// The Scene node: what one rendered image shows (the shading, sky, ground,
// volume and particles linked to its inputs) and the image post-processing
// settings: tone mapping, colour grading, bloom, vignetting, rendering
// styles, quantisation, translucency and colour remapping, declared by the
// lists of nodes/render_settings.hpp. A graph holds at most one.

#include "graph/node.hpp"
#include "graph/values.hpp"
#include "nodes/render_settings.hpp"

#include <cstdint>
#include <string_view>

namespace nodes {

QSE_ENUM(Swizzle_Components, uint8_t, RGB, RBG, GRB, GBR, BRG, BGR)
QSE_ENUM(Tonemapping_Mode, uint8_t, Linear, ACES, Hable, Reinhard, Reinhard2, Reinhard_Jodie, Hejl, Uchimura, Lottes,
         ACES_fitted)
QSE_ENUM(Dither_Mode, uint8_t, Bayer_2x2, Bayer_4x4)
QSE_ENUM(Rendering_Style, uint8_t, Realistic, Pixelized, Edge_detect_filter, Chromatic_abberation, Kuwahara,
         Anisotropic_Kuwahara, Colored_thin_strokes, Thick_strokes, High_contrast_strokes, Colored_thick_strokes)
QSE_ENUM(Edge_Detect_Style, uint8_t, Sobel_Color, Sobel_Alpha, Frei_Chen_Color, Frei_Chen_Alpha)
QSE_ENUM(Color_Remap_Style, uint8_t, None, Greyscale_to_colorramp, Use_as_palette)
QSE_ENUM(Color_Remap_Dither_type, uint8_t, None, Bayer_2x2, Bayer_4x4, Horizontal, Vertical, Diagonal, Second_Diagonal,
         Cross_Hatch, Dots)

// The node's fields come from the lists of settings (nodes/render_settings.hpp).
struct Node_Scene : graph::Node {
    NODES_SCENE_SETTINGS(NODES_SETTING_FIELD, NODES_SETTING_FIELD)
};
#define NODES_REFLECT_SCENE(at, name, ...) GRAPH_REFLECT_FIELD_(Node_Scene, name)
GRAPH_REFLECT_FIELDS(Node_Scene, NODES_SCENE_SETTINGS(NODES_REFLECT_SCENE, NODES_REFLECT_SCENE))
#undef NODES_REFLECT_SCENE

void scene_get_parameters(Node_Scene& node, std::string_view tab, graph::Text_List& result);

graph::Node_Info node_scene_info();

}  // namespace nodes
