#pragma once
// The Scene node: what one rendered image shows (the shading, sky, ground,
// volume and particles linked to its inputs) and the image post-processing
// settings: tone mapping, colour grading, bloom, vignetting, rendering
// styles, quantisation, translucency and colour remapping. A graph holds at
// most one.

#include "graph/node.hpp"
#include "graph/values.hpp"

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

struct Node_Scene : graph::Node {
    double real_gamma, exposure, color_vibrance;
    Swizzle_Components channels_swizzling;
    Tonemapping_Mode hdr_tonemapping_mode;
    double tonemap_dithering, contrast, brightness, saturation;

    graph::Integer quantization_RGB, quantization_Hue, quantization_Value, quantization_Saturation;
    double quantization_dithering;
    Dither_Mode dither_type;

    double bloom_intensity, bloom_radius;

    Rendering_Style rendering_style;
    double translucency_limit, translucency_sharpen;
    graph::Integer pixel_size;

    graph::Color_Rgb edge_detect_color;
    double edge_detect_ramp;
    Edge_Detect_Style edge_detect_style;
    double edge_detect_base;

    double kuwahara_intensity, post_proc_extra_AKF_sharpness, post_proc_extra_AKF_radius, post_proc_extra_AKF_aniso,
        post_proc_extra_FDOG_sigma_m, post_proc_extra_FDOG_phi, post_proc_extra_FXDOG_sigma_m,
        post_proc_extra_FXDOG_contrast, post_proc_extra_FXDOG_luminosity, post_proc_extra_GAU_sigma,
        post_proc_extra_LIC_sigma, post_proc_extra_P_FDOG_sigma_e, post_proc_extra_P_FDOG_sigma_r,
        post_proc_extra_P_FDOG_tau, post_proc_extra_P_FXDOG_sigma, post_proc_extra_P_FXDOG_k,
        post_proc_extra_P_FXDOG_p;

    Color_Remap_Style remap_style;
    graph::Color_Rgba_Gradient remap_color;
    double remap_ramp;
    bool remap_weight_channels;
    Color_Remap_Dither_type remap_dither_type;
    double remap_dither_intensity;
    graph::Integer remap_dither_size;

    double chromatic_abb_distort;
    graph::Integer chromatic_abb_iterations;

    graph::Integer vignette_width, vignette_offset;
    double vignette_roundness, vignette_intensity;
};
GRAPH_REFLECT(Node_Scene, real_gamma, exposure, color_vibrance, channels_swizzling, hdr_tonemapping_mode,
              tonemap_dithering, contrast, brightness, saturation, quantization_RGB, quantization_Hue,
              quantization_Value, quantization_Saturation, quantization_dithering, dither_type, bloom_intensity,
              bloom_radius, rendering_style, translucency_limit, translucency_sharpen, pixel_size, edge_detect_color,
              edge_detect_ramp, edge_detect_style, edge_detect_base, kuwahara_intensity,
              post_proc_extra_AKF_sharpness, post_proc_extra_AKF_radius, post_proc_extra_AKF_aniso,
              post_proc_extra_FDOG_sigma_m, post_proc_extra_FDOG_phi, post_proc_extra_FXDOG_sigma_m,
              post_proc_extra_FXDOG_contrast, post_proc_extra_FXDOG_luminosity, post_proc_extra_GAU_sigma,
              post_proc_extra_LIC_sigma, post_proc_extra_P_FDOG_sigma_e, post_proc_extra_P_FDOG_sigma_r,
              post_proc_extra_P_FDOG_tau, post_proc_extra_P_FXDOG_sigma, post_proc_extra_P_FXDOG_k,
              post_proc_extra_P_FXDOG_p, remap_style, remap_color, remap_ramp, remap_weight_channels,
              remap_dither_type, remap_dither_intensity, remap_dither_size, chromatic_abb_distort,
              chromatic_abb_iterations, vignette_width, vignette_offset, vignette_roundness, vignette_intensity)

void scene_get_parameters(Node_Scene& node, std::string_view tab, graph::Text_List& result);

graph::Node_Info node_scene_info();

}  // namespace nodes
