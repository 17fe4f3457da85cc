#pragma once
// The Scene node's settings, one list per render pass, one line per
// setting, in the columns of nodes/solver_settings.hpp (none is checked for
// finiteness: `check` is always no_check). Everything a setting needs is made
// from its line: the node's field and its description, its parameter row at
// its index (nodes/node_scene.cpp), and the copy into the pass's uniform
// block with its unit conversion (pyrelith_simulator/setup/setup_render.cpp).
// The pass's program reads the block as it stands.
//
// Adding a setting: a line here, its place on a tab in
// `scene_get_parameters`, and its field in the pass's block
// (pyrelith_simulator/gpu/uniform_types.hpp) and shader.

#include "nodes/settings_list.hpp"

// ---- Tone mapping, grading and bloom (render/postprocess.cpp). Record:
// Uniforms_Postprocess.
#define NODES_POSTPROCESS_SETTINGS(S, N)                                                                            \
    S(16, real_gamma, ("Gamma", 2.2, {0.5, 4}, "", Clamp::Min_Only), float, real_gamma, to_f32(v), no_check)        \
    S(17, exposure, ("Exposure", 1, {0.1, 5}, "", Clamp::Min_Only), float, exposure, to_f32(v), no_check)           \
    S(18, color_vibrance, ("Color vibrance", 0, {-1, 1}), float, color_vibrance, to_f32(v), no_check)               \
    S(20, hdr_tonemapping_mode, ("HDR Tonemapping", Tonemapping_Mode::Lottes), int32_t, hdr_tonemapping_mode,       \
      static_cast<int32_t>(v), no_check)                                                                            \
    S(22, contrast, ("Contrast", 0, {-1, 1}), float, contrast, to_f32(v), no_check)                                 \
    S(23, brightness, ("Brightness", 0, {-1, 1}), float, brightness, to_f32(v), no_check)                           \
    S(24, saturation, ("Saturation", 0, {-1, 1}), float, saturation, to_f32(v), no_check)                           \
    S(31, bloom_intensity, ("Bloom Intensity", 1, {0, 5}, "", Clamp::Min_Only), float, bloom_intensity, to_f32(v),  \
      no_check)                                                                                                     \
    S(32, bloom_radius, ("Bloom Radius", 0.5, {0.01, 1}, "", Clamp::Min_Only), float, bloom_radius, to_f32(v),      \
      no_check)

// ---- The scene's part of the ray march (render/raymarch.cpp). Record:
// Uniforms_Raymarch.
#define NODES_MARCH_SCENE_SETTINGS(S, N)                                                                            \
    S(19, channels_swizzling, ("Channels swizzling", Swizzle_Components::RGB), int32_t, channels_swizzling,         \
      static_cast<int32_t>(v), no_check)                                                                            \
    S(34, translucency_limit, ("Translucency limit", 0.5, {0, 1}), float, translucency_limit, to_f32(v), no_check)  \
    S(35, translucency_sharpen, ("Translucency sharpening", 0, {0, 100}), float, translucency_sharpen, percent(v),  \
      no_check)

// ---- Rendering styles, quantisation, vignetting and colour remapping
// (render/stylisation.cpp). Record: Uniforms_Postprocess_Secondary. Counts
// go as the nearest whole number; the edge ramp goes as its reciprocal, held
// away from zero. The colour ramp is the gradient linked to the node's pin.
#define NODES_STYLISATION_SETTINGS(S, N)                                                                            \
    S(0, post_proc_extra_AKF_radius, ("Kuwahara radius", 6, {1, 25}), float, post_proc_extra_AKF_radius, to_f32(v), \
      no_check)                                                                                                     \
    S(1, post_proc_extra_AKF_aniso, ("Kuwahara anisotropy", 50, {0, 100}, "%", Clamp::None, 0.25), float,           \
      post_proc_extra_AKF_anisotropy, percent(v), no_check)                                                         \
    S(2, post_proc_extra_FDOG_sigma_m, ("Strokes length", 3, {0, 15}), float, post_proc_extra_FDOG_sigma_m,         \
      to_f32(v), no_check)                                                                                          \
    S(3, post_proc_extra_FDOG_phi, ("Contrast", 2, {0, 5}), float, post_proc_extra_FDOG_phi, to_f32(v), no_check)   \
    S(4, post_proc_extra_FXDOG_sigma_m, ("Strokes length", 4.4, {0, 10}), float, post_proc_extra_FXDOG_sigma_m,     \
      to_f32(v), no_check)                                                                                          \
    S(5, post_proc_extra_FXDOG_contrast, ("Contrast", 0.017, {0, 1}, "", Clamp::None, 4), float,                    \
      post_proc_extra_FXDOG_contrast, to_f32(v), no_check)                                                          \
    S(6, post_proc_extra_FXDOG_luminosity, ("Luminosity", 0.3, {0, 1}), float, post_proc_extra_FXDOG_luminosity,    \
      to_f32(v), no_check)                                                                                          \
    S(7, post_proc_extra_GAU_sigma, ("Flow smoothness", 6, {1, 15}), float, post_proc_extra_GAU_sigma, to_f32(v),   \
      no_check)                                                                                                     \
    S(8, post_proc_extra_AKF_sharpness, ("Sharpness", 70, {0, 99}, "%"), float, post_proc_extra_AKF_sharpness,      \
      percent(v), no_check)                                                                                         \
    S(9, post_proc_extra_LIC_sigma, ("Strokes length", 8, {0, 15}), float, post_proc_extra_LIC_sigma, to_f32(v),    \
      no_check)                                                                                                     \
    S(10, post_proc_extra_P_FDOG_sigma_e, ("P_FDOG_sigma_e", 1, {0, 15}), float, post_proc_extra_P_FDOG_sigma_e,    \
      to_f32(v), no_check)                                                                                          \
    S(11, post_proc_extra_P_FDOG_sigma_r, ("Strokes thickness", 1.6, {0, 10}), float,                               \
      post_proc_extra_P_FDOG_sigma_r, to_f32(v), no_check)                                                          \
    S(12, post_proc_extra_P_FDOG_tau, ("P_FDOG_tau", 0.99, {0, 15}), float, post_proc_extra_P_FDOG_tau, to_f32(v),  \
      no_check)                                                                                                     \
    S(13, post_proc_extra_P_FXDOG_sigma, ("Strokes width", 1.4, {0, 8}), float, post_proc_extra_P_FXDOG_sigma,      \
      to_f32(v), no_check)                                                                                          \
    S(14, post_proc_extra_P_FXDOG_k, ("P_FXDOG_k", 1.6, {0, 15}), float, post_proc_extra_P_FXDOG_k, to_f32(v),      \
      no_check)                                                                                                     \
    S(15, post_proc_extra_P_FXDOG_p, ("P_FXDOG_p", 21.7, {0, 50}), float, post_proc_extra_P_FXDOG_p, to_f32(v),     \
      no_check)                                                                                                     \
    S(21, tonemap_dithering, ("Tonemap dithering", 0, {0, 2}, "%"), float, tonemap_dithering, percent(v), no_check) \
    S(25, quantization_RGB, ("RGB quantization", graph::Integer{64}, {1, 64}), int32_t, quantization_RGB,           \
      rounded(v), no_check)                                                                                         \
    S(26, quantization_Hue, ("Hue quantization", graph::Integer{64}, {1, 64}), int32_t, quantization_Hue,           \
      rounded(v), no_check)                                                                                         \
    S(27, quantization_Value, ("Value quantization", graph::Integer{64}, {1, 64}), int32_t, quantization_Value,     \
      rounded(v), no_check)                                                                                         \
    S(28, quantization_Saturation, ("Saturation quantization", graph::Integer{64}, {1, 64}), int32_t,               \
      quantization_Saturation, rounded(v), no_check)                                                                \
    S(29, quantization_dithering, ("Quantization dither", 0.15, {0, 1}), float, quantization_dithering, to_f32(v),  \
      no_check)                                                                                                     \
    S(30, dither_type, ("Dithering mode", Dither_Mode::Bayer_2x2), int32_t, dither_type, static_cast<int32_t>(v),   \
      no_check)                                                                                                     \
    S(33, rendering_style, ("Rendering style", Rendering_Style::Realistic), int32_t, rendering_style,               \
      static_cast<int32_t>(v), no_check)                                                                            \
    S(36, pixel_size, ("Pixel size", graph::Integer{8}, {2, 16}), int32_t, pixel_size, rounded(v), no_check)        \
    S(37, edge_detect_color, ("Edge color", (graph::Color_Rgb{1, 1, 1}), {0, 1}), f32x3, edge_detect_color,        \
      to_f32x3(v), no_check)                                                                                        \
    S(38, edge_detect_ramp, ("Edge ramp", 1, {0.1, 10}), float, edge_detect_ramp, guarded_reciprocal(to_f32(v)),    \
      no_check)                                                                                                     \
    S(39, edge_detect_style, ("Detection type", Edge_Detect_Style::Sobel_Color), int32_t, edge_detect_style,        \
      static_cast<int32_t>(v), no_check)                                                                            \
    S(40, edge_detect_base, ("Base color", 80, {0, 100}, "%"), float, edge_detect_base, percent(v), no_check)       \
    S(41, kuwahara_intensity, ("Kuwahara intensity", 150, {0, 500}, "%"), float, kuwahara_intensity, percent(v),    \
      no_check)                                                                                                     \
    S(42, remap_ramp, ("Remap ramp", 1, {0.1, 10}), float, remap_ramp, to_f32(v), no_check)                         \
    N(43, remap_color, ("Color ramp", (graph::Color_Rgba_Gradient{1, 1, 1, 1}), {0, 1}))                            \
    S(44, remap_style, ("Remapping style", Color_Remap_Style::None), int32_t, remap_style, static_cast<int32_t>(v), \
      no_check)                                                                                                     \
    S(45, remap_weight_channels, ("Weight channels", false), bool, remap_weight_channels, v, no_check)              \
    S(46, remap_dither_type, ("Dithering type", Color_Remap_Dither_type::None), int32_t, remap_dither_type,         \
      static_cast<int32_t>(v), no_check)                                                                            \
    S(47, remap_dither_intensity, ("Dithering intensity", 1, {0, 2}), float, remap_dither_intensity, to_f32(v),     \
      no_check)                                                                                                     \
    S(48, remap_dither_size, ("Pattern size", graph::Integer{4}, {2, 32}), int32_t, remap_dither_size, rounded(v),  \
      no_check)                                                                                                     \
    S(49, chromatic_abb_distort, ("Distortion", 40, {0, 100}, "%"), float, chromatic_abb_distort, percent(v),      \
      no_check)                                                                                                     \
    S(50, chromatic_abb_iterations, ("iterations", graph::Integer{12}, {3, 100}, "%"), int32_t,                     \
      chromatic_abb_iterations, rounded(v), no_check)                                                               \
    S(51, vignette_width, ("Width", graph::Integer{300}, {1, 400}, "pixels"), int32_t, vignette_width, rounded(v),  \
      no_check)                                                                                                     \
    S(52, vignette_offset, ("Offset", graph::Integer{100}, {0, 1500}, "pixels"), int32_t, vignette_offset,          \
      rounded(v), no_check)                                                                                         \
    S(53, vignette_roundness, ("Roundness", 50, {0, 100}, "%"), float, vignette_roundness, percent(v), no_check)    \
    S(54, vignette_intensity, ("Intensity", 0, {0, 100}, "%", Clamp::Min_Only), float, vignette_intensity,         \
      percent(v), no_check)

// Every list of the Scene node.
#define NODES_SCENE_SETTINGS(S, N)                                                                                  \
    NODES_POSTPROCESS_SETTINGS(S, N)                                                                                \
    NODES_MARCH_SCENE_SETTINGS(S, N)                                                                                \
    NODES_STYLISATION_SETTINGS(S, N)
